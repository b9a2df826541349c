// The in-memory registry's own switch (refused writes) and ScopedKey. What
// the in-memory registry answers as every registry does is checked by the
// registry contract suite (registry_contract_test.cc).
#include "platform/testing/memory_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
