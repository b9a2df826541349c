// Strict mode's refusal of values that the classic readers (the argument
// scan, the line interpreter) would cut to their field or convert: each
// says why, for standard error.
#ifndef DOVRELIN_CLI_STRICT_VALUES_H_
#define DOVRELIN_CLI_STRICT_VALUES_H_

#include <string>

#include "cli/commands.h"

// Why `word` cannot go to `field` whole (it is longer than the field and
// the record keep), or empty. `label`: the option that names the field. A
// password is not shown.
std::string RefuseLongWord(const char* label, CommandField field,
                           const char* word);

// Why `text` is not a value of `field` (kMaxFiles: -1 to 2147483647,
// kMaxSize: -1 to 9223372036854775807, digits only), or empty.
std::string RefuseNumberText(CommandField field, const char* text);

#endif  // DOVRELIN_CLI_STRICT_VALUES_H_
