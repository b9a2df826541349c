// The option words of a command, in one table read by both readers of
// commands: the argument scan (front_end.cc) and the line interpreter
// (interpreter.cc). Where the two treat a word differently, the table says
// so in a column of its own: how each matches it, and whether each refuses
// it once "-all" was given. What a word then does is each reader's own.
#ifndef DOVRELIN_CLI_OPTION_WORDS_H_
#define DOVRELIN_CLI_OPTION_WORDS_H_

#include "cli/commands.h"

// Who reads the option.
enum class OptionReader {
  kArguments,  // the scan of the command line; the letter in any case
  kLine,       // the interpreter of a command line; the letter as written
};

// What an option word asks for.
enum class OptionAction {
  kUsage,      // print the usage
  kFlagWord,   // one of the eight flag words (already applied to the masks)
  kAll,        // modify-all
  kCommand,    // the command `command`; the next word is its user
  kField,      // the next word goes to `field`
  kSeparator,  // a new field separator: the option's third character
  kRunFile,    // run the file the next argument names
};

enum class OptionVerdict {
  kAct,      // do `action`
  kInvalid,  // a known letter, but no word of it matches (or "-all" refuses
             // it): "ERR invalid option"
  kUnknown,  // no word begins with this letter for this reader
};

struct OptionMatch {
  OptionVerdict verdict;
  OptionAction action;
  UserCommand command;  // kCommand
  CommandField field;   // kField
};

// Matches `option` ("-" or "/" and at least one more character) against the
// table for `reader`; `allGiven` tells whether "-all" came before. A flag
// word is applied to `masks` as it matches.
OptionMatch MatchOption(OptionReader reader, const char* option,
                        bool allGiven, FlagMasks& masks);

#endif  // DOVRELIN_CLI_OPTION_WORDS_H_
