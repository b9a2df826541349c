// Finding hosts: OpenHost by name or address, and the walk over all hosts.
#include <climits>
#include <cstring>
#include <new>

#include "config/host_config.h"
#include "config/key_paths.h"
#include "config/reg_values.h"
#include "config/server_config.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

constexpr char kVirtualPrefix[] = "$virtual";
// "HostName" of an address key: read in full, kept to a host name's length.
constexpr size_t kAddressHostNameSize = 260;
// Server top directory, a separator and the first label of a host name.
constexpr size_t kWorkingTopSize = kDirectorySize + 1 + kItemNameSize;

// A name a host key can carry: not empty, and without the registry's path
// separator, which no key name holds. A name with one would reach another
// key ("sales\Users" is the user list key of sales, "sales\" is sales under
// another name); an empty one composes the host list key itself.
bool IsHostKeyName(const char* name) {
  return name != nullptr && name[0] != '\0' &&
         std::strchr(name, '\\') == nullptr;
}

bool IsAddressName(const char* name) {
  return InetAddr(name) != kInaddrNone ||
         StartsWithNoCase(name, kVirtualPrefix);
}

// The server's top directory joined with the host name's first label.
void WorkingTopDirectory(const char* serverTop, const char* hostName,
                         char* out, size_t size) {
  char label[kItemNameSize];
  const char* dot = std::strchr(hostName, '.');
  size_t labelLength =
      dot ? static_cast<size_t>(dot - hostName) : std::strlen(hostName);
  CopyTextMax(label, sizeof label, hostName, labelLength);

  size_t topLength = std::strlen(serverTop);
  CopyText(out, size, serverTop);
  if (topLength == 0 || !IsPathSeparator(serverTop[topLength - 1])) {
    const char separator[2] = {PathSeparator(), '\0'};
    AppendText(out, size, separator);
  }
  AppendText(out, size, label);
}

}  // namespace

std::unique_ptr<HostConfig> ServerConfig::OpenHost(const char* name) {
  if (!IsHostKeyName(name)) return nullptr;
  std::unique_ptr<HostConfig> host(new (std::nothrow) HostConfig(name, this));
  if (!host) return nullptr;

  char workingTop[kWorkingTopSize];
  WorkingTopDirectory(topDirectory, name, workingTop, sizeof workingTop);
  host->SetTopDirectory(workingTop);

  const char* keyName = name;
  if (IsAddressName(name)) {
    host->SetAddress(name);
    if (OpenAddressKey(&host->hostKey, name, kAccessRead) == kRegSuccess) {
      host->LoadValues();
      char mapped[kAddressHostNameSize];
      if (ReadTextValue(registry, host->hostKey.get(), "HostName", mapped,
                        sizeof mapped)) {
        host->SetName(mapped);
      }
      host->hostKey.Close();
      if (IsHostKeyName(host->name) &&
          OpenHostKey(&host->hostKey, host->name, kAccessRead) ==
              kRegSuccess) {
        host->LoadValues();
        host->hostKey.Close();
        return host;
      }
    }
    // No usable mapping: only one of this machine's own addresses stands
    // for the default host.
    if (!IsLocalAddress(name)) return nullptr;
    host->SetTopDirectory(topDirectory);
    host->SetAddress(name);
    GetDefaultHostName(host->name, sizeof host->name);
    keyName = host->name;
    // No name at all (an empty "HostName" and no machine name), or one no
    // host key can carry.
    if (!IsHostKeyName(keyName)) return nullptr;
  }

  if (OpenHostKey(&host->hostKey, keyName, kAccessRead) != kRegSuccess) {
    return nullptr;
  }
  host->LoadValues();
  host->hostKey.Close();
  return host;
}

std::unique_ptr<HostConfig> ServerConfig::FirstHost(int32_t* cursor) {
  if (cursor == nullptr) return nullptr;
  *cursor = -1;
  return NextHost(cursor);
}

std::unique_ptr<HostConfig> ServerConfig::NextHost(int32_t* cursor) {
  if (cursor == nullptr || *cursor == INT32_MAX) return nullptr;
  ++*cursor;
  if (*cursor < 0) return nullptr;

  char path[kListPathSize];
  BuildKeyPath(path, kPathHostList, nullptr, nullptr, sizeof path);
  ScopedKey list;
  if (OpenPath(path, kAccessRead, &list) != kRegSuccess) return nullptr;

  // A host key that does not open as a host (an address that maps nowhere,
  // a key without its values) is passed over, so one broken host never
  // hides the hosts after it.
  char hostName[kItemNameSize];
  std::unique_ptr<HostConfig> host;
  while (!host) {
    long rc = registry.EnumKey(list.get(), static_cast<uint32_t>(*cursor),
                               hostName, sizeof hostName);
    if (rc == kRegMoreData) {
      // A name too long for a host is no host: go on with the next.
      if (*cursor == INT32_MAX) break;
      ++*cursor;
      continue;
    }
    if (rc != kRegSuccess || hostName[0] == '\0') break;
    host = OpenHost(hostName);
    if (!host) {
      if (*cursor == INT32_MAX) break;
      ++*cursor;
    }
  }
  return host;
}
