// HostConfig: one host (site) of the server, loaded from its host key: its
// settings and flags, which choose where its users live. The users
// themselves are reached through the host's user source
// (userdb/user_source.h), which the host keeps once it is made.
#ifndef DOVRELIN_CONFIG_HOST_CONFIG_H_
#define DOVRELIN_CONFIG_HOST_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "config/config_item.h"
#include "platform/registry.h"

class ServerConfig;

// Host flags.
constexpr uint32_t HF_NT_USERS = 0x10;
constexpr uint32_t HF_EXT_AUTH = 0x20;
constexpr uint32_t HF_ANON_PUBLIC = 0x1000;
constexpr uint32_t HF_MAIL_USERS = 0x8000;
constexpr uint32_t HF_FLAT_USER_DIRS = 0x20000;
constexpr uint32_t HF_NO_USER_DIRS = 0x800000;

// Field sizes, terminator included.
constexpr size_t kAddressSize = 20;
constexpr size_t kTopDirectorySize = 257;
constexpr size_t kExtAuthLibrarySize = 260;
constexpr size_t kExtAuthDsnSize = 512;
constexpr size_t kExtAuthTableSize = 128;
constexpr size_t kNtDomainSize = 257;
constexpr size_t kNtControllerSize = 257;
constexpr size_t kMaxSpaceTextSize = 256;

// What serves a host's users, as the host keeps it: the user source of
// userdb/, seen here only as something the host destroys with itself.
class HostUsers {
 public:
  virtual ~HostUsers() = default;
};

class HostConfig : public ConfigItem {
 public:
  // A record named `name` (at most 255 characters; null: empty) whose parent
  // is `server`; every field at its default.
  HostConfig(const char* name, ServerConfig* server);
  // Destroys the user source, which gives back what it holds for the host.
  ~HostConfig() override;

  ServerConfig* Server() const;

  // Reads the host's values from the key open in `hostKey`.
  void LoadValues();
  void SetAddress(const char* text);
  void SetTopDirectory(const char* path);

  char address[kAddressSize] = {};
  char topDirectory[kTopDirectorySize] = {};
  char extAuthLibrary[kExtAuthLibrarySize] = {};
  char extAuthDsn[kExtAuthDsnSize] = {};
  char extAuthTable[kExtAuthTableSize] = {};
  char ntDomain[kNtDomainSize] = {};
  char ntController[kNtControllerSize] = {};
  uint32_t maxFiles = 0;
  int64_t maxSpace = 0;
  uint32_t timeout = 600;
  uint32_t maxConnect = 1000;
  uint32_t maxAnonConnect = 200;
  // The key LoadValues reads; open only inside OpenHost.
  ScopedKey hostKey;
  // The host's user source, made on first need (userdb/ UsersOf).
  std::unique_ptr<HostUsers> users;
};

#endif  // DOVRELIN_CONFIG_HOST_CONFIG_H_
