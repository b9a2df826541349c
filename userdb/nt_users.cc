// NtUsers and the process-wide loading of the network-management library.
#include "userdb/nt_users.h"

#include <cstring>
#include <memory>
#include <new>

#include "config/host_config.h"
#include "config/key_paths.h"
#include "config/server_config.h"
#include "platform/system.h"
#include "platform/text.h"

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

NtUsers::NtUsers(HostConfig& host) : UserSource(host), registry_(host) {
  if (host.GetFlags() & HF_EXT_AUTH) library_.reset(new LibraryUsers(host));
}

std::unique_ptr<UserAccount> NtUsers::FindUser(const char* userName,
                                               int mode) {
  // NT accounts are never created here.
  if (mode & kFindCreate) return nullptr;
  if (userName == nullptr || userName[0] == '\0' || !Usable()) return nullptr;
  std::unique_ptr<UserAccount> user = NewUser(userName);
  if (!user) return nullptr;
  user->flags |= UF_NT_ACCOUNT;
  HostConfig& nt = host();

  // No server name: the local computer.
  uint16_t serverName[kServerNameUnits];
  AnsiToUtf16(nt.ntController, serverName, kServerNameUnits);
  uint16_t accountName[kUserNameUnits];
  AnsiToUtf16(user->name, accountName, kUserNameUnits);
  uint8_t* buffer = nullptr;
  uint32_t status =
      NetUserGetInfo(serverName[0] != 0 ? serverName : nullptr, accountName,
                     kNetUserInfoLevel, &buffer);

  if (status != kNetSuccess || buffer == nullptr) {
    if (buffer != nullptr) NetApiBufferFree(buffer);
    // Always a separator before "public" here, even after a top directory
    // that ends in one; no prepared record.
    return MissingUser(std::move(user), mode, true, 0);
  }

  const NetUserInfoLevel2* info =
      reinterpret_cast<const NetUserInfoLevel2*>(buffer);
  Utf16ToAnsi(info->fullName, user->fullName, kNtFullNameBytes);
  UserDirectoryPath(&nt, user->name, user->homeDirectory,
                    sizeof user->homeDirectory);

  // The account's server settings, from the server's own hive whatever the
  // host's other flags; read by the library when the host names one.
  ScopedKey key;
  if (nt.Server()->OpenUserKey(&key, nt.name, user->name, kAccessRead) ==
      kRegSuccess) {
    if (library_) {
      library_->LoadUser(user.get());
    } else {
      user->userKey = key.get();
      user->LoadValues();
      user->userKey = nullptr;
    }
  }
  NetApiBufferFree(buffer);
  return user;
}

int NtUsers::SaveUser(UserAccount* user, RegTransaction* change) {
  return library_ ? library_->SaveUser(user, change)
                  : registry_.SaveUser(user, change);
}

int NtUsers::DeleteUser(UserAccount* user, int removeDirectory) {
  return library_ ? library_->DeleteUser(user, removeDirectory)
                  : registry_.DeleteUser(user, removeDirectory);
}

std::unique_ptr<UserAccount> NtUsers::FirstUser(int32_t* cursor) {
  if (cursor == nullptr) return nullptr;
  *cursor = 0;
  return NextUser(cursor);
}

std::unique_ptr<UserAccount> NtUsers::NextUser(int32_t* cursor) {
  if (cursor == nullptr || !Usable()) return nullptr;
  // An empty name also means the local computer here.
  uint16_t serverName[kServerNameUnits];
  AnsiToUtf16(host().ntController, serverName, kServerNameUnits);

  uint32_t index = static_cast<uint32_t>(*cursor);
  // The entry before this index, when this walk handed it out last.
  char previous[kNtEntryNameSize] = "";
  if (lastName_[0] != '\0' && lastNextIndex_ == index) {
    CopyText(previous, sizeof previous, lastName_);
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
      lastNextIndex_ = 0;
      lastName_[0] = '\0';
      return nullptr;
    }
    *cursor = static_cast<int32_t>(next);
    CopyText(previous, sizeof previous, entryName);
    // An account the database lists but cannot look up is passed over.
    std::unique_ptr<UserAccount> user = FindUser(entryName, 0);
    if (user) {
      lastNextIndex_ = next;
      CopyText(lastName_, sizeof lastName_, entryName);
      return user;
    }
    index = next;
  }
}
