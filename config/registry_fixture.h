// Small helpers that fill a registry with test fixtures: each creates the key
// (and the keys above it) and writes one value.
#ifndef DOVRELIN_CONFIG_REGISTRY_FIXTURE_H_
#define DOVRELIN_CONFIG_REGISTRY_FIXTURE_H_

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/registry.h"

namespace fixture {

inline void MakeKey(Registry& reg, const std::string& path) {
  ScopedKey key;
  reg.CreateKey(reg.Root(), path.c_str(), key.Receive(reg), nullptr);
}

inline void SetBytes(Registry& reg, const std::string& path, const char* name,
                     uint32_t type, const void* data, size_t size) {
  ScopedKey key;
  if (reg.CreateKey(reg.Root(), path.c_str(), key.Receive(reg), nullptr) !=
      kRegSuccess) {
    return;
  }
  reg.SetValue(key.get(), name, type, data, static_cast<uint32_t>(size));
}

// A REG_SZ value with its terminator.
inline void SetText(Registry& reg, const std::string& path, const char* name,
                    const std::string& text) {
  SetBytes(reg, path, name, kRegSz, text.c_str(), text.size() + 1);
}

inline void SetNumber(Registry& reg, const std::string& path,
                      const char* name, uint32_t value) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
      static_cast<unsigned char>(value >> 16),
      static_cast<unsigned char>(value >> 24)};
  SetBytes(reg, path, name, kRegDword, bytes, sizeof bytes);
}

// A REG_MULTI_SZ value: each entry with its terminator, then an empty one.
inline void SetTextList(Registry& reg, const std::string& path,
                        const char* name,
                        std::initializer_list<const char*> entries) {
  std::string data;
  for (const char* e : entries) {
    data += e;
    data += '\0';
  }
  data += '\0';
  SetBytes(reg, path, name, kRegMultiSz, data.data(), data.size());
}

// Paths used by the configuration tests.
constexpr char kGlobal[] = "Software\\Orvane\\Kestrix\\Global";
constexpr char kDomains[] = "Software\\Orvane\\Kestrix\\Domains";
constexpr char kAddresses[] = "Software\\Orvane\\Kestrix\\Address";
constexpr char kTcpip[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr char kInterfaces[] =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

inline std::string HostPath(const std::string& host) {
  return std::string(kDomains) + "\\" + host;
}
inline std::string AddressPath(const std::string& address) {
  return std::string(kAddresses) + "\\" + address;
}
inline std::string InterfacePath(const std::string& subkey) {
  return std::string(kInterfaces) + "\\" + subkey;
}

}  // namespace fixture

#endif  // DOVRELIN_CONFIG_REGISTRY_FIXTURE_H_
