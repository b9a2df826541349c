// ServerConfig: the process-wide context. It holds the registry and its root
// key, the server's global settings, and is the object through which keys are
// opened and hosts are found. Created once at start, kept until exit.
#ifndef DOVRELIN_CONFIG_SERVER_CONFIG_H_
#define DOVRELIN_CONFIG_SERVER_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "config/config_item.h"
#include "platform/registry.h"

class HostConfig;

constexpr size_t kDirectorySize = 260;    // top, install and log directories
constexpr size_t kHostNameSize = 256;     // a host name: 255 characters
constexpr size_t kMultiStringSize = 24576;  // "IPAddress" lists
constexpr uint32_t kServerFlagTcpNoDelay = 0x800;

// The configured host name that means "use the machine's own name".
constexpr char kLocalHostName[] = "LOCALHOST";

// TCP/IP settings of the machine, below the registry root.
constexpr char kTcpipParametersKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr char kMstcpKey[] = "SYSTEM\\CurrentControlSet\\Services\\VxD\\MSTCP";
constexpr char kTcpipInterfacesKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
constexpr char kTcpipLinkageKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Linkage";

class ServerConfig : public ConfigItem {
 public:
  // Uses the machine's registry (Registry::Machine()).
  ServerConfig();
  // Uses `registry` (tests pass an in-memory registry). Not owned.
  explicit ServerConfig(Registry& registry);
  ~ServerConfig() override;

  // Reads the global key into the settings; called by the constructors.
  void LoadGlobalSettings();

  // Writes the default host name into `buffer` (`size` bytes; at most 255
  // characters are written), or leaves it unchanged when none can be formed.
  void GetDefaultHostName(char* buffer, size_t size);

  // Key openers. 0 with *out holding the open key (it closes itself), the
  // registry's error code, or 13 when the path cannot be composed or the
  // access code is not one of kAccessRead, kAccessFull, kAccessCreate.
  // Whatever *out held before is closed first.
  long OpenGlobalKey(ScopedKey* out, uint32_t access);
  long OpenHostKey(ScopedKey* out, const char* host, uint32_t access);
  long OpenAddressKey(ScopedKey* out, const char* address, uint32_t access);
  // With kAccessCreate, *created (may be null) tells whether the key was
  // made by this call.
  long OpenUserKey(ScopedKey* out, const char* host, const char* user,
                   uint32_t access, bool* created = nullptr);
  // Opens an already composed path below the root with an access code.
  long OpenPath(const char* path, uint32_t access, ScopedKey* out,
                bool* created = nullptr);

  // Hosts (host_lookup.cc): a new host record, or null.
  std::unique_ptr<HostConfig> OpenHost(const char* name);
  std::unique_ptr<HostConfig> FirstHost(int32_t* cursor);
  std::unique_ptr<HostConfig> NextHost(int32_t* cursor);

  // 1 when `text` is one of the machine's addresses or a configured
  // loopback / "$virtual" host, else 0 (local_address.cc).
  int IsLocalAddress(const char* text);

  // Deletes the key at `path` (relative to the root) with all its subkeys;
  // only paths below the server's key (kServerKeyPath). A subkey that
  // cannot be removed is stepped over and the rest removed
  // (platform/key_tree.h). 1 when everything went, else 0.
  int DeleteKeyTree(const char* path);

  Registry& registry;        // not owned
  RegKey registryRoot;       // HKEY_LOCAL_MACHINE of `registry`
  char topDirectory[kDirectorySize] = {};
  char installDirectory[kDirectorySize] = {};
  char hostName[kHostNameSize] = {};
  char logDirectory[kDirectorySize] = {};
  uint32_t dataSendSize = 16384;
  uint32_t dataPacketSize = 1460;
  uint32_t dataPacketInterval = 0;
  uint32_t port = 21;
};

#endif  // DOVRELIN_CONFIG_SERVER_CONFIG_H_
