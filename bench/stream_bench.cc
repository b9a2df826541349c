// Times a stream of add records through whole dovrelin processes, each on a
// fresh store:
//   - "dovrelin -f FILE" with N records (default 100,000), user directories
//     created (flat, below the work directory; --no-user-dirs: a host that
//     keeps none, to time the program without the file system's mkdir);
//   - the same file on standard input ("dovrelin < FILE", --stdin-repeat
//     runs, default 1).
// Each run is checked: it must print one "OK: user" line per record.
// Reports the best of the runs as adds per second, and the largest resident
// memory of a run (compare --records 10000 with 100000). Count the syncs
// with strace -f -c -e trace=fdatasync,fsync around this program.
// --mkdir-baseline also times N bare mkdir calls in one fresh directory, as
// the user directories are made: the file system's share of a run.
//
// Usage: dovrelin_stream_bench [--bin DIR] [--reg-bin DIR] [--work DIR]
//            [--records N] [--repeat N] [--stdin-repeat N] [--no-stdin]
//            [--no-user-dirs] [--mkdir-baseline]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

#ifndef DOVRELIN_BIN_DIR
#define DOVRELIN_BIN_DIR "."
#endif
#ifndef DOVRELIN_REG_BIN_DIR
#define DOVRELIN_REG_BIN_DIR "."
#endif

constexpr char kHost[] = "stream.test";

struct Options {
  std::string binDir = DOVRELIN_BIN_DIR;
  std::string regBinDir = DOVRELIN_REG_BIN_DIR;
  std::string work = "/tmp/dovrelin-stream-bench";
  long records = 100000;
  int repeat = 3;
  int stdinRepeat = 1;
  bool viaStdin = true;
  bool userDirs = true;
  bool mkdirBaseline = false;
};

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Runs `argv` with stdin from `in` (or /dev/null) and stdout into `out`;
// returns the exit status, or -1 when it could not be run. *maxRssKb (may be
// null) gets the run's largest resident memory.
int Run(const std::vector<std::string>& args, const std::string& in,
        const std::string& out, long* maxRssKb = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0,
                                   in.empty() ? "/dev/null" : in.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
  if (maxRssKb != nullptr) *maxRssKb = usage.ru_maxrss;
  return WEXITSTATUS(status);
}

long CountOkLines(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  char line[512];
  long count = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "OK: user ", 9) == 0) ++count;
  }
  std::fclose(f);
  return count;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  return std::fclose(f) == 0;
}

// A fresh store holding the one host, and an empty directory for its users.
bool FreshStore(const Options& o, const std::string& store,
                const std::string& userDir) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::remove((store + suffix).c_str());
  }
  std::string rm = "rm -rf '" + userDir + "'";
  if (std::system(rm.c_str()) != 0) return false;
  if (mkdir(userDir.c_str(), 0755) != 0) return false;
  const std::string reg = o.work + "/fixture.reg";
  std::string text = "REGEDIT4\n\n";
  text += "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Global]\n";
  text += std::string("\"HostName\"=\"") + kHost + "\"\n\n";
  text += std::string("[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\") +
          kHost + "]\n";
  // Flat user directories; with --no-user-dirs also "no user directories".
  text += o.userDirs ? "\"FtpFlags\"=dword:00020000\n"
                     : "\"FtpFlags\"=dword:00820000\n";
  text += "\"FtpTopDirectory\"=\"" + userDir + "\"\n";
  if (!WriteText(reg, text)) return false;
  return Run({o.regBinDir + "/dovrelin-reg", "import", reg}, "",
             o.work + "/import.out") == 0;
}

// Best time of the runs, in ms; -1 when a run failed its check. *maxRssKb
// gets the largest resident memory of any run.
double TimeStream(const Options& o, const std::string& records, bool viaStdin,
                  int repeat, long* maxRssKb) {
  const std::string store = o.work + "/store.db";
  const std::string userDir = o.work + "/users";
  const std::string out = o.work + "/stream.out";
  setenv("DOVRELIN_REGISTRY", store.c_str(), 1);
  double best = -1;
  for (int r = 0; r < repeat; ++r) {
    if (!FreshStore(o, store, userDir)) {
      std::fprintf(stderr, "could not make a fresh store in %s\n",
                   o.work.c_str());
      return -1;
    }
    std::vector<std::string> args = {o.binDir + "/dovrelin"};
    if (!viaStdin) {
      args.push_back("-f");
      args.push_back(records);
    }
    const double start = NowMs();
    long rss = 0;
    const int status = Run(args, viaStdin ? records : "", out, &rss);
    const double ms = NowMs() - start;
    if (rss > *maxRssKb) *maxRssKb = rss;
    const long ok = CountOkLines(out);
    if (status != 0 || ok != o.records) {
      std::fprintf(stderr, "run failed: exit %d, %ld OK lines of %ld\n",
                   status, ok, o.records);
      return -1;
    }
    if (best < 0 || ms < best) best = ms;
  }
  return best;
}

// Ms that `records` bare mkdir calls take in a fresh directory, named as the
// user directories are; -1 when one fails.
double TimeBareMkdir(const Options& o) {
  const std::string dir = o.work + "/mkdir-baseline";
  std::string rm = "rm -rf '" + dir + "'";
  if (std::system(rm.c_str()) != 0 || mkdir(dir.c_str(), 0755) != 0) return -1;
  char path[512];
  const double start = NowMs();
  for (long i = 0; i < o.records; ++i) {
    std::snprintf(path, sizeof path, "%s/user%07ld", dir.c_str(), i);
    if (mkdir(path, 0777) != 0) return -1;
  }
  const double ms = NowMs() - start;
  std::system(rm.c_str());
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : ""; };
    if (a == "--bin") {
      o.binDir = next();
    } else if (a == "--reg-bin") {
      o.regBinDir = next();
    } else if (a == "--work") {
      o.work = next();
    } else if (a == "--records") {
      o.records = std::atol(next().c_str());
    } else if (a == "--repeat") {
      o.repeat = std::atoi(next().c_str());
    } else if (a == "--stdin-repeat") {
      o.stdinRepeat = std::atoi(next().c_str());
    } else if (a == "--no-stdin") {
      o.viaStdin = false;
    } else if (a == "--no-user-dirs") {
      o.userDirs = false;
    } else if (a == "--mkdir-baseline") {
      o.mkdirBaseline = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--bin DIR] [--reg-bin DIR] [--work DIR] "
                   "[--records N] [--repeat N] [--stdin-repeat N] [--no-stdin] "
                   "[--no-user-dirs] [--mkdir-baseline]\n",
                   argv[0]);
      return 2;
    }
  }
  if (o.records < 1 || o.repeat < 1 || o.stdinRepeat < 1) return 2;
  mkdir(o.work.c_str(), 0755);

  const std::string records = o.work + "/records.txt";
  std::string text;
  char line[160];
  for (long i = 0; i < o.records; ++i) {
    std::snprintf(line, sizeof line,
                  "user%07ld,Pw%ld!x,\"Bench, User %ld\",%ld,%ld000000\n", i,
                  i, i, i % 1000, i % 100000);
    text += line;
  }
  if (!WriteText(records, text)) {
    std::fprintf(stderr, "cannot write %s\n", records.c_str());
    return 1;
  }

  std::printf("stream of %ld add records, fresh store each run, %s\n",
              o.records,
              o.userDirs ? "user directories made" : "no user directories");
  long fileRss = 0;
  const double fileMs = TimeStream(o, records, false, o.repeat, &fileRss);
  if (fileMs < 0) return 1;
  std::printf("  dovrelin -f FILE:   %9.1f ms  %9.0f adds/s  (best of %d)  "
              "max RSS %ld KB\n",
              fileMs, o.records * 1000.0 / fileMs, o.repeat, fileRss);
  if (o.mkdirBaseline) {
    const double mkdirMs = TimeBareMkdir(o);
    if (mkdirMs < 0) return 1;
    std::printf("  %ld bare mkdir:  %9.1f ms\n", o.records, mkdirMs);
  }
  if (o.viaStdin) {
    long stdinRss = 0;
    const double stdinMs =
        TimeStream(o, records, true, o.stdinRepeat, &stdinRss);
    if (stdinMs < 0) return 1;
    std::printf("  dovrelin < FILE:    %9.1f ms  %9.0f adds/s  (best of %d)  "
                "max RSS %ld KB\n",
                stdinMs, o.records * 1000.0 / stdinMs, o.stdinRepeat,
                stdinRss);
  }
  return 0;
}
