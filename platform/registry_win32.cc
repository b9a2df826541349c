// The machine's registry on Windows: each call goes straight to the
// registry function of the same name, and its result code comes back
// unchanged. An open key is the HKEY itself.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/registry.h"

namespace {

HKEY ToHkey(RegKey key) { return static_cast<HKEY>(key); }
RegKey ToRegKey(HKEY key) { return static_cast<RegKey>(key); }

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

class Win32Registry : public Registry {
 public:
  RegKey Root() override { return ToRegKey(HKEY_LOCAL_MACHINE); }

  long OpenKey(RegKey parent, const char* path, RegAccess access,
               RegKey* out) override {
    if (out == nullptr) return kRegInvalidParam;
    *out = nullptr;
    REGSAM sam = access == RegAccess::kAll ? KEY_ALL_ACCESS : KEY_READ;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(ToHkey(parent), OrEmpty(path), 0, sam, &key);
    if (rc == ERROR_SUCCESS) *out = ToRegKey(key);
    return rc;
  }

  long CreateKey(RegKey parent, const char* path, RegKey* out,
                 bool* created) override {
    if (out == nullptr) return kRegInvalidParam;
    *out = nullptr;
    if (created != nullptr) *created = false;
    HKEY key = nullptr;
    DWORD disposition = 0;
    char noClass[] = "";
    LONG rc = RegCreateKeyExA(ToHkey(parent), OrEmpty(path), 0, noClass,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition);
    if (rc == ERROR_SUCCESS) {
      *out = ToRegKey(key);
      if (created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
    }
    return rc;
  }

  // The registry leaves the caller's buffer undefined when the value does
  // not fit; the seam promises it untouched. So the data is read into a
  // scratch buffer of the caller's size and copied over only on success.
  long QueryValue(RegKey key, const char* name, uint32_t* type, void* data,
                  uint32_t* size) override {
    DWORD valueType = 0;
    DWORD valueSize = size != nullptr ? *size : 0;
    if (data != nullptr && size == nullptr) return kRegInvalidParam;
    std::vector<BYTE> scratch;
    if (data != nullptr) scratch.resize(valueSize > 0 ? valueSize : 1);
    LONG rc = RegQueryValueExA(ToHkey(key), OrEmpty(name), nullptr, &valueType,
                               data != nullptr ? scratch.data() : nullptr,
                               size != nullptr ? &valueSize : nullptr);
    if (rc == ERROR_SUCCESS && data != nullptr) {
      std::memcpy(data, scratch.data(), valueSize);
    }
    if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
      if (type != nullptr) *type = valueType;
      if (size != nullptr) *size = valueSize;
    }
    return rc;
  }

  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override {
    return RegSetValueExA(ToHkey(key), OrEmpty(name), 0, type,
                          static_cast<const BYTE*>(data), size);
  }

  long DeleteValue(RegKey key, const char* name) override {
    return RegDeleteValueA(ToHkey(key), OrEmpty(name));
  }

  long EnumKey(RegKey key, uint32_t index, char* name,
               uint32_t size) override {
    return RegEnumKeyA(ToHkey(key), index, name, size);
  }

  long EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize,
                 uint32_t* type, void* data, uint32_t* dataSize) override {
    if (nameSize == nullptr) return kRegInvalidParam;
    if (data != nullptr && dataSize == nullptr) return kRegInvalidParam;
    DWORD nameLength = *nameSize;
    DWORD valueType = 0;
    DWORD valueSize = dataSize != nullptr ? *dataSize : 0;
    std::vector<BYTE> scratch;
    if (data != nullptr) scratch.resize(valueSize > 0 ? valueSize : 1);
    LONG rc = RegEnumValueA(ToHkey(key), index, name, &nameLength, nullptr,
                            &valueType,
                            data != nullptr ? scratch.data() : nullptr,
                            dataSize != nullptr ? &valueSize : nullptr);
    if (rc == ERROR_SUCCESS && data != nullptr) {
      std::memcpy(data, scratch.data(), valueSize);
    }
    if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
      *nameSize = nameLength;
      if (type != nullptr) *type = valueType;
      if (dataSize != nullptr) *dataSize = valueSize;
    }
    return rc;
  }

  long DeleteKey(RegKey parent, const char* path) override {
    return RegDeleteKeyA(ToHkey(parent), OrEmpty(path));
  }

  long CloseKey(RegKey key) override {
    if (key == nullptr) return kRegInvalidHandle;
    if (key == Root()) return kRegSuccess;
    return RegCloseKey(ToHkey(key));
  }
};

}  // namespace

Registry& Registry::Machine() {
  static Win32Registry machine;
  return machine;
}
