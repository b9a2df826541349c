// The table of option words: each difference between the argument scan and
// the interpreter, and the refusals after "-all".
#include "cli/option_words.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WordCase {
  const char* option;
  OptionReader reader;
  bool allGiven;
  OptionVerdict verdict;
  const char* what;  // when the verdict is kAct: Describe's text
};

constexpr OptionReader kScan = OptionReader::kArguments;
constexpr OptionReader kLine = OptionReader::kLine;
constexpr OptionVerdict kAct = OptionVerdict::kAct;
constexpr OptionVerdict kInvalid = OptionVerdict::kInvalid;
constexpr OptionVerdict kUnknown = OptionVerdict::kUnknown;

std::string Describe(const OptionMatch& m) {
  static const char* const kCommands[] = {"add", "modify", "delete", "list"};
  static const char* const kFields[] = {"user",     "password", "full name",
                                        "max files", "max size", "done",
                                        "host"};
  switch (m.action) {
    case OptionAction::kUsage: return "usage";
    case OptionAction::kFlagWord: return "flag";
    case OptionAction::kAll: return "all";
    case OptionAction::kCommand:
      return kCommands[static_cast<int>(m.command)];
    case OptionAction::kField:
      return std::string("-> ") + kFields[static_cast<int>(m.field)];
    case OptionAction::kSeparator: return "separator";
    case OptionAction::kRunFile: return "file";
  }
  return "?";
}

TEST(OptionWordsTest, EachReaderMatchesAsItsColumnSays) {
  const WordCase cases[] = {
      // The scan takes the letter in any case, the interpreter as written.
      {"-KILL", kScan, false, kAct, "delete"},
      {"-KILL", kLine, false, kUnknown, ""},
      {"-Kill", kLine, false, kUnknown, ""},
      {"-kILL", kLine, false, kInvalid, ""},
      {"-kill", kLine, false, kAct, "delete"},
      {"/kill", kLine, false, kAct, "delete"},
      // Long words after "/": the scan refuses them, the interpreter not.
      {"/kill", kScan, false, kInvalid, ""},
      {"/k", kScan, false, kAct, "delete"},
      {"/mod", kScan, false, kInvalid, ""},
      {"/modIFY", kLine, false, kAct, "modify"},
      {"-M", kScan, false, kAct, "modify"},
      {"-LIST", kScan, false, kAct, "list"},
      {"-A", kScan, false, kAct, "add"},
      // Words only the scan knows.
      {"-?x", kScan, false, kAct, "usage"},
      {"-?", kLine, false, kUnknown, ""},
      {"-f", kScan, false, kAct, "file"},
      {"-f", kLine, false, kUnknown, ""},
      {"-fx", kScan, false, kInvalid, ""},
      // Flag words come first; "-x" takes anything after its letter.
      {"-active", kLine, false, kAct, "flag"},
      {"-Active", kLine, false, kUnknown, ""},
      {"-Active", kScan, false, kAct, "flag"},
      {"-aLL", kLine, false, kAct, "all"},
      {"-ALL", kLine, false, kUnknown, ""},
      {"-xyz", kLine, false, kAct, "-> max files"},
      {"-c;", kLine, false, kAct, "separator"},
      {"-c;;", kScan, false, kInvalid, ""},
      {"-n", kScan, false, kAct, "-> full name"},
      {"-u", kLine, false, kAct, "-> user"},
      {"-q", kScan, false, kUnknown, ""},
      {"-", kLine, false, kUnknown, ""},
      // After "-all": an add is refused by the scan only; the other
      // commands and the user fields by both; the host and limits by none.
      {"-add", kScan, true, kInvalid, ""},
      {"-add", kLine, true, kAct, "add"},
      {"-f", kScan, true, kInvalid, ""},
      {"-list", kLine, true, kInvalid, ""},
      {"-p", kScan, true, kInvalid, ""},
      {"-h", kLine, true, kAct, "-> host"},
      {"-s", kScan, true, kAct, "-> max size"},
  };
  for (const WordCase& c : cases) {
    FlagMasks masks;
    const OptionMatch match = MatchOption(c.reader, c.option, c.allGiven, masks);
    const char* who = c.reader == kScan ? "scan" : "line";
    EXPECT_EQ(c.verdict, match.verdict) << who << " " << c.option;
    if (c.verdict == kAct) {
      EXPECT_EQ(c.what, Describe(match)) << who << " " << c.option;
    }
  }
}

}  // namespace
