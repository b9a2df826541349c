// The messages of the system log's events, and a record's text formatted
// from them (SystemLogText): what syslog gets, and what the event viewer
// shows from the message file. Keep event_messages.mc in step.
#include "platform/system_log_events.h"

#include <cstddef>
#include <string>

#include "platform/system_log.h"

const SystemLogMessage kSystemLogMessages[] = {
    {kEventEntry, "%1"},
    {kEventUserAdded, "added user %1 to host %2 by %3: %4"},
    {kEventUserModified, "modified user %1 on host %2 by %3: %4"},
    {kEventUserRemoved, "removed user %1 from host %2 by %3"},
    {kEventAllUsersModified, "modified all users of host %1 by %2: %3"},
    {kEventRegistryImported, "imported %1 into the registry by %2: %3"},
    {kEventRegistryDeleted, "deleted registry key %1 by %2: %3"},
};
const size_t kSystemLogMessageCount =
    sizeof kSystemLogMessages / sizeof kSystemLogMessages[0];

const char* SystemLogMessageOf(uint32_t event) {
  for (const SystemLogMessage& message : kSystemLogMessages) {
    if (message.event == event) return message.text;
  }
  return nullptr;
}

std::string SystemLogText(const SystemLogRecord& record) {
  std::string text;
  const char* message = SystemLogMessageOf(record.event);
  if (message == nullptr) {
    for (const std::string& s : record.strings) {
      if (!text.empty()) text += "; ";
      text += s;
    }
    return text;
  }
  for (const char* c = message; *c != '\0'; ++c) {
    if (c[0] == '%' && c[1] >= '1' && c[1] <= '9') {
      const size_t index = static_cast<size_t>(c[1] - '1');
      if (index < record.strings.size()) text += record.strings[index];
      ++c;
    } else {
      text += *c;
    }
  }
  return text;
}
