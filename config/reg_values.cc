#include "config/reg_values.h"

#include <cstring>

#include "platform/text.h"

bool ReadTextValue(Registry& registry, RegKey key, const char* name,
                   char* field, size_t size) {
  if (key == nullptr || name == nullptr || field == nullptr || size == 0 ||
      size > kMaxTextValueSize) {
    return false;
  }
  // Read into a scratch buffer: a failed read must not disturb the field.
  char scratch[kMaxTextValueSize];
  uint32_t got = static_cast<uint32_t>(size);
  if (registry.QueryValue(key, name, nullptr, scratch, &got) != kRegSuccess) {
    return false;
  }
  if (got > size) return false;
  if (got == 0 || scratch[got - 1] != '\0') {
    if (got >= size) return false;  // no room for the terminator
    scratch[got] = '\0';
  }
  CopyText(field, size, scratch);
  return true;
}

bool ReadNumberValue(Registry& registry, RegKey key, const char* name,
                     uint32_t* field) {
  if (key == nullptr || name == nullptr || field == nullptr) return false;
  unsigned char bytes[4] = {0, 0, 0, 0};
  uint32_t got = sizeof bytes;
  if (registry.QueryValue(key, name, nullptr, bytes, &got) != kRegSuccess ||
      got > sizeof bytes) {
    return false;
  }
  *field = static_cast<uint32_t>(bytes[0]) |
           static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 |
           static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

bool MultiStringValue::Read(Registry& registry, RegKey key, const char* name,
                            char* buffer, size_t size) {
  buffer_ = nullptr;
  length_ = 0;
  position_ = 0;
  if (key == nullptr || name == nullptr || buffer == nullptr || size == 0) {
    return false;
  }
  uint32_t got = static_cast<uint32_t>(size);
  if (registry.QueryValue(key, name, nullptr, buffer, &got) != kRegSuccess ||
      got > size) {
    return false;
  }
  // A list whose last entry lacks its terminator is taken when the
  // terminator still fits; otherwise it does not fit (cutting the entry would
  // turn it into another text, 10.1.2.30 into 10.1.2.3).
  if (got > 0 && buffer[got - 1] != '\0') {
    if (got >= size) return false;
    buffer[got++] = '\0';
  }
  buffer_ = buffer;
  length_ = got;
  return true;
}

const char* MultiStringValue::Next() {
  if (buffer_ == nullptr || position_ >= length_) return nullptr;
  const char* entry = buffer_ + position_;
  size_t n = strnlen(entry, length_ - position_);
  if (n == 0) {
    position_ = length_;
    return nullptr;
  }
  position_ += n + 1;
  return entry;
}

bool IsUsableAddress(const char* entry) {
  return entry != nullptr && std::strcmp(entry, "0.0.0.0") != 0 &&
         std::strlen(entry) > 6;
}
