#include "cli/operations.h"
#include "cli/session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cli/change_group.h"
#include "cli/change_log.h"
#include "cli/front_end.h"
#include "cli/interpreter.h"
#include "cli/server_operations.h"
#include "cli/operation_output.h"
#include "config/host_config.h"
#include "config/server_config.h"
#include "platform/registry.h"
#include "platform/system_log.h"
#include "platform/text.h"
#include "platform/system_log_events.h"
#include "users/user_account.h"
#include "platform/forwarding_registry.h"
#include "platform/testing/memory_registry.h"
#include "platform/testing/value_by_value.h"

namespace {

namespace fs = std::filesystem;

constexpr char kGlobalKey[] = "Software\\Orvane\\Kestrix\\Global";
// Flags and top directory of every host lie below this key, and so do the users, at
// <hive>\<host>\Users\<user>.
constexpr char kServerHosts[] = "Software\\Orvane\\Kestrix\\Domains";
// Holds the users of a mail host in the same layout. The host's own flags and top directory still
// come from kServerHosts.
constexpr char kMailHosts[] = "Software\\Orvane\\Vessa\\Domains";

// putenv keeps the pointer: the texts live as long as the program.
char kDefaultPasswordUnset[] = "DOVRELIN_DEFAULT_PASSWORD=";
// An add without a typed password must store the encoded form of the text after the equals sign
// while this is in the environment.
char kDefaultPasswordSecret[] = "DOVRELIN_DEFAULT_PASSWORD=Secret99";

// The letters of the random password an add gives an account without one.
constexpr char kRandomAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
// With the two salt letters in front, the stored form of such a password is 2 + 24 = 26 characters
// long.
constexpr size_t kRandomLength = 24;

// An in-memory registry with transactions whose commit can be made to fail,
// as a store does whose disk fails at the end of a batch. (The changes stay
// in memory: only what the operations report is looked at.)
class BatchingRegistry : public MemoryRegistry {
 public:
  void SetFailCommits(bool fail) { failCommits_ = fail; }
  long Begin(std::unique_ptr<RegTransaction>* transaction) override {
    transaction->reset();
    if (inBatch_) return kRegInvalidParam;
    inBatch_ = true;
    transaction->reset(new Transaction(*this));
    return kRegSuccess;
  }
  bool InBatch() const { return inBatch_; }

  // The size of each SetValues call of a transaction, and the SetValue
  // calls made outside one.
  std::vector<size_t> valuesPerCall;
  long singleValues = 0;
  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override {
    if (!inSetValues_) ++singleValues;
    return MemoryRegistry::SetValue(key, name, type, data, size);
  }

 private:
  class Transaction final : public RegTransaction {
   public:
    explicit Transaction(BatchingRegistry& owner) : owner_(owner) {}
    ~Transaction() override { owner_.inBatch_ = false; }
    long Lock() override { return kRegSuccess; }
    long BeginSavepoint() override { return kRegSuccess; }
    long EndSavepoint(bool) override { return kRegSuccess; }
    long SetValues(RegKey key, const RegValueWrite* values,
                   size_t count) override {
      owner_.valuesPerCall.push_back(count);
      owner_.inSetValues_ = true;
      const long rc = WriteValues(owner_, nullptr, key, values, count);
      owner_.inSetValues_ = false;
      return rc;
    }
    long Commit() override {
      owner_.inBatch_ = false;
      return owner_.failCommits_ ? kRegWriteFault : kRegSuccess;
    }

   private:
    BatchingRegistry& owner_;
  };

  bool failCommits_ = false;
  bool inBatch_ = false;
  bool inSetValues_ = false;
};

// The system's log, as a list of the records written to it and of their
// texts.
class RecordingLog : public SystemLog {
 public:
  void Write(const SystemLogRecord& record) override {
    records.push_back(record);
    entries.push_back(SystemLogText(record));
  }
  std::vector<SystemLogRecord> records;
  std::vector<std::string> entries;
};

// Adds the separator without looking at the parts, so a backslash inside a name would lead one key
// deeper.
std::string Join(const std::string& a, const std::string& b) {
  return a + "\\" + b;
}

// A registry with a server of these hosts (each with its own directory below
// a fresh temporary directory):
//   sales     plain registry host, users john (disabled host administrator)
//             and mary, plus the "_aliases" key
//   support   plain registry host, user john
//   mailhost  HF_MAIL_USERS, user john in the mail server's hive
//   nodirs    HF_NO_USER_DIRS, user john
// Every operation's output is captured in out_. (A host with NT users is
// only added where needed: its users are the machine's own accounts.)
class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    putenv(kDefaultPasswordUnset);
    std::random_device seed;
    top_ = fs::temp_directory_path() /
           ("dovrelin_ops_" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(top_);

    SetText(kGlobalKey, "HostName", "sales");
    SetText(kGlobalKey, "TopDirectory", top_.string());
    AddHost("sales", 0);
    AddHost("support", 0);
    AddHost("mailhost", HF_MAIL_USERS);
    AddHost("nodirs", HF_NO_USER_DIRS);

    AddUser(kServerHosts, "sales", "john", "John Smith",
            UF_DISABLED | UF_HOSTADM, 7, "1000");
    AddUser(kServerHosts, "sales", "mary", "Mary Jones", 0, 3, "2000");
    CreateKey(UsersKey("sales") + "\\_aliases");
    AddUser(kServerHosts, "support", "john", "John at Support", 0, 1, "10");
    AddUser(kMailHosts, "mailhost", "john", "Mail John", 0, 0, "0");
    AddUser(kServerHosts, "nodirs", "john", "No Dirs John", 0, 0, "0");

    server_.reset(new ServerConfig(registry_));
    session_.reset(new Session(*server_, &log_, &out_));
  }

  void TearDown() override {
    session_.reset();
    server_.reset();
    std::error_code ignored;
    fs::remove_all(top_, ignored);
    putenv(kDefaultPasswordUnset);
  }

  // --- fixture building ---
  static std::string HostKey(const char* hive, const std::string& host) {
    return Join(hive, host);
  }
  // A user of a mail host is found only with kMailHosts passed as the hive.
  static std::string UsersKey(const std::string& host,
                              const char* hive = kServerHosts) {
    return Join(HostKey(hive, host), "Users");
  }
  // For "sales" and "john" this gives <hive>\sales\Users\john.
  static std::string UserKey(const std::string& host, const std::string& user,
                             const char* hive = kServerHosts) {
    return Join(UsersKey(host, hive), user);
  }

  // Yields nothing because an ASSERT needs a void function. A failed one leaves only this helper;
  // the calling test carries on, already marked as failed.
  void CreateKey(const std::string& path) {
    RegKey key = nullptr;
    ASSERT_EQ(kRegSuccess,
              registry_.CreateKey(registry_.Root(), path.c_str(), &key, nullptr));
    registry_.CloseKey(key);
  }
  // Usable on a key that is there already: the fixture writes several values to one key through
  // separate calls, each of which creates or opens it anew.
  void SetText(const std::string& path, const char* name,
               const std::string& text) {
    RegKey key = nullptr;
    ASSERT_EQ(kRegSuccess,
              registry_.CreateKey(registry_.Root(), path.c_str(), &key, nullptr));
    // The size counts the terminating null, as a registry text expects: "sales" is stored as 6
    // bytes.
    ASSERT_EQ(kRegSuccess,
              registry_.SetValue(key, name, kRegSz, text.c_str(),
                                 static_cast<uint32_t>(text.size() + 1)));
    registry_.CloseKey(key);
  }
  // Takes the raw 32 bits. A negative limit is passed as its unsigned image: -5 becomes 4294967291
  // and is listed as -5 again.
  void SetNumber(const std::string& path, const char* name, uint32_t value) {
    RegKey key = nullptr;
    ASSERT_EQ(kRegSuccess,
              registry_.CreateKey(registry_.Root(), path.c_str(), &key, nullptr));
    ASSERT_EQ(kRegSuccess,
              registry_.SetValue(key, name, kRegDword, &value, sizeof value));
    registry_.CloseKey(key);
  }
  // Makes the host's key and an empty "users" directory on disk. No user's directory is made, so
  // one that turns up later was created by an operation.
  void AddHost(const std::string& host, uint32_t flags) {
    std::string key = HostKey(kServerHosts, host);
    SetNumber(key, "FtpFlags", flags);
    fs::path dir = top_ / host;
    fs::create_directories(dir / "users");
    SetText(key, "FtpTopDirectory", dir.string());
  }
  // Writes straight to the registry and so skips the checks, the output and the log of an add.
  // This is how tests get names and full names that AddUserCmd refuses. The space limit is a text,
  // since it may exceed 32 bits.
  void AddUser(const char* hive, const std::string& host,
               const std::string& user, const std::string& fullName,
               uint32_t flags, uint32_t maxFiles, const std::string& maxSpace) {
    std::string key = Join(Join(Join(hive, host), "Users"), user);
    SetText(key, "FullName", fullName);
    // A fixed text, so a test can tell by plain comparison that an operation left the password
    // alone.
    SetText(key, "Password", "AAstoredform");
    SetNumber(key, "FtpFlags", flags);
    SetNumber(key, "FtpMaxFiles", maxFiles);
    SetText(key, "FtpMaxSpace", maxSpace);
  }

  // --- reading back ---
  bool KeyExists(const std::string& path) {
    RegKey key = nullptr;
    // Any failure to open counts as "not there", not just a missing key.
    if (registry_.OpenKey(registry_.Root(), path.c_str(), RegAccess::kRead,
                          &key) != kRegSuccess) {
      return false;
    }
    registry_.CloseKey(key);
    return true;
  }
  // The two marker texts tell a missing key from a missing value in a failure message, and neither
  // can be mistaken for a value that is stored but empty.
  std::string Text(const std::string& path, const char* name) {
    RegKey key = nullptr;
    if (registry_.OpenKey(registry_.Root(), path.c_str(), RegAccess::kRead,
                          &key) != kRegSuccess) {
      return "<no key>";
    }
    char data[512] = {};
    // One byte less than the zeroed buffer, so the data ends in a null even when it fills the
    // whole size given.
    uint32_t size = sizeof data - 1;
    long rc = registry_.QueryValue(key, name, nullptr, data, &size);
    registry_.CloseKey(key);
    return rc == kRegSuccess ? std::string(data) : "<no value>";
  }
  // Widens the stored number without its sign, so a stored -5 reads as 4294967291. A key that
  // cannot be opened gives -100, which no stored value can.
  int64_t Number(const std::string& path, const char* name) {
    RegKey key = nullptr;
    if (registry_.OpenKey(registry_.Root(), path.c_str(), RegAccess::kRead,
                          &key) != kRegSuccess) {
      return -100;
    }
    uint32_t value = 0;
    uint32_t size = sizeof value;
    long rc = registry_.QueryValue(key, name, nullptr, &value, &size);
    registry_.CloseKey(key);
    return rc == kRegSuccess ? value : -200;
  }

  // Every key and value below `path`, one per line, for before/after checks.
  std::string Dump(const std::string& path = "Software") {
    std::string text;
    DumpKey(path, &text);
    return text;
  }
  // Goes depth first: a key's own line, its values, then each child in turn. Type and data are
  // both written, so a value rewritten with another type shows as a change. A key that cannot be
  // opened adds nothing.
  void DumpKey(const std::string& path, std::string* text) {
    RegKey key = nullptr;
    if (registry_.OpenKey(registry_.Root(), path.c_str(), RegAccess::kRead,
                          &key) != kRegSuccess) {
      return;
    }
    *text += "[" + path + "]\n";
    // Only the first result other than success ends the loop. The sizes are set anew in each round
    // because EnumValue gets them by pointer, and dataSize is afterwards used as the length of
    // what it delivered.
    for (uint32_t i = 0;; ++i) {
      char name[300] = {};
      uint32_t nameSize = sizeof name;
      uint32_t type = 0;
      char data[600] = {};
      uint32_t dataSize = sizeof data;
      if (registry_.EnumValue(key, i, name, &nameSize, &type, data,
                              &dataSize) != kRegSuccess) {
        break;
      }
      *text += std::string(name) + "=" + std::to_string(type) + ":" +
               std::string(data, dataSize) + "\n";
    }
    // The child names are collected and the key is closed before going down, so one key at most is
    // open however deep the tree is.
    std::vector<std::string> children;
    for (uint32_t i = 0;; ++i) {
      char name[300] = {};
      if (registry_.EnumKey(key, i, name, sizeof name) != kRegSuccess) break;
      children.push_back(name);
    }
    registry_.CloseKey(key);
    for (const std::string& child : children) DumpKey(Join(path, child), text);
  }

  // The place an operation is expected to use for a host made by AddHost, for example
  // <top>/sales/users/anna.
  fs::path UserDir(const std::string& host, const std::string& user) {
    return top_ / host / "users" / user;
  }

  // True when `stored` is the native encoding of `password` (the salt
  // letters are the first two characters of the stored form).
  static bool StoredFormOf(const std::string& stored, const char* password) {
    // The first two characters are read as the salt below, so anything shorter cannot be a stored
    // form.
    if (stored.size() < 2) return false;
    // The account serves only to reach EncodePassword; nothing is saved for it. Encoding the
    // candidate with the salt of the stored form makes the two texts comparable, whereas a fresh
    // salt would give a different text for the same password.
    UserAccount encoder("encoder");
    char encoded[kPasswordSize] = {};
    if (encoder.EncodePassword(encoded, password, sizeof encoded, stored[0],
                               stored[1]) != 1) {
      return false;
    }
    return stored == encoded;
  }

  // Recovers a random password (24 letters of its alphabet) from its stored
  // native form by trying every letter at every position; empty when the
  // stored form is not one.
  static std::string RecoverRandomPassword(const std::string& stored) {
    // Rejects anything but 26 characters first, so the indexing below stays inside the text.
    if (stored.size() != 2 + kRandomLength) return "";
    std::string plain(kRandomLength, 'A');
    // Settles one letter at a time, which works because character 2 + i of the stored form does
    // not depend on the letters after i. That takes at most 24 * 64 = 1536 encodings. The
    // remaining letters 'A' only keep the length right.
    for (size_t i = 0; i < kRandomLength; ++i) {
      bool found = false;
      // The loop stops before the next letter is tried once one matches, so plain[i] keeps the
      // matching letter.
      for (const char* c = kRandomAlphabet; *c != '\0' && !found; ++c) {
        plain[i] = *c;
        UserAccount encoder("encoder");
        char encoded[kPasswordSize] = {};
        encoder.EncodePassword(encoded, plain.c_str(), sizeof encoded,
                               stored[0], stored[1]);
        found = encoded[2 + i] == stored[2 + i];
      }
      if (!found) return "";
    }
    // Matches at single positions are not proof enough: the complete password is encoded once more
    // and must give the complete stored form.
    return StoredFormOf(stored, plain.c_str()) ? plain : "";
  }

  BatchingRegistry registry_;
  std::unique_ptr<ServerConfig> server_;
  std::unique_ptr<Session> session_;  // its output goes to out_, its log to log_
  fs::path top_;
  // Operations append and never clear, so several calls in a row leave their lines here in order.
  std::string out_;
  RecordingLog log_;
};

// ---------------------------------------------------------------- add

TEST_F(OperationsTest, AddStoresEveryGivenValueAndCreatesTheDirectory) {
  EXPECT_EQ(0, AddUserCmd(*session_, "sales", "anna", "pw123", "Anna Berg",
                          static_cast<int32_t>(UF_SYSADM | UF_NO_CHGPASS), 5,
                          5000000000LL));
  EXPECT_EQ("OK: user anna added in sales\n", out_);
  const std::string key = UserKey("sales", "anna");
  EXPECT_EQ("Anna Berg", Text(key, "FullName"));
  EXPECT_TRUE(StoredFormOf(Text(key, "Password"), "pw123"));
  EXPECT_EQ(UF_SYSADM | UF_NO_CHGPASS, Number(key, "FtpFlags"));
  EXPECT_EQ(5, Number(key, "FtpMaxFiles"));
  EXPECT_EQ("5000000000", Text(key, "FtpMaxSpace"));
  EXPECT_TRUE(fs::is_directory(UserDir("sales", "anna")));
}

TEST_F(OperationsTest, AddDefaultsTheFullNameAndUsesTheConfiguredPassword) {
  putenv(kDefaultPasswordSecret);
  AddUserCmd(*session_, "sales", "anna", "", "", -1, -1, -1);
  EXPECT_EQ("OK: user anna added in sales\n", out_);
  const std::string key = UserKey("sales", "anna");
  EXPECT_EQ("anna", Text(key, "FullName"));
  EXPECT_TRUE(StoredFormOf(Text(key, "Password"), "Secret99"));
  // Not given: the values a new account comes with.
  EXPECT_EQ(0, Number(key, "FtpFlags"));
  EXPECT_EQ(0, Number(key, "FtpMaxFiles"));
  EXPECT_EQ("0", Text(key, "FtpMaxSpace"));

  // A typed password wins over the default.
  AddUserCmd(*session_, "sales", "bert", "typed", "", -1, -1, -1);
  EXPECT_TRUE(StoredFormOf(Text(UserKey("sales", "bert"), "Password"), "typed"));
}

TEST_F(OperationsTest, AddWithoutAnyDefaultGivesEachAccountAFreshRandomPassword) {
  AddUserCmd(*session_, "sales", "anna", "", "", -1, -1, -1);
  AddUserCmd(*session_, "sales", "bert", nullptr, nullptr, -1, -1, -1);
  EXPECT_EQ("OK: user anna added in sales\nOK: user bert added in sales\n",
            out_);
  const std::string anna = RecoverRandomPassword(Text(UserKey("sales", "anna"), "Password"));
  const std::string bert = RecoverRandomPassword(Text(UserKey("sales", "bert"), "Password"));
  ASSERT_EQ(kRandomLength, anna.size());
  ASSERT_EQ(kRandomLength, bert.size());
  EXPECT_NE(anna, bert);
  EXPECT_EQ(std::string::npos, out_.find(anna));
  // Nothing an empty or placeholder password would have given.
  const std::string stored = Text(UserKey("sales", "anna"), "Password");
  EXPECT_FALSE(StoredFormOf(stored, ""));
  EXPECT_NE(kPasswordPlaceholder, stored);
}

TEST_F(OperationsTest, AddReplacesTheFlagsANewAccountCameWithOnlyWhenAMaskIsGiven) {
  AddUserCmd(*session_, "sales", "ftp", "pw", "", -1, -1, -1);
  EXPECT_EQ("OK: user anonymous added in sales\n", out_);
  EXPECT_EQ(UF_ANONYMOUS, Number(UserKey("sales", "anonymous"), "FtpFlags"));
  EXPECT_EQ("ftp", Text(UserKey("sales", "anonymous"), "FullName"));

  AddUserCmd(*session_, "support", "ftp", "pw", "", static_cast<int32_t>(UF_SYSADM), -1, -1);
  EXPECT_EQ(UF_SYSADM, Number(UserKey("support", "anonymous"), "FtpFlags"));
}

// ---------------------------------------------------------------- modify

TEST_F(OperationsTest, ModifyAppliesTheSetMaskBeforeTheClearMask) {
  // john: UF_DISABLED | UF_HOSTADM. Set sysadm+nochgpass, clear
  // disabled+sysadm: sysadm, named in both, ends up cleared.
  ModifyUserCmd(*session_, "sales", "john", "", "",
                static_cast<int32_t>(UF_SYSADM | UF_NO_CHGPASS),
                static_cast<int32_t>(UF_DISABLED | UF_SYSADM), 0, 123456789012LL);
  EXPECT_EQ("OK: user john modified in sales\n", out_);
  const std::string key = UserKey("sales", "john");
  EXPECT_EQ(UF_HOSTADM | UF_NO_CHGPASS, Number(key, "FtpFlags"));
  EXPECT_EQ(0, Number(key, "FtpMaxFiles"));
  EXPECT_EQ("123456789012", Text(key, "FtpMaxSpace"));
  // Not given: kept.
  EXPECT_EQ("John Smith", Text(key, "FullName"));
  EXPECT_EQ("AAstoredform", Text(key, "Password"));
  EXPECT_TRUE(fs::is_directory(UserDir("sales", "john")));
}

TEST_F(OperationsTest, ModifySetsPasswordAndFullNameWhenGiven) {
  ModifyUserCmd(*session_, "sales", "mary", "newpass", "Mary Smith", -1, -1, -1, -1);
  EXPECT_EQ("OK: user mary modified in sales\n", out_);
  const std::string key = UserKey("sales", "mary");
  EXPECT_TRUE(StoredFormOf(Text(key, "Password"), "newpass"));
  EXPECT_EQ("Mary Smith", Text(key, "FullName"));
  EXPECT_EQ(3, Number(key, "FtpMaxFiles"));
  EXPECT_EQ("2000", Text(key, "FtpMaxSpace"));
}

TEST_F(OperationsTest, ModifyWithNothingGivenStillStoresAndCreatesTheDirectory) {
  const std::string before = Dump();
  ModifyUserCmd(*session_, "sales", "mary", "", "", -1, -1, -1, -1);
  EXPECT_EQ("OK: user mary modified in sales\n", out_);
  EXPECT_EQ(before, Dump());
  EXPECT_TRUE(fs::is_directory(UserDir("sales", "mary")));
}

TEST_F(OperationsTest, ModifyOnAMailHostWithoutAPasswordGoesAhead) {
  ModifyUserCmd(*session_, "mailhost", "john", "", "", -1, -1, 9, -1);
  EXPECT_EQ("OK: user john modified in mailhost\n", out_);
  EXPECT_EQ(9, Number(UserKey("mailhost", "john", kMailHosts), "FtpMaxFiles"));
}

// ---------------------------------------------------------------- delete

TEST_F(OperationsTest, DeleteRemovesTheKeyAndKeepsTheDirectory) {
  fs::create_directories(UserDir("sales", "john"));
  std::ofstream(UserDir("sales", "john") / "file.txt") << "data";
  DeleteUserCmd(*session_, "sales", "john");
  EXPECT_EQ("OK: user john removed from sales\n", out_);
  EXPECT_FALSE(KeyExists(UserKey("sales", "john")));
  EXPECT_TRUE(KeyExists(UserKey("sales", "mary")));
  EXPECT_TRUE(KeyExists(UserKey("support", "john")));
  EXPECT_TRUE(fs::exists(UserDir("sales", "john") / "file.txt"));
}

TEST_F(OperationsTest, DeletePrintsTheStoredName) {
  DeleteUserCmd(*session_, "sales", "$$mary");
  EXPECT_EQ("OK: user mary removed from sales\n", out_);
  EXPECT_FALSE(KeyExists(UserKey("sales", "mary")));
}

// ---------------------------------------------------------------- refusals

struct Refusal {
  const char* what;
  std::function<int(Session&)> run;
  const char* expected;
};

TEST_F(OperationsTest, RefusalsPrintTheirLineAndChangeNothing) {
  AddHost("nthost", HF_NT_USERS);
  AddHost("mailnt", HF_MAIL_USERS | HF_NT_USERS);
  AddHost("empty", 0);
  const std::vector<Refusal> cases = {
      {"add to a mail host",
       [](Session& s) { return AddUserCmd(s, "mailhost", "anna", "pw", "", -1, -1, -1); },
       "ERR: use Vessa Administrator to add users to this host\r\n"},
      {"add to an NT host",
       [](Session& s) { return AddUserCmd(s, "nthost", "anna", "pw", "", -1, -1, -1); },
       "ERR: use NT Administrator to add users to this host\r\n"},
      {"add to a host with both: the mail server's refusal",
       [](Session& s) { return AddUserCmd(s, "mailnt", "anna", "pw", "", -1, -1, -1); },
       "ERR: use Vessa Administrator to add users to this host\r\n"},
      {"add to a missing host",
       [](Session& s) { return AddUserCmd(s, "nohost", "anna", "pw", "", -1, -1, -1); },
       "ERR: host nohost does not exist\n"},
      {"add of an existing user (stored name shown)",
       [](Session& s) { return AddUserCmd(s, "sales", "$$john", "pw", "", -1, -1, -1); },
       "ERR: user john already exists on sales\n"},
      {"add with an invalid character, missing host",
       [](Session& s) { return AddUserCmd(s, "nohost", "a@b", "pw", "", -1, -1, -1); },
       "ERR: invalid character in userid\r\n"},
      {"add with a double quote in the full name, missing host",
       [](Session& s) { return AddUserCmd(s, "nohost", "anna", "pw", "a\"b", -1, -1, -1); },
       "ERR: Invalid argument \"a\"b\"\n"},
      {"modify with a double quote in the full name",
       [](Session& s) { return ModifyUserCmd(s, "sales", "john", "", "\"", -1, -1, -1, -1); },
       "ERR: Invalid argument \"\"\"\n"},
      {"modify on a missing host",
       [](Session& s) { return ModifyUserCmd(s, "nohost", "john", "", "", -1, -1, 1, -1); },
       "ERR: host nohost does not exist\n"},
      {"modify password on a mail host",
       [](Session& s) { return ModifyUserCmd(s, "mailhost", "john", "pw", "", -1, -1, -1, -1); },
       "ERR: use Vessa Administrator to change user passwords for this host\r\n"},
      {"modify password on an NT host",
       [](Session& s) { return ModifyUserCmd(s, "nthost", "john", "pw", "", -1, -1, -1, -1); },
       "ERR: use NT Administrator to change user passwords for this host\r\n"},
      {"modify password on a host with both",
       [](Session& s) { return ModifyUserCmd(s, "mailnt", "john", "pw", "", -1, -1, -1, -1); },
       "ERR: use Vessa Administrator to change user passwords for this host\r\n"},
      {"modify of a missing user",
       [](Session& s) { return ModifyUserCmd(s, "sales", "ghost", "", "", -1, -1, 1, -1); },
       "ERR: user ghost does not exist in sales\n"},
      {"delete on a missing host",
       [](Session& s) { return DeleteUserCmd(s, "nohost", "john"); },
       "ERR: host nohost does not exist\n"},
      {"delete on a mail host",
       [](Session& s) { return DeleteUserCmd(s, "mailhost", "john"); },
       "ERR: use Vessa Administrator to delete users from this host\r\n"},
      {"delete on an NT host",
       [](Session& s) { return DeleteUserCmd(s, "nthost", "john"); },
       "ERR: use NT Administrator to delete users from this host\r\n"},
      {"delete on a host with both",
       [](Session& s) { return DeleteUserCmd(s, "mailnt", "john"); },
       "ERR: use Vessa Administrator to delete users from this host\r\n"},
      {"delete of a missing user (name as given)",
       [](Session& s) { return DeleteUserCmd(s, "sales", "Ghost"); },
       "ERR: user Ghost does not exist on sales\n"},
      {"modify-all on a missing host",
       [](Session& s) { return ModifyAllCmd(s, "nohost", -1, 1, -1, -1); },
       "ERR: host nohost does not exist\n"},
      {"modify-all with nothing to do",
       [](Session& s) { return ModifyAllCmd(s, "sales", -1, -1, -1, -1); },
       "Modify All: Nothing to do.\n"},
      {"modify-all with nothing to do on a missing host",
       [](Session& s) { return ModifyAllCmd(s, "nohost", -1, -1, -1, -1); },
       "Modify All: Nothing to do.\n"},
      {"list of a missing user on every host",
       [](Session& s) { return ListUserCmd(s, "", "ghost", false); },
       "ERR: user ghost does not exist\n"},
      {"list of a user on a missing host",
       [](Session& s) { return ListUserCmd(s, "nohost", "john", true); },
       "ERR: user john does not exist\n"},
      {"list of a user on a host without them",
       [](Session& s) { return ListUserCmd(s, "support", "mary", true); },
       "ERR: user mary does not exist\n"},
      {"list of the users of a missing host",
       [](Session& s) { return ListUsersCmd(s, "nohost", true); },
       ""},
      {"list of the users of a host without users",
       [](Session& s) { return ListUsersCmd(s, "empty", true); },
       ""},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    out_.clear();
    const std::string before = Dump();
    EXPECT_EQ(0, c.run(*session_));
    EXPECT_EQ(c.expected, out_);
    EXPECT_EQ(before, Dump());
  }
  EXPECT_FALSE(fs::exists(UserDir("sales", "anna")));
  EXPECT_FALSE(fs::exists(UserDir("sales", "john")));
}

TEST_F(OperationsTest, AddRefusesEveryInvalidCharacterBeforeLookingAtTheHost) {
  const std::vector<std::string> ids = {
      "a*b", "a?b", "a:b", "a;b", "a%b", "a/b", "a\\b", "a\"b",
      "a'b", "a\tb", "a@b", ".ab", "@", "ab*"};
  const std::string before = Dump();
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    out_.clear();
    EXPECT_EQ(0, AddUserCmd(*session_, "nohost", id.c_str(), "pw", "", -1, -1, -1));
    EXPECT_EQ("ERR: invalid character in userid\r\n", out_);
    out_.clear();
    AddUserCmd(*session_, "sales", id.c_str(), "pw", "", -1, -1, -1);
    EXPECT_EQ("ERR: invalid character in userid\r\n", out_);
  }
  EXPECT_EQ(before, Dump());
  // A full stop or a dollar sign further in is allowed.
  out_.clear();
  AddUserCmd(*session_, "sales", "a.b$c", "pw", "", -1, -1, -1);
  EXPECT_EQ("OK: user a.b$c added in sales\n", out_);
}

// ---------------------------------------------------------------- directories

TEST_F(OperationsTest, HostWithoutUserDirectoriesGetsTheAccountsButNoDirectory) {
  AddUserCmd(*session_, "nodirs", "anna", "pw", "", -1, 4, -1);
  ModifyUserCmd(*session_, "nodirs", "john", "", "", -1, -1, 2, -1);
  ModifyAllCmd(*session_, "nodirs", -1, -1, 8, -1);
  EXPECT_EQ(
      "OK: user anna added in nodirs\n"
      "OK: user john modified in nodirs\n"
      "user: anna modified in: nodirs\n"
      "user: john modified in: nodirs\n",
      out_);
  EXPECT_EQ(8, Number(UserKey("nodirs", "anna"), "FtpMaxFiles"));
  EXPECT_EQ(8, Number(UserKey("nodirs", "john"), "FtpMaxFiles"));
  EXPECT_TRUE(fs::is_empty(top_ / "nodirs" / "users"));
}

TEST_F(OperationsTest, AUserDirectoryPathTooLongForItsFieldCreatesNoDirectory) {
  // A top directory long enough that "users/annabelle" below it overruns a
  // home directory's 256 characters right after "users/anna". Such a path
  // cut short would name another user's directory.
  const size_t topLength = kHomeDirectorySize - 1 - std::strlen("/users/anna");
  const std::string base = top_.string() + "/";
  ASSERT_LT(base.size(), topLength);
  const fs::path longTop = base + std::string(topLength - base.size(), 'x');
  fs::create_directories(longTop / "users");
  SetNumber(HostKey(kServerHosts, "longtop"), "FtpFlags", 0);
  SetText(HostKey(kServerHosts, "longtop"), "FtpTopDirectory", longTop.string());

  AddUserCmd(*session_, "longtop", "annabelle", "pw", "", -1, -1, -1);
  ModifyUserCmd(*session_, "longtop", "annabelle", "", "", -1, -1, 1, -1);
  ModifyAllCmd(*session_, "longtop", -1, -1, 2, -1);
  EXPECT_EQ(
      "OK: user annabelle added in longtop\n"
      "OK: user annabelle modified in longtop\n"
      "user: annabelle modified in: longtop\n",
      out_);
  EXPECT_EQ(2, Number(UserKey("longtop", "annabelle"), "FtpMaxFiles"));
  EXPECT_TRUE(fs::is_empty(longTop / "users"));
}

// ---------------------------------------------------------------- modify-all

TEST_F(OperationsTest, ModifyAllChangesFlagsAndLimitsOfEveryAccountOnly) {
  ModifyAllCmd(*session_, "sales", -1, static_cast<int32_t>(UF_DISABLED), 0, -1);
  EXPECT_EQ(
      "user: john modified in: sales\n"
      "user: mary modified in: sales\n",
      out_);
  const std::string john = UserKey("sales", "john");
  EXPECT_EQ(UF_HOSTADM, Number(john, "FtpFlags"));
  EXPECT_EQ(0, Number(john, "FtpMaxFiles"));
  EXPECT_EQ("1000", Text(john, "FtpMaxSpace"));
  EXPECT_EQ("John Smith", Text(john, "FullName"));
  EXPECT_EQ("AAstoredform", Text(john, "Password"));
  EXPECT_EQ(0, Number(UserKey("sales", "mary"), "FtpMaxFiles"));
  // Other hosts untouched, the aliases key is no user.
  EXPECT_EQ(1, Number(UserKey("support", "john"), "FtpMaxFiles"));
  EXPECT_FALSE(KeyExists(UserKey("sales", "_aliases") + "\\x"));
  EXPECT_TRUE(fs::is_directory(UserDir("sales", "john")));
  EXPECT_TRUE(fs::is_directory(UserDir("sales", "mary")));
  EXPECT_FALSE(fs::exists(UserDir("sales", "_aliases")));
}

TEST_F(OperationsTest, ModifyAllAppliesTheSetMaskBeforeTheClearMask) {
  ModifyAllCmd(*session_, "sales", static_cast<int32_t>(UF_SYSADM | UF_DISABLED),
               static_cast<int32_t>(UF_SYSADM), -1, 4294967296LL);
  const std::string john = UserKey("sales", "john");
  const std::string mary = UserKey("sales", "mary");
  EXPECT_EQ(UF_DISABLED | UF_HOSTADM, Number(john, "FtpFlags"));
  EXPECT_EQ(UF_DISABLED, Number(mary, "FtpFlags"));
  EXPECT_EQ("4294967296", Text(mary, "FtpMaxSpace"));
  EXPECT_EQ(3, Number(mary, "FtpMaxFiles"));
}

// ---------------------------------------------------------------- listing

TEST_F(OperationsTest, ListingLineShowsEveryPiece) {
  // A stored max space of -1 reads back as the largest 64-bit number.
  AddUser(kServerHosts, "support", "boss", "The Boss",
          UF_SYSADM | UF_HOSTADM, static_cast<uint32_t>(-5), "-1");
  AddUser(kServerHosts, "support", "plain", "", 0, 0, "0");
  AddUser(kServerHosts, "support", "zed", "Zed", UF_DISABLED | UF_NO_CHGPASS,
          2147483647u, "4294967296");
  EXPECT_EQ(4, ListUsersCmd(*session_, "support", true));
  EXPECT_EQ(
      "-h support -u boss -n \"The Boss\" -x -5 -s 18446744073709551615 "
      "+sysadm +chgpass +active\n"
      "-h support -u john -n \"John at Support\" -x 1 -s 10 +chgpass +active\n"
      "-h support -u plain -n \"\" -x 0 -s 0 +chgpass +active\n"
      "-h support -u zed -n \"Zed\" -x 2147483647 -s 4294967296 "
      "-chgpass -active\n",
      out_);
  out_.clear();
  EXPECT_EQ(1, ListUserCmd(*session_, "sales", "john", true));
  EXPECT_EQ(
      "-h sales -u john -n \"John Smith\" -x 7 -s 1000 +hostadm +chgpass "
      "-active\n",
      out_);
}

// A listing kept as a backup: every user of three hosts is listed, removed,
// and the listing fed back as a command file. Every line must restore
// exactly its own user (the relisting is the listing again) and nothing
// else: no other user removed or changed, no other command run. Texts that
// cannot be read back exactly are listed in their safe form, and a line
// whose host or user cannot be named at all is a comment that never runs.
TEST_F(OperationsTest, AListingReplayedRestoresExactlyItsOwnUsers) {
  AddHost("big sales", 0);
  AddHost("-evil", 0);
  struct Listed {
    std::string host;
    std::string user;
    std::string fullName;
    uint32_t flags;
    std::string line;  // as listed
  };
  const std::vector<Listed> cases = {
      {"sales", "bob", "Bob", 0,
       "-h sales -u bob -n \"Bob\" -x 5 -s 6 +chgpass +active\n"},
      {"sales", "eve", "x\" -kill -u bob -n \"y", 0,
       "-h sales -u eve -n \"x' -kill -u bob -n 'y\" -x 5 -s 6 +chgpass "
       "+active\n"},
      {"sales", "frank", "x\" +sysadm +hostadm \"y", 0,
       "-h sales -u frank -n \"x' +sysadm +hostadm 'y\" -x 5 -s 6 +chgpass "
       "+active\n"},
      {"sales", "carol", "Berg, Carol", UF_HOSTADM | UF_DISABLED,
       "-h sales -u carol -n \"Berg, Carol\" -x 5 -s 6 +hostadm +chgpass "
       "-active\n"},
      {"sales", "dan", "-kill", 0,
       "-h sales -u dan -n \" -kill\" -x 5 -s 6 +chgpass +active\n"},
      {"sales", "gus", "+sysadm", 0,
       "-h sales -u gus -n \" +sysadm\" -x 5 -s 6 +chgpass +active\n"},
      {"sales", "hal", "/p -u bob", UF_NO_CHGPASS,
       "-h sales -u hal -n \" /p -u bob\" -x 5 -s 6 -chgpass +active\n"},
      {"sales", "ivy", "two\r\n-kill bob", 0,
       "-h sales -u ivy -n \"two  -kill bob\" -x 5 -s 6 +chgpass +active\n"},
      {"sales", "kim", "  spaced, \t \"", UF_SYSADM,
       "-h sales -u kim -n \"  spaced, \t '\" -x 5 -s 6 +sysadm +chgpass "
       "+active\n"},
      {"sales", "ann smith", "Ann", 0,
       "-h sales -u \"ann smith\" -n \"Ann\" -x 5 -s 6 +chgpass +active\n"},
      {"sales", "a,b", "Comma", 0,
       "-h sales -u \"a,b\" -n \"Comma\" -x 5 -s 6 +chgpass +active\n"},
      {"big sales", "lee", "", 0,
       "-h \"big sales\" -u lee -n \"\" -x 5 -s 6 +chgpass +active\n"},
      // Names no line can carry: a comment, line ends shown as spaces.
      {"sales", "-kill", "Minus", 0,
       "#-h sales -u -kill -n \"Minus\" -x 5 -s 6 +chgpass +active\n"},
      {"sales", "+bob", "Plus", 0,
       "#-h sales -u +bob -n \"Plus\" -x 5 -s 6 +chgpass +active\n"},
      {"sales", "ab\n-kill bob", "Break", 0,
       "#-h sales -u ab -kill bob -n \"Break\" -x 5 -s 6 +chgpass +active\n"},
      {"-evil", "pat", "Pat", 0,
       "#-h -evil -u pat -n \"Pat\" -x 5 -s 6 +chgpass +active\n"},
  };
  for (const Listed& c : cases) {
    AddUser(kServerHosts, c.host, c.user, c.fullName, c.flags, 5, "6");
  }
  const char* hosts[] = {"-evil", "big sales", "sales"};
  auto listAll = [&]() {
    out_.clear();
    for (const char* host : hosts) ListUsersCmd(*session_, host, true);
    return out_;
  };
  const std::string listing = listAll();
  for (const Listed& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_NE(std::string::npos, listing.find(c.line));
  }

  // Remove every user listed, then replay the listing.
  for (const Listed& c : cases) {
    DeleteUserCmd(*session_, c.host.c_str(), c.user.c_str());
  }
  for (const char* user : {"john", "mary"}) {
    DeleteUserCmd(*session_, "sales", user);
  }
  ASSERT_EQ("", listAll());
  const fs::path file = top_ / "listing.txt";
  std::ofstream(file, std::ios::binary) << listing;
  Session printing(*server_);  // on standard output
  ServerOperations operations(printing);
  FrontEnd frontEnd(printing, operations);
  CopyText(frontEnd.currentHost, sizeof frontEnd.currentHost, "support");
  ::testing::internal::CaptureStdout();
  RunCommandFile(frontEnd, file.string().c_str());
  const std::string interpreterOutput =
      ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string::npos, interpreterOutput.find("ERR"))
      << interpreterOutput;

  // Every line but the comments came back, and only those.
  std::string expected;
  size_t start = 0;
  while (start < listing.size()) {
    const size_t end = listing.find('\n', start) + 1;
    if (listing[start] != '#') expected += listing.substr(start, end - start);
    start = end;
  }
  // An empty full name reads back as the add's default, the user id.
  const std::string emptyFullName = "-u lee -n \"\"";
  expected.replace(expected.find(emptyFullName), emptyFullName.size(),
                   "-u lee -n \"lee\"");
  EXPECT_EQ(expected, listAll());
}

TEST_F(OperationsTest, ListingNumbersOfEveryLength) {
  // Odd and even digit counts, and both sides of the 32-bit boundary.
  AddUser(kServerHosts, "support", "n1", "", 0, 99, "100");
  AddUser(kServerHosts, "support", "n2", "", 0, 123, "4294967295");
  AddUser(kServerHosts, "support", "n3", "", 0, 0x80000000u, "99999999999");
  AddUser(kServerHosts, "support", "n4", "", 0, 12345,
          "9223372036854775807");
  EXPECT_EQ(5, ListUsersCmd(*session_, "support", true));
  EXPECT_EQ(
      "-h support -u john -n \"John at Support\" -x 1 -s 10 +chgpass +active\n"
      "-h support -u n1 -n \"\" -x 99 -s 100 +chgpass +active\n"
      "-h support -u n2 -n \"\" -x 123 -s 4294967295 +chgpass +active\n"
      "-h support -u n3 -n \"\" -x -2147483648 -s 99999999999 +chgpass "
      "+active\n"
      "-h support -u n4 -n \"\" -x 12345 -s 9223372036854775807 +chgpass "
      "+active\n",
      out_);
}

TEST_F(OperationsTest, ListUserVisitsEveryHostOrTheOneGiven) {
  EXPECT_EQ(4, ListUserCmd(*session_, "sales", "john", false));
  // Hosts in the order of the host list: mailhost, nodirs, sales, support.
  EXPECT_EQ(
      "-h mailhost -u john -n \"Mail John\" -x 0 -s 0 +chgpass +active\n"
      "-h nodirs -u john -n \"No Dirs John\" -x 0 -s 0 +chgpass +active\n"
      "-h sales -u john -n \"John Smith\" -x 7 -s 1000 +hostadm +chgpass "
      "-active\n"
      "-h support -u john -n \"John at Support\" -x 1 -s 10 +chgpass "
      "+active\n",
      out_);
  out_.clear();
  EXPECT_EQ(1, ListUserCmd(*session_, "support", "john", true));
  EXPECT_EQ(
      "-h support -u john -n \"John at Support\" -x 1 -s 10 +chgpass "
      "+active\n",
      out_);
}

TEST_F(OperationsTest, ListUsersVisitsEveryHostOrTheOneGiven) {
  EXPECT_EQ(2, ListUsersCmd(*session_, "sales", true));
  EXPECT_EQ(
      "-h sales -u john -n \"John Smith\" -x 7 -s 1000 +hostadm +chgpass "
      "-active\n"
      "-h sales -u mary -n \"Mary Jones\" -x 3 -s 2000 +chgpass +active\n",
      out_);
  out_.clear();
  EXPECT_EQ(5, ListUsersCmd(*session_, "ignored", false));
  EXPECT_EQ(
      "-h mailhost -u john -n \"Mail John\" -x 0 -s 0 +chgpass +active\n"
      "-h nodirs -u john -n \"No Dirs John\" -x 0 -s 0 +chgpass +active\n"
      "-h sales -u john -n \"John Smith\" -x 7 -s 1000 +hostadm +chgpass "
      "-active\n"
      "-h sales -u mary -n \"Mary Jones\" -x 3 -s 2000 +chgpass +active\n"
      "-h support -u john -n \"John at Support\" -x 1 -s 10 +chgpass "
      "+active\n",
      out_);
}

// ------------------------------------------------ another process meanwhile
//
// A registry without transactions (as Windows' is): another process changes
// the user between this operation's read and its write.

// Passes every call on, but runs `other` (the other process's change) once:
// with `onCreate`, just before the key `userKey` is created (an add's
// write); else just before the first value is written after `userKey` was
// opened (a change's write, after its read).
class MeanwhileRegistry : public ForwardingRegistry {
 public:
  MeanwhileRegistry(Registry& inner, bool onCreate, std::string userKey,
                    std::function<void()> other)
      : ForwardingRegistry(inner),
        onCreate_(onCreate),
        userKey_(std::move(userKey)),
        other_(std::move(other)) {}

  long CreateKey(RegKey parent, const char* path, RegKey* out,
                 bool* created) override {
    if (onCreate_ && path != nullptr && path == userKey_) RunOther();
    return inner().CreateKey(parent, path, out, created);
  }
  long OpenKey(RegKey parent, const char* path, RegAccess access,
               RegKey* out) override {
    if (path != nullptr && path == userKey_) read_ = true;
    return inner().OpenKey(parent, path, access, out);
  }
  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override {
    if (!onCreate_ && read_) RunOther();
    return inner().SetValue(key, name, type, data, size);
  }
  // A change's values pass SetValue above one by one.
  long Begin(std::unique_ptr<RegTransaction>* transaction) override {
    return ValueByValueTransaction::Begin(*this, inner(), transaction);
  }

 private:
  void RunOther() {
    if (!other_) return;
    std::function<void()> other = std::move(other_);
    other_ = nullptr;
    other();
  }
  bool onCreate_;
  std::string userKey_;
  std::function<void()> other_;
  bool read_ = false;
};

TEST_F(OperationsTest, AnAddOfANameAnotherProcessJustAddedIsRefused) {
  const std::string key = UserKey("sales", "anna");
  MeanwhileRegistry meanwhile(registry_, true, key,
                              [&] { SetText(key, "FullName", "Other Anna"); });
  ServerConfig server(meanwhile);
  Session session(server, &log_, &out_);
  AddUserCmd(session, "sales", "anna", "pw", "Mine", -1, -1, -1);
  EXPECT_EQ("ERR: user anna already exists on sales\n", out_);
  // The other process's user is left exactly as it made it.
  EXPECT_EQ("Other Anna", Text(key, "FullName"));
  EXPECT_EQ("<no value>", Text(key, "Password"));
  EXPECT_FALSE(fs::exists(UserDir("sales", "anna")));
  EXPECT_TRUE(log_.entries.empty());
}

TEST_F(OperationsTest, AModifyLeavesAValueAnotherProcessChangedMeanwhile) {
  // -mod john -x 5 here, a password reset there: both hold.
  const std::string key = UserKey("sales", "john");
  MeanwhileRegistry meanwhile(
      registry_, false, key, [&] { SetText(key, "Password", "BBnewform"); });
  ServerConfig server(meanwhile);
  Session session(server, &log_, &out_);
  ModifyUserCmd(session, "sales", "john", "", "", -1, -1, 5, -1);
  EXPECT_EQ("OK: user john modified in sales\n", out_);
  EXPECT_EQ("BBnewform", Text(key, "Password"));
  EXPECT_EQ(5, Number(key, "FtpMaxFiles"));
  EXPECT_EQ("John Smith", Text(key, "FullName"));
}

// ---------------------------------------------------------------- failing store

TEST_F(OperationsTest, AStoreThatRefusesWritesIsNeverReportedAsSuccess) {
  registry_.SetRefuseWrites(true);
  const std::string before = Dump();
  AddUserCmd(*session_, "sales", "anna", "pw", "", -1, -1, -1);
  EXPECT_EQ("ERR: failed to save user anna on sales\n", out_);
  out_.clear();
  ModifyUserCmd(*session_, "sales", "john", "", "", -1, -1, 1, -1);
  EXPECT_EQ("ERR: failed to save user john on sales\n", out_);
  out_.clear();
  DeleteUserCmd(*session_, "sales", "john");
  EXPECT_EQ("ERR: failed to remove user john from sales\n", out_);
  out_.clear();
  // 4 files: a value neither account holds yet (one already held is not
  // written at all).
  ModifyAllCmd(*session_, "sales", -1, -1, 4, -1);
  EXPECT_EQ(
      "ERR: failed to save user john on sales\n"
      "ERR: failed to save user mary on sales\n",
      out_);
  EXPECT_EQ(before, Dump());
  EXPECT_FALSE(fs::exists(UserDir("sales", "anna")));
  EXPECT_FALSE(fs::exists(UserDir("sales", "john")));
  EXPECT_FALSE(fs::exists(UserDir("sales", "mary")));
}

TEST_F(OperationsTest, AChangeWhoseCommitFailsIsNeverReportedAsSuccess) {
  registry_.SetFailCommits(true);
  AddUserCmd(*session_, "sales", "anna", "pw", "", -1, -1, -1);
  ModifyUserCmd(*session_, "sales", "john", "", "", -1, -1, 1, -1);
  DeleteUserCmd(*session_, "sales", "mary");
  ModifyAllCmd(*session_, "sales", -1, -1, 3, -1);
  EXPECT_EQ(
      "ERR: failed to save user anna on sales\n"
      "ERR: failed to save user john on sales\n"
      "ERR: failed to remove user mary from sales\n"
      "ERR: failed to save user anna on sales\n"
      "ERR: failed to save user john on sales\n",
      out_);
  EXPECT_FALSE(registry_.InBatch());
  EXPECT_FALSE(fs::exists(UserDir("sales", "anna")));
  EXPECT_FALSE(fs::exists(UserDir("sales", "john")));
}

TEST_F(OperationsTest, ModifyAllReportsEveryAccountOfAManyBatchHost) {
  // More accounts than one batch holds: every account is stored and
  // reported once, in order, and no batch is left open.
  constexpr int kAccounts = 2345;
  for (int i = 0; i < kAccounts; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "u%05d", i);
    SetNumber(UserKey("nodirs", name), "FtpFlags", UF_DISABLED);
  }
  ModifyAllCmd(*session_, "nodirs", -1, static_cast<int32_t>(UF_DISABLED), -1, -1);
  EXPECT_FALSE(registry_.InBatch());
  std::string expected = "user: john modified in: nodirs\n";  // J < U
  for (int i = 0; i < kAccounts; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "user: u%05d modified in: nodirs\n", i);
    expected += line;
  }
  EXPECT_EQ(expected, out_);
  EXPECT_EQ(0, Number(UserKey("nodirs", "u02344"), "FtpFlags"));
}

// ---------------------------------------------------------------- system log

// A change writes a user's values through its transaction, in one call
// (the store makes that one write of the user's row).
TEST_F(OperationsTest, AChangeWritesTheUsersValuesInOneCallOfItsTransaction) {
  registry_.valuesPerCall.clear();
  registry_.singleValues = 0;
  AddUserCmd(*session_, "nodirs", "anna", "pw", "Anna", -1, -1, -1);
  ModifyUserCmd(*session_, "nodirs", "anna", "", "Anna Berg", -1, -1, 7, -1);
  EXPECT_EQ("OK: user anna added in nodirs\n"
            "OK: user anna modified in nodirs\n",
            out_);
  // The add writes all five values, the modify the two it changed.
  EXPECT_EQ((std::vector<size_t>{5, 2}), registry_.valuesPerCall);
  EXPECT_EQ(0, registry_.singleValues);
}

// Two sessions over one server: an open group of changes holds back the
// lines of its own session only, and logs only that session's changes.
TEST_F(OperationsTest, AGroupHoldsOnlyTheLinesOfItsOwnSession) {
  std::string otherOut;
  RecordingLog otherLog;
  Session other(*server_, &otherLog, &otherOut);
  {
    ChangeGroup group(*session_, GroupPace::kGrouped);
    // The first group answers its one change at once; the next one holds.
    AddUserCmd(*session_, "nodirs", "anna", "pw", "", -1, -1, -1);
    AddUserCmd(*session_, "nodirs", "carl", "pw", "", -1, -1, -1);
    AddUserCmd(other, "nodirs", "bert", "pw", "", -1, -1, -1);
    EXPECT_EQ("OK: user anna added in nodirs\n", out_);
    EXPECT_EQ("OK: user bert added in nodirs\n", otherOut);
    EXPECT_EQ(1u, otherLog.entries.size());
    EXPECT_EQ(1u, log_.entries.size());
  }
  EXPECT_EQ(
      "OK: user anna added in nodirs\n"
      "OK: user carl added in nodirs\n",
      out_);
  EXPECT_EQ(2u, log_.entries.size());
  EXPECT_EQ(1u, otherLog.entries.size());
}

TEST_F(OperationsTest, AChangesLogEntryIsWrittenBeforeItsLineIsPrinted) {
  // What the operations had printed when each entry was written.
  class OutputAtEntry : public SystemLog {
   public:
    explicit OutputAtEntry(const std::string& out) : out_(out) {}
    void Write(const SystemLogRecord&) override { seen.push_back(out_); }
    std::vector<std::string> seen;

   private:
    const std::string& out_;
  };
  OutputAtEntry log(out_);
  Session session(*server_, &log, &out_);
  AddUserCmd(session, "sales", "anna", "pw", "", -1, -1, -1);
  ModifyUserCmd(session, "sales", "john", "", "", -1, -1, 5, -1);
  ASSERT_EQ(2u, log.seen.size());
  EXPECT_EQ("", log.seen[0]);
  EXPECT_EQ("OK: user anna added in sales\n", log.seen[1]);
  EXPECT_EQ(
      "OK: user anna added in sales\n"
      "OK: user john modified in sales\n",
      out_);
}

TEST_F(OperationsTest, EachStoredChangeLeavesOneRecordWithItsEventAndStrings) {
  AddUserCmd(*session_, "sales", "anna", "pw123", "Anna Berg",
             static_cast<int32_t>(UF_SYSADM | UF_NO_CHGPASS), 5, 5000000000LL);
  // john of sales: full name "John Smith", a disabled host administrator.
  ModifyUserCmd(*session_, "sales", "john", "Secret!", "John B. Smith",
                static_cast<int32_t>(UF_SYSADM), static_cast<int32_t>(UF_DISABLED),
                -1, 70);
  ModifyUserCmd(*session_, "sales", "mary", "", "", -1, -1, -1, -1);
  DeleteUserCmd(*session_, "support", "john");
  ModifyAllCmd(*session_, "sales", -1, static_cast<int32_t>(UF_HOSTADM), 0, -1);
  const std::string annaDir = UserDir("sales", "anna").string();
  const std::string& who = ProcessActingUserText();
  struct Expected {
    uint32_t event;
    std::vector<std::string> strings;
  };
  const Expected expected[] = {
      {kEventUserAdded,
       {"\"anna\"", "\"sales\"", who,
        "full name \"Anna Berg\", max files 5, max size 5000000000, +sysadm, "
        "-chgpass, +active, directory " + annaDir}},
      {kEventUserModified,
       {"\"john\"", "\"sales\"", who,
        "password changed, full name \"John Smith\" -> \"John B. Smith\", "
        "-sysadm -> +sysadm, -active -> +active, max size 1000 -> 70"}},
      {kEventUserModified,
       {"\"mary\"", "\"sales\"", who, "no value changed"}},
      {kEventUserRemoved, {"\"john\"", "\"support\"", who}},
      {kEventAllUsersModified,
       {"\"sales\"", who, "3 changed, -hostadm, max files 0"}},
  };
  ASSERT_EQ(std::size(expected), log_.records.size());
  for (size_t i = 0; i < log_.records.size(); ++i) {
    EXPECT_EQ(expected[i].event, log_.records[i].event) << i;
    EXPECT_EQ(expected[i].strings, log_.records[i].strings) << i;
  }
  EXPECT_EQ("modified user \"mary\" on host \"sales\" by " + who +
                ": no value changed",
            log_.entries[2]);
  for (const std::string& entry : log_.entries) {
    EXPECT_EQ(std::string::npos, entry.find("pw123"));
    EXPECT_EQ(std::string::npos, entry.find("Secret!"));
    EXPECT_EQ(std::string::npos, entry.find(Text(UserKey("sales", "anna"), "Password")));
    EXPECT_EQ(std::string::npos, entry.find(Text(UserKey("sales", "john"), "Password")));
  }
}

TEST_F(OperationsTest, AModifysEntryNamesOnlyTheValuesThatChanged) {
  // Given again as they are: nothing changed but the password.
  ModifyUserCmd(*session_, "sales", "john", "pw", "John Smith",
                static_cast<int32_t>(UF_HOSTADM), -1, 7, 1000);
  ModifyUserCmd(*session_, "sales", "john", "", "", -1, -1, 12, -1);
  ASSERT_EQ(2u, log_.records.size());
  EXPECT_EQ("password changed", log_.records[0].strings.back());
  EXPECT_EQ("max files 7 -> 12", log_.records[1].strings.back());
}

TEST_F(OperationsTest, ReadsRefusalsAndFailedStoresLeaveNoLogEntry) {
  ListUserCmd(*session_, "sales", "john", false);
  ListUsersCmd(*session_, "", false);
  AddUserCmd(*session_, "sales", "john", "pw", "", -1, -1, -1);      // exists
  AddUserCmd(*session_, "mailhost", "anna", "pw", "", -1, -1, -1);   // refused
  ModifyUserCmd(*session_, "nohost", "john", "", "", -1, -1, 1, -1);
  DeleteUserCmd(*session_, "sales", "nobody");
  ModifyAllCmd(*session_, "sales", -1, -1, -1, -1);  // nothing to do
  registry_.SetRefuseWrites(true);
  AddUserCmd(*session_, "sales", "anna", "pw", "", -1, -1, -1);
  ModifyUserCmd(*session_, "sales", "john", "", "", -1, -1, 1, -1);
  DeleteUserCmd(*session_, "sales", "john");
  ModifyAllCmd(*session_, "sales", -1, -1, 4, -1);
  EXPECT_TRUE(log_.entries.empty()) << log_.entries.front();
}

TEST_F(OperationsTest, LogEntriesCarryNoControlCharacters) {
  AddUserCmd(*session_, "nodirs", "eve", "pw", "Eve the\\one\x1b[2J\t", -1, -1,
             -1);
  ASSERT_EQ(1u, log_.entries.size());
  EXPECT_EQ(
      "full name \"Eve the\\x5Cone\\x1B[2J\\x09\", max files 0, max size 0, "
      "+chgpass, +active",
      log_.records[0].strings.back());
}

TEST_F(OperationsTest, LogEntriesQuoteNamesSoTheyCannotReadAsAnotherChange) {
  AddUserCmd(*session_, "nodirs", "x to host root", "pw", "", -1, -1, -1);
  DeleteUserCmd(*session_, "nodirs", "x to host root");
  ASSERT_EQ(2u, log_.entries.size());
  EXPECT_EQ(0u, log_.entries[0].find(
                    "added user \"x to host root\" to host \"nodirs\" by "))
      << log_.entries[0];
  EXPECT_EQ("removed user \"x to host root\" from host \"nodirs\" by " +
                ProcessActingUserText(),
            log_.entries[1]);
}

}  // namespace

TEST_F(OperationsTest, AnAddWhoseDirectoryIsNotMadeSaysSoInItsLogEntry) {
  // A file where the user's directory would go: the account is stored and
  // answered as before; its log entry names no directory but the reason.
  const fs::path dir = UserDir("sales", "anna");
  fs::create_directories(dir.parent_path());
  { std::ofstream(dir.string()) << "x"; }
  EXPECT_EQ(0, AddUserCmd(*session_, "sales", "anna", "pw", "", -1, -1, -1));
  EXPECT_EQ("OK: user anna added in sales\n", out_);
  ASSERT_EQ(1u, log_.entries.size());
  const std::string& entry = log_.entries[0];
  EXPECT_EQ(std::string::npos, entry.find("directory " + dir.string()));
  const std::string ending = ", no directory: a file of that name exists";
  ASSERT_GE(entry.size(), ending.size());
  EXPECT_EQ(ending, entry.substr(entry.size() - ending.size()));
}
