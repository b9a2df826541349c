// The values strict mode takes only whole.
#include "cli/strict_values.h"

#include <cstdint>
#include <cstring>

#include "users/user_account.h"

namespace {

// The longest word each field keeps whole (in its buffer and in the record
// the word is stored in).
size_t LongestWordFor(CommandField field) {
  switch (field) {
    case CommandField::kUser:
      return kCommandUserSize - 1;
    case CommandField::kPassword:
      return kCommandPasswordSize - 1;
    case CommandField::kFullName:
      return kFullNameSize - 1;
    case CommandField::kHost:
      return kCurrentHostSize - 1;
    case CommandField::kMaxFiles:
    case CommandField::kMaxSize:
      return kNumberTextSize - 1;
    case CommandField::kDone:
      break;
  }
  return 0;
}

// Whether `text` is a whole decimal number from -1 (not given) to
// `highest`.
bool IsStrictNumber(const char* text, int64_t highest) {
  const char* digits = text[0] == '-' ? text + 1 : text;
  if (digits[0] == '\0') return false;
  int64_t magnitude = 0;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    const int digit = *c - '0';
    if (magnitude > (highest - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  return digits == text || magnitude <= 1;
}

}  // namespace

std::string RefuseLongWord(const char* label, CommandField field,
                           const char* word) {
  const size_t longest = LongestWordFor(field);
  if (std::strlen(word) <= longest) return std::string();
  const std::string shown = field == CommandField::kPassword
                                ? std::string("a password")
                                : "\"" + std::string(word) + "\"";
  return std::string(label) + ": " + shown + " is longer than " +
         std::to_string(longest) + " characters";
}

std::string RefuseNumberText(CommandField field, const char* text) {
  if (field == CommandField::kMaxFiles) {
    if (IsStrictNumber(text, INT32_MAX)) return std::string();
    return std::string("-x: \"") + text + "\" is not a number from -1 to " +
           std::to_string(INT32_MAX);
  }
  if (field == CommandField::kMaxSize) {
    if (IsStrictNumber(text, INT64_MAX)) return std::string();
    return std::string("-s: \"") + text +
           "\" is not a number of bytes from -1 to " +
           std::to_string(INT64_MAX);
  }
  return std::string();
}
