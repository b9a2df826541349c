// Groups of changes in command streams, on the SQLite store: a line that
// fails inside a group fails alone, a group whose commit fails reports none
// of its changes as done, and a listing follows every change before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/change_group.h"
#include "cli/front_end.h"
#include "cli/interpreter.h"
#include "cli/server_operations.h"
#include "cli/session.h"
#include "cli/operation_output.h"
#include "config/server_config.h"
#include "platform/registry.h"
#include "platform/registry_sqlite.h"
#include "platform/text.h"
#include "tests/unique_temp_path.h"
#include "platform/forwarding_registry.h"
#include "platform/testing/value_by_value.h"

namespace fs = std::filesystem;

namespace {

constexpr char kHostKey[] = "Software\\Orvane\\Kestrix\\Domains\\grp.test";
constexpr char kOtherHostKey[] =
    "Software\\Orvane\\Kestrix\\Domains\\other.test";
constexpr char kUsersKey[] =
    "Software\\Orvane\\Kestrix\\Domains\\grp.test\\Users";
// A full name that the store below refuses to write.
constexpr char kPoison[] = "Poison";

// Passes every call to the SQLite store, except that it refuses to write the
// text kPoison (after the calls of the change before it went through) and,
// when told, fails the commit of a batch. Counts what the groups did.
class ObservedRegistry : public ForwardingRegistry {
 public:
  explicit ObservedRegistry(Registry& inner) : ForwardingRegistry(inner) {}

  void SetFailCommits(bool fail) { failCommits_ = fail; }
  // The n-th value written from now on (1: the next) is refused.
  void FailWrite(int n) { writesToFail_ = n; }
  int commits = 0;
  int undoneChanges = 0;

  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override {
    if (type == kRegSz && std::string(static_cast<const char*>(data)) == kPoison) {
      return kRegWriteFault;
    }
    if (writesToFail_ > 0 && --writesToFail_ == 0) return kRegWriteFault;
    return inner().SetValue(key, name, type, data, size);
  }
  long Begin(std::unique_ptr<RegTransaction>* transaction) override {
    std::unique_ptr<RegTransaction> inner;
    const long rc = ForwardingRegistry::Begin(&inner);
    transaction->reset();
    if (inner) transaction->reset(new Transaction(*this, std::move(inner)));
    return rc;
  }

 private:
  // A change's values pass SetValue above one by one (the poison is
  // refused there).
  class Transaction final : public ValueByValueTransaction {
   public:
    Transaction(ObservedRegistry& owner, std::unique_ptr<RegTransaction> inner)
        : ValueByValueTransaction(owner, std::move(inner)), owner_(owner) {}
    long Commit() override {
      if (owner_.failCommits_) return kRegWriteFault;  // thrown away
      const long rc = ForwardingTransaction::Commit();
      if (rc == kRegSuccess) ++owner_.commits;
      return rc;
    }
    long EndSavepoint(bool keep) override {
      if (!keep) ++owner_.undoneChanges;
      return ForwardingTransaction::EndSavepoint(keep);
    }

   private:
    ObservedRegistry& owner_;
  };

  bool failCommits_ = false;
  int writesToFail_ = 0;
};

// The operations of the program, but at each listing a second connection to
// the store tells which users it sees.
class ListingWitness : public CommandOperations {
 public:
  ListingWitness(CommandOperations& real, const std::string& storePath)
      : real_(real), storePath_(storePath) {}

  std::string seenAtListing;

  int AddUser(const char* h, const char* u, const char* p, const char* f,
              int32_t s, int32_t x, int64_t m) override {
    return real_.AddUser(h, u, p, f, s, x, m);
  }
  int ModifyUser(const char* h, const char* u, const char* p, const char* f,
                 int32_t s, int32_t c, int32_t x, int64_t m) override {
    return real_.ModifyUser(h, u, p, f, s, c, x, m);
  }
  int DeleteUser(const char* h, const char* u) override {
    return real_.DeleteUser(h, u);
  }
  int ModifyAll(const char* h, int32_t s, int32_t c, int32_t x,
                int64_t m) override {
    return real_.ModifyAll(h, s, c, x, m);
  }
  int ListUser(const char* h, const char* u, bool given) override {
    std::unique_ptr<Registry> other = OpenSqliteRegistry(storePath_.c_str());
    RegKey users = nullptr;
    if (other->OpenKey(other->Root(), kUsersKey, RegAccess::kRead, &users) ==
        kRegSuccess) {
      char name[64];
      for (uint32_t i = 0;
           other->EnumKey(users, i, name, sizeof name) == kRegSuccess; ++i) {
        seenAtListing += std::string(name) + " ";
      }
      other->CloseKey(users);
    }
    return real_.ListUser(h, u, given);
  }
  int ListUsers(const char* h, bool given) override {
    return real_.ListUsers(h, given);
  }
  bool FindHost(const char* name, char* stored, size_t size) override {
    return real_.FindHost(name, stored, size);
  }

 private:
  CommandOperations& real_;
  std::string storePath_;
};

// The operations of the program, but just before the add of `changeAt`
// another connection turns off the host's user directories.
class HostChanger : public ListingWitness {
 public:
  HostChanger(CommandOperations& real, const std::string& storePath,
              const std::string& changeAt)
      : ListingWitness(real, storePath),
        store_(storePath),
        changeAt_(changeAt) {}

  long changeResult = -1;

  int AddUser(const char* h, const char* u, const char* p, const char* f,
              int32_t s, int32_t x, int64_t m) override {
    if (u == changeAt_) {
      std::unique_ptr<Registry> other = OpenSqliteRegistry(store_.c_str());
      RegKey host = nullptr;
      changeResult =
          other->OpenKey(other->Root(), kHostKey, RegAccess::kAll, &host);
      if (changeResult == kRegSuccess) {
        const uint32_t noUserDirectories = 0x20000 | 0x800000;
        changeResult =
            other->SetValue(host, "FtpFlags", kRegDword, &noUserDirectories,
                            sizeof noUserDirectories);
        other->CloseKey(host);
      }
    }
    return ListingWitness::AddUser(h, u, p, f, s, x, m);
  }

 private:
  std::string store_;
  std::string changeAt_;
};

// The operations of the program, but just after the listing of a user
// another connection removes the host with everything below it.
class HostRemover : public ListingWitness {
 public:
  HostRemover(CommandOperations& real, const std::string& storePath)
      : ListingWitness(real, storePath), store_(storePath) {}

  long removeResult = -1;

  int ListUser(const char* h, const char* u, bool given) override {
    const int result = ListingWitness::ListUser(h, u, given);
    std::unique_ptr<Registry> other = OpenSqliteRegistry(store_.c_str());
    for (const char* user : {"u1", "u2"}) {
      other->DeleteKey(other->Root(),
                       (std::string(kUsersKey) + "\\" + user).c_str());
    }
    removeResult = other->DeleteKey(other->Root(), kUsersKey);
    if (removeResult == kRegSuccess) {
      removeResult = other->DeleteKey(other->Root(), kHostKey);
    }
    return result;
  }

 private:
  std::string store_;
};

class ChangeGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = UniqueTempPath("groups");
    fs::create_directories(top_ + "/users");
    storePath_ = top_ + "/registry.db";
    store_ = OpenSqliteRegistry(storePath_.c_str());
    RegKey host = nullptr;
    ASSERT_EQ(kRegSuccess,
              store_->CreateKey(store_->Root(), kHostKey, &host, nullptr));
    const std::string users = top_ + "/users";
    store_->SetValue(host, "FtpTopDirectory", kRegSz, users.c_str(),
                     static_cast<uint32_t>(users.size() + 1));
    const uint32_t flatUserDirectories = 0x20000;
    store_->SetValue(host, "FtpFlags", kRegDword, &flatUserDirectories,
                     sizeof flatUserDirectories);
    store_->CloseKey(host);
    registry_.reset(new ObservedRegistry(*store_));
    server_.reset(new ServerConfig(*registry_));
    session_.reset(new Session(*server_, nullptr, &out_));
  }

  void TearDown() override {
    session_.reset();
    server_.reset();
    registry_.reset();
    store_.reset();
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  // Runs `lines` as a command file through `operations`.
  void RunStream(const std::string& lines, CommandOperations& operations) {
    const std::string path = top_ + "/commands.txt";
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fputs(lines.c_str(), file);
    std::fclose(file);
    FrontEnd frontEnd(*session_, operations);
    CopyText(frontEnd.currentHost, sizeof frontEnd.currentHost, "grp.test");
    ::testing::internal::CaptureStdout();
    RunCommandFile(frontEnd, path.c_str());
    out_ += ::testing::internal::GetCapturedStdout();
  }
  void RunStream(const std::string& lines) {
    ServerOperations operations(*session_);
    RunStream(lines, operations);
  }

  // The full name of `user` as a fresh connection reads it, or "-".
  std::string StoredFullName(const std::string& user) {
    std::unique_ptr<Registry> other = OpenSqliteRegistry(storePath_.c_str());
    RegKey key = nullptr;
    const std::string path = std::string(kUsersKey) + "\\" + user;
    if (other->OpenKey(other->Root(), path.c_str(), RegAccess::kRead, &key) !=
        kRegSuccess) {
      return "-";
    }
    char text[128] = {};
    uint32_t size = sizeof text - 1;
    other->QueryValue(key, "FullName", nullptr, text, &size);
    other->CloseKey(key);
    return text;
  }

  // A number value of `user` as a fresh connection reads it, or -1.
  long StoredNumber(const std::string& user, const char* value) {
    std::unique_ptr<Registry> other = OpenSqliteRegistry(storePath_.c_str());
    RegKey key = nullptr;
    const std::string path = std::string(kUsersKey) + "\\" + user;
    if (other->OpenKey(other->Root(), path.c_str(), RegAccess::kRead, &key) !=
        kRegSuccess) {
      return -1;
    }
    uint32_t number = 0;
    uint32_t size = sizeof number;
    const long rc = other->QueryValue(key, value, nullptr, &number, &size);
    other->CloseKey(key);
    return rc == kRegSuccess ? static_cast<long>(number) : -1;
  }

  bool HasDirectory(const std::string& user) {
    return fs::is_directory(top_ + "/users/" + user);
  }

  std::string top_;
  std::string storePath_;
  std::unique_ptr<Registry> store_;
  std::unique_ptr<ObservedRegistry> registry_;
  std::unique_ptr<ServerConfig> server_;
  std::unique_ptr<Session> session_;  // its output goes to out_
  std::string out_;
};

TEST_F(ChangeGroupTest, ALineThatFailsInsideAGroupFailsAlone) {
  // Groups of 1, 2 and 4 changes: the failing add is the second of the third.
  RunStream(
      "u1,pw,One\n"
      "u2,pw,Two\n"
      "u3,pw,Three\n"
      "u4,pw,Four\n"
      "bad,pw,Poison\n"
      "u5,pw,Five\n"
      "-mod u1 -n Poison\n"
      "-mod u2 -n Changed\n");
  EXPECT_EQ(
      "OK: user u1 added in grp.test\n"
      "OK: user u2 added in grp.test\n"
      "OK: user u3 added in grp.test\n"
      "OK: user u4 added in grp.test\n"
      "ERR: failed to save user bad on grp.test\n"
      "OK: user u5 added in grp.test\n"
      "ERR: failed to save user u1 on grp.test\n"
      "OK: user u2 modified in grp.test\n",
      out_);
  EXPECT_EQ(2, registry_->undoneChanges);
  EXPECT_LT(registry_->commits, 7);
  // Nothing of the failed lines was stored: no key, no half of a change.
  EXPECT_EQ("-", StoredFullName("bad"));
  EXPECT_EQ("One", StoredFullName("u1"));
  EXPECT_EQ("Changed", StoredFullName("u2"));
  EXPECT_EQ("Five", StoredFullName("u5"));
  EXPECT_FALSE(HasDirectory("bad"));
  EXPECT_TRUE(HasDirectory("u4"));
  EXPECT_TRUE(HasDirectory("u5"));
}

TEST_F(ChangeGroupTest, AGroupWhoseCommitFailsReportsNoneOfItsChanges) {
  registry_->SetFailCommits(true);
  RunStream(
      "u1,pw,One\n"
      "u2,pw,Two\n"
      "u2,pw,Again\n"
      "u3,pw,Three\n"
      "-kill u1\n");
  // Within its group the third line saw the second one's add.
  EXPECT_EQ(
      "ERR: failed to save user u1 on grp.test\n"
      "ERR: failed to save user u2 on grp.test\n"
      "ERR: user u2 already exists on grp.test\n"
      "ERR: failed to save user u3 on grp.test\n"
      "ERR: user u1 does not exist on grp.test\n",
      out_);
  EXPECT_EQ("-", StoredFullName("u2"));
  EXPECT_FALSE(HasDirectory("u1"));
  EXPECT_FALSE(HasDirectory("u3"));
}

// Modify-all stores each account as a change of its own: the account whose
// second value is refused keeps both values as they were, and the
// accounts before and after it keep theirs changed, in its group and the
// next ones.
TEST_F(ChangeGroupTest, AModifyAllAccountThatFailsFailsAlone) {
  std::string adds;
  for (int i = 0; i < 6; ++i) {
    adds += "u" + std::to_string(i) + ",pw,User\n";
  }
  RunStream(adds);
  out_.clear();
  // Each account writes two values (its limit of files, then of space):
  // the eighth write is u3's second.
  registry_->FailWrite(8);
  RunStream("-all -x 7 -s 5\n");
  EXPECT_EQ(
      "user: u0 modified in: grp.test\n"
      "user: u1 modified in: grp.test\n"
      "user: u2 modified in: grp.test\n"
      "ERR: failed to save user u3 on grp.test\n"
      "user: u4 modified in: grp.test\n"
      "user: u5 modified in: grp.test\n",
      out_);
  EXPECT_EQ(1, registry_->undoneChanges);
  for (int i = 0; i < 6; ++i) {
    const std::string user = "u" + std::to_string(i);
    SCOPED_TRACE(user);
    EXPECT_EQ(i == 3 ? 0 : 7, StoredNumber(user, "FtpMaxFiles"));
  }
}

TEST_F(ChangeGroupTest, AListingFollowsEveryChangeBeforeIt) {
  ServerOperations real(*session_);
  ListingWitness witness(real, storePath_);
  RunStream(
      "u1,pw,One\n"
      "u2,pw,Two\n"
      "u3,pw,Three\n"
      "u4,pw,Four\n"
      "-mod u4 -x 5\n"
      "-l u4\n"
      "u5,pw,Five\n",
      witness);
  // Another connection already sees every change made before the listing.
  EXPECT_EQ("u1 u2 u3 u4 ", witness.seenAtListing);
  EXPECT_EQ(
      "OK: user u1 added in grp.test\n"
      "OK: user u2 added in grp.test\n"
      "OK: user u3 added in grp.test\n"
      "OK: user u4 added in grp.test\n"
      "OK: user u4 modified in grp.test\n"
      "-h grp.test -u u4 -n \"Four\" -x 5 -s 0 +chgpass +active\n"
      "OK: user u5 added in grp.test\n",
      out_);
}

TEST_F(ChangeGroupTest, AHostChangedBetweenGroupsIsReadAgain) {
  // A group keeps the host its lines read while it holds the store. Here the
  // third group (u4, u5) is ended by the listing; then another process
  // changes the host before u6 is added: u6 must follow the change.
  ServerOperations real(*session_);
  HostChanger changer(real, storePath_, "u6");
  RunStream(
      "u1,pw,One\n"
      "u2,pw,Two\n"
      "u3,pw,Three\n"
      "u4,pw,Four\n"
      "u5,pw,Five\n"
      "-l u5\n"
      "u6,pw,Six\n"
      "u7,pw,Seven\n",
      changer);
  EXPECT_EQ(kRegSuccess, changer.changeResult);
  EXPECT_EQ("Six", StoredFullName("u6"));
  EXPECT_EQ("Seven", StoredFullName("u7"));
  EXPECT_TRUE(HasDirectory("u5"));
  EXPECT_FALSE(HasDirectory("u6"));
  EXPECT_FALSE(HasDirectory("u7"));
}

TEST_F(ChangeGroupTest, AHostNamedAgainAfterItsGroupIsLookedUpAgain) {
  // Lines naming the current host find it in the group that keeps it; the
  // listing ends that group, and another process then removes the host:
  // the next line naming it must find it gone.
  ServerOperations real(*session_);
  HostRemover remover(real, storePath_);
  RunStream(
      "-h grp.test\nu1,pw,One\n"
      "-h grp.test\nu2,pw,Two\n"
      "-l u2\n"
      "-h grp.test\nu3,pw,Three\n",
      remover);
  ASSERT_EQ(kRegSuccess, remover.removeResult);
  EXPECT_NE(std::string::npos, out_.find("OK: user u2 added in grp.test\n"));
  EXPECT_NE(std::string::npos, out_.find("ERR: no such host as grp.test\n"))
      << out_;
  EXPECT_EQ(std::string::npos, out_.find("u3"));
}

TEST_F(ChangeGroupTest, OnlyASwitchToAnotherHostEndsAGroup) {
  RegKey other = nullptr;
  ASSERT_EQ(kRegSuccess, store_->CreateKey(store_->Root(), kOtherHostKey,
                                           &other, nullptr));
  const uint32_t noUserDirectories = 0x800000;
  store_->SetValue(other, "FtpFlags", kRegDword, &noUserDirectories,
                   sizeof noUserDirectories);
  store_->CloseKey(other);

  // Eight adds, each behind a line naming the current host, as a listing
  // replayed names it on every line: groups of 1, 2, 4 and the rest.
  std::string sameHost;
  for (int i = 1; i <= 8; ++i) {
    sameHost += "-h grp.test\nu" + std::to_string(i) + ",pw,User\n";
  }
  RunStream(sameHost);
  EXPECT_LT(registry_->commits, 8);
  EXPECT_EQ("User", StoredFullName("u8"));

  // Eight adds, each on the other host than the one before: every switch
  // ends the group before it.
  registry_->commits = 0;
  std::string switching;
  for (int i = 1; i <= 8; ++i) {
    switching += std::string(i % 2 ? "-h other.test\n" : "-h grp.test\n") +
                 "v" + std::to_string(i) + ",pw,User\n";
  }
  RunStream(switching);
  EXPECT_EQ(8, registry_->commits);
  EXPECT_EQ("User", StoredFullName("v8"));
}

}  // namespace
