// Filling a library's user entry from an account (userdb/ internal).
#ifndef DOVRELIN_USERDB_USER_ENTRY_H_
#define DOVRELIN_USERDB_USER_ENTRY_H_

#include "userdb/auth_library.h"
#include "users/user_account.h"

// Lays out the account's name, password as it stands, full name, limits and
// flags (with UF_EXT_AUTH added) in `entry`. False, with nothing to hand to a
// library, when the name is longer than kEntryNameMax: a name is never cut.
bool FillUserEntry(const UserAccount& user, UserEntry* entry);

#endif  // DOVRELIN_USERDB_USER_ENTRY_H_
