// Tests of the store's whole-file copies (store_copy.cc) and of the check of
// a log against its file (store_file.cc): each on a store whose log is at
// rest beside it, as a store in use always has one.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry_sqlite.h"

namespace {

// Runs the registry on real files in a temporary directory made anew for each test, and judges it
// from two sides. AddUsers writes numbered keys, Users lists what a connection sees, and Names
// builds the text that list should equal. Bytes, SizeOf and IntegrityCheck look at the files
// themselves, past any connection's cache. Open takes its path from path_, so a test that changes
// path_ moves to another store. A connection opened as a temporary is closed at the end of its
// statement, so where the closing falls is part of what a test checks.
constexpr char kUsers[] = "Software\\Orvane\\Kestrix\\Domains\\sales\\Users";

// The members are public because test bodies are derived classes, and some reach them through a
// StoreCopyTest&, which protected access would forbid.
class StoreCopyTest : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the name it chose over the six X's, so this must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/dovrelin-store-copy-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    path_ = dir_ + "/registry.db";
    backup_ = dir_ + "/backup.db";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw when the file system refuses a removal.
    std::filesystem::remove_all(dir_, ec);
  }

  std::unique_ptr<Registry> Open() { return OpenSqliteRegistry(path_.c_str()); }

  // Adds users `from`..`to` (u01, u02, ...), each with one value, in one
  // commit: the log stays beside the file (a process leaves it there
  // unless it has grown long).
  void AddUsers(int from, int to) {
    auto reg = Open();
    std::unique_ptr<RegTransaction> batch;
    // A failed ASSERT returns from this helper only: the calling test is marked failed but goes
    // on.
    ASSERT_EQ(kRegSuccess, reg->Begin(&batch));
    for (int i = from; i <= to; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "u%02d", i);
      std::string path = std::string(kUsers) + "\\" + name;
      RegKey key = nullptr;
      ASSERT_EQ(kRegSuccess,
                reg->CreateKey(reg->Root(), path.c_str(), &key, nullptr))
          << reg->LastFailure();
      // The size 4 counts the terminating null: "u01" is three characters and one more. It fits
      // two-digit numbers only; "u100" would need 5.
      ASSERT_EQ(kRegSuccess, reg->SetValue(key, "FullName", kRegSz, name,
                                           static_cast<uint32_t>(4)));
      reg->CloseKey(key);
    }
    ASSERT_EQ(kRegSuccess, batch->Commit()) << reg->LastFailure();
  }

  // The user keys as `reg` lists them, joined by spaces.
  static std::string Users(Registry& reg) {
    RegKey list = nullptr;
    long rc = reg.OpenKey(reg.Root(), kUsers, RegAccess::kRead, &list);
    // The error is returned as text, so that a comparison with Names fails and shows the code.
    if (rc != kRegSuccess) return "<error " + std::to_string(rc) + ">";
    std::string names;
    char name[256];
    // The store lists keys ordered by their names. The zero padding makes that the numeric order:
    // u02 comes before u10, where u2 would come after it.
    for (uint32_t i = 0; reg.EnumKey(list, i, name, sizeof name) == kRegSuccess;
         ++i) {
      if (!names.empty()) names += " ";
      names += name;
    }
    reg.CloseKey(list);
    return names;
  }

  // Must format names just as AddUsers does: Names(1, 3) is "u01 u02 u03".
  static std::string Names(int from, int to) {
    std::string names;
    for (int i = from; i <= to; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "u%02d", i);
      if (!names.empty()) names += " ";
      names += name;
    }
    return names;
  }

  // A missing file gives -1 and an empty one 0, so a test can tell a log that is gone from one
  // that was emptied.
  static off_t SizeOf(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
  }

  static std::string Bytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static void Write(const std::string& p, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the caller goes on. An existing file is overwritten in place and keeps its mode.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }

  static std::string IntegrityCheck(const std::string& p) {
    sqlite3* db = nullptr;
    std::string result = "<cannot open>";
    if (sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
      result.clear();
      // A sound database gives the single row "ok"; otherwise each row names a problem. If the
      // statement could not be prepared, s is null, the step returns an error and the result stays
      // empty, which no test takes for "ok".
      while (sqlite3_step(s) == SQLITE_ROW) {
        result += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      }
      sqlite3_finalize(s);
    }
    // SQLite usually hands out a connection even when the open failed, and it must be closed then
    // too.
    sqlite3_close(db);
    return result;
  }

  static void Exec(const std::string& p, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(p.c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr))
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  std::string dir_;
  std::string path_;
  std::string backup_;
};

TEST_F(StoreCopyTest, RestoreWithALiveLogGivesExactlyTheBackup) {
  AddUsers(1, 20);
  ASSERT_GT(SizeOf(path_ + "-wal"), 0) << "the log is at rest beside the file";
  ASSERT_EQ(kRegSuccess, Open()->BackUp(backup_));

  // The backup: one file for this user only, in rollback mode.
  struct stat st;
  ASSERT_EQ(0, stat(backup_.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(-1, SizeOf(backup_ + "-wal"));
  EXPECT_EQ(-1, SizeOf(backup_ + "-shm"));
  // Byte 18 of an SQLite header is 1 in rollback mode and 2 in WAL mode; InRollbackMode and
  // CheckLog read the same byte.
  EXPECT_EQ(1, Bytes(backup_)[18]) << "not in WAL mode";
  EXPECT_EQ("ok", IntegrityCheck(backup_));

  // Changes after the backup, some of them still in the log, and another
  // connection that has read (and cached) the store as it now is.
  AddUsers(21, 30);
  auto other = Open();
  // Listing all thirty fills this connection's cache with u21 to u30, which the restore must make
  // it drop.
  ASSERT_EQ(Names(1, 30), Users(*other));
  ASSERT_GT(SizeOf(path_ + "-wal"), 0);

  auto reg = Open();
  ASSERT_EQ(kRegSuccess, reg->Restore(backup_)) << reg->LastFailure();
  EXPECT_EQ(Names(1, 20), Users(*reg));
  EXPECT_EQ(Names(1, 20), Users(*other)) << "the other connection sees it";
  reg.reset();
  other.reset();
  // With both connections closed, a new one has no cache and can only answer from the files.
  EXPECT_EQ(Names(1, 20), Users(*Open()));
  EXPECT_EQ("ok", IntegrityCheck(path_));

  // The restored store takes changes, and keeps them.
  AddUsers(40, 40);
  // u40 is in neither earlier range, so it can only come from the new write, not from a leftover
  // of the replaced store.
  EXPECT_EQ(Names(1, 20) + " u40", Users(*Open()));
  EXPECT_EQ("ok", IntegrityCheck(path_));
}

// A backup copied into place where there is no store (a new machine) is a
// store like any other from its first use on: in WAL mode, with its log.
TEST_F(StoreCopyTest, ABackupPutInPlaceOfNoStoreBecomesAStore) {
  AddUsers(1, 2);
  ASSERT_EQ(kRegSuccess, Open()->BackUp(backup_));
  path_ = dir_ + "/new/registry.db";
  std::filesystem::create_directory(dir_ + "/new");
  Write(path_, Bytes(backup_));
  // This first use only reads, yet attaching to the store already switches the file to WAL mode.
  EXPECT_EQ(Names(1, 2), Users(*Open()));
  EXPECT_EQ(2, Bytes(path_)[18]) << "in WAL mode";
  AddUsers(3, 3);
  EXPECT_GT(SizeOf(path_ + "-wal"), 0);
  EXPECT_EQ(Names(1, 3), Users(*Open()));
}

TEST_F(StoreCopyTest, BackupReplacesAnExistingFileWhole) {
  AddUsers(1, 2);
  Write(backup_, "an older file");
  // The wider mode shows that the backup's 0600 does not depend on the file it replaces.
  chmod(backup_.c_str(), 0644);
  ASSERT_EQ(kRegSuccess, Open()->BackUp(backup_));
  struct stat st;
  ASSERT_EQ(0, stat(backup_.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ("ok", IntegrityCheck(backup_));

  // A backup that cannot be written leaves nothing behind.
  auto reg = Open();
  EXPECT_NE(kRegSuccess, reg->BackUp(dir_ + "/missing/backup.db"));
  // The system's words begin in lower case here, as SystemText gives them.
  EXPECT_NE(std::string::npos,
            reg->LastFailure().find("no such file or directory"))
      << reg->LastFailure();
  // The store's own files are no backup.
  EXPECT_EQ(kRegInvalidParam, reg->BackUp(path_));
  EXPECT_EQ(kRegInvalidParam, reg->BackUp(path_ + "-wal"));
  EXPECT_EQ(std::vector<std::string>({"backup.db", "registry.db",
                                      "registry.db-shm", "registry.db-wal"}),
            [&] {
              std::vector<std::string> names;
              for (const auto& e : std::filesystem::directory_iterator(dir_)) {
                names.push_back(e.path().filename().string());
              }
              // Directory iteration has no fixed order. Comparing the whole list also catches a
              // temporary file left by any of the backups above.
              std::sort(names.begin(), names.end());
              return names;
            }());
}

TEST_F(StoreCopyTest, RestoreRefusesWhatIsNotASoundStore) {
  AddUsers(1, 3);
  ASSERT_EQ(kRegSuccess, Open()->BackUp(backup_));
  const std::string good = Bytes(backup_);
  const std::string other = dir_ + "/other.db";

  struct Case {
    const char* name;
    void (*make)(const std::string& file, const std::string& good);
    const char* reason;
  } cases[] = {
      {"text", [](const std::string& f,
                  const std::string&) { Write(f, "HostName=sales\n"); },
       "file is not a database"},
      {"empty", [](const std::string& f, const std::string&) { Write(f, ""); },
       "not a Dovrelin registry store"},
      {"another program's database",
       [](const std::string& f, const std::string&) {
         // The table has the store's name for it, but the file has content and no application id,
         // so it is another program's.
         Exec(f, "CREATE TABLE keys(parent, uname, id, data)");
       },
       "not a Dovrelin registry store"},
      {"the store's id without its tables",
       [](const std::string& f, const std::string&) {
         // The id and format 2 are the store's own, so only the check of the tables is left to
         // refuse the file.
         Exec(f, "PRAGMA application_id=1148605031; PRAGMA user_version=2;"
                 "CREATE TABLE keys(a)");
       },
       "the store's tables are missing"},
      {"a later format",
       [](const std::string& f, const std::string& g) {
         Write(f, g);
         // One above the known format, 2; all else is a good backup.
         Exec(f, "PRAGMA user_version=3");
       },
       "store format 3"},
      {"damaged",
       [](const std::string& f, const std::string& g) {
         // Its last page cut off.
         Write(f, g.substr(0, g.size() - 8192));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exec adds to a file that exists: without this, the second CREATE TABLE keys would fail on
    // the table of the case before.
    std::remove(other.c_str());
    c.make(other, good);
    const std::string before = Bytes(path_);
    const std::string logBefore = Bytes(path_ + "-wal");
    auto reg = Open();
    EXPECT_NE(kRegSuccess, reg->Restore(other));
    // rfind from position 0 tests for a prefix: the message must name the file given to Restore,
    // not the store.
    EXPECT_EQ(0u, reg->LastFailure().rfind(other + ": ", 0))
        << reg->LastFailure();
    EXPECT_NE(std::string::npos, reg->LastFailure().find(c.reason))
        << reg->LastFailure();
    EXPECT_EQ(Names(1, 3), Users(*reg));
    // Closed before the comparison, so that it also covers what closing does to the files.
    reg.reset();
    EXPECT_TRUE(before == Bytes(path_)) << "the store file changed";
    EXPECT_TRUE(logBefore == Bytes(path_ + "-wal")) << "the log changed";
  }
  // The store's own file, under another name.
  ASSERT_EQ(0, link(path_.c_str(), (dir_ + "/alias.db").c_str()));
  EXPECT_EQ(kRegInvalidParam, Open()->Restore(dir_ + "/alias.db"));
  EXPECT_EQ(Names(1, 3), Users(*Open()));
}

// A log that cannot belong to the file beside it is refused, never applied,
// and both are left as they are.
TEST_F(StoreCopyTest, ALogThatIsNotTheFilesIsRefused) {
  struct Case {
    const char* name;
    void (*make)(StoreCopyTest& t);
    const char* reason;
  } cases[] = {
      {"a backup copied over the file while its log stayed",
       [](StoreCopyTest& t) {
         t.AddUsers(1, 3);
         ASSERT_EQ(kRegSuccess, t.Open()->BackUp(t.backup_));
         t.AddUsers(4, 5);
         // Only the main file is replaced. The log, with users 4 and 5, keeps its valid header,
         // while byte 18 of the file now says rollback mode.
         Write(t.path_, Bytes(t.backup_));
       },
       "the file is not in WAL mode"},
      {"the log of a store with other pages",
       [](StoreCopyTest& t) {
         t.AddUsers(1, 3);
         // A store file of 4096-byte pages, its log kept beside it.
         const std::string small = t.dir_ + "/small.db";
         sqlite3* db = nullptr;
         ASSERT_EQ(SQLITE_OK, sqlite3_open(small.c_str(), &db));
         // Otherwise closing the last connection would copy the log into the file and delete it,
         // leaving nothing to move.
         sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
         sqlite3_exec(db,
                      "PRAGMA page_size=4096; PRAGMA journal_mode=WAL;"
                      "CREATE TABLE t(x); INSERT INTO t VALUES(1)",
                      nullptr, nullptr, nullptr);
         sqlite3_close(db);
         ASSERT_GT(SizeOf(small + "-wal"), 0);
         // This index describes the log about to be replaced, so it must not stay beside the new
         // one.
         std::remove((t.path_ + "-shm").c_str());
         ASSERT_EQ(0, rename((small + "-wal").c_str(),
                             (t.path_ + "-wal").c_str()));
       },
       "its pages are 4096 bytes, the file's 8192"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // SetUp runs once for the test, not for each case, so the directory is emptied here under the
    // same name.
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directory(dir_);
    c.make(*this);
    const std::string file = Bytes(path_);
    const std::string log = Bytes(path_ + "-wal");
    // CheckLog passes over an empty log, so without one the case would test nothing.
    ASSERT_FALSE(log.empty());
    auto reg = Open();
    RegKey key = nullptr;
    EXPECT_EQ(kRegBadStore, reg->OpenKey(reg->Root(), kUsers,
                                         RegAccess::kRead, &key));
    EXPECT_EQ(0u, reg->LastFailure().rfind(
                      path_ + ": the log " + path_ +
                          "-wal does not belong to this store file: ",
                      0))
        << reg->LastFailure();
    EXPECT_NE(std::string::npos, reg->LastFailure().find(c.reason))
        << reg->LastFailure();
    RegKey created = nullptr;
    // A write is refused too: the failed read left the store unattached, so this call checks the
    // log again before SQLite opens the file.
    EXPECT_EQ(kRegBadStore,
              reg->CreateKey(reg->Root(), "Software\\x", &created, nullptr));
    reg.reset();
    EXPECT_TRUE(file == Bytes(path_)) << "the store file changed";
    EXPECT_TRUE(log == Bytes(path_ + "-wal")) << "the log changed";
  }
}

}  // namespace
