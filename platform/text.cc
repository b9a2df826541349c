#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>

size_t CopyText(char* dst, size_t size, const char* src) {
  return CopyTextMax(dst, size, src, size);
}

size_t CopyTextMax(char* dst, size_t size, const char* src, size_t maxChars) {
  if (dst == nullptr || size == 0) return 0;
  size_t n = 0;
  if (src != nullptr) {
    // Measure first (never past the limit), then move the bytes in one
    // piece; memmove keeps a copy within one buffer sound.
    size_t limit = size - 1 < maxChars ? size - 1 : maxChars;
    n = strnlen(src, limit);
    std::memmove(dst, src, n);
  }
  dst[n] = '\0';
  return n;
}

size_t AppendText(char* dst, size_t size, const char* src) {
  if (dst == nullptr || size == 0) return 0;
  size_t len = strnlen(dst, size - 1);
  return len + CopyText(dst + len, size - len, src);
}

bool FormatText(char* dst, size_t size, const char* format, ...) {
  if (dst == nullptr || size == 0) return false;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(dst, size, format, args);
  va_end(args);
  if (n < 0) {
    dst[0] = '\0';
    return false;
  }
  return static_cast<size_t>(n) < size;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool EqualsNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return EqualsNoCase(std::string_view(a), std::string_view(b));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  // Only as much of `text` as `prefix` could match is measured.
  const size_t n = std::strlen(prefix);
  return StartsWithNoCase(std::string_view(text, strnlen(text, n)),
                          std::string_view(prefix, n));
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Reads the sign and digits; the magnitude saturates at `limit` + 1 so the
// callers can clamp to their range as strtol does.
static uint64_t ParseMagnitude(const char* p, bool* negative, uint64_t limit) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' ||
         *p == '\f') {
    ++p;
  }
  *negative = false;
  if (*p == '+' || *p == '-') {
    *negative = *p == '-';
    ++p;
  }
  // Below `safe`, ten times the value plus a digit stays within the limit;
  // from there on each step is checked, so the value never wraps.
  const uint64_t safe = limit / 10;
  uint64_t value = 0;
  for (;; ++p) {
    unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (digit > 9) break;
    if (value < safe) {
      value = value * 10u + digit;
    } else if (value <= limit) {
      value = value > (limit - digit) / 10 ? limit + 1 : value * 10u + digit;
    }
  }
  return value;
}

int32_t ParseDecimal32(const char* text) {
  if (text == nullptr) return 0;
  bool negative = false;
  uint64_t v = ParseMagnitude(text, &negative, INT32_MAX);
  if (negative) return static_cast<int32_t>(-static_cast<int64_t>(v));
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

int64_t ParseDecimal64(const char* text) {
  if (text == nullptr) return 0;
  bool negative = false;
  uint64_t v = ParseMagnitude(text, &negative, INT64_MAX);
  if (negative) {
    return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MIN
                                                : -static_cast<int64_t>(v);
  }
  return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                              : static_cast<int64_t>(v);
}
