// The record a dovrelin-reg import or delete leaves in the system's log:
// one per run that changed something, after the change is stored, naming
// the acting user and what changed. Below the server's keys the record
// names hosts and users ("created host "ftp2"", "changed user "bob" of
// host "ftp1"", "deleted user ..."), elsewhere the keys themselves
// ("created key "HKEY_LOCAL_MACHINE\Software\X""). Never a value's data,
// so never a password. Names are quoted and escaped as in every record
// (cli/change_log.h); in a key path the backslashes are the separators.
#ifndef DOVRELIN_TOOLS_REG_CHANGE_LOG_H_
#define DOVRELIN_TOOLS_REG_CHANGE_LOG_H_

#include <cstddef>
#include <string>

#include "platform/system_log.h"
#include "tools/reg_tool.h"

// Most bytes of a record's list of changes; what does not fit is counted
// ("and 1234 more").
constexpr size_t kRegChangeListSize = 8192;

// The record of what an import or a delete changed; empty when nothing
// changed (or for any other command).
SystemLogRecord RegChangeRecord(const RegChanges& changes);

// Writes the record of `changes` to `log`; nothing when it is empty.
void LogRegChanges(SystemLog& log, const RegChanges& changes);

#endif  // DOVRELIN_TOOLS_REG_CHANGE_LOG_H_
