// DumpRegistry (registry_dump.h): a walk of keys and values into text.
#include "platform/testing/registry_dump.h"

#include <cstdint>

namespace {

// The largest name and value the tests' registries hold.
constexpr uint32_t kNameSize = 256;
constexpr uint32_t kDataSize = 512;

void Dump(Registry& reg, RegKey key, const std::string& path,
          std::string* out) {
  for (uint32_t i = 0;; ++i) {
    char name[kNameSize];
    char data[kDataSize];
    uint32_t nameSize = sizeof name;
    uint32_t size = sizeof data;
    uint32_t type = 0;
    if (reg.EnumValue(key, i, name, &nameSize, &type, data, &size) !=
        kRegSuccess) {
      break;
    }
    if (type == kRegSz && size > 0 && data[size - 1] == '\0') --size;
    *out += path + ":" + name + "=" + std::string(data, size) + "\n";
  }
  for (uint32_t i = 0;; ++i) {
    char name[kNameSize];
    if (reg.EnumKey(key, i, name, sizeof name) != kRegSuccess) break;
    ScopedKey sub;
    if (reg.OpenKey(key, name, RegAccess::kRead, sub.Receive(reg)) !=
        kRegSuccess) {
      *out += path + "\\" + name + " cannot be opened\n";
      continue;
    }
    *out += path + "\\" + name + "\n";
    Dump(reg, sub.get(), path + "\\" + name, out);
  }
}

}  // namespace

std::string DumpRegistry(Registry& reg, RegKey key, const std::string& path) {
  std::string out;
  Dump(reg, key, path, &out);
  return out;
}
