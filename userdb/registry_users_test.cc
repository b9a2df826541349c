#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/host_config.h"
#include "userdb/user_source.h"
#include "config/server_config.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"
#include "users/user_account.h"
#include "tests/unique_temp_path.h"
#include "platform/testing/faulty_registry.h"
#include "platform/testing/memory_registry.h"

namespace {

// The two lists a host named "sales" can use: this one in the server's own hive, the next in the
// mail hive that HF_MAIL_USERS selects. The host name is part of both paths, so it must match the
// name given to host_.
constexpr char kUsers[] = "Software\\Orvane\\Kestrix\\Domains\\sales\\Users";
constexpr char kMailUsers[] = "Software\\Orvane\\Vessa\\Domains\\sales\\Users";

// Expected paths are joined with the platform's separator, so the comparisons hold on Windows and
// elsewhere.
std::string Sep() { return std::string(1, PathSeparator()); }

using UserPtr = std::unique_ptr<UserAccount>;

// Plants users below either list and walks the host's users. The host starts with no flags of its
// own set here, so a test that needs the mail hive or the public account sets host_.flags first.
class HostUsersTest : public ::testing::Test {
 protected:
  HostUsersTest() : server_(reg_), host_("sales", &server_) {
    CopyText(host_.topDirectory, sizeof host_.topDirectory, "/ftp/sales");
  }

  // Makes the user key `user` below `list` with a full name and flags.
  void AddUser(const char* list, const char* user, uint32_t flags = 0,
               const char* fullName = "Someone") {
    // Writes past SaveUser on purpose: a look-up test then does not depend on the save code. A
    // failed ASSERT here leaves only this helper, not the calling test.
    ScopedKey key;
    // `user` may itself hold backslashes: "joe\Dirs\one" makes a key two levels below joe, with
    // the keys between.
    std::string path = std::string(list) + "\\" + user;
    ASSERT_EQ(kRegSuccess, reg_.CreateKey(reg_.Root(), path.c_str(),
                                          key.Receive(reg_), nullptr));
    // The stored size counts the terminating null: "Someone" is written as 8 bytes.
    reg_.SetValue(key.get(), "FullName", kRegSz, fullName,
                  static_cast<uint32_t>(std::strlen(fullName) + 1));
    reg_.SetValue(key.get(), "FtpFlags", kRegDword, &flags, sizeof flags);
  }
  bool KeyExists(const std::string& path) {
    ScopedKey key;
    return reg_.OpenKey(reg_.Root(), path.c_str(), RegAccess::kRead,
                        key.Receive(reg_)) == kRegSuccess;
  }
  std::vector<std::string> ListUsers() {
    std::vector<std::string> names;
    // A start value that is no valid position here: FirstUser has to reset it, or the walk would
    // begin past the end and list nothing.
    int32_t cursor = 99;
    for (UserPtr u(UsersOf(host_).FirstUser(&cursor)); u; u = UsersOf(host_).NextUser(&cursor)) {
      names.push_back(u->name);
      // Stops a walk that does not end. The longest list planted here has four keys, so 21 names
      // already mean failure.
      if (names.size() > 20) break;
    }
    return names;
  }

  // The order matters: server_ refers to reg_ and host_ points to server_, so each is built after
  // what it uses and destroyed before it.
  MemoryRegistry reg_;
  ServerConfig server_;
  HostConfig host_;
};

// ---------------------------------------------------------------- FindUser

TEST_F(HostUsersTest, FindsAnExistingUserWithItsValues) {
  AddUser(kUsers, "joe", UF_HOSTADM, "Joe Smith");
  UserPtr user(UsersOf(host_).FindUser("joe", 0));
  ASSERT_TRUE(user);
  EXPECT_STREQ("joe", user->name);
  EXPECT_STREQ("Joe Smith", user->fullName);
  // AddUser wrote exactly this value, so equality also shows that a host without HF_MAIL_USERS
  // adds no kind bit on loading.
  EXPECT_EQ(UF_HOSTADM, user->flags);
  EXPECT_EQ(&host_, user->parent);
  EXPECT_EQ(nullptr, user->userKey);  // closed again
  EXPECT_EQ("/ftp/sales" + Sep() + "users" + Sep() + "joe",
            user->homeDirectory);
}

TEST_F(HostUsersTest, ModesForExistingAndMissingUsers) {
  AddUser(kUsers, "joe");
  struct {
    const char* name;
    int mode;
    bool found;
  } cases[] = {
      {"joe", 0, true},   {"joe", kFindTest, true},
      {"joe", kFindCreate, false},
      {"JOE", 0, true},  // key names compare without regard to case
      {"ann", 0, false},  {"ann", kFindTest, false},
      {"ann", kFindCreate, true}, {"ann", kFindReturnPrepared, true},
      {"", kFindCreate, false},
  };
  for (const auto& c : cases) {
    UserPtr user(UsersOf(host_).FindUser(c.name, c.mode));
    EXPECT_EQ(c.found, user != nullptr) << c.name << " mode " << c.mode;
  }
  UserPtr fresh(UsersOf(host_).FindUser("$ann", kFindCreate));
  ASSERT_TRUE(fresh);
  EXPECT_STREQ("ann", fresh->name);
  EXPECT_STREQ(kPasswordPlaceholder, fresh->password);
  EXPECT_EQ("/ftp/sales" + Sep() + "users" + Sep() + "ann",
            fresh->homeDirectory);
}

TEST_F(HostUsersTest, HostWithoutServerFindsNothing) {
  AddUser(kUsers, "joe");
  HostConfig orphan("sales", nullptr);
  EXPECT_EQ(nullptr, UsersOf(orphan).FindUser("joe", 0));
  EXPECT_EQ(nullptr, UsersOf(orphan).FindUser("joe", kFindCreate));
  int32_t cursor = 0;
  EXPECT_EQ(nullptr, UsersOf(orphan).FirstUser(&cursor));
  UserAccount user("joe");
  EXPECT_EQ(0, UsersOf(orphan).SaveUser(&user, nullptr));
  EXPECT_EQ(0, UsersOf(orphan).DeleteUser(&user, 0));
}

// "ftp" is looked up as "anonymous", which has no key here. Mode 0 gives the implicit account in
// the public directory, and a mere test reports it missing. The modes that prepare a record for
// storing give it the ordinary user directory instead.
TEST_F(HostUsersTest, PublicAnonymousAccountWithoutAKey) {
  host_.flags = HF_ANON_PUBLIC;
  const std::string publicDir = "/ftp/sales" + Sep() + "public";
  const std::string ownDir = "/ftp/sales" + Sep() + "users" + Sep() + "anonymous";
  struct {
    int mode;
    bool found;
    std::string directory;
  } cases[] = {{0, true, publicDir},
               {kFindTest, false, ""},
               {kFindCreate, true, ownDir},
               {kFindReturnPrepared, true, ownDir}};
  for (const auto& c : cases) {
    UserPtr user(UsersOf(host_).FindUser("ftp", c.mode));
    ASSERT_EQ(c.found, user != nullptr) << c.mode;
    if (!user) continue;
    EXPECT_STREQ("anonymous", user->name);
    EXPECT_EQ(UF_ANONYMOUS, user->flags & UF_ANONYMOUS);
    EXPECT_EQ(c.directory, user->homeDirectory) << c.mode;
  }
  // A top directory ending in a separator gets no second one.
  CopyText(host_.topDirectory, sizeof host_.topDirectory, "/ftp/");
  UserPtr user(UsersOf(host_).FindUser("anonymous", 0));
  ASSERT_TRUE(user);
  EXPECT_STREQ("/ftp/public", user->homeDirectory);

  // A public directory that does not fit its field is no directory at all,
  // never a cut one naming another.
  const std::string top(kHomeDirectorySize - 4, 't');
  // The top directory takes kHomeDirectorySize - 4 characters, and a separator with "public" adds
  // 7. The whole path is thus 3 characters longer than the field, before its terminating null.
  CopyText(host_.topDirectory, sizeof host_.topDirectory, top.c_str());
  UserPtr cut(UsersOf(host_).FindUser("anonymous", 0));
  ASSERT_TRUE(cut);
  EXPECT_STREQ("", cut->homeDirectory);
}

TEST_F(HostUsersTest, AnonymousNeedsItsKeyWithoutPublicFlag) {
  EXPECT_EQ(nullptr, UsersOf(host_).FindUser("ftp", 0));
}

// A stored key wins over the implicit account: the public directory is used only when the look-up
// of the key fails.
TEST_F(HostUsersTest, AnonymousWithItsOwnKeyUsesTheUserDirectory) {
  host_.flags = HF_ANON_PUBLIC;
  AddUser(kUsers, "anonymous", UF_ANONYMOUS);
  UserPtr user(UsersOf(host_).FindUser("ftp", 0));
  ASSERT_TRUE(user);
  EXPECT_EQ("/ftp/sales" + Sep() + "users" + Sep() + "anonymous",
            user->homeDirectory);
}

TEST_F(HostUsersTest, MailHostLooksInTheMailHive) {
  host_.flags = HF_MAIL_USERS;
  AddUser(kMailUsers, "mary");
  AddUser(kUsers, "joe");
  UserPtr mary(UsersOf(host_).FindUser("mary", 0));
  ASSERT_TRUE(mary);
  // AddUser stored flags of 0, so this bit comes from the host's kind and not from the key.
  EXPECT_EQ(UF_MAIL_ACCOUNT, mary->flags & UF_MAIL_ACCOUNT);
  // joe exists in the server's own hive, but a mail host does not fall back to it.
  EXPECT_EQ(nullptr, UsersOf(host_).FindUser("joe", 0));
}

// ---------------------------------------------------------------- enumeration

TEST_F(HostUsersTest, EnumerationSkipsAliasesAndGoesOn) {
  AddUser(kUsers, "anna");
  AddUser(kUsers, "_aliases");
  AddUser(kUsers, "_bob");  // after "_aliases" in key order
  // The indexes are anna 0, "_aliases" 1 and "_bob" 2. The second step starts at 1, moves the
  // cursor to 2 and returns "_bob" in the same call; ending at "_aliases" would lose the users
  // after it.
  EXPECT_EQ((std::vector<std::string>{"anna", "_bob"}), ListUsers());
}

TEST_F(HostUsersTest, OnlyTheExactAliasesNameIsSkipped) {
  AddUser(kUsers, "_Aliases");
  AddUser(kUsers, "bob");
  // "bob" comes first though it was added last: the store lists in key order with letters compared
  // as capitals, and "B" sorts before "_".
  EXPECT_EQ((std::vector<std::string>{"bob", "_Aliases"}), ListUsers());
}

// The cursor is the index of the subkey last returned. FirstUser sets it to -1 and each step adds
// one before reading, so the end leaves it one past the last index: 2 for two users.
TEST_F(HostUsersTest, CursorCountsSubkeys) {
  AddUser(kUsers, "anna");
  AddUser(kUsers, "bob");
  int32_t cursor = 5;
  UserPtr first(UsersOf(host_).FirstUser(&cursor));
  ASSERT_TRUE(first);
  EXPECT_EQ(0, cursor);
  UserPtr second(UsersOf(host_).NextUser(&cursor));
  ASSERT_TRUE(second);
  EXPECT_STREQ("bob", second->name);
  EXPECT_EQ(1, cursor);
  EXPECT_EQ(nullptr, UsersOf(host_).NextUser(&cursor));
  EXPECT_EQ(2, cursor);
}

TEST_F(HostUsersTest, ANameTheRulesChangeIsPassedOver) {
  // "b@d" is looked up as "b_d", which has no key: it names no user, and
  // the users after it are still listed.
  AddUser(kUsers, "anna");
  AddUser(kUsers, "b@d");
  AddUser(kUsers, "carl");
  // A second such name in last place: the walk has to step past it and meet the end of the list,
  // not stop on a failed look-up.
  AddUser(kUsers, "d@e");
  EXPECT_EQ((std::vector<std::string>{"anna", "carl"}), ListUsers());
}

TEST_F(HostUsersTest, MailHostEnumeratesTheMailHive) {
  host_.flags = HF_MAIL_USERS;
  AddUser(kMailUsers, "mary");
  AddUser(kUsers, "joe");
  EXPECT_EQ((std::vector<std::string>{"mary"}), ListUsers());
}

TEST_F(HostUsersTest, NoUserListNoUsers) {
  // The list key itself is missing here, so opening it fails; that counts as an empty list.
  EXPECT_TRUE(ListUsers().empty());
}

// ---------------------------------------------------------------- SaveUser

TEST_F(HostUsersTest, SaveCreatesTheKeyInTheHostsHive) {
  for (uint32_t hostFlags : {0u, HF_MAIL_USERS}) {
    host_.flags = hostFlags;
    UserPtr user(UsersOf(host_).FindUser("newbie", kFindCreate));
    ASSERT_TRUE(user);
    user->SetFullName("New Bie");
    user->SetPassword("pw");
    EXPECT_EQ(1, UsersOf(host_).SaveUser(user.get(), nullptr));
    const char* list = hostFlags ? kMailUsers : kUsers;
    EXPECT_TRUE(KeyExists(std::string(list) + "\\newbie")) << hostFlags;

    UserPtr back(UsersOf(host_).FindUser("newbie", 0));
    ASSERT_TRUE(back);
    EXPECT_STREQ("New Bie", back->fullName);
    EXPECT_STREQ(user->password, back->password);
    EXPECT_EQ(hostFlags ? UF_MAIL_ACCOUNT : 0u, back->flags);
  }
}

TEST_F(HostUsersTest, SaveNewUserLeavesAKeyMadeMeanwhile) {
  UserPtr user(UsersOf(host_).FindUser("newbie", kFindCreate));
  ASSERT_TRUE(user);
  user->SetFullName("Mine");
  AddUser(kUsers, "NewBie", 0, "Other");  // another process was first
  EXPECT_EQ(kUserExists, UsersOf(host_).SaveNewUser(user.get(), nullptr));
  UserPtr stored(UsersOf(host_).FindUser("newbie", 0));
  ASSERT_TRUE(stored);
  EXPECT_STREQ("Other", stored->fullName);
  EXPECT_STREQ(kPasswordPlaceholder, stored->password);  // none written

  // A key made by the save gets every value.
  UserPtr fresh(UsersOf(host_).FindUser("fresh", kFindCreate));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(1, UsersOf(host_).SaveNewUser(fresh.get(), nullptr));
  UserPtr back(UsersOf(host_).FindUser("fresh", 0));
  ASSERT_TRUE(back);
  EXPECT_STREQ("fresh", back->fullName);
}

TEST_F(HostUsersTest, SaveReportsARefusingStore) {
  UserPtr user(UsersOf(host_).FindUser("newbie", kFindCreate));
  ASSERT_TRUE(user);
  reg_.SetRefuseWrites(true);
  EXPECT_EQ(0, UsersOf(host_).SaveUser(user.get(), nullptr));  // key cannot be created
  reg_.SetRefuseWrites(false);

  AddUser(kUsers, "joe");
  UserPtr joe(UsersOf(host_).FindUser("joe", 0));
  ASSERT_TRUE(joe);
  reg_.SetRefuseWrites(true);
  EXPECT_EQ(0, UsersOf(host_).SaveUser(joe.get(), nullptr));  // key opens, writes refused
  EXPECT_EQ(0, UsersOf(host_).SaveUser(nullptr, nullptr));
}

// ---------------------------------------------------------------- DeleteUser

TEST_F(HostUsersTest, DeleteRemovesTheKeyWithItsSubkeys) {
  AddUser(kUsers, "joe");
  AddUser(kUsers, "joe\\Dirs\\one");
  AddUser(kUsers, "joe\\Dirs\\two");
  AddUser(kUsers, "joe\\Groups");
  // Shares its first three letters with joe: deletion has to go by whole key names, not by a
  // common beginning.
  AddUser(kUsers, "joey");
  UserPtr joe(UsersOf(host_).FindUser("joe", 0));
  ASSERT_TRUE(joe);
  EXPECT_EQ(1, UsersOf(host_).DeleteUser(joe.get(), 0));
  EXPECT_FALSE(KeyExists(std::string(kUsers) + "\\joe"));
  EXPECT_TRUE(KeyExists(std::string(kUsers) + "\\joey"));
  // Gone: a second delete fails.
  EXPECT_EQ(0, UsersOf(host_).DeleteUser(joe.get(), 0));
}

// mary has a key in both hives because RemoveKey works on the server's own hive. Without the early
// return for mail hosts, deleting the mail user would remove the other mary.
TEST_F(HostUsersTest, MailHostDeletesNothing) {
  host_.flags = HF_MAIL_USERS;
  AddUser(kMailUsers, "mary");
  AddUser(kUsers, "mary");
  UserPtr mary(UsersOf(host_).FindUser("mary", 0));
  ASSERT_TRUE(mary);
  EXPECT_EQ(0, UsersOf(host_).DeleteUser(mary.get(), kRemoveDirectory));
  EXPECT_TRUE(KeyExists(std::string(kMailUsers) + "\\mary"));
  EXPECT_TRUE(KeyExists(std::string(kUsers) + "\\mary"));
}

TEST_F(HostUsersTest, DeleteRefusedByTheStoreIsReported) {
  AddUser(kUsers, "joe");
  UserPtr joe(UsersOf(host_).FindUser("joe", 0));
  ASSERT_TRUE(joe);
  reg_.SetRefuseWrites(true);
  EXPECT_EQ(0, UsersOf(host_).DeleteUser(joe.get(), 0));
  reg_.SetRefuseWrites(false);
  EXPECT_TRUE(KeyExists(std::string(kUsers) + "\\joe"));
}

// Adds a real tree on disk, base/users/joe with a file at two depths, to show when deleting a user
// takes the directory along.
class UserDirectoryTest : public HostUsersTest {
 protected:
  void SetUp() override {
    base_ = UniqueTempPath(std::string("users_") +
                           ::testing::UnitTest::GetInstance()
                               ->current_test_info()
                               ->name());
    // Clears anything already at that path, so the tree holds only what is made below. A failed
    // ASSERT in SetUp skips the test body, but TearDown still runs.
    RemoveAll();
    ASSERT_TRUE(MakeDirectory(base_.c_str()));
    ASSERT_TRUE(MakeDirectory((base_ + Sep() + "users").c_str()));
    userDir_ = base_ + Sep() + "users" + Sep() + "joe";
    ASSERT_TRUE(MakeDirectory(userDir_.c_str()));
    ASSERT_TRUE(MakeDirectory((userDir_ + Sep() + "sub").c_str()));
    WriteFile(userDir_ + Sep() + "a.txt");
    WriteFile(userDir_ + Sep() + "sub" + Sep() + "b.txt");
    // With this top directory the host's path for joe comes out as userDir_. Were they different,
    // a removal would miss the tree and the tests would check the wrong place.
    CopyText(host_.topDirectory, sizeof host_.topDirectory, base_.c_str());
    AddUser(kUsers, "joe");
  }
  void TearDown() override { RemoveAll(); }
  void RemoveAll() { DeleteDirectoryTree(base_.c_str()); }
  static void WriteFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs("data", f);
    std::fclose(f);
  }
  static bool Exists(const std::string& path) {
    // Meant for files only: whether fopen opens a directory for reading differs between platforms,
    // so directories are checked by DirectoryExists.
    FILE* f = std::fopen(path.c_str(), "r");
    if (f) std::fclose(f);
    return f != nullptr;
  }
  static bool DirectoryExists(const std::string& path) {
    // The callback ignores the entries; only the result counts. An empty directory exists too, as
    // "users" does once joe's directory is gone.
    return ListDirectory(
        path.c_str(), [](const char*, DirEntryKind, void*) {}, nullptr);
  }

  std::string base_;
  std::string userDir_;
};

TEST_F(UserDirectoryTest, DirectoryStaysWithoutTheRemoveCode) {
  UserPtr joe(UsersOf(host_).FindUser("joe", 0));
  ASSERT_TRUE(joe);
  EXPECT_EQ(1, UsersOf(host_).DeleteUser(joe.get(), 0));
  EXPECT_FALSE(KeyExists(std::string(kUsers) + "\\joe"));
  EXPECT_TRUE(Exists(userDir_ + Sep() + "a.txt"));
}

TEST_F(UserDirectoryTest, DirectoryGoesWithTheRemoveCode) {
  UserPtr joe(UsersOf(host_).FindUser("joe", 0));
  ASSERT_TRUE(joe);
  EXPECT_EQ(1, UsersOf(host_).DeleteUser(joe.get(), kRemoveDirectory));
  EXPECT_FALSE(KeyExists(std::string(kUsers) + "\\joe"));
  EXPECT_FALSE(DirectoryExists(userDir_));
  EXPECT_TRUE(DirectoryExists(base_ + Sep() + "users"));
}

// RemoveKey deletes the key first and returns 0 if that fails, before touching the disk. A user
// who stays registered therefore keeps the files, down to the deepest one.
TEST_F(UserDirectoryTest, FailedKeyRemovalLeavesTheDirectory) {
  UserPtr joe(UsersOf(host_).FindUser("joe", 0));
  ASSERT_TRUE(joe);
  reg_.SetRefuseWrites(true);
  EXPECT_EQ(0, UsersOf(host_).DeleteUser(joe.get(), kRemoveDirectory));
  EXPECT_TRUE(Exists(userDir_ + Sep() + "sub" + Sep() + "b.txt"));
}

TEST_F(UserDirectoryTest, TrailingSeparatorStillRemovesTheTree) {
  EXPECT_EQ(1, DeleteDirectoryTree((userDir_ + Sep()).c_str()));
  EXPECT_FALSE(DirectoryExists(userDir_));
}

TEST(DeleteDirectoryTreeTest, MissingDirectoryGivesZero) {
  std::string path = ::testing::TempDir() + "dovrelin_no_such_directory";
  EXPECT_EQ(0, DeleteDirectoryTree(path.c_str()));
  EXPECT_EQ(0, DeleteDirectoryTree(""));
  EXPECT_EQ(0, DeleteDirectoryTree(nullptr));
}

// ---------------------------------------------------------------- DeleteKeyTree

TEST_F(HostUsersTest, DeleteKeyTreeOnlyInTheServersHive) {
  AddUser("Software\\Orvane\\Vessa\\Domains\\sales\\Users", "mary");
  // Begins like the server's own root, in another case, but is a different key. A test of the
  // leading characters alone would accept "kestrix2"; the match has to end at a separator.
  AddUser("Software\\Orvane\\kestrix2", "x");
  EXPECT_EQ(0, server_.DeleteKeyTree(
                   "Software\\Orvane\\Vessa\\Domains\\sales\\Users\\mary"));
  EXPECT_EQ(0, server_.DeleteKeyTree("Software\\Orvane\\kestrix2\\x"));
  EXPECT_EQ(0, server_.DeleteKeyTree(""));
  EXPECT_EQ(0, server_.DeleteKeyTree(nullptr));
  EXPECT_TRUE(KeyExists("Software\\Orvane\\Vessa\\Domains\\sales\\Users\\mary"));
  EXPECT_TRUE(KeyExists("Software\\Orvane\\kestrix2\\x"));
  // A missing key is a failure.
  EXPECT_EQ(0, server_.DeleteKeyTree(
                   "Software\\Orvane\\Kestrix\\Domains\\sales\\Users\\none"));
}

TEST_F(HostUsersTest, DeleteKeyTreeEndsOnSubkeysItCannotRemove) {
  AddUser(kUsers, "joe\\a\\deep");
  AddUser(kUsers, "joe\\b");
  // Wraps reg_ rather than copying it, so the keys can be checked through reg_ after the failed
  // deletion.
  FaultyRegistry faulty(reg_);
  ServerConfig faultyServer(faulty);
  faulty.SetFailAfter(0);  // every deletion fails
  // The call must return as well as give 0: a loop that asks for the first subkey until none is
  // left would not end here.
  EXPECT_EQ(0, faultyServer.DeleteKeyTree(
                   "Software\\Orvane\\Kestrix\\Domains\\sales\\Users\\joe"));
  EXPECT_TRUE(KeyExists(std::string(kUsers) + "\\joe\\a\\deep"));
  EXPECT_TRUE(KeyExists(std::string(kUsers) + "\\joe\\b"));
}

// A store in which one key can never be deleted.
class StuckKeyRegistry : public MemoryRegistry {
 public:
  // Keeps the pointer without copying the text, so the name must outlive the registry; the test
  // passes a literal.
  explicit StuckKeyRegistry(const char* stuck) : stuck_(stuck) {}
  long DeleteKey(RegKey parent, const char* path) override {
    // Only the last part of the path is compared, so the key is stuck whether it is named from its
    // parent or by a longer path: "joe\aaa" and "aaa" both match.
    const char* last = std::strrchr(path, '\\');
    if (EqualsNoCase(last ? last + 1 : path, stuck_)) return kRegAccessDenied;
    return MemoryRegistry::DeleteKey(parent, path);
  }

 private:
  const char* stuck_;
};

TEST(DeleteKeyTreeTest, StepsOverAStuckSubkeyAndRemovesTheRest) {
  // "aaa" is first in key order, so the deletion meets it at index 0 and has to move on to index 1
  // to reach the others.
  StuckKeyRegistry reg("aaa");
  ServerConfig server(reg);
  const std::string joe = std::string(kUsers) + "\\joe";
  for (const char* sub : {"\\aaa", "\\bbb\\x", "\\ccc"}) {
    ScopedKey key;
    ASSERT_EQ(kRegSuccess, reg.CreateKey(reg.Root(), (joe + sub).c_str(),
                                         key.Receive(reg), nullptr));
  }
  // 0 although most of the tree went: joe cannot be removed while "aaa" is below it.
  EXPECT_EQ(0, server.DeleteKeyTree(joe.c_str()));
  ScopedKey key;
  ASSERT_EQ(kRegSuccess, reg.OpenKey(reg.Root(), joe.c_str(), RegAccess::kRead,
                                     key.Receive(reg)));
  char name[256];
  ASSERT_EQ(kRegSuccess, reg.EnumKey(key.get(), 0, name, sizeof name));
  EXPECT_STREQ("aaa", name);
  // "aaa" at index 0 and nothing at index 1 prove that "bbb", with its own subkey, and "ccc" are
  // gone.
  EXPECT_EQ(kRegNoMoreItems, reg.EnumKey(key.get(), 1, name, sizeof name));
}

// A store that reports deletions it never makes.
class LyingRegistry : public MemoryRegistry {
 public:
  // Success without any change, so a caller that trusts the code alone would find the same first
  // subkey again and again.
  long DeleteKey(RegKey, const char*) override { return kRegSuccess; }
};

TEST(DeleteKeyTreeTest, EndsWhenTheStoreClaimsDeletionsItDidNotMake) {
  LyingRegistry reg;
  ServerConfig server(reg);
  const std::string joe = std::string(kUsers) + "\\joe";
  ScopedKey key;
  ASSERT_EQ(kRegSuccess, reg.CreateKey(reg.Root(), (joe + "\\a").c_str(),
                                       key.Receive(reg), nullptr));
  // Closed before the deletion, so no handle of the test's own is open on the tree.
  key.Close();
  // The result must be 0 although DeleteKey reported success, since the keys are still there.
  EXPECT_EQ(0, server.DeleteKeyTree(joe.c_str()));
}

}  // namespace
