// The system's log, where the program leaves a record of every change it
// stores, as useradd and usermod do: syslog with the facility LOG_AUTHPRIV
// on Linux (system_log_posix.cc), the Application event log on Windows
// (system_log_win32.cc).
#ifndef DOVRELIN_PLATFORM_SYSTEM_LOG_H_
#define DOVRELIN_PLATFORM_SYSTEM_LOG_H_

#include <cstddef>
#include <memory>

class SystemLog {
 public:
  virtual ~SystemLog() = default;

  // Writes one entry: a line of text without a line end. Nothing is
  // reported back: a log that cannot be written never stops a change.
  virtual void Write(const char* entry) = 0;
};

// The machine's log, with entries under the name `program` (the syslog tag,
// the event source on Windows; at most kSystemLogProgramSize - 1
// characters are kept). Nothing is opened before the first entry, so a run
// that changes nothing never touches the log.
std::unique_ptr<SystemLog> OpenSystemLog(const char* program);

// Room for the program name, terminator included.
constexpr size_t kSystemLogProgramSize = 64;

#endif  // DOVRELIN_PLATFORM_SYSTEM_LOG_H_
