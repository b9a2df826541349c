// The argument scan: which operation runs with which values, what is
// printed, and the result that becomes the exit status.
#include "cli/front_end.h"
#include "cli/server_operations.h"
#include "cli/session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "build_info.h"
#include "usage_text.h"
#include "cli/recording_operations_test.h"
#include "config/server_config.h"
#include "platform/registry.h"
#include "platform/testing/memory_registry.h"

namespace {

// What "-?" prints (its text is tested by the scenarios, from its one home).
const char* const kUsage = kUsageText;

class CommandLineTest : public ::testing::Test {
 protected:
  CommandLineTest()
      : server_(registry_), session_(server_), frontEnd_(session_, operations_) {
    CopyText(frontEnd_.currentHost, sizeof frontEnd_.currentHost, "home");
  }

  // Runs the scan on `args` (the program name is added); returns the result
  // and leaves the printed text in output_.
  int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    static char program[] = "dovrelin";
    argv.push_back(program);
    for (std::string& arg : args) argv.push_back(&arg[0]);
    ::testing::internal::CaptureStdout();
    const int result =
        RunCommandLine(frontEnd_, static_cast<int>(argv.size()), argv.data());
    output_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  MemoryRegistry registry_;
  ServerConfig server_;
  Session session_;
  RecordingOperations operations_;
  FrontEnd frontEnd_;
  std::string output_;
};

struct ScanCase {
  std::vector<std::string> args;
  std::string calls;   // the operations called
  std::string output;  // printed by the front end itself
  int result;
};

TEST_F(CommandLineTest, ArgumentsChooseOneOperation) {
  const std::string missing = std::string("ERR: required option missing!\n") +
                              kUsage;
  const std::string help =
      std::string(kUsage) + kScriptUsageText + kDovrelinManualPointer + "\n";
  const std::string version = std::string("dovrelin ") + kDovrelinVersion + "\n";
  const ScanCase cases[] = {
      // A bare word is the user of an add, with nothing else given.
      {{"john"}, "add(home|john|||-1|-1|-1)\n", "", 0},
      // A later word for the same target replaces the earlier one.
      {{"-add", "john", "smith"}, "add(home|smith|||-1|-1|-1)\n", "", 0},
      {{"-p", "pw", "-add", "john", "-n", "John Smith", "-x", "10", "-s",
        "5000000000"},
       "add(home|john|pw|John Smith|-1|10|5000000000)\n", "", 0},
      {{"-a", "john"}, "add(home|john|||-1|-1|-1)\n", "", 0},
      {{"-ADD", "john", "-h", "sales"}, "add(sales|john|||-1|-1|-1)\n", "", 0},
      // The clear mask never reaches an add.
      {{"john", "+sysadm", "-active"}, "add(home|john|||513|-1|-1)\n", "", 0},
      {{"-mod", "john", "+sysadm", "-sysadm"},
       "modify(home|john|||512|512|-1|-1)\n", "", 0},
      {{"-MODIFY", "john", "+active", "-active", "+chgpass", "-chgpass",
        "+HOSTADM", "-hostadm"},
       "modify(home|john|||261|261|-1|-1)\n", "", 0},
      {{"-m", "john", "-x", "0"}, "modify(home|john|||-1|-1|0|-1)\n", "", 0},
      // "-x" takes anything after its letter; the next word is the number.
      {{"-mod", "john", "-Xyz", "12"}, "modify(home|john|||-1|-1|12|-1)\n", "",
       0},
      // Conversions stop at the first character that is not a digit.
      {{"-mod", "john", "-x", " 12abc", "-s", "junk"},
       "modify(home|john|||-1|-1|12|0)\n", "", 0},
      {{"-kill", "john"}, "delete(home|john)\n", "", 0},
      {{"-KILL", "john"}, "delete(home|john)\n", "", 0},
      {{"-k", "john"}, "delete(home|john)\n", "", 0},
      {{"/k", "john"}, "delete(home|john)\n", "", 0},
      // "-u" points back at the user without changing the operation.
      {{"-kill", "-p", "x", "-u", "john"}, "delete(home|john)\n", "", 0},
      {{"-list", "john"}, "list(home|john|0)\n", "", 3},
      {{"-l", "john", "-h", "sales"}, "list(sales|john|1)\n", "", 3},
      {{"/LIST"}, "listall(home|0)\n", "", 7},
      {{"-list", "-h", "myhost"}, "listall(myhost|1)\n", "", 7},
      {{"-all", "myhost", "+active", "-x", "0"}, "all(myhost|-1|1|0|-1)\n", "",
       0},
      {{"-ALL"}, "all(home|-1|-1|-1|-1)\n", "", 0},
      // "-all" makes the later words name the host; the user is ignored.
      {{"-u", "john", "-all", "myhost"}, "all(myhost|-1|-1|-1|-1)\n", "", 0},
      // "-all" replaces an operation chosen before it.
      {{"-list", "-all", "myhost"}, "all(myhost|-1|-1|-1|-1)\n", "", 0},
      {{"-kill", "john", "-all", "myhost", "-s", "9"},
       "all(myhost|-1|-1|-1|9)\n", "", 0},
      {{"-all", "myhost", "-hostadm", "-sysadm", "-s", "99"},
       "all(myhost|-1|768|-1|99)\n", "", 0},
      // Flag words, "-h", "-x", "-s" and "-c" stay open after "-all".
      {{"-all", "x", "-active", "-chgpass", "/SYSADM", "-hostadm", "-h",
        "myhost", "-c;", "-x", "4", "-s", "5"},
       "all(myhost|5|768|4|5)\n", "", 0},
      {{"-all", "x", "/?"}, "", kUsage, 0},
      // Options refused once "-all" was seen.
      {{"-all", "myhost", "-u", "john"}, "", "ERR invalid option \"-u\"\n", 0},
      {{"-all", "myhost", "-add"}, "", "ERR invalid option \"-add\"\n", 0},
      {{"-all", "myhost", "-p", "x"}, "", "ERR invalid option \"-p\"\n", 0},
      {{"-all", "myhost", "-list"}, "", "ERR invalid option \"-list\"\n", 0},
      {{"-all", "x", "-f", "cmds"}, "", "ERR invalid option \"-f\"\n", 0},
      // Words a row does not accept.
      {{"john", "/kill"}, "", "ERR invalid option \"/kill\"\n", 0},
      {{"/mod", "john"}, "", "ERR invalid option \"/mod\"\n", 0},
      {{"-mo", "john"}, "", "ERR invalid option \"-mo\"\n", 0},
      {{"-name", "x", "john"}, "", "ERR invalid option \"-name\"\n", 0},
      {{"john", "-c"}, "", "ERR invalid option \"-c\"\n", 0},
      {{"john", "-c;;"}, "", "ERR invalid option \"-c;;\"\n", 0},
      {{"-add", "john", "-fx"}, "", "ERR invalid option \"-fx\"\n", 0},
      {{"-active2"}, "", "ERR invalid option \"-active2\"\n", 0},
      {{"john", "+admin"}, "", "ERR invalid option \"+admin\"\n", 0},
      // Letters of no row.
      {{"-mod", "john", "-x", "-1"}, "", "unknown option -1\n", 0},
      {{"john", "-Q"}, "", "unknown option -Q\n", 0},
      {{"john", "-"}, "", "unknown option -\n", 0},
      // The usage ends the program wherever it stands.
      {{"-?"}, "", kUsage, 0},
      {{"-mod", "john", "-?garbage"}, "", kUsage, 0},
      // The two long words: whole arguments only, wherever they stand.
      {{"--help"}, "", help, 0},
      {{"-add", "john", "-p", "pw", "--help"}, "", help, 0},
      {{"--version"}, "", version, 0},
      {{"-kill", "john", "--version", "--help"}, "", version, 0},
      {{"--HELP"}, "", "unknown option --HELP\n", 0},
      {{"--versions"}, "", "unknown option --versions\n", 0},
      {{"--"}, "", "unknown option --\n", 0},
      // No user, no "-list" and no "-all".
      {{"-x", "5"}, "", missing, 0},
      {{"-kill"}, "", missing, 0},
      {{"-p", "secret", "-n", "Name"}, "", missing, 0},
  };
  for (const ScanCase& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    operations_.calls.clear();
    operations_.listUserResult = 3;
    operations_.listUsersResult = 7;
    CopyText(frontEnd_.currentHost, sizeof frontEnd_.currentHost, "home");
    frontEnd_.password[0] = '\0';
    frontEnd_.fullName[0] = '\0';
    EXPECT_EQ(c.result, Run(c.args));
    EXPECT_EQ(c.calls, operations_.calls);
    EXPECT_EQ(c.output, output_);
  }
}

TEST_F(CommandLineTest, ListResultIsTheCountUnclamped) {
  operations_.listUsersResult = 300;
  EXPECT_EQ(300, Run({"-list"}));
}

TEST_F(CommandLineTest, SeparatorOptionChangesTheFieldSeparator) {
  EXPECT_EQ(0, Run({"-c;", "john"}));
  EXPECT_EQ(';', frontEnd_.fieldSeparator);
  EXPECT_EQ("add(home|john|||-1|-1|-1)\n", operations_.calls);
}

TEST_F(CommandLineTest, LongWordsAreCutToTheirBuffers) {
  const std::string user(500, 'u');
  const std::string password(500, 'p');
  const std::string name(500, 'n');
  const std::string host(500, 'h');
  EXPECT_EQ(0, Run({"-add", user, "-p", password, "-n", name, "-h", host,
                    "-x", "7" + std::string(500, ' ')}));
  const std::string expected = "add(" + host.substr(0, kCurrentHostSize - 1) +
                               "|" + user.substr(0, kCommandUserSize - 1) +
                               "|" +
                               password.substr(0, kCommandPasswordSize - 1) +
                               "|" + name.substr(0, kCommandFullNameSize - 1) +
                               "|-1|7|-1)\n";
  EXPECT_EQ(expected, operations_.calls);
}

TEST_F(CommandLineTest, FileOptionRunsTheFileWithTheScannedHostAndSeparator) {
  const std::string path = UniqueTempPath("cmdline_file.txt");
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, file);
  std::fputs("john;pw\n# a comment\n", file);
  std::fclose(file);

  EXPECT_EQ(1, Run({"-h", "otherhost", "-c;", "-f", path, "-bogus"}));
  EXPECT_EQ("current host is otherhost\n", output_);
  EXPECT_EQ("add(otherhost|john|pw||-1|-1|-1)\n", operations_.calls);
  std::remove(path.c_str());
}

TEST_F(CommandLineTest, FileOptionWithoutOrWithAMissingFile) {
  EXPECT_EQ(0, Run({"-f"}));
  EXPECT_EQ("current host is home\nERR: cannot open \n", output_);

  const std::string path = UniqueTempPath("no-such-file");
  EXPECT_EQ(0, Run({"-f", path}));
  EXPECT_EQ("current host is home\nERR: cannot open " + path + "\n", output_);
  EXPECT_EQ("", operations_.calls);
}

class StartUpTest : public ::testing::Test {
 protected:
  StartUpTest() {
    RegKey global = nullptr;
    registry_.CreateKey(registry_.Root(), "Software\\Orvane\\Kestrix\\Global",
                        &global, nullptr);
    const char host[] = "ftp.example.test";
    registry_.SetValue(global, "HostName", kRegSz, host, sizeof host);
    registry_.CloseKey(global);
  }

  int Run(std::vector<std::string> args, const char* input) {
    ServerConfig server(registry_);
    Session session(server);
    FrontEnd frontEnd(session, operations_);
    std::vector<char*> argv;
    static char program[] = "dovrelin";
    argv.push_back(program);
    for (std::string& arg : args) argv.push_back(&arg[0]);
    std::FILE* in = std::tmpfile();
    std::fputs(input, in);
    std::rewind(in);
    ::testing::internal::CaptureStdout();
    const int result = RunFrontEnd(frontEnd, static_cast<int>(argv.size()),
                                   argv.data(), in);
    output_ = ::testing::internal::GetCapturedStdout();
    std::fclose(in);
    return result;
  }

  MemoryRegistry registry_;
  RecordingOperations operations_;
  std::string output_;
};

TEST_F(StartUpTest, NoArgumentsReadsStandardInputOnTheDefaultHost) {
  EXPECT_EQ(0, Run({}, ""));
  EXPECT_EQ("INF: current host is ftp.example.test\nno input\n", output_);

  EXPECT_EQ(0, Run({}, "john\n-kill mary"));
  EXPECT_EQ("INF: current host is ftp.example.test\n", output_);
  EXPECT_EQ(
      "add(ftp.example.test|john|||-1|-1|-1)\n"
      "delete(ftp.example.test|mary)\n",
      operations_.calls);
}

TEST_F(StartUpTest, ArgumentsWorkOnTheDefaultHost) {
  EXPECT_EQ(0, Run({"-mod", "john", "-p", "pw"}, ""));
  EXPECT_EQ("", output_);
  EXPECT_EQ("modify(ftp.example.test|john|pw||-1|-1|-1|-1)\n",
            operations_.calls);
}

// The real operations call their first-use hook (dovrelin's line about the
// registry views) once, whichever operation comes first: the scan's table
// above shows which arguments reach no operation at all.
TEST(ServerOperationsTest, FirstUseComesOnceBeforeAnyOperation) {
  using Call = void (*)(ServerOperations&);
  const Call calls[] = {
      [](ServerOperations& o) { o.AddUser("h", "u", "pw", "", -1, -1, -1); },
      [](ServerOperations& o) {
        o.ModifyUser("h", "u", "", "", -1, -1, -1, -1);
      },
      [](ServerOperations& o) { o.DeleteUser("h", "u"); },
      [](ServerOperations& o) { o.ModifyAll("h", -1, -1, -1, -1); },
      [](ServerOperations& o) { o.ListUser("h", "u", true); },
      [](ServerOperations& o) { o.ListUsers("h", true); },
      [](ServerOperations& o) {
        char stored[kCurrentHostSize];
        o.FindHost("h", stored, sizeof stored);
      },
  };
  for (size_t first = 0; first < sizeof calls / sizeof calls[0]; ++first) {
    SCOPED_TRACE("operation " + std::to_string(first) + " first");
    MemoryRegistry registry;
    ServerConfig server(registry);
    Session session(server);
    int uses = 0;
    ServerOperations operations(session, [&] { ++uses; });
    EXPECT_EQ(0, uses);
    ::testing::internal::CaptureStdout();
    calls[first](operations);
    const int afterFirst = uses;
    calls[(first + 1) % (sizeof calls / sizeof calls[0])](operations);
    calls[first](operations);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, afterFirst);
    EXPECT_EQ(1, uses);
  }
}

}  // namespace
