// Changes of two processes at once on the SQLite store: another process
// tries its change between this one's read of a user and its write (its
// first value written, or, for an add, the user's key made). It commits at once
// when the store's write lock is free then, and otherwise after this process's
// operation, as a process waiting for the lock does. Either way both
// acknowledged changes must hold: none is written back with what was read
// before it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "cli/operation_output.h"
#include "cli/operations.h"
#include "cli/session.h"
#include "config/registry_fixture.h"
#include "config/server_config.h"
#include "platform/registry.h"
#include "platform/registry_sqlite.h"
#include "tests/unique_temp_path.h"
#include "platform/forwarding_registry.h"

namespace fs = std::filesystem;

namespace {

constexpr char kHostKey[] = "Software\\Orvane\\Kestrix\\Domains\\cc.test";
constexpr char kUsersKey[] =
    "Software\\Orvane\\Kestrix\\Domains\\cc.test\\Users";

std::string UserKey(const std::string& user) {
  return std::string(kUsersKey) + "\\" + user;
}

// Where the other process comes in: just before this process writes its
// first value (a change of a user it has read), or just before it makes the
// watched user's key (an add, after it found no such user).
enum class At { kWrite, kCreate };

// This process's registry: every call goes to its own connection, but at
// a call `at` (for kCreate: of a key path ending in `\user`; the first one
// unless Watch says to pass over some) the other process's change (`other`)
// runs: at once if the store's write lock is free, else it waits
// (RunWaiting) for this process's operation to end.
class InterleavingRegistry : public ForwardingRegistry {
 public:
  InterleavingRegistry(Registry& inner, std::string storePath)
      : ForwardingRegistry(inner), storePath_(std::move(storePath)) {}

  // `passOver`: how many of the calls `at` come before the one where the
  // other process comes in.
  void Watch(At at, const std::string& user, std::function<void()> other,
             int passOver = 0) {
    passOver_ = passOver;
    at_ = at;
    suffix_ = "\\" + user;
    other_ = std::move(other);
  }
  bool committedInBetween = false;

  // The other process's change, if it is still waiting for the lock.
  void RunWaiting() {
    if (waiting_) {
      waiting_ = false;
      other_();
    }
  }

  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override {
    if (at_ == At::kWrite) Interleave();
    return inner().SetValue(key, name, type, data, size);
  }
  // A user's values go to the store in one call of the change's
  // transaction, as the program makes it.
  long Begin(std::unique_ptr<RegTransaction>* transaction) override {
    std::unique_ptr<RegTransaction> inner;
    const long rc = ForwardingRegistry::Begin(&inner);
    transaction->reset();
    if (inner) transaction->reset(new Transaction(*this, std::move(inner)));
    return rc;
  }
  long CreateKey(RegKey parent, const char* path, RegKey* out,
                 bool* created) override {
    if (at_ == At::kCreate && EndsWithUser(parent, path)) Interleave();
    return inner().CreateKey(parent, path, out, created);
  }

 private:
  class Transaction final : public ForwardingTransaction {
   public:
    Transaction(InterleavingRegistry& owner,
                std::unique_ptr<RegTransaction> inner)
        : ForwardingTransaction(std::move(inner)), owner_(owner) {}
    long SetValues(RegKey key, const RegValueWrite* values,
                   size_t count) override {
      if (owner_.at_ == At::kWrite) owner_.Interleave();
      return ForwardingTransaction::SetValues(key, values, count);
    }

   private:
    InterleavingRegistry& owner_;
  };

  bool EndsWithUser(RegKey parent, const char* path) {
    if (path == nullptr) return false;
    std::string full =
        parent == Root() ? std::string(path) : std::string("\\") + path;
    return full.size() >= suffix_.size() &&
           full.compare(full.size() - suffix_.size(), suffix_.size(),
                        suffix_) == 0;
  }

  void Interleave() {
    if (!other_ || done_) return;
    if (passOver_ > 0) {
      --passOver_;
      return;
    }
    done_ = true;
    if (LockIsFree()) {
      committedInBetween = true;
      other_();
    } else {
      waiting_ = true;
    }
  }

  // Whether another connection could take the write lock now, without
  // waiting for it.
  bool LockIsFree() const {
    sqlite3* db = nullptr;
    bool free = false;
    if (sqlite3_open_v2(storePath_.c_str(), &db, SQLITE_OPEN_READWRITE,
                        nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 0);
      free = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) ==
             SQLITE_OK;
      if (free) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return free;
  }

  std::string storePath_;
  At at_ = At::kWrite;
  std::string suffix_;
  std::function<void()> other_;
  int passOver_ = 0;
  bool done_ = false;
  bool waiting_ = false;
};

class ConcurrentChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = UniqueTempPath("concurrent");
    fs::create_directories(top_);
    storePath_ = top_ + "/registry.db";
    store_ = OpenSqliteRegistry(storePath_.c_str());
    const uint32_t noUserDirectories = 0x800000;
    fixture::SetText(*store_, kHostKey, "FtpTopDirectory", top_);
    fixture::SetNumber(*store_, kHostKey, "FtpFlags", noUserDirectories);
    for (const char* user : {"anna", "target"}) {
      fixture::SetText(*store_, UserKey(user), "FullName", user);
      fixture::SetText(*store_, UserKey(user), "Password", "OldSecret");
      fixture::SetNumber(*store_, UserKey(user), "FtpFlags", 0);
      fixture::SetNumber(*store_, UserKey(user), "FtpMaxFiles", 0);
      fixture::SetText(*store_, UserKey(user), "FtpMaxSpace", "0");
    }
    registry_.reset(new InterleavingRegistry(*store_, storePath_));
    server_.reset(new ServerConfig(*registry_));
    session_.reset(new Session(*server_, nullptr, &out_));
  }

  void TearDown() override {
    session_.reset();
    server_.reset();
    registry_.reset();
    store_.reset();
    other_.reset();
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  // Runs one command inside a read scope, as the program runs each command
  // and each line of a stream (its reads share one snapshot); then the
  // other process's change, if it waited for the lock.
  void RunAsTheProgramDoes(const std::function<void()>& command) {
    {
      ReadScope scope(*registry_);
      command();
    }
    registry_->RunWaiting();
  }

  // The other process's connection to the store.
  Registry& Other() {
    if (!other_) other_ = OpenSqliteRegistry(storePath_.c_str());
    return *other_;
  }

  // Value `name` of `user` as a fresh connection reads it: a text, or a
  // number in decimal; "-" when it is not there.
  std::string Stored(const std::string& user, const char* name) {
    std::unique_ptr<Registry> fresh = OpenSqliteRegistry(storePath_.c_str());
    ScopedKey key;
    if (fresh->OpenKey(fresh->Root(), UserKey(user).c_str(), RegAccess::kRead,
                       key.Receive(*fresh)) != kRegSuccess) {
      return "-";
    }
    char data[128] = {};
    uint32_t size = sizeof data - 1;
    uint32_t type = 0;
    if (fresh->QueryValue(key.get(), name, &type, data, &size) != kRegSuccess) {
      return "-";
    }
    if (type != kRegDword) return data;
    uint32_t number = 0;
    std::memcpy(&number, data, sizeof number);
    return std::to_string(number);
  }

  std::string top_;
  std::string storePath_;
  std::unique_ptr<Registry> store_;
  std::unique_ptr<Registry> other_;
  std::unique_ptr<InterleavingRegistry> registry_;
  std::unique_ptr<ServerConfig> server_;
  std::unique_ptr<Session> session_;  // its output goes to out_
  std::string out_;
};

TEST_F(ConcurrentChangeTest, AModifyKeepsAPasswordSetMeanwhile) {
  // -mod target -x 42 here; the other process resets target's password.
  bool otherStored = false;
  registry_->Watch(At::kWrite, "target", [&] {
    fixture::SetText(Other(), UserKey("target"), "Password", "NewSecret9");
    otherStored = true;
  });
  RunAsTheProgramDoes([&] {
    ModifyUserCmd(*session_, "cc.test", "target", "", "", -1, -1, 42, -1);
  });
  ASSERT_TRUE(otherStored);
  EXPECT_EQ("OK: user target modified in cc.test\n", out_);
  EXPECT_EQ("NewSecret9", Stored("target", "Password"));
  EXPECT_EQ("42", Stored("target", "FtpMaxFiles"));
}

TEST_F(ConcurrentChangeTest, AModifyOfOneFlagKeepsAFlagSetMeanwhile) {
  // -mod target +hostadm here, +sysadm there: both flags live in one value,
  // so only a read under the lock keeps the other's.
  bool otherStored = false;
  registry_->Watch(At::kWrite, "target", [&] {
    // The other process adds its flag to the flags it reads.
    const uint32_t flags =
        static_cast<uint32_t>(std::stoul(Stored("target", "FtpFlags")));
    fixture::SetNumber(Other(), UserKey("target"), "FtpFlags", flags | 0x200);
    otherStored = true;
  });
  RunAsTheProgramDoes([&] {
    ModifyUserCmd(*session_, "cc.test", "target", "", "", 0x100, -1, -1, -1);
  });
  ASSERT_TRUE(otherStored);
  EXPECT_EQ("OK: user target modified in cc.test\n", out_);
  EXPECT_EQ(std::to_string(0x300), Stored("target", "FtpFlags"));
}

TEST_F(ConcurrentChangeTest, OfTwoAddsOfOneNameOnlyOneIsMade) {
  // The other process adds "newbie" too: it makes the key, and says it
  // added the user only when the key was new.
  bool otherAdded = false;
  registry_->Watch(At::kCreate, "newbie", [&] {
    ScopedKey key;
    bool created = false;
    ASSERT_EQ(kRegSuccess,
              Other().CreateKey(Other().Root(), UserKey("newbie").c_str(),
                                key.Receive(Other()), &created));
    if (!created) return;
    otherAdded = true;
    Other().SetValue(key.get(), "FullName", kRegSz, "Other", 6);
  });
  RunAsTheProgramDoes([&] {
    AddUserCmd(*session_, "cc.test", "newbie", "pw", "Mine", -1, -1, -1);
  });
  const bool mineAdded = out_ == "OK: user newbie added in cc.test\n";
  EXPECT_NE(mineAdded, otherAdded) << out_;
  if (otherAdded) {
    EXPECT_EQ("ERR: user newbie already exists on cc.test\n", out_);
  }
  EXPECT_EQ(mineAdded ? "Mine" : "Other", Stored("newbie", "FullName"));
}

TEST_F(ConcurrentChangeTest, AModifyAllKeepsAChangeMadeMeanwhile) {
  // -all -x 9 +hostadm here; the other process resets the first account's
  // password and adds +sysadm to its flags after the walk has read it.
  bool otherStored = false;
  registry_->Watch(At::kWrite, "anna", [&] {
    const uint32_t flags =
        static_cast<uint32_t>(std::stoul(Stored("anna", "FtpFlags")));
    fixture::SetText(Other(), UserKey("anna"), "Password", "NewSecret9");
    fixture::SetNumber(Other(), UserKey("anna"), "FtpFlags", flags | 0x200);
    otherStored = true;
  });
  RunAsTheProgramDoes(
      [&] { ModifyAllCmd(*session_, "cc.test", 0x100, -1, 9, -1); });
  ASSERT_TRUE(otherStored);
  EXPECT_EQ(
      "user: anna modified in: cc.test\n"
      "user: target modified in: cc.test\n",
      out_);
  EXPECT_EQ("NewSecret9", Stored("anna", "Password"));
  EXPECT_EQ(std::to_string(0x300), Stored("anna", "FtpFlags"));
  EXPECT_EQ("9", Stored("anna", "FtpMaxFiles"));
  EXPECT_EQ("9", Stored("target", "FtpMaxFiles"));
}

TEST_F(ConcurrentChangeTest, EachGroupOfAModifyAllReadsUnderTheLock) {
  // anna is the first group of -all, target the second: the other process
  // adds +sysadm to target after the walk has read it in that group.
  registry_->Watch(
      At::kWrite, "target",
      [&] {
        const uint32_t flags =
            static_cast<uint32_t>(std::stoul(Stored("target", "FtpFlags")));
        fixture::SetNumber(Other(), UserKey("target"), "FtpFlags",
                           flags | 0x200);
      },
      1);
  RunAsTheProgramDoes(
      [&] { ModifyAllCmd(*session_, "cc.test", 0x100, -1, -1, -1); });
  EXPECT_EQ(std::to_string(0x100), Stored("anna", "FtpFlags"));
  EXPECT_EQ(std::to_string(0x300), Stored("target", "FtpFlags"));
}

}  // namespace
