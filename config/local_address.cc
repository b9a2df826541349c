// IsLocalAddress: whether an address text is one of this machine's own, from
// the machine's TCP/IP settings, or a loopback / "$virtual" host that the
// server's configuration marks.
#include <cstring>
#include <vector>

#include "config/key_paths.h"
#include "config/reg_values.h"
#include "config/server_config.h"
#include "platform/text.h"

namespace {

constexpr size_t kBindListSize = 512;
constexpr char kDevicePrefix[] = "\\Device";
constexpr size_t kDevicePrefixLength = sizeof kDevicePrefix - 1;
constexpr char kAdapterKeyFormat[] =
    "SYSTEM\\CurrentControlSet\\Services%s\\Parameters\\TCPIP";
constexpr char kLoopbackPrefix[] = "127.";
constexpr size_t kLoopbackPrefixLength = sizeof kLoopbackPrefix - 1;
constexpr char kVirtualPrefix[] = "$virtual";
constexpr size_t kMarkHostNameSize = 256;

// True when the "IPAddress" list of `key` holds a usable address equal to
// `text` (compared without regard to case).
bool ListsAddress(Registry& registry, RegKey key, const char* text,
                  std::vector<char>& list) {
  MultiStringValue addresses;
  if (!addresses.Read(registry, key, "IPAddress", list.data(), list.size())) {
    return false;
  }
  for (const char* entry = addresses.Next(); entry; entry = addresses.Next()) {
    if (IsUsableAddress(entry) && EqualsNoCase(entry, text)) return true;
  }
  return false;
}

}  // namespace

int ServerConfig::IsLocalAddress(const char* text) {
  if (text == nullptr) return 0;
  std::vector<char> list(kMultiStringSize);
  bool match = false;

  ScopedKey interfaces;
  if (registry.OpenKey(registryRoot, kTcpipInterfacesKey, RegAccess::kRead,
                       interfaces.Receive(registry)) == kRegSuccess) {
    match = WalkSubkeys(registry, interfaces.get(), [&](RegKey subkey) {
      return ListsAddress(registry, subkey, text, list);
    });
  } else {
    // Older systems: the adapters bound to TCP/IP, each with its own key.
    ScopedKey linkage;
    if (registry.OpenKey(registryRoot, kTcpipLinkageKey, RegAccess::kRead,
                         linkage.Receive(registry)) == kRegSuccess) {
      char bindList[kBindListSize];
      MultiStringValue binds;
      if (binds.Read(registry, linkage.get(), "Bind", bindList,
                     sizeof bindList)) {
        for (const char* entry = binds.Next(); entry && !match;
             entry = binds.Next()) {
          if (!StartsWithNoCase(entry, kDevicePrefix)) continue;
          char adapterPath[kKeyPathSize];
          if (!FormatText(adapterPath, sizeof adapterPath, kAdapterKeyFormat,
                          entry + kDevicePrefixLength)) {
            continue;
          }
          ScopedKey adapter;
          if (registry.OpenKey(registryRoot, adapterPath, RegAccess::kRead,
                               adapter.Receive(registry)) != kRegSuccess) {
            continue;
          }
          match = ListsAddress(registry, adapter.get(), text, list);
        }
      }
    }
  }
  if (match) return 1;

  // Loopback and "$virtual" names count when the server marks them.
  if (std::strncmp(text, kLoopbackPrefix, kLoopbackPrefixLength) != 0 &&
      !StartsWithNoCase(text, kVirtualPrefix)) {
    return 0;
  }
  char path[kKeyPathSize];
  BuildKeyPath(path, kPathHost, text, nullptr, sizeof path);
  ScopedKey hostKey;
  if (OpenPath(path, kAccessRead, &hostKey) != kRegSuccess) return 0;
  char marked[kMarkHostNameSize];
  bool present = ReadTextValue(registry, hostKey.get(), "HostName", marked,
                               sizeof marked);
  return present ? 1 : 0;
}
