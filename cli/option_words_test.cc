// The table of option words: each difference between the argument scan and
// the interpreter, and the refusals after "-all".
#include "cli/option_words.h"

#include <gtest/gtest.h>

namespace {

struct WordCase {
  const char* option;
  OptionReader reader;
  bool allGiven;
  OptionVerdict verdict;
  OptionAction action;  // when the verdict is kAct
};

constexpr OptionReader kScan = OptionReader::kArguments;
constexpr OptionReader kLine = OptionReader::kLine;
constexpr OptionVerdict kAct = OptionVerdict::kAct;
constexpr OptionVerdict kInvalid = OptionVerdict::kInvalid;
constexpr OptionVerdict kUnknown = OptionVerdict::kUnknown;

TEST(OptionWordsTest, EachReaderMatchesAsItsColumnSays) {
  const WordCase cases[] = {
      // The scan takes the letter in any case, the interpreter as written.
      {"-KILL", kScan, false, kAct, OptionAction::kDelete},
      {"-KILL", kLine, false, kUnknown, OptionAction::kUsage},
      {"-Kill", kLine, false, kUnknown, OptionAction::kUsage},
      {"-kILL", kLine, false, kInvalid, OptionAction::kUsage},
      {"-kill", kLine, false, kAct, OptionAction::kDelete},
      {"/kill", kLine, false, kAct, OptionAction::kDelete},
      // Long words after "/": the scan refuses them, the interpreter not.
      {"/kill", kScan, false, kInvalid, OptionAction::kUsage},
      {"/k", kScan, false, kAct, OptionAction::kDelete},
      {"/mod", kScan, false, kInvalid, OptionAction::kUsage},
      {"/modIFY", kLine, false, kAct, OptionAction::kModify},
      {"-M", kScan, false, kAct, OptionAction::kModify},
      // Words only the scan knows.
      {"-?x", kScan, false, kAct, OptionAction::kUsage},
      {"-?", kLine, false, kUnknown, OptionAction::kUsage},
      {"-f", kScan, false, kAct, OptionAction::kRunFile},
      {"-f", kLine, false, kUnknown, OptionAction::kUsage},
      {"-fx", kScan, false, kInvalid, OptionAction::kUsage},
      // Flag words come first; "-x" takes anything after its letter.
      {"-active", kLine, false, kAct, OptionAction::kFlagWord},
      {"-Active", kLine, false, kUnknown, OptionAction::kUsage},
      {"-Active", kScan, false, kAct, OptionAction::kFlagWord},
      {"-xyz", kLine, false, kAct, OptionAction::kMaxFiles},
      {"-c;", kLine, false, kAct, OptionAction::kSeparator},
      {"-c;;", kScan, false, kInvalid, OptionAction::kUsage},
      {"-q", kScan, false, kUnknown, OptionAction::kUsage},
      {"-", kLine, false, kUnknown, OptionAction::kUsage},
      // After "-all": an add is refused by the scan only; the other
      // commands and the user fields by both; the host and limits by none.
      {"-add", kScan, true, kInvalid, OptionAction::kAdd},
      {"-add", kLine, true, kAct, OptionAction::kAdd},
      {"-f", kScan, true, kInvalid, OptionAction::kRunFile},
      {"-list", kLine, true, kInvalid, OptionAction::kList},
      {"-p", kScan, true, kInvalid, OptionAction::kPassword},
      {"-h", kLine, true, kAct, OptionAction::kHost},
      {"-s", kScan, true, kAct, OptionAction::kMaxSize},
  };
  for (const WordCase& c : cases) {
    FlagMasks masks;
    const OptionMatch match = MatchOption(c.reader, c.option, c.allGiven, masks);
    const char* who = c.reader == kScan ? "scan" : "line";
    EXPECT_EQ(c.verdict, match.verdict) << who << " " << c.option;
    if (c.verdict == kAct) {
      EXPECT_EQ(c.action, match.action) << who << " " << c.option;
    }
  }
}

}  // namespace
