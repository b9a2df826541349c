// What a dry run ("--dry-run") shows of each change beside its result
// line: every value the change would write, its stored form before and
// after, from the writes the preview of the registry holds
// (platform/preview_registry.h). A password's stored form is never shown:
// it is only "changed".
//
// In the classic output a change's values follow its result line, one line
// each, indented so that no reader takes them for a result line:
//   OK: user anna modified in sales
//     FtpMaxFiles: 4 -> 10
//     Password: changed
// A value that was not there reads "(none)" before, one removed "(none)"
// after. A text is written between double quotes, a number in decimal, any
// other form as "hex:" and its bytes. In the JSON output the same values
// are the result object's "changes" member (docs/json.md).
#ifndef DOVRELIN_CLI_PREVIEW_LINES_H_
#define DOVRELIN_CLI_PREVIEW_LINES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/preview_registry.h"

// One value a change writes: the first stored form the change found and the
// last it left, when a change writes one value more than once.
struct ValueChange {
  std::string name;
  bool secret = false;  // a password: shown only as changed
  bool hadOld = false;
  uint32_t oldType = kRegNone;
  std::string oldData;
  bool hasNew = false;
  uint32_t newType = kRegNone;
  std::string newData;
};

// The value writes among held[from ...], in the order each value was first
// written; a value written back to its stored form is left out.
std::vector<ValueChange> ValueChangesOf(const std::vector<HeldChange>& held,
                                        size_t from);

// The classic lines of `changes` (each "  NAME: OLD -> NEW\n").
std::string PreviewLines(const std::vector<ValueChange>& changes);

// `object`, one JSON object and its line end, with a "changes" member
// holding `changes` added last.
std::string WithJsonChanges(const std::string& object,
                            const std::vector<ValueChange>& changes);

#endif  // DOVRELIN_CLI_PREVIEW_LINES_H_
