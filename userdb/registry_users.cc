// RegistryUsers: finding, storing, walking and deleting the users of a host's
// registry user list.
#include "userdb/registry_users.h"

#include <cstring>

#include "config/key_paths.h"
#include "config/server_config.h"
#include "platform/text.h"

namespace {

// The subkey of a user list key that holds aliases, not a user (exact case).
constexpr char kAliasesKey[] = "_aliases";
// A subkey name read from the user list key: 255 characters.
constexpr size_t kSubkeyNameSize = kRegMaxNameLength + 1;
// A user's directory for removal: the top directory, "users", the name and
// two separators always fit, so the path is never cut to another one.
constexpr size_t kUserDirectoryFullSize =
    kTopDirectorySize + sizeof "users" + 2 + kItemNameSize;

}  // namespace

bool RegistryUsers::LoadFromKey(UserAccount* user, uint32_t hiveBit) {
  ServerConfig* server = host().Server();
  ScopedKey key;
  if (server->OpenUserKey(&key, host().name, user->name,
                          kAccessRead | hiveBit) != kRegSuccess) {
    return false;
  }
  user->userKey = key.get();
  user->LoadValues();
  user->userKey = nullptr;
  return true;
}

int RegistryUsers::StoreInKey(UserAccount* user, uint32_t hiveBit,
                              RegTransaction* change, bool mustCreate) {
  ScopedKey key;
  bool madeKey = false;
  if (host().Server()->OpenUserKey(&key, host().name, user->name,
                                   kAccessCreate | hiveBit,
                                   &madeKey) != kRegSuccess) {
    return 0;
  }
  // Whether the key is new is the registry's own answer, given as it makes
  // the key: of two processes that add one name, only one makes it.
  if (mustCreate && !madeKey) return kUserExists;
  // A new key holds none of the values (another process may have removed
  // the user since it was read): every value is written.
  if (madeKey) user->ForgetStoredForms();
  user->userKey = key.get();
  int stored = user->StoreValues(change);
  user->userKey = nullptr;
  return stored;
}

int RegistryUsers::RemoveKey(UserAccount* user, int removeDirectory) {
  char directory[kUserDirectoryFullSize];
  UserDirectoryPath(&host(), user->name, directory, sizeof directory);
  char path[kKeyPathSize];
  BuildKeyPath(path, kPathUser, host().name, user->name, sizeof path);
  if (path[0] == '\0') return 0;
  if (!host().Server()->DeleteKeyTree(path)) return 0;
  if (removeDirectory == kRemoveDirectory) DeleteDirectoryTree(directory);
  return 1;
}

std::unique_ptr<UserAccount> RegistryUsers::FindUser(const char* userName,
                                                     int mode) {
  if (userName == nullptr || userName[0] == '\0' || !Usable()) return nullptr;
  std::unique_ptr<UserAccount> user = NewUser(userName);
  if (!user) return nullptr;
  if (LoadFromKey(user.get(), host().flags & HF_MAIL_USERS)) {
    UserDirectoryPath(&host(), user->name, user->homeDirectory,
                      sizeof user->homeDirectory);
    if (mode & kFindCreate) return nullptr;
    return user;
  }
  return MissingUser(std::move(user), mode, false,
                     kFindReturnPrepared | kFindCreate);
}

// Saves the add's second lookup of its user: 20% of the instructions of a
// stream of adds, 15% of a restored listing (callgrind, 10,000 lines).
std::unique_ptr<UserAccount> RegistryUsers::NewRecord(const char* userName) {
  if (userName == nullptr || userName[0] == '\0' || !Usable()) return nullptr;
  std::unique_ptr<UserAccount> user = NewUser(userName);
  if (!user) return nullptr;
  return MissingUser(std::move(user), kFindCreate, false,
                     kFindReturnPrepared | kFindCreate);
}

int RegistryUsers::SaveUser(UserAccount* user, RegTransaction* change) {
  if (user == nullptr || !Usable()) return 0;
  // The record is stored as this host's: its kind bits follow this host.
  user->parent = &host();
  return StoreInKey(user, host().flags & HF_MAIL_USERS, change);
}

int RegistryUsers::SaveNewUser(UserAccount* user, RegTransaction* change) {
  if (user == nullptr || !Usable()) return 0;
  user->parent = &host();
  return StoreInKey(user, host().flags & HF_MAIL_USERS, change, true);
}

int RegistryUsers::DeleteUser(UserAccount* user, int removeDirectory) {
  if (user == nullptr || !Usable()) return 0;
  if (host().flags & HF_MAIL_USERS) return 0;
  return RemoveKey(user, removeDirectory);
}

std::unique_ptr<UserAccount> RegistryUsers::FirstUser(int32_t* cursor) {
  if (cursor == nullptr) return nullptr;
  *cursor = -1;
  return NextUser(cursor);
}

std::unique_ptr<UserAccount> RegistryUsers::NextUser(int32_t* cursor) {
  if (cursor == nullptr || !Usable()) return nullptr;
  ++*cursor;
  const uint32_t mailBit = host().flags & HF_MAIL_USERS;
  // The list key open from the previous step serves while it names the same
  // key; otherwise it is opened (again) by its path.
  if (listKey_ && (listMailBit_ != mailBit ||
                   std::strcmp(listHostName_, host().name) != 0)) {
    listKey_.Close();
  }
  char userName[kSubkeyNameSize];
  while (ReadListedName(cursor, userName, sizeof userName)) {
    std::unique_ptr<UserAccount> user = FindListedUser(userName);
    if (user) return user;
    // A key that names no user under the name rules (one holding "@", say,
    // is looked up under its changed name and not found) is passed over, so
    // it never hides the users after it from a listing or a modify-all.
    if (*cursor == INT32_MAX) break;
    ++*cursor;
  }
  listKey_.Close();  // the walk ends here
  return nullptr;
}

// The name of the user list's subkey at *cursor, "_aliases" passed over
// (*cursor moves past it). False at the end of the list, or when the list
// key does not open.
bool RegistryUsers::ReadListedName(int32_t* cursor, char* userName,
                                   size_t size) {
  ServerConfig* server = host().Server();
  Registry& registry = server->registry;
  const uint32_t mailBit = host().flags & HF_MAIL_USERS;
  for (;;) {
    long rc = kRegNotFound;
    if (listKey_) {
      rc = registry.EnumKey(listKey_.get(), static_cast<uint32_t>(*cursor),
                            userName, static_cast<uint32_t>(size));
      // A key deleted since (and perhaps created again) fails on the open
      // handle: the path is opened again, as a first step would.
      if (rc != kRegSuccess && rc != kRegNoMoreItems) listKey_.Close();
    }
    if (!listKey_) {
      char path[kListPathSize];
      BuildKeyPath(path, kPathUserList | mailBit, host().name, nullptr,
                   sizeof path);
      if (path[0] == '\0') return false;
      if (registry.OpenKey(server->registryRoot, path, RegAccess::kRead,
                           listKey_.Receive(registry)) != kRegSuccess) {
        return false;
      }
      listPathLength_ = std::strlen(path);
      listMailBit_ = mailBit;
      CopyText(listHostName_, sizeof listHostName_, host().name);
      rc = registry.EnumKey(listKey_.get(), static_cast<uint32_t>(*cursor),
                            userName, static_cast<uint32_t>(size));
    }
    if (rc != kRegSuccess || userName[0] == '\0') return false;
    if (std::strcmp(userName, kAliasesKey) != 0) return true;
    if (*cursor == INT32_MAX) return false;
    ++*cursor;  // not a user: the next subkey
  }
}

// FindUser(userName, 0) for a user of the list key open in listKey_: a
// user's key path is the list's path, a separator and the user's name, so
// the key is opened below the list key, without composing and walking the
// whole path again. Where that path would not fit, or the open fails, the
// user is looked up as FindUser does.
std::unique_ptr<UserAccount> RegistryUsers::FindListedUser(
    const char* userName) {
  std::unique_ptr<UserAccount> user = NewUser(userName);
  if (!user) return nullptr;
  Registry& registry = host().Server()->registry;
  size_t nameLength = strnlen(user->name, sizeof user->name);
  ScopedKey key;
  if (nameLength > 0 && listPathLength_ + 1 + nameLength < kKeyPathSize &&
      registry.OpenKey(listKey_.get(), user->name, RegAccess::kRead,
                       key.Receive(registry)) == kRegSuccess) {
    user->userKey = key.get();
    user->LoadValues();
    key.Close();
    user->userKey = nullptr;
    UserDirectoryPath(&host(), user->name, user->homeDirectory,
                      sizeof user->homeDirectory);
    return user;
  }
  return FindUser(userName, 0);
}
