// External authentication libraries: the binding of one loaded library and
// the process-wide cache that shares one binding per library file.
#include "userdb/auth_library.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "platform/error_line.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

// The export names, in the order of the binding's entry points.
constexpr const char* kExportGetUserEntry = "GetUserEntry";
constexpr const char* kExportSetUserEntry = "SetUserEntry";
constexpr const char* kExportAddUserEntry = "AddUserEntry";
constexpr const char* kExportDeleteUserEntry = "DeleteUserEntry";
constexpr const char* kExportGetUserList = "GetUserList";
constexpr const char* kExportFreeUserList = "FreeUserList";

// One library path and the binding loaded from it. The entry holds one
// reference to the binding, never given back.
struct CacheEntry {
  char* path = nullptr;  // private copy, as first requested
  AuthLibrary* library = nullptr;
  CacheEntry* next = nullptr;
};

// The process-wide cache: created on first use, never destroyed (a
// library may be in use until the very end of the process).
struct AuthLibraryCache {
  std::recursive_mutex lock;
  CacheEntry* first = nullptr;
  CacheEntry* last = nullptr;
};

AuthLibraryCache* TheCache() {
  // Created once, thread-safely; null when it cannot be allocated, in
  // which case every request gives null.
  static AuthLibraryCache* const cache = new (std::nothrow) AuthLibraryCache;
  return cache;
}

// A copy of `text` in memory of its own (new[], which the entry deletes);
// null when none can be allocated.
char* NewCopyOf(const char* text) {
  size_t length = std::strlen(text);
  char* copy = new (std::nothrow) char[length + 1];
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// The first entry whose path equals `path` ignoring case; null when none.
AuthLibrary* FindCached(AuthLibraryCache* cache, const char* path) {
  std::lock_guard<std::recursive_mutex> hold(cache->lock);
  for (CacheEntry* entry = cache->first; entry != nullptr;
       entry = entry->next) {
    if (EqualsNoCase(entry->path, path)) return entry->library;
  }
  return nullptr;
}

// Loads the library of `path` into a new entry at the end of the cache;
// the new binding, or null (nothing is kept) when it does not load.
AuthLibrary* AppendLoaded(AuthLibraryCache* cache, const char* path) {
  std::lock_guard<std::recursive_mutex> hold(cache->lock);
  CacheEntry* entry = new (std::nothrow) CacheEntry;
  if (entry == nullptr) return nullptr;
  entry->path = NewCopyOf(path);
  entry->library = new (std::nothrow) AuthLibrary;
  if (entry->path == nullptr || entry->library == nullptr ||
      !entry->library->Load(path)) {
    // Use count 0: this Release destroys the binding, which holds no
    // module (a library that failed to load leaves nothing loaded).
    if (entry->library != nullptr) entry->library->Release();
    delete[] entry->path;
    delete entry;
    return nullptr;
  }
  entry->library->AddRef();
  if (cache->last == nullptr) {
    cache->first = entry;
  } else {
    cache->last->next = entry;
  }
  cache->last = entry;
  return entry->library;
}

// Names on standard error why the library at `path` is not used, once per
// library in the process (each host that names it tries it again).
void ReportLoadFault(const char* path, const std::string& why) {
  static std::mutex lock;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> hold(lock);
  if (!reported.insert(path).second) return;
  WriteErrorLine(std::string("library ") + path + " does not load: " + why);
}

}  // namespace

int AuthLibrary::Load(const char* path) {
  if (path == nullptr) return 0;
  if (loaded) return 1;
  void* handle = LoadDynamicLibrary(path);
  if (handle == nullptr) {
    // The classic output says only that the change failed: the reason is
    // on standard error, once per library (the cache keeps the entry).
    const std::string why = LibraryLoadFault(path);
    if (!why.empty()) ReportLoadFault(path, why);
    return 0;
  }

  auto getUserEntry = reinterpret_cast<DovrelinGetUserEntryFn>(
      FindLibraryExport(handle, kExportGetUserEntry));
  auto setUserEntry = reinterpret_cast<DovrelinSetUserEntryFn>(
      FindLibraryExport(handle, kExportSetUserEntry));
  auto addUserEntry = reinterpret_cast<DovrelinAddUserEntryFn>(
      FindLibraryExport(handle, kExportAddUserEntry));
  auto deleteUserEntry = reinterpret_cast<DovrelinDeleteUserEntryFn>(
      FindLibraryExport(handle, kExportDeleteUserEntry));
  auto getUserList = reinterpret_cast<DovrelinGetUserListFn>(
      FindLibraryExport(handle, kExportGetUserList));
  auto freeUserList = reinterpret_cast<DovrelinFreeUserListFn>(
      FindLibraryExport(handle, kExportFreeUserList));

  if (getUserEntry == nullptr || setUserEntry == nullptr ||
      addUserEntry == nullptr || deleteUserEntry == nullptr ||
      getUserList == nullptr || freeUserList == nullptr) {
    // A library that lacks even one export is never used.
    ReportLoadFault(path, "it lacks the Dovrelin user functions");
    FreeDynamicLibrary(handle);
    module = nullptr;
    return 0;
  }
  module = handle;
  getUserEntry_ = getUserEntry;
  setUserEntry_ = setUserEntry;
  addUserEntry_ = addUserEntry;
  deleteUserEntry_ = deleteUserEntry;
  getUserList_ = getUserList;
  freeUserList_ = freeUserList;
  loaded = 1;
  return 1;
}

void AuthLibrary::AddRef() { useCount.fetch_add(1); }

int32_t AuthLibrary::Release() {
  int32_t count = useCount.fetch_sub(1) - 1;
  if (count <= 0) delete this;
  return count;
}

AuthLibrary::~AuthLibrary() {
  if (module != nullptr) FreeDynamicLibrary(module);
  module = nullptr;
  loaded = 0;
}

int32_t AuthLibrary::GetUserEntry(UserEntry* entry, const char* dataSource,
                                  const char* table, const char* userName) {
  if (!loaded || getUserEntry_ == nullptr) return 0;
  return getUserEntry_(entry, dataSource, table, userName);
}

int32_t AuthLibrary::SetUserEntry(UserEntry* entry, const char* dataSource,
                                  const char* table) {
  if (!loaded || setUserEntry_ == nullptr) return 0;
  return setUserEntry_(entry, dataSource, table);
}

int32_t AuthLibrary::AddUserEntry(UserEntry* entry, const char* dataSource,
                                  const char* table) {
  if (!loaded || addUserEntry_ == nullptr) return 0;
  return addUserEntry_(entry, dataSource, table);
}

int32_t AuthLibrary::DeleteUserEntry(const char* dataSource,
                                     const char* table,
                                     const char* userName) {
  if (!loaded || deleteUserEntry_ == nullptr) return 0;
  return deleteUserEntry_(dataSource, table, userName);
}

int32_t AuthLibrary::GetUserList(UserListNode** head, const char* dataSource,
                                 const char* table) {
  if (!loaded || getUserList_ == nullptr || head == nullptr) return 0;
  if (*head != nullptr) {
    FreeUserList(head);
    // The old list is gone: never leave its head behind, whatever the
    // library does next.
    *head = nullptr;
  }
  int32_t result = getUserList_(head, dataSource, table);
  // No list: the head must not point at anything the caller could later
  // walk or free.
  if (result == 0) *head = nullptr;
  return result;
}

int32_t AuthLibrary::FreeUserList(UserListNode** head) {
  if (!loaded || freeUserList_ == nullptr) return 0;
  if (head == nullptr || *head == nullptr) return 0;
  return freeUserList_(head);
}

AuthLibrary* GetAuthLibrary(const char* path) {
  if (path == nullptr) return nullptr;
  AuthLibraryCache* cache = TheCache();
  if (cache == nullptr) return nullptr;
  // Held for the whole lookup, loading included; the lookup and the
  // appending step take it again (the lock is re-entrant).
  std::lock_guard<std::recursive_mutex> hold(cache->lock);
  AuthLibrary* library = FindCached(cache, path);
  if (library == nullptr) library = AppendLoaded(cache, path);
  return library;
}

void CopyEntryText(char* dst, size_t size, const char* field,
                   size_t fieldSize) {
  if (dst == nullptr || size == 0) return;
  size_t length = 0;
  if (field != nullptr) {
    // A field without a NUL ends at the end of the field, never beyond.
    while (length < fieldSize && field[length] != '\0') ++length;
  }
  if (length > size - 1) length = size - 1;
  if (length > 0) std::memcpy(dst, field, length);
  dst[length] = '\0';
}

size_t AuthLibraryCacheSize() {
  AuthLibraryCache* cache = TheCache();
  if (cache == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> hold(cache->lock);
  size_t count = 0;
  for (CacheEntry* entry = cache->first; entry != nullptr;
       entry = entry->next) {
    ++count;
  }
  return count;
}
