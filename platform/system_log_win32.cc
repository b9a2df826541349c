// The system's log on Windows: the Application event log, through an event
// source named after the program (RegisterEventSourceA, ReportEventA).
// Entries are information events, id 1, with the entry text as their one
// string. The installer registers dovrelin-messages.dll (event_messages.mc)
// as the source's message file, whose message 1 is that string alone, so
// the event viewer shows the entry as the event's description.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>

#include "platform/system_log.h"

namespace {

// The event id of every entry: one kind of event, a stored change.
constexpr DWORD kChangeEventId = 1;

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

  void Write(const char* entry) override {
    if (source_ == nullptr && !tried_) {
      tried_ = true;
      source_ = RegisterEventSourceA(nullptr, program_);
    }
    if (source_ == nullptr) return;
    const char* strings[] = {entry};
    ReportEventA(source_, EVENTLOG_INFORMATION_TYPE, 0, kChangeEventId,
                 nullptr, 1, 0, strings, nullptr);
  }

 private:
  char program_[kSystemLogProgramSize] = {};
  HANDLE source_ = nullptr;
  bool tried_ = false;
};

}  // namespace

std::unique_ptr<SystemLog> OpenSystemLog(const char* program) {
  return std::unique_ptr<SystemLog>(new EventLog(program));
}
