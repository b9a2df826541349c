// Measures dovrelin-reg's import of .reg texts that grow in one direction,
// to show that its cost grows with the input's size and not with its
// square, and that its memory does not grow with the file:
//   hex     one REG_BINARY value whose hex list goes on over N lines
//           (in-memory registry);
//   deep    one key line naming a path N levels deep (refused past the
//           registry's depth limit, after reading the whole line;
//           in-memory registry);
//   values  N values in one key, imported into a fresh SQLite store (a key's
//           values share one row there): N/4 and N;
//   memory  a file of about M MB of user keys (five values each) imported
//           by a dovrelin-reg process into a fresh store: its largest
//           resident memory against the file's size.
// The time per line, level or value should stay flat as N grows.
//
// Usage: dovrelin_import_bench [--max N] [--values N] [--memory-mb M]
//            [--reg-bin DIR] [--work DIR]
//   defaults: --max 160000 --values 40000 --memory-mb 100 (0 skips it)
// The hex and deep texts run at N/16, N/8, ... N, so --max is at least 16;
// --values is at least 4 (N/4 and N). Anything else is refused (status 2).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_sqlite.h"
#include "tools/reg_tool.h"
#include "platform/testing/memory_registry.h"

extern char** environ;

#ifndef DOVRELIN_REG_BIN_DIR
#define DOVRELIN_REG_BIN_DIR "."
#endif

namespace {

// Room for one user key of the memory file.
constexpr size_t kUserTextSize = 512;

std::string HexText(size_t lines) {
  std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Bench]\n";
  text += "\"Blob\"=hex:00,\\\n";
  for (size_t i = 1; i < lines; ++i) text += "  01,02,03,04,05,06,07,08,\\\n";
  text += "  ff\n";
  return text;
}

std::string DeepText(size_t levels) {
  std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software";
  for (size_t i = 1; i < levels; ++i) text += "\\k";
  text += "]\n";
  return text;
}

std::string ValuesText(size_t values) {
  std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Bench]\n";
  char line[64];
  for (size_t i = 0; i < values; ++i) {
    std::snprintf(line, sizeof line, "\"v%07zu\"=\"value %zu\"\n", i, i);
    text += line;
  }
  return text;
}

double Seconds(Registry& registry, const std::string& text) {
  std::string err;
  auto start = std::chrono::steady_clock::now();
  ImportRegText(registry, text, "bench.reg", &err);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

void RemoveStore(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::remove((path + suffix).c_str());
  }
}

// Writes about `megabytes` MB of user keys; false when it cannot.
bool WriteUsers(const std::string& path, long megabytes, long* bytes) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs("REGEDIT4\n\n", f);
  *bytes = 10;
  char text[kUserTextSize];
  for (long i = 0; *bytes < megabytes * 1024 * 1024; ++i) {
    int n = std::snprintf(
        text, sizeof text,
        "[HKEY_LOCAL_MACHINE\\Software\\Bench\\Hosts\\sales\\Users\\"
        "user%07ld]\n"
        "\"Password\"=\"$pbkdf2-sha256$10000$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo\"\n"
        "\"FullName\"=\"User number %ld\"\n"
        "\"MaxFiles\"=dword:00000064\n"
        "\"Flags\"=dword:00020000\n"
        "\"Home\"=\"/srv/ftp/user%07ld\"\n\n",
        i, i, i);
    std::fputs(text, f);
    *bytes += n;
  }
  return std::fclose(f) == 0;
}

// Runs dovrelin-reg import FILE on the store `store`; the exit status, or
// -1. *maxRssKb gets the process's largest resident memory.
int RunImport(const std::string& regBin, const std::string& file,
              const std::string& store, long* maxRssKb) {
  setenv("DOVRELIN_REGISTRY", store.c_str(), 1);
  std::vector<std::string> args = {regBin + "/dovrelin-reg", "import", file};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
  *maxRssKb = usage.ru_maxrss;
  return WEXITSTATUS(status);
}

// The smallest --max: its sixteenth, the first size run, is one.
constexpr size_t kMinMax = 16;
// The smallest --values: its quarter, the first size run, is one.
constexpr size_t kMinValues = 4;
// The largest count taken: texts of more lines than this would not fit in
// memory, and doubling up to it never overflows.
constexpr size_t kMaxCount = 1000000000;
// The largest --memory-mb taken (a file of that size is written first).
constexpr size_t kMaxMemoryMb = 100000;

// Reads a decimal count in [low, high] from `text`: digits only.
bool ParseCount(const char* text, size_t low, size_t high, size_t* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + static_cast<size_t>(*p - '0');
    if (n > high) return false;
  }
  if (n < low) return false;
  *out = n;
  return true;
}

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "dovrelin_import_bench: %s\n"
               "usage: dovrelin_import_bench [--max N (%zu or more)] "
               "[--values N (%zu or more)] [--memory-mb M (0 skips it)] "
               "[--reg-bin DIR] [--work DIR]\n",
               why.c_str(), kMinMax, kMinValues);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  size_t max = 160000;
  size_t values = 40000;
  size_t memoryMb = 100;
  std::string regBin = DOVRELIN_REG_BIN_DIR;
  std::string work = "/tmp/dovrelin-import-bench";
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage(option + " takes a value");
    const char* value = argv[i + 1];
    bool ok = true;
    if (option == "--max") {
      ok = ParseCount(value, kMinMax, kMaxCount, &max);
    } else if (option == "--values") {
      ok = ParseCount(value, kMinValues, kMaxCount, &values);
    } else if (option == "--memory-mb") {
      ok = ParseCount(value, 0, kMaxMemoryMb, &memoryMb);
    } else if (option == "--reg-bin") {
      regBin = value;
    } else if (option == "--work") {
      work = value;
    } else {
      return Usage("unknown option " + option);
    }
    if (!ok) return Usage(option + " cannot be " + value);
  }
  mkdir(work.c_str(), 0700);
  const std::string store = work + "/bench.db";
  // First, while this process is small: a spawned child counts the memory
  // it shares with its parent until it starts the program.
  if (memoryMb > 0) {
    const std::string file = work + "/users.reg";
    long bytes = 0;
    if (!WriteUsers(file, static_cast<long>(memoryMb), &bytes)) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
    long rssKb = 0;
    auto start = std::chrono::steady_clock::now();
    int status = RunImport(regBin, file, store, &rssKb);
    std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    if (status != 0) {
      std::fprintf(stderr, "dovrelin-reg import failed (%d)\n", status);
      return 1;
    }
    std::printf("memory: a %.1f MB file imports in %.2f s, largest resident "
                "memory %.1f MB\n",
                bytes / 1048576.0, took.count(), rssKb / 1024.0);
    std::remove(file.c_str());
    RemoveStore(store);
  }
  std::printf("%-6s %10s %10s %14s\n", "kind", "N", "seconds", "us per N");
  for (size_t n = max / 16; n <= max; n *= 2) {
    MemoryRegistry registry;
    double s = Seconds(registry, HexText(n));
    std::printf("%-6s %10zu %10.3f %14.3f\n", "hex", n, s, 1e6 * s / n);
  }
  for (size_t n = max / 16; n <= max; n *= 2) {
    MemoryRegistry registry;
    double s = Seconds(registry, DeepText(n));
    std::printf("%-6s %10zu %10.3f %14.3f\n", "deep", n, s, 1e6 * s / n);
  }
  for (size_t n : {values / 4, values}) {
    RemoveStore(store);
    std::unique_ptr<Registry> registry = OpenSqliteRegistry(store.c_str());
    double s = Seconds(*registry, ValuesText(n));
    std::printf("%-6s %10zu %10.3f %14.3f\n", "values", n, s, 1e6 * s / n);
  }
  RemoveStore(store);
  return 0;
}
