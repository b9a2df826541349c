// HandleTable: a handle finds its value until it is removed, a removed
// handle is refused after its slot is reused, and the codes of no slot
// (null, the root, codes never handed out) find nothing. The table runs in
// every build, so the 32-bit Windows build checks the encoding where a
// pointer holds 32 bits.
#include "platform/handle_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct Value {
  int n = 0;
  std::unique_ptr<int> owned;
};

TEST(HandleTableTest, AHandleFindsItsValueUntilRemovedAndStaysRefused) {
  HandleTable<Value> table;
  RegKey first = nullptr;
  table.Add(&first).n = 7;
  ASSERT_NE(nullptr, table.Find(first));
  EXPECT_EQ(7, table.Find(first)->n);
  table.Find(first)->owned = std::make_unique<int>(1);

  table.Remove(first);
  EXPECT_EQ(nullptr, table.Find(first));
  // The slot is reused, cleared, under another handle; the old one stays
  // refused.
  RegKey second = nullptr;
  Value& reused = table.Add(&second);
  EXPECT_EQ(0, reused.n);
  EXPECT_EQ(nullptr, reused.owned);
  EXPECT_NE(first, second);
  EXPECT_EQ(nullptr, table.Find(first));
  EXPECT_EQ(&reused, table.Find(second));
}

TEST(HandleTableTest, CodesOfNoSlotFindNothing) {
  HandleTable<Value> table;
  RegKey key = nullptr;
  table.Add(&key);
  const uintptr_t code = reinterpret_cast<uintptr_t>(key);
  for (uintptr_t other : {uintptr_t{0}, HandleTable<Value>::kRootCode,
                          code + 1, code ^ (uintptr_t{1} << 30)}) {
    EXPECT_EQ(nullptr, table.Find(reinterpret_cast<RegKey>(other))) << other;
  }
}

TEST(HandleTableTest, ManyOpenHandlesAreDistinctAndEachIsVisitedOnce) {
  HandleTable<Value> table;
  std::vector<RegKey> keys(1000);
  for (size_t i = 0; i < keys.size(); ++i) {
    table.Add(&keys[i]).n = static_cast<int>(i);
  }
  for (size_t i = 0; i < keys.size(); i += 2) table.Remove(keys[i]);
  int open = 0;
  long sum = 0;
  table.ForEachOpen([&](Value& v) {
    ++open;
    sum += v.n;
  });
  EXPECT_EQ(500, open);
  EXPECT_EQ(250000, sum);  // 1 + 3 + ... + 999
  for (size_t i = 1; i < keys.size(); i += 2) {
    ASSERT_NE(nullptr, table.Find(keys[i]));
    EXPECT_EQ(static_cast<int>(i), table.Find(keys[i])->n);
  }
}

}  // namespace
