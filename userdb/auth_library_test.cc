// The binding of external authentication libraries, the process-wide cache
// and the host's way to its binding, through the real test library
// (dovrelin-authtest, plugins/testlib) on every platform.
#include "userdb/auth_library.h"
#include "userdb/library_users.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "config/host_config.h"
#include "plugins/testlib/test_support.h"

namespace {

using authtest::NewScratchDirectory;
using authtest::MakeEntry;
using authtest::PrivateCopy;
using authtest::ReadFile;
using authtest::SetEventLog;

// The same path with the case of every letter turned over.
std::string FlipCase(const std::string& path) {
  std::string flipped = path;
  for (char& c : flipped) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isupper(u)) {
      c = static_cast<char>(std::tolower(u));
    } else if (std::islower(u)) {
      c = static_cast<char>(std::toupper(u));
    }
  }
  return flipped;
}

size_t ListLength(const UserListNode* head) {
  size_t count = 0;
  for (; head != nullptr; head = head->next) ++count;
  return count;
}

class AuthLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = NewScratchDirectory("authlib");
    log_ = (dir_ / "events.log").string();
    SetEventLog(log_);
  }
  void TearDown() override {
    SetEventLog("");
    std::error_code ignored;  // a DLL still loaded cannot be removed
    std::filesystem::remove_all(dir_, ignored);
  }

  // The letters the test library logged since the test began.
  std::string Events() { return ReadFile(log_); }
  void ClearEvents() { std::filesystem::remove(log_); }

  // A copy of the six-export test library under a path of this test alone.
  std::string OwnLibrary(const char* prefix) {
    return PrivateCopy(DOVRELIN_AUTHTEST_LIBRARY, dir_,
                       (std::string(prefix) + DOVRELIN_AUTHTEST_LIBRARY).c_str());
  }
  std::string OwnFiveExportLibrary() {
    return PrivateCopy(DOVRELIN_AUTHTEST_FIVE_LIBRARY, dir_,
                       DOVRELIN_AUTHTEST_FIVE_LIBRARY);
  }
  std::string StorePath() { return (dir_ / "users.dat").string(); }

  std::filesystem::path dir_;
  std::string log_;
};

TEST_F(AuthLibraryTest, LoadResolvesTheExportsAndTheLastReleaseUnloads) {
  std::string path = OwnLibrary("load-");
  AuthLibrary* library = new AuthLibrary;
  EXPECT_EQ(0, library->Load(nullptr));
  EXPECT_EQ(0, library->Load((dir_ / "missing-library").string().c_str()));
  EXPECT_EQ(0, library->loaded);
  EXPECT_EQ(nullptr, library->module);

  ASSERT_EQ(1, library->Load(path.c_str()));
  EXPECT_EQ(1, library->loaded);
  EXPECT_NE(nullptr, library->module);
  // Already loaded: the path is not looked at, but no path is still none.
  EXPECT_EQ(1, library->Load("no such library"));
  EXPECT_EQ(0, library->Load(nullptr));
  EXPECT_EQ("o", Events());

  library->AddRef();
  library->AddRef();
  EXPECT_EQ(2, library->useCount.load());
  EXPECT_EQ(1, library->Release());
  EXPECT_EQ("o", Events());
  EXPECT_EQ(0, library->Release());  // unloads and destroys the binding
  EXPECT_EQ("ou", Events());
}

TEST_F(AuthLibraryTest, AnUnloadedBindingCallsNothing) {
  AuthLibrary* library = new AuthLibrary;
  UserEntry entry = MakeEntry("john", "pw", "John", 0, 0, 0);
  UserListNode node = {};
  UserListNode* head = &node;
  EXPECT_EQ(0, library->GetUserEntry(&entry, "ds", "t", "john"));
  EXPECT_EQ(0, library->SetUserEntry(&entry, "ds", "t"));
  EXPECT_EQ(0, library->AddUserEntry(&entry, "ds", "t"));
  EXPECT_EQ(0, library->DeleteUserEntry("ds", "t", "john"));
  EXPECT_EQ(0, library->GetUserList(&head, "ds", "t"));
  EXPECT_EQ(0, library->FreeUserList(&head));
  EXPECT_EQ(&node, head);
  EXPECT_EQ(-1, library->Release());
}

TEST_F(AuthLibraryTest, ALibraryLackingAnExportIsRefusedEveryTime) {
  std::string path = OwnFiveExportLibrary();
  AuthLibrary* library = new AuthLibrary;
  EXPECT_EQ(0, library->Load(path.c_str()));
  EXPECT_EQ(0, library->loaded);
  EXPECT_EQ(nullptr, library->module);
  UserEntry entry = MakeEntry("john", "pw", "John", 0, 0, 0);
  EXPECT_EQ(0, library->GetUserEntry(&entry, StorePath().c_str(), "", "john"));
  library->Release();
  EXPECT_EQ("ou", Events());  // loaded, unloaded at once, never called

  size_t cached = AuthLibraryCacheSize();
  EXPECT_EQ(nullptr, GetAuthLibrary(path.c_str()));
  EXPECT_EQ(nullptr, GetAuthLibrary(path.c_str()));
  EXPECT_EQ("ououou", Events());  // each request loads it again, and fails
  EXPECT_EQ(cached, AuthLibraryCacheSize());
}

TEST_F(AuthLibraryTest, PathsDifferingInCaseShareOneLoadedBinding) {
  std::string path = OwnLibrary("Shared-");
  size_t cached = AuthLibraryCacheSize();
  AuthLibrary* first = GetAuthLibrary(path.c_str());
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(1, first->useCount.load());  // the cache's own reference
  // On a case-sensitive file system the flipped path names no file at
  // all: only the cache can give a binding for it.
  EXPECT_EQ(first, GetAuthLibrary(FlipCase(path).c_str()));
  EXPECT_EQ(first, GetAuthLibrary(path.c_str()));
  EXPECT_EQ(1, first->useCount.load());
  EXPECT_EQ(cached + 1, AuthLibraryCacheSize());
  EXPECT_EQ("o", Events());

  UserEntry entry = MakeEntry("ann", "pw", "Ann", 0, 0, 0);
  EXPECT_EQ(1, first->AddUserEntry(&entry, StorePath().c_str(), ""));
}

TEST_F(AuthLibraryTest, AFailedLoadLeavesNothingAndIsTriedAgain) {
  std::string path = (dir_ / (std::string("later-") + DOVRELIN_AUTHTEST_LIBRARY)).string();
  size_t cached = AuthLibraryCacheSize();
  EXPECT_EQ(nullptr, GetAuthLibrary(nullptr));
  EXPECT_EQ(nullptr, GetAuthLibrary(""));
  EXPECT_EQ(nullptr, GetAuthLibrary(path.c_str()));
  EXPECT_EQ(cached, AuthLibraryCacheSize());

  // The file appears: the next request for the same path loads it.
  PrivateCopy(DOVRELIN_AUTHTEST_LIBRARY, dir_,
              (std::string("later-") + DOVRELIN_AUTHTEST_LIBRARY).c_str());
  AuthLibrary* library = GetAuthLibrary(path.c_str());
  ASSERT_NE(nullptr, library);
  EXPECT_EQ(1, library->loaded);
  EXPECT_EQ(cached + 1, AuthLibraryCacheSize());
}

TEST_F(AuthLibraryTest, TheSixCallsReachTheLibrary) {
  AuthLibrary* library = GetAuthLibrary(OwnLibrary("calls-").c_str());
  ASSERT_NE(nullptr, library);
  std::string store = StorePath();
  const char* ds = store.c_str();
  ClearEvents();

  UserEntry john = MakeEntry("john", "K#5079", "John Smith",
                             5000000000ULL, 12, 0x20);
  EXPECT_EQ(1, library->AddUserEntry(&john, ds, "users"));
  EXPECT_EQ(0, library->AddUserEntry(&john, ds, "users"));  // exists
  UserEntry mary = MakeEntry("mary", "pw", "Mary", 0, 0, 0x120);
  EXPECT_EQ(1, library->AddUserEntry(&mary, ds, "users"));

  UserEntry got;
  std::memset(&got, 0, sizeof got);
  ASSERT_EQ(1, library->GetUserEntry(&got, ds, "users", "JOHN"));
  EXPECT_STREQ("john", got.name);
  EXPECT_STREQ("K#5079", got.password);
  EXPECT_STREQ("John Smith", got.fullName);
  EXPECT_EQ(5000000000ULL, got.maxSpace);
  EXPECT_EQ(12u, got.maxFiles);
  EXPECT_EQ(0x20u, got.flags);

  UserEntry changed = MakeEntry("john", "secret", "J. Smith", 1, 2, 0x21);
  EXPECT_EQ(1, library->SetUserEntry(&changed, ds, "users"));
  ASSERT_EQ(1, library->GetUserEntry(&got, ds, "users", "john"));
  EXPECT_STREQ("secret", got.password);
  EXPECT_STREQ("J. Smith", got.fullName);
  EXPECT_EQ(2u, got.maxFiles);
  EXPECT_EQ("aaagsg", Events());

  ClearEvents();
  UserListNode* head = nullptr;
  ASSERT_EQ(1, library->GetUserList(&head, ds, "users"));
  ASSERT_EQ(2u, ListLength(head));
  EXPECT_STREQ("john", head->entry.name);
  EXPECT_STREQ("mary", head->next->entry.name);
  // A second fetch into the same head frees the old list first.
  ASSERT_EQ(1, library->GetUserList(&head, ds, "users"));
  EXPECT_EQ(2u, ListLength(head));
  EXPECT_EQ("lfl", Events());

  // The library frees the list but leaves the head: the call does not
  // clear it either, that is the caller's business.
  UserListNode* kept = head;
  EXPECT_NE(0, library->FreeUserList(&head));
  EXPECT_EQ(kept, head);
  head = nullptr;
  EXPECT_EQ(0, library->FreeUserList(&head));  // no list: not called
  EXPECT_EQ(0, library->FreeUserList(nullptr));
  EXPECT_EQ("lflf", Events());

  EXPECT_EQ(1, library->DeleteUserEntry(ds, "users", "John"));
  EXPECT_EQ(0, library->DeleteUserEntry(ds, "users", "john"));
  EXPECT_EQ(0, library->GetUserEntry(&got, ds, "users", "john"));
  ASSERT_EQ(1, library->GetUserList(&head, ds, "users"));
  EXPECT_EQ(1u, ListLength(head));
  library->FreeUserList(&head);
}

TEST_F(AuthLibraryTest, GetUserListEmptyAndFailing) {
  AuthLibrary* library = GetAuthLibrary(OwnLibrary("list-").c_str());
  ASSERT_NE(nullptr, library);
  std::string store = StorePath();

  // No users: success with a null head.
  UserListNode* head = nullptr;
  EXPECT_EQ(1, library->GetUserList(&head, store.c_str(), ""));
  EXPECT_EQ(nullptr, head);

  UserEntry ann = MakeEntry("ann", "pw", "Ann", 0, 0, 0);
  ASSERT_EQ(1, library->AddUserEntry(&ann, store.c_str(), ""));
  ASSERT_EQ(1, library->GetUserList(&head, store.c_str(), ""));
  ASSERT_NE(nullptr, head);

  // A fetch that fails (no data source for this library) after the old
  // list was freed leaves no head behind that could be walked or freed.
  ClearEvents();
  EXPECT_EQ(0, library->GetUserList(&head, "", ""));
  EXPECT_EQ(nullptr, head);
  EXPECT_EQ("fl", Events());
  EXPECT_EQ(0, library->GetUserList(nullptr, store.c_str(), ""));
}

TEST_F(AuthLibraryTest, AHostObtainsItsBindingOnlyWithTheLibraryFlag) {
  std::string path = OwnLibrary("Host-");
  ASSERT_LT(path.size(), kExtAuthLibrarySize);

  HostConfig plain("plain", nullptr);
  std::strcpy(plain.extAuthLibrary, path.c_str());
  LibraryUsers plainUsers(plain);
  EXPECT_EQ(nullptr, plainUsers.AcquireLibrary());
  EXPECT_EQ(nullptr, plainUsers.library());
  EXPECT_EQ("", Events());  // not even loaded

  HostConfig one("one", nullptr);
  one.SetFlags(HF_EXT_AUTH);
  std::strcpy(one.extAuthLibrary, path.c_str());
  std::unique_ptr<LibraryUsers> oneUsers(new LibraryUsers(one));
  AuthLibrary* library = oneUsers->AcquireLibrary();
  ASSERT_NE(nullptr, library);
  EXPECT_EQ(library, oneUsers->library());
  EXPECT_TRUE(oneUsers->libraryHeld());
  EXPECT_EQ(2, library->useCount.load());  // the cache's and the host's
  EXPECT_EQ(library, oneUsers->AcquireLibrary());
  EXPECT_EQ(2, library->useCount.load());

  // A second host naming the file in other letter case shares it.
  HostConfig two("two", nullptr);
  two.SetFlags(HF_EXT_AUTH | HF_FLAT_USER_DIRS);
  std::strcpy(two.extAuthLibrary, FlipCase(path).c_str());
  LibraryUsers twoUsers(two);
  EXPECT_EQ(library, twoUsers.AcquireLibrary());
  EXPECT_EQ(3, library->useCount.load());
  EXPECT_EQ("o", Events());

  // The host's reference goes with its source; the library stays loaded.
  oneUsers.reset();
  EXPECT_EQ(2, library->useCount.load());
  EXPECT_EQ("o", Events());

  HostConfig missing("missing", nullptr);
  missing.SetFlags(HF_EXT_AUTH);
  std::strcpy(missing.extAuthLibrary, (dir_ / "none").string().c_str());
  LibraryUsers missingUsers(missing);
  EXPECT_EQ(nullptr, missingUsers.AcquireLibrary());
  EXPECT_FALSE(missingUsers.libraryHeld());
  HostConfig unnamed("unnamed", nullptr);
  unnamed.SetFlags(HF_EXT_AUTH);
  LibraryUsers unnamedUsers(unnamed);
  EXPECT_EQ(nullptr, unnamedUsers.AcquireLibrary());
}

// A text field and the bytes that follow it in memory.
struct FieldAndNeighbour {
  char field[8];
  char neighbour[8];
};

TEST(CopyEntryTextTest, TakesTheTextUpToItsNulOrTheEndOfItsField) {
  FieldAndNeighbour full = {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'},
                            {'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'}};
  FieldAndNeighbour shortText = {{'a', 'b', '\0', 'd', 'e', 'f', 'g', 'h'},
                                 {'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'}};
  struct Case {
    const FieldAndNeighbour* source;
    size_t dstSize;
    const char* expected;
  } cases[] = {
      {&full, 32, "abcdefgh"},  // no NUL: the whole field, never beyond
      {&full, 9, "abcdefgh"},
      {&full, 5, "abcd"},       // cut to the destination
      {&full, 1, ""},
      {&shortText, 32, "ab"},
      {&shortText, 2, "a"},
  };
  for (const Case& c : cases) {
    char dst[32];
    std::memset(dst, '?', sizeof dst);
    CopyEntryText(dst, c.dstSize, c.source->field, sizeof c.source->field);
    EXPECT_STREQ(c.expected, dst) << "destination size " << c.dstSize;
  }

  char untouched[4] = {'k', 'e', 'e', 'p'};
  CopyEntryText(untouched, 0, full.field, sizeof full.field);
  EXPECT_EQ('k', untouched[0]);
  char empty[4] = {'x', 'x', 'x', 'x'};
  CopyEntryText(empty, sizeof empty, nullptr, 8);
  EXPECT_STREQ("", empty);
}

TEST(CopyEntryTextTest, FullEntryFieldsWithoutNul) {
  UserEntry entry;
  std::memset(&entry, 0x7f, sizeof entry);  // every byte set, no NUL
  std::memset(entry.name, 'n', sizeof entry.name);
  std::memset(entry.fullName, 'f', sizeof entry.fullName);

  char name[64];
  CopyEntryText(name, sizeof name, entry.name, sizeof entry.name);
  EXPECT_EQ(std::string(32, 'n'), name);
  char shortName[32];
  CopyEntryText(shortName, sizeof shortName, entry.name, sizeof entry.name);
  EXPECT_EQ(std::string(31, 'n'), shortName);

  char fullName[81];  // the account's field: 80 characters
  CopyEntryText(fullName, sizeof fullName, entry.fullName,
                DOVRELIN_ENTRY_FULL_NAME_SIZE);
  EXPECT_EQ(std::string(80, 'f'), fullName);
  char wide[200];
  CopyEntryText(wide, sizeof wide, entry.fullName,
                DOVRELIN_ENTRY_FULL_NAME_SIZE);
  EXPECT_EQ(std::string(88, 'f'), wide);  // not into max space
}

}  // namespace
