// NtUsers: the users of an HF_NT_USERS host, the accounts of the NT account
// database of the host's domain controller (or of the local computer), read
// through the network-management library, which is loaded once per process.
// The database is only read; an account's server settings (flags, maximum
// files, maximum space) live in the host's own registry user list, where
// SaveUser writes them.
#ifndef DOVRELIN_USERDB_NT_USERS_H_
#define DOVRELIN_USERDB_NT_USERS_H_

#include <cstddef>
#include <cstdint>

#include <memory>

#include "platform/netapi.h"
#include "userdb/library_users.h"
#include "userdb/registry_users.h"
#include "userdb/user_source.h"

// The walk's and lookups' source. The cursor of a walk is the display index
// of the database, 0 at the start.
class NtUsers final : public UserSource {
 public:
  explicit NtUsers(HostConfig& host);

  // Never creates (kFindCreate: null).
  std::unique_ptr<UserAccount> FindUser(const char* userName,
                                        int mode) override;
  // The settings go where the host's other flags send a store: the library
  // of an HF_EXT_AUTH host, else the registry user list.
  int SaveUser(UserAccount* user, RegTransaction* change) override;
  int DeleteUser(UserAccount* user, int removeDirectory) override;
  std::unique_ptr<UserAccount> FirstUser(int32_t* cursor) override;
  std::unique_ptr<UserAccount> NextUser(int32_t* cursor) override;

 private:
  // The entry NextUser handed out last, so that the next step of the same
  // walk can tell whether the service answers with it again.
  static constexpr size_t kEntryNameSize = 128;
  uint32_t lastNextIndex_ = 0;
  char lastName_[kEntryNameSize] = "";

  RegistryUsers registry_;
  std::unique_ptr<LibraryUsers> library_;  // HF_EXT_AUTH hosts only
};

// Loads the library when it is not loaded yet. 1 when it is usable, else 0
// (not the NT family, library missing, NetApiBufferFree or NetUserGetInfo
// missing; a missing NetQueryDisplayInformation only empties every list).
// Once loaded it stays loaded until the process ends.
int LoadNetApi();

// The library's calls, each after LoadNetApi. A call that cannot be made
// counts as failed: NetUserGetInfo gives kNetCallNotImplemented,
// NetQueryDisplayInformation an empty list with that status,
// NetApiBufferFree frees nothing.
uint32_t NetApiBufferFree(void* buffer);
uint32_t NetQueryDisplayInformation(const uint16_t* serverName, uint32_t level,
                                    uint32_t index, uint32_t entriesRequested,
                                    uint32_t preferredMaximumLength,
                                    uint32_t* returnedEntryCount,
                                    void** sortedBuffer);
uint32_t NetUserGetInfo(const uint16_t* serverName, const uint16_t* userName,
                        uint32_t level, uint8_t** buffer);

// Where LoadNetApi gets the system's answers and the library from. The
// default is the platform's (GetPlatformId and netapi.h).
struct NetApiLoader {
  int (*platformId)();
  void* (*loadModule)();
  void* (*findExport)(void* module, const char* name);
  void (*freeModule)(void* module);
};

// Tests: unloads what is loaded and makes LoadNetApi use `loader` from now
// on (null: the platform's again).
void SetNetApiLoaderForTesting(const NetApiLoader* loader);

#endif  // DOVRELIN_USERDB_NT_USERS_H_
