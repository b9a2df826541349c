// How the records of the system's log name the acting user.
#include "cli/change_log.h"

#include <gtest/gtest.h>

#include "platform/system.h"

namespace {

TEST(ActingUserText, NamesTheLoginAndTheUid) {
  const struct {
    ActingUser user;
    const char* text;
  } cases[] = {
      {{"alice", "alice", true, 1000}, "\"alice\" (uid 1000)"},
      // sudo: the login stays, the real user id is root's.
      {{"alice", "root", true, 0}, "\"alice\" as \"root\" (uid 0)"},
      // No login session (a service, cron): the account of the uid.
      {{"", "backup", true, 34}, "\"backup\" (uid 34)"},
      {{"", "", true, 4711}, "uid 4711"},
      // Windows: the process's user, no uid.
      {{"Administrator", "Administrator", false, 0}, "\"Administrator\""},
      {{"", "", false, 0}, "an unknown user"},
      // Names are quoted and escaped as every name of a record.
      {{"a\"b\n", "a\"b\n", true, 5}, "\"a\\x22b\\x0A\" (uid 5)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, ActingUserText(c.user)) << c.text;
  }
}

}  // namespace
