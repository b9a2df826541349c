// The NT account database: the network-management library, loaded once per
// process, through which the users of an NT-account host are looked up and
// listed (HostConfig::FindNtUser and HostConfig::NextNtUser).
#ifndef DOVRELIN_USERDB_NT_USERS_H_
#define DOVRELIN_USERDB_NT_USERS_H_

#include <cstddef>
#include <cstdint>

#include "platform/netapi.h"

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
