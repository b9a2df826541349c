// The record each stored change leaves in the system's log (platform
// SystemLog): one entry per added, modified or removed user, and one summary
// per modify-all. Entries name the host, the user, the acting user and what
// changed (a modify: each value it changed, old -> new), in the words of
// the command language; never a password or its encoding. Each kind of
// entry has its event id (platform/system_log_events.h) and carries its
// parts as the event's insertion strings. Commands that only read write
// nothing.
#ifndef DOVRELIN_CLI_CHANGE_LOG_H_
#define DOVRELIN_CLI_CHANGE_LOG_H_

#include <cstdint>
#include <string>

#include "platform/system_log.h"

class HostConfig;
class UserAccount;
struct ActingUser;

// The program's name in the log.
constexpr char kChangeLogProgram[] = "dovrelin";

// From now on entries go to `log` (not owned); null writes none.
void SetChangeLog(SystemLog* log);

// The values of an account that a modify may change, as they were before
// it (for the entry's old -> new).
struct AccountValues {
  std::string fullName;
  uint32_t flags = 0;
  int32_t maxFiles = 0;
  uint64_t maxSpace = 0;
};
AccountValues ValuesOf(const UserAccount& user);

// The values a modify-all was given: texts empty and numbers -1
// when not given. The password is only looked at for being given.
struct GivenValues {
  bool passwordGiven = false;
  const char* fullName = "";
  int32_t setMask = -1;
  int32_t clearMask = -1;
  int32_t maxFiles = -1;
  int64_t maxSize = -1;
};

// The entry of one change of `user` (as it is being stored), built while the
// objects are at hand and written with WriteChangeLog once the change is
// stored (cli/change_group.h). Empty while no log is set. A modify's entry
// names each value that differs from `before`, and "password changed"
// when a password was given.
SystemLogRecord UserAddedEntry(const HostConfig& host, const UserAccount& user);
SystemLogRecord UserModifiedEntry(const HostConfig& host,
                                  const AccountValues& before,
                                  const UserAccount& user, bool passwordGiven);
SystemLogRecord UserRemovedEntry(const HostConfig& host,
                                 const UserAccount& user);

// Writes an entry made above; an empty one writes nothing.
void WriteChangeLog(const SystemLogRecord& entry);

// `changed` accounts were stored, `failed` were not.
void LogAllModified(const HostConfig& host, long changed, long failed,
                    const GivenValues& given);

// The pieces every record is made of, for the records of other programs
// (tools/reg_change_log.h) too.

// `text` between double quotes, with the bytes a log line must not carry
// (control characters, the quote and the backslash) written as \xNN.
std::string LogQuoted(const char* text);

// The acting user as a record names them: on POSIX the login name and the
// real user id, `"alice" (uid 1000)`, and the account of that id where it
// is another (`"alice" as "root" (uid 0)` under sudo); on Windows the
// process's user, `"alice"` (the event carries the user's SID as well).
std::string ActingUserText(const ActingUser& user);
// The text of this process's user, found once.
const std::string& ProcessActingUserText();

#endif  // DOVRELIN_CLI_CHANGE_LOG_H_
