// The machine registry on Windows (run under Wine in the cross build):
// checks that the pass-through works in the view it was given, reaches keys
// whose paths are too long for one call, and says why a call failed. What
// every registry answers alike is checked by the registry contract suite
// (registry_contract_test.cc).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "platform/registry.h"
#include "platform/registry_win32.h"

namespace {

// Runs the Registry interface against the real registry below one scratch key, which every fixture
// empties before and after each test. Win32RegistryTest works on the shared Machine() instance;
// Win32RegistryViewTest owns one instance per view, so a key written through one can be looked for
// through the other. Tests create keys, close them and reopen them with the access under test,
// since a handle opened for reading is how they provoke a refusal. The last test needs no key, as
// it checks DescribeRegistryFailure() on given codes.
constexpr char kTestKey[] = "Software\\DovrelinTest";

// Removes `path` below the root with everything under it.
void DeleteTree(Registry& reg, const std::string& path) {
  // A key that does not open ends the call quietly, so clearing a tree that was never made costs
  // nothing.
  RegKey key = nullptr;
  if (reg.OpenKey(reg.Root(), path.c_str(), RegAccess::kAll, &key) != kRegSuccess) {
    return;
  }
  char name[kRegMaxNameLength + 1];
  // The index stays 0 because each pass deletes the subkey it found and the next one moves into
  // its place. Counting up would skip every second subkey.
  while (reg.EnumKey(key, 0, name, sizeof name) == kRegSuccess) {
    // Subkeys go first, as DeleteKey() refuses a key that still has some. The recursion takes the
    // full path from the root, not the open handle.
    DeleteTree(reg, path + "\\" + name);
  }
  reg.CloseKey(key);
  reg.DeleteKey(reg.Root(), path.c_str());
}

// Both views of the test key, cleared before and after each test.
class Win32RegistryViewTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  void Clear() {
    DeleteTree(*reg32_, kTestKey);
    DeleteTree(*reg64_, kTestKey);
  }
  // Opens the key for reading and closes it at once, so no handle stays open to disturb a later
  // delete. Any failure to open counts as absent.
  bool Exists(Registry& reg, const char* path) {
    RegKey key = nullptr;
    if (reg.OpenKey(reg.Root(), path, RegAccess::kRead, &key) != kRegSuccess) {
      return false;
    }
    reg.CloseKey(key);
    return true;
  }
  // The test framework builds a new fixture for each test, so both instances, and the failure text
  // each one keeps, start afresh.
  std::unique_ptr<Registry> reg32_ = NewWin32Registry(RegView::k32Bit);
  std::unique_ptr<Registry> reg64_ = NewWin32Registry(RegView::k64Bit);
};

TEST_F(Win32RegistryViewTest, EachViewWritesAndDeletesOnlyItsOwnKeys) {
  RegKey key = nullptr;
  ASSERT_EQ(kRegSuccess, reg32_->CreateKey(reg32_->Root(), "Software\\DovrelinTest\\Host\\Users",
                                           &key, nullptr));
  uint32_t one = 1;
  EXPECT_EQ(kRegSuccess, reg32_->SetValue(key, "V", kRegDword, &one, 4));
  reg32_->CloseKey(key);

  // A 64-bit program finds the 32-bit view's keys below WOW6432Node only.
  EXPECT_TRUE(Exists(*reg32_, "Software\\DovrelinTest\\Host\\Users"));
  // Asks for DovrelinTest itself, not the deeper path: not even the top of the tree may show up in
  // the 64-bit view.
  EXPECT_FALSE(Exists(*reg64_, "Software\\DovrelinTest"));
  EXPECT_TRUE(Exists(*reg64_, "Software\\WOW6432Node\\DovrelinTest\\Host\\Users"));

  // A key of the same name in the 64-bit view is another key: deleting it
  // leaves the 32-bit one, and the other way round.
  ASSERT_EQ(kRegSuccess, reg64_->CreateKey(reg64_->Root(), "Software\\DovrelinTest\\Host",
                                           &key, nullptr));
  reg64_->CloseKey(key);
  // Succeeds although the 32-bit Host has a subkey. Had the call reached that key, it would have
  // been refused.
  EXPECT_EQ(kRegSuccess, reg64_->DeleteKey(reg64_->Root(), "Software\\DovrelinTest\\Host"));
  EXPECT_TRUE(Exists(*reg32_, "Software\\DovrelinTest\\Host\\Users"));
  EXPECT_EQ(kRegSuccess, reg32_->DeleteKey(reg32_->Root(), "Software\\DovrelinTest\\Host\\Users"));
  // Looks from the other side: the key deleted through the 32-bit view has to be gone below
  // WOW6432Node too, while its parent Host stays.
  EXPECT_FALSE(Exists(*reg64_, "Software\\WOW6432Node\\DovrelinTest\\Host\\Users"));
  EXPECT_TRUE(Exists(*reg32_, "Software\\DovrelinTest\\Host"));
}

// A host name of the longest key name the registry holds, below Domains:
// the whole path is longer than one ANSI registry call takes.
TEST_F(Win32RegistryViewTest, KeysBelowTheLongestHostNameAreReachable) {
  const std::string host(kRegMaxNameLength, 'h');
  const std::string hostPath = std::string(kTestKey) + "\\Domains\\" + host;
  const std::string userPath = hostPath + "\\Users\\bob";
  ASSERT_GT(userPath.size(), 260u);
  for (Registry* reg : {reg64_.get(), reg32_.get()}) {
    SCOPED_TRACE(reg == reg32_.get() ? "32-bit view" : "64-bit view");
    RegKey key = nullptr;
    bool created = false;
    ASSERT_EQ(kRegSuccess, reg->CreateKey(reg->Root(), userPath.c_str(), &key, &created));
    EXPECT_TRUE(created);
    const char text[] = "Bob";
    EXPECT_EQ(kRegSuccess, reg->SetValue(key, "FullName", kRegSz, text, sizeof text));
    reg->CloseKey(key);
    // Creating the same long path again must find the key at its full depth; `created` would stay
    // true if some part were made anew.
    ASSERT_EQ(kRegSuccess, reg->CreateKey(reg->Root(), userPath.c_str(), &key, &created));
    EXPECT_FALSE(created);
    reg->CloseKey(key);

    ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), userPath.c_str(), RegAccess::kRead, &key));
    char read[16];
    uint32_t size = sizeof read;
    EXPECT_EQ(kRegSuccess, reg->QueryValue(key, "FullName", nullptr, read, &size));
    EXPECT_STREQ("Bob", read);
    reg->CloseKey(key);

    ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), (std::string(kTestKey) + "\\Domains").c_str(),
                                        RegAccess::kRead, &key));
    // Exactly the longest name plus its terminator, so the host name fills the buffer to the last
    // byte.
    char name[kRegMaxNameLength + 1];
    ASSERT_EQ(kRegSuccess, reg->EnumKey(key, 0, name, sizeof name));
    EXPECT_EQ(host, name);
    reg->CloseKey(key);

    // A missing last part below the long name still gives the plain "not found", not an error
    // about the length of the path.
    EXPECT_EQ(kRegNotFound, reg->OpenKey(reg->Root(), (hostPath + "\\Users\\nobody").c_str(),
                                         RegAccess::kRead, &key));
    // The delete removes bob alone: repeating it finds nothing, and the parent Users is still
    // there at the end.
    EXPECT_EQ(kRegSuccess, reg->DeleteKey(reg->Root(), userPath.c_str()));
    EXPECT_EQ(kRegNotFound, reg->DeleteKey(reg->Root(), userPath.c_str()));
    EXPECT_FALSE(Exists(*reg, userPath.c_str()));
    EXPECT_TRUE(Exists(*reg, (hostPath + "\\Users").c_str()));
  }
}

TEST_F(Win32RegistryViewTest, LastFailureNamesTheKeyAndGivesTheSystemsReason) {
  Registry& reg = *reg64_;
  // SetUp() has already used this instance to look for the test key, and a missing key leaves no
  // failure text behind.
  EXPECT_EQ("", reg.LastFailure());
  RegKey key = nullptr;
  ASSERT_EQ(kRegSuccess, reg.CreateKey(reg.Root(), "Software\\DovrelinTest\\Host", &key, nullptr));
  reg.CloseKey(key);
  // Opened in lower case although created in mixed case: the failure text below must show the path
  // as the caller opened it.
  ASSERT_EQ(kRegSuccess, reg.OpenKey(reg.Root(), "software\\dovrelintest\\host", RegAccess::kRead,
                                     &key));
  uint32_t one = 1;
  ASSERT_EQ(kRegAccessDenied, reg.SetValue(key, "FtpFlags", kRegDword, &one, 4));
  const std::string reason = reg.LastFailure();
  const std::string where =
      "HKEY_LOCAL_MACHINE\\software\\dovrelintest\\host (64-bit view), value \"FtpFlags\": ";
  // Has to stop the test on a mismatch: the substr() below would throw if the text were shorter
  // than `where`.
  ASSERT_EQ(where, reason.substr(0, where.size())) << reason;
  // The system's words for error 5, not the number.
  EXPECT_TRUE(std::regex_search(reason.substr(where.size()), std::regex("^Access (is )?denied")))
      << reason;

  // The answers of normal work leave the reason as it was.
  uint32_t size = sizeof one;
  EXPECT_EQ(kRegNotFound, reg.QueryValue(key, "Missing", nullptr, &one, &size));
  char name[4];
  EXPECT_EQ(kRegNoMoreItems, reg.EnumKey(key, 0, name, sizeof name));
  reg.CloseKey(key);
  EXPECT_EQ(kRegNotFound, reg.OpenKey(reg.Root(), "Software\\DovrelinTest\\Missing",
                                      RegAccess::kRead, &key));
  EXPECT_EQ(reason, reg.LastFailure());

  // A key with subkeys is not deleted: the path of the key named.
  EXPECT_EQ(kRegAccessDenied, reg.DeleteKey(reg.Root(), "Software\\DovrelinTest"));
  EXPECT_EQ(0u, reg.LastFailure().find(
                    "HKEY_LOCAL_MACHINE\\Software\\DovrelinTest (64-bit view): "))
      << reg.LastFailure();
}

// Uses no fixture, since the text is built from its arguments without touching a key.
TEST(Win32RegistryFailureText, AccessDeniedAdvisesAdministratorRightsOnlyWithoutThem) {
  struct Case {
    long code;
    bool elevated;
    bool advice;
  } cases[] = {
      {kRegAccessDenied, false, true},
      {kRegAccessDenied, true, false},
      {kRegWriteFault, false, false},
  };
  for (const Case& c : cases) {
    std::string text = DescribeRegistryFailure(c.code, "HKEY_LOCAL_MACHINE\\X", c.elevated);
    SCOPED_TRACE(text);
    EXPECT_EQ(0u, text.find("HKEY_LOCAL_MACHINE\\X: "));
    EXPECT_EQ(std::string::npos, text.find("error "));  // words, not a number
    EXPECT_EQ(c.advice, text.find("; run dovrelin_unit_tests as administrator") !=
                            std::string::npos);
  }
}

}  // namespace
