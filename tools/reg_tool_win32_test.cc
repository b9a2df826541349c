// dovrelin-reg on the real registry (Windows; run under Wine in the cross
// build): a tree deeper than the 512 levels Windows documents, which Wine's
// registry holds when another program makes it, is exported and deleted
// whole.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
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

}  // namespace
