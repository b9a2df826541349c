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

// The change log of one session (cli/session.h).
class ChangeLog {
 public:
  // Entries go to `log` (not owned); null writes none.
  explicit ChangeLog(SystemLog* log) : log_(log) {}
  ChangeLog(const ChangeLog&) = delete;
  ChangeLog& operator=(const ChangeLog&) = delete;

  // The entry of one change of `user` (as it is being stored), built while
  // the objects are at hand and written with Write once the change is
  // stored (cli/change_group.h). Empty without a log. A modify's entry
  // names each value that differs from `before`, and "password changed"
  // when a password was given.
  SystemLogRecord UserAdded(const HostConfig& host,
                            const UserAccount& user) const;
  SystemLogRecord UserModified(const HostConfig& host,
                               const AccountValues& before,
                               const UserAccount& user,
                               bool passwordGiven) const;
  SystemLogRecord UserRemoved(const HostConfig& host,
                              const UserAccount& user) const;

  // An add's entry (`entry`, from UserAdded) for an account whose
  // directory `directory` was not made: its last item, which names the
  // directory, becomes "no directory: WHY". Any other entry is returned as
  // it is.
  static SystemLogRecord WithoutDirectory(SystemLogRecord entry,
                                          const char* directory,
                                          const std::string& why);

  // Writes an entry made above; an empty one writes nothing.
  void Write(const SystemLogRecord& entry);

  // `changed` accounts were stored, `failed` were not.
  void AllModified(const HostConfig& host, long changed, long failed,
                   const GivenValues& given);
  // The same entry, to be written once its changes are stored (empty
  // without a log).
  SystemLogRecord AllModifiedRecord(const HostConfig& host, long changed,
                                    long failed,
                                    const GivenValues& given) const;

 private:
  SystemLog* log_;
};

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
