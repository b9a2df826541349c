// A process that works on one user table through an external library, as a
// host would: adds COUNT users named PREFIX-N, stores new values for each,
// reads each back and lists the users now and then. Used by the tests of
// several processes sharing one database.
//
//   dovrelin-auth-worker LIBRARY DATA_SOURCE TABLE PREFIX COUNT [--keep-going]
//
// By default the first call that fails ends the run (named on standard
// error, exit status 1). With --keep-going every step is tried, each change
// the library reports done is written to standard output as it happens
// ("added NAME", "stored NAME MAX_FILES"), and the exit status is 1 when any
// call failed; the run gives up after kGiveUpAfter failed calls in a row
// (the database is gone).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "userdb/auth_library.h"

namespace {

constexpr size_t kNameSize = DOVRELIN_ENTRY_NAME_SIZE;
constexpr int kGiveUpAfter = 20;

int Fail(const char* what, const char* name) {
  std::fprintf(stderr, "worker: %s failed for %s\n", what, name);
  return 1;
}

void Report(const char* what, const char* name, long value) {
  if (value >= 0) {
    std::printf("%s %s %ld\n", what, name, value);
  } else {
    std::printf("%s %s\n", what, name);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool keepGoing = argc == 7 && std::strcmp(argv[6], "--keep-going") == 0;
  if (argc != 6 && !keepGoing) {
    std::fprintf(stderr,
                 "usage: %s LIBRARY DATA_SOURCE TABLE PREFIX COUNT "
                 "[--keep-going]\n",
                 argv[0]);
    return 2;
  }
  const char* dataSource = argv[2];
  const char* table = argv[3];
  const char* prefix = argv[4];
  long count = std::strtol(argv[5], nullptr, 10);
  AuthLibrary* library = GetAuthLibrary(argv[1]);
  if (library == nullptr) return Fail("loading", argv[1]);

  int failures = 0;
  int failedInARow = 0;
  for (long i = 0; i < count && failedInARow < kGiveUpAfter; ++i) {
    int failuresBefore = failures;
    UserEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.name, kNameSize, "%s-%ld", prefix, i);
    std::strcpy(entry.password, "K#5079");
    std::snprintf(entry.fullName, sizeof entry.fullName, "%s new", entry.name);
    if (!library->AddUserEntry(&entry, dataSource, table)) {
      if (!keepGoing) return Fail("AddUserEntry", entry.name);
      ++failures;
      ++failedInARow;
      continue;
    }
    if (keepGoing) Report("added", entry.name, -1);
    std::snprintf(entry.fullName, sizeof entry.fullName, "%s", entry.name);
    entry.maxFiles = static_cast<uint32_t>(i);
    entry.maxSpace = 1000000000000ULL + static_cast<uint64_t>(i);
    entry.flags = 0x20;
    if (!library->SetUserEntry(&entry, dataSource, table)) {
      if (!keepGoing) return Fail("SetUserEntry", entry.name);
      ++failures;
      ++failedInARow;
      continue;
    }
    if (keepGoing) Report("stored", entry.name, i);
    UserEntry back;
    std::memset(&back, 0, sizeof back);
    if (!library->GetUserEntry(&back, dataSource, table, entry.name) ||
        back.maxFiles != entry.maxFiles ||
        std::strcmp(back.fullName, entry.fullName) != 0) {
      if (!keepGoing) return Fail("GetUserEntry", entry.name);
      ++failures;
    }
    if (i % 25 == 0) {
      UserListNode* head = nullptr;
      if (!library->GetUserList(&head, dataSource, table)) {
        if (!keepGoing) return Fail("GetUserList", entry.name);
        ++failures;
      }
      library->FreeUserList(&head);
    }
    failedInARow = failures > failuresBefore ? failedInARow + 1 : 0;
  }
  return failures == 0 ? 0 : 1;
}
