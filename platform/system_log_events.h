// The events of the system's log: one stable id per kind of record, and the
// message each id's text is formatted from. The same messages, with the
// same ids, are compiled into the event log's message file
// (event_messages.mc, dovrelin-messages.dll); the Windows tests format each
// id from that file and compare. The ids never change meaning: a new kind
// of record takes a new id.
//
// In a message, %N is the N-th insertion string. Names arrive already
// quoted and escaped by the writer (cli/change_log.h), so the messages
// carry no quotes of their own.
#ifndef DOVRELIN_PLATFORM_SYSTEM_LOG_EVENTS_H_
#define DOVRELIN_PLATFORM_SYSTEM_LOG_EVENTS_H_

#include <cstddef>
#include <cstdint>

enum SystemLogEvent : uint32_t {
  // An entry of older releases: the whole text as one string.
  kEventEntry = 1,
  // dovrelin: %1 user, %2 host, %3 acting user, %4 the account's values.
  kEventUserAdded = 1001,
  // dovrelin: %1 user, %2 host, %3 acting user, %4 each value changed.
  kEventUserModified = 1002,
  // dovrelin: %1 user, %2 host, %3 acting user.
  kEventUserRemoved = 1003,
  // dovrelin: %1 host, %2 acting user, %3 counts and the values given.
  kEventAllUsersModified = 1004,
  // dovrelin-reg: %1 the file, %2 acting user, %3 what was created,
  // changed and deleted.
  kEventRegistryImported = 1101,
  // dovrelin-reg: %1 the key, %2 acting user, %3 what was deleted.
  kEventRegistryDeleted = 1102,
};

struct SystemLogMessage {
  uint32_t event;
  const char* text;  // the message, %N for the insertion strings
};

// Every event, in the order of their ids.
extern const SystemLogMessage kSystemLogMessages[];
extern const size_t kSystemLogMessageCount;

// The message of `event`; null for an unknown one.
const char* SystemLogMessageOf(uint32_t event);

#endif  // DOVRELIN_PLATFORM_SYSTEM_LOG_EVENTS_H_
