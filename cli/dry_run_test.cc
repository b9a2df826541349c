// Streams through a preview of the registry (platform/preview_registry.h),
// over a registry without transactions as the Windows registry is: a dry
// run writes nothing, makes no directory and writes no log entry; an
// all-or-nothing stream applies the preview only when every line
// succeeded, and only then makes its directories and writes its entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/front_end.h"
#include "cli/interpreter.h"
#include "cli/server_operations.h"
#include "cli/session.h"
#include "config/server_config.h"
#include "platform/preview_registry.h"
#include "platform/system_log.h"
#include "platform/testing/memory_registry.h"
#include "platform/testing/registry_dump.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

constexpr char kHostKey[] = "Software\\Orvane\\Kestrix\\Domains\\sales";

// Counts the entries and ignores what they say. The fixture owns one, so the count covers every
// Run of a test and starts at 0 in the next.
class CountingLog : public SystemLog {
 public:
  void Write(const SystemLogRecord&) override { ++entries; }
  int entries = 0;
};

// Each Run builds its own preview, configuration and session over `inner_`, so what a test finds
// in `inner_` afterwards is what really got through the preview.
class PreviewRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps test processes running at the same time out of each other's
    // directories.
    std::random_device seed;
    top_ = (fs::temp_directory_path() /
            ("dovrelin_preview_" + std::to_string(seed())))
               .string();
    fs::create_directories(top_);
    ScopedKey host;
    ASSERT_EQ(kRegSuccess, inner_.CreateKey(inner_.Root(), kHostKey,
                                            host.Receive(inner_), nullptr));
    // The size counts the terminating null, hence the + 1.
    inner_.SetValue(host.get(), "FtpTopDirectory", kRegSz, top_.c_str(),
                    static_cast<uint32_t>(top_.size() + 1));
    const uint32_t flatUserDirectories = 0x20000;
    inner_.SetValue(host.get(), "FtpFlags", kRegDword, &flatUserDirectories,
                    sizeof flatUserDirectories);
    ScopedKey anna;
    ASSERT_EQ(kRegSuccess,
              inner_.CreateKey(host.get(), "Users\\anna", anna.Receive(inner_),
                               nullptr));
    // The old value that the dry run must show in "FtpMaxFiles: 4 -> 9".
    const uint32_t four = 4;
    inner_.SetValue(anna.get(), "FtpMaxFiles", kRegDword, &four, sizeof four);
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed clean-up there instead of throwing out of
    // TearDown.
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  // Dumps the store beneath the preview, never the preview itself, so equal dumps before and after
  // a Run mean that no write came through.
  std::string Store() { return DumpRegistry(inner_, inner_.Root()); }

  // Runs `lines` as a command file with `options`, through a preview of
  // the registry; returns what it printed.
  std::string Run(const std::string& lines, const ScriptOptions& options) {
    const std::string path = top_ + "/commands.txt";
    std::FILE* file = std::fopen(path.c_str(), "w");
    // Not an ASSERT: those return without a value, which a function returning a string cannot do.
    EXPECT_NE(nullptr, file);
    std::fputs(lines.c_str(), file);
    // Closing flushes the text to disk before RunCommandFile opens the file by its path.
    std::fclose(file);
    // Declared before the objects that refer to it, so it is destroyed after them; held writes
    // that were not applied end with it.
    PreviewRegistry preview(inner_);
    ServerConfig server(preview);
    std::string out;
    Session session(server, &log_, &out);
    // Run bypasses RunFrontEnd, which would take the options from the arguments and fill in the
    // current host, so both are set by hand here.
    session.SetOptions(options);
    session.SetPreview(&preview);
    ServerOperations operations(session);
    FrontEnd frontEnd(session, operations);
    CopyText(frontEnd.currentHost, sizeof frontEnd.currentHost, "sales");
    RunCommandFile(frontEnd, path.c_str());
    fs::remove(path);
    return out;
  }

  MemoryRegistry inner_;
  CountingLog log_;
  std::string top_;
};

TEST_F(PreviewRunTest, ADryRunWritesNothingMakesNoDirectoryAndLogsNothing) {
  // The second line can only succeed if reads see the held writes: bob exists nowhere but in the
  // preview, and his 2 -> 3 starts from the value the first line gave him.
  const std::string before = Store();
  ScriptOptions options;
  options.dryRun = true;
  const std::string out =
      Run("-add bob -x 2\n-mod bob -x 3\n-mod anna -x 9\n-kill anna\n",
          options);
  EXPECT_NE(std::string::npos, out.find("OK: user bob added in sales\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("OK: user bob modified in sales\n  FtpMaxFiles: 2 -> 3\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("  FtpMaxFiles: 4 -> 9\n")) << out;
  EXPECT_NE(std::string::npos, out.find("OK: user anna removed from sales\n"))
      << out;
  EXPECT_EQ(before, Store());
  EXPECT_EQ(0, log_.entries);
  EXPECT_FALSE(fs::exists(top_ + "/bob"));
  EXPECT_FALSE(fs::exists(top_ + "/anna"));
}

// The first two lines succeed in the preview; the third names a user that does not exist, and that
// must discard them too.
TEST_F(PreviewRunTest, AnAtomicStreamWithAFailedLastLineStoresNothing) {
  const std::string before = Store();
  ScriptOptions options;
  options.atomic = true;
  const std::string out =
      Run("-add bob\n-mod anna -x 9\n-kill nobody\n", options);
  EXPECT_NE(std::string::npos,
            out.find("INF: not stored: user bob added in sales\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("ERR: atomic: line 3 failed; nothing was stored\n"))
      << out;
  // No line may claim a success that was not stored, wherever it stands in the output.
  EXPECT_EQ(std::string::npos, out.find("OK: ")) << out;
  EXPECT_EQ(before, Store());
  EXPECT_EQ(0, log_.entries);
  EXPECT_FALSE(fs::exists(top_ + "/bob"));
}

TEST_F(PreviewRunTest, AnAtomicStreamThatSucceedsIsAppliedWhole) {
  ScriptOptions options;
  options.atomic = true;
  const std::string out = Run("-add bob -x 2\n-mod anna -x 9\n", options);
  // Compares everything from the first "OK: " to the end, so an extra line after the two answers
  // fails as well.
  EXPECT_EQ(
      "OK: user bob added in sales\n"
      "OK: user anna modified in sales\n",
      out.substr(out.find("OK: ")));
  const std::string store = Store();
  // The newline right after the name matches the line of the key itself, not one of its values.
  EXPECT_NE(std::string::npos, store.find("Users\\bob\n")) << store;
  EXPECT_NE(std::string::npos, store.find("Users\\anna:FtpMaxFiles=\t"))
      << store;
  // One entry for each of the two stored changes.
  EXPECT_EQ(2, log_.entries);
  EXPECT_TRUE(fs::exists(top_ + "/bob"));
}

// The registry refuses the writes once the preview pass has succeeded: the
// stream's lines report the failure, and standard error names the write.
TEST_F(PreviewRunTest, AnAtomicStreamWhoseWritesAreRefusedSaysSo) {
  const std::string before = Store();
  // Set only now, because SetUp had to write the host and anna first.
  inner_.SetRefuseWrites(true);
  ScriptOptions options;
  options.atomic = true;
  ::testing::internal::CaptureStderr();
  const std::string out = Run("-mod anna -x 9\n", options);
  // Ends the capture before the checks, so that standard error works normally again.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            out.find("ERR: failed to save user anna on sales\n"))
      << out;
  // The line did succeed in the preview pass, but that success must not be printed once the real
  // write has failed.
  EXPECT_EQ(std::string::npos, out.find("OK: ")) << out;
  EXPECT_NE(std::string::npos, err.find("write value Software\\Orvane\\Kestrix\\Domains\\sales\\Users\\anna "))
      << err;
  EXPECT_EQ(before, Store());
  EXPECT_EQ(0, log_.entries);
}

}  // namespace
