// A command file of 100,000 records run through the real operations: every
// record adds its user, in one run. The registry is the in-memory one, so the
// test measures nothing about speed (bench/ does); it shows that a long
// stream keeps working to its end: no buffer, handle or cursor runs out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/front_end.h"
#include "cli/interpreter.h"
#include "cli/server_operations.h"
#include "cli/session.h"
#include "cli/recording_operations_test.h"
#include "config/server_config.h"
#include "platform/registry.h"
#include "platform/testing/memory_registry.h"
#include "platform/text.h"

namespace {

constexpr int kRecords = 100000;
constexpr char kUsersKey[] =
    "Software\\Orvane\\Kestrix\\Domains\\bulk.test\\Users";

void SetDword(Registry& registry, RegKey key, const char* name,
              uint32_t value) {
  registry.SetValue(key, name, kRegDword, &value, sizeof value);
}

TEST(BulkStreamTest, AHundredThousandRecordsAddAHundredThousandUsers) {
  MemoryRegistry registry;
  RegKey host = nullptr;
  ASSERT_EQ(kRegSuccess,
            registry.CreateKey(registry.Root(),
                               "Software\\Orvane\\Kestrix\\Domains\\bulk.test",
                               &host, nullptr));
  SetDword(registry, host, "FtpFlags", 0x800000);  // no user directories
  registry.CloseKey(host);

  const std::string path = UniqueTempPath("bulk_stream.txt");
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, file);
  for (int i = 0; i < kRecords; ++i) {
    std::fprintf(file, "user%06d,pw%d,\"Number %d, Bulk\",%d,%d000000\n", i, i,
                 i, i % 1000, i);
  }
  std::fclose(file);

  ServerConfig server(registry);
  Session session(server);
  ServerOperations operations(session);
  FrontEnd frontEnd(session, operations);
  CopyText(frontEnd.currentHost, sizeof frontEnd.currentHost, "bulk.test");

  ::testing::internal::CaptureStdout();
  const int result = RunCommandFile(frontEnd, path.c_str());
  const std::string output = ::testing::internal::GetCapturedStdout();
  std::remove(path.c_str());

  EXPECT_EQ(0, result);
  size_t okLines = 0;
  size_t otherLines = 0;
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    if (output.compare(at, 9, "OK: user ") == 0) {
      ++okLines;
    } else {
      ++otherLines;
    }
    at = end + 1;
  }
  EXPECT_EQ(static_cast<size_t>(kRecords), okLines);
  EXPECT_EQ(0u, otherLines);
  EXPECT_NE(std::string::npos,
            output.find("OK: user user099999 added in bulk.test\n"));

  RegKey users = nullptr;
  ASSERT_EQ(kRegSuccess, registry.OpenKey(registry.Root(), kUsersKey,
                                          RegAccess::kRead, &users));
  char name[64];
  EXPECT_EQ(kRegSuccess, registry.EnumKey(users, kRecords - 1, name,
                                          sizeof name));
  EXPECT_STREQ("user099999", name);
  EXPECT_EQ(kRegNoMoreItems,
            registry.EnumKey(users, kRecords, name, sizeof name));
  registry.CloseKey(users);

  RegKey last = nullptr;
  ASSERT_EQ(kRegSuccess,
            registry.OpenKey(registry.Root(),
                             (std::string(kUsersKey) + "\\user054321").c_str(),
                             RegAccess::kRead, &last));
  char text[128] = {};
  uint32_t size = sizeof text;
  EXPECT_EQ(kRegSuccess,
            registry.QueryValue(last, "FullName", nullptr, text, &size));
  EXPECT_STREQ("Number 54321, Bulk", text);
  size = sizeof text;
  EXPECT_EQ(kRegSuccess,
            registry.QueryValue(last, "FtpMaxSpace", nullptr, text, &size));
  EXPECT_STREQ("54321000000", text);
  uint32_t maxFiles = 0;
  size = sizeof maxFiles;
  EXPECT_EQ(kRegSuccess,
            registry.QueryValue(last, "FtpMaxFiles", nullptr, &maxFiles, &size));
  EXPECT_EQ(321u, maxFiles);
  registry.CloseKey(last);
}

}  // namespace
