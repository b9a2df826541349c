// Test helper: builds a chain of keys deeper than the 512 levels Windows
// documents, through the registry seam, and checks that dovrelin-reg
// exports and deletes all of it. Used by the tool's tests on the in-memory
// registry (both platforms) and on the real registry under Wine.
#ifndef DOVRELIN_TOOLS_DEEP_TREE_CHECK_H_
#define DOVRELIN_TOOLS_DEEP_TREE_CHECK_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "platform/registry.h"
#include "tools/reg_tool.h"

// `levels` keys named "d", one below the other, below the key `top`; the
// deepest holds "Level" (REG_DWORD `levels`). Each key is created below the
// one before, so no call names a long path.
inline void BuildDeepChain(Registry& r, const std::string& top, int levels) {
  ScopedKey key;
  ASSERT_EQ(r.CreateKey(r.Root(), top.c_str(), key.Receive(r), nullptr),
            kRegSuccess);
  for (int i = 0; i < levels; ++i) {
    ScopedKey next;
    ASSERT_EQ(r.CreateKey(key.get(), "d", next.Receive(r), nullptr),
              kRegSuccess)
        << "level " << i + 1;
    key = std::move(next);
  }
  const unsigned char level[4] = {
      static_cast<unsigned char>(levels & 0xFF),
      static_cast<unsigned char>((levels >> 8) & 0xFF), 0, 0};
  ASSERT_EQ(r.SetValue(key.get(), "Level", kRegDword, level, sizeof level),
            kRegSuccess);
}

// Exports `top` (a chain that BuildDeepChain made) and deletes it.
inline void ExpectDeepChainExportsAndDeletes(Registry& r,
                                             const std::string& top,
                                             int levels) {
  std::string out;
  std::string err;
  int status = RunRegTool({"export", "HKLM\\" + top}, r, nullptr, &out, &err);
  EXPECT_EQ(status, kRegToolOk) << err;
  EXPECT_EQ(err, "");
  std::string deepest = "[HKEY_LOCAL_MACHINE\\" + top;
  for (int i = 0; i < levels; ++i) deepest += "\\d";
  deepest += "]\n";
  char level[32];
  std::snprintf(level, sizeof level, "\"Level\"=dword:%08x\n", levels);
  EXPECT_NE(out.find(deepest + level), std::string::npos)
      << "the deepest key is missing from the export";
  size_t sections = 0;
  for (size_t at = out.find("\n[HKEY_LOCAL_MACHINE\\");
       at != std::string::npos;
       at = out.find("\n[HKEY_LOCAL_MACHINE\\", at + 1)) {
    ++sections;
  }
  EXPECT_EQ(sections, static_cast<size_t>(levels) + 1);

  out.clear();
  err.clear();
  status = RunRegTool({"delete", "HKLM\\" + top}, r, nullptr, &out, &err);
  EXPECT_EQ(status, kRegToolOk) << err;
  EXPECT_EQ(err, "");
  ScopedKey gone;
  EXPECT_EQ(r.OpenKey(r.Root(), top.c_str(), RegAccess::kRead,
                      gone.Receive(r)),
            kRegNotFound);
}

#endif  // DOVRELIN_TOOLS_DEEP_TREE_CHECK_H_
