// Which strict status the program's failure lines stand for.
#include "cli/strict_status.h"

#include <cstring>

namespace {

struct LineCause {
  const char* start;  // the line begins with it ...
  const char* part;   // ... and holds it (null: anything)
  StrictStatus status;
};

// In order: the first that matches decides.
constexpr LineCause kLineCauses[] = {
    {"unknown option", nullptr, kStrictUsage},
    {"ERR invalid option", nullptr, kStrictUsage},
    {"ERR: required option missing", nullptr, kStrictUsage},
    {"ERR: Invalid argument", nullptr, kStrictUsage},
    {"ERR: invalid character in userid", nullptr, kStrictUsage},
    {"ERR: line ", nullptr, kStrictUsage},
    {"ERR: password ", nullptr, kStrictUsage},
    {"ERR: -", nullptr, kStrictUsage},  // a refused value of a stream line
    // A stream line's user name that the interpreter refuses (its length,
    // its characters), and a stream's "-all" with no host to work on.
    {"User \"", nullptr, kStrictUsage},
    {"No hostname", nullptr, kStrictNoHost},
    {"ERR: cannot open", nullptr, kStrictNoInput},
    {"ERR: atomic: ", nullptr, kStrictNothingStored},
    {"ERR: host ", " keeps its users in a library", kStrictRefusedByHost},
    {"ERR: use ", " Administrator ", kStrictRefusedByHost},
    {"ERR: host ", " does not exist", kStrictNoHost},
    {"ERR: no such host", nullptr, kStrictNoHost},
    {"ERR: user ", " already exists", kStrictUserExists},
    {"ERR: user ", " does not exist", kStrictNoUser},
    // Any other failure: a store or a library did not do what it was asked.
    {"ERR", nullptr, kStrictStoreFailed},
};

bool StartsWith(const char* text, size_t length, const char* start) {
  const size_t n = std::strlen(start);
  return n <= length && std::memcmp(text, start, n) == 0;
}

bool Holds(const char* text, size_t length, const char* part) {
  const size_t n = std::strlen(part);
  for (size_t i = 0; i + n <= length; ++i) {
    if (std::memcmp(text + i, part, n) == 0) return true;
  }
  return false;
}

}  // namespace

StrictStatus StrictStatusOfLine(const char* text, size_t length) {
  if (length == 0) return kStrictSuccess;
  for (const LineCause& cause : kLineCauses) {
    // The first byte first: most lines ("OK: ...", "INF: ...") match no
    // cause's, and are passed at a tenth of the cost.
    if (cause.start[0] != text[0]) continue;
    if (!StartsWith(text, length, cause.start)) continue;
    if (cause.part != nullptr && !Holds(text, length, cause.part)) continue;
    return cause.status;
  }
  return kStrictSuccess;
}
