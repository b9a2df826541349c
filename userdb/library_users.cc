// LibraryUsers: a host's users through its external authentication library.
#include "userdb/library_users.h"

#include <cstring>

#include "platform/secrets.h"
#include "platform/text.h"

namespace {

// A UserEntry that is wiped when it goes: it carries the password as the
// library keeps it (for a library host, as typed).
struct WipedEntry {
  UserEntry entry = {};
  WipedEntry() = default;
  WipedEntry(const WipedEntry&) = delete;
  WipedEntry& operator=(const WipedEntry&) = delete;
  ~WipedEntry() { WipeMemory(&entry, sizeof entry); }
};

}  // namespace

// Turns user look-ups, saves, deletions and walks into calls on the host's external library, with
// UserEntry as the form in which a user crosses over. FindUser reads through LoadUser and creates
// through AddUser, while SaveUser writes through StoreUser. Loading and storing obtain the binding
// with AcquireLibrary; adding, deleting and walking use MakeLibraryReady, and both keep it in
// library_ and libraryHeld_. NextUser caches the fetched list, which stays until AddUser succeeds
// or the object is destroyed.
LibraryUsers::~LibraryUsers() {
  if (library_ != nullptr) {
    // The list goes first, because freeing it is a call on the library whose reference is given up
    // next.
    FreeUserList();
    library_->Release();
    library_ = nullptr;
  }
}

void LibraryUsers::FreeUserList() {
  if (userList_ != nullptr) library_->FreeUserList(&userList_);
  userList_ = nullptr;
  // The cursor points into the list just freed, so it must be forgotten together with it.
  cursorNode_ = nullptr;
  cursorPosition_ = -1;
}

AuthLibrary* LibraryUsers::AcquireLibrary() {
  // Tested at each call, so a binding already held is not handed out once the host has lost the
  // flag.
  if ((host().GetFlags() & HF_EXT_AUTH) == 0) return nullptr;
  if (library_ != nullptr && libraryHeld_ == 1) return library_;
  libraryHeld_ = 0;
  if (library_ != nullptr) {
    library_->Release();
    library_ = nullptr;
  }
  library_ = GetAuthLibrary(host().extAuthLibrary);
  if (library_ == nullptr) return nullptr;
  // This one reference stays for as long as library_ is kept; reusing the binding adds no other.
  library_->AddRef();
  libraryHeld_ = 1;
  return library_;
}

// Unlike AcquireLibrary this does not look at HF_EXT_AUTH, and it tries Load on a binding not
// marked as held before giving it up. Failure leaves library_ null and libraryHeld_ 0, so the next
// call starts again from GetAuthLibrary.
int LibraryUsers::MakeLibraryReady() {
  if (library_ == nullptr) {
    library_ = GetAuthLibrary(host().extAuthLibrary);
    if (library_ != nullptr) {
      library_->AddRef();
      libraryHeld_ = 1;
    }
  }
  if (library_ != nullptr && !libraryHeld_) {
    if (library_->Load(host().extAuthLibrary)) libraryHeld_ = 1;
  }
  if (library_ == nullptr) {
    libraryHeld_ = 0;
    return 0;
  }
  if (!libraryHeld_) {
    library_->Release();
    library_ = nullptr;
    libraryHeld_ = 0;
    return 0;
  }
  return 1;
}

bool FillUserEntry(const UserAccount& user, UserEntry* entry) {
  // Clears the bytes behind each text too, so no leftover stack contents reach the library.
  std::memset(entry, 0, sizeof *entry);
  if (std::strlen(user.name) > kEntryNameMax) return false;
  CopyText(entry->name, sizeof entry->name, user.name);
  CopyText(entry->password, sizeof entry->password, user.password);
  CopyTextMax(entry->fullName, sizeof entry->fullName, user.fullName,
              DOVRELIN_ENTRY_FULL_NAME_MAX);
  entry->maxSpace = user.maxSpace;
  // A negative limit survives the trip: -1 is stored as 4294967295, and the cast in LoadUser makes
  // it -1 again.
  entry->maxFiles = static_cast<uint32_t>(user.maxFiles);
  entry->flags = user.flags | UF_EXT_AUTH;
  return true;
}

uint32_t LibraryUsers::LoadUser(UserAccount* user) {
  user->ApplyHostKind();
  uint32_t result = 0;
  // A name the entry cannot hold is no user of a library.
  if (std::strlen(user->name) > kEntryNameMax) return 0;
  AuthLibrary* library = AcquireLibrary();
  if (library != nullptr) {
    // A reference of the call's own, for the duration of the call.
    library->AddRef();
    WipedEntry wiped;
    UserEntry& entry = wiped.entry;
    std::memset(&entry, 0, sizeof entry);
    if (library->GetUserEntry(&entry, host().extAuthDsn, host().extAuthTable,
                              user->name)) {
      user->maxSpace = entry.maxSpace;
      user->maxFiles = static_cast<int32_t>(entry.maxFiles);
      user->flags = entry.flags | UF_EXT_AUTH;
      CopyEntryText(user->password, sizeof user->password, entry.password,
                    sizeof entry.password);
      CopyEntryText(user->fullName, sizeof user->fullName, entry.fullName,
                    sizeof entry.fullName);
      char entryName[DOVRELIN_ENTRY_NAME_SIZE + 1];
      CopyEntryText(entryName, sizeof entryName, entry.name,
                    sizeof entry.name);
      UserDirectoryPath(&host(), entryName, user->homeDirectory,
                        sizeof user->homeDirectory);
      result = kLoadedFullName | kLoadedPassword | kLoadedFlags |
               kLoadedMaxFiles | kLoadedMaxSpace;
    }
    library->Release();
  }
  user->ApplyHostKind();
  return result;
}

int LibraryUsers::StoreUser(UserAccount* user) {
  user->ApplyHostKind();
  WipedEntry wiped;
  UserEntry& entry = wiped.entry;
  // A name the entry cannot hold is never cut to fit: nothing is stored.
  if (!FillUserEntry(*user, &entry)) return 0;
  AuthLibrary* library = AcquireLibrary();
  if (library == nullptr) return 0;
  library->AddRef();
  // A library that refuses the values (a check of its table, a database
  // that failed) says so: the store failed, whatever reached it.
  const int32_t stored =
      library->SetUserEntry(&entry, host().extAuthDsn, host().extAuthTable);
  library->Release();
  return stored != 0 ? 1 : 0;
}

int LibraryUsers::AddUser(UserAccount* user) {
  if (user == nullptr || !Usable()) return 0;
  if (!MakeLibraryReady()) return 0;
  WipedEntry wiped;
  UserEntry& entry = wiped.entry;
  if (!FillUserEntry(*user, &entry)) return 0;
  if (!library_->AddUserEntry(&entry, host().extAuthDsn, host().extAuthTable)) {
    return 0;
  }
  // The next walk fetches a list that holds the new user.
  FreeUserList();
  return 1;
}

std::unique_ptr<UserAccount> LibraryUsers::FindUser(const char* userName,
                                                    int mode) {
  // Only the account of the add under way may be taken back.
  addedName_[0] = '\0';
  if (userName == nullptr || userName[0] == '\0' || !Usable()) return nullptr;
  std::unique_ptr<UserAccount> user = NewUser(userName);
  if (!user) return nullptr;
  user->flags |= UF_EXT_AUTH;
  if (LoadUser(user.get()) != 0) {
    if (mode & kFindCreate) return nullptr;
    return user;
  }
  if (mode & kFindCreate) {
    user = NewUser(userName);
    if (!user) return nullptr;
    user->flags |= UF_EXT_AUTH;
    // A prepared account names its directory, whatever its database.
    UserDirectoryPath(&host(), user->name, user->homeDirectory,
                      sizeof user->homeDirectory);
    if (AddUser(user.get())) {
      CopyText(addedName_, sizeof addedName_, user->name);
      return user;
    }
    return nullptr;
  }
  return MissingUser(std::move(user), mode, false, kFindReturnPrepared);
}

int LibraryUsers::SaveUser(UserAccount* user, RegTransaction* change) {
  (void)change;
  if (user == nullptr || !Usable()) return 0;
  // The record is stored as this host's: its kind bits follow this host.
  user->parent = &host();
  user->flags |= UF_EXT_AUTH;
  const bool justAdded =
      addedName_[0] != '\0' && std::strcmp(addedName_, user->name) == 0;
  addedName_[0] = '\0';
  const int stored = StoreUser(user);
  // An add is the library's AddUserEntry of the prepared account followed
  // by this store of its values: when the store fails, the account it left
  // (without a password, with none of the values asked for) is taken back,
  // so that a failed add leaves nothing.
  if (stored == 0 && justAdded && library_ != nullptr &&
      std::strlen(user->name) <= kEntryNameMax) {
    library_->DeleteUserEntry(host().extAuthDsn, host().extAuthTable,
                              user->name);
  }
  return stored;
}

int LibraryUsers::DeleteUser(UserAccount* user, int removeDirectory) {
  (void)removeDirectory;  // a library user's directory is never touched
  if (user == nullptr || !Usable()) return 0;
  if (!MakeLibraryReady()) return 0;
  if (std::strlen(user->name) > kEntryNameMax) return 0;
  return library_->DeleteUserEntry(host().extAuthDsn, host().extAuthTable,
                                   user->name)
             ? 1
             : 0;
}

std::unique_ptr<UserAccount> LibraryUsers::FirstUser(int32_t* cursor) {
  if (cursor == nullptr) return nullptr;
  *cursor = -1;
  return NextUser(cursor);
}

std::unique_ptr<UserAccount> LibraryUsers::NextUser(int32_t* cursor) {
  if (cursor == nullptr || !Usable()) return nullptr;
  ++*cursor;
  if (!MakeLibraryReady()) return nullptr;
  if (userList_ == nullptr) {
    UserListNode* head = nullptr;
    if (!library_->GetUserList(&head, host().extAuthDsn,
                               host().extAuthTable)) {
      return nullptr;
    }
    userList_ = head;
    cursorNode_ = nullptr;
    cursorPosition_ = -1;
  }
  int32_t position = *cursor;
  if (position < 0) return nullptr;

  // The next position continues from the node returned last; any other
  // position walks from the head.
  UserListNode* node;
  if (cursorNode_ != nullptr && cursorPosition_ >= 0 &&
      position == cursorPosition_ + 1) {
    node = cursorNode_->next;
  } else {
    node = userList_;
    for (int32_t i = 0; node != nullptr && i < position; ++i) node = node->next;
  }
  if (node == nullptr) return nullptr;
  cursorNode_ = node;
  cursorPosition_ = position;

  const UserEntry& entry = node->entry;
  char entryName[DOVRELIN_ENTRY_NAME_SIZE + 1];
  CopyEntryText(entryName, sizeof entryName, entry.name, sizeof entry.name);
  std::unique_ptr<UserAccount> user = NewUser(entryName);
  if (!user) return nullptr;
  user->SetFlags(entry.flags | UF_EXT_AUTH);
  user->SetMaxSpace(entry.maxSpace);
  user->SetMaxFiles(static_cast<int32_t>(entry.maxFiles));
  char entryFullName[kFullNameSize];
  CopyEntryText(entryFullName, sizeof entryFullName, entry.fullName,
                sizeof entry.fullName);
  user->SetFullName(entryFullName);
  // The password field as the library handed it out (a marker, for the
  // libraries of this tree), so that storing the account gives the library
  // back what it holds: with the placeholder, a modify-all removed every
  // user's password. A library that hands out no text leaves the
  // placeholder.
  if (entry.password[0] != '\0') {
    CopyEntryText(user->password, sizeof user->password, entry.password,
                  sizeof entry.password);
  }
  UserDirectoryPath(&host(), entryName, user->homeDirectory,
                    sizeof user->homeDirectory);
  return user;
}
