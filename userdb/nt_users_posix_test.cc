// NT-account hosts over the platform's account-database stand-ins: a passwd
// file named by the host's controller setting, the local accounts, and a
// controller that cannot be reached.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/host_config.h"
#include "userdb/user_source.h"
#include "config/registry_fixture.h"
#include "config/server_config.h"
#include "platform/netapi.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "userdb/nt_users.h"
#include "users/user_account.h"
#include "platform/testing/memory_registry.h"

#ifndef DOVRELIN_NT_PASSWD_FIXTURE
#error "DOVRELIN_NT_PASSWD_FIXTURE must name tests/fixtures/nt_passwd"
#endif

namespace {

using UserPtr = std::unique_ptr<UserAccount>;

// The macro has to expand to a string literal, because it initialises a char array.
constexpr char kFixture[] = DOVRELIN_NT_PASSWD_FIXTURE;
// The "ntsales" part must match the name given to host_ below. Settings written under another
// host's key would not reach the accounts these tests look up.
constexpr char kUsers[] = "Software\\Orvane\\Kestrix\\Domains\\ntsales\\Users";

// Gives each test a host of NT accounts whose controller setting is the path of the passwd
// fixture, with its settings in an in-memory registry. A test that needs other accounts changes
// the controller, and one that needs other stored values writes them to reg_.
class NtPasswdTest : public ::testing::Test {
 protected:
  NtPasswdTest() : server_(reg_), host_("ntsales", &server_) {
    host_.SetFlags(HF_NT_USERS);
    // The expected home directories are built from this path: account bob gets
    // /ftp/ntsales/users/bob.
    CopyText(host_.topDirectory, sizeof host_.topDirectory, "/ftp/ntsales");
    SetController(kFixture);
  }
  // Null selects the platform's own library, so that a fake loader installed by another test in
  // the same process does not answer here.
  void SetUp() override { SetNetApiLoaderForTesting(nullptr); }
  void TearDown() override {
    // The files go first, because rmdir removes only an empty directory. A name written twice is
    // in files_ twice; its second remove fails and the result is ignored.
    for (const std::string& f : files_) std::remove(f.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

  void SetController(const std::string& value) {
    // The field has a fixed size, so a path must fit in it whole, the temporary directory
    // included, to name the right file.
    CopyText(host_.ntController, sizeof host_.ntController, value.c_str());
  }

  // Writes `content` to a file of the test's own directory; its path.
  std::string WriteFile(const char* name, const std::string& content) {
    // The directory is made on the first call and shared by later ones, so writing the same name
    // again replaces the same file. An empty result means the directory or the file could not be
    // made.
    if (dir_.empty()) {
      // An empty TMPDIR counts as unset; used as it is, it would put the directory straight under
      // the root.
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern =
          std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
          "/dovrelin-nt-XXXXXX";
      // mkdtemp replaces the six X characters in place, so it needs a writable copy with its own
      // terminating null.
      std::vector<char> buffer(pattern.begin(), pattern.end());
      buffer.push_back('\0');
      if (mkdtemp(buffer.data()) == nullptr) return std::string();
      dir_ = buffer.data();
    }
    std::string path = dir_ + "/" + name;
    // Mode "w" empties an existing file, which lets a test change the accounts behind a controller
    // path that is already set.
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return std::string();
    std::fputs(content.c_str(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }

  // Collects names in the order the walk gives them. The limit turns a walk that goes round for
  // ever into a failed comparison instead of a test that hangs.
  std::vector<std::string> Walk(size_t limit = 1000) {
    std::vector<std::string> names;
    int32_t cursor = 0;
    for (UserPtr u(UsersOf(host_).FirstUser(&cursor)); u;
         u = UsersOf(host_).NextUser(&cursor)) {
      names.push_back(u->name);
      if (names.size() >= limit) break;
    }
    return names;
  }

  // The order of these three matters: server_ is built from reg_ and host_ takes the address of
  // server_, so they are constructed in this order and destroyed in the reverse one.
  MemoryRegistry reg_;
  ServerConfig server_;
  HostConfig host_;
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(NtPasswdTest, AccountsAreLookedUpInThePasswdFile) {
  struct Case {
    const char* name;
    const char* fullName;  // null: not found
  };
  const Case cases[] = {
      {"alice", "Alice Smith"},    // the first of two lines with the name
      {"carol", "Carol Jones"},    // the first GECOS field only
      {"bob", ""},                 // no GECOS field
      {"zed", "Zed Last"},
      {"root", "root"},
      {"daemon", "daemon"},        // found, though a walk does not list it
      {"nobody", "nobody"},
      {"ghost", nullptr},
      {"badid", nullptr},          // its user id is not a number
      {"broken line without fields", nullptr},
      {"Alice", nullptr},          // names are exact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Mode 0 is a plain lookup, without creation or any other special handling.
    UserPtr user(UsersOf(host_).FindUser(c.name, 0));
    if (c.fullName == nullptr) {
      EXPECT_FALSE(user);
      continue;
    }
    ASSERT_TRUE(user);
    EXPECT_STREQ(c.name, user->name);
    EXPECT_STREQ(c.fullName, user->fullName);
    // The comparison is exact: without stored settings even root has no flag beyond the one that
    // marks an NT account.
    EXPECT_EQ(UF_NT_ACCOUNT, user->flags);
    EXPECT_EQ(0, user->maxFiles);
    EXPECT_EQ(0u, user->maxSpace);
    // The server's directory, not the account's home.
    std::string expected = std::string("/ftp/ntsales/users/") + c.name;
    EXPECT_EQ(expected, user->homeDirectory);
  }
}

TEST_F(NtPasswdTest, ALongFullNameIsCutTo79Characters) {
  UserPtr user(UsersOf(host_).FindUser("bart", 0));
  ASSERT_TRUE(user);
  // The first literal has 71 characters and the second 8, which makes the 79 that are kept.
  EXPECT_EQ(
      "Bartholomew Maximilian Featherstonehaugh-Cholmondeley of Upper Wickham "
      "and Lowe",
      std::string(user->fullName));
  EXPECT_EQ(79u, std::string(user->fullName).size());
}

TEST_F(NtPasswdTest, StoredServerSettingsComeFromTheUserKey) {
  const std::string key = std::string(kUsers) + "\\carol";
  // The stored flags leave out UF_NT_ACCOUNT, yet the result below has it: the lookup adds that
  // bit itself. The space limit is stored as text and comes back as a number.
  fixture::SetNumber(reg_, key, "FtpFlags", UF_SYSADM | UF_NO_CHGPASS);
  fixture::SetNumber(reg_, key, "FtpMaxFiles", 250);
  fixture::SetText(reg_, key, "FtpMaxSpace", "1048576");
  UserPtr user(UsersOf(host_).FindUser("carol", 0));
  ASSERT_TRUE(user);
  EXPECT_EQ(UF_NT_ACCOUNT | UF_SYSADM | UF_NO_CHGPASS, user->flags);
  EXPECT_EQ(250, user->maxFiles);
  EXPECT_EQ(1048576u, user->maxSpace);
  EXPECT_STREQ("Carol Jones", user->fullName);
}

TEST_F(NtPasswdTest, ASavedAccountKeepsItsSettingsButNotItsNameOrPassword) {
  UserPtr user(UsersOf(host_).FindUser("alice", 0));
  ASSERT_TRUE(user);
  // Both values are changed before the save, but only the file limit is expected back as 9. The
  // full name is taken from the passwd file again at the next lookup.
  user->SetMaxFiles(9);
  user->SetFullName("Changed Here");
  EXPECT_EQ(1, UsersOf(host_).SaveUser(user.get(), nullptr));
  UserPtr again(UsersOf(host_).FindUser("alice", 0));
  ASSERT_TRUE(again);
  EXPECT_EQ(9, again->maxFiles);
  EXPECT_STREQ("Alice Smith", again->fullName);
  ScopedKey key;
  // The key must exist for the two checks below to mean anything: they show that the save made the
  // key but left these values out of it.
  ASSERT_EQ(kRegSuccess,
            reg_.OpenKey(reg_.Root(), (std::string(kUsers) + "\\alice").c_str(),
                         RegAccess::kRead, key.Receive(reg_)));
  char text[128];
  uint32_t size = sizeof text;
  EXPECT_EQ(kRegNotFound,
            reg_.QueryValue(key.get(), "FullName", nullptr, text, &size));
  // The call takes the size by address and may change it, so it is set again before the second
  // query.
  size = sizeof text;
  EXPECT_EQ(kRegNotFound,
            reg_.QueryValue(key.get(), "Password", nullptr, text, &size));
}

TEST_F(NtPasswdTest, TheImplicitAnonymousAccountHasADoubledSeparator) {
  host_.SetFlags(HF_NT_USERS | HF_ANON_PUBLIC);
  // The directory already ends in a separator and the lookup adds another before "public", hence
  // the two slashes in the expected path.
  CopyText(host_.topDirectory, sizeof host_.topDirectory, "/ftp/ntsales/");
  UserPtr user(UsersOf(host_).FindUser("anonymous", 0));
  ASSERT_TRUE(user);
  EXPECT_STREQ("/ftp/ntsales//public", user->homeDirectory);
  EXPECT_EQ(UF_NT_ACCOUNT | UF_ANONYMOUS, user->flags);
}

TEST_F(NtPasswdTest, NoAccountIsPreparedForCreation) {
  // Creation is refused both for a name that has an account and for one that has none.
  EXPECT_FALSE(UserPtr(UsersOf(host_).FindUser("alice", kFindCreate)));
  EXPECT_FALSE(UserPtr(UsersOf(host_).FindUser("newbie", kFindCreate)));
}

TEST_F(NtPasswdTest, AControllerThatCannotBeReachedHasNoAccounts) {
  host_.SetFlags(HF_NT_USERS | HF_ANON_PUBLIC);
  // WriteFile is called for its directory: the path then has an existing parent but no file at its
  // end, so it is the file itself that is missing.
  const std::string missing = WriteFile("present", "") + ".missing";
  // Four kinds of setting that give no accounts: a computer name with backslashes, a host name, a
  // relative path and an absolute path to no file. The relative one gives none whatever the
  // directory the test runs in.
  for (const std::string& controller :
       {std::string("\\\\dc01"), std::string("dc01.example.com"),
        std::string("tests/fixtures/nt_passwd"), missing}) {
    SCOPED_TRACE(controller);
    SetController(controller);
    EXPECT_FALSE(UserPtr(UsersOf(host_).FindUser("alice", 0)));
    EXPECT_FALSE(UserPtr(UsersOf(host_).FindUser("root", 0)));
    EXPECT_TRUE(Walk().empty());
    // The implicit anonymous account needs no database.
    EXPECT_TRUE(UserPtr(UsersOf(host_).FindUser("ftp", 0)));
  }
}

TEST_F(NtPasswdTest, AWalkListsRootAndTheRegularAccountsInNameOrder) {
  // The lookup test finds daemon and nobody in the same file, but a walk leaves them out.
  EXPECT_EQ((std::vector<std::string>{"alice", "bart", "bob", "carol", "root",
                                      "zed"}),
            Walk());
  // The cursor is the display index of the next entry.
  int32_t cursor = 0;
  UserPtr first(UsersOf(host_).FirstUser(&cursor));
  ASSERT_TRUE(first);
  EXPECT_STREQ("Alice Smith", first->fullName);
  EXPECT_EQ(1, cursor);
  // A walk keeps its place in the cursor, so setting it jumps into the list. Counting alice as 0,
  // root is entry 4, and the cursor then moves to 5, where zed is.
  cursor = 4;
  UserPtr fifth(UsersOf(host_).NextUser(&cursor));
  ASSERT_TRUE(fifth);
  EXPECT_STREQ("root", fifth->name);
  EXPECT_EQ(5, cursor);
}

TEST_F(NtPasswdTest, AChangedFileIsReadAgain) {
  const std::string path =
      WriteFile("passwd", "joe:x:1500:1500:Joe:/home/joe:/bin/sh\n");
  ASSERT_FALSE(path.empty());
  SetController(path);
  // This walk makes sure the first content has been read before the file is replaced; otherwise
  // the test could not tell a second reading from a first.
  EXPECT_EQ((std::vector<std::string>{"joe"}), Walk());
  WriteFile("passwd",
            "joe:x:1500:1500:Joe Changed:/home/joe:/bin/sh\n"
            "amy:x:1501:1501:Amy:/home/amy:/bin/sh\n");
  EXPECT_EQ((std::vector<std::string>{"amy", "joe"}), Walk());
  UserPtr joe(UsersOf(host_).FindUser("joe", 0));
  ASSERT_TRUE(joe);
  EXPECT_STREQ("Joe Changed", joe->fullName);
  // Another file in between is its own list.
  SetController(kFixture);
  // The fixture's six accounts must not mix with the two of the other file, and going back must
  // give those two again.
  EXPECT_EQ(6u, Walk().size());
  SetController(path);
  EXPECT_EQ(2u, Walk().size());
}

TEST_F(NtPasswdTest, TheLocalAccountsComeFromTheNameService) {
  // An empty controller means the local computer, so the accounts depend on the machine running
  // the test. The checks therefore rely on root alone and on the order.
  SetController("");
  UserPtr root(UsersOf(host_).FindUser("root", 0));
  ASSERT_TRUE(root);
  EXPECT_EQ(UF_NT_ACCOUNT, root->flags);
  std::vector<std::string> names = Walk(100000);
  // A count below the limit shows that the walk ended by itself and was not cut off.
  EXPECT_LT(names.size(), 100000u);
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "root"));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// The stand-ins themselves, as the library's callers see them.
class NetApiStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadNetApiModule();
    // A fatal failure in SetUp keeps the test body from running, so the tests can call through
    // these pointers without checking them.
    ASSERT_NE(nullptr, module_);
    free_ = reinterpret_cast<NetApiBufferFreeFn>(
        FindNetApiExport(module_, kNetApiBufferFreeName));
    query_ = reinterpret_cast<NetQueryDisplayInformationFn>(
        FindNetApiExport(module_, kNetQueryDisplayInformationName));
    get_ = reinterpret_cast<NetUserGetInfoFn>(
        FindNetApiExport(module_, kNetUserGetInfoName));
    ASSERT_TRUE(free_ && query_ && get_);
    // The path is widened byte by byte to 16-bit units, which is right for ASCII paths. The null
    // pushed after it ends the text, as the calls get a pointer without a length.
    for (char c : std::string(kFixture)) server_.push_back(c);
    server_.push_back(0);
  }

  // Keeps the low byte of each unit, so it suits ASCII texts. A null pointer gives an empty
  // string.
  static std::string Narrow(const uint16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
      out += static_cast<char>(*text);
    }
    return out;
  }

  void* module_ = nullptr;
  NetApiBufferFreeFn free_ = nullptr;
  NetQueryDisplayInformationFn query_ = nullptr;
  NetUserGetInfoFn get_ = nullptr;
  std::vector<uint16_t> server_;
};

TEST_F(NetApiStandInTest, DisplayEntriesCarryTheirNextIndex) {
  uint32_t count = 0;
  void* buffer = nullptr;
  // Three entries are asked for from index 2, which are bob, carol and root. The status reports
  // more data because zed is still to come.
  EXPECT_EQ(kNetMoreData,
            query_(server_.data(), kNetDisplayUserLevel, 2, 3, 500, &count,
                   &buffer));
  ASSERT_EQ(3u, count);
  const NetDisplayUser* entries = static_cast<const NetDisplayUser*>(buffer);
  EXPECT_EQ("bob", Narrow(entries[0].name));
  EXPECT_EQ("carol", Narrow(entries[1].name));
  EXPECT_EQ("Carol Jones", Narrow(entries[1].fullName));
  EXPECT_EQ(1003u, entries[1].userId);
  EXPECT_EQ("root", Narrow(entries[2].name));
  // Each next index is the entry's own index plus one: bob is entry 2 and gives 3, root is entry 4
  // and gives 5.
  EXPECT_EQ(3u, entries[0].nextIndex);
  EXPECT_EQ(5u, entries[2].nextIndex);
  EXPECT_EQ(kNetSuccess, free_(buffer));

  // The last entry, then nothing.
  EXPECT_EQ(kNetSuccess, query_(server_.data(), kNetDisplayUserLevel, 5, 1,
                                500, &count, &buffer));
  ASSERT_EQ(1u, count);
  EXPECT_EQ("zed", Narrow(static_cast<const NetDisplayUser*>(buffer)->name));
  free_(buffer);
  // Past the end the call still succeeds. The end of the list shows in the zero count and the null
  // buffer, and there is nothing to free.
  EXPECT_EQ(kNetSuccess, query_(server_.data(), kNetDisplayUserLevel, 6, 1,
                                500, &count, &buffer));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, buffer);
}

TEST_F(NetApiStandInTest, OnlyTheLevelsUsedHereAreAnswered) {
  // Starts at a value other than zero, so the check below proves that a refused call clears the
  // count.
  uint32_t count = 7;
  void* display = nullptr;
  EXPECT_EQ(kNetInvalidLevel,
            query_(server_.data(), 3, 0, 1, 500, &count, &display));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, display);
  const uint16_t alice[] = {'a', 'l', 'i', 'c', 'e', 0};
  uint8_t* info = nullptr;
  EXPECT_EQ(kNetInvalidLevel, get_(server_.data(), alice, 1, &info));
  EXPECT_EQ(nullptr, info);
  // The same account succeeds at the supported level, so the refusal above was due to the level
  // and not to the name.
  ASSERT_EQ(kNetSuccess, get_(server_.data(), alice, kNetUserInfoLevel, &info));
  const NetUserInfoLevel2* record =
      reinterpret_cast<const NetUserInfoLevel2*>(info);
  EXPECT_EQ("alice", Narrow(record->name));
  EXPECT_EQ("Alice Smith", Narrow(record->fullName));
  EXPECT_EQ("/home/alice", Narrow(record->homeDirectory));
  EXPECT_EQ(nullptr, record->password);
  EXPECT_EQ(kNetSuccess, free_(info));
}

}  // namespace
