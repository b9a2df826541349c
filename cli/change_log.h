// The record each stored change leaves in the system's log (platform
// SystemLog): one entry per added, modified or removed user, and one summary
// per modify-all. Entries name the host, the user and what changed, in the
// words of the command language; never a password or its encoding. Commands
// that only read write nothing.
#ifndef DOVRELIN_CLI_CHANGE_LOG_H_
#define DOVRELIN_CLI_CHANGE_LOG_H_

#include <cstdint>
#include <string>

class HostConfig;
class SystemLog;
class UserAccount;

// The program's name in the log.
constexpr char kChangeLogProgram[] = "dovrelin";

// The values a modify or modify-all was given: texts empty and numbers -1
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
  // stored (cli/change_group.h). Empty without a log.
  std::string UserAdded(const HostConfig& host, const UserAccount& user) const;
  std::string UserModified(const HostConfig& host, const UserAccount& user,
                           const GivenValues& given) const;
  std::string UserRemoved(const HostConfig& host,
                          const UserAccount& user) const;

  // An add's entry (`entry`, from UserAdded) for an account whose
  // directory `directory` was not made: its last item, which names the
  // directory, becomes "no directory: WHY". Any other entry is returned as
  // it is.
  static std::string WithoutDirectory(std::string entry, const char* directory,
                                      const std::string& why);

  // Writes an entry made above; an empty one writes nothing.
  void Write(const std::string& entry);

  // `changed` accounts were stored, `failed` were not.
  void AllModified(const HostConfig& host, long changed, long failed,
                   const GivenValues& given);

 private:
  SystemLog* log_;
};

#endif  // DOVRELIN_CLI_CHANGE_LOG_H_
