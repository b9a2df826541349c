#include "platform/key_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/testing/memory_registry.h"
#include "platform/text.h"

namespace {

// A store in which the keys named `stuck` (the last component) can never be
// deleted; with `lying`, it reports every deletion without making any.
class StuckKeyRegistry : public MemoryRegistry {
 public:
  explicit StuckKeyRegistry(const char* stuck, bool lying = false)
      : stuck_(stuck), lying_(lying) {}
  long DeleteKey(RegKey parent, const char* path) override {
    if (lying_) return kRegSuccess;
    const char* last = std::strrchr(path, '\\');
    if (EqualsNoCase(last ? last + 1 : path, stuck_)) return kRegAccessDenied;
    return MemoryRegistry::DeleteKey(parent, path);
  }

 private:
  const char* stuck_;
  bool lying_;
};

void Make(Registry& reg, const std::string& path) {
  ScopedKey key;
  ASSERT_EQ(kRegSuccess, reg.CreateKey(reg.Root(), path.c_str(),
                                       key.Receive(reg), nullptr));
}

// Which of `paths` still exist, as one text ("a b ...").
std::string Remaining(Registry& reg, const std::vector<std::string>& paths) {
  std::string left;
  for (const std::string& path : paths) {
    ScopedKey key;
    if (reg.OpenKey(reg.Root(), path.c_str(), RegAccess::kRead,
                    key.Receive(reg)) == kRegSuccess) {
      left += (left.empty() ? "" : " ") + path;
    }
  }
  return left;
}

constexpr char kTop[] = "Software\\T";

// The tree T\{aaa, bbb\x, ccc}, in which "x" cannot be deleted: stepping
// over leaves only x's line of keys; stopping leaves everything from x on.
TEST(KeyTreeTest, AKeyThatCannotGoIsSteppedOverOrEndsTheWalk) {
  struct Case {
    StuckKey stuck;
    const char* remaining;
  };
  const Case cases[] = {
      {StuckKey::kStepOver, "T T\\bbb T\\bbb\\x"},
      {StuckKey::kStop, "T T\\bbb T\\bbb\\x T\\ccc"},
  };
  for (const Case& c : cases) {
    StuckKeyRegistry reg("x");
    for (const char* sub : {"\\aaa", "\\bbb\\x", "\\ccc"}) {
      Make(reg, std::string(kTop) + sub);
    }
    KeyTreePolicy policy;
    policy.stuck = c.stuck;
    EXPECT_EQ(kRegAccessDenied, DeleteKeyTree(reg, reg.Root(), kTop, policy));
    std::string left;
    for (const char* sub : {"", "\\aaa", "\\bbb", "\\bbb\\x", "\\ccc"}) {
      if (!Remaining(reg, {std::string(kTop) + sub}).empty()) {
        left += std::string(left.empty() ? "" : " ") + "T" + sub;
      }
    }
    EXPECT_EQ(c.remaining, left) << static_cast<int>(c.stuck);
  }
}

// A tree four levels below its top, and a key beside it: a limit of three
// open keys keeps the deepest keys (and so their line; stopping there also
// keeps the key beside), no limit or room enough removes all.
TEST(KeyTreeTest, TheLevelLimitKeepsWhatLiesDeeper) {
  const std::string deep = std::string(kTop) + "\\a\\b\\c\\d";
  struct Case {
    size_t maxLevels;
    StuckKey stuck;
    long result;
    std::string remaining;
  };
  const Case cases[] = {
      {3, StuckKey::kStepOver, kRegInvalidParam,
       std::string(kTop) + " " + kTop + "\\a\\b"},
      {3, StuckKey::kStop, kRegInvalidParam,
       std::string(kTop) + " " + kTop + "\\a\\b " + kTop + "\\e"},
      {0, StuckKey::kStop, kRegSuccess, ""},
      {5, StuckKey::kStepOver, kRegSuccess, ""},
  };
  for (const Case& c : cases) {
    MemoryRegistry reg;
    Make(reg, deep);
    Make(reg, std::string(kTop) + "\\e");
    KeyTreePolicy policy;
    policy.stuck = c.stuck;
    policy.maxLevels = c.maxLevels;
    EXPECT_EQ(c.result, DeleteKeyTree(reg, reg.Root(), kTop, policy))
        << c.maxLevels;
    EXPECT_EQ(c.remaining,
              Remaining(reg, {kTop, std::string(kTop) + "\\a\\b",
                              std::string(kTop) + "\\e"}))
        << c.maxLevels;
  }
}

// With `below`, only trees strictly below that key are touched; the check
// goes by whole components and without regard to case.
TEST(KeyTreeTest, BelowRefusesEverythingElseBeforeAnyCall) {
  struct Case {
    const char* path;
    long result;
  };
  const Case cases[] = {
      {"Software\\Orvane\\Kestrix\\Domains\\x", kRegSuccess},
      {"SOFTWARE\\orvane\\KESTRIX\\Domains\\x", kRegSuccess},
      {"Software\\Orvane\\Kestrix", kRegAccessDenied},
      {"Software\\Orvane\\Kestrix\\", kRegAccessDenied},
      {"Software\\Orvane\\Kestrix2\\x", kRegAccessDenied},
      {"Software\\Orvane\\Vessa\\Kestrix\\x", kRegAccessDenied},
      {"", kRegAccessDenied},
      {"Software\\Orvane\\Kestrix\\none", kRegNotFound},
  };
  for (const Case& c : cases) {
    MemoryRegistry reg;
    Make(reg, "Software\\Orvane\\Kestrix\\Domains\\x\\y");
    Make(reg, "Software\\Orvane\\Kestrix2\\x");
    Make(reg, "Software\\Orvane\\Vessa\\Kestrix\\x");
    KeyTreePolicy policy;
    policy.below = "Software\\Orvane\\Kestrix";
    EXPECT_EQ(c.result, DeleteKeyTree(reg, reg.Root(), c.path, policy))
        << c.path;
    // The tree asked for goes only when allowed; the others always stay.
    EXPECT_EQ(c.result == kRegSuccess,
              Remaining(reg, {"Software\\Orvane\\Kestrix\\Domains\\x"}).empty())
        << c.path;
    EXPECT_EQ("Software\\Orvane\\Kestrix2\\x Software\\Orvane\\Vessa\\Kestrix\\x",
              Remaining(reg, {"Software\\Orvane\\Kestrix2\\x",
                              "Software\\Orvane\\Vessa\\Kestrix\\x"}))
        << c.path;
  }
}

// A store that reports deletions it never makes: either policy ends, and
// says that the tree did not go.
TEST(KeyTreeTest, DeletionsTheStoreDidNotMakeEndTheWalk) {
  for (StuckKey stuck : {StuckKey::kStepOver, StuckKey::kStop}) {
    StuckKeyRegistry reg("", /*lying=*/true);
    Make(reg, std::string(kTop) + "\\a\\b");
    Make(reg, std::string(kTop) + "\\c");
    KeyTreePolicy policy;
    policy.stuck = stuck;
    EXPECT_EQ(kRegAccessDenied, DeleteKeyTree(reg, reg.Root(), kTop, policy));
  }
}

}  // namespace
