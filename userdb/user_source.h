// UserSource: where a host's users live, behind one interface. A host's
// flags choose one of three sources once, when its users are first asked
// for (UsersOf):
//   - NtUsers       (nt_users.h)        HF_NT_USERS: NT accounts, read only;
//                                       their server settings in the registry
//   - LibraryUsers  (library_users.h)   HF_EXT_AUTH: an external library
//   - RegistryUsers (registry_users.h)   otherwise: the server's registry list,
//                                       or the mail server's (HF_MAIL_USERS)
// The source is kept by the host and destroyed with it, so whatever it holds
// for the host (an open user list key, the library reference and its user
// list) lives exactly as long as the host.
//
// Nothing here prints; a failure shows only as null or 0.
#ifndef DOVRELIN_USERDB_USER_SOURCE_H_
#define DOVRELIN_USERDB_USER_SOURCE_H_

#include <cstdint>
#include <memory>

#include "config/host_config.h"
#include "users/user_account.h"

// FindUser mode bits.
constexpr int kFindReturnPrepared = 0x1;  // the prepared record when missing
constexpr int kFindCreate = 0x2;          // a record only for a missing user
constexpr int kFindTest = 0x4;            // an existence test (no effect)

// DeleteUser: the value of removeDirectory that also removes the directory.
constexpr int kRemoveDirectory = 15;

// SaveNewUser: the user was there already when the record was to be stored
// (another process added it after this one looked); nothing was written.
constexpr int kUserExists = -1;

class UserSource : public HostUsers {
 public:
  // The host the source serves; it must outlive the source.
  explicit UserSource(HostConfig& host) : host_(host) {}
  ~UserSource() override = default;
  UserSource(const UserSource&) = delete;
  UserSource& operator=(const UserSource&) = delete;

  // The user's record or null; `mode` is a combination of the kFind* bits.
  virtual std::unique_ptr<UserAccount> FindUser(const char* userName,
                                                int mode) = 0;
  // The record an add fills and stores, for a user that FindUser(kFindTest)
  // has just found missing: what FindUser(kFindCreate) gives. This default
  // asks FindUser; a source that can make it without looking again does so.
  virtual std::unique_ptr<UserAccount> NewRecord(const char* userName) {
    return FindUser(userName, kFindCreate);
  }
  // Stores the record as this host's. 1 when the store took it (the key
  // opened or was created and every write succeeded; for a library host,
  // the library reported the values stored), else 0.
  // `change` is the registry transaction the write belongs to (null: none;
  // RegTransaction, platform/registry.h); the sources that keep values in
  // the registry write a user's values through it in one write.
  virtual int SaveUser(UserAccount* user, RegTransaction* change) = 0;
  // Stores the record of a user the source did not hold (an add): as
  // SaveUser, but kUserExists, with nothing written, where the source can
  // tell that the user is there by now (the registry's: the user's key was
  // opened, not created). The others store it as SaveUser does.
  virtual int SaveNewUser(UserAccount* user, RegTransaction* change) {
    return SaveUser(user, change);
  }
  // 1 when the user was removed, else 0.
  virtual int DeleteUser(UserAccount* user, int removeDirectory) = 0;
  // The walk over every user: FirstUser starts it with a fresh cursor, which
  // NextUser moves on. Null at the end.
  virtual std::unique_ptr<UserAccount> FirstUser(int32_t* cursor) = 0;
  virtual std::unique_ptr<UserAccount> NextUser(int32_t* cursor) = 0;

  HostConfig& host() const { return host_; }

 protected:
  // A new record of `name` whose parent is the host; null when it cannot be
  // made.
  std::unique_ptr<UserAccount> NewUser(const char* name) const;
  // The end of FindUser for a user the source does not hold: on an
  // HF_ANON_PUBLIC host a plain lookup (mode 0) of the anonymous account
  // yields it, with the "public" directory below the top directory
  // (`alwaysSeparator`: a separator even after a top directory that ends in
  // one); otherwise the record, with its directory, only for the kFind*
  // modes that ask for a prepared one (`prepared`).
  std::unique_ptr<UserAccount> MissingUser(std::unique_ptr<UserAccount> user,
                                           int mode, bool alwaysSeparator,
                                           int preparedModes) const;
  // True when the host can serve a lookup at all (it has a server).
  bool Usable() const { return host_.Server() != nullptr; }

 private:
  HostConfig& host_;
};

// The source of the host's users: made from its flags on first need, then
// kept by the host (HostConfig::users).
UserSource& UsersOf(HostConfig& host);

// A source for the host's flags as they stand, not kept anywhere.
std::unique_ptr<UserSource> MakeUserSource(HostConfig& host);

#endif  // DOVRELIN_USERDB_USER_SOURCE_H_
