// ServerConfig: construction, the global settings and the default host name.
#include "config/server_config.h"

#include <cstring>
#include <vector>

#include "config/key_paths.h"
#include "config/reg_values.h"
#include "platform/key_tree.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

constexpr char kServerName[] = "Local System";

// Accepted ranges of the global numbers, both ends included.
constexpr uint32_t kMinDataPacketSize = 64;
constexpr uint32_t kMaxDataPacketSize = 5840;
constexpr uint32_t kMinDataSendSize = 1024;
constexpr uint32_t kMaxDataSendSize = 65536;
constexpr uint32_t kMaxDataPacketInterval = 2000;

// "Hostname" of the TCP/IP key, and the room the host name, its dot and the
// TCP/IP key's "Domain" share.
constexpr size_t kTcpipHostNameSize = 256;
// "Domain" of an interface subkey.
constexpr size_t kInterfaceDomainSize = 257;
// Host name, dot and the longest domain, joined before the result is bounded
// to what a host name holds.
constexpr size_t kJoinedNameSize = kTcpipHostNameSize + 1 + kInterfaceDomainSize;
constexpr size_t kMaxHostNameChars = kHostNameSize - 1;

constexpr char kInterfacesSubkey[] = "Interfaces";

bool InRange(uint32_t value, uint32_t low, uint32_t high) {
  return value >= low && value <= high;
}

}  // namespace

ServerConfig::ServerConfig() : ServerConfig(Registry::Machine()) {}

ServerConfig::ServerConfig(Registry& reg)
    : registry(reg), registryRoot(reg.Root()) {
  kindTag = kKindServerConfig;
  SetName(kServerName);
  CopyText(hostName, sizeof hostName, kLocalHostName);

  // The program file's directory: its full path cut at the last separator.
  char program[kMaxPath];
  if (GetProgramPath(program, sizeof program) > 0) {
    size_t cut = std::strlen(program);
    while (cut > 0 && !IsPathSeparator(program[cut - 1])) --cut;
    if (cut > 0) {
      CopyTextMax(topDirectory, sizeof topDirectory, program, cut - 1);
      CopyTextMax(installDirectory, sizeof installDirectory, program, cut - 1);
      CopyTextMax(logDirectory, sizeof logDirectory, program, cut);
    }
  }
  LoadGlobalSettings();
}

ServerConfig::~ServerConfig() = default;

void ServerConfig::LoadGlobalSettings() {
  // One read scope (platform/registry.h): the store checks once for other
  // processes' changes, not at each of the reads below (2% of the CPU of a
  // list of one user).
  ReadScope scope(registry);
  ScopedKey global;
  if (OpenGlobalKey(&global, kAccessRead) != kRegSuccess) return;
  RegKey key = global.get();

  ReadTextValue(registry, key, "TopDirectory", topDirectory,
                sizeof topDirectory);
  ReadTextValue(registry, key, "HostName", hostName, sizeof hostName);
  ReadTextValue(registry, key, "InstallDirectory", installDirectory,
                sizeof installDirectory);
  ReadTextValue(registry, key, "LogDirectory", logDirectory,
                sizeof logDirectory);
  ReadNumberValue(registry, key, "Port", &port);

  uint32_t value = 0;
  if (ReadNumberValue(registry, key, "Flags", &value)) SetFlags(value);
  if (ReadNumberValue(registry, key, "DataPacketSize", &value) &&
      InRange(value, kMinDataPacketSize, kMaxDataPacketSize)) {
    dataPacketSize = value;
  }
  if (ReadNumberValue(registry, key, "DataSendSize", &value) &&
      InRange(value, kMinDataSendSize, kMaxDataSendSize)) {
    dataSendSize = value;
  }
  // Adds the bit to the flags just read; 0 never clears it.
  if (ReadNumberValue(registry, key, "TCPNoDelay", &value) && value != 0) {
    SetFlags(GetFlags() | kServerFlagTcpNoDelay);
  }
  if (ReadNumberValue(registry, key, "DataPacketInterval", &value) &&
      value <= kMaxDataPacketInterval) {
    dataPacketInterval = value;
  }
}

void ServerConfig::GetDefaultHostName(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  ReadScope scope(registry);  // as in LoadGlobalSettings

  // A configured name wins; "LOCALHOST" exactly (in that case) means none.
  if (hostName[0] != '\0' && std::strcmp(hostName, kLocalHostName) != 0) {
    CopyTextMax(buffer, size, hostName, kMaxHostNameChars);
    return;
  }

  const char* tcpipPath = GetPlatformId() == kPlatformWindows9x
                              ? kMstcpKey
                              : kTcpipParametersKey;
  ScopedKey tcpipKey;
  if (registry.OpenKey(registryRoot, tcpipPath, RegAccess::kRead,
                       tcpipKey.Receive(registry)) != kRegSuccess) {
    return;
  }
  RegKey tcpip = tcpipKey.get();

  char joined[kJoinedNameSize] = {};
  if (!ReadTextValue(registry, tcpip, "Hostname", joined,
                     kTcpipHostNameSize)) {
    return;
  }
  size_t dot = std::strlen(joined);
  joined[dot] = '.';
  joined[dot + 1] = '\0';
  char* domain = joined + dot + 1;

  // The TCP/IP key's own domain, in the room left after the name and dot.
  bool found = false;
  size_t room = kTcpipHostNameSize - (dot + 1);
  if (room > 0 && ReadTextValue(registry, tcpip, "Domain", domain, room) &&
      domain[0] != '\0') {
    found = true;
  }

  // Otherwise the domain of the first interface with a usable address.
  ScopedKey interfaces;
  if (!found &&
      registry.OpenKey(tcpip, kInterfacesSubkey, RegAccess::kRead,
                       interfaces.Receive(registry)) == kRegSuccess) {
    std::vector<char> list(kMultiStringSize);
    found = WalkSubkeys(registry, interfaces.get(), [&](RegKey subkey) {
      MultiStringValue addresses;
      if (!addresses.Read(registry, subkey, "IPAddress", list.data(),
                          list.size())) {
        return false;
      }
      for (const char* entry = addresses.Next(); entry;
           entry = addresses.Next()) {
        if (IsUsableAddress(entry) &&
            ReadTextValue(registry, subkey, "Domain", domain,
                          kInterfaceDomainSize) &&
            domain[0] != '\0') {
          return true;
        }
      }
      return false;
    });
  }

  if (!found) joined[dot] = '\0';
  CopyTextMax(buffer, size, joined, kMaxHostNameChars);
}

int ServerConfig::DeleteKeyTree(const char* path) {
  // Nothing outside the server's own configuration is ever removed; a key
  // that cannot go is stepped over, so that a user's key goes as far as it
  // can, and the walk goes no deeper than the registry can hold.
  KeyTreePolicy policy;
  policy.stuck = StuckKey::kStepOver;
  policy.maxLevels = kRegMaxDepth;
  policy.below = kServerKeyPath;
  return ::DeleteKeyTree(registry, registryRoot, path, policy) == kRegSuccess
             ? 1
             : 0;
}
