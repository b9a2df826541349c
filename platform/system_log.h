// The system's log, where the program leaves a record of every change it
// stores, as useradd and usermod do: syslog with the facility LOG_AUTHPRIV
// on Linux (system_log_posix.cc), the Application event log on Windows
// (system_log_win32.cc).
//
// A record is an event id (system_log_events.h: one per kind of change)
// and its insertion strings. Windows keeps the two as they are, and the
// event viewer formats the text from the message file
// (event_messages.mc); syslog gets the same text, formatted here from the
// same messages (SystemLogText).
#ifndef DOVRELIN_PLATFORM_SYSTEM_LOG_H_
#define DOVRELIN_PLATFORM_SYSTEM_LOG_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One record: event 0 is none (nothing is written).
struct SystemLogRecord {
  uint32_t event = 0;
  std::vector<std::string> strings;  // %1, %2, ... of the event's message

  bool empty() const { return event == 0; }
};

class SystemLog {
 public:
  virtual ~SystemLog() = default;

  // Writes one record. Nothing is reported back: a log that cannot be
  // written never stops a change.
  virtual void Write(const SystemLogRecord& record) = 0;
};

// The machine's log, with entries under the name `program` (the syslog tag,
// the event source on Windows; at most kSystemLogProgramSize - 1
// characters are kept). Nothing is opened before the first entry, so a run
// that changes nothing never touches the log.
std::unique_ptr<SystemLog> OpenSystemLog(const char* program);

// The text of `record` as the message file formats it: the event's message
// with %N replaced by the N-th insertion string (an insertion string is
// never read for insertions itself), and a missing one left empty. An
// unknown event's text is its strings joined by "; ".
std::string SystemLogText(const SystemLogRecord& record);

// Room for the program name, terminator included.
constexpr size_t kSystemLogProgramSize = 64;

#endif  // DOVRELIN_PLATFORM_SYSTEM_LOG_H_
