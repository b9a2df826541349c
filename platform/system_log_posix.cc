// The system's log on POSIX systems: syslog(3), facility LOG_AUTHPRIV, the
// facility of account changes, with the process id in every entry. A
// record goes out as its text (SystemLogText), the text the event viewer
// shows for it on Windows.
//
// Where no logger listens (no /dev/log socket, or nobody bound to it),
// syslog(3) tries to connect again on every entry: a socket, a connect and a
// close each time, about 15 microseconds of this VM per entry (1.5 s for the
// 100,000 entries of 100,000 adds; bench/stream_bench.cc), for an entry that
// is then dropped. So the logger is probed the way syslog(3) connects, and
// while it cannot be reached, entries are dropped here at once (as syslog(3)
// drops them) and it is probed again at most once every kProbeIntervalMs.
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/system_log.h"

namespace {

// How long a logger that could not be reached is left alone. A logger that
// starts meanwhile gets the entries from its next probe on.
constexpr long kProbeIntervalMs = 1000;
// Where syslog(3) sends its entries (_PATH_LOG).
constexpr char kLogSocket[] = "/dev/log";

long NowMs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whether syslog(3) could reach a logger now: a datagram socket connects to
// the log socket. A stream socket there (EPROTOTYPE) is left to syslog(3),
// which connects to that kind as well.
bool LoggerListens() {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // no probe: let syslog(3) try
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  static_assert(sizeof kLogSocket <= sizeof address.sun_path,
                "the log socket's path fits");
  std::memcpy(address.sun_path, kLogSocket, sizeof kLogSocket);
  const bool listens =
      connect(fd, reinterpret_cast<const sockaddr*>(&address),
              sizeof address) == 0 ||
      errno == EPROTOTYPE;
  close(fd);
  return listens;
}

class Syslog final : public SystemLog {
 public:
  explicit Syslog(const char* program) {
    if (program != nullptr) {
      std::strncpy(program_, program, sizeof program_ - 1);
    }
  }
  Syslog(const Syslog&) = delete;
  Syslog& operator=(const Syslog&) = delete;
  ~Syslog() override {
    if (open_) closelog();
  }

  void Write(const SystemLogRecord& record) override {
    if (record.empty()) return;
    if (!reachable_) {
      const long now = NowMs();
      if (probed_ && now - probedAtMs_ < kProbeIntervalMs) return;
      probed_ = true;
      probedAtMs_ = now;
      reachable_ = LoggerListens();
      if (!reachable_) return;
    }
    if (!open_) {
      // openlog keeps the pointer: program_ lives as long as the log.
      openlog(program_, LOG_PID, LOG_AUTHPRIV);
      open_ = true;
    }
    syslog(LOG_AUTHPRIV | LOG_INFO, "%s", SystemLogText(record).c_str());
  }

 private:
  char program_[kSystemLogProgramSize] = {};
  bool open_ = false;
  // Once a logger was reached, syslog(3) keeps its connection (and makes a
  // new one should the logger restart).
  bool reachable_ = false;
  bool probed_ = false;
  long probedAtMs_ = 0;
};

}  // namespace

std::unique_ptr<SystemLog> OpenSystemLog(const char* program) {
  return std::unique_ptr<SystemLog>(new Syslog(program));
}
