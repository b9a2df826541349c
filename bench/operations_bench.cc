// Times whole dovrelin processes on a large registry store:
//   - "-list -h HOST" of a host with 100,000 users (best of N),
//   - one add, one list and one delete of a user on hosts of 1,000 and of
//     1,000,000 users (best of N each),
//   - "-all HOST +active" / "-active" on the host of 100,000 users.
//
// The store (DOVRELIN_REGISTRY) is built once, through the registry seam in
// large batches, and reused by later runs as long as its hosts are complete.
//
// Usage: dovrelin_operations_bench [--bin DIR] [--work DIR] [--users N]
//            [--small N] [--big N] [--repeat N] [--rebuild]
// --big 0 leaves out the host of 1,000,000 users.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"

// Fills a registry store in this process, then starts the dovrelin program again and again against
// that store and prints a table of wall times with exit statuses. The two halves meet in the
// environment: main sets DOVRELIN_REGISTRY before it takes the registry, and the spawned processes
// inherit it through environ. Hosts are built before anything is timed, and a marker value on each
// finished host lets a later run skip the build. RunOnce makes each measurement, Best and
// TimeSingleUser keep the smallest times, and Row prints them. The timed commands change the same
// store, so their order in main matters.
extern char** environ;

namespace {

constexpr char kGlobalKey[] = "Software\\Orvane\\Kestrix\\Global";
constexpr char kHostsKey[] = "Software\\Orvane\\Kestrix\\Domains";
constexpr char kBuiltMarker[] = "BenchUsers";  // value on a complete host key
constexpr uint32_t kFlatUserDirs = 0x20000;
constexpr uint32_t kUserDisabled = 0x1;
// Users written per transaction: a host of 1,000,000 users takes 20 commits, one of 1,000 takes a
// single short one.
constexpr long kUsersPerBatch = 50000;
// Room for a user's full key path. The longest with the default sizes, under host users100k, is 56
// characters and the final NUL.
constexpr size_t kPathSize = 512;

#ifndef DOVRELIN_BIN_DIR
#define DOVRELIN_BIN_DIR "."
#endif

// The settings of one run, with the defaults used when an option is absent. The work directory
// holds registry.db and one top directory per host.
struct Options {
  std::string binDir = DOVRELIN_BIN_DIR;
  std::string work = "/tmp/dovrelin-operations-bench";
  long users = 100000;
  long small = 1000;
  long big = 1000000;
  int repeat = 5;
  bool rebuild = false;
};

// Milliseconds on the monotonic clock, which setting the system time does not move. Only
// differences between two readings mean anything.
double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Stores the text with its terminating NUL counted in the size, so "100" is written as 4 bytes.
bool SetText(Registry& reg, RegKey key, const char* name, const char* text) {
  return reg.SetValue(key, name, kRegSz, text,
                      static_cast<uint32_t>(std::strlen(text) + 1)) ==
         kRegSuccess;
}

bool SetNumber(Registry& reg, RegKey key, const char* name, uint32_t value) {
  return reg.SetValue(key, name, kRegDword, &value, sizeof value) ==
         kRegSuccess;
}

// Derives the host's name from its user count, so hosts of different sizes live side by side in
// one store: 2,000,000 gives users2m, 1,500,000 gives users1500k and 1,234 gives users1234.
// Millions must be tested first, since they are multiples of 1,000 too.
std::string HostName(long users) {
  if (users % 1000000 == 0) return "users" + std::to_string(users / 1000000) + "m";
  if (users % 1000 == 0) return "users" + std::to_string(users / 1000) + "k";
  return "users" + std::to_string(users);
}

std::string HostKeyPath(const std::string& host) {
  return std::string(kHostsKey) + "\\" + host;
}

// True when the host key exists and says it holds `users` users.
bool HostIsBuilt(Registry& reg, const std::string& host, long users) {
  RegKey key = nullptr;
  if (reg.OpenKey(reg.Root(), HostKeyPath(host).c_str(), RegAccess::kRead,
                  &key) != kRegSuccess) {
    return false;
  }
  uint32_t value = 0;
  uint32_t size = sizeof value;
  // The marker is the last thing BuildHost writes, so a host whose build stopped halfway has none
  // and counts as not built, although its key exists.
  bool built = reg.QueryValue(key, kBuiltMarker, nullptr, &value, &size) ==
                   kRegSuccess &&
               value == static_cast<uint32_t>(users);
  reg.CloseKey(key);
  return built;
}

// Creates `host` with `users` users u0000000.. (flat user directories below
// `top`), in batches.
bool BuildHost(Registry& reg, const std::string& host, long users,
               const std::string& top) {
  const std::string hostPath = HostKeyPath(host);
  RegKey hostKey = nullptr;
  if (reg.CreateKey(reg.Root(), hostPath.c_str(), &hostKey, nullptr) !=
      kRegSuccess) {
    return false;
  }
  bool ok = SetNumber(reg, hostKey, "FtpFlags", kFlatUserDirs) &&
            SetText(reg, hostKey, "FtpTopDirectory", top.c_str());
  // Makes only the host's own top directory, and only one level of it: the work directory above
  // must exist already. The result is not looked at because the directory may remain from an
  // earlier run.
  mkdir(top.c_str(), 0777);

  const std::string usersPath = hostPath + "\\Users\\";
  for (long first = 0; ok && first < users; first += kUsersPerBatch) {
    // The end of this batch, cut to the user count: 120,000 users give the ranges 0 to 50,000,
    // 50,000 to 100,000 and 100,000 to 120,000, each without its end.
    long last = first + kUsersPerBatch < users ? first + kUsersPerBatch : users;
    std::unique_ptr<RegTransaction> batch;
    reg.Begin(&batch);
    for (long i = first; ok && i < last; ++i) {
      char name[32];
      // Zero padding keeps the names equally long up to 10,000,000 users; user 42 is u0000042.
      std::snprintf(name, sizeof name, "u%07ld", i);
      char path[kPathSize];
      std::snprintf(path, sizeof path, "%s%s", usersPath.c_str(), name);
      RegKey key = nullptr;
      if (reg.CreateKey(reg.Root(), path, &key, nullptr) != kRegSuccess) {
        ok = false;
        break;
      }
      char fullName[64];
      std::snprintf(fullName, sizeof fullName, "Bench User %07ld", i);
      // The values go straight into the store, so the password text is written as it stands and no
      // dovrelin process takes part in the build. The first write that fails ends the chain and,
      // through ok, both loops.
      ok = SetText(reg, key, "FullName", fullName) &&
           SetText(reg, key, "Password", "KQbenchstoredform") &&
           SetNumber(reg, key, "FtpFlags", kUserDisabled) &&
           SetNumber(reg, key, "FtpMaxFiles", 100) &&
           SetText(reg, key, "FtpMaxSpace", "1073741824");
      // Reached after a failed write as well, so a user key that was opened is closed either way.
      reg.CloseKey(key);
    }
    // After a failure the batch goes out of scope uncommitted. Batches committed before it stay in
    // the store.
    if (ok && batch && batch->Commit() != kRegSuccess) ok = false;
  }
  // Must stay after the last commit: the marker vouches for all the users, and HostIsBuilt trusts
  // it on later runs.
  ok = ok && SetNumber(reg, hostKey, kBuiltMarker, static_cast<uint32_t>(users));
  reg.CloseKey(hostKey);
  return ok;
}

// Runs dovrelin with `args`, standard output to /dev/null; the elapsed wall
// time in ms, or -1 when the process could not be run.
double RunOnce(const Options& options, const std::vector<std::string>& args,
               int* exitStatus) {
  const std::string program = options.binDir + "/dovrelin";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  // The pointers refer to the caller's strings, which must live until the spawn returns. The cast
  // is there because posix_spawn takes pointers to non-const char, though it does not change the
  // text.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Replaces only descriptor 1 in the child, so its error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Taken before the spawn, so the figure covers starting the process, its work and its exit, but
  // not the argument setup above.
  double start = NowMs();
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                       environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number rather than setting errno. On this path *exitStatus keeps
  // its old value.
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  double elapsed = NowMs() - start;
  if (exitStatus != nullptr) {
    *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return elapsed;
}

// The smallest time of `repeat` runs, as other work on the machine can only add to a run: 12.0,
// 9.5 and 10.1 ms give 9.5. One run that cannot be started makes the whole result -1. The exit
// status is that of the last run, not of the fastest.
double Best(const Options& options, const std::vector<std::string>& args,
            int repeat, int* exitStatus) {
  double best = -1;
  for (int i = 0; i < repeat; ++i) {
    double ms = RunOnce(options, args, exitStatus);
    if (ms < 0) return -1;
    if (best < 0 || ms < best) best = ms;
  }
  return best;
}

void Row(const char* what, const std::string& host, double ms, int status) {
  std::printf("%-34s %-10s %10.1f ms   exit %d\n", what, host.c_str(), ms,
              status);
  // Shows each row as soon as it is measured, even when the output goes to a pipe or a file, where
  // stdio would hold it back.
  std::fflush(stdout);
}

// One add, one list and one delete of a fresh user on `host`, each the best
// of `repeat` rounds (a round adds, lists and deletes).
void TimeSingleUser(const Options& options, const std::string& host) {
  double add = -1, list = -1, kill = -1;
  int addStatus = 0, listStatus = 0, killStatus = 0;
  // The three commands depend on their order: the list needs the user just added, and the delete
  // clears the name so that the next round's add creates it anew. The statuses printed are those
  // of the last round.
  for (int i = 0; i < options.repeat; ++i) {
    double a = RunOnce(options, {"-add", "benchuser", "-p", "pw", "-h", host},
                       &addStatus);
    double l = RunOnce(options, {"-list", "benchuser", "-h", host}, &listStatus);
    double k = RunOnce(options, {"-kill", "benchuser", "-h", host}, &killStatus);
    if (add < 0 || a < add) add = a;
    if (list < 0 || l < list) list = l;
    if (kill < 0 || k < kill) kill = k;
  }
  Row("add one user", host, add, addStatus);
  Row("list one user", host, list, listStatus);
  Row("delete one user", host, kill, killStatus);
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Returns the argument after the current option and moves i onto it, so the loop goes on with
    // the option that follows. At the end of the line it returns null; the option's test then
    // fails and the chain runs down to the usage text.
    auto next = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", what);
        return nullptr;
      }
      return argv[++i];
    };
    const char* v = nullptr;
    if (a == "--bin" && (v = next("--bin"))) {
      options->binDir = v;
    } else if (a == "--work" && (v = next("--work"))) {
      options->work = v;
    } else if (a == "--users" && (v = next("--users"))) {
      options->users = std::atol(v);
    } else if (a == "--small" && (v = next("--small"))) {
      options->small = std::atol(v);
    } else if (a == "--big" && (v = next("--big"))) {
      options->big = std::atol(v);
    } else if (a == "--repeat" && (v = next("--repeat"))) {
      options->repeat = std::atoi(v);
    } else if (a == "--rebuild") {
      options->rebuild = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--bin DIR] [--work DIR] [--users N] "
                   "[--small N] [--big N] [--repeat N] [--rebuild]\n",
                   argv[0]);
      return false;
    }
  }
  // atol and atoi turn text that is no number into 0, which is refused here for the repeat, users
  // and small counts.
  return options->repeat > 0 && options->users > 0 && options->small > 0 &&
         options->big >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;

  mkdir(options.work.c_str(), 0777);
  const std::string store = options.work + "/registry.db";
  if (options.rebuild) unlink(store.c_str());
  // Has to come before Registry::Machine(), which takes its store from this variable.
  setenv("DOVRELIN_REGISTRY", store.c_str(), 1);
  Registry& reg = Registry::Machine();

  RegKey global = nullptr;
  if (reg.CreateKey(reg.Root(), kGlobalKey, &global, nullptr) != kRegSuccess ||
      !SetText(reg, global, "HostName", "benchdefault") ||
      !SetText(reg, global, "TopDirectory", options.work.c_str())) {
    std::fprintf(stderr, "cannot write the store %s\n", store.c_str());
    return 1;
  }
  reg.CloseKey(global);

  std::vector<long> sizes = {options.small, options.users};
  if (options.big > 0) sizes.push_back(options.big);
  for (long users : sizes) {
    const std::string host = HostName(users);
    // Also covers equal sizes: with --small 100000 the second entry finds the host the first one
    // has just built.
    if (HostIsBuilt(reg, host, users)) continue;
    double start = NowMs();
    if (!BuildHost(reg, host, users, options.work + "/" + host)) {
      std::fprintf(stderr, "cannot build host %s\n", host.c_str());
      return 1;
    }
    std::printf("built %-10s %8ld users in %8.1f s\n", host.c_str(), users,
                (NowMs() - start) / 1000.0);
  }

  struct stat st;
  if (stat(store.c_str(), &st) == 0) {
    std::printf("store %s: %.1f MB\n", store.c_str(), st.st_size / 1e6);
  }
  std::printf("\n%-34s %-10s %13s\n", "operation (whole process)", "host",
              "time");

  const std::string small = HostName(options.small);
  const std::string large = HostName(options.users);
  int status = 0;
  // A baseline for the rows below: no host of this name is built here, so the time is mostly that
  // of starting and ending a process.
  double ms = Best(options, {"-list", "-h", "nohost"}, options.repeat, &status);
  Row("start-up only (-list -h nohost)", "nohost", ms, status);
  ms = Best(options, {"-list", "-h", large}, options.repeat, &status);
  Row("-list -h HOST (every user)", large, ms, status);
  TimeSingleUser(options, small);
  if (options.big > 0) TimeSingleUser(options, HostName(options.big));

  // Each run below changes every account: the users start disabled, and
  // the runs alternate between enabling and disabling them.
  ms = RunOnce(options, {"-all", large, "+active"}, &status);
  Row("-all HOST +active (first: + dirs)", large, ms, status);
  double enable = -1, disable = -1;
  int enableStatus = 0, disableStatus = 0;
  // The run above leaves the accounts active, so each round disables first and then enables.
  // Swapping the two would make the first enable a run with nothing to change, and its short time
  // would win as the best.
  for (int i = 0; i < 3; ++i) {
    double d = RunOnce(options, {"-all", large, "-active"}, &disableStatus);
    double e = RunOnce(options, {"-all", large, "+active"}, &enableStatus);
    if (disable < 0 || d < disable) disable = d;
    if (enable < 0 || e < enable) enable = e;
  }
  Row("-all HOST -active (best of 3)", large, disable, disableStatus);
  Row("-all HOST +active (best of 3)", large, enable, enableStatus);
  // The loop ended with +active, so this run finds every account as requested and times the pass
  // without changes.
  ms = RunOnce(options, {"-all", large, "+active"}, &status);
  Row("-all HOST +active (no change)", large, ms, status);
  return 0;
}
