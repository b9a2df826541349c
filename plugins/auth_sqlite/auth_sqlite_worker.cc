// A process that works on one database through an external library, as a
// host would: adds COUNT users named PREFIX-N, stores new values for each,
// reads each back and lists the users. Used by the test of several
// processes sharing one database.
//
//   dovrelin-auth-sqlite-worker LIBRARY DATABASE TABLE PREFIX COUNT
//
// Exit status 0 when every call did what it should, else 1 (the first
// failure is named on standard error).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "userdb/auth_library.h"

namespace {

constexpr size_t kNameSize = DOVRELIN_ENTRY_NAME_SIZE;

int Fail(const char* what, const char* name) {
  std::fprintf(stderr, "worker: %s failed for %s\n", what, name);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: %s LIBRARY DATABASE TABLE PREFIX COUNT\n", argv[0]);
    return 2;
  }
  const char* database = argv[2];
  const char* table = argv[3];
  const char* prefix = argv[4];
  long count = std::strtol(argv[5], nullptr, 10);
  AuthLibrary* library = GetAuthLibrary(argv[1]);
  if (library == nullptr) return Fail("loading", argv[1]);

  for (long i = 0; i < count; ++i) {
    UserEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.name, kNameSize, "%s-%ld", prefix, i);
    std::strcpy(entry.password, "K#5079");
    std::snprintf(entry.fullName, sizeof entry.fullName, "%s new", entry.name);
    if (!library->AddUserEntry(&entry, database, table)) {
      return Fail("AddUserEntry", entry.name);
    }
    std::snprintf(entry.fullName, sizeof entry.fullName, "%s", entry.name);
    entry.maxFiles = static_cast<uint32_t>(i);
    entry.maxSpace = 1000000000000ULL + static_cast<uint64_t>(i);
    entry.flags = 0x20;
    if (!library->SetUserEntry(&entry, database, table)) {
      return Fail("SetUserEntry", entry.name);
    }
    UserEntry back;
    std::memset(&back, 0, sizeof back);
    if (!library->GetUserEntry(&back, database, table, entry.name) ||
        back.maxFiles != entry.maxFiles ||
        std::strcmp(back.fullName, entry.fullName) != 0) {
      return Fail("GetUserEntry", entry.name);
    }
    if (i % 25 == 0) {
      UserListNode* head = nullptr;
      if (!library->GetUserList(&head, database, table)) {
        return Fail("GetUserList", entry.name);
      }
      library->FreeUserList(&head);
    }
  }
  return 0;
}
