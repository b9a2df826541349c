// The users of an external-library host, through the test library
// (dovrelin-authtest, plugins/testlib): its data source is a file of raw
// entries, and it logs one letter per call.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "config/host_config.h"
#include "userdb/library_users.h"
#include "userdb/user_source.h"
#include "config/server_config.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"
#include "plugins/testlib/test_support.h"
#include "userdb/auth_library.h"
#include "users/user_account.h"
#include "platform/testing/memory_registry.h"

namespace {

using authtest::MakeEntry;

using UserPtr = std::unique_ptr<UserAccount>;

std::string Sep() { return std::string(1, PathSeparator()); }

// Gives each test one HF_EXT_AUTH host whose data source is a file in a scratch directory. A test
// seeds that file with Write, acts through UsersOf(host_), then compares the stored entries from
// Read and the call letters from Events.
class ExtUsersTest : public ::testing::Test {
 protected:
  ExtUsersTest() : server_(reg_), host_("ext", &server_) {}

  void SetUp() override {
    dir_ = authtest::NewScratchDirectory("extusers");
    store_ = (dir_ / "users.bin").string();
    log_ = (dir_ / "events.log").string();
    // Set before the library is loaded, so that a load event lands in this log, where ClearEvents
    // removes it.
    authtest::SetEventLog(log_);
    host_.flags = HF_EXT_AUTH;
    CopyText(host_.topDirectory, sizeof host_.topDirectory, "/ftp/ext");
    CopyText(host_.extAuthLibrary, sizeof host_.extAuthLibrary,
             authtest::BuiltLibrary(DOVRELIN_AUTHTEST_LIBRARY).c_str());
    CopyText(host_.extAuthDsn, sizeof host_.extAuthDsn, store_.c_str());
    // The library is loaded once per process; loading it here keeps its load
    // event out of what each test expects, whichever test runs first.
    ASSERT_NE(nullptr, GetAuthLibrary(host_.extAuthLibrary));
    ClearEvents();
  }
  void TearDown() override {
    // The log path changes before the directory goes, because host_ is destroyed only after
    // TearDown and giving back its list is itself a logged call.
    authtest::SetEventLog("");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  void Write(const std::vector<UserEntry>& entries) {
    // Opening with "wb" replaces earlier contents, so Write({}) leaves an existing file with no
    // entries.
    FILE* f = std::fopen(store_.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    if (!entries.empty()) {
      std::fwrite(entries.data(), sizeof(UserEntry), entries.size(), f);
    }
    std::fclose(f);
  }
  std::vector<UserEntry> Read() {
    std::string bytes = authtest::ReadFile(store_);
    // The division counts whole entries; bytes of an incomplete last one would be ignored.
    std::vector<UserEntry> entries(bytes.size() / sizeof(UserEntry));
    if (!entries.empty()) {
      std::memcpy(entries.data(), bytes.data(),
                  entries.size() * sizeof(UserEntry));
    }
    return entries;
  }
  // Letters appear in call order: l fetches the list, g looks a user up, a adds one and f frees
  // the list. With the file removed by ClearEvents and no call made since, the result is empty.
  std::string Events() { return authtest::ReadFile(log_); }
  void ClearEvents() {
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
  }
  LibraryUsers& Library() {
    // The cast is not checked at run time; it relies on host_ having HF_EXT_AUTH, which SetUp sets
    // before the first use of UsersOf.
    return static_cast<LibraryUsers&>(UsersOf(host_));
  }
  std::string Directory(const char* name) {
    return "/ftp/ext" + Sep() + "users" + Sep() + name;
  }

  // Declaration order matters: server_ is built from reg_ and host_ from server_, and destruction
  // runs the other way, so the host goes while its server still exists.
  MemoryRegistry reg_;
  ServerConfig server_;
  HostConfig host_;
  std::filesystem::path dir_;
  std::string store_;
  std::string log_;
};

TEST_F(ExtUsersTest, FindsAUserWithTheLibrarysValues) {
  // The space limit is above 4294967295, so a cut to 32 bits on the way would show. The stored
  // spelling "Joe" differs from the "joe" looked up, which separates the record's name from the
  // entry's.
  Write({MakeEntry("Joe", "typed", "Joe Smith", 5000000000u, 12,
                   UF_DISABLED | UF_SYSADM)});
  UserPtr user(UsersOf(host_).FindUser("joe", 0));
  ASSERT_TRUE(user);
  EXPECT_STREQ("joe", user->name);  // its own name stays
  EXPECT_STREQ("typed", user->password);
  EXPECT_STREQ("Joe Smith", user->fullName);
  // UF_EXT_AUTH is not in the file; LoadUser adds it.
  EXPECT_EQ(UF_DISABLED | UF_SYSADM | UF_EXT_AUTH, user->flags);
  EXPECT_EQ(12, user->maxFiles);
  EXPECT_EQ(5000000000u, user->maxSpace);
  EXPECT_EQ(Directory("Joe"), user->homeDirectory);  // from the entry's name

  // The name exists, so creation is refused. The unknown "ann" gives null in a plain look-up and a
  // record only with kFindReturnPrepared.
  EXPECT_EQ(nullptr, UsersOf(host_).FindUser("joe", kFindCreate));
  EXPECT_EQ(nullptr, UsersOf(host_).FindUser("ann", 0));
  UserPtr prepared(UsersOf(host_).FindUser("ann", kFindReturnPrepared));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(Directory("ann"), prepared->homeDirectory);
  EXPECT_EQ(1u, Read().size());  // nothing added by a look-up
}

TEST_F(ExtUsersTest, CreationAddsTheUserAtOnce) {
  Write({});
  UserPtr user(UsersOf(host_).FindUser("ann", kFindCreate));
  ASSERT_TRUE(user);
  EXPECT_EQ(UF_EXT_AUTH, user->flags);
  EXPECT_EQ(Directory("ann"), user->homeDirectory);
  std::vector<UserEntry> entries = Read();
  ASSERT_EQ(1u, entries.size());
  EXPECT_STREQ("ann", entries[0].name);
  EXPECT_STREQ(kPasswordPlaceholder, entries[0].password);
  EXPECT_EQ(UF_EXT_AUTH, entries[0].flags);

  // Then the caller stores the real values.
  user->SetPassword("Secret");
  user->SetFullName("Ann Lee");
  user->SetMaxFiles(3);
  EXPECT_EQ(1, UsersOf(host_).SaveUser(user.get(), nullptr));
  entries = Read();
  ASSERT_EQ(1u, entries.size());
  EXPECT_STREQ("Secret", entries[0].password);  // as typed
  EXPECT_STREQ("Ann Lee", entries[0].fullName);
  EXPECT_EQ(3u, entries[0].maxFiles);
  EXPECT_EQ(std::string::npos, Events().find('l'));
}

TEST_F(ExtUsersTest, DeleteGoesToTheLibrary) {
  Write({MakeEntry("joe", "x", "", 0, 0, 0), MakeEntry("ann", "y", "", 0, 0, 0)});
  // A record with just a name is enough, since DeleteUser passes nothing else of it to the
  // library.
  UserAccount joe("joe");
  EXPECT_EQ(1, UsersOf(host_).DeleteUser(&joe, kRemoveDirectory));
  ASSERT_EQ(1u, Read().size());
  EXPECT_STREQ("ann", Read()[0].name);
  // The entry is already gone, so the library reports failure and the result is 0.
  EXPECT_EQ(0, UsersOf(host_).DeleteUser(&joe, 0));
}

TEST_F(ExtUsersTest, EnumerationFetchesTheListOnce) {
  Write({MakeEntry("anna", "p1", "Anna A", 1, 2, UF_HOSTADM),
         MakeEntry("bob", "p2", "Bob B", 3, 4, 0),
         MakeEntry("carl", "p3", "Carl C", 5, 6, 0)});
  std::vector<std::string> names;
  int32_t cursor = 42;
  for (UserPtr u(UsersOf(host_).FirstUser(&cursor)); u; u = UsersOf(host_).NextUser(&cursor)) {
    names.push_back(u->name);
    // The field as the library handed it out, to be handed back.
    EXPECT_STREQ(names.size() == 1 ? "p1" : names.size() == 2 ? "p2" : "p3",
                 u->password);
    EXPECT_EQ(Directory(u->name), u->homeDirectory);
    if (names.size() == 1) {
      EXPECT_EQ(0, cursor);
      EXPECT_STREQ("Anna A", u->fullName);
      EXPECT_EQ(UF_HOSTADM | UF_EXT_AUTH, u->flags);
      EXPECT_EQ(2, u->maxFiles);
      EXPECT_EQ(1u, u->maxSpace);
    }
    if (names.size() > 5) break;
  }
  EXPECT_EQ((std::vector<std::string>{"anna", "bob", "carl"}), names);
  EXPECT_EQ(3, cursor);
  EXPECT_EQ("l", Events());

  // Any position can be asked for: it is walked to from the head.
  cursor = 0;
  UserPtr second(UsersOf(host_).NextUser(&cursor));
  ASSERT_TRUE(second);
  EXPECT_STREQ("bob", second->name);
  cursor = -1;
  UserPtr first(UsersOf(host_).NextUser(&cursor));
  ASSERT_TRUE(first);
  EXPECT_STREQ("anna", first->name);
  UserPtr again(UsersOf(host_).NextUser(&cursor));
  ASSERT_TRUE(again);
  EXPECT_STREQ("bob", again->name);
  EXPECT_EQ("l", Events());
}

TEST_F(ExtUsersTest, AddingAUserRefreshesTheList) {
  Write({MakeEntry("anna", "p1", "", 0, 0, 0)});
  int32_t cursor = 0;
  UserPtr first(UsersOf(host_).FirstUser(&cursor));
  ASSERT_TRUE(first);
  UserPtr added(UsersOf(host_).FindUser("zed", kFindCreate));
  ASSERT_TRUE(added);
  EXPECT_EQ(nullptr, Library().userList());
  // FirstUser fetched the list (l), FindUser looked for "zed" (g) and added it (a), and AddUser
  // then freed the list (f).
  EXPECT_EQ("lgaf", Events());

  std::vector<std::string> names;
  for (UserPtr u(UsersOf(host_).FirstUser(&cursor)); u; u = UsersOf(host_).NextUser(&cursor)) {
    names.push_back(u->name);
    if (names.size() > 5) break;
  }
  EXPECT_EQ((std::vector<std::string>{"anna", "zed"}), names);
  // The new walk adds one more l, because the old list was dropped.
  EXPECT_EQ("lgafl", Events());
}

// A store the library refuses (here a table that takes fewer than 100
// files, as a database's check would) is a failed store; an add whose
// values are refused leaves no account behind. The reason is the
// library's, on standard error; the host adds nothing to it.
TEST_F(ExtUsersTest, AStoreTheLibraryRefusesFails) {
  Write({MakeEntry("joe", "typed", "Joe", 0, 5, 0)});
  CopyText(host_.extAuthTable, sizeof host_.extAuthTable,
           "max_files_below_100");
  ::testing::internal::CaptureStderr();

  UserPtr joe(UsersOf(host_).FindUser("joe", 0));
  ASSERT_TRUE(joe);
  joe->SetMaxFiles(600);
  EXPECT_EQ(0, UsersOf(host_).SaveUser(joe.get(), nullptr));
  joe->SetMaxFiles(99);
  EXPECT_EQ(1, UsersOf(host_).SaveUser(joe.get(), nullptr));

  UserPtr ann(UsersOf(host_).FindUser("ann", kFindCreate));
  ASSERT_TRUE(ann);
  ann->SetPassword("Secret");
  ann->SetMaxFiles(500);
  EXPECT_EQ(0, UsersOf(host_).SaveUser(ann.get(), nullptr));

  EXPECT_EQ(
      "dovrelin-authtest: max files 600 refused: the table takes less than "
      "100\n"
      "dovrelin-authtest: max files 500 refused: the table takes less than "
      "100\n",
      ::testing::internal::GetCapturedStderr());
  std::vector<UserEntry> entries = Read();
  ASSERT_EQ(1u, entries.size());  // ann taken back
  EXPECT_STREQ("joe", entries[0].name);
  EXPECT_EQ(99u, entries[0].maxFiles);
  EXPECT_EQ("gssgasd", Events());
}

// Modify-all stores the accounts of the walk: each keeps the password the
// library holds (the walk used to give them the placeholder, and the store
// then removed every password).
TEST_F(ExtUsersTest, AWalkedAccountKeepsItsPasswordWhenStored) {
  Write({MakeEntry("anna", "p1", "Anna", 0, 1, 0),
         MakeEntry("bob", "p2", "Bob", 0, 2, 0)});
  int32_t cursor = 0;
  for (UserPtr u(UsersOf(host_).FirstUser(&cursor)); u;
       u = UsersOf(host_).NextUser(&cursor)) {
    u->SetMaxFiles(9);
    EXPECT_EQ(1, UsersOf(host_).SaveUser(u.get(), nullptr));
  }
  std::vector<UserEntry> entries = Read();
  ASSERT_EQ(2u, entries.size());
  EXPECT_STREQ("p1", entries[0].password);
  EXPECT_STREQ("p2", entries[1].password);
  EXPECT_EQ(9u, entries[0].maxFiles);
  EXPECT_EQ(9u, entries[1].maxFiles);
}

TEST_F(ExtUsersTest, AnEmptyListIsFetchedAgain) {
  Write({});
  int32_t cursor = 0;
  EXPECT_EQ(nullptr, UsersOf(host_).FirstUser(&cursor));
  EXPECT_EQ(nullptr, UsersOf(host_).FirstUser(&cursor));
  // A null head is not kept as a list, so each walk asks again; no f appears, as there is nothing
  // to free.
  EXPECT_EQ("ll", Events());
}

TEST_F(ExtUsersTest, NamesTooLongForTheEntryNeverReachTheLibrary) {
  std::string longName(32, 'n');
  Write({});
  EXPECT_EQ(nullptr, UsersOf(host_).FindUser(longName.c_str(), 0));
  EXPECT_EQ(nullptr, UsersOf(host_).FindUser(longName.c_str(), kFindCreate));
  UserAccount user(longName.c_str());
  EXPECT_EQ(0, UsersOf(host_).SaveUser(&user, nullptr));
  EXPECT_EQ(0, UsersOf(host_).DeleteUser(&user, 0));
  EXPECT_EQ(0, Library().AddUser(&user));
  EXPECT_EQ("", Events());
  EXPECT_TRUE(Read().empty());

  // 31 characters fit.
  std::string fits(31, 'n');
  UserPtr added(UsersOf(host_).FindUser(fits.c_str(), kFindCreate));
  ASSERT_TRUE(added);
  ASSERT_EQ(1u, Read().size());
  EXPECT_EQ(fits, Read()[0].name);
}

TEST_F(ExtUsersTest, EntryTextsWithoutTerminatorAreTakenToTheirFieldEnd) {
  UserEntry entry = MakeEntry("", "", "", 0, 0, 0);
  // Every byte of the field is used, with no terminator behind the text.
  std::memset(entry.name, 'k', sizeof entry.name);
  std::memset(entry.fullName, 'f', sizeof entry.fullName);
  Write({entry});
  int32_t cursor = 0;
  // Read by a walk, since FindUser refuses a name of 32 characters before asking the library.
  UserPtr user(UsersOf(host_).FirstUser(&cursor));
  ASSERT_TRUE(user);
  EXPECT_EQ(std::string(32, 'k'), user->name);
  EXPECT_EQ(std::string(80, 'f'), user->fullName);
}

TEST_F(ExtUsersTest, AHostGivesBackItsListAndItsReferenceWhenItGoes) {
  Write({MakeEntry("anna", "p1", "", 0, 0, 0)});
  AuthLibrary* library = GetAuthLibrary(host_.extAuthLibrary);
  ASSERT_NE(nullptr, library);
  // Compared as a difference, because the binding is shared and others may already hold
  // references.
  const int32_t before = library->useCount.load();
  std::unique_ptr<HostConfig> host(new HostConfig("other", &server_));
  host->flags = HF_EXT_AUTH;
  // Naming the same file makes the second host share the binding whose count is watched here.
  CopyText(host->extAuthLibrary, sizeof host->extAuthLibrary,
           host_.extAuthLibrary);
  CopyText(host->extAuthDsn, sizeof host->extAuthDsn, store_.c_str());
  int32_t cursor = 0;
  ASSERT_TRUE(UsersOf(*host).FirstUser(&cursor));
  EXPECT_EQ(before + 1, library->useCount.load());
  // Destroys the host's user source with it, which frees the list and then releases the library.
  host.reset();
  EXPECT_EQ(before, library->useCount.load());
  EXPECT_EQ("lf", Events());  // the list it fetched was freed
}

TEST_F(ExtUsersTest, WithoutALibraryNothingHappens) {
  CopyText(host_.extAuthLibrary, sizeof host_.extAuthLibrary,
           (dir_ / "missing-library").string().c_str());
  Write({MakeEntry("joe", "x", "", 0, 0, 0)});
  EXPECT_EQ(nullptr, UsersOf(host_).FindUser("joe", 0));
  EXPECT_EQ(nullptr, UsersOf(host_).FindUser("ann", kFindCreate));
  UserAccount joe("joe");
  EXPECT_EQ(0, UsersOf(host_).SaveUser(&joe, nullptr));
  EXPECT_EQ(0, UsersOf(host_).DeleteUser(&joe, 0));
  int32_t cursor = 0;
  EXPECT_EQ(nullptr, UsersOf(host_).FirstUser(&cursor));
  EXPECT_EQ(0, Library().MakeLibraryReady());
  EXPECT_EQ(nullptr, Library().library());
  EXPECT_FALSE(Library().libraryHeld());
}

}  // namespace
