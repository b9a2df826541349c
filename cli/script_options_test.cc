/*
 * Checks that the script words are found only in their exact spelling, and that taking them out
 * keeps the other arguments in order while reading them changes nothing. Take builds a writable
 * argument vector, runs TakeScriptOptions on it and returns the options with what was left; the
 * reading test builds its own vector so that it can look at it afterwards.
 */
#include "cli/script_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Scan {
  ScriptOptions options;
  std::vector<std::string> rest;
};

Scan Take(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into `args`, which must not change while `argv` is in use; `rest` gets
  // copies, so the result outlives both.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // The count leaves out the closing null pointer.
  int argc = static_cast<int>(args.size());
  Scan scan;
  scan.options = TakeScriptOptions(&argc, argv.data());
  for (int i = 0; i < argc; ++i) scan.rest.push_back(argv[i]);
  EXPECT_EQ(argv[argc], nullptr);
  return scan;
}

// The words are taken wherever they stand, as whole arguments only; the
// classic words keep their order.
TEST(ScriptOptionsTest, WholeWordsAnywhereAreTakenOut) {
  // "--json" stands right after "-p" to show that a word is taken even where a classic option's
  // value could stand.
  Scan s = Take({"dovrelin", "-add", "--strict", "bob", "-p", "--json",
                 "--dry-run", "-x", "5", "--atomic", "--password-stdin"});
  EXPECT_TRUE(s.options.strict);
  EXPECT_TRUE(s.options.json);
  EXPECT_TRUE(s.options.dryRun);
  EXPECT_TRUE(s.options.atomic);
  EXPECT_TRUE(s.options.passwordStdin);
  EXPECT_EQ(s.rest, (std::vector<std::string>{"dovrelin", "-add", "bob", "-p",
                                              "-x", "5"}));
}

TEST(ScriptOptionsTest, OtherSpellingsStayForTheClassicScan) {
  Scan s = Take({"dovrelin", "--STRICT", "--strict=1", "-strict", "--jsonx",
                 "x--json", "--help"});
  EXPECT_FALSE(s.options.strict);
  EXPECT_FALSE(s.options.json);
  // All seven arguments remain, the program name included.
  EXPECT_EQ(s.rest.size(), 7u);
}

// Reading the words leaves the command line as it is, for the scan.
TEST(ScriptOptionsTest, ReadingFindsTheWordsAndLeavesThemInPlace) {
  std::vector<std::string> args = {"dovrelin", "-mod", "--dry-run", "bob",
                                   "--atomic", "--DRY-RUN"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  const ScriptOptions options =
      ReadScriptOptions(static_cast<int>(argv.size()), argv.data());
  EXPECT_TRUE(options.dryRun);
  EXPECT_TRUE(options.atomic);
  EXPECT_FALSE(options.strict);
  EXPECT_STREQ("--dry-run", argv[2]);
  EXPECT_STREQ("--DRY-RUN", argv[5]);
  // The program name is never an option.
  std::string name = "--json";
  // No closing null is needed: with a count of 1 the loop never reads an element.
  char* alone[] = {&name[0]};
  EXPECT_FALSE(ReadScriptOptions(1, alone).json);
}

}  // namespace
