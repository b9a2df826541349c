// HostConfig: one host (site) of the server, loaded from its host key, and
// the gateway to its users, wherever the host keeps them: the server's own
// registry list, the mail server's hive, the NT account database or an
// external authentication library.
//
// The host operations are defined by the layer that serves them:
// host_config.cc (record and loading), users/host_users.cc (finding, storing,
// enumerating, deleting users), userdb/ (NT accounts, external libraries).
#ifndef DOVRELIN_CONFIG_HOST_CONFIG_H_
#define DOVRELIN_CONFIG_HOST_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "config/config_item.h"
#include "platform/registry.h"

class ServerConfig;
class UserAccount;
class AuthLibrary;
struct DovrelinUserNode;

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

// FindUser mode bits.
constexpr int kFindReturnPrepared = 0x1;
constexpr int kFindCreate = 0x2;
constexpr int kFindTest = 0x4;

// DeleteUser: the value of removeDirectory that also removes the directory.
constexpr int kRemoveDirectory = 15;

class HostConfig : public ConfigItem {
 public:
  // A record named `name` (at most 255 characters; null: empty) whose parent
  // is `server`; every field at its default.
  HostConfig(const char* name, ServerConfig* server);
  // Frees the external user list and releases the external library.
  ~HostConfig() override;

  ServerConfig* Server() const;

  // Reads the host's values from the key open in `hostKey`.
  void LoadValues();
  void SetAddress(const char* text);
  void SetTopDirectory(const char* path);

  // --- users (users/host_users.cc) ---
  // The user's record or null; `mode` is a combination of the kFind* bits.
  std::unique_ptr<UserAccount> FindUser(const char* userName, int mode);
  // Stores the record. 1 when the store took it (the key opened or was
  // created and every write succeeded; for a library host, the library was
  // reached), else 0.
  int SaveUser(UserAccount* user, int reserved);
  // 1 when the user was removed, else 0.
  int DeleteUser(UserAccount* user, int removeDirectory);
  std::unique_ptr<UserAccount> FirstUser(int32_t* cursor);
  std::unique_ptr<UserAccount> NextUser(int32_t* cursor);
  std::unique_ptr<UserAccount> NextExtUser(int32_t* cursor);
  int AddExtUser(UserAccount* user);
  // Makes `extLibrary` usable for this host; 1 when ready.
  int MakeLibraryReady();

  // --- NT accounts (userdb/nt_users.cc) ---
  std::unique_ptr<UserAccount> FindNtUser(const char* userName, int mode);
  std::unique_ptr<UserAccount> NextNtUser(int32_t* cursor);

  // --- external library (userdb/auth_library.cc) ---
  AuthLibrary* AcquireAuthLibrary();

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
  int extLibraryHeld = 0;
  AuthLibrary* extLibrary = nullptr;
  DovrelinUserNode* extUserList = nullptr;
  // The key LoadValues reads; open only inside OpenHost.
  ScopedKey hostKey;

  // Position of the node NextExtUser returned last (-1: none), so that a
  // walk does not start again from the head at every step.
  int32_t extCursorPosition = -1;
  DovrelinUserNode* extCursorNode = nullptr;

 private:
  // The user list key NextUser keeps open between the steps of a walk (an
  // open key sees the subkeys added and removed since it was opened), and
  // what it was opened for: the store, the root, the host name and the
  // mail-hive bit. Closed when a walk ends and when the host goes.
  void CloseUserList();
  // A listed user's record, its key opened below the open list key.
  std::unique_ptr<UserAccount> FindListedUser(const char* userName);
  bool ReadListedName(int32_t* cursor, char* userName, size_t size);
  Registry* listRegistry_ = nullptr;
  RegKey listRoot_ = nullptr;
  ScopedKey listKey_;
  size_t listPathLength_ = 0;
  uint32_t listMailBit_ = 0;
  char listHostName_[kItemNameSize] = {};
};

#endif  // DOVRELIN_CONFIG_HOST_CONFIG_H_
