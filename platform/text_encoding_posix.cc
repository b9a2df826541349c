// The registry's text in the Linux store is UTF-8: UTF-16 is encoded as
// UTF-8, and UTF-8 is checked and taken as it is; read back, a stored text
// is exact UTF-8 when every byte belongs to a character. Every character has a
// UTF-8 form, so kNotInCodePage never arises here.
#include "platform/text_encoding.h"

#include <cstring>
#include <string>

#include "platform/secrets.h"

namespace {

// Appends the UTF-8 form of `character` at out[*length] when it fits
// before the terminator's place; false when it does not.
bool AppendUtf8(uint32_t character, char* out, size_t capacity,
                size_t* length) {
  unsigned char bytes[4];
  size_t n;
  if (character < 0x80) {
    bytes[0] = static_cast<unsigned char>(character);
    n = 1;
  } else if (character < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (character >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (character & 0x3F));
    n = 2;
  } else if (character < 0x10000) {
    bytes[0] = static_cast<unsigned char>(0xE0 | (character >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((character >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (character & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<unsigned char>(0xF0 | (character >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((character >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((character >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (character & 0x3F));
    n = 4;
  }
  if (*length + n >= capacity) return false;
  std::memcpy(out + *length, bytes, n);
  *length += n;
  return true;
}

// A fault: nothing of the text stays in `out`.
TextConversion Failed(TextFault fault, char* out, size_t capacity) {
  if (capacity > 0) WipeMemory(out, capacity);
  TextConversion result;
  result.fault = fault;
  return result;
}

}  // namespace

TextConversion Utf16ToRegistryText(const uint16_t* units, size_t count,
                                   char* out, size_t capacity) {
  size_t length = 0;
  size_t i = 0;
  while (i < count) {
    uint32_t character;
    if (!NextUtf16Character(units, count, &i, &character)) {
      return Failed(TextFault::kBadUtf16, out, capacity);
    }
    if (character == 0) {
      return Failed(TextFault::kNulCharacter, out, capacity);
    }
    if (!AppendUtf8(character, out, capacity, &length)) {
      return Failed(TextFault::kTooLong, out, capacity);
    }
  }
  if (capacity > 0) out[length] = '\0';
  TextConversion result;
  result.length = length;
  return result;
}

TextConversion Utf8ToRegistryText(const char* bytes, size_t size, char* out,
                                  size_t capacity) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < size) {
    uint32_t character;
    if (!NextUtf8Character(in, size, &i, &character)) {
      return Failed(TextFault::kBadUtf8, out, capacity);
    }
    if (character == 0) {
      return Failed(TextFault::kNulCharacter, out, capacity);
    }
  }
  if (size >= capacity) return Failed(TextFault::kTooLong, out, capacity);
  std::memmove(out, bytes, size);
  out[size] = '\0';
  TextConversion result;
  result.length = size;
  return result;
}

bool RegistryTextToUtf8(const char* text, size_t length, std::string* out) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  bool exact = true;
  size_t i = 0;
  while (i < length) {
    const size_t from = i;
    uint32_t character;
    if (NextUtf8Character(in, length, &i, &character) && character != 0) {
      out->append(text + from, i - from);
    } else {
      exact = false;
      out->append(kReplacement, sizeof kReplacement - 1);
      i = from + 1;
    }
  }
  return exact;
}

int FirstConvertedArgument() { return 0; }
