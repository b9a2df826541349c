// NT-account hosts over the system's own netapi32.dll, on the local
// computer only (no controller, so nothing goes to the network). The
// accounts differ from machine to machine; what holds everywhere is checked:
// the library loads, a walk ends, a listed account is looked up as that
// account or not at all, an unknown one is not found.
//
// Wine's library answers every index of the account list with the same
// entries, and refuses level-2 look-ups; a walk there must still end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/host_config.h"
#include "userdb/user_source.h"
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

// More local accounts than any test machine has.
constexpr size_t kWalkLimit = 100000;

class NtLibraryTest : public ::testing::Test {
 protected:
  NtLibraryTest() : server_(reg_), host_("ntsales", &server_) {
    host_.SetFlags(HF_NT_USERS);
    CopyText(host_.topDirectory, sizeof host_.topDirectory, "C:\\ftp\\");
  }
  void SetUp() override { SetNetApiLoaderForTesting(nullptr); }

  // The first name of the library's account list, or "".
  std::string FirstListedName() {
    const uint16_t local[1] = {0};
    uint32_t count = 0;
    void* buffer = nullptr;
    NetQueryDisplayInformation(local, kNetDisplayUserLevel, 0, 1, 500, &count,
                               &buffer);
    std::string name;
    if (count > 0 && buffer != nullptr) {
      char text[128];
      Utf16ToAnsi(static_cast<NetDisplayUser*>(buffer)->name, text,
                  sizeof text);
      name = text;
    }
    if (buffer != nullptr) NetApiBufferFree(buffer);
    return name;
  }

  MemoryRegistry reg_;
  ServerConfig server_;
  HostConfig host_;
};

TEST_F(NtLibraryTest, TheLibraryLoads) { EXPECT_EQ(1, LoadNetApi()); }

TEST_F(NtLibraryTest, AWalkOfTheLocalAccountsEnds) {
  std::vector<std::string> names;
  int32_t cursor = -1;
  for (UserPtr u(UsersOf(host_).FirstUser(&cursor)); u;
       u = UsersOf(host_).NextUser(&cursor)) {
    EXPECT_NE(0u, u->flags & UF_NT_ACCOUNT) << u->name;
    names.push_back(u->name);
    if (names.size() >= kWalkLimit) break;
  }
  EXPECT_LT(names.size(), kWalkLimit);
}

TEST_F(NtLibraryTest, AListedAccountIsThatAccountOrNotFound) {
  std::string listed = FirstListedName();
  if (listed.empty()) GTEST_SKIP() << "the library lists no account";
  UserPtr user(UsersOf(host_).FindUser(listed.c_str(), 0));
  if (!user) return;  // the library does not give level-2 records (Wine)
  EXPECT_TRUE(EqualsNoCase(listed.c_str(), user->name));
  EXPECT_NE(0u, user->flags & UF_NT_ACCOUNT);
  EXPECT_EQ("C:\\ftp\\users\\" + std::string(user->name),
            user->homeDirectory);
}

TEST_F(NtLibraryTest, AnUnknownAccountIsNotFound) {
  EXPECT_FALSE(UserPtr(UsersOf(host_).FindUser("dovrelin-no-such-account", 0)));
}

TEST_F(NtLibraryTest, TheImplicitAnonymousAccountDoublesTheBackslash) {
  host_.SetFlags(HF_NT_USERS | HF_ANON_PUBLIC);
  UserPtr user(UsersOf(host_).FindUser("ftp", 0));
  ASSERT_TRUE(user);
  EXPECT_STREQ("anonymous", user->name);
  EXPECT_STREQ("C:\\ftp\\\\public", user->homeDirectory);
}

}  // namespace
