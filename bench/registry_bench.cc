// Times the SQLite registry store at 10^3 .. 10^6 keys.
//
// For each size N a store holds N user keys below one user list key, each
// with the five values a user account has. Per size it times:
//   open      a fresh instance, then one open + 5 reads of a key (the cost of
//             a short process's first call);
//   lookup    open + 5 reads + close of keys not read before, on file pages
//             not touched before either (a short process's case);
//   warm      the same keys again after another connection's commit has
//             emptied the instance's cache: the cost of the lookup itself;
//   cached    the same keys once more (served from memory);
//   create    create a key and write five values (6 transactions, synced);
//   walk      EnumKey + OpenKey + 5 reads + CloseKey over all N subkeys;
//   list      the listing walk of a host's users as the tool does it: per
//             user, open the user list key from the root, EnumKey, close,
//             then open the user's key from the root, 5 reads, close;
//   modify    the walk writing one value per subkey inside one batch.
// Then, at 100,000 keys, a whole process: a new process of this program
// that takes the store the tool would (Registry::Machine(), from
// DOVRELIN_REGISTRY), walks all users as the listing does and exits, timed
// from spawn to the parent's waitpid (wall) and by the child's own CPU time
// (user + system, which other work on the machine does not inflate).
//
// Stores are built once in the work directory and reused.
//
// Usage: registry_bench [--work DIR] [--sizes 1000,10000,...] [--rebuild]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/registry_sqlite.h"

extern char** environ;

namespace {

constexpr char kListPath[] = "Software\\Orvane\\Kestrix\\Domains\\bench\\Users";
constexpr char kCompleteValue[] = "BenchComplete";
constexpr long kBatchKeys = 50000;
constexpr size_t kNameSize = 256;
constexpr size_t kPathSize = 512;
constexpr int kOpenSamples = 200;
constexpr int kLookupSamples = 2000;
constexpr int kCreateSamples = 100;
constexpr long kProcessUsers = 100000;
constexpr int kProcessRuns = 5;

double NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

void UserName(long i, char* out) {
  std::snprintf(out, kNameSize, "user%07ld", i);
}

bool WriteUserValues(Registry& reg, RegKey k, long i) {
  char text[64];
  std::snprintf(text, sizeof text, "Bench User %ld", i);
  uint32_t flags = static_cast<uint32_t>(i % 4);
  uint32_t files = 1000;
  const char* pass = "K#5079abcdefgh";
  const char* space = "1073741824";
  return reg.SetValue(k, "FullName", kRegSz, text,
                      static_cast<uint32_t>(std::strlen(text) + 1)) == kRegSuccess &&
         reg.SetValue(k, "Password", kRegSz, pass,
                      static_cast<uint32_t>(std::strlen(pass) + 1)) == kRegSuccess &&
         reg.SetValue(k, "FtpFlags", kRegDword, &flags, 4) == kRegSuccess &&
         reg.SetValue(k, "FtpMaxFiles", kRegDword, &files, 4) == kRegSuccess &&
         reg.SetValue(k, "FtpMaxSpace", kRegSz, space,
                      static_cast<uint32_t>(std::strlen(space) + 1)) == kRegSuccess;
}

// Reads the five values as the tool does (each into its own field).
bool ReadUserValues(Registry& reg, RegKey k) {
  char fullName[81], password[32], space[256];
  uint32_t flags = 0, files = 0;
  uint32_t size = sizeof fullName;
  bool ok = reg.QueryValue(k, "FullName", nullptr, fullName, &size) == kRegSuccess;
  size = sizeof password;
  ok &= reg.QueryValue(k, "Password", nullptr, password, &size) == kRegSuccess;
  size = 4;
  ok &= reg.QueryValue(k, "FtpFlags", nullptr, &flags, &size) == kRegSuccess;
  size = 4;
  ok &= reg.QueryValue(k, "FtpMaxFiles", nullptr, &files, &size) == kRegSuccess;
  size = sizeof space;
  ok &= reg.QueryValue(k, "FtpMaxSpace", nullptr, space, &size) == kRegSuccess;
  return ok;
}

bool StoreComplete(const std::string& path, long n) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  auto reg = OpenSqliteRegistry(path.c_str());
  RegKey k = nullptr;
  if (reg->OpenKey(reg->Root(), kListPath, RegAccess::kRead, &k) != kRegSuccess) {
    return false;
  }
  uint32_t count = 0, size = 4;
  bool ok = reg->QueryValue(k, kCompleteValue, nullptr, &count, &size) == kRegSuccess &&
            count == static_cast<uint32_t>(n);
  reg->CloseKey(k);
  return ok;
}

bool BuildStore(const std::string& path, long n) {
  std::remove(path.c_str());
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  auto reg = OpenSqliteRegistry(path.c_str());
  RegKey list = nullptr;
  if (reg->CreateKey(reg->Root(), kListPath, &list, nullptr) != kRegSuccess) return false;
  double start = NowNs();
  for (long base = 0; base < n; base += kBatchKeys) {
    std::unique_ptr<RegTransaction> batch;
    if (reg->Begin(&batch) != kRegSuccess || !batch) return false;
    for (long i = base; i < n && i < base + kBatchKeys; ++i) {
      char name[kNameSize];
      UserName(i, name);
      RegKey k = nullptr;
      if (reg->CreateKey(list, name, &k, nullptr) != kRegSuccess) return false;
      if (!WriteUserValues(*reg, k, i)) return false;
      reg->CloseKey(k);
    }
    if (batch->Commit() != kRegSuccess) return false;
    std::fprintf(stderr, "\r  built %ld of %ld keys", std::min(n, base + kBatchKeys), n);
  }
  uint32_t count = static_cast<uint32_t>(n);
  reg->SetValue(list, kCompleteValue, kRegDword, &count, 4);
  reg->CloseKey(list);
  std::fprintf(stderr, " in %.1f s\n", (NowNs() - start) / 1e9);
  return true;
}

// The listing walk: returns the number of users read. The user's path is
// put together with plain copies, so the time is the store's.
long ListingWalk(Registry& reg) {
  long count = 0;
  char path[kPathSize];
  size_t prefix = std::strlen(kListPath);
  std::memcpy(path, kListPath, prefix);
  path[prefix++] = '\\';
  for (uint32_t i = 0;; ++i) {
    RegKey list = nullptr;
    if (reg.OpenKey(reg.Root(), kListPath, RegAccess::kRead, &list) != kRegSuccess) break;
    char name[kNameSize];
    long rc = reg.EnumKey(list, i, name, sizeof name);
    reg.CloseKey(list);
    if (rc != kRegSuccess) break;
    size_t n = std::strlen(name);
    if (prefix + n + 1 > sizeof path) break;
    std::memcpy(path + prefix, name, n + 1);
    RegKey user = nullptr;
    if (reg.OpenKey(reg.Root(), path, RegAccess::kRead, &user) != kRegSuccess) break;
    if (ReadUserValues(reg, user)) ++count;
    reg.CloseKey(user);
  }
  return count;
}

struct Row {
  long n;
  double open, lookup, warm, cached, create, walk, list, modify;
};

Row Measure(const std::string& path, long n) {
  Row row{};
  row.n = n;
  std::mt19937 rng(static_cast<unsigned>(n));
  char name[kNameSize];
  char userPath[kPathSize];

  // open: fresh instance + first open and read.
  double total = 0;
  for (int s = 0; s < kOpenSamples; ++s) {
    UserName(static_cast<long>(rng() % n), name);
    std::snprintf(userPath, sizeof userPath, "%s\\%s", kListPath, name);
    double t0 = NowNs();
    {
      auto reg = OpenSqliteRegistry(path.c_str());
      RegKey k = nullptr;
      if (reg->OpenKey(reg->Root(), userPath, RegAccess::kRead, &k) == kRegSuccess) {
        ReadUserValues(*reg, k);
        reg->CloseKey(k);
      }
    }
    total += NowNs() - t0;
  }
  row.open = total / kOpenSamples;

  // lookup / cached: distinct random keys in one instance.
  auto reg = OpenSqliteRegistry(path.c_str());
  std::vector<long> picks;
  for (long i = 0; i < n; ++i) picks.push_back(i);
  std::shuffle(picks.begin(), picks.end(), rng);
  picks.resize(std::min<long>(n, kLookupSamples));
  for (int pass = 0; pass < 3; ++pass) {
    if (pass == 1) {
      // Another connection's commit: this instance's cache is dropped.
      auto other = OpenSqliteRegistry(path.c_str());
      RegKey k = nullptr;
      // A value that differs from last run's: an unchanged row writes nothing.
      uint32_t v = static_cast<uint32_t>(NowNs());
      other->CreateKey(other->Root(), "Bench", &k, nullptr);
      other->SetValue(k, "Touch", kRegDword, &v, 4);
      other->CloseKey(k);
    }
    double t0 = NowNs();
    for (long i : picks) {
      UserName(i, name);
      std::snprintf(userPath, sizeof userPath, "%s\\%s", kListPath, name);
      RegKey k = nullptr;
      if (reg->OpenKey(reg->Root(), userPath, RegAccess::kRead, &k) != kRegSuccess) {
        std::fprintf(stderr, "missing %s\n", userPath);
        continue;
      }
      ReadUserValues(*reg, k);
      reg->CloseKey(k);
    }
    double per = (NowNs() - t0) / picks.size();
    if (pass == 0) row.lookup = per;
    if (pass == 1) row.warm = per;
    if (pass == 2) row.cached = per;
  }

  // create: a key with five values, each call its own synced transaction.
  {
    RegKey list = nullptr;
    reg->OpenKey(reg->Root(), kListPath, RegAccess::kAll, &list);
    double t0 = NowNs();
    for (int s = 0; s < kCreateSamples; ++s) {
      std::snprintf(name, sizeof name, "new%07d", s);
      RegKey k = nullptr;
      if (reg->CreateKey(list, name, &k, nullptr) == kRegSuccess) {
        WriteUserValues(*reg, k, s);
        reg->CloseKey(k);
      }
    }
    row.create = (NowNs() - t0) / kCreateSamples;
    std::unique_ptr<RegTransaction> batch;
    reg->Begin(&batch);
    for (int s = 0; s < kCreateSamples; ++s) {
      std::snprintf(name, sizeof name, "new%07d", s);
      reg->DeleteKey(list, name);
    }
    if (batch) batch->Commit();
    reg->CloseKey(list);
  }

  // walk: a fresh instance per walk, so the read-ahead is part of the cost.
  {
    auto fresh = OpenSqliteRegistry(path.c_str());
    double t0 = NowNs();
    RegKey list = nullptr;
    fresh->OpenKey(fresh->Root(), kListPath, RegAccess::kRead, &list);
    long count = 0;
    for (uint32_t i = 0; fresh->EnumKey(list, i, name, sizeof name) == kRegSuccess; ++i) {
      RegKey k = nullptr;
      if (fresh->OpenKey(list, name, RegAccess::kRead, &k) == kRegSuccess) {
        if (ReadUserValues(*fresh, k)) ++count;
        fresh->CloseKey(k);
      }
    }
    fresh->CloseKey(list);
    row.walk = (NowNs() - t0) / n;
    if (count != n) std::fprintf(stderr, "walk read %ld of %ld\n", count, n);
  }
  {
    auto fresh = OpenSqliteRegistry(path.c_str());
    double t0 = NowNs();
    long count = ListingWalk(*fresh);
    row.list = (NowNs() - t0) / n;
    if (count != n) std::fprintf(stderr, "list read %ld of %ld\n", count, n);
  }
  // modify: the walk writing one value per subkey, in one batch (rolled
  // back, so the store stays as built).
  {
    auto fresh = OpenSqliteRegistry(path.c_str());
    double t0 = NowNs();
    RegKey list = nullptr;
    fresh->OpenKey(fresh->Root(), kListPath, RegAccess::kRead, &list);
    std::unique_ptr<RegTransaction> batch;
    fresh->Begin(&batch);
    long count = 0;
    for (uint32_t i = 0; fresh->EnumKey(list, i, name, sizeof name) == kRegSuccess; ++i) {
      RegKey k = nullptr;
      if (fresh->OpenKey(list, name, RegAccess::kAll, &k) == kRegSuccess) {
        uint32_t flags = 0, size = 4;
        fresh->QueryValue(k, "FtpFlags", nullptr, &flags, &size);
        flags |= 0x100;
        if (fresh->SetValue(k, "FtpFlags", kRegDword, &flags, 4) == kRegSuccess) ++count;
        fresh->CloseKey(k);
      }
    }
    batch.reset();  // thrown away
    fresh->CloseKey(list);
    row.modify = (NowNs() - t0) / n;
    if (count != n) std::fprintf(stderr, "modify wrote %ld of %ld\n", count, n);
  }
  return row;
}

// A whole process listing all users: spawn this program with
// --walk-process, which walks the store Registry::Machine() names and exits.
void MeasureProcess(const std::string& path) {
  std::printf("\nwhole process, listing walk of %ld users:\n", kProcessUsers);
  setenv(kRegistryPathVariable, path.c_str(), 1);
  char self[] = "/proc/self/exe";
  char mode[] = "--walk-process";
  char* args[] = {self, mode, nullptr};
  double best = 1e30, sum = 0, bestCpu = 1e30;
  for (int run = 0; run < kProcessRuns; ++run) {
    std::fflush(stdout);
    double t0 = NowNs();
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) return;
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return;
    double ms = (NowNs() - t0) / 1e6;
    double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("  run %d failed\n", run);
      continue;
    }
    best = std::min(best, ms);
    bestCpu = std::min(bestCpu, cpu);
    sum += ms;
    std::printf("  run %d: %.1f ms wall, %.1f ms cpu\n", run, ms, cpu);
  }
  std::printf("  best %.1f ms wall (mean %.1f), best %.1f ms cpu\n", best,
              sum / kProcessRuns, bestCpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--walk-process") {
    long count = ListingWalk(Registry::Machine());
    return count == kProcessUsers ? 0 : 1;  // exits as the tool does
  }
  std::string work = "/tmp/dovrelin-registry-bench";
  std::vector<long> sizes = {1000, 10000, 100000, 1000000};
  bool rebuild = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::string list = argv[++i];
      size_t pos = 0;
      while (pos < list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        sizes.push_back(std::atol(list.substr(pos, comma - pos).c_str()));
        pos = comma + 1;
      }
    } else if (a == "--rebuild") {
      rebuild = true;
    } else {
      std::fprintf(stderr,
                   "usage: registry_bench [--work DIR] [--sizes N,N,...] [--rebuild]\n");
      return 2;
    }
  }
  mkdir(work.c_str(), 0700);

  std::printf("per-operation cost in microseconds (walk/list/modify: per subkey)\n");
  std::printf("%9s %8s %8s %8s %8s %8s %8s %8s %8s\n", "keys", "open",
              "lookup", "warm", "cached", "create", "walk", "list", "modify");
  std::string processStore;
  for (long n : sizes) {
    std::string path = work + "/store-" + std::to_string(n) + ".db";
    if (rebuild || !StoreComplete(path, n)) {
      std::fprintf(stderr, "building %s\n", path.c_str());
      if (!BuildStore(path, n)) {
        std::fprintf(stderr, "could not build %s\n", path.c_str());
        return 1;
      }
    }
    Row r = Measure(path, n);
    std::printf("%9ld %8.2f %8.2f %8.2f %8.2f %8.1f %8.3f %8.3f %8.3f\n", r.n,
                r.open / 1e3, r.lookup / 1e3, r.warm / 1e3, r.cached / 1e3,
                r.create / 1e3, r.walk / 1e3, r.list / 1e3, r.modify / 1e3);
    std::fflush(stdout);
    if (n == kProcessUsers) processStore = path;
  }
  if (!processStore.empty()) MeasureProcess(processStore);
  return 0;
}
