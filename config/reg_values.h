// Reading single registry values into fixed-size fields.
//
// A value is taken only when the read succeeds and the value fits the field:
// a text together with its terminating NUL, a number in its 32 bits. On any
// other outcome the field is left exactly as it was. The stored registry type
// is never examined; the bytes are taken as the field's kind.
#ifndef DOVRELIN_CONFIG_REG_VALUES_H_
#define DOVRELIN_CONFIG_REG_VALUES_H_

#include <cstddef>
#include <cstdint>

#include "platform/registry.h"

// Largest text field the configuration reads in one piece (a data-source
// name), terminator included.
constexpr size_t kMaxTextValueSize = 512;

// Reads text value `name` of `key` into `field` (`size` bytes, at most
// kMaxTextValueSize). True when taken. Stored text that lacks a terminator
// is taken when there is room left to add one.
bool ReadTextValue(Registry& registry, RegKey key, const char* name,
                   char* field, size_t size);

// Reads a 32-bit number (little-endian bytes; fewer than 4 stored bytes are
// zero-extended). True when taken.
bool ReadNumberValue(Registry& registry, RegKey key, const char* name,
                     uint32_t* field);

// A list of texts (REG_MULTI_SZ) read into a caller's buffer.
class MultiStringValue {
 public:
  // Reads value `name` into `buffer` (`size` bytes). Fails (and holds no
  // entries) when the read fails or the value does not fit; a value whose
  // last entry lacks its terminator fits only when there is room to add it.
  bool Read(Registry& registry, RegKey key, const char* name, char* buffer,
            size_t size);

  // The entries one after another: returns the next entry, or null at the
  // end (an empty entry, or the end of the bytes read). Every entry returned
  // is terminated inside the buffer.
  const char* Next();

 private:
  char* buffer_ = nullptr;
  size_t length_ = 0;  // bytes read
  size_t position_ = 0;
};

// True for an "IPAddress" entry that names a real address: not exactly
// "0.0.0.0" and longer than 6 characters.
bool IsUsableAddress(const char* entry);

// Walks the subkeys of `parent` by index, in enumeration order, opening each
// one for reading, and calls visit(subkey) until it returns true; the
// subkey is closed after each call. A subkey whose name is too long, or
// that does not open, is passed over. True when `visit` ended the walk.
template <typename Visit>
bool WalkSubkeys(Registry& registry, RegKey parent, Visit visit) {
  char name[kRegMaxNameLength + 1];
  for (uint32_t index = 0;; ++index) {
    long rc = registry.EnumKey(parent, index, name, sizeof name);
    if (rc == kRegMoreData) continue;
    if (rc != kRegSuccess) return false;
    ScopedKey subkey;
    if (registry.OpenKey(parent, name, RegAccess::kRead,
                         subkey.Receive(registry)) != kRegSuccess) {
      continue;
    }
    if (visit(subkey.get())) return true;
  }
}

#endif  // DOVRELIN_CONFIG_REG_VALUES_H_
