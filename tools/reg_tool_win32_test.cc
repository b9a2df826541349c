// dovrelin-reg on the real registry (Windows; run under Wine in the cross
// build): a tree deeper than the 512 levels Windows documents, which Wine's
// registry holds when another program makes it, is exported and deleted
// whole; symbolic links in a tree are exported as a comment and deleted
// alone, never followed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/forwarding_registry.h"
#include "platform/registry.h"
#include "platform/testing/registry_link.h"
#include "tools/deep_tree_check.h"

namespace {

constexpr char kTestKey[] = "Software\\DovrelinRegDeepTest";
constexpr int kLevels = 600;

TEST(RegToolWin32, ExportsAndDeletesATreeDeeperThan512Levels) {
  Registry& r = Registry::Machine();
  std::string out;
  std::string err;
  RunRegTool({"delete", std::string("HKLM\\") + kTestKey}, r, nullptr, &out,
             &err);
  BuildDeepChain(r, kTestKey, kLevels);
  ExpectDeepChainExportsAndDeletes(r, kTestKey, kLevels);
}

constexpr char kLinkKey[] = "Software\\DovrelinRegLinkTest";
constexpr char kLinkName[] = "HKEY_LOCAL_MACHINE\\Software\\DovrelinRegLinkTest";

// Refuses every open past a bound: a walk that follows a loop ends with a
// failure here instead of running until memory is gone.
class BoundedOpens : public ForwardingRegistry {
 public:
  using ForwardingRegistry::ForwardingRegistry;
  long OpenKey(RegKey parent, const char* path, RegAccess access,
               RegKey* out) override {
    if (++opens_ > kMaxOpens) {
      *out = nullptr;
      return kRegAccessDenied;
    }
    return ForwardingRegistry::OpenKey(parent, path, access, out);
  }

 private:
  static constexpr int kMaxOpens = 1000;
  int opens_ = 0;
};

// Below the test key: Tree\{Out, Plain\Up}, where Out points to Outside
// (which holds Inner) and Up back at Tree. Gives the links' targets as the
// registry names them.
void BuildLinkedTree(Registry& r, std::string* outside, std::string* tree) {
  ScopedKey base;
  ASSERT_EQ(kRegSuccess,
            r.CreateKey(r.Root(), kLinkKey, base.Receive(r), nullptr));
  ScopedKey inner, plain, outsideKey, treeKey;
  ASSERT_EQ(kRegSuccess, r.CreateKey(base.get(), "Outside\\Inner",
                                     inner.Receive(r), nullptr));
  ASSERT_EQ(kRegSuccess, r.SetValue(inner.get(), "Keep", kRegSz, "yes", 4));
  ASSERT_EQ(kRegSuccess, r.CreateKey(base.get(), "Tree\\Plain",
                                     plain.Receive(r), nullptr));
  ASSERT_EQ(kRegSuccess, r.SetValue(plain.get(), "Own", kRegSz, "tree", 5));
  ASSERT_EQ(kRegSuccess, r.OpenKey(base.get(), "Outside", RegAccess::kAll,
                                   outsideKey.Receive(r)));
  ASSERT_EQ(kRegSuccess, r.OpenKey(base.get(), "Tree", RegAccess::kAll,
                                   treeKey.Receive(r)));
  ASSERT_EQ(kRegSuccess,
            MakeRegistryLink(treeKey.get(), "Out", outsideKey.get(), outside));
  ASSERT_EQ(kRegSuccess,
            MakeRegistryLink(plain.get(), "Up", treeKey.get(), tree));
}

// dovrelin-reg's answer for `args`, its output in *out, on the machine's
// registry with opens bounded.
int Tool(const std::vector<std::string>& args, std::string* out) {
  BoundedOpens r(Registry::Machine());
  std::string err;
  out->clear();
  const int status = RunRegTool(args, r, nullptr, out, &err);
  EXPECT_EQ("", err) << args[0];
  return status;
}

TEST(RegToolWin32, ExportShowsALinkAndDeleteRemovesItAloneNeverFollowing) {
  std::string out;
  Tool({"delete", kLinkName}, &out);
  std::string outside;
  std::string tree;
  BuildLinkedTree(Registry::Machine(), &outside, &tree);
  const std::string top = std::string(kLinkName) + "\\Tree";
  const std::string link = top + "\\Out";

  EXPECT_EQ(kRegToolOk, Tool({"export", top}, &out));
  ASSERT_LT(out.size(), 4096u) << "the export followed a link";
  EXPECT_EQ("REGEDIT4\n\n"
            "[" + top + "]\n\n"
            "; [" + link + "] is a link to " + outside + ": not exported\n\n"
            "[" + top + "\\Plain]\n\"Own\"=\"tree\"\n\n"
            "; [" + top + "\\Plain\\Up] is a link to " + tree +
                ": not exported\n\n",
            out);
  EXPECT_EQ(kRegToolOk, Tool({"export", link}, &out));
  EXPECT_EQ("REGEDIT4\n\n; [" + link + "] is a link to " + outside +
                ": not exported\n\n",
            out);

  EXPECT_EQ(kRegToolOk, Tool({"delete", top}, &out));
  EXPECT_EQ(kRegToolOk, Tool({"export", kLinkName}, &out));
  EXPECT_EQ("REGEDIT4\n\n"
            "[" + std::string(kLinkName) + "]\n\n"
            "[" + std::string(kLinkName) + "\\Outside]\n\n"
            "[" + std::string(kLinkName) + "\\Outside\\Inner]\n"
            "\"Keep\"=\"yes\"\n\n",
            out);
  Tool({"delete", kLinkName}, &out);
}

}  // namespace
