// Byte-order marks, the strict reading of UTF-16 and UTF-8 characters and
// the words for a fault: the part of the text decoding that is the same on
// every platform (the conversion into the registry's code page is in
// text_encoding_win32.cc and text_encoding_posix.cc).
#include "platform/text_encoding.h"

#include <cstdio>

namespace {

constexpr unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
constexpr unsigned char kUtf16LeMark[] = {0xFF, 0xFE};

// Room for "U+10FFFF" and the terminator.
constexpr size_t kCodePointTextSize = 16;

// Compares bytes exactly, including zero bytes. An empty mark matches any text, which
// MayBecomeByteOrderMark meets when nothing has been read yet.
bool StartsWith(const unsigned char* bytes, size_t size,
                const unsigned char* mark, size_t markSize) {
  // Must come before the loop, which would otherwise read past the end of a text shorter than the
  // mark.
  if (size < markSize) return false;
  for (size_t i = 0; i < markSize; ++i) {
    if (bytes[i] != mark[i]) return false;
  }
  return true;
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

}  // namespace

TextEncoding DetectByteOrderMark(const unsigned char* bytes, size_t size,
                                 size_t* markSize) {
  if (StartsWith(bytes, size, kUtf8Mark, sizeof kUtf8Mark)) {
    *markSize = sizeof kUtf8Mark;
    return TextEncoding::kUtf8;
  }
  if (StartsWith(bytes, size, kUtf16LeMark, sizeof kUtf16LeMark)) {
    *markSize = sizeof kUtf16LeMark;
    return TextEncoding::kUtf16Le;
  }
  *markSize = 0;
  return TextEncoding::kBytes;
}

bool MayBecomeByteOrderMark(const unsigned char* bytes, size_t size) {
  // The arguments are swapped here: the bytes read so far are tested as a prefix of each mark. EF
  // BB gives true, as does an empty text; FF FE gives false because that mark is already complete.
  return (size < sizeof kUtf8Mark && StartsWith(kUtf8Mark, size, bytes, size)) ||
         (size < sizeof kUtf16LeMark &&
          StartsWith(kUtf16LeMark, size, bytes, size));
}

std::string DescribeTextFault(const TextConversion& conversion) {
  switch (conversion.fault) {
    case TextFault::kNone:
      break;
    case TextFault::kNulCharacter:
      return "holds a NUL character";
    case TextFault::kBadUtf16:
      return "is not valid UTF-16";
    case TextFault::kBadUtf8:
      return "is not valid UTF-8";
    case TextFault::kNotInCodePage: {
      char code[kCodePointTextSize];
      // Four digits are the minimum, not the limit: 0x151 becomes "U+0151" and 0x1F600 becomes
      // "U+1F600".
      std::snprintf(code, sizeof code, "U+%04lX",
                    static_cast<unsigned long>(conversion.character));
      return std::string("holds ") + code +
             ", which the ANSI code page cannot represent";
    }
    case TextFault::kTooLong:
      return "is too long";
  }
  return std::string();
}

bool NextUtf16Character(const uint16_t* units, size_t count, size_t* i,
                        uint32_t* character) {
  // The caller must ensure *i < count; the unit is read without a check.
  const uint32_t first = units[*i];
  if (IsLowSurrogate(first)) return false;
  if (!IsHighSurrogate(first)) {
    *character = first;
    ++*i;
    return true;
  }
  // The bound is tested first, so a high surrogate in last place is refused without reading past
  // the end. For D83D DE00 the sum below is 0x10000 + 0xF400 + 0x200 = 0x1F600.
  if (*i + 1 >= count || !IsLowSurrogate(units[*i + 1])) return false;
  *character = 0x10000 + ((first - 0xD800) << 10) + (units[*i + 1] - 0xDC00);
  *i += 2;
  return true;
}

bool NextUtf8Character(const unsigned char* bytes, size_t size, size_t* i,
                       uint32_t* character) {
  const unsigned char lead = bytes[*i];
  size_t more;
  uint32_t value;
  uint32_t least;  // the smallest value this length may encode
  if (lead < 0x80) {
    *character = lead;
    ++*i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    more = 1, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3, value = lead & 0x07, least = 0x10000;
  } else {
    return false;  // a continuation byte, or no lead byte at all
  }
  // The remaining bytes include the lead, so they must exceed the number of continuation bytes. *i
  // must be below size, or the unsigned subtraction would wrap.
  if (size - *i <= more) return false;  // cut short
  for (size_t k = 1; k <= more; ++k) {
    const unsigned char next = bytes[*i + k];
    if ((next & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  // C0 AF yields 0x2F, below the 0x80 that two bytes must reach; F4 90 80 80 yields 0x110000,
  // beyond the last character. *i has not moved yet, so a refusal leaves it in place.
  if (value < least || value > 0x10FFFF ||
      (value >= 0xD800 && value < 0xE000)) {
    return false;
  }
  *character = value;
  *i += more + 1;
  return true;
}
