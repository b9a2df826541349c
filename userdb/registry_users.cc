// The users of a host: finding, storing, enumerating and deleting them in
// whichever database the host's flags choose. NT-account hosts are served by
// userdb/nt_users.cc; the external library's binding by userdb/.
#include <cstring>
#include <memory>
#include <new>

#include "config/host_config.h"
#include "config/key_paths.h"
#include "config/server_config.h"
#include "config/text.h"
#include "platform/system.h"
#include "userdb/auth_library.h"
#include "users/user_account.h"
#include "userdb/user_entry.h"

namespace {

// The subkey of a user list key that holds aliases, not a user (exact case).
constexpr char kAliasesKey[] = "_aliases";
constexpr char kPublicDirectory[] = "public";
// A subkey name read from the user list key: 255 characters.
constexpr size_t kSubkeyNameSize = kRegMaxNameLength + 1;
// A user's directory for removal: the top directory, "users", the name and
// two separators always fit, so the path is never cut to another one.
constexpr size_t kUserDirectoryFullSize =
    kTopDirectorySize + sizeof "users" + 2 + kItemNameSize;

std::unique_ptr<UserAccount> NewUser(const char* name, HostConfig* host) {
  std::unique_ptr<UserAccount> user(new (std::nothrow) UserAccount(name));
  if (user) user->parent = host;
  return user;
}

}  // namespace

std::unique_ptr<UserAccount> HostConfig::FindUser(const char* userName,
                                                  int mode) {
  ServerConfig* server = Server();
  if (userName == nullptr || userName[0] == '\0' || server == nullptr) {
    return nullptr;
  }
  if (flags & HF_NT_USERS) return FindNtUser(userName, mode);

  std::unique_ptr<UserAccount> user = NewUser(userName, this);
  if (!user) return nullptr;

  if (flags & HF_EXT_AUTH) {
    user->flags |= UF_EXT_AUTH;
    if (user->LoadValues() != 0) {
      if (mode & kFindCreate) return nullptr;
      return user;
    }
    if (mode & kFindCreate) {
      user = NewUser(userName, this);
      if (!user) return nullptr;
      user->flags |= UF_EXT_AUTH;
      // A prepared account names its directory, whatever its database.
      UserDirectoryPath(this, user->name, user->homeDirectory,
                        sizeof user->homeDirectory);
      if (AddExtUser(user.get())) return user;
      return nullptr;
    }
  } else {
    ScopedKey key;
    if (server->OpenUserKey(&key, name, user->name,
                            kAccessRead | (flags & HF_MAIL_USERS)) ==
        kRegSuccess) {
      user->userKey = key.get();
      user->LoadValues();
      user->userKey = nullptr;
      UserDirectoryPath(this, user->name, user->homeDirectory,
                        sizeof user->homeDirectory);
      if (mode & kFindCreate) return nullptr;
      return user;
    }
  }

  // No such user.
  if ((flags & HF_ANON_PUBLIC) && (user->flags & UF_ANONYMOUS) && mode == 0) {
    size_t length = strnlen(topDirectory, sizeof topDirectory);
    bool whole =
        (length > 0 && IsPathSeparator(topDirectory[length - 1]))
            ? FormatText(user->homeDirectory, sizeof user->homeDirectory,
                         "%s%s", topDirectory, kPublicDirectory)
            : FormatText(user->homeDirectory, sizeof user->homeDirectory,
                         "%s%c%s", topDirectory, PathSeparator(),
                         kPublicDirectory);
    // Cut, the path would name another directory: none rather than that.
    if (!whole) user->homeDirectory[0] = '\0';
    return user;
  }
  UserDirectoryPath(this, user->name, user->homeDirectory,
                    sizeof user->homeDirectory);
  if (mode & (kFindReturnPrepared | kFindCreate)) return user;
  return nullptr;
}

int HostConfig::SaveUser(UserAccount* user, int reserved) {
  (void)reserved;
  ServerConfig* server = Server();
  if (user == nullptr || server == nullptr) return 0;
  // The record is stored as this host's: its kind bits follow this host.
  user->parent = this;
  if (flags & HF_EXT_AUTH) {
    user->flags |= UF_EXT_AUTH;
    return user->StoreValues();
  }
  ScopedKey key;
  if (server->OpenUserKey(&key, name, user->name,
                          kAccessCreate | (flags & HF_MAIL_USERS)) !=
      kRegSuccess) {
    return 0;
  }
  user->userKey = key.get();
  int stored = user->StoreValues();
  user->userKey = nullptr;
  return stored;
}

int HostConfig::DeleteUser(UserAccount* user, int removeDirectory) {
  ServerConfig* server = Server();
  if (user == nullptr || server == nullptr) return 0;
  if (flags & HF_EXT_AUTH) {
    if (!MakeLibraryReady()) return 0;
    if (std::strlen(user->name) > kEntryNameMax) return 0;
    return extLibrary->DeleteUserEntry(extAuthDsn, extAuthTable, user->name)
               ? 1
               : 0;
  }
  if (flags & HF_MAIL_USERS) return 0;

  char directory[kUserDirectoryFullSize];
  UserDirectoryPath(this, user->name, directory, sizeof directory);
  char path[kKeyPathSize];
  BuildKeyPath(path, kPathUser, name, user->name, sizeof path);
  if (path[0] == '\0') return 0;
  if (!server->DeleteKeyTree(path)) return 0;
  if (removeDirectory == kRemoveDirectory) DeleteDirectoryTree(directory);
  return 1;
}

std::unique_ptr<UserAccount> HostConfig::FirstUser(int32_t* cursor) {
  if (cursor == nullptr) return nullptr;
  *cursor = (flags & HF_NT_USERS) ? 0 : -1;
  return NextUser(cursor);
}

std::unique_ptr<UserAccount> HostConfig::NextUser(int32_t* cursor) {
  ServerConfig* server = Server();
  if (cursor == nullptr || server == nullptr) return nullptr;
  if (flags & HF_NT_USERS) return NextNtUser(cursor);
  ++*cursor;
  if (flags & HF_EXT_AUTH) return NextExtUser(cursor);

  Registry& registry = server->registry;
  const uint32_t mailBit = flags & HF_MAIL_USERS;
  // The list key open from the previous step serves while it names the same
  // key; otherwise it is opened (again) by its path.
  if (listKey_ &&
      (listRegistry_ != &registry || listRoot_ != server->registryRoot ||
       listMailBit_ != mailBit || std::strcmp(listHostName_, name) != 0)) {
    CloseUserList();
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
  CloseUserList();  // the walk ends here
  return nullptr;
}

// The name of the user list's subkey at *cursor, "_aliases" passed over
// (*cursor moves past it). False at the end of the list, or when the list
// key does not open.
bool HostConfig::ReadListedName(int32_t* cursor, char* userName,
                                size_t size) {
  ServerConfig* server = Server();
  Registry& registry = server->registry;
  const uint32_t mailBit = flags & HF_MAIL_USERS;
  for (;;) {
    long rc = kRegNotFound;
    if (listKey_) {
      rc = registry.EnumKey(listKey_.get(), static_cast<uint32_t>(*cursor), userName,
                            static_cast<uint32_t>(size));
      // A key deleted since (and perhaps created again) fails on the open
      // handle: the path is opened again, as a first step would.
      if (rc != kRegSuccess && rc != kRegNoMoreItems) CloseUserList();
    }
    if (!listKey_) {
      char path[kListPathSize];
      BuildKeyPath(path, kPathUserList | mailBit, name, nullptr, sizeof path);
      if (path[0] == '\0') return false;
      if (registry.OpenKey(server->registryRoot, path, RegAccess::kRead,
                           listKey_.Receive(registry)) != kRegSuccess) {
        return false;
      }
      listPathLength_ = std::strlen(path);
      listRegistry_ = &registry;
      listRoot_ = server->registryRoot;
      listMailBit_ = mailBit;
      CopyText(listHostName_, sizeof listHostName_, name);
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
std::unique_ptr<UserAccount> HostConfig::FindListedUser(
    const char* userName) {
  std::unique_ptr<UserAccount> user = NewUser(userName, this);
  if (!user) return nullptr;
  size_t nameLength = strnlen(user->name, sizeof user->name);
  ScopedKey key;
  if (nameLength > 0 && listPathLength_ + 1 + nameLength < kKeyPathSize &&
      listRegistry_->OpenKey(listKey_.get(), user->name, RegAccess::kRead,
                             key.Receive(*listRegistry_)) == kRegSuccess) {
    user->userKey = key.get();
    user->LoadValues();
    key.Close();
    user->userKey = nullptr;
    UserDirectoryPath(this, user->name, user->homeDirectory,
                      sizeof user->homeDirectory);
    return user;
  }
  return FindUser(userName, 0);
}

void HostConfig::CloseUserList() {
  listKey_.Close();
  listRegistry_ = nullptr;
  listRoot_ = nullptr;
  listMailBit_ = 0;
  listPathLength_ = 0;
  listHostName_[0] = '\0';
}

int HostConfig::MakeLibraryReady() {
  if (extLibrary == nullptr) {
    extLibrary = GetAuthLibrary(extAuthLibrary);
    if (extLibrary != nullptr) {
      extLibrary->AddRef();
      extLibraryHeld = 1;
    }
  }
  if (extLibrary != nullptr && !extLibraryHeld) {
    if (extLibrary->Load(extAuthLibrary)) extLibraryHeld = 1;
  }
  if (extLibrary == nullptr) {
    extLibraryHeld = 0;
    return 0;
  }
  if (!extLibraryHeld) {
    extLibrary->Release();
    extLibrary = nullptr;
    extLibraryHeld = 0;
    return 0;
  }
  return 1;
}

std::unique_ptr<UserAccount> HostConfig::NextExtUser(int32_t* cursor) {
  if (cursor == nullptr || Server() == nullptr) return nullptr;
  if (!MakeLibraryReady()) return nullptr;
  if (extUserList == nullptr) {
    UserListNode* head = nullptr;
    if (!extLibrary->GetUserList(&head, extAuthDsn, extAuthTable)) {
      return nullptr;
    }
    extUserList = head;
    extCursorNode = nullptr;
    extCursorPosition = -1;
  }
  int32_t position = *cursor;
  if (position < 0) return nullptr;

  // The next position continues from the node returned last; any other
  // position walks from the head.
  UserListNode* node;
  if (extCursorNode != nullptr && extCursorPosition >= 0 &&
      position == extCursorPosition + 1) {
    node = extCursorNode->next;
  } else {
    node = extUserList;
    for (int32_t i = 0; node != nullptr && i < position; ++i) node = node->next;
  }
  if (node == nullptr) return nullptr;
  extCursorNode = node;
  extCursorPosition = position;

  const UserEntry& entry = node->entry;
  char entryName[DOVRELIN_ENTRY_NAME_SIZE + 1];
  CopyEntryText(entryName, sizeof entryName, entry.name, sizeof entry.name);
  std::unique_ptr<UserAccount> user = NewUser(entryName, this);
  if (!user) return nullptr;
  user->SetFlags(entry.flags | UF_EXT_AUTH);
  user->SetMaxSpace(entry.maxSpace);
  user->SetMaxFiles(static_cast<int32_t>(entry.maxFiles));
  char entryFullName[kFullNameSize];
  CopyEntryText(entryFullName, sizeof entryFullName, entry.fullName,
                sizeof entry.fullName);
  user->SetFullName(entryFullName);
  UserDirectoryPath(this, entryName, user->homeDirectory,
                    sizeof user->homeDirectory);
  return user;
}

int HostConfig::AddExtUser(UserAccount* user) {
  if (user == nullptr || Server() == nullptr) return 0;
  if (!MakeLibraryReady()) return 0;
  UserEntry entry;
  if (!FillUserEntry(*user, &entry)) return 0;
  if (!extLibrary->AddUserEntry(&entry, extAuthDsn, extAuthTable)) return 0;
  // The next enumeration fetches a list that holds the new user.
  extLibrary->FreeUserList(&extUserList);
  extUserList = nullptr;
  extCursorNode = nullptr;
  extCursorPosition = -1;
  return 1;
}
