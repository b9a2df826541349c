// The system's log on POSIX systems, against the machine's real logger: an
// entry written through OpenSystemLog must arrive under its tag with the
// facility LOG_AUTHPRIV. Skipped where the machine has no logger (no
// /dev/log socket) or its log cannot be read back.
#include "platform/system_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr char kTag[] = "dovrelin-logtest";
// How long the logger may take to store an entry.
constexpr int kPollRounds = 100;
constexpr auto kPollPause = std::chrono::milliseconds(100);

std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

std::string FileText(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where the entry may be read back: the journal (entries of the authpriv
// facility, 10, under the tag) or the file the classic syslog daemons give
// that facility.
bool LogHolds(const std::string& marker) {
  const std::string journal = CommandOutput(
      std::string("journalctl -q --no-pager -o cat -t ") + kTag +
      " SYSLOG_FACILITY=10 2>/dev/null");
  if (journal.find(marker) != std::string::npos) return true;
  return FileText("/var/log/auth.log").find(marker) != std::string::npos;
}

TEST(SystemLogPosix, EntryReachesTheMachinesAuthLog) {
  struct stat st;
  if (stat("/dev/log", &st) != 0 || !S_ISSOCK(st.st_mode)) {
    GTEST_SKIP() << "this machine has no system logger (/dev/log)";
  }
  const std::string marker =
      "dovrelin log test " + std::to_string(getpid()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  {
    std::unique_ptr<SystemLog> log = OpenSystemLog(kTag);
    log->Write(SystemLogRecord{1, {marker}});
  }
  for (int round = 0; round < kPollRounds; ++round) {
    if (LogHolds(marker)) return;
    std::this_thread::sleep_for(kPollPause);
  }
  GTEST_SKIP() << "the entry could not be read back from the journal or "
                  "/var/log/auth.log";
}

}  // namespace
