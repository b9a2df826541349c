// The exit statuses of "--strict": one documented, stable number for each
// outcome a script can branch on, and the cause a printed line reports. The
// numbers follow useradd(8) where it has one (9: the name is in use) and
// sysexits.h for the rest; 1 is grep's "nothing found".
#ifndef DOVRELIN_CLI_STRICT_STATUS_H_
#define DOVRELIN_CLI_STRICT_STATUS_H_

#include <cstddef>

enum StrictStatus : int {
  kStrictSuccess = 0,
  kStrictNothingFound = 1,   // a listing found no user
  kStrictPartial = 3,        // a line of a stream or a user of -all failed
  kStrictNothingStored = 4,  // --atomic: a line failed, nothing was stored
  kStrictUserExists = 9,     // useradd's "username already in use"
  kStrictUsage = 64,         // EX_USAGE: option, missing user, bad value
  kStrictNoInput = 66,       // EX_NOINPUT: a command file cannot be opened
  kStrictNoUser = 67,        // EX_NOUSER: the user does not exist
  kStrictNoHost = 68,        // EX_NOHOST: no such host
  kStrictStoreFailed = 74,   // EX_IOERR: the store or a library failed
  kStrictRefusedByHost = 77  // EX_NOPERM: refused by the kind of host
};

// The status of the failure that the line `text` (`length` bytes, its line
// end included or not) reports, or kStrictSuccess when it reports none. A
// failure is a line beginning "ERR", "unknown option", "User \"" (a
// stream line's refused user name) or "No hostname". The JSON output's
// "error" outcome is exactly this judgement (cli/json_lines.h).
StrictStatus StrictStatusOfLine(const char* text, size_t length);

#endif  // DOVRELIN_CLI_STRICT_STATUS_H_
