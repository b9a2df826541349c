// RegistryUsers: the users of a host kept in the registry, below the host's
// user list key: in the server's own hive, or in the mail server's hive for
// an HF_MAIL_USERS host. One key per user, named by the user, holding the
// values UserAccount reads and writes; a "_aliases" subkey is not a user.
#ifndef DOVRELIN_USERDB_REGISTRY_USERS_H_
#define DOVRELIN_USERDB_REGISTRY_USERS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "config/config_item.h"
#include "platform/registry.h"
#include "userdb/user_source.h"

class RegistryUsers final : public UserSource {
 public:
  explicit RegistryUsers(HostConfig& host) : UserSource(host) {}

  std::unique_ptr<UserAccount> FindUser(const char* userName,
                                        int mode) override;
  // Made without reading the user's key again: the add that asks holds the
  // store's lock since its test (or, without one, SaveNewUser's creation
  // answers whether the key was there by then).
  std::unique_ptr<UserAccount> NewRecord(const char* userName) override;
  int SaveUser(UserAccount* user, RegTransaction* change) override;
  int SaveNewUser(UserAccount* user, RegTransaction* change) override;
  // A mail host's users are never removed here (0).
  int DeleteUser(UserAccount* user, int removeDirectory) override;
  std::unique_ptr<UserAccount> FirstUser(int32_t* cursor) override;
  std::unique_ptr<UserAccount> NextUser(int32_t* cursor) override;

  // Reads the values of the user key of `user` in the hive `hiveBit`
  // (kMailHiveBit or 0) into the record. False when there is no such key.
  bool LoadFromKey(UserAccount* user, uint32_t hiveBit);
  // Writes the record into its user key in the hive `hiveBit`, creating the
  // key when it is missing, through `change` (as SaveUser). 1 when every
  // write succeeded. With `mustCreate` a key that was there already is left
  // as it is: kUserExists.
  int StoreInKey(UserAccount* user, uint32_t hiveBit, RegTransaction* change,
                 bool mustCreate = false);
  // Removes the user's key in the server's own hive with everything below
  // it, and with kRemoveDirectory the user's directory too.
  int RemoveKey(UserAccount* user, int removeDirectory);

 private:
  // The name of the user list's subkey at *cursor, "_aliases" passed over.
  bool ReadListedName(int32_t* cursor, char* userName, size_t size);
  // A listed user's record, its key opened below the open list key.
  std::unique_ptr<UserAccount> FindListedUser(const char* userName);

  // The user list key NextUser keeps open between the steps of a walk (an
  // open key sees the subkeys added and removed since it was opened), and
  // the length of its path. Closed when a walk ends and with the source.
  ScopedKey listKey_;
  size_t listPathLength_ = 0;
  // What the open list key was opened for: the host's hive bit and name.
  uint32_t listMailBit_ = 0;
  char listHostName_[kItemNameSize] = {};
};

#endif  // DOVRELIN_USERDB_REGISTRY_USERS_H_
