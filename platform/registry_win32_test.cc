// The machine registry on Windows (run under Wine in the cross build):
// checks that the pass-through keeps the registry's own answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/registry.h"

namespace {

constexpr char kTestKey[] = "Software\\DovrelinTest";

// Removes `path` below the root with everything under it.
void DeleteTree(Registry& reg, const std::string& path) {
  RegKey key = nullptr;
  if (reg.OpenKey(reg.Root(), path.c_str(), RegAccess::kAll, &key) != kRegSuccess) {
    return;
  }
  char name[kRegMaxNameLength + 1];
  while (reg.EnumKey(key, 0, name, sizeof name) == kRegSuccess) {
    DeleteTree(reg, path + "\\" + name);
  }
  reg.CloseKey(key);
  reg.DeleteKey(reg.Root(), path.c_str());
}

class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { DeleteTree(reg_, kTestKey); }
  void TearDown() override { DeleteTree(reg_, kTestKey); }
  Registry& reg_ = Registry::Machine();
};

TEST_F(Win32RegistryTest, CreateReportsWhetherTheKeyIsNew) {
  RegKey key = nullptr;
  bool created = false;
  ASSERT_EQ(kRegSuccess, reg_.CreateKey(reg_.Root(), "Software\\DovrelinTest\\A\\B", &key, &created));
  EXPECT_TRUE(created);
  EXPECT_EQ(kRegSuccess, reg_.CloseKey(key));
  ASSERT_EQ(kRegSuccess, reg_.CreateKey(reg_.Root(), "software\\dovrelintest\\a\\b", &key, &created));
  EXPECT_FALSE(created);
  EXPECT_EQ(kRegSuccess, reg_.CloseKey(key));
  EXPECT_EQ(kRegSuccess, reg_.CloseKey(reg_.Root()));  // a no-op
  EXPECT_EQ(kRegNotFound, reg_.OpenKey(reg_.Root(), "Software\\DovrelinTest\\Missing",
                                       RegAccess::kRead, &key));
  EXPECT_EQ(nullptr, key);
}

TEST_F(Win32RegistryTest, QueryKeepsTheBufferWhenTheValueDoesNotFit) {
  RegKey key = nullptr;
  ASSERT_EQ(kRegSuccess, reg_.CreateKey(reg_.Root(), kTestKey, &key, nullptr));
  const char text[] = "C:\\ftp\\root";
  ASSERT_EQ(kRegSuccess, reg_.SetValue(key, "FtpRoot", kRegSz, text, sizeof text));
  uint32_t number = 0x12345678;
  ASSERT_EQ(kRegSuccess, reg_.SetValue(key, "FtpFlags", kRegDword, &number, 4));
  reg_.CloseKey(key);

  ASSERT_EQ(kRegSuccess, reg_.OpenKey(reg_.Root(), kTestKey, RegAccess::kRead, &key));
  char small[4] = {'x', 'x', 'x', 'x'};
  uint32_t type = 0;
  uint32_t size = sizeof small;
  EXPECT_EQ(kRegMoreData, reg_.QueryValue(key, "ftproot", &type, small, &size));
  EXPECT_EQ(sizeof text, size);
  EXPECT_EQ(0, std::memcmp(small, "xxxx", 4));

  size = 0;
  EXPECT_EQ(kRegSuccess, reg_.QueryValue(key, "FtpRoot", nullptr, nullptr, &size));
  EXPECT_EQ(sizeof text, size);

  char big[64];
  size = sizeof big;
  ASSERT_EQ(kRegSuccess, reg_.QueryValue(key, "FtpRoot", &type, big, &size));
  EXPECT_EQ(kRegSz, type);
  EXPECT_EQ(sizeof text, size);
  EXPECT_STREQ(text, big);

  uint32_t read = 0;
  size = sizeof read;
  ASSERT_EQ(kRegSuccess, reg_.QueryValue(key, "FTPFLAGS", &type, &read, &size));
  EXPECT_EQ(kRegDword, type);
  EXPECT_EQ(number, read);

  EXPECT_EQ(kRegNotFound, reg_.QueryValue(key, "Missing", &type, &read, &size));
  // Opened for reading: writes are refused.
  EXPECT_EQ(kRegAccessDenied, reg_.SetValue(key, "FtpFlags", kRegDword, &number, 4));
  reg_.CloseKey(key);
}

TEST_F(Win32RegistryTest, EnumeratesSubkeysInNameOrderAndValues) {
  RegKey key = nullptr;
  ASSERT_EQ(kRegSuccess, reg_.CreateKey(reg_.Root(), kTestKey, &key, nullptr));
  for (const char* name : {"delta", "Bravo", "alpha", "Charlie"}) {
    RegKey sub = nullptr;
    ASSERT_EQ(kRegSuccess, reg_.CreateKey(key, name, &sub, nullptr));
    reg_.CloseKey(sub);
  }
  char name[kRegMaxNameLength + 1];
  std::string order;
  uint32_t index = 0;
  long rc;
  while ((rc = reg_.EnumKey(key, index, name, sizeof name)) == kRegSuccess) {
    order += std::string(name) + ",";
    ++index;
  }
  EXPECT_EQ(kRegNoMoreItems, rc);
  EXPECT_EQ("alpha,Bravo,Charlie,delta,", order);
  char tiny[3];
  EXPECT_EQ(kRegMoreData, reg_.EnumKey(key, 0, tiny, sizeof tiny));

  uint32_t one = 1;
  ASSERT_EQ(kRegSuccess, reg_.SetValue(key, "Only", kRegDword, &one, 4));
  uint32_t nameSize = sizeof name;
  uint32_t type = 0;
  uint32_t data = 0;
  uint32_t dataSize = sizeof data;
  ASSERT_EQ(kRegSuccess, reg_.EnumValue(key, 0, name, &nameSize, &type, &data, &dataSize));
  EXPECT_STREQ("Only", name);
  EXPECT_EQ(4u, nameSize);
  EXPECT_EQ(kRegDword, type);
  EXPECT_EQ(1u, data);
  EXPECT_EQ(4u, dataSize);
  nameSize = sizeof name;
  EXPECT_EQ(kRegNoMoreItems, reg_.EnumValue(key, 1, name, &nameSize, nullptr, nullptr, nullptr));
  reg_.CloseKey(key);
}

TEST_F(Win32RegistryTest, DeleteRefusesKeysWithSubkeys) {
  RegKey key = nullptr;
  ASSERT_EQ(kRegSuccess, reg_.CreateKey(reg_.Root(), "Software\\DovrelinTest\\Host\\Users", &key, nullptr));
  uint32_t one = 1;
  ASSERT_EQ(kRegSuccess, reg_.SetValue(key, "V", kRegDword, &one, 4));
  EXPECT_EQ(kRegSuccess, reg_.DeleteValue(key, "v"));
  EXPECT_EQ(kRegNotFound, reg_.DeleteValue(key, "V"));
  reg_.CloseKey(key);

  EXPECT_EQ(kRegAccessDenied, reg_.DeleteKey(reg_.Root(), "Software\\DovrelinTest\\Host"));
  EXPECT_EQ(kRegSuccess, reg_.DeleteKey(reg_.Root(), "Software\\DovrelinTest\\Host\\Users"));
  EXPECT_EQ(kRegSuccess, reg_.DeleteKey(reg_.Root(), "Software\\DovrelinTest\\Host"));
  EXPECT_EQ(kRegNotFound, reg_.DeleteKey(reg_.Root(), "Software\\DovrelinTest\\Host"));
  EXPECT_EQ(kRegNotFound, reg_.OpenKey(reg_.Root(), "Software\\DovrelinTest\\Host",
                                       RegAccess::kRead, &key));
}

}  // namespace
