// The preview layer over a registry that already holds keys: reads show
// the held writes over the inner keys, the inner registry never changes,
// a savepoint thrown away takes its writes out of the list, and applying
// the list makes the inner registry what the preview showed. (What it
// answers alone is the registry contract suite's.)
#include "platform/preview_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/forwarding_registry.h"
#include "platform/testing/memory_registry.h"
#include "platform/testing/registry_dump.h"

namespace {

std::string DumpAll(Registry& reg) { return DumpRegistry(reg, reg.Root()); }

long SetText(Registry& reg, RegKey key, const char* name, const char* text) {
  return reg.SetValue(key, name, kRegSz, text,
                      static_cast<uint32_t>(std::strlen(text) + 1));
}

class PreviewRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* user : {"anna", "bob", "dora"}) {
      ScopedKey key;
      ASSERT_EQ(kRegSuccess,
                inner_.CreateKey(inner_.Root(),
                                 (std::string("Host\\Users\\") + user).c_str(),
                                 key.Receive(inner_), nullptr));
      ASSERT_EQ(kRegSuccess, SetText(inner_, key.get(), "FullName", user));
      ASSERT_EQ(kRegSuccess, SetText(inner_, key.get(), "Dir", "/srv"));
    }
    before_ = DumpAll(inner_);
  }

  // Anna renamed and her "Dir" removed, bob deleted, carl added.
  void Change(Registry& reg) {
    ScopedKey anna;
    ASSERT_EQ(kRegSuccess, reg.OpenKey(reg.Root(), "host\\users\\ANNA",
                                       RegAccess::kAll, anna.Receive(reg)));
    ASSERT_EQ(kRegSuccess, SetText(reg, anna.get(), "fullname", "Anna B"));
    ASSERT_EQ(kRegSuccess, reg.DeleteValue(anna.get(), "Dir"));
    ASSERT_EQ(kRegSuccess, reg.DeleteKey(reg.Root(), "Host\\Users\\bob"));
    ScopedKey carl;
    bool created = false;
    ASSERT_EQ(kRegSuccess, reg.CreateKey(reg.Root(), "Host\\Users\\carl",
                                         carl.Receive(reg), &created));
    EXPECT_TRUE(created);
    ASSERT_EQ(kRegSuccess, SetText(reg, carl.get(), "FullName", "carl"));
  }

  MemoryRegistry inner_;
  std::string before_;
};

// What the changes leave, as DumpRegistry writes it.
constexpr char kChanged[] =
    "\\Host\n"
    "\\Host\\Users\n"
    "\\Host\\Users\\anna\n"
    "\\Host\\Users\\anna:FullName=Anna B\n"
    "\\Host\\Users\\carl\n"
    "\\Host\\Users\\carl:FullName=carl\n"
    "\\Host\\Users\\dora\n"
    "\\Host\\Users\\dora:FullName=dora\n"
    "\\Host\\Users\\dora:Dir=/srv\n";

TEST_F(PreviewRegistryTest, ReadsShowTheHeldWritesAndTheInnerStaysAsItWas) {
  PreviewRegistry preview(inner_);
  Change(preview);
  EXPECT_EQ(kChanged, DumpAll(preview));
  EXPECT_EQ(before_, DumpAll(inner_));
  // A handle opened before a deletion fails as one of a deleted key.
  ScopedKey dora;
  ASSERT_EQ(kRegSuccess, preview.OpenKey(preview.Root(), "Host\\Users\\dora",
                                         RegAccess::kAll,
                                         dora.Receive(preview)));
  ASSERT_EQ(kRegSuccess, preview.DeleteKey(preview.Root(), "Host\\Users\\dora"));
  EXPECT_EQ(kRegNotFound, SetText(preview, dora.get(), "FullName", "x"));
  EXPECT_EQ(before_, DumpAll(inner_));
}

TEST_F(PreviewRegistryTest, TheHeldWritesAreListedWithTheFormsBeforeAndAfter) {
  PreviewRegistry preview(inner_);
  Change(preview);
  std::vector<std::string> listed;
  for (const HeldChange& c : preview.Changes()) {
    std::string line = c.key + " " + c.value;
    if (c.hadOld) line += " old=" + c.oldData.substr(0, c.oldData.size() - 1);
    if (c.kind == HeldChange::Kind::kSetValue) {
      line += " new=" + c.newData.substr(0, c.newData.size() - 1);
    }
    if (c.kind == HeldChange::Kind::kCreateKey) line += "created";
    if (c.kind == HeldChange::Kind::kDeleteKey) line += "deleted";
    listed.push_back(line);
  }
  EXPECT_EQ(std::vector<std::string>({
                "host\\users\\ANNA fullname old=anna new=Anna B",
                "host\\users\\ANNA Dir old=/srv",
                "Host\\Users\\bob deleted",
                "Host\\Users\\carl created",
                "Host\\Users\\carl FullName new=carl",
            }),
            listed);
}

// A change undone at its savepoint leaves neither its writes nor its list
// entries; a transaction destroyed uncommitted takes back all of its own.
TEST_F(PreviewRegistryTest, SavepointsAndTransactionsThrowAwayTheirPart) {
  PreviewRegistry preview(inner_);
  {
    std::unique_ptr<RegTransaction> t;
    ASSERT_EQ(kRegSuccess, preview.Begin(&t));
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(kRegSuccess, t->BeginSavepoint());
    Change(preview);
    ASSERT_EQ(kRegSuccess, t->EndSavepoint(false));
    EXPECT_EQ(before_, DumpAll(preview));
    EXPECT_TRUE(preview.Changes().empty());
    ASSERT_EQ(kRegSuccess, t->BeginSavepoint());
    Change(preview);
    ASSERT_EQ(kRegSuccess, t->EndSavepoint(true));
    ASSERT_EQ(kRegSuccess, t->Commit());
  }
  EXPECT_EQ(kChanged, DumpAll(preview));
  {
    std::unique_ptr<RegTransaction> t;
    ASSERT_EQ(kRegSuccess, preview.Begin(&t));
    ASSERT_EQ(kRegSuccess, preview.DeleteKey(preview.Root(), "Host\\Users\\carl"));
    ScopedKey again;
    ASSERT_EQ(kRegSuccess, preview.CreateKey(preview.Root(), "Host\\Users\\bob",
                                             again.Receive(preview), nullptr));
  }
  EXPECT_EQ(kChanged, DumpAll(preview));
  EXPECT_EQ(5u, preview.Changes().size());
  EXPECT_EQ(before_, DumpAll(inner_));
}

TEST_F(PreviewRegistryTest, ApplyingMakesTheInnerWhatThePreviewShowed) {
  PreviewRegistry preview(inner_);
  Change(preview);
  ASSERT_EQ(kRegSuccess, preview.Apply());
  EXPECT_EQ(kChanged, DumpAll(inner_));
  EXPECT_TRUE(preview.Changes().empty());
  EXPECT_EQ(kChanged, DumpAll(preview));
}

// A write the inner registry refuses stops the replay there and says which.
TEST_F(PreviewRegistryTest, AFailedApplySaysWhichWriteFailed) {
  PreviewRegistry preview(inner_);
  Change(preview);
  inner_.SetRefuseWrites(true);
  EXPECT_EQ(kRegAccessDenied, preview.Apply());
  EXPECT_NE(std::string::npos, preview.LastFailure().find("ANNA"))
      << preview.LastFailure();
}

}  // namespace

// An inner registry whose key "Host\Users\dora" is a link: the walks of a
// dry run (deleting a tree, platform/key_tree.h) ask the preview, which
// must pass the question on for the inner keys it still shows.
class OneLinkRegistry : public ForwardingRegistry {
 public:
  explicit OneLinkRegistry(Registry& inner) : ForwardingRegistry(inner) {}
  bool IsLink(RegKey parent, const char* path, std::string* target) override {
    if (parent != Root() || std::string(path) != "Host\\Users\\dora") {
      return false;
    }
    if (target != nullptr) *target = "\\REGISTRY\\Machine\\Elsewhere";
    return true;
  }
};

TEST_F(PreviewRegistryTest, AnInnerLinkIsALinkUntilThePreviewDeletesIt) {
  OneLinkRegistry linked(inner_);
  PreviewRegistry preview(linked);
  ScopedKey users;
  ASSERT_EQ(kRegSuccess, preview.OpenKey(preview.Root(), "Host\\Users",
                                         RegAccess::kAll,
                                         users.Receive(preview)));
  std::string target;
  EXPECT_TRUE(preview.IsLink(users.get(), "dora", &target));
  EXPECT_EQ("\\REGISTRY\\Machine\\Elsewhere", target);
  EXPECT_FALSE(preview.IsLink(users.get(), "anna", nullptr));
  ASSERT_EQ(kRegSuccess, preview.DeleteKey(users.get(), "dora"));
  EXPECT_FALSE(preview.IsLink(users.get(), "dora", nullptr));
}
