// The system's log on Windows: the Application event log, through an event
// source named after the program (RegisterEventSourceA, ReportEventA).
// Records are information events with the record's event id
// (system_log_events.h) and its insertion strings. The installer registers
// dovrelin-messages.dll (event_messages.mc) as the source's message file,
// which holds each id's message, so the event viewer shows the record's
// text as the event's description. Each event carries the user of the
// process's token, whom the viewer names as the event's user.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>

#include "platform/system_log_events.h"

#include "platform/system_log.h"

namespace {

// The most insertion strings a record carries (system_log_events.h).
constexpr size_t kMaxInsertionStrings = 8;

// Room for the token's user: the TOKEN_USER record and the largest SID.
constexpr DWORD kTokenUserSize = sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE;

// The process token's user, copied into `sid` (kTokenUserSize bytes);
// false when the token cannot be read, and the event then names no user.
bool ProcessUser(unsigned char* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(TOKEN_USER) unsigned char buffer[kTokenUserSize];
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  if (!ok) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  return IsValidSid(user) && CopySid(kTokenUserSize, sid, user);
}

class EventLog final : public SystemLog {
 public:
  explicit EventLog(const char* program) {
    if (program != nullptr) {
      std::strncpy(program_, program, sizeof program_ - 1);
    }
  }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  ~EventLog() override {
    if (source_ != nullptr) DeregisterEventSource(source_);
  }

  void Write(const SystemLogRecord& record) override {
    if (record.empty()) return;
    if (source_ == nullptr && !tried_) {
      tried_ = true;
      source_ = RegisterEventSourceA(nullptr, program_);
      hasUser_ = ProcessUser(user_);
    }
    if (source_ == nullptr) return;
    const char* strings[kMaxInsertionStrings] = {};
    WORD count = 0;
    for (const std::string& s : record.strings) {
      if (count == kMaxInsertionStrings) break;
      strings[count++] = s.c_str();
    }
    ReportEventA(source_, EVENTLOG_INFORMATION_TYPE, 0, record.event,
                 hasUser_ ? static_cast<PSID>(user_) : nullptr, count, 0,
                 strings, nullptr);
  }

 private:
  char program_[kSystemLogProgramSize] = {};
  HANDLE source_ = nullptr;
  bool tried_ = false;
  alignas(SID) unsigned char user_[kTokenUserSize] = {};
  bool hasUser_ = false;
};

}  // namespace

std::unique_ptr<SystemLog> OpenSystemLog(const char* program) {
  return std::unique_ptr<SystemLog>(new EventLog(program));
}
