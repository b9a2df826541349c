// The key-tree deleter on the Windows registry (run under Wine in the cross
// build), where a tree may hold symbolic links that other programs made:
// the walk removes a link and never what it points to, whether that lies
// outside the tree or is a key above the link (a loop), with either policy
// and when the key named is itself a link.
#include "platform/key_tree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/registry.h"
#include "platform/registry_win32.h"
#include "platform/testing/registry_link.h"

namespace {

constexpr char kTestKey[] = "Software\\DovrelinKeyTreeLinkTest";

class KeyTreeLinkTest : public ::testing::Test {
 protected:
  // Below the test key: Tree\{Out, Plain\Up, Plain\Leaf}, where Out points
  // to Outside (which holds Inner) and Up back at Tree; Lone points to
  // Outside too.
  void SetUp() override { Build(); }
  void Build() {
    Clear();
    ASSERT_EQ(kRegSuccess, reg_->CreateKey(reg_->Root(), kTestKey,
                                           base_.Receive(*reg_), nullptr));
    SetKeep(Make("Outside\\Inner").get());
    Make("Tree\\Plain\\Leaf");
    ScopedKey outside = Open("Outside");
    ScopedKey tree = Open("Tree");
    ScopedKey plain = Open("Tree\\Plain");
    ASSERT_EQ(kRegSuccess,
              MakeRegistryLink(tree.get(), "Out", outside.get(), nullptr));
    ASSERT_EQ(kRegSuccess,
              MakeRegistryLink(plain.get(), "Up", tree.get(), nullptr));
    ASSERT_EQ(kRegSuccess,
              MakeRegistryLink(base_.get(), "Lone", outside.get(), nullptr));
  }
  void TearDown() override { Clear(); }

  // The test key removed, links alone (as the program now removes them).
  void Clear() {
    base_.Close();
    KeyTreePolicy policy;
    policy.maxLevels = 64;  // bounded, should a walk follow a loop
    DeleteKeyTree(*reg_, reg_->Root(), kTestKey, policy);
  }
  ScopedKey Make(const char* path) {
    ScopedKey key;
    EXPECT_EQ(kRegSuccess,
              reg_->CreateKey(base_.get(), path, key.Receive(*reg_), nullptr));
    return key;
  }
  ScopedKey Open(const char* path) {
    ScopedKey key;
    reg_->OpenKey(base_.get(), path, RegAccess::kAll, key.Receive(*reg_));
    return key;
  }
  void SetKeep(RegKey key) {
    ASSERT_EQ(kRegSuccess, reg_->SetValue(key, "Keep", kRegSz, "yes", 4));
  }
  // What is left of Outside: "Inner" with its value, or what went.
  std::string Outside() {
    ScopedKey inner = Open("Outside\\Inner");
    if (!inner) return "Inner is gone";
    char data[8] = "";
    uint32_t size = sizeof data;
    if (reg_->QueryValue(inner.get(), "Keep", nullptr, data, &size) !=
        kRegSuccess) {
      return "Inner lost its value";
    }
    return "Inner=" + std::string(data);
  }

  std::unique_ptr<Registry> reg_ = NewWin32Registry(RegView::kAutomatic);
  ScopedKey base_;
};

TEST_F(KeyTreeLinkTest, TheWalkRemovesLinksAndNeverWhatTheyPointTo) {
  for (StuckKey stuck : {StuckKey::kStop, StuckKey::kStepOver}) {
    Build();
    KeyTreePolicy policy;
    policy.stuck = stuck;
    // A walk that followed Up would go round for as many levels as allowed.
    policy.maxLevels = 16;
    EXPECT_EQ(kRegSuccess, DeleteKeyTree(*reg_, base_.get(), "Tree", policy));
    EXPECT_FALSE(Open("Tree"));
    EXPECT_EQ("Inner=yes", Outside());
  }
}

TEST_F(KeyTreeLinkTest, AKeyNamedThatIsALinkGoesAloneEvenWithItsTargetFull) {
  KeyTreePolicy policy;
  EXPECT_EQ(kRegSuccess, DeleteKeyTree(*reg_, base_.get(), "Lone", policy));
  EXPECT_FALSE(reg_->IsLink(base_.get(), "Lone", nullptr));
  EXPECT_FALSE(Open("Lone"));
  EXPECT_EQ("Inner=yes", Outside());
}

}  // namespace
