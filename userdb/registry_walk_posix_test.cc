// A walk over a host's users (FirstUser/NextUser) while the user list
// changes between its steps, over the in-memory registry and over the SQLite
// store (where a second instance on the same file stands for another
// process). Each step must see the list as it is at that step.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "config/host_config.h"
#include "userdb/user_source.h"
#include "config/key_paths.h"
#include "config/server_config.h"
#include "platform/registry.h"
#include "platform/registry_sqlite.h"
#include "platform/text.h"
#include "users/user_account.h"
#include "platform/testing/memory_registry.h"

namespace {

constexpr char kHosts[] = "Software\\Orvane\\Kestrix\\Domains\\";
constexpr char kMailHosts[] = "Software\\Orvane\\Vessa\\Domains\\";

using UserPtr = std::unique_ptr<UserAccount>;

std::string ListPath(const char* hive, const char* host) {
  return std::string(hive) + host + "\\Users";
}

void AddUsers(Registry& reg, const std::string& list,
              std::initializer_list<const char*> users) {
  for (const char* user : users) {
    ScopedKey key;
    std::string path = list + "\\" + user;
    ASSERT_EQ(kRegSuccess, reg.CreateKey(reg.Root(), path.c_str(),
                                         key.Receive(reg), nullptr));
    uint32_t flags = 0;
    reg.SetValue(key.get(), "FtpFlags", kRegDword, &flags, sizeof flags);
  }
}

class UserListWalkTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      char pattern[] = "/tmp/dovrelin-walk-test-XXXXXX";
      ASSERT_NE(nullptr, mkdtemp(pattern));
      dir_ = pattern;
      std::string path = dir_ + "/registry.db";
      own_ = OpenSqliteRegistry(path.c_str());
      other_ = OpenSqliteRegistry(path.c_str());
      ASSERT_TRUE(own_ && other_);
      reg_ = own_.get();
      otherReg_ = other_.get();
    } else {
      reg_ = &memory_;
      otherReg_ = &memory_;
    }
  }
  void TearDown() override {
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  MemoryRegistry memory_;
  std::unique_ptr<Registry> own_;
  std::unique_ptr<Registry> other_;
  Registry* reg_ = nullptr;
  Registry* otherReg_ = nullptr;
  std::string dir_;
};

TEST_P(UserListWalkTest, EachStepSeesTheListAsItIsThen) {
  Registry& reg = *reg_;
  const std::string sales = ListPath(kHosts, "sales");
  AddUsers(reg, sales, {"anna", "carl", "emil"});
  AddUsers(reg, ListPath(kHosts, "east"),
           {"e1", "e2", "e3", "e4", "e5", "e6"});
  AddUsers(reg, ListPath(kMailHosts, "east"),
           {"m1", "m2", "m3", "m4", "m5", "m6", "m7"});
  {
    ServerConfig server(reg);
    ServerConfig otherServer(*otherReg_);
    HostConfig host("sales", &server);
    CopyText(host.topDirectory, sizeof host.topDirectory, "/ftp/sales");

    int32_t cursor = 0;
    UserPtr user(UsersOf(host).FirstUser(&cursor));
    ASSERT_TRUE(user);
    EXPECT_STREQ("anna", user->name);

    // A user added by this process between two steps.
    AddUsers(reg, sales, {"bob"});
    user = UsersOf(host).NextUser(&cursor);
    ASSERT_TRUE(user);
    EXPECT_STREQ("bob", user->name);

    // The list removed and made again by this process.
    ASSERT_EQ(1, server.DeleteKeyTree(sales.c_str()));
    AddUsers(reg, sales, {"x1", "x2", "x3", "x4"});
    user = UsersOf(host).NextUser(&cursor);
    ASSERT_TRUE(user);
    EXPECT_STREQ("x3", user->name);

    // ... and by another one (the same store for the in-memory registry).
    ASSERT_EQ(1, otherServer.DeleteKeyTree(sales.c_str()));
    AddUsers(*otherReg_, sales, {"y1", "y2", "y3", "y4", "y5"});
    user = UsersOf(host).NextUser(&cursor);
    ASSERT_TRUE(user);
    EXPECT_STREQ("y4", user->name);

    // The host renamed: the walk goes on in the other host's list.
    host.SetName("east");
    user = UsersOf(host).NextUser(&cursor);
    ASSERT_TRUE(user);
    EXPECT_STREQ("e5", user->name);

    // The host now keeps its users in the mail hive.
    host.flags |= HF_MAIL_USERS;
    user = UsersOf(host).NextUser(&cursor);
    ASSERT_TRUE(user);
    EXPECT_STREQ("m6", user->name);
    user = UsersOf(host).NextUser(&cursor);
    ASSERT_TRUE(user);
    EXPECT_STREQ("m7", user->name);
    EXPECT_EQ(nullptr, UsersOf(host).NextUser(&cursor));

    // Users added after the walk ended are found by the next step (the
    // failed step moved the cursor on).
    AddUsers(reg, ListPath(kMailHosts, "east"), {"m8", "m9"});
    user = UsersOf(host).NextUser(&cursor);
    ASSERT_TRUE(user);
    EXPECT_STREQ("m9", user->name);

    // The list gone for good between two steps ends the walk.
    const std::string mail = ListPath(kMailHosts, "east");
    for (const char* name :
         {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"}) {
      ASSERT_EQ(kRegSuccess,
                otherReg_->DeleteKey(otherReg_->Root(),
                                     (mail + "\\" + name).c_str()));
    }
    ASSERT_EQ(kRegSuccess,
              otherReg_->DeleteKey(otherReg_->Root(), mail.c_str()));
    EXPECT_EQ(nullptr, UsersOf(host).NextUser(&cursor));
  }
}

// The walk opens a user's key below the open list key; FindUser composes the
// user's whole path, which must fit kKeyPathSize. Both agree at the limit.
TEST_P(UserListWalkTest, AUserWhosePathDoesNotFitIsNotFound) {
  Registry& reg = *reg_;
  const std::string host(255, 'h');
  const std::string list = ListPath(kHosts, host.c_str());
  // Names whose paths are kKeyPathSize - 1 characters long, and one more.
  const size_t room = kKeyPathSize - 1 - list.size() - 1;
  const std::string fits(room, 'a');
  const std::string tooLong(room + 1, 'b');
  AddUsers(reg, list, {fits.c_str(), tooLong.c_str()});
  ServerConfig server(reg);
  HostConfig hostConfig(host.c_str(), &server);
  CopyText(hostConfig.topDirectory, sizeof hostConfig.topDirectory, "/ftp");

  UserPtr found(UsersOf(hostConfig).FindUser(fits.c_str(), 0));
  EXPECT_TRUE(found);
  EXPECT_EQ(nullptr, UsersOf(hostConfig).FindUser(tooLong.c_str(), 0));

  int32_t cursor = 0;
  UserPtr user(UsersOf(hostConfig).FirstUser(&cursor));
  ASSERT_TRUE(user);
  EXPECT_EQ(fits, user->name);
  EXPECT_STREQ(found->homeDirectory, user->homeDirectory);
  EXPECT_EQ(nullptr, UsersOf(hostConfig).NextUser(&cursor));
}

TEST(UserKeyPathTest, IsTheListPathASeparatorAndTheName) {
  for (RegPathKind hive : {RegPathKind{0}, kMailHiveBit}) {
    char list[kListPathSize];
    char user[kKeyPathSize];
    BuildKeyPath(list, kPathUserList | hive, "sales", nullptr, sizeof list);
    BuildKeyPath(user, kPathUser | hive, "sales", "anna", sizeof user);
    EXPECT_EQ(std::string(list) + "\\anna", user);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, UserListWalkTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Sqlite")
                                             : std::string("Memory");
                         });

}  // namespace
