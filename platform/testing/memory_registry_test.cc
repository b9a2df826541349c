#include "platform/testing/memory_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

TEST(MemoryRegistryTest, CreateOpenQueryEnumDelete) {
  MemoryRegistry reg;
  RegKey k = nullptr;
  bool created = false;
  ASSERT_EQ(kRegSuccess, reg.CreateKey(reg.Root(), "Software\\B\\x", &k, &created));
  EXPECT_TRUE(created);
  uint32_t v = 7;
  ASSERT_EQ(kRegSuccess, reg.SetValue(k, "Num", kRegDword, &v, 4));
  reg.CloseKey(k);
  ASSERT_EQ(kRegSuccess, reg.CreateKey(reg.Root(), "software\\a", &k, nullptr));
  reg.CloseKey(k);

  RegKey sw = nullptr;
  ASSERT_EQ(kRegSuccess, reg.OpenKey(reg.Root(), "SOFTWARE", RegAccess::kRead, &sw));
  char name[256];
  ASSERT_EQ(kRegSuccess, reg.EnumKey(sw, 0, name, sizeof name));
  EXPECT_STREQ("a", name);
  ASSERT_EQ(kRegSuccess, reg.EnumKey(sw, 1, name, sizeof name));
  EXPECT_STREQ("B", name);
  EXPECT_EQ(kRegNoMoreItems, reg.EnumKey(sw, 2, name, sizeof name));
  EXPECT_EQ(kRegAccessDenied, reg.DeleteKey(sw, "b"));
  reg.CloseKey(sw);

  ASSERT_EQ(kRegSuccess, reg.OpenKey(reg.Root(), "software\\b\\X", RegAccess::kRead, &k));
  uint32_t type = 0, out = 0, size = 2;
  EXPECT_EQ(kRegMoreData, reg.QueryValue(k, "NUM", &type, &out, &size));
  EXPECT_EQ(4u, size);
  size = 4;
  EXPECT_EQ(kRegSuccess, reg.QueryValue(k, "num", &type, &out, &size));
  EXPECT_EQ(7u, out);
  EXPECT_EQ(kRegDword, type);
  EXPECT_EQ(kRegAccessDenied, reg.SetValue(k, "Num", kRegDword, &v, 4));
  reg.CloseKey(k);
  EXPECT_EQ(kRegSuccess, reg.DeleteKey(reg.Root(), "Software\\B\\X"));
  EXPECT_EQ(kRegNotFound, reg.OpenKey(reg.Root(), "Software\\B\\X", RegAccess::kRead, &k));
}

TEST(MemoryRegistryTest, RefusedWritesChangeNothing) {
  MemoryRegistry reg;
  RegKey k = nullptr;
  ASSERT_EQ(kRegSuccess, reg.CreateKey(reg.Root(), "S\\K", &k, nullptr));
  reg.SetRefuseWrites(true);
  uint32_t v = 1;
  EXPECT_EQ(kRegAccessDenied, reg.SetValue(k, "V", kRegDword, &v, 4));
  RegKey k2 = nullptr;
  EXPECT_EQ(kRegAccessDenied, reg.CreateKey(reg.Root(), "S\\New", &k2, nullptr));
  EXPECT_EQ(kRegAccessDenied, reg.DeleteKey(reg.Root(), "S\\K"));
  reg.CloseKey(k);
}

// Keys reach the depth limit and no further, whether the path is given
// whole or below an open key; a refused create leaves nothing behind.
TEST(MemoryRegistryTest, KeysAreAtMost512LevelsDeep) {
  MemoryRegistry reg;
  std::string deepest = "L1";
  for (int i = 2; i <= kRegMaxDepth; ++i) deepest += "\\L" + std::to_string(i);
  RegKey k = nullptr;
  ASSERT_EQ(kRegSuccess, reg.CreateKey(reg.Root(), deepest.c_str(), &k, nullptr));
  RegKey below = nullptr;
  EXPECT_EQ(kRegInvalidParam, reg.CreateKey(k, "One\\Two", &below, nullptr));
  EXPECT_EQ(kRegInvalidParam, reg.CreateKey(k, "One", &below, nullptr));
  char name[256];
  EXPECT_EQ(kRegNoMoreItems, reg.EnumKey(k, 0, name, sizeof name));
  reg.CloseKey(k);
  std::string tooDeep = "Other\\" + deepest;
  EXPECT_EQ(kRegInvalidParam, reg.CreateKey(reg.Root(), tooDeep.c_str(), &k, nullptr));
  EXPECT_EQ(kRegNotFound, reg.OpenKey(reg.Root(), "Other", RegAccess::kRead, &k));
}

// Counts the keys closed, so that a test can see when a handle closes.
class ClosingCountRegistry : public MemoryRegistry {
 public:
  long CloseKey(RegKey key) override {
    closed.push_back(key);
    return MemoryRegistry::CloseKey(key);
  }
  std::vector<RegKey> closed;
};

TEST(ScopedKeyTest, ClosesOnceWhereverItsKeyEndsUp) {
  ClosingCountRegistry reg;
  RegKey first = nullptr;
  RegKey second = nullptr;
  {
    ScopedKey a;
    ASSERT_EQ(kRegSuccess,
              reg.CreateKey(reg.Root(), "A", a.Receive(reg), nullptr));
    first = a.get();
    ScopedKey b(std::move(a));  // moved: only b closes it
    EXPECT_FALSE(a);
    EXPECT_TRUE(reg.closed.empty());
    // Receiving again closes what was held first.
    ASSERT_EQ(kRegSuccess,
              reg.CreateKey(reg.Root(), "B", b.Receive(reg), nullptr));
    second = b.get();
    ASSERT_EQ(1u, reg.closed.size());
    EXPECT_EQ(first, reg.closed[0]);
    // A failed open leaves nothing held.
    ScopedKey missing;
    EXPECT_EQ(kRegNotFound, reg.OpenKey(reg.Root(), "C", RegAccess::kRead,
                                        missing.Receive(reg)));
    EXPECT_FALSE(missing);
    // The root is held but never closed; a released key is not closed.
    ScopedKey root(reg, reg.Root());
    ScopedKey given;
    ASSERT_EQ(kRegSuccess,
              reg.OpenKey(reg.Root(), "A", RegAccess::kRead,
                          given.Receive(reg)));
    RegKey released = given.Release();
    EXPECT_EQ(kRegSuccess, reg.CloseKey(released));
  }
  ASSERT_EQ(3u, reg.closed.size());  // first, the released one, second
  EXPECT_EQ(second, reg.closed[2]);
}
