// LibraryUsers: the users of an HF_EXT_AUTH host, kept by the external
// authentication library the host names ("FtpExtAuthDLL"), addressed with the
// host's data source and table. The source holds the host's reference to the
// library binding (shared with every host naming the same file) and the user
// list the library handed out, and gives both back when it is destroyed,
// with its host.
#ifndef DOVRELIN_USERDB_LIBRARY_USERS_H_
#define DOVRELIN_USERDB_LIBRARY_USERS_H_

#include <cstdint>
#include <memory>

#include "userdb/auth_library.h"
#include "userdb/user_source.h"

class LibraryUsers final : public UserSource {
 public:
  explicit LibraryUsers(HostConfig& host) : UserSource(host) {}
  // Frees the user list and releases the host's reference to the library.
  ~LibraryUsers() override;

  std::unique_ptr<UserAccount> FindUser(const char* userName,
                                        int mode) override;
  // `change` is not used: the library keeps the values.
  int SaveUser(UserAccount* user, RegTransaction* change) override;
  int DeleteUser(UserAccount* user, int removeDirectory) override;
  std::unique_ptr<UserAccount> FirstUser(int32_t* cursor) override;
  std::unique_ptr<UserAccount> NextUser(int32_t* cursor) override;

  // The library's values of the record's user into the record; the kLoaded*
  // bits of what was taken (0: no such user, or no library).
  uint32_t LoadUser(UserAccount* user);
  // The record's values to the library (SetUserEntry). 1 when the library
  // stored them (its result); a name the entry cannot hold is never cut: 0.
  int StoreUser(UserAccount* user);
  // Adds the record to the library (AddUserEntry); on success the user list
  // is fetched anew by the next walk. 1 when added.
  int AddUser(UserAccount* user);

  // The host's binding, obtained on first need and kept; null when the
  // host has no HF_EXT_AUTH or no usable library.
  AuthLibrary* AcquireLibrary();
  // Makes the binding usable for this host; 1 when ready.
  int MakeLibraryReady();

  AuthLibrary* library() const { return library_; }
  bool libraryHeld() const { return libraryHeld_ != 0; }
  UserListNode* userList() const { return userList_; }

 private:
  void FreeUserList();

  AuthLibrary* library_ = nullptr;  // the host's reference, or null
  int libraryHeld_ = 0;             // 1 while library_ may be reused
  UserListNode* userList_ = nullptr;
  // Position of the node NextUser returned last (-1: none), so that a walk
  // does not start again from the head at every step.
  int32_t cursorPosition_ = -1;
  UserListNode* cursorNode_ = nullptr;
  // The account FindUser(kFindCreate) added last, until the next FindUser
  // or SaveUser ("" for none): a failed store of its values takes it back.
  char addedName_[kEntryNameMax + 1] = {};
};

// Lays out the account's name, password as it stands, full name, limits and
// flags (with UF_EXT_AUTH added) in `entry`. False, with nothing to hand to a
// library, when the name is longer than kEntryNameMax: a name is never cut.
bool FillUserEntry(const UserAccount& user, UserEntry* entry);

#endif  // DOVRELIN_USERDB_LIBRARY_USERS_H_
