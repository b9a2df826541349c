// A record's text, formatted from its event's message as the message file
// formats it on Windows.
#include "platform/system_log_events.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system_log.h"

namespace {

TEST(SystemLogText, InsertsTheStringsIntoTheEventsMessage) {
  const struct {
    SystemLogRecord record;
    const char* text;
  } cases[] = {
      {{kEventUserRemoved, {"\"anna\"", "\"sales\"", "\"root\" (uid 0)"}},
       "removed user \"anna\" from host \"sales\" by \"root\" (uid 0)"},
      // An insertion string is never read for insertions itself.
      {{kEventAllUsersModified, {"\"%2\"", "%3", "1 changed"}},
       "modified all users of host \"%2\" by %3: 1 changed"},
      // A missing string is left empty.
      {{kEventRegistryDeleted, {"\"Software\\A\""}},
       "deleted registry key \"Software\\A\" by : "},
      {{kEventEntry, {"a whole entry"}}, "a whole entry"},
      // An unknown event: its strings.
      {{999, {"a", "b"}}, "a; b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, SystemLogText(c.record)) << c.record.event;
  }
}

}  // namespace
