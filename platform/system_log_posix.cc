// The system's log on POSIX systems: syslog(3), facility LOG_AUTHPRIV, the
// facility of account changes, with the process id in every entry.
#include <syslog.h>

#include <cstddef>
#include <cstring>

#include "platform/system_log.h"

namespace {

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

  void Write(const char* entry) override {
    if (!open_) {
      // openlog keeps the pointer: program_ lives as long as the log.
      openlog(program_, LOG_PID, LOG_AUTHPRIV);
      open_ = true;
    }
    syslog(LOG_AUTHPRIV | LOG_INFO, "%s", entry);
  }

 private:
  char program_[kSystemLogProgramSize] = {};
  bool open_ = false;
};

}  // namespace

std::unique_ptr<SystemLog> OpenSystemLog(const char* program) {
  return std::unique_ptr<SystemLog>(new Syslog(program));
}
