// Users of NT-account hosts: the accounts of the NT account database of the
// host's domain controller (or of the local computer), read through the
// network-management library. The database is only read; an account's
// server settings (flags, maximum files, maximum space) live in the host's
// own user list in the registry, where SaveUser writes them.
#include "userdb/nt_users.h"

#include <cstring>
#include <memory>
#include <new>

#include "config/host_config.h"
#include "config/key_paths.h"
#include "config/server_config.h"
#include "config/text.h"
#include "platform/system.h"
#include "users/user_account.h"

namespace {

// An account's full name from the library: at most 80 bytes, terminator
// included.
constexpr size_t kNtFullNameBytes = 80;
static_assert(kNtFullNameBytes <= kFullNameSize, "full name field");
// A user name from the display list: at most 128 bytes, terminator included.
constexpr size_t kNtEntryNameSize = 128;
// UTF-16 forms of the controller's name and of a user name.
constexpr size_t kServerNameUnits = kNtControllerSize;
constexpr size_t kUserNameUnits = kItemNameSize;

// One display entry per call, in a buffer of about this many bytes.
constexpr uint32_t kDisplayEntriesPerCall = 1;
constexpr uint32_t kDisplayPreferredLength = 500;

constexpr char kPublicDirectory[] = "public";

struct NetApiState {
  int loaded = 0;
  void* module = nullptr;
  NetApiBufferFreeFn bufferFree = nullptr;
  NetQueryDisplayInformationFn queryDisplayInformation = nullptr;
  NetUserGetInfoFn userGetInfo = nullptr;
};

const NetApiLoader kPlatformLoader = {&GetPlatformId, &LoadNetApiModule,
                                      &FindNetApiExport, &FreeNetApiModule};

NetApiState g_netApi;
const NetApiLoader* g_loader = &kPlatformLoader;

// The entry NextNtUser handed out last, so that the next step of the same
// walk can tell whether the service answers with it again.
struct LastEntry {
  const HostConfig* host = nullptr;
  uint32_t nextIndex = 0;
  char name[kNtEntryNameSize] = "";
};
LastEntry g_lastEntry;

}  // namespace

int LoadNetApi() {
  if (g_netApi.loaded) return 1;
  // Only the NT family has the library; asked again at every call.
  if (g_loader->platformId() != kPlatformWindowsNt) return 0;
  void* module = g_loader->loadModule();
  if (module == nullptr) return 0;
  auto bufferFree = reinterpret_cast<NetApiBufferFreeFn>(
      g_loader->findExport(module, kNetApiBufferFreeName));
  auto queryDisplayInformation = reinterpret_cast<NetQueryDisplayInformationFn>(
      g_loader->findExport(module, kNetQueryDisplayInformationName));
  auto userGetInfo = reinterpret_cast<NetUserGetInfoFn>(
      g_loader->findExport(module, kNetUserGetInfoName));
  if (bufferFree == nullptr || userGetInfo == nullptr) {
    g_loader->freeModule(module);
    return 0;
  }
  g_netApi.module = module;
  g_netApi.bufferFree = bufferFree;
  g_netApi.queryDisplayInformation = queryDisplayInformation;
  g_netApi.userGetInfo = userGetInfo;
  g_netApi.loaded = 1;
  return 1;
}

uint32_t NetApiBufferFree(void* buffer) {
  if (!LoadNetApi() || g_netApi.bufferFree == nullptr) {
    return kNetCallNotImplemented;
  }
  return g_netApi.bufferFree(buffer);
}

uint32_t NetQueryDisplayInformation(const uint16_t* serverName, uint32_t level,
                                    uint32_t index, uint32_t entriesRequested,
                                    uint32_t preferredMaximumLength,
                                    uint32_t* returnedEntryCount,
                                    void** sortedBuffer) {
  if (!LoadNetApi() || g_netApi.queryDisplayInformation == nullptr) {
    if (returnedEntryCount != nullptr) *returnedEntryCount = 0;
    if (sortedBuffer != nullptr) *sortedBuffer = nullptr;
    return kNetCallNotImplemented;
  }
  return g_netApi.queryDisplayInformation(serverName, level, index,
                                          entriesRequested,
                                          preferredMaximumLength,
                                          returnedEntryCount, sortedBuffer);
}

uint32_t NetUserGetInfo(const uint16_t* serverName, const uint16_t* userName,
                        uint32_t level, uint8_t** buffer) {
  if (!LoadNetApi() || g_netApi.userGetInfo == nullptr) {
    if (buffer != nullptr) *buffer = nullptr;
    return kNetCallNotImplemented;
  }
  return g_netApi.userGetInfo(serverName, userName, level, buffer);
}

void SetNetApiLoaderForTesting(const NetApiLoader* loader) {
  if (g_netApi.loaded) g_loader->freeModule(g_netApi.module);
  g_netApi = NetApiState();
  g_loader = loader != nullptr ? loader : &kPlatformLoader;
}

std::unique_ptr<UserAccount> HostConfig::FindNtUser(const char* userName,
                                                    int mode) {
  // NT accounts are never created here.
  if (mode & kFindCreate) return nullptr;
  ServerConfig* server = Server();
  if (userName == nullptr || userName[0] == '\0' || server == nullptr) {
    return nullptr;
  }
  std::unique_ptr<UserAccount> user(new (std::nothrow) UserAccount(userName));
  if (!user) return nullptr;
  user->flags |= UF_NT_ACCOUNT;
  user->parent = this;

  // No server name: the local computer.
  uint16_t serverName[kServerNameUnits];
  AnsiToUtf16(ntController, serverName, kServerNameUnits);
  uint16_t accountName[kUserNameUnits];
  AnsiToUtf16(user->name, accountName, kUserNameUnits);
  uint8_t* buffer = nullptr;
  uint32_t status =
      NetUserGetInfo(serverName[0] != 0 ? serverName : nullptr, accountName,
                     kNetUserInfoLevel, &buffer);

  if (status != kNetSuccess || buffer == nullptr) {
    if (buffer != nullptr) NetApiBufferFree(buffer);
    if ((flags & HF_ANON_PUBLIC) && (user->flags & UF_ANONYMOUS) &&
        mode == 0) {
      // Always a separator here, even after a top directory that ends in
      // one.
      if (!FormatText(user->homeDirectory, sizeof user->homeDirectory,
                      "%s%c%s", topDirectory, PathSeparator(),
                      kPublicDirectory)) {
        // Cut, the path would name another directory: none rather than that.
        user->homeDirectory[0] = '\0';
      }
      return user;
    }
    return nullptr;
  }

  const NetUserInfoLevel2* info =
      reinterpret_cast<const NetUserInfoLevel2*>(buffer);
  Utf16ToAnsi(info->fullName, user->fullName, kNtFullNameBytes);
  UserDirectoryPath(this, user->name, user->homeDirectory,
                    sizeof user->homeDirectory);

  // The account's server settings, from the server's own hive whatever the
  // host's other flags.
  ScopedKey key;
  if (server->OpenUserKey(&key, name, user->name, kAccessRead) ==
      kRegSuccess) {
    user->userKey = key.get();
    user->LoadValues();
    user->userKey = nullptr;
  }
  NetApiBufferFree(buffer);
  return user;
}

std::unique_ptr<UserAccount> HostConfig::NextNtUser(int32_t* cursor) {
  if (cursor == nullptr || Server() == nullptr) return nullptr;
  // An empty name also means the local computer here.
  uint16_t serverName[kServerNameUnits];
  AnsiToUtf16(ntController, serverName, kServerNameUnits);

  uint32_t index = static_cast<uint32_t>(*cursor);
  // The entry before this index, when this walk handed it out last.
  char previous[kNtEntryNameSize] = "";
  if (g_lastEntry.host == this && g_lastEntry.nextIndex == index) {
    CopyText(previous, sizeof previous, g_lastEntry.name);
  }
  for (;;) {
    uint32_t count = 0;
    void* buffer = nullptr;
    uint32_t status = NetQueryDisplayInformation(
        serverName, kNetDisplayUserLevel, index, kDisplayEntriesPerCall,
        kDisplayPreferredLength, &count, &buffer);
    // Any other status that still brings an entry (more entries to come)
    // counts as success.
    if (status == kNetAccessDenied || status == kNetInvalidLevel ||
        count == 0 || buffer == nullptr) {
      if (buffer != nullptr) NetApiBufferFree(buffer);
      return nullptr;
    }
    const NetDisplayUser* entry = static_cast<const NetDisplayUser*>(buffer);
    char entryName[kNtEntryNameSize];
    Utf16ToAnsi(entry->name, entryName, sizeof entryName);
    uint32_t next = entry->nextIndex;
    NetApiBufferFree(buffer);

    // A service that does not move on (one that ignores the index and
    // answers with the same entries) has nothing new: an entry whose next
    // index is not past the one asked for, or that repeats the entry
    // before it, ends the walk instead of letting it go round for ever.
    if (next <= index ||
        (previous[0] != '\0' && std::strcmp(entryName, previous) == 0)) {
      g_lastEntry = LastEntry();
      return nullptr;
    }
    *cursor = static_cast<int32_t>(next);
    CopyText(previous, sizeof previous, entryName);
    // An account the database lists but cannot look up is passed over.
    std::unique_ptr<UserAccount> user = FindNtUser(entryName, 0);
    if (user) {
      g_lastEntry.host = this;
      g_lastEntry.nextIndex = next;
      CopyText(g_lastEntry.name, sizeof g_lastEntry.name, entryName);
      return user;
    }
    index = next;
  }
}
