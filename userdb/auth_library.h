// The binding of an external authentication library and the process-wide
// cache of bindings. One loaded copy of each library file (paths compared
// without regard to case) is shared by every host that names it, and stays
// loaded until the process ends.
//
// The cache's list is guarded by one re-entrant lock; use counts are changed
// atomically; calls into a library are not locked.
#ifndef DOVRELIN_USERDB_AUTH_LIBRARY_H_
#define DOVRELIN_USERDB_AUTH_LIBRARY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dovrelin/auth_plugin.h"

using UserEntry = DovrelinUserEntry;
using UserListNode = DovrelinUserNode;

// The records' layout is the libraries' interface, the same for the 64-bit
// and the 32-bit build: a library built by anyone else relies on it.
static_assert(sizeof(UserEntry) == 168, "the entry layout is fixed");
static_assert(offsetof(UserEntry, name) == 0 &&
                  offsetof(UserEntry, password) == 32 &&
                  offsetof(UserEntry, fullName) == 64 &&
                  offsetof(UserEntry, maxSpace) == 152 &&
                  offsetof(UserEntry, maxFiles) == 160 &&
                  offsetof(UserEntry, flags) == 164,
              "the entry's fields are at their documented offsets");
// The 64-bit number aligns the records to 8 bytes on 32-bit Windows as
// well, so a node is 176 bytes with a pointer of either size.
static_assert(alignof(UserEntry) == 8, "entries align to 8 bytes");
static_assert(offsetof(UserListNode, next) == 168 &&
                  sizeof(UserListNode) == 176,
              "a node is the entry, the next pointer, and padding to 176");

class AuthLibrary {
 public:
  AuthLibrary() = default;
  AuthLibrary(const AuthLibrary&) = delete;
  AuthLibrary& operator=(const AuthLibrary&) = delete;

  // Loads the library file and resolves the six exports. 1 when loaded
  // (already loaded: 1 without looking at the path), else 0; a library that
  // lacks an export is unloaded at once.
  int Load(const char* path);
  void AddRef();
  // The new use count; at 0 or below the module is unloaded and the binding
  // destroyed.
  int32_t Release();

  // The six calls. Each gives 0 without calling anything when the binding
  // is not loaded.
  int32_t GetUserEntry(UserEntry* entry, const char* dataSource,
                       const char* table, const char* userName);
  int32_t SetUserEntry(UserEntry* entry, const char* dataSource,
                       const char* table);
  int32_t AddUserEntry(UserEntry* entry, const char* dataSource,
                       const char* table);
  int32_t DeleteUserEntry(const char* dataSource, const char* table,
                          const char* userName);
  // Frees the list already at *head first, when there is one.
  int32_t GetUserList(UserListNode** head, const char* dataSource,
                      const char* table);
  // Calls the export only when head and *head are not null; does not clear
  // *head.
  int32_t FreeUserList(UserListNode** head);

  int loaded = 0;
  void* module = nullptr;
  std::atomic<int32_t> useCount{0};

 private:
  ~AuthLibrary();
  DovrelinGetUserEntryFn getUserEntry_ = nullptr;
  DovrelinSetUserEntryFn setUserEntry_ = nullptr;
  DovrelinAddUserEntryFn addUserEntry_ = nullptr;
  DovrelinDeleteUserEntryFn deleteUserEntry_ = nullptr;
  DovrelinGetUserListFn getUserList_ = nullptr;
  DovrelinFreeUserListFn freeUserList_ = nullptr;
};

// The binding for a library path, loaded if need be; null when it cannot be
// loaded. The cache keeps its own reference; a caller that keeps the binding
// takes its own with AddRef.
AuthLibrary* GetAuthLibrary(const char* path);

// The number of library paths the cache holds (every one of them loaded).
size_t AuthLibraryCacheSize();

// Copies a text field of an entry filled by a library: up to the field's
// NUL, or the whole field when the library left no NUL in it; at most
// size - 1 bytes into `dst`.
void CopyEntryText(char* dst, size_t size, const char* field,
                   size_t fieldSize);

#endif  // DOVRELIN_USERDB_AUTH_LIBRARY_H_
