// NT-account hosts over a fake network-management library: loading the
// library, the records FindNtUser makes, and walks that must end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/host_config.h"
#include "userdb/user_source.h"
#include "config/registry_fixture.h"
#include "config/server_config.h"
#include "platform/netapi.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"
#include "userdb/nt_users.h"
#include "users/user_account.h"
#include "platform/testing/memory_registry.h"

namespace {

using UserPtr = std::unique_ptr<UserAccount>;

// The two paths differ in the product part alone. The mail host test stores a different limit
// under each, to see which one is read.
constexpr char kUsers[] = "Software\\Orvane\\Kestrix\\Domains\\ntsales\\Users";
constexpr char kMailUsers[] = "Software\\Orvane\\Vessa\\Domains\\ntsales\\Users";

// Each byte becomes one 16-bit unit, so the texts in these tests have to stay ASCII.
std::u16string Utf16(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// A null pointer and an empty text both give "". The fake therefore records separately whether a
// server name was null.
std::string Narrow(const uint16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    out += static_cast<char>(*text);
  }
  return out;
}

// What the fake library knows, and what it was asked.
struct FakeLibrary {
  // Loading.
  int platformId = kPlatformWindowsNt;
  // The defaults describe a complete library that loads on NT; a test switches off the part it
  // wants to be absent.
  bool moduleLoads = true;
  bool hasBufferFree = true;
  bool hasQueryDisplay = true;
  bool hasUserGetInfo = true;
  // Counts the loads that gave a module; a refused load does not change it.
  int loads = 0;
  int unloads = 0;

  // Accounts NetUserGetInfo finds: name -> full name.
  std::map<std::string, std::string> accounts;
  // The display list: entry i has nextIndex listNext[i] (default i + 1).
  std::vector<std::string> list;
  // May be shorter than the list. With {0} the first entry points at itself and the later ones
  // keep their defaults.
  std::vector<uint32_t> listNext;
  // Answer every index with entry 0 of the list, as a service that ignores
  // the index does.
  bool ignoreIndex = false;
  // Give every entry the index after the one asked for as its next index.
  bool nextFollowsRequest = false;
  // Statuses the display call gives instead of its normal one, by index.
  std::map<uint32_t, uint32_t> displayStatus;

  // Calls seen.
  int allocations = 0;
  // Equal to allocations when each buffer handed out was given back, which is how tests check for
  // leaks.
  int frees = 0;
  int lookups = 0;
  int displayCalls = 0;
  bool lookupServerWasNull = false;
  std::string lookupServer;
  uint32_t lookupLevel = 0;
  bool displayServerWasNull = false;
  std::string displayServer;
  uint32_t displayLevel = 0;
  uint32_t displayRequested = 0;
  uint32_t displayPreferred = 0;
  // The indexes in the order they were asked for, including the last request that finds nothing,
  // so a test can check the path of a walk.
  std::vector<uint32_t> displayIndexes;
};

// The library's functions are plain function pointers with no room for an object, so they reach
// the running test's state through this pointer. It is null between tests, and a fake called then
// would crash.
FakeLibrary* g_fake = nullptr;
int g_module;  // the fake module's address

// One allocation holding a record and its texts, freed with FakeFree.
template <typename Record>
Record* NewRecord(const std::vector<std::u16string>& texts,
                  std::vector<uint16_t*>* placed) {
  // The caller frees a single pointer, so the texts must share the record's block. For "alice" and
  // "Alice Smith" that adds (5 + 1) * 2 + (11 + 1) * 2 = 36 bytes after the record.
  size_t bytes = sizeof(Record);
  for (const auto& t : texts) bytes += (t.size() + 1) * sizeof(uint16_t);
  // Zeroed memory leaves the fields that the caller does not fill in null or zero.
  void* memory = std::calloc(1, bytes);
  uint16_t* next = reinterpret_cast<uint16_t*>(static_cast<char*>(memory) +
                                               sizeof(Record));
  for (const auto& t : texts) {
    for (size_t i = 0; i < t.size(); ++i) next[i] = t[i];
    next[t.size()] = 0;
    // Hands back where each text begins, in the order given, so that the caller can point the
    // record's fields at them.
    placed->push_back(next);
    next += t.size() + 1;
  }
  ++g_fake->allocations;
  return static_cast<Record*>(memory);
}

uint32_t DOVRELIN_NETAPI_CALL FakeFree(void* buffer) {
  // A null buffer is accepted but not counted, so it cannot hide a missing free when allocations
  // and frees are compared.
  if (buffer != nullptr) {
    ++g_fake->frees;
    std::free(buffer);
  }
  return kNetSuccess;
}

uint32_t DOVRELIN_NETAPI_CALL FakeUserGetInfo(const uint16_t* server,
                                              const uint16_t* user,
                                              uint32_t level,
                                              uint8_t** buffer) {
  // Counted before the account is searched for, so a lookup that finds nothing shows as well.
  ++g_fake->lookups;
  g_fake->lookupServerWasNull = server == nullptr;
  g_fake->lookupServer = Narrow(server);
  g_fake->lookupLevel = level;
  *buffer = nullptr;
  auto found = g_fake->accounts.find(Narrow(user));
  // The buffer is already null here, so a failed lookup leaves the caller nothing to free.
  if (found == g_fake->accounts.end()) return kNetUserNotFound;
  std::vector<uint16_t*> texts;
  auto* info = NewRecord<NetUserInfoLevel2>(
      {Utf16(found->first), Utf16(found->second)}, &texts);
  info->name = texts[0];
  info->fullName = texts[1];
  *buffer = reinterpret_cast<uint8_t*>(info);
  return kNetSuccess;
}

uint32_t DOVRELIN_NETAPI_CALL FakeQueryDisplay(const uint16_t* server,
                                               uint32_t level, uint32_t index,
                                               uint32_t requested,
                                               uint32_t preferred,
                                               uint32_t* count,
                                               void** buffer) {
  FakeLibrary& f = *g_fake;
  ++f.displayCalls;
  f.displayServerWasNull = server == nullptr;
  f.displayServer = Narrow(server);
  f.displayLevel = level;
  f.displayRequested = requested;
  f.displayPreferred = preferred;
  f.displayIndexes.push_back(index);
  *count = 0;
  *buffer = nullptr;
  // The position picks the entry, while the index picks the forced status. They differ when the
  // index is ignored: a request for 1 then still gets entry 0.
  uint32_t position = f.ignoreIndex ? 0 : index;
  auto special = f.displayStatus.find(index);
  uint32_t status = special != f.displayStatus.end() ? special->second
                                                      : kNetSuccess;
  // Past the end the count is zero and the buffer null. The status is still success unless the
  // test set another, so a walk has to notice the end by the missing entry.
  if (position >= f.list.size()) return status;
  std::vector<uint16_t*> texts;
  auto* entry = NewRecord<NetDisplayUser>(
      {Utf16(f.list[position]), Utf16("")}, &texts);
  entry->name = texts[0];
  entry->comment = texts[1];
  // The display entry has an empty full name, shared with the comment. A full name in a user
  // record therefore must have come from the account lookup.
  entry->fullName = texts[1];
  // With the index ignored, a request for 1 gets entry 0 and, by default, next index 1, so there
  // is no progress. With nextFollowsRequest it gets 2 instead: the index moves on though the entry
  // is the same.
  entry->nextIndex =
      f.nextFollowsRequest ? index + 1
      : position < f.listNext.size() ? f.listNext[position]
                                     : position + 1;
  *count = 1;
  *buffer = entry;
  // More data replaces plain success alone, so a status set by a test reaches the caller
  // unchanged.
  if (status == kNetSuccess && position + 1 < f.list.size()) {
    status = kNetMoreData;
  }
  return status;
}

int FakePlatformId() { return g_fake->platformId; }

void* FakeLoadModule() {
  if (!g_fake->moduleLoads) return nullptr;
  ++g_fake->loads;
  // The address serves as a handle that no other module can have; the functions below compare
  // against it.
  return &g_module;
}

void* FakeFindExport(void* module, const char* name) {
  // A handle other than the fake module's has no exports, so code that passes the wrong one finds
  // no entry points.
  if (module != &g_module) return nullptr;
  if (std::strcmp(name, kNetApiBufferFreeName) == 0 && g_fake->hasBufferFree) {
    return reinterpret_cast<void*>(&FakeFree);
  }
  if (std::strcmp(name, kNetQueryDisplayInformationName) == 0 &&
      g_fake->hasQueryDisplay) {
    return reinterpret_cast<void*>(&FakeQueryDisplay);
  }
  // A switched-off function falls through to the null below, just as an unknown name does.
  if (std::strcmp(name, kNetUserGetInfoName) == 0 && g_fake->hasUserGetInfo) {
    return reinterpret_cast<void*>(&FakeUserGetInfo);
  }
  return nullptr;
}

void FakeFreeModule(void* module) {
  // Counts the fake module alone, so unloading some other handle does not satisfy a test.
  if (module == &g_module) ++g_fake->unloads;
}

const NetApiLoader kFakeLoader = {&FakePlatformId, &FakeLoadModule,
                                  &FakeFindExport, &FakeFreeModule};

// Runs the NT-account code against fake_, which each test fills with accounts and a display list
// and questions afterwards. The two are separate: a walk takes names from the list but needs the
// account to make a record.
class NtUsersTest : public ::testing::Test {
 protected:
  NtUsersTest() : server_(reg_), host_("ntsales", &server_) {
    host_.SetFlags(HF_NT_USERS);
    CopyText(host_.topDirectory, sizeof host_.topDirectory, "/ftp/ntsales");
  }
  void SetUp() override {
    // Set before the loader is installed, because the loader's functions use it. TearDown goes the
    // other way, so a module can still be unloaded through the fake while the loader is being
    // replaced.
    g_fake = &fake_;
    SetNetApiLoaderForTesting(&kFakeLoader);
  }
  void TearDown() override {
    SetNetApiLoaderForTesting(nullptr);
    g_fake = nullptr;
  }

  std::string UserPath(const char* user, const char* list = kUsers) {
    return std::string(list) + "\\" + user;
  }

  // Walks the host's users; at most `limit` records.
  std::vector<std::string> Walk(size_t limit = 50) {
    std::vector<std::string> names;
    // A value no walk would leave behind: FirstUser has to start at index 0 whatever the cursor
    // holds.
    int32_t cursor = -7;
    for (UserPtr u(UsersOf(host_).FirstUser(&cursor)); u;
         u = UsersOf(host_).NextUser(&cursor)) {
      names.push_back(u->name);
      // Bounds a walk that keeps returning records, so that it fails a comparison instead of
      // running for ever.
      if (names.size() >= limit) break;
    }
    return names;
  }

  FakeLibrary fake_;
  MemoryRegistry reg_;
  ServerConfig server_;
  HostConfig host_;
};

// Home directories are joined with the platform's separator, so expected paths use it rather than
// a fixed slash.
std::string Sep() { return std::string(1, PathSeparator()); }

// ----------------------------------------------------------------- loading

TEST_F(NtUsersTest, LoadsOnceAndStaysLoaded) {
  EXPECT_EQ(1, LoadNetApi());
  EXPECT_EQ(1, LoadNetApi());
  fake_.platformId = kPlatformWindows9x;  // no longer asked once loaded
  EXPECT_EQ(1, LoadNetApi());
  // Three calls but one load: the later calls are answered from the state that the first one left.
  EXPECT_EQ(1, fake_.loads);
  EXPECT_EQ(0, fake_.unloads);
}

TEST_F(NtUsersTest, OutsideTheNtFamilyNothingLoadsButItIsAskedAgain) {
  fake_.platformId = kPlatformWindows9x;
  EXPECT_EQ(0, LoadNetApi());
  // The platform is checked before the module is loaded, so no load is counted. The refusal is not
  // remembered either: the next call, on NT, succeeds.
  EXPECT_EQ(0, fake_.loads);
  fake_.platformId = kPlatformWindowsNt;
  EXPECT_EQ(1, LoadNetApi());
}

TEST_F(NtUsersTest, AMissingEntryPointOrModuleRefusesTheLibrary) {
  struct Case {
    const char* what;
    bool moduleLoads, bufferFree, queryDisplay, userGetInfo;
    int expected;
  };
  // The display call is optional: without it the library still loads. The other two functions are
  // required, and without either the module is unloaded once. The first case has no module to
  // unload.
  const Case cases[] = {
      {"no module", false, true, true, true, 0},
      {"no NetApiBufferFree", true, false, true, true, 0},
      {"no NetUserGetInfo", true, true, true, false, 0},
      {"no NetQueryDisplayInformation", true, true, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The loader is set before fake_ is replaced, so whatever it does to an earlier module falls
    // on counters that are about to be cleared.
    SetNetApiLoaderForTesting(&kFakeLoader);
    // g_fake points at fake_ itself, so assigning a new value resets the switches and counters
    // while the pointer stays right.
    fake_ = FakeLibrary();
    fake_.moduleLoads = c.moduleLoads;
    fake_.hasBufferFree = c.bufferFree;
    fake_.hasQueryDisplay = c.queryDisplay;
    fake_.hasUserGetInfo = c.userGetInfo;
    EXPECT_EQ(c.expected, LoadNetApi());
    // A refused module is unloaded again; a loaded one is kept.
    EXPECT_EQ(c.moduleLoads && !c.expected ? 1 : 0, fake_.unloads);
  }
}

TEST_F(NtUsersTest, WithoutTheLibraryOnlyTheImplicitAnonymousAccountIsFound) {
  fake_.platformId = kPlatformWindows9x;
  // The account is in both tables, so finding nothing is due to the library that did not load and
  // not to missing data.
  fake_.accounts = {{"alice", "Alice"}};
  fake_.list = {"alice"};
  host_.SetFlags(HF_NT_USERS | HF_ANON_PUBLIC);
  EXPECT_FALSE(UserPtr(UsersOf(host_).FindUser("alice", 0)));
  UserPtr anonymous(UsersOf(host_).FindUser("ftp", 0));
  ASSERT_TRUE(anonymous);
  EXPECT_STREQ("anonymous", anonymous->name);
  EXPECT_TRUE(Walk().empty());
  // Both counts are zero or more, so a sum of zero proves that neither function was called.
  EXPECT_EQ(0, fake_.lookups + fake_.displayCalls);
}

TEST_F(NtUsersTest, WithoutTheDisplayCallLookupsWorkAndTheWalkIsEmpty) {
  // Lookup and walk depend on different functions. Alice is found by name, but the walk has no way
  // to list her.
  fake_.hasQueryDisplay = false;
  fake_.accounts = {{"alice", "Alice"}};
  fake_.list = {"alice"};
  EXPECT_TRUE(UserPtr(UsersOf(host_).FindUser("alice", 0)));
  EXPECT_TRUE(Walk().empty());
}

// ----------------------------------------------------------------- lookups

TEST_F(NtUsersTest, AnAccountWithoutAUserKeyHasItsNtValuesAndDefaults) {
  fake_.accounts = {{"alice", "Alice Smith"}};
  UserPtr user(UsersOf(host_).FindUser("alice", 0));
  ASSERT_TRUE(user);
  EXPECT_STREQ("alice", user->name);
  EXPECT_STREQ("Alice Smith", user->fullName);
  EXPECT_EQ(UF_NT_ACCOUNT, user->flags);
  EXPECT_EQ(0, user->maxFiles);
  EXPECT_EQ(0u, user->maxSpace);
  // The password field holds a fixed placeholder, as the account record gives no password to put
  // there.
  EXPECT_STREQ(kPasswordPlaceholder, user->password);
  EXPECT_EQ(&host_, user->parent);
  EXPECT_EQ("/ftp/ntsales" + Sep() + "users" + Sep() + "alice",
            user->homeDirectory);
  // The local computer: no server name at all.
  EXPECT_TRUE(fake_.lookupServerWasNull);
  EXPECT_EQ(kNetUserInfoLevel, fake_.lookupLevel);
  // The record's buffer has been freed by now, so the user's texts checked above are copies.
  EXPECT_EQ(fake_.allocations, fake_.frees);
}

TEST_F(NtUsersTest, TheControllerIsTheServerAsked) {
  // The literal stands for two backslashes and dc01, and the library must be given exactly that
  // text.
  CopyText(host_.ntController, sizeof host_.ntController, "\\\\dc01");
  fake_.accounts = {{"alice", "Alice"}};
  EXPECT_TRUE(UserPtr(UsersOf(host_).FindUser("alice", 0)));
  EXPECT_FALSE(fake_.lookupServerWasNull);
  EXPECT_EQ("\\\\dc01", fake_.lookupServer);
}

TEST_F(NtUsersTest, AUserKeySuppliesTheServerSettingsButNotTheKindBits) {
  fake_.accounts = {{"alice", "Alice Smith"}};
  const std::string key = UserPath("alice");
  // Stored flags without UF_NT_ACCOUNT but with UF_EXT_AUTH and others.
  fixture::SetNumber(reg_, key, "FtpFlags",
                     UF_DISABLED | UF_HOSTADM | UF_EXT_AUTH | 0x40000);
  fixture::SetNumber(reg_, key, "FtpMaxFiles", 12);
  // More than 32 bits can hold, the limit being 4294967295, so the text must be read into a wider
  // number.
  fixture::SetText(reg_, key, "FtpMaxSpace", "5000000000");
  // Never read for an NT account.
  fixture::SetText(reg_, key, "FullName", "Stored Name");
  fixture::SetText(reg_, key, "Password", "ABstored");
  UserPtr user(UsersOf(host_).FindUser("alice", 0));
  ASSERT_TRUE(user);
  // The kind of account is decided by the lookup: UF_EXT_AUTH is dropped and UF_NT_ACCOUNT added.
  // The other stored bits pass through, 0x40000 included.
  EXPECT_EQ(UF_NT_ACCOUNT | UF_DISABLED | UF_HOSTADM | 0x40000, user->flags);
  EXPECT_EQ(12, user->maxFiles);
  EXPECT_EQ(5000000000u, user->maxSpace);
  EXPECT_STREQ("Alice Smith", user->fullName);
  EXPECT_STREQ(kPasswordPlaceholder, user->password);
  EXPECT_EQ(nullptr, user->userKey);
}

TEST_F(NtUsersTest, AMailHostStillReadsTheServersOwnUserKey) {
  host_.SetFlags(HF_NT_USERS | HF_MAIL_USERS);
  fake_.accounts = {{"alice", "Alice"}};
  // The two limits differ, so the result tells which key was read: 7 from the server's own, 99
  // from the mail one.
  fixture::SetNumber(reg_, UserPath("alice"), "FtpMaxFiles", 7);
  fixture::SetNumber(reg_, UserPath("alice", kMailUsers), "FtpMaxFiles", 99);
  UserPtr user(UsersOf(host_).FindUser("alice", 0));
  ASSERT_TRUE(user);
  EXPECT_EQ(7, user->maxFiles);
}

TEST_F(NtUsersTest, AFullNameIsCutTo79Characters) {
  const std::string longName(100, 'n');
  // One name is over the limit and one exactly at it: 100 characters are cut to 79, while 79 are
  // kept whole.
  fake_.accounts = {{"alice", longName}, {"bob", std::string(79, 'b')}};
  UserPtr alice(UsersOf(host_).FindUser("alice", 0));
  ASSERT_TRUE(alice);
  EXPECT_EQ(std::string(79, 'n'), alice->fullName);
  UserPtr bob(UsersOf(host_).FindUser("bob", 0));
  ASSERT_TRUE(bob);
  EXPECT_EQ(std::string(79, 'b'), bob->fullName);
}

TEST_F(NtUsersTest, TheNameIsLookedUpSanitised) {
  fake_.accounts = {{"x_y", "X Y"}, {"anonymous", "Anon"}};
  // The leading "../" is gone and the quote has become an underscore, giving x_y. The library is
  // asked for that name, which is why the account is found.
  UserPtr user(UsersOf(host_).FindUser("../x'y", 0));
  ASSERT_TRUE(user);
  EXPECT_STREQ("x_y", user->name);
  // "ftp" is the anonymous account and is looked up under that name.
  UserPtr anonymous(UsersOf(host_).FindUser("FTP", 0));
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(UF_NT_ACCOUNT | UF_ANONYMOUS, anonymous->flags);
  // "Anon" shows that this is the library's account. The implicit one would have the full name
  // "ftp", and the host does not have the flag for it here.
  EXPECT_STREQ("Anon", anonymous->fullName);
}

TEST_F(NtUsersTest, CreationIsRefusedWithoutAskingTheLibrary) {
  fake_.accounts = {{"alice", "Alice"}};
  EXPECT_FALSE(UserPtr(UsersOf(host_).FindUser("alice", kFindCreate)));
  EXPECT_FALSE(UserPtr(UsersOf(host_).FindUser("newbie", kFindCreate)));
  // Alice exists, so the refusal cannot come from a failed search, and the zero count confirms
  // that none was made.
  EXPECT_EQ(0, fake_.lookups);
}

TEST_F(NtUsersTest, AnUnknownAccountIsNotFoundWhateverTheMode) {
  // No mode turns a missing account into a prepared record here, not even the one that asks for
  // prepared records to be returned.
  for (int mode : {0, kFindTest, kFindReturnPrepared}) {
    SCOPED_TRACE(mode);
    EXPECT_FALSE(UserPtr(UsersOf(host_).FindUser("ghost", mode)));
  }
}

TEST_F(NtUsersTest, TheImplicitAnonymousAccountAlwaysAddsASeparator) {
  host_.SetFlags(HF_NT_USERS | HF_ANON_PUBLIC);
  struct Case {
    const char* top;
    std::string expected;
  };
  // In the second case the directory already ends in a slash and still gets a separator, so two
  // stand before "public".
  const Case cases[] = {
      {"/ftp/ntsales", "/ftp/ntsales" + Sep() + "public"},
      {"/ftp/ntsales/", "/ftp/ntsales/" + Sep() + "public"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    CopyText(host_.topDirectory, sizeof host_.topDirectory, c.top);
    UserPtr user(UsersOf(host_).FindUser("ftp", 0));
    ASSERT_TRUE(user);
    EXPECT_STREQ("anonymous", user->name);
    EXPECT_EQ(UF_NT_ACCOUNT | UF_ANONYMOUS, user->flags);
    // With no account behind the record, the full name is the name that was asked for, although
    // the record itself is called anonymous.
    EXPECT_STREQ("ftp", user->fullName);
    EXPECT_EQ(c.expected, user->homeDirectory);
  }
  // Only a plain lookup gives it, and only for the anonymous account.
  EXPECT_FALSE(UserPtr(UsersOf(host_).FindUser("ftp", kFindTest)));
  EXPECT_FALSE(UserPtr(UsersOf(host_).FindUser("ghost", 0)));
  // The same anonymous lookup without HF_ANON_PUBLIC finds nothing, so the implicit account
  // depends on that flag.
  host_.SetFlags(HF_NT_USERS);
  EXPECT_FALSE(UserPtr(UsersOf(host_).FindUser("anonymous", 0)));
}

// ------------------------------------------------------------------- walks

TEST_F(NtUsersTest, AWalkListsEveryAccountAndEnds) {
  fake_.accounts = {{"alice", "A"}, {"bob", "B"}, {"carol", "C"}};
  fake_.list = {"alice", "bob", "carol"};
  EXPECT_EQ((std::vector<std::string>{"alice", "bob", "carol"}), Walk());
  // Three requests bring the accounts and the one for index 3 finds nothing. The walk makes it
  // although carol came with plain success, so it ends on the empty answer and not on the status.
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3}), fake_.displayIndexes);
  // An empty controller is passed as an empty text, not as no name.
  EXPECT_FALSE(fake_.displayServerWasNull);
  EXPECT_EQ("", fake_.displayServer);
  EXPECT_EQ(kNetDisplayUserLevel, fake_.displayLevel);
  // One entry is asked for at a time, so a cursor with a single index is enough to go on from.
  EXPECT_EQ(1u, fake_.displayRequested);
  EXPECT_EQ(500u, fake_.displayPreferred);
  EXPECT_EQ(fake_.allocations, fake_.frees);
}

TEST_F(NtUsersTest, TheCursorIsTheNextIndexOfTheEntryReturned) {
  fake_.accounts = {{"alice", "A"}, {"bob", "B"}};
  fake_.list = {"alice", "bob"};
  int32_t cursor = -1;
  UserPtr first(UsersOf(host_).FirstUser(&cursor));
  ASSERT_TRUE(first);
  // After alice, entry 0, the cursor holds 1, which is the index NextUser asks for. Bob leaves 2,
  // where there is no entry, so the last call returns null.
  EXPECT_EQ(1, cursor);
  UserPtr second(UsersOf(host_).NextUser(&cursor));
  ASSERT_TRUE(second);
  EXPECT_STREQ("bob", second->name);
  EXPECT_EQ(2, cursor);
  EXPECT_FALSE(UserPtr(UsersOf(host_).NextUser(&cursor)));
}

TEST_F(NtUsersTest, AnAccountThatCannotBeLookedUpIsPassedOver) {
  fake_.accounts = {{"alice", "A"}, {"carol", "C"}};
  // Two unknown accounts in a row: the call that starts at index 1 has to pass over both before it
  // returns carol from index 3.
  fake_.list = {"alice", "ghost", "phantom", "carol"};
  EXPECT_EQ((std::vector<std::string>{"alice", "carol"}), Walk());
}

TEST_F(NtUsersTest, DeniedAccessAndAnInvalidLevelEndTheWalk) {
  fake_.accounts = {{"alice", "A"}, {"bob", "B"}, {"carol", "C"}};
  fake_.list = {"alice", "bob", "carol"};
  for (uint32_t status : {kNetAccessDenied, kNetInvalidLevel}) {
    SCOPED_TRACE(status);
    // The fake still hands over bob's entry with this status, so the walk must end because of the
    // status and not for want of an entry. Carol is not reached.
    fake_.displayStatus = {{1, status}};
    EXPECT_EQ((std::vector<std::string>{"alice"}), Walk());
  }
  // Any other status that brings an entry counts as success.
  fake_.displayStatus = {{1, kNetDcNotFound}};
  EXPECT_EQ((std::vector<std::string>{"alice", "bob", "carol"}), Walk());
}

// A service that ignores the index (as Wine's does) answers every call with
// the same entry: the walk lists it once and ends.
TEST_F(NtUsersTest, AWalkEndsWhenTheServiceDoesNotMoveOn) {
  fake_.accounts = {{"admin", "A"}, {"guest", "G"}};
  fake_.list = {"admin", "guest"};
  fake_.ignoreIndex = true;
  // The request for 0 returns admin with next index 1. The request for 1 returns the same entry,
  // again with next index 1, which is not past the index asked for, so the walk ends after two
  // calls.
  EXPECT_EQ((std::vector<std::string>{"admin"}), Walk());
  EXPECT_EQ(2, fake_.displayCalls);
  EXPECT_EQ(fake_.allocations, fake_.frees);

  // Its entry cannot be looked up either: nothing, and still an end.
  fake_.accounts.clear();
  // The counter runs on over walks, so it is cleared to count the second walk alone.
  fake_.displayCalls = 0;
  EXPECT_TRUE(Walk().empty());
  EXPECT_EQ(2, fake_.displayCalls);
}

// The same, from a service that moves its next index on all the same: the
// repeated entry ends the walk.
TEST_F(NtUsersTest, AWalkEndsWhenTheSameEntryComesAgain) {
  fake_.accounts = {{"admin", "A"}, {"guest", "G"}};
  fake_.list = {"admin", "guest"};
  fake_.ignoreIndex = true;
  fake_.nextFollowsRequest = true;
  // The second answer is admin again but with next index 2, so the index does move on. The
  // repeated entry is what has to end this walk.
  EXPECT_EQ((std::vector<std::string>{"admin"}), Walk());
  EXPECT_EQ(2, fake_.displayCalls);

  // An entry that cannot be looked up comes again within one step.
  fake_.accounts.clear();
  fake_.displayCalls = 0;
  EXPECT_TRUE(Walk().empty());
  EXPECT_EQ(2, fake_.displayCalls);
}

TEST_F(NtUsersTest, AWalkEndsWhenANextIndexGoesBackwards) {
  fake_.accounts = {{"alice", "A"}, {"bob", "B"}, {"carol", "C"}};
  fake_.list = {"alice", "bob", "carol"};
  // carol points back at bob: following it would go round for ever, so
  // the walk ends at that entry.
  fake_.listNext = {1, 2, 1};
  EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), Walk());
  // The request for 0 gets next index 0. That is no progress, so the walk ends without listing
  // even the first entry, though alice has an account.
  fake_.listNext = {0};  // the first entry points at itself
  EXPECT_TRUE(Walk().empty());
}

TEST_F(NtUsersTest, AnIndexGapIsFollowed) {
  fake_.accounts = {{"alice", "A"}, {"bob", "B"}};
  fake_.list = {"alice", "ghost", "gone", "bob"};
  // Alice's next index is 3, so the walk goes straight to bob, whose 4 is past the end. Entries 1
  // and 2 are not asked for: the entry's own next index is followed, not the last index plus one.
  fake_.listNext = {3, 2, 3, 4};
  EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), Walk());
  EXPECT_EQ((std::vector<uint32_t>{0, 3, 4}), fake_.displayIndexes);
}

}  // namespace
