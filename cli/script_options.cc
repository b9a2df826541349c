// The script options' words and their removal from the command line.
#include "cli/script_options.h"

#include <cstring>

namespace {

struct ScriptWord {
  const char* word;
  bool ScriptOptions::*flag;
};

// Both functions below search this table, so a new word needs only a row here and its field in
// ScriptOptions.
constexpr ScriptWord kScriptWords[] = {
    {"--strict", &ScriptOptions::strict},
    {"--json", &ScriptOptions::json},
    {"--dry-run", &ScriptOptions::dryRun},
    {"--atomic", &ScriptOptions::atomic},
    {"--password-stdin", &ScriptOptions::passwordStdin},
};

}  // namespace

ScriptOptions TakeScriptOptions(int* argc, char** argv) {
  ScriptOptions options;
  // Next slot to fill; starting at 1 keeps the program name. It never passes `i`, so no unread
  // argument is overwritten.
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    bool taken = false;
    for (const ScriptWord& w : kScriptWords) {
      if (std::strcmp(argv[i], w.word) == 0) {
        options.*w.flag = true;
        taken = true;
        break;
      }
    }
    if (!taken) argv[kept++] = argv[i];
  }
  // With nothing taken out, the caller's own terminator is still in place.
  if (kept < *argc) argv[kept] = nullptr;
  *argc = kept;
  return options;
}

ScriptOptions ReadScriptOptions(int argc, char* const* argv) {
  ScriptOptions options;
  for (int i = 1; i < argc; ++i) {
    for (const ScriptWord& w : kScriptWords) {
      if (std::strcmp(argv[i], w.word) == 0) options.*w.flag = true;
    }
  }
  return options;
}
