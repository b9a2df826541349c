// The machine registry on Windows (run under Wine in the cross build):
// checks that the pass-through keeps the registry's own answers, works in
// the view it was given, reaches keys whose paths are too long for one call,
// and says why a call failed.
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

class Win32RegistryTest : public ::testing::Test {
 protected:
  // Clearing beforehand as well as afterwards keeps keys left by an interrupted run from turning a
  // "created" answer into "opened".
  void SetUp() override { DeleteTree(reg_, kTestKey); }
  void TearDown() override { DeleteTree(reg_, kTestKey); }
  // A reference to the shared instance: the fixture does not own it, unlike the per-view
  // registries further down.
  Registry& reg_ = Registry::Machine();
};

TEST_F(Win32RegistryTest, CreateReportsWhetherTheKeyIsNew) {
  RegKey key = nullptr;
  bool created = false;
  // One call makes the whole chain DovrelinTest, A and B; `created` speaks for the last key of the
  // path.
  ASSERT_EQ(kRegSuccess, reg_.CreateKey(reg_.Root(), "Software\\DovrelinTest\\A\\B", &key, &created));
  EXPECT_TRUE(created);
  EXPECT_EQ(kRegSuccess, reg_.CloseKey(key));
  // The same path in lower case has to find the existing key, which shows that names match without
  // regard to case.
  ASSERT_EQ(kRegSuccess, reg_.CreateKey(reg_.Root(), "software\\dovrelintest\\a\\b", &key, &created));
  EXPECT_FALSE(created);
  EXPECT_EQ(kRegSuccess, reg_.CloseKey(key));
  EXPECT_EQ(kRegSuccess, reg_.CloseKey(reg_.Root()));  // a no-op
  EXPECT_EQ(kRegNotFound, reg_.OpenKey(reg_.Root(), "Software\\DovrelinTest\\Missing",
                                       RegAccess::kRead, &key));
  // A failed open sets the handle to null; `key` still held the closed handle from above before
  // this call.
  EXPECT_EQ(nullptr, key);
}

TEST_F(Win32RegistryTest, QueryKeepsTheBufferWhenTheValueDoesNotFit) {
  RegKey key = nullptr;
  ASSERT_EQ(kRegSuccess, reg_.CreateKey(reg_.Root(), kTestKey, &key, nullptr));
  const char text[] = "C:\\ftp\\root";
  // The size of a string value counts its terminator: 11 characters plus the null make 12 bytes,
  // and that is what the queries below report.
  ASSERT_EQ(kRegSuccess, reg_.SetValue(key, "FtpRoot", kRegSz, text, sizeof text));
  uint32_t number = 0x12345678;
  ASSERT_EQ(kRegSuccess, reg_.SetValue(key, "FtpFlags", kRegDword, &number, 4));
  reg_.CloseKey(key);

  ASSERT_EQ(kRegSuccess, reg_.OpenKey(reg_.Root(), kTestKey, RegAccess::kRead, &key));
  char small[4] = {'x', 'x', 'x', 'x'};
  uint32_t type = 0;
  // `size` is both input and output: it gives the room in the buffer and comes back as the size of
  // the value. It is therefore set again before each query.
  uint32_t size = sizeof small;
  // Four bytes of room for a 12-byte value: the answer is kRegMoreData, `size` becomes 12, and the
  // buffer keeps its four x's instead of the first part of the text.
  EXPECT_EQ(kRegMoreData, reg_.QueryValue(key, "ftproot", &type, small, &size));
  EXPECT_EQ(sizeof text, size);
  EXPECT_EQ(0, std::memcmp(small, "xxxx", 4));

  size = 0;
  // With no buffer at all the query succeeds and reports the size, which lets a caller ask first
  // and allocate afterwards. The type may be left out too.
  EXPECT_EQ(kRegSuccess, reg_.QueryValue(key, "FtpRoot", nullptr, nullptr, &size));
  EXPECT_EQ(sizeof text, size);

  char big[64];
  size = sizeof big;
  ASSERT_EQ(kRegSuccess, reg_.QueryValue(key, "FtpRoot", &type, big, &size));
  EXPECT_EQ(kRegSz, type);
  EXPECT_EQ(sizeof text, size);
  EXPECT_STREQ(text, big);

  uint32_t read = 0;
  size = sizeof read;
  ASSERT_EQ(kRegSuccess, reg_.QueryValue(key, "FTPFLAGS", &type, &read, &size));
  EXPECT_EQ(kRegDword, type);
  EXPECT_EQ(number, read);

  EXPECT_EQ(kRegNotFound, reg_.QueryValue(key, "Missing", &type, &read, &size));
  // Opened for reading: writes are refused.
  EXPECT_EQ(kRegAccessDenied, reg_.SetValue(key, "FtpFlags", kRegDword, &number, 4));
  reg_.CloseKey(key);
}

TEST_F(Win32RegistryTest, EnumeratesSubkeysInNameOrderAndValues) {
  RegKey key = nullptr;
  ASSERT_EQ(kRegSuccess, reg_.CreateKey(reg_.Root(), kTestKey, &key, nullptr));
  // Created out of order and in mixed case on purpose. Plain byte order would give Bravo, Charlie,
  // alpha, delta; the expected order ignores case.
  for (const char* name : {"delta", "Bravo", "alpha", "Charlie"}) {
    RegKey sub = nullptr;
    ASSERT_EQ(kRegSuccess, reg_.CreateKey(key, name, &sub, nullptr));
    reg_.CloseKey(sub);
  }
  char name[kRegMaxNameLength + 1];
  std::string order;
  uint32_t index = 0;
  long rc;
  // The code is kept in `rc` so that the check after the loop can tell the regular end of the list
  // from a failure that stopped it early.
  while ((rc = reg_.EnumKey(key, index, name, sizeof name)) == kRegSuccess) {
    order += std::string(name) + ",";
    ++index;
  }
  EXPECT_EQ(kRegNoMoreItems, rc);
  EXPECT_EQ("alpha,Bravo,Charlie,delta,", order);
  char tiny[3];
  // "alpha" needs six bytes with its terminator, so three are too few and the call says so instead
  // of cutting the name short.
  EXPECT_EQ(kRegMoreData, reg_.EnumKey(key, 0, tiny, sizeof tiny));

  uint32_t one = 1;
  ASSERT_EQ(kRegSuccess, reg_.SetValue(key, "Only", kRegDword, &one, 4));
  uint32_t nameSize = sizeof name;
  uint32_t type = 0;
  uint32_t data = 0;
  uint32_t dataSize = sizeof data;
  ASSERT_EQ(kRegSuccess, reg_.EnumValue(key, 0, name, &nameSize, &type, &data, &dataSize));
  EXPECT_STREQ("Only", name);
  // The room in the name buffer goes in, terminator included; the length without the terminator
  // comes out, 4 for "Only".
  EXPECT_EQ(4u, nameSize);
  EXPECT_EQ(kRegDword, type);
  EXPECT_EQ(1u, data);
  EXPECT_EQ(4u, dataSize);
  // The call before left 4 here, so the room is restored before the next call. Index 1 is then
  // past the single value.
  nameSize = sizeof name;
  EXPECT_EQ(kRegNoMoreItems, reg_.EnumValue(key, 1, name, &nameSize, nullptr, nullptr, nullptr));
  reg_.CloseKey(key);
}

TEST_F(Win32RegistryTest, DeleteRefusesKeysWithSubkeys) {
  RegKey key = nullptr;
  ASSERT_EQ(kRegSuccess, reg_.CreateKey(reg_.Root(), "Software\\DovrelinTest\\Host\\Users", &key, nullptr));
  uint32_t one = 1;
  ASSERT_EQ(kRegSuccess, reg_.SetValue(key, "V", kRegDword, &one, 4));
  // Value names ignore case as well: deleting "v" removes "V", and the second delete finds
  // nothing.
  EXPECT_EQ(kRegSuccess, reg_.DeleteValue(key, "v"));
  EXPECT_EQ(kRegNotFound, reg_.DeleteValue(key, "V"));
  reg_.CloseKey(key);

  // Host still holds Users, so the refusal comes back as access denied even though the rights are
  // sufficient. Once Users is gone the same call succeeds, and repeating it reports not found.
  EXPECT_EQ(kRegAccessDenied, reg_.DeleteKey(reg_.Root(), "Software\\DovrelinTest\\Host"));
  EXPECT_EQ(kRegSuccess, reg_.DeleteKey(reg_.Root(), "Software\\DovrelinTest\\Host\\Users"));
  EXPECT_EQ(kRegSuccess, reg_.DeleteKey(reg_.Root(), "Software\\DovrelinTest\\Host"));
  EXPECT_EQ(kRegNotFound, reg_.DeleteKey(reg_.Root(), "Software\\DovrelinTest\\Host"));
  EXPECT_EQ(kRegNotFound, reg_.OpenKey(reg_.Root(), "Software\\DovrelinTest\\Host",
                                       RegAccess::kRead, &key));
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
