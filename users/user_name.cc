// The user-name rules.
#include "users/user_name.h"

#include <cstring>

#include "platform/text.h"

bool MakeUserName(const char* text, char* out, size_t size) {
  if (text == nullptr || text[0] == '\0' || size == 0) return false;
  const size_t max = size - 1;
  size_t skip = 0;
  // The terminator needs its own test because strchr also finds the '\0' that ends the junk list,
  // and the loop would run past the text.
  while (skip < max && text[skip] != '\0' &&
         std::strchr(kNameLeadingJunk, text[skip]) != nullptr) {
    ++skip;
  }
  // Skipped junk is taken off the allowance: with size 256 and two leading dots, at most 253
  // characters are copied.
  size_t length = CopyTextMax(out, size, text + skip, max - skip);
  for (char* p = out; (p = std::strpbrk(p, kNameReplaced)) != nullptr; ++p) {
    *p = '_';
  }
  if (length == 0) CopyText(out, size, kInvalidUserName);
  return true;
}

bool IsAnonymousName(const char* text) {
  return text != nullptr &&
         (EqualsNoCase(text, kAnonymousUserName) || EqualsNoCase(text, "ftp"));
}

// A dot is refused in first place whatever the list holds. An empty id passes.
bool IsRefusedUserId(const char* id) {
  if (id[0] == '.') return true;
  for (const char* c = id; *c != '\0'; ++c) {
    if (std::strchr(kUserIdRefused, *c) != nullptr) return true;
  }
  return false;
}

// Length is checked first, so a name wrong in both ways reports kBadLength.
CommandUserCheck CheckCommandUser(const char* name) {
  const size_t length = std::strlen(name);
  if (length < kMinCommandUserLength || length > kMaxCommandUserLength) {
    return CommandUserCheck::kBadLength;
  }
  if (std::strpbrk(name, kCommandUserRefused) != nullptr) {
    return CommandUserCheck::kBadCharacters;
  }
  return CommandUserCheck::kFits;
}
