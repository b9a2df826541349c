// Times the calls of an external authentication library through the
// system's binding, for comparing the shipped libraries on one machine:
//   - add (no password, and with a password: one slow hash),
//   - modify (values only, and with a new password),
//   - read one user (GetUserEntry), delete one user,
//   - list a table of USERS users (GetUserList and FreeUserList).
// Each figure is the median of REPEAT calls (the list: best of 5).
//
// Usage: auth_library_bench LIBRARY DATA_SOURCE [USERS] [REPEAT]
//   auth_library_bench build/libdovrelin-auth-odbc.so
//     'Driver={PostgreSQL Unicode};Servername=/path/socket;Database=dovrelin;UID=dovrelin'
//   auth_library_bench build/libdovrelin-auth-sqlite.so /tmp/bench-users.db
// The table "bench_users" is filled through the library's own adds once
// and reused while it holds USERS users.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "userdb/auth_library.h"

namespace {

constexpr const char* kTable = "bench_users";
constexpr const char* kScratchTable = "bench_scratch";
constexpr int kListRuns = 5;

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

UserEntry Entry(const char* name, const char* password, uint32_t files) {
  UserEntry entry;
  std::memset(&entry, 0, sizeof entry);
  std::snprintf(entry.name, sizeof entry.name, "%s", name);
  std::snprintf(entry.password, sizeof entry.password, "%s", password);
  std::snprintf(entry.fullName, sizeof entry.fullName, "Bench user %s", name);
  entry.maxSpace = 1000000000000ULL + files;
  entry.maxFiles = files;
  entry.flags = 0x20;
  return entry;
}

// The median time of `repeat` calls of `call(i)`.
double Median(int repeat, const std::function<bool(int)>& call,
              const char* what) {
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    Clock::time_point start = Clock::now();
    if (!call(i)) {
      std::fprintf(stderr, "bench: %s failed\n", what);
      std::exit(1);
    }
    times.push_back(Microseconds(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

size_t ListSize(AuthLibrary* library, const char* source, const char* table) {
  UserListNode* head = nullptr;
  size_t count = 0;
  if (!library->GetUserList(&head, source, table)) return 0;
  for (UserListNode* node = head; node != nullptr; node = node->next) ++count;
  library->FreeUserList(&head);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s LIBRARY DATA_SOURCE [USERS] [REPEAT]\n", argv[0]);
    return 2;
  }
  const char* source = argv[2];
  int users = argc > 3 ? std::atoi(argv[3]) : 100000;
  int repeat = argc > 4 ? std::atoi(argv[4]) : 200;
  AuthLibrary* library = GetAuthLibrary(argv[1]);
  if (library == nullptr) {
    std::fprintf(stderr, "bench: cannot load %s\n", argv[1]);
    return 1;
  }

  // The big table, filled once.
  if (ListSize(library, source, kTable) != static_cast<size_t>(users)) {
    std::fprintf(stderr, "bench: adding %d users to %s ...\n", users, kTable);
    for (int i = 0; i < users; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "u%06d", i);
      UserEntry entry = Entry(name, "K#5079", static_cast<uint32_t>(i));
      library->AddUserEntry(&entry, source, kTable);
    }
  }

  // One-user calls on a small scratch table beside the big one.
  char name[32];
  auto nameOf = [&](const char* prefix, int i) {
    std::snprintf(name, sizeof name, "%s%d", prefix, i);
    return name;
  };
  double add = Median(repeat, [&](int i) {
    UserEntry e = Entry(nameOf("a", i), "K#5079", 1);
    return library->AddUserEntry(&e, source, kScratchTable) != 0;
  }, "add");
  int hashed = std::max(5, repeat / 20);
  double addHashed = Median(hashed, [&](int i) {
    UserEntry e = Entry(nameOf("h", i), "S3cret pass", 1);
    return library->AddUserEntry(&e, source, kScratchTable) != 0;
  }, "add with a password");
  double modify = Median(repeat, [&](int i) {
    UserEntry e = Entry(nameOf("a", i), "{hashed}", 2);
    return library->SetUserEntry(&e, source, kScratchTable) != 0;
  }, "modify");
  double modifyHashed = Median(hashed, [&](int i) {
    UserEntry e = Entry(nameOf("a", i), "N3w pass", 3);
    return library->SetUserEntry(&e, source, kScratchTable) != 0;
  }, "modify with a password");
  double get = Median(repeat, [&](int i) {
    UserEntry e;
    return library->GetUserEntry(&e, source, kTable,
                                 nameOf("u0", i % 1000 + 10000)) != 0;
  }, "read one user");
  double remove = Median(repeat, [&](int i) {
    return library->DeleteUserEntry(source, kScratchTable, nameOf("a", i)) != 0;
  }, "delete");
  for (int i = 0; i < hashed; ++i) {
    library->DeleteUserEntry(source, kScratchTable, nameOf("h", i));
  }

  double best = 0;
  for (int run = 0; run < kListRuns; ++run) {
    Clock::time_point start = Clock::now();
    size_t count = ListSize(library, source, kTable);
    double took = Microseconds(Clock::now() - start);
    if (count != static_cast<size_t>(users)) {
      std::fprintf(stderr, "bench: listed %zu users, not %d\n", count, users);
      return 1;
    }
    if (run == 0 || took < best) best = took;
  }

  std::printf("add (no password)        %10.0f us\n", add);
  std::printf("add (with a password)    %10.0f us\n", addHashed);
  std::printf("modify (values)          %10.0f us\n", modify);
  std::printf("modify (new password)    %10.0f us\n", modifyHashed);
  std::printf("read one user            %10.0f us\n", get);
  std::printf("delete                   %10.0f us\n", remove);
  std::printf("list %d users        %10.0f us\n", users, best);
  return 0;
}
