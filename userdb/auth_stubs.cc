// TEMPORARY link stubs, removed as the real files land.
#include "config/host_config.h"
#include "userdb/auth_library.h"
// Satisfies the linker with bodies that do nothing: both ways to obtain a library return null, and
// the entry and list calls report 0. The use count alone is kept, and Release destroys nothing
// when it reaches zero.
AuthLibrary* HostConfig::AcquireAuthLibrary() { return nullptr; }
AuthLibrary* GetAuthLibrary(const char*) { return nullptr; }
int AuthLibrary::Load(const char*) { return 0; }
void AuthLibrary::AddRef() { ++useCount; }
int32_t AuthLibrary::Release() { return --useCount; }
AuthLibrary::~AuthLibrary() = default;
int32_t AuthLibrary::GetUserEntry(UserEntry*, const char*, const char*, const char*) { return 0; }
int32_t AuthLibrary::SetUserEntry(UserEntry*, const char*, const char*) { return 0; }
int32_t AuthLibrary::AddUserEntry(UserEntry*, const char*, const char*) { return 0; }
int32_t AuthLibrary::DeleteUserEntry(const char*, const char*, const char*) { return 0; }
int32_t AuthLibrary::GetUserList(UserListNode**, const char*, const char*) { return 0; }
int32_t AuthLibrary::FreeUserList(UserListNode**) { return 0; }
// Leaves an empty string whatever the source holds; a size of 0 has no room even for the
// terminator.
void CopyEntryText(char* dst, size_t size, const char*, size_t) { if (size) dst[0] = 0; }
