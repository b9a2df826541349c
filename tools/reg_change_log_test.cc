// What dovrelin-reg's imports and deletions record: which keys they
// created, changed or deleted, in words of hosts and users below the
// server's keys, one record per run, and nothing for a run that changed
// nothing or failed.
#include "tools/reg_change_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/change_log.h"
#include "platform/registry.h"
#include "platform/system_log.h"
#include "platform/system_log_events.h"
#include "platform/testing/faulty_registry.h"
#include "platform/testing/memory_registry.h"
#include "tools/reg_tool.h"

namespace {

constexpr char kHosts[] = "HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains";

// The system's log, as the records written to it.
class RecordingLog : public SystemLog {
 public:
  void Write(const SystemLogRecord& record) override {
    records.push_back(record);
  }
  std::vector<SystemLogRecord> records;
};

class RegChangeLogTest : public ::testing::Test {
 protected:
  // Host ftp1 with users bob and eve; a key of another program.
  void SetUp() override {
    ASSERT_EQ(0, Import("REGEDIT4\n\n"
                        "[" + std::string(kHosts) + "\\ftp1]\n\"Flags\"=dword:0\n\n"
                        "[" + std::string(kHosts) + "\\ftp1\\Users\\bob]\n"
                        "\"Password\"=\"secret-hash\"\n\n"
                        "[" + std::string(kHosts) + "\\ftp1\\Users\\eve]\n\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"A\"=\"1\"\n"));
  }

  int Run(const std::vector<std::string>& args, const std::string& input = "") {
    std::string out;
    err_.clear();
    return RunRegTool(
        args, registry_,
        [&input](std::string* bytes) {
          *bytes = input;
          return true;
        },
        &out, &err_, nullptr, &changes_);
  }
  int Import(const std::string& text) { return Run({"import", "-"}, text); }

  // The one record the run writes to the system's log; empty when none.
  SystemLogRecord Record() {
    RecordingLog log;
    LogRegChanges(log, changes_);
    EXPECT_LE(log.records.size(), 1u);
    return log.records.empty() ? SystemLogRecord() : log.records.front();
  }

  MemoryRegistry registry_;
  RegChanges changes_;
  std::string err_;
};

TEST_F(RegChangeLogTest, AnImportNamesTheHostsUsersAndKeysItCreatedChangedAndDeleted) {
  ASSERT_EQ(0, Import("REGEDIT4\n\n"
                      "[" + std::string(kHosts) + "\\ftp2]\n\"Flags\"=dword:1\n\n"
                      // part of the new host, no change of it
                      "[" + std::string(kHosts) + "\\ftp2\\Users]\n\n"
                      "[" + std::string(kHosts) + "\\ftp2\\Users\\ann]\n\n"
                      // a value of bob's, and one below ftp1: changes
                      "[" + std::string(kHosts) + "\\ftp1\\Users\\bob]\n"
                      "\"Password\"=\"new-hash\"\n\n"
                      "[" + std::string(kHosts) + "\\ftp1\\Dirs]\n\n"
                      "[-" + std::string(kHosts) + "\\ftp1\\Users\\eve]\n\n"
                      "[-HKEY_LOCAL_MACHINE\\Software\\Nothing]\n\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"A\"=-\n"))
      << err_;
  const SystemLogRecord record = Record();
  EXPECT_EQ(kEventRegistryImported, record.event);
  ASSERT_EQ(3u, record.strings.size());
  EXPECT_EQ("standard input", record.strings[0]);
  EXPECT_EQ(ProcessActingUserText(), record.strings[1]);
  EXPECT_EQ(
      "created host \"ftp2\", created user \"ann\" of host \"ftp2\", "
      "changed host \"ftp1\", changed user \"bob\" of host \"ftp1\", "
      "changed key \"HKEY_LOCAL_MACHINE\\Software\\Other\", "
      "deleted user \"eve\" of host \"ftp1\"",
      record.strings[2]);
  EXPECT_EQ(std::string::npos, SystemLogText(record).find("hash"));
}

TEST_F(RegChangeLogTest, ADeleteNamesTheHostsAndUsersItTookAlong) {
  ASSERT_EQ(0, Run({"delete", "HKLM\\Software\\Orvane\\Kestrix\\Domains"})) << err_;
  const SystemLogRecord record = Record();
  EXPECT_EQ(kEventRegistryDeleted, record.event);
  ASSERT_EQ(3u, record.strings.size());
  EXPECT_EQ("\"HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\"",
            record.strings[0]);
  EXPECT_EQ(
      "deleted key \"HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\", "
      "deleted host \"ftp1\", deleted user \"bob\" of host \"ftp1\", "
      "deleted user \"eve\" of host \"ftp1\"",
      record.strings[2]);
  ASSERT_EQ(0, Run({"delete", "HKLM\\Software\\Other"}));
  EXPECT_EQ("deleted key \"HKEY_LOCAL_MACHINE\\Software\\Other\"",
            Record().strings[2]);
}

TEST_F(RegChangeLogTest, RunsThatChangeNothingOrFailLeaveNoRecord) {
  const struct {
    std::vector<std::string> args;
    std::string input;
  } runs[] = {
      {{"delete", "HKLM\\Software\\Missing"}, ""},
      {{"import", "-"}, "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\Software\\Missing]\n"},
      // refused before anything is applied
      {{"import", "-"}, "REGEDIT4\n\n[" + std::string(kHosts) + "\\ftp3]\nbad line\n"},
      {{"query", std::string(kHosts) + "\\ftp1"}, ""},
      {{"export", "HKLM\\Software"}, ""},
  };
  for (const auto& run : runs) {
    Run(run.args, run.input);
    EXPECT_TRUE(Record().empty()) << run.args[0] << " " << run.args[1];
  }
  // A write that fails after others were made: the import is abandoned,
  // nothing recorded.
  FaultyRegistry faulty(registry_);
  faulty.SetFailAfter(2);
  std::string out;
  EXPECT_NE(0, RunRegTool({"import", "-"}, faulty,
                          [](std::string* bytes) {
                            *bytes = "REGEDIT4\n\n[" + std::string(kHosts) +
                                     "\\ftp1]\n\"A\"=\"1\"\n\n[" +
                                     std::string(kHosts) + "\\ftp4]\n\"B\"=\"2\"\n";
                            return true;
                          },
                          &out, &err_, nullptr, &changes_));
  EXPECT_TRUE(Record().empty());
}

TEST_F(RegChangeLogTest, ALongListIsCutAndEveryKeyCounted) {
  // More keys than a run lists (kRegChangesListed), and more than the
  // record's text has room for: every one is either named or counted.
  constexpr int kUsers = 2500;
  std::string text = "REGEDIT4\n\n";
  for (int i = 0; i < kUsers; ++i) {
    text += "[" + std::string(kHosts) + "\\ftp1\\Users\\u" + std::to_string(i) +
            "]\n\"A\"=\"1\"\n\"B\"=\"2\"\n\n";
  }
  ASSERT_EQ(0, Import(text)) << err_;
  EXPECT_LE(changes_.created.size(), kRegChangesListed);
  const std::string list = Record().strings[2];
  EXPECT_LE(list.size(), kRegChangeListSize + 32);
  size_t named = 0;
  for (size_t at = list.find("created user"); at != std::string::npos;
       at = list.find("created user", at + 1)) {
    ++named;
  }
  const size_t and_at = list.rfind(", and ");
  ASSERT_NE(std::string::npos, and_at) << list;
  EXPECT_EQ(" more", list.substr(list.size() - 5));
  const size_t more = std::stoul(list.substr(and_at + 6));
  EXPECT_EQ(static_cast<size_t>(kUsers), named + more);
  // A delete that takes along more users than it lists counts them too.
  ASSERT_EQ(0, Run({"delete", "HKLM\\Software\\Orvane\\Kestrix\\Domains\\ftp1"}));
  EXPECT_LE(changes_.deleted.size(), kRegChangesListed + 1);
  EXPECT_EQ(static_cast<size_t>(kUsers) + 2 + 1,  // bob, eve and the host
            changes_.deleted.size() + changes_.unlisted);
}

}  // namespace
