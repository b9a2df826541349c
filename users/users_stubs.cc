// TEMPORARY link stubs, removed as the real files land.
#include "config/host_config.h"
#include "config/server_config.h"
#include "users/user_account.h"

// Gives the linker bodies that do almost no work: the name goes to the base class, the two numeric
// limits are stored as given, and lookups, saves and deletes return null or 0. A 0 from these
// bodies therefore doesn't show that anything was stored or removed.
UserAccount::UserAccount(const char* n) { SetName(n); }
UserAccount::~UserAccount() = default;
// The explicit base qualifier matters: a plain SetName call here would call this method again
// without end.
void UserAccount::SetName(const char* text) { ConfigItem::SetName(text); }
// The cast is unchecked, so a non-null parent must really be a HostConfig; a null one stays null.
HostConfig* UserAccount::Host() const { return static_cast<HostConfig*>(parent); }
void UserAccount::SetFullName(const char*) {}
void UserAccount::SetHomeDirectory(const char*) {}
void UserAccount::SetPassword(const char*) {}
void UserAccount::SetMaxFiles(int32_t v) { maxFiles = v; }
void UserAccount::SetMaxSpace(uint64_t v) { maxSpace = v; }
// The output buffer is left unwritten, so its earlier contents remain after the call.
int UserAccount::EncodePassword(char*, const char*, size_t, char, char) { return 0; }
uint32_t UserAccount::LoadValues() { return 0; }
int UserAccount::StoreValues() { return 0; }
// The size test keeps a zero-length buffer untouched; any other size yields an empty string.
void UserDirectoryPath(const HostConfig*, const char*, char* out, size_t size) { if (size) out[0] = 0; }
int DeleteDirectoryTree(const char*) { return 0; }
UserAccount* HostConfig::FindUser(const char*, int) { return nullptr; }
int HostConfig::SaveUser(UserAccount*, int) { return 0; }
int HostConfig::DeleteUser(UserAccount*, int) { return 0; }
// A walk over users ends at once on null, and the position behind the pointer is never set.
UserAccount* HostConfig::FirstUser(int32_t*) { return nullptr; }
UserAccount* HostConfig::NextUser(int32_t*) { return nullptr; }
UserAccount* HostConfig::NextExtUser(int32_t*) { return nullptr; }
int HostConfig::AddExtUser(UserAccount*) { return 0; }
int HostConfig::MakeLibraryReady() { return 0; }
int ServerConfig::DeleteKeyTree(const char*) { return 0; }
