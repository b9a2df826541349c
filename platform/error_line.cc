// The program's name and its lines on standard error (error_line.h). The
// same on every platform: the path comes from system.h.
#include "platform/error_line.h"

#include <cstdio>

#include "platform/system.h"
#include "platform/text.h"

namespace {

constexpr char kDefaultName[] = "dovrelin";
constexpr char kExeSuffix[] = ".exe";
// The terminator is not counted, so this is 4.
constexpr size_t kExeSuffixLength = sizeof kExeSuffix - 1;

}  // namespace

std::string ProgramName() {
  char path[kMaxPath];
  size_t length = GetProgramPath(path, sizeof path);
  if (length == 0) return kDefaultName;
  std::string name(path, length);
  size_t start = name.size();
  while (start > 0 && !IsPathSeparator(name[start - 1])) --start;
  name.erase(0, start);
  if (name.size() > kExeSuffixLength && EndsWithNoCase(name, kExeSuffix)) {
    name.erase(name.size() - kExeSuffixLength);
  }
  return name.empty() ? std::string(kDefaultName) : name;
}

void WriteErrorLine(const std::string& text) {
  // The line is built whole first, so it goes out in one fwrite call.
  std::string line = ProgramName() + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
