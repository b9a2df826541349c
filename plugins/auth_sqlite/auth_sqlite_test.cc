// dovrelin-auth-sqlite through the system's binding: the six calls, the
// stored password hashes, table names, long lists and several processes
// sharing one database. The database is inspected with SQLite directly.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "plugins/testlib/test_support.h"
#include "userdb/auth_library.h"

namespace {

using authtest::BuiltLibrary;
using authtest::NewScratchDirectory;
using authtest::MakeEntry;

// The text that reads return in place of a stored hash. Handed back to SetUserEntry it keeps the
// hash as it is; on a new account, which has no hash to keep, it stores NULL.
constexpr const char* kMarker = "{hashed}";
// The text that reads return for a user whose password_hash is NULL. Storing it leaves the user
// without a password, and passing it to verify_ as a password fails too.
constexpr const char* kNoPassword = "K#5079";

using VerifyFn = int32_t (*)(const char*, const char*, const char*,
                             const char*);

// Gives each test a scratch directory of its own and the path of a database in it. SetUp creates
// no database: the first library call or Execute does, so a test can lay out the tables itself
// beforehand. Results are checked through a separate SQLite connection, so a mistake the library
// made both in writing and in reading would still show.
class AuthSqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = GetAuthLibrary(BuiltLibrary(DOVRELIN_AUTH_SQLITE_LIBRARY).c_str());
    ASSERT_NE(nullptr, library_);
    // The password check is looked up by its export name and cast. The cast checks nothing, so
    // VerifyFn must match the exported function's signature exactly.
    verify_ = reinterpret_cast<VerifyFn>(
        FindLibraryExport(library_->module, "VerifyUserPassword"));
    ASSERT_NE(nullptr, verify_);
    dir_ = NewScratchDirectory("authsqlite");
    db_ = (dir_ / "users.db").string();
  }
  void TearDown() override {
    // The error_code overload does not throw, so a directory that cannot be removed does not fail
    // a test that passed.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const char* Db() const { return db_.c_str(); }

  // Another copy of the library, loaded from a file of its own: another
  // process's (its own connection, memory of what it read, first failure).
  AuthLibrary* OtherProcessLibrary(const std::string& name) {
    // It has to be a copy, not a link: the dynamic loader recognises a file it has already loaded
    // and would hand back the same instance with the same static data. Each call within a test
    // needs a different name, as copy_file refuses to overwrite.
    std::filesystem::path copy = dir_ / (name + ".so");
    std::error_code error;
    std::filesystem::copy_file(BuiltLibrary(DOVRELIN_AUTH_SQLITE_LIBRARY),
                               copy, error);
    // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions that
    // return void. Callers check the returned pointer instead.
    EXPECT_FALSE(error) << error.message();
    return GetAuthLibrary(copy.string().c_str());
  }
  bool Execute(const std::string& sql) {
    sqlite3* db = nullptr;
    // sqlite3_open creates the file if it is missing, which lets a test prepare the database
    // before the library sees it. The connection is closed on failure as well, since a failed open
    // can still leave a handle to release.
    bool ok = sqlite3_open(db_.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) ==
                  SQLITE_OK;
    sqlite3_close(db);
    return ok;
  }
  // Joins the four plain columns into one string so that a test can compare a whole row at once,
  // as in "Ann Lind|1000|42|32". Flags appear in decimal: 0x20 reads as 32. The name is pasted
  // into the SQL, so it must not contain a single quote.
  std::string RowOf(const char* name) {
    return Query(std::string("SELECT full_name || '|' || max_space || '|' || "
                             "max_files || '|' || flags FROM users WHERE "
                             "name = '") + name + "'");
  }

  // One text column of one row of the database (null: "NULL"; no row:
  // "(none)").
  std::string Query(const std::string& sql) {
    sqlite3* db = nullptr;
    std::string result = "(none)";
    // Opened read-only, so that looking never creates a database. A failed open or a statement
    // that does not compile, such as one on a missing table, also leaves "(none)".
    if (sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        // The text belongs to the statement, so it is copied into result before sqlite3_finalize
        // releases it.
        result = text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      // The statement must be finalized before the close, because sqlite3_close refuses a
      // connection that still has statements. Finalizing a null statement does nothing.
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
  }
  std::string HashOf(const char* name, const char* table = "users") {
    return Query(std::string("SELECT password_hash FROM ") + table +
                 " WHERE name = '" + name + "'");
  }

  AuthLibrary* library_ = nullptr;
  VerifyFn verify_ = nullptr;
  std::filesystem::path dir_;
  std::string db_;
};

TEST_F(AuthSqliteTest, AddGetSetDelete) {
  // 5000000000 is above 4294967295, so a max_space cut to 32 bits anywhere on the way would come
  // back as 705032704.
  UserEntry john = MakeEntry("john", "secret1", "John Smith", 5000000000ULL,
                             7, 0x120);
  ASSERT_EQ(1, library_->AddUserEntry(&john, Db(), ""));
  // Differs from "john" only in case: names are compared without regard to case, so this add must
  // find the name taken.
  UserEntry again = MakeEntry("JOHN", "x", "Other");
  EXPECT_EQ(0, library_->AddUserEntry(&again, Db(), ""));  // exists

  UserEntry got;
  // Filled with a non-zero pattern, so that a field the library left unset, or a text it left
  // without its NUL, does not pass by chance.
  std::memset(&got, 0x55, sizeof got);
  ASSERT_EQ(1, library_->GetUserEntry(&got, Db(), "", "John"));
  EXPECT_STREQ("john", got.name);
  EXPECT_STREQ(kMarker, got.password);
  EXPECT_STREQ("John Smith", got.fullName);
  EXPECT_EQ(5000000000ULL, got.maxSpace);
  EXPECT_EQ(7u, got.maxFiles);
  EXPECT_EQ(0x120u, got.flags);

  // Stored as a salted slow hash, never as typed.
  std::string hash = HashOf("john");
  // These are the crypt prefixes of yescrypt and SHA-512. rfind with position 0 tests only the
  // start of the string.
  EXPECT_TRUE(hash.rfind("$y$", 0) == 0 || hash.rfind("$6$", 0) == 0) << hash;
  EXPECT_EQ(std::string::npos, hash.find("secret1"));
  EXPECT_EQ(1, verify_(Db(), "", "john", "secret1"));
  EXPECT_EQ(0, verify_(Db(), "", "john", "secret2"));
  EXPECT_EQ(0, verify_(Db(), "", "john", ""));

  // The marker keeps the hash while the other values change.
  UserEntry kept = MakeEntry("john", kMarker, "J. Smith", 1, 2, 0x21);
  ASSERT_EQ(1, library_->SetUserEntry(&kept, Db(), ""));
  // The hash must be the same to the last character. Hashing the marker, or hashing the old
  // password again with a new salt, would change it.
  EXPECT_EQ(hash, HashOf("john"));
  ASSERT_EQ(1, library_->GetUserEntry(&got, Db(), "", "john"));
  EXPECT_STREQ("J. Smith", got.fullName);
  EXPECT_EQ(1u, got.maxSpace);
  EXPECT_EQ(2u, got.maxFiles);
  EXPECT_EQ(0x21u, got.flags);

  // A new text is hashed anew.
  UserEntry renewed = MakeEntry("john", "secret2", "J. Smith");
  ASSERT_EQ(1, library_->SetUserEntry(&renewed, Db(), ""));
  EXPECT_NE(hash, HashOf("john"));
  EXPECT_EQ(1, verify_(Db(), "", "john", "secret2"));
  EXPECT_EQ(0, verify_(Db(), "", "john", "secret1"));

  // The placeholder removes the password: no login at all.
  UserEntry none = MakeEntry("john", kNoPassword, "J. Smith");
  ASSERT_EQ(1, library_->SetUserEntry(&none, Db(), ""));
  EXPECT_EQ("NULL", HashOf("john"));
  ASSERT_EQ(1, library_->GetUserEntry(&got, Db(), "", "john"));
  EXPECT_STREQ(kNoPassword, got.password);
  EXPECT_EQ(0, verify_(Db(), "", "john", kNoPassword));

  // Setting a user that does not exist stores nothing.
  UserEntry stranger = MakeEntry("stranger", "pw", "S");
  // SetUserEntry changes existing rows only; it does not fall back to adding one.
  EXPECT_EQ(0, library_->SetUserEntry(&stranger, Db(), ""));
  EXPECT_EQ("0", Query("SELECT count(*) FROM users WHERE name = 'stranger'"));

  EXPECT_EQ(1, library_->DeleteUserEntry(Db(), "", "JOHN"));
  EXPECT_EQ(0, library_->DeleteUserEntry(Db(), "", "john"));
  EXPECT_EQ(0, library_->GetUserEntry(&got, Db(), "", "john"));
}

TEST_F(AuthSqliteTest, AFreshAccountHasNoPassword) {
  // An account added with the placeholder (or nothing) cannot log in.
  for (const char* password : {kNoPassword, "", kMarker}) {
    // The length keeps the names apart, so that no add meets a name already taken: kNoPassword
    // gives fresh6 and kMarker fresh8.
    std::string name = std::string("fresh") + std::to_string(std::strlen(password));
    UserEntry entry = MakeEntry(name.c_str(), password, "Fresh");
    ASSERT_EQ(1, library_->AddUserEntry(&entry, Db(), "")) << password;
    EXPECT_EQ("NULL", HashOf(name.c_str())) << password;
    UserEntry got;
    ASSERT_EQ(1, library_->GetUserEntry(&got, Db(), "", name.c_str()));
    EXPECT_STREQ(kNoPassword, got.password);
    // Handing that back keeps "no password".
    ASSERT_EQ(1, library_->SetUserEntry(&got, Db(), ""));
    EXPECT_EQ("NULL", HashOf(name.c_str()));
    EXPECT_EQ(0, verify_(Db(), "", name.c_str(), password));
  }
}

TEST_F(AuthSqliteTest, TheSamePasswordGetsDifferentSalts) {
  UserEntry a = MakeEntry("a", "same", "A");
  UserEntry b = MakeEntry("b", "same", "B");
  ASSERT_EQ(1, library_->AddUserEntry(&a, Db(), ""));
  ASSERT_EQ(1, library_->AddUserEntry(&b, Db(), ""));
  // Equal passwords must not be recognisable by equal hashes, while both still verify below, each
  // with the salt kept in its own hash.
  EXPECT_NE(HashOf("a"), HashOf("b"));
  EXPECT_EQ(1, verify_(Db(), "", "a", "same"));
  EXPECT_EQ(1, verify_(Db(), "", "b", "same"));
}

TEST_F(AuthSqliteTest, FieldsWithoutNulEndAtTheirField) {
  UserEntry entry = MakeEntry("wide", "", "");
  std::memset(entry.fullName, 'f', sizeof entry.fullName);
  std::memset(entry.password, 'p', sizeof entry.password);
  // Every byte is 'A', so a read running past the full name would add letters to the stored text.
  // A zero byte here would end the text and hide the overrun.
  entry.maxSpace = 0x4141414141414141ULL;  // no NUL after the full name
  ASSERT_EQ(1, library_->AddUserEntry(&entry, Db(), ""));
  EXPECT_EQ(std::string(DOVRELIN_ENTRY_FULL_NAME_MAX, 'f'),
            Query("SELECT full_name FROM users WHERE name = 'wide'"));
  // The password is kept as the system keeps it: its first 31 characters.
  EXPECT_EQ(1, verify_(Db(), "", "wide", std::string(31, 'p').c_str()));
  // The password being checked is cut to 31 characters just as the stored one was, so 40 letters
  // match. With 30 letters the texts really differ.
  EXPECT_EQ(1, verify_(Db(), "", "wide", std::string(40, 'p').c_str()));
  EXPECT_EQ(0, verify_(Db(), "", "wide", std::string(30, 'p').c_str()));

  // A name that fills its field has no room for its NUL: refused.
  UserEntry longName = MakeEntry("", "pw", "Long");
  std::memset(longName.name, 'n', sizeof longName.name);
  EXPECT_EQ(0, library_->AddUserEntry(&longName, Db(), ""));
  EXPECT_EQ(0, library_->SetUserEntry(&longName, Db(), ""));
  // Names are refused rather than cut as passwords are: two long names with the same first 31
  // characters would otherwise become one user.
  std::string name32(32, 'n');
  UserEntry got;
  EXPECT_EQ(0, library_->GetUserEntry(&got, Db(), "", name32.c_str()));
  EXPECT_EQ(0, library_->DeleteUserEntry(Db(), "", name32.c_str()));
  EXPECT_EQ("0", Query("SELECT count(*) FROM users WHERE length(name) > 31"));
}

TEST_F(AuthSqliteTest, ListsEveryUserInNameOrder) {
  UserListNode* head = nullptr;
  // Listing a database that does not exist yet succeeds with an empty list, so a null head
  // together with 1 means "no users", not failure.
  ASSERT_EQ(1, library_->GetUserList(&head, Db(), ""));
  EXPECT_EQ(nullptr, head);  // no users yet

  const char* names[] = {"mary", "Bob", "alice", "carl"};
  for (const char* name : names) {
    UserEntry entry = MakeEntry(name, "pw", name, 10, 20, 0x4);
    ASSERT_EQ(1, library_->AddUserEntry(&entry, Db(), ""));
  }
  UserEntry none = MakeEntry("zed", kNoPassword, "Zed");
  ASSERT_EQ(1, library_->AddUserEntry(&none, Db(), ""));

  ASSERT_EQ(1, library_->GetUserList(&head, Db(), ""));
  std::vector<std::string> listed;
  for (UserListNode* node = head; node != nullptr; node = node->next) {
    listed.push_back(node->entry.name);
    if (std::strcmp(node->entry.name, "zed") == 0) {
      EXPECT_STREQ(kNoPassword, node->entry.password);
    } else {
      EXPECT_STREQ(kMarker, node->entry.password);
      EXPECT_STREQ(node->entry.name, node->entry.fullName);
      EXPECT_EQ(10u, node->entry.maxSpace);
      EXPECT_EQ(20u, node->entry.maxFiles);
      EXPECT_EQ(0x4u, node->entry.flags);
    }
  }
  // The order ignores case. Plain byte order would put "Bob" first, because 'B' (0x42) sorts
  // before 'a' (0x61).
  EXPECT_EQ((std::vector<std::string>{"alice", "Bob", "carl", "mary", "zed"}),
            listed);
  EXPECT_EQ(1, library_->FreeUserList(&head));
  EXPECT_EQ(nullptr, head);  // this library clears the head
}

TEST_F(AuthSqliteTest, ListsOneHundredThousandUsers) {
  constexpr int kUsers = 100000;
  UserListNode* head = nullptr;
  ASSERT_EQ(1, library_->GetUserList(&head, Db(), ""));  // creates the table

  // Filled directly in one transaction: the library's own adds would each
  // be a transaction of their own.
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(Db(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
  sqlite3_stmt* insert = nullptr;
  // The name is bound once and used for both name and full_name. password_hash is left out and so
  // stays NULL.
  ASSERT_EQ(SQLITE_OK,
            sqlite3_prepare_v2(db,
                               "INSERT INTO users (name, full_name, "
                               "max_space, max_files, flags) "
                               "VALUES (?1, ?1, ?2, ?3, 32)",
                               -1, &insert, nullptr));
  for (int i = 0; i < kUsers; ++i) {
    char name[16];
    // The zero padding makes text order equal number order: u000009 comes before u000010, where u9
    // would come after u10. The check below relies on it.
    std::snprintf(name, sizeof name, "u%06d", i);
    // SQLITE_TRANSIENT makes SQLite copy the text. The buffer ends with this iteration, while the
    // binding lasts until the next one replaces it.
    sqlite3_bind_text(insert, 1, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, 1000000000000LL + i);
    sqlite3_bind_int(insert, 3, i);
    ASSERT_EQ(SQLITE_DONE, sqlite3_step(insert));
    // A statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  sqlite3_close(db);

  ASSERT_EQ(1, library_->GetUserList(&head, Db(), ""));
  int count = 0;
  bool inOrder = true;
  // The position in the list predicts the whole row: the eighth node, with count 7, must be
  // u000007 with 7 files and 1000000000007 of space. One flag collects the result, so a shifted
  // list does not print up to 100000 failures.
  for (UserListNode* node = head; node != nullptr; node = node->next) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "u%06d", count);
    if (std::strcmp(expected, node->entry.name) != 0 ||
        node->entry.maxFiles != static_cast<uint32_t>(count) ||
        node->entry.maxSpace != 1000000000000ULL + count) {
      inOrder = false;
    }
    ++count;
  }
  EXPECT_EQ(kUsers, count);
  EXPECT_TRUE(inOrder);
  library_->FreeUserList(&head);
}

TEST_F(AuthSqliteTest, TablesAreSeparateAndNamedOnlyByIdentifiers) {
  UserEntry ann = MakeEntry("ann", "pw", "Ann");
  ASSERT_EQ(1, library_->AddUserEntry(&ann, Db(), ""));
  ASSERT_EQ(1, library_->AddUserEntry(&ann, Db(), "Sales_2"));
  // 64 characters is the longest table name accepted; tooLong below, with 65, is the shortest
  // refused for its length.
  const std::string longest(64, 't');
  ASSERT_EQ(1, library_->AddUserEntry(&ann, Db(), longest.c_str()));
  EXPECT_EQ(1, library_->DeleteUserEntry(Db(), "users", "ann"));
  UserEntry got;
  EXPECT_EQ(1, library_->GetUserEntry(&got, Db(), "Sales_2", "ann"));
  EXPECT_EQ(0, library_->GetUserEntry(&got, Db(), "", "ann"));

  const std::string tooLong(65, 't');
  // SQL cannot bind a table name as a parameter, so it has to become part of the statement text.
  // That is why all but plain identifiers are refused, including a leading digit, a quote, a space
  // and letters outside ASCII.
  const char* refused[] = {
      "users; DROP TABLE Sales_2",
      "users\" (x); DROP TABLE Sales_2; --",
      "Sales_2\"",
      "1abc",
      "a-b",
      "a b",
      "caf\xc3\xa9",
      tooLong.c_str(),
  };
  for (const char* table : refused) {
    UserEntry entry = MakeEntry("eve", "pw", "Eve");
    UserListNode* head = nullptr;
    EXPECT_EQ(0, library_->AddUserEntry(&entry, Db(), table)) << table;
    EXPECT_EQ(0, library_->SetUserEntry(&entry, Db(), table)) << table;
    EXPECT_EQ(0, library_->GetUserEntry(&entry, Db(), table, "ann")) << table;
    EXPECT_EQ(0, library_->DeleteUserEntry(Db(), table, "ann")) << table;
    EXPECT_EQ(0, library_->GetUserList(&head, Db(), table)) << table;
    EXPECT_EQ(nullptr, head);
  }
  EXPECT_EQ(1, library_->GetUserEntry(&got, Db(), "Sales_2", "ann"));
  // The three tables are users, Sales_2 and the one of 64 letters. A refused name that still
  // created or dropped a table would change the count.
  EXPECT_EQ("3", Query("SELECT count(*) FROM sqlite_master WHERE type = 'table'"));
}

TEST_F(AuthSqliteTest, TextsAreBoundNeverSpliced) {
  const char* name = "o'neil\"; --";
  UserEntry entry = MakeEntry(name, "p'w", "Robert'); DROP TABLE users; --");
  ASSERT_EQ(1, library_->AddUserEntry(&entry, Db(), ""));
  UserEntry got;
  ASSERT_EQ(1, library_->GetUserEntry(&got, Db(), "", name));
  EXPECT_STREQ("Robert'); DROP TABLE users; --", got.fullName);
  EXPECT_EQ(1, verify_(Db(), "", name, "p'w"));
  // If the name were pasted into the SQL, its quote would end the text after "o". No such user may
  // be found.
  EXPECT_EQ(0, library_->GetUserEntry(&got, Db(), "", "o"));
  EXPECT_EQ(1, library_->DeleteUserEntry(Db(), "", name));
}

TEST_F(AuthSqliteTest, AnUnusableDataSourceGivesNothing) {
  // SQLite creates a missing file but not a missing directory, so this path cannot be opened.
  std::string noDirectory = (dir_ / "missing" / "users.db").string();
  for (const char* source : {"", noDirectory.c_str()}) {
    UserEntry entry = MakeEntry("ann", "pw", "Ann");
    UserListNode* head = nullptr;
    EXPECT_EQ(0, library_->AddUserEntry(&entry, source, ""));
    EXPECT_EQ(0, library_->SetUserEntry(&entry, source, ""));
    EXPECT_EQ(0, library_->GetUserEntry(&entry, source, "", "ann"));
    EXPECT_EQ(0, library_->DeleteUserEntry(source, "", "ann"));
    EXPECT_EQ(0, library_->GetUserList(&head, source, ""));
  }
  // A null data source or user name is refused, not followed.
  UserEntry got;
  EXPECT_EQ(0, library_->GetUserEntry(&got, nullptr, "", "ann"));
  EXPECT_EQ(0, library_->GetUserEntry(&got, Db(), "", nullptr));
  EXPECT_EQ(0, library_->DeleteUserEntry(Db(), nullptr, nullptr));
}

TEST_F(AuthSqliteTest, TheDatabaseIsCreatedForItsOwnerOnly) {
  // Returns the permission bits without the file type. A file that cannot be examined gives 01000,
  // which equals none of the expected modes, so a missing file fails the comparison.
  auto modeOf = [](const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 01000u;
  };
  // The umask belongs to the whole process, so the old one is put back at the end. With 0 in
  // force, SQLite's usual 0644 would show as such, and 0600 can only come from the library.
  const mode_t oldMask = umask(0);  // nothing masked: the library decides
  UserEntry entry = MakeEntry("ann", "pw", "Ann");
  EXPECT_EQ(1, library_->AddUserEntry(&entry, Db(), ""));
  EXPECT_EQ(0600u, modeOf(db_));
  // The write-ahead log holds copies of changed pages, password hashes among them, so it needs the
  // same protection as the database.
  EXPECT_EQ(0600u, modeOf(db_ + "-wal"));

  // An existing file keeps the mode its owner gave it.
  const std::string shared = (dir_ / "shared.db").string();
  // An empty file is a valid empty SQLite database, so the library can create its table in it.
  std::FILE* file = std::fopen(shared.c_str(), "w");
  ASSERT_NE(nullptr, file);
  std::fclose(file);
  chmod(shared.c_str(), 0640);
  EXPECT_EQ(1, library_->AddUserEntry(&entry, shared.c_str(), ""));
  EXPECT_EQ(0640u, modeOf(shared));
  umask(oldMask);
}

TEST_F(AuthSqliteTest, ExportsOnlyItsDocumentedEntryPoints) {
  for (const char* name : {"GetUserEntry", "SetUserEntry", "AddUserEntry",
                           "DeleteUserEntry", "GetUserList", "FreeUserList",
                           "VerifyUserPassword"}) {
    EXPECT_NE(nullptr, FindLibraryExport(library_->module, name)) << name;
  }
  // Internal helpers must stay hidden: a lookup by name in the loaded library must not find them.
  for (const char* name : {"OpenStore", "HashPassword", "CheckTableName",
                           "FillEntry"}) {
    EXPECT_EQ(nullptr, FindLibraryExport(library_->module, name)) << name;
  }
}

// Two processes change one user at once, each from what it read (the
// test interleaves the calls of two copies of the library): the changes of
// different fields both hold.
TEST_F(AuthSqliteTest, ConcurrentChangesOfDifferentFieldsBothHold) {
  AuthLibrary* other = OtherProcessLibrary("second-process");
  ASSERT_NE(nullptr, other);
  UserEntry ann = MakeEntry("ann", kNoPassword, "Ann", 1000, 1, 0x20);
  ASSERT_EQ(1, library_->AddUserEntry(&ann, Db(), "users"));

  UserEntry first, second;
  ASSERT_EQ(1, library_->GetUserEntry(&first, Db(), "users", "ann"));
  ASSERT_EQ(1, other->GetUserEntry(&second, Db(), "users", "ann"));
  first.maxFiles = 42;
  ASSERT_EQ(1, library_->SetUserEntry(&first, Db(), "users"));
  std::strcpy(second.fullName, "Ann Lind");
  // second still carries maxFiles 1, as read before the other store made it 42. Because 1 is what
  // this copy of the library read, it does not count as a change, and only the full name is
  // written. Writing the whole entry would put 1 back.
  ASSERT_EQ(1, other->SetUserEntry(&second, Db(), "users"));
  EXPECT_EQ("Ann Lind|1000|42|32", RowOf("ann"));

  // A password set by the other process after both read "no password" is
  // kept by a store that hands "none" back.
  ASSERT_EQ(1, library_->GetUserEntry(&first, Db(), "users", "ann"));
  ASSERT_EQ(1, other->GetUserEntry(&second, Db(), "users", "ann"));
  ASSERT_STREQ(kNoPassword, first.password);
  std::strcpy(second.password, "NewSecret9");
  ASSERT_EQ(1, other->SetUserEntry(&second, Db(), "users"));
  // Adds 0x4 to 0x20, giving 0x24, the 36 in the row below. The password in first is still
  // kNoPassword, unchanged since it was read, so it must not wipe the new hash.
  first.flags |= 0x4;
  ASSERT_EQ(1, library_->SetUserEntry(&first, Db(), "users"));
  EXPECT_EQ(1, verify_(Db(), "users", "ann", "NewSecret9"));
  EXPECT_EQ("Ann Lind|1000|42|36", RowOf("ann"));

  // Modify-all stores the users of a list fetched before.
  UserListNode* head = nullptr;
  ASSERT_EQ(1, library_->GetUserList(&head, Db(), "users"));
  ASSERT_NE(nullptr, head);
  ASSERT_EQ(1, other->GetUserEntry(&second, Db(), "users", "ann"));
  std::strcpy(second.fullName, "Ann Berg");
  ASSERT_EQ(1, other->SetUserEntry(&second, Db(), "users"));
  // Copied by value, so it outlives the list. It still says "Ann Lind", which the other copy has
  // since changed to "Ann Berg". Fetching a list counts as reading each user, so only maxSpace is
  // taken as changed.
  UserEntry listed = head->entry;
  listed.maxSpace = 7;
  ASSERT_EQ(1, library_->SetUserEntry(&listed, Db(), "users"));
  library_->FreeUserList(&head);
  EXPECT_EQ("Ann Berg|7|42|36", RowOf("ann"));
  EXPECT_EQ(1, verify_(Db(), "users", "ann", "NewSecret9"));
}

// What was read of a user in one database is no base for a change of the
// same name in another: the change is written there whole.
TEST_F(AuthSqliteTest, WhatWasReadInOneDatabaseIsNoBaseInAnother) {
  std::string otherDb = (dir_ / "other.db").string();
  UserEntry here = MakeEntry("ann", kNoPassword, "Ann", 0, 5, 0);
  UserEntry there = MakeEntry("ann", kNoPassword, "Ann", 0, 7, 0);
  ASSERT_EQ(1, library_->AddUserEntry(&here, Db(), "users"));
  ASSERT_EQ(1, library_->AddUserEntry(&there, otherDb.c_str(), "users"));
  UserEntry read;
  ASSERT_EQ(1, library_->GetUserEntry(&read, Db(), "users", "ann"));
  // 5 files asked for the other database's ann, which has 7.
  ASSERT_EQ(1, library_->SetUserEntry(&read, otherDb.c_str(), "users"));
  ASSERT_EQ(1, library_->GetUserEntry(&read, otherDb.c_str(), "users", "ann"));
  EXPECT_EQ(5u, read.maxFiles);
}

// A table whose check refuses the values: 0, nothing stored, and SQLite's
// reason on standard error once; a name already taken says nothing.
TEST_F(AuthSqliteTest, AChangeTheTableRefusesGivesZeroAndSaysWhy) {
  // Created before the library opens the database, so the library works with this table and its
  // CHECK. COLLATE NOCASE makes CHK1 collide with chk1.
  ASSERT_TRUE(Execute(
      "CREATE TABLE users (name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, "
      "password_hash TEXT, full_name TEXT NOT NULL DEFAULT '', max_space "
      "INTEGER NOT NULL DEFAULT 0, max_files INTEGER NOT NULL DEFAULT 0 "
      "CHECK (max_files < 100), flags INTEGER NOT NULL DEFAULT 0)"));
  // The reason is printed only for the first failure in each loaded copy. A new copy is used
  // because an earlier failure through library_ in this process could already have used up its
  // message.
  AuthLibrary* library = OtherProcessLibrary("refusing");
  ASSERT_NE(nullptr, library);
  ::testing::internal::CaptureStderr();
  UserEntry chk = MakeEntry("chk1", kNoPassword, "Chk", 0, 5, 0);
  ASSERT_EQ(1, library->AddUserEntry(&chk, Db(), "users"));
  UserEntry taken = MakeEntry("CHK1", kNoPassword, "Chk", 0, 5, 0);
  // This comes before the refused changes on purpose: if a taken name printed a message, that one
  // would come first and the check of the beginning of errors would fail.
  EXPECT_EQ(0, library->AddUserEntry(&taken, Db(), "users"));
  chk.maxFiles = 600;
  EXPECT_EQ(0, library->SetUserEntry(&chk, Db(), "users"));
  UserEntry big = MakeEntry("chk2", kNoPassword, "Chk", 0, 500, 0);
  EXPECT_EQ(0, library->AddUserEntry(&big, Db(), "users"));
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("Chk|0|5|0", RowOf("chk1"));
  EXPECT_EQ("(none)", RowOf("chk2"));
  EXPECT_EQ(0u, errors.rfind("dovrelin-auth-sqlite: storing a user failed: "
                             "CHECK constraint failed",
                             0))
      << errors;
  // Both 600 and 500 break the limit of 100, but the second refusal must add no further line.
  EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
}

TEST_F(AuthSqliteTest, TwoProcessesShareOneDatabase) {
  constexpr int kUsersEach = 150;
  std::string worker = BuiltLibrary(DOVRELIN_AUTH_WORKER);
  std::string library = BuiltLibrary(DOVRELIN_AUTH_SQLITE_LIBRARY);
  int status[2] = {-1, -1};
  std::vector<std::thread> runs;
  for (int i = 0; i < 2; ++i) {
    // std::system waits for its command, so each worker gets a thread to make them overlap. i is
    // captured by value because the loop goes on changing it; each thread writes only its own
    // element of status, so no lock is needed.
    runs.emplace_back([&, i] {
      std::string command = "'" + worker + "' '" + library + "' '" + db_ +
                            "' shared p" + std::to_string(i) + " " +
                            std::to_string(kUsersEach);
      status[i] = std::system(command.c_str());
    });
  }
  // The threads use locals of this test by reference, so they must finish before status is read.
  for (std::thread& run : runs) run.join();
  EXPECT_EQ(0, status[0]);
  EXPECT_EQ(0, status[1]);

  UserListNode* head = nullptr;
  ASSERT_EQ(1, library_->GetUserList(&head, Db(), "shared"));
  int counts[2] = {0, 0};
  for (UserListNode* node = head; node != nullptr; node = node->next) {
    // The worker names users PREFIX-N. For "p1-37" the character at 1 gives process 1 and the text
    // from 3 gives index 37, which must equal maxFiles. This works only while the prefix is one
    // letter and one digit.
    int process = node->entry.name[1] - '0';
    ASSERT_TRUE(process == 0 || process == 1) << node->entry.name;
    ++counts[process];
    int index = std::atoi(node->entry.name + 3);
    EXPECT_EQ(static_cast<uint32_t>(index), node->entry.maxFiles);
    // The worker adds each user with " new" after the full name and then stores it without. A
    // leftover " new" would mean that the second write was lost.
    EXPECT_STREQ(node->entry.name, node->entry.fullName);
  }
  library_->FreeUserList(&head);
  // Every add must have survived the competition for the write lock, so each process has its full
  // 150 users.
  EXPECT_EQ(kUsersEach, counts[0]);
  EXPECT_EQ(kUsersEach, counts[1]);
}

}  // namespace
