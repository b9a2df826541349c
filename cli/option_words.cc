// The table of option words and its matching.
#include "cli/option_words.h"

#include <cstring>

#include "platform/text.h"

namespace {

// How a reader matches a row (`option` is the whole argument, its prefix
// "-" or "/" included; "the rest" is what follows the prefix).
enum class Match {
  kNo,            // this reader does not know the word
  kLetterOnly,    // nothing after the letter
  kAnySuffix,     // anything may follow the letter
  kOneMore,       // exactly one character after the letter
  kWordAnyCase,   // the rest is the word, in any case
  kWordDashed,    // the same, and only after "-", never "/"
  kWordExact,     // the rest is the word, as written
  kFlagWord,      // one of the eight flag words (ApplyFlagWord)
};

struct OptionWord {
  char letter;       // lower case
  const char* word;  // for the kWord* matches
  Match arguments;   // the scan's match
  Match line;        // the interpreter's match
  OptionAction action;
  UserCommand command;  // kCommand
  CommandField field;   // kField
  bool argumentsRefuseAfterAll;
  bool lineRefusesAfterAll;
};

constexpr OptionAction kCommand = OptionAction::kCommand;
constexpr OptionAction kField = OptionAction::kField;
constexpr UserCommand kAdd = UserCommand::kAdd;  // also: no command
constexpr CommandField kUser = CommandField::kUser;  // also: no field

// Rows of one letter are tried in order. The flag word is the first row of
// "a", "c", "h" and "s".
constexpr OptionWord kOptionWords[] = {
    // letter word    scan                line                action                   command               field                     refused after -all: scan, line
    {'?', nullptr,  Match::kAnySuffix,   Match::kNo,          OptionAction::kUsage,     kAdd,                 kUser,                    false, false},
    {'a', nullptr,  Match::kFlagWord,    Match::kFlagWord,    OptionAction::kFlagWord,  kAdd,                 kUser,                    false, false},
    {'a', "all",    Match::kWordAnyCase, Match::kWordAnyCase, OptionAction::kAll,       kAdd,                 kUser,                    false, false},
    {'a', nullptr,  Match::kLetterOnly,  Match::kLetterOnly,  kCommand,                 kAdd,                 kUser,                    true,  false},
    {'a', "add",    Match::kWordAnyCase, Match::kWordAnyCase, kCommand,                 kAdd,                 kUser,                    true,  false},
    {'c', nullptr,  Match::kFlagWord,    Match::kFlagWord,    OptionAction::kFlagWord,  kAdd,                 kUser,                    false, false},
    {'c', nullptr,  Match::kOneMore,     Match::kOneMore,     OptionAction::kSeparator, kAdd,                 kUser,                    false, false},
    {'f', nullptr,  Match::kLetterOnly,  Match::kNo,          OptionAction::kRunFile,   kAdd,                 kUser,                    true,  false},
    {'h', nullptr,  Match::kFlagWord,    Match::kFlagWord,    OptionAction::kFlagWord,  kAdd,                 kUser,                    false, false},
    {'h', nullptr,  Match::kLetterOnly,  Match::kLetterOnly,  kField,                   kAdd,                 CommandField::kHost,      false, false},
    {'k', "kill",   Match::kWordDashed,  Match::kWordExact,   kCommand,                 UserCommand::kDelete, kUser,                    true,  true},
    {'k', nullptr,  Match::kLetterOnly,  Match::kLetterOnly,  kCommand,                 UserCommand::kDelete, kUser,                    true,  true},
    {'l', "list",   Match::kWordAnyCase, Match::kWordAnyCase, kCommand,                 UserCommand::kList,   kUser,                    true,  true},
    {'l', nullptr,  Match::kLetterOnly,  Match::kLetterOnly,  kCommand,                 UserCommand::kList,   kUser,                    true,  true},
    {'m', "mod",    Match::kWordDashed,  Match::kWordAnyCase, kCommand,                 UserCommand::kModify, kUser,                    true,  true},
    {'m', "modify", Match::kWordDashed,  Match::kWordAnyCase, kCommand,                 UserCommand::kModify, kUser,                    true,  true},
    {'m', "m",      Match::kWordDashed,  Match::kWordAnyCase, kCommand,                 UserCommand::kModify, kUser,                    true,  true},
    {'n', nullptr,  Match::kLetterOnly,  Match::kLetterOnly,  kField,                   kAdd,                 CommandField::kFullName,  true,  true},
    {'p', nullptr,  Match::kLetterOnly,  Match::kLetterOnly,  kField,                   kAdd,                 CommandField::kPassword,  true,  true},
    {'s', nullptr,  Match::kFlagWord,    Match::kFlagWord,    OptionAction::kFlagWord,  kAdd,                 kUser,                    false, false},
    {'s', nullptr,  Match::kLetterOnly,  Match::kLetterOnly,  kField,                   kAdd,                 CommandField::kMaxSize,   false, false},
    {'u', nullptr,  Match::kLetterOnly,  Match::kLetterOnly,  kField,                   kAdd,                 CommandField::kUser,      true,  true},
    {'x', nullptr,  Match::kAnySuffix,   Match::kAnySuffix,   kField,                   kAdd,                 CommandField::kMaxFiles,  false, false},
};

bool Matches(Match match, const char* option, const char* word,
             FlagMasks& masks) {
  const char* rest = option + 1;
  switch (match) {
    case Match::kNo:
      return false;
    case Match::kLetterOnly:
      return option[2] == '\0';
    case Match::kAnySuffix:
      return true;
    case Match::kOneMore:
      return option[2] != '\0' && option[3] == '\0';
    case Match::kWordAnyCase:
      return EqualsNoCase(rest, word);
    case Match::kWordDashed:
      return option[0] == '-' && EqualsNoCase(rest, word);
    case Match::kWordExact:
      return std::strcmp(rest, word) == 0;
    case Match::kFlagWord:
      return ApplyFlagWord(masks, option);
  }
  return false;
}

}  // namespace

OptionMatch MatchOption(OptionReader reader, const char* option,
                        bool allGiven, FlagMasks& masks) {
  const bool arguments = reader == OptionReader::kArguments;
  const char letter = arguments ? LowerAscii(option[1]) : option[1];
  bool known = false;
  for (const OptionWord& row : kOptionWords) {
    if (row.letter != letter) continue;
    const Match match = arguments ? row.arguments : row.line;
    if (match == Match::kNo) continue;
    known = true;
    if (!Matches(match, option, row.word, masks)) continue;
    const bool refused =
        arguments ? row.argumentsRefuseAfterAll : row.lineRefusesAfterAll;
    return {allGiven && refused ? OptionVerdict::kInvalid : OptionVerdict::kAct,
            row.action, row.command, row.field};
  }
  return {known ? OptionVerdict::kInvalid : OptionVerdict::kUnknown,
          OptionAction::kUsage, kAdd, kUser};
}
