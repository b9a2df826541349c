// dovrelin-auth-odbc end to end through the system's binding, once through
// the SQLite ODBC driver and once through the PostgreSQL driver against the
// test command's own server: the six calls, the stored hashes, the order of
// a list of 100,000 users, hostile names, several processes writing at once,
// and a database that is unreachable or goes away in the middle. The tables
// are inspected through ODBC directly.
//
// Environment (set by CTest):
//   DOVRELIN_TEST_ODBC_SQLITE    the SQLite driver ("Driver=...")
//   DOVRELIN_TEST_ODBC_POSTGRES  connection string of the test server
//   DOVRELIN_TEST_PG_CONTROL     command that pauses/resumes that server
// A database whose variable is unset is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/change_log.h"
#include "cli/operation_output.h"
#include "cli/operations.h"
#include "cli/session.h"
#include "config/server_config.h"
#include "odbc_system.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "plugins/testlib/test_support.h"
#include "userdb/auth_library.h"
#include "platform/testing/memory_registry.h"

namespace {

using authtest::BuiltLibrary;
using authtest::MakeEntry;
using authtest::NewScratchDirectory;
using authtest::ReadFile;

constexpr const char* kMarker = "{hashed}";
constexpr const char* kNoPassword = "K#5079";
// Made by another PBKDF2 implementation (see password_hash_test.cc).
// New hashes cost 600,000 iterations (seconds under Wine); tests that only
// need some stored hash use these, of 1,000.
constexpr const char* kFixedHash =
    "$pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw$"
    "yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ";  // "correct horse"
constexpr const char* kFixedHash31 =
    "$pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw$"
    "sP795xuKV1OOQHRru72UZzM5gsUZDnY4hGeMPJaW7xQ";  // 31 times 'p'

using VerifyFn = int32_t (*)(const char*, const char*, const char*,
                             const char*);

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// An ODBC connection of the test's own, to look at the tables.
class SqlClient {
 public:
  explicit SqlClient(const std::string& connection) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLCHAR out[1024];
    SQLSMALLINT length = 0;
    connected_ = SQL_SUCCEEDED(SQLDriverConnect(
        dbc_, nullptr, (SQLCHAR*)connection.c_str(), SQL_NTS, out, sizeof out,
        &length, SQL_DRIVER_NOPROMPT));
  }
  ~SqlClient() {
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  bool connected() const { return connected_; }

  bool Execute(const std::string& sql) {
    SQLHSTMT statement;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement);
    SQLRETURN rc = SQLExecDirect(statement, (SQLCHAR*)sql.c_str(), SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
  }

  // The first column of every row ("NULL" for a null).
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    SQLHSTMT statement;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement);
    if (SQL_SUCCEEDED(
            SQLExecDirect(statement, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
      char text[512];
      SQLLEN length = 0;
      SQLBindCol(statement, 1, SQL_C_CHAR, text, sizeof text, &length);
      while (SQL_SUCCEEDED(SQLFetch(statement))) {
        values.push_back(length == SQL_NULL_DATA ? "NULL" : text);
      }
    } else {
      values.push_back("(failed)");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    return values;
  }

  // One value ("(none)" without a row).
  std::string Value(const std::string& sql) {
    std::vector<std::string> values = Column(sql);
    return values.empty() ? "(none)" : values[0];
  }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

// A database the tests run against.
struct Database {
  const char* name;
  // Where the connection string comes from.
  const char* variable;
  // Fills TABLE with users u000000 .. u099999 (max files i, max space
  // 10^12 + i, flags 32, no password) in one statement.
  const char* bulkInsert;
};

const Database kDatabases[] = {
    {"SQLite", "DOVRELIN_TEST_ODBC_SQLITE",
     "INSERT INTO TABLE (name_key, name, full_name, max_space, max_files, "
     "flags) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
     "WHERE i < 99999) SELECT 'u' || substr('00000' || i, -6, 6), "
     "'u' || substr('00000' || i, -6, 6), 'u' || substr('00000' || i, -6, "
     "6), 1000000000000 + i, i, 32 FROM n"},
    {"PostgreSQL", "DOVRELIN_TEST_ODBC_POSTGRES",
     "INSERT INTO TABLE (name_key, name, full_name, max_space, max_files, "
     "flags) SELECT 'u' || lpad(i::text, 6, '0'), 'u' || lpad(i::text, 6, "
     "'0'), 'u' || lpad(i::text, 6, '0'), 1000000000000 + i, i, 32 FROM "
     "generate_series(0, 99999) AS i"},
};

// Quotes one argument for the system's command shell.
std::string Quote(const std::string& text) {
  if (PathSeparator() == '\\') return "\"" + text + "\"";
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a command line through the system's shell. (cmd.exe takes away the
// first and last quote of a line that starts with one: one more pair.)
int RunCommand(const std::string& command) {
  if (PathSeparator() == '\\') return std::system(("\"" + command + "\"").c_str());
  return std::system(command.c_str());
}

class AuthOdbcTest : public ::testing::TestWithParam<Database> {
 protected:
  void SetUp() override {
    std::string setting = Environment(GetParam().variable);
    if (setting.empty()) {
      GTEST_SKIP() << GetParam().variable << " is not set";
    }
    dir_ = NewScratchDirectory("authodbc");
    // The SQLite driver's setting names the driver; each test gets a
    // database file of its own. The server's setting is a whole connection
    // string; each test gets a table of its own.
    connection_ = std::string(GetParam().name) == "SQLite"
                      ? setting + ";Database=" + (dir_ / "users.db").string()
                      : setting;
    uint8_t random[6];
    SecureRandomBytes(random, sizeof random);
    table_ = "t";
    for (uint8_t byte : random) table_ += "abcdefghijklmnop"[byte & 15];
    library_ = GetAuthLibrary(BuiltLibrary(DOVRELIN_AUTH_ODBC_LIBRARY).c_str());
    ASSERT_NE(nullptr, library_);
    verify_ = reinterpret_cast<VerifyFn>(
        FindLibraryExport(library_->module, "VerifyUserPassword"));
    ASSERT_NE(nullptr, verify_);
    sql_ = std::make_unique<SqlClient>(connection_);
    ASSERT_TRUE(sql_->connected()) << connection_;
  }
  void TearDown() override {
    if (sql_ != nullptr) sql_->Execute("DROP TABLE " + table_);
    sql_.reset();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // Another copy of the library, loaded from a file of its own: a second
  // server's process (its own connection, its own memory of what it read,
  // its own "first failure" to report).
  AuthLibrary* OtherProcessLibrary(const std::string& name) {
    std::filesystem::path built = BuiltLibrary(DOVRELIN_AUTH_ODBC_LIBRARY);
    std::filesystem::path copy =
        dir_ / (name + built.extension().string());
    std::error_code error;
    std::filesystem::copy_file(built, copy, error);
    EXPECT_FALSE(error) << error.message();
    return GetAuthLibrary(copy.string().c_str());
  }
  // The values of a user as one text, for comparisons.
  std::string RowOf(const std::string& key) {
    return sql_->Value(
        "SELECT full_name || '|' || CAST(max_space AS VARCHAR(20)) || '|' || "
        "CAST(max_files AS VARCHAR(20)) || '|' || CAST(flags AS VARCHAR(20)) "
        "FROM " + table_ + " WHERE name_key = '" + key + "'");
  }

  const char* Db() const { return connection_.c_str(); }
  const char* Table() const { return table_.c_str(); }
  std::string HashOf(const std::string& key) {
    return sql_->Value("SELECT password_hash FROM " + table_ +
                       " WHERE name_key = '" + key + "'");
  }
  std::string Count(const std::string& where = "1 = 1") {
    return sql_->Value("SELECT count(*) FROM " + table_ + " WHERE " + where);
  }
  // Runs the worker process; its standard output and error in files.
  std::string WorkerCommand(const std::string& source, const std::string& prefix,
                            int count, const std::string& output) {
    return Quote(BuiltLibrary(DOVRELIN_AUTH_WORKER)) + " " +
           Quote(BuiltLibrary(DOVRELIN_AUTH_ODBC_LIBRARY)) + " " +
           Quote(source) + " " + Quote(table_) + " " + prefix + " " +
           std::to_string(count) + " --keep-going >" + Quote(output) +
           ".out 2>" + Quote(output) + ".err";
  }
  // Runs the workers at once; their exit statuses.
  std::vector<int> RunWorkers(const std::vector<std::string>& commands) {
    std::vector<int> status(commands.size(), -1);
    std::vector<std::thread> runs;
    for (size_t i = 0; i < commands.size(); ++i) {
      runs.emplace_back([&, i] { status[i] = RunCommand(commands[i]); });
    }
    for (std::thread& run : runs) run.join();
    return status;
  }
  // Every change the workers reported done is in the table with its values.
  void ExpectReportedChangesStored(const std::vector<std::string>& outputs,
                                   size_t* reported) {
    std::map<std::string, std::string> stored;
    *reported = 0;
    for (const std::string& output : outputs) {
      std::istringstream lines(ReadFile(output + ".out"));
      std::string what, name, value;
      while (lines >> what >> name) {
        ++*reported;
        if (what == "stored") {
          lines >> value;
          stored[name] = value;
        } else {
          stored.emplace(name, "");
        }
      }
    }
    std::map<std::string, std::string> rows;
    for (const std::string& row :
         sql_->Column("SELECT name || ' ' || CAST(max_files AS VARCHAR(20)) "
                      "FROM " + table_)) {
      size_t space = row.rfind(' ');
      rows[row.substr(0, space)] = row.substr(space + 1);
    }
    for (const auto& [name, value] : stored) {
      auto row = rows.find(name);
      ASSERT_NE(rows.end(), row) << name << " reported added, not stored";
      if (!value.empty()) {
        EXPECT_EQ(value, row->second) << name;
      }
    }
  }

  std::filesystem::path dir_;
  std::string connection_;
  std::string table_;
  AuthLibrary* library_ = nullptr;
  VerifyFn verify_ = nullptr;
  std::unique_ptr<SqlClient> sql_;
};

TEST_P(AuthOdbcTest, AddGetSetDelete) {
  UserEntry john = MakeEntry("John", "secret1", "John Smith", 5000000000ULL,
                             7, 0x120);
  ASSERT_EQ(1, library_->AddUserEntry(&john, Db(), Table()));
  UserEntry again = MakeEntry("JOHN", "x", "Other");
  EXPECT_EQ(0, library_->AddUserEntry(&again, Db(), Table()));  // taken
  EXPECT_EQ("1", Count());

  UserEntry got;
  std::memset(&got, 0x55, sizeof got);
  ASSERT_EQ(1, library_->GetUserEntry(&got, Db(), Table(), "jOHN"));
  EXPECT_STREQ("John", got.name);
  EXPECT_STREQ(kMarker, got.password);
  EXPECT_STREQ("John Smith", got.fullName);
  EXPECT_EQ(5000000000ULL, got.maxSpace);
  EXPECT_EQ(7u, got.maxFiles);
  EXPECT_EQ(0x120u, got.flags);

  // Stored as a salted PBKDF2 hash, never as typed.
  std::string hash = HashOf("john");
  EXPECT_EQ(0u, hash.rfind("$pbkdf2-sha256$600000$", 0)) << hash;
  EXPECT_EQ(1, verify_(Db(), Table(), "JOHN", "secret1"));
  EXPECT_EQ(0, verify_(Db(), Table(), "john", ""));

  // Modify without a password: the marker keeps the hash.
  UserEntry kept = MakeEntry("john", kMarker, "J. Smith", UINT64_MAX,
                             UINT32_MAX, 0x80000021);
  ASSERT_EQ(1, library_->SetUserEntry(&kept, Db(), Table()));
  EXPECT_EQ(hash, HashOf("john"));
  ASSERT_EQ(1, library_->GetUserEntry(&got, Db(), Table(), "john"));
  EXPECT_STREQ("J. Smith", got.fullName);
  EXPECT_EQ(UINT64_MAX, got.maxSpace);
  EXPECT_EQ(UINT32_MAX, got.maxFiles);
  EXPECT_EQ(0x80000021u, got.flags);

  // Modify with a password: hashed anew.
  UserEntry renewed = MakeEntry("john", "secret2", "J. Smith");
  ASSERT_EQ(1, library_->SetUserEntry(&renewed, Db(), Table()));
  EXPECT_NE(hash, HashOf("john"));
  EXPECT_EQ(1, verify_(Db(), Table(), "john", "secret2"));

  // The placeholder removes the password.
  UserEntry none = MakeEntry("john", kNoPassword, "J. Smith");
  ASSERT_EQ(1, library_->SetUserEntry(&none, Db(), Table()));
  EXPECT_EQ("NULL", HashOf("john"));
  ASSERT_EQ(1, library_->GetUserEntry(&got, Db(), Table(), "john"));
  EXPECT_STREQ(kNoPassword, got.password);
  EXPECT_EQ(0, verify_(Db(), Table(), "john", kNoPassword));

  // An unknown user is neither stored nor created.
  UserEntry stranger = MakeEntry("stranger", "pw", "S");
  EXPECT_EQ(0, library_->SetUserEntry(&stranger, Db(), Table()));
  EXPECT_EQ(0, library_->GetUserEntry(&got, Db(), Table(), "stranger"));
  EXPECT_EQ("1", Count());

  EXPECT_EQ(1, library_->DeleteUserEntry(Db(), Table(), "JOHN"));
  EXPECT_EQ(0, library_->DeleteUserEntry(Db(), Table(), "john"));
  EXPECT_EQ(0, library_->GetUserEntry(&got, Db(), Table(), "john"));
  EXPECT_EQ("0", Count());
}

TEST_P(AuthOdbcTest, AFreshAccountHasNoPassword) {
  for (const char* password : {kNoPassword, "", kMarker}) {
    std::string name = "fresh" + std::to_string(std::strlen(password));
    UserEntry entry = MakeEntry(name.c_str(), password, "Fresh");
    ASSERT_EQ(1, library_->AddUserEntry(&entry, Db(), Table())) << password;
    EXPECT_EQ("NULL", HashOf(name)) << password;
    UserEntry got;
    ASSERT_EQ(1, library_->GetUserEntry(&got, Db(), Table(), name.c_str()));
    EXPECT_STREQ(kNoPassword, got.password);
    // Handing that back keeps "no password".
    ASSERT_EQ(1, library_->SetUserEntry(&got, Db(), Table()));
    EXPECT_EQ("NULL", HashOf(name));
  }
}

TEST_P(AuthOdbcTest, AHashMadeElsewhereVerifies) {
  UserEntry ann = MakeEntry("ann", kNoPassword, "Ann");
  ASSERT_EQ(1, library_->AddUserEntry(&ann, Db(), Table()));
  ASSERT_TRUE(sql_->Execute("UPDATE " + table_ + " SET password_hash = '" +
                            kFixedHash + "'"));
  EXPECT_EQ(1, verify_(Db(), Table(), "ann", "correct horse"));
  EXPECT_EQ(0, verify_(Db(), Table(), "ann", "correct horsf"));
  // Only the first 31 characters of a password count.
  ASSERT_TRUE(sql_->Execute("UPDATE " + table_ + " SET password_hash = '" +
                            kFixedHash31 + "'"));
  EXPECT_EQ(1, verify_(Db(), Table(), "ann", std::string(40, 'p').c_str()));
  EXPECT_EQ(0, verify_(Db(), Table(), "ann", std::string(30, 'p').c_str()));
  // An account without a password matches nothing.
  ASSERT_TRUE(sql_->Execute("UPDATE " + table_ + " SET password_hash = NULL"));
  EXPECT_EQ(0, verify_(Db(), Table(), "ann", std::string(31, 'p').c_str()));
}

TEST_P(AuthOdbcTest, ListsInNameOrderWhateverTheEnginesCollation) {
  UserListNode* head = nullptr;
  ASSERT_EQ(1, library_->GetUserList(&head, Db(), Table()));
  EXPECT_EQ(nullptr, head);  // no users yet

  for (const char* name : {"mary", "Bob", "alice", "a_b", "A.c", "carl"}) {
    UserEntry entry = MakeEntry(name, kNoPassword, name, 10, 20, 0x4);
    ASSERT_EQ(1, library_->AddUserEntry(&entry, Db(), Table()));
  }
  ASSERT_EQ(1, sql_->Execute("UPDATE " + table_ +
                             " SET password_hash = 'x' WHERE name = 'Bob'"));
  ASSERT_EQ(1, library_->GetUserList(&head, Db(), Table()));
  std::vector<std::string> listed;
  for (UserListNode* node = head; node != nullptr; node = node->next) {
    listed.push_back(node->entry.name);
    EXPECT_STREQ(std::strcmp(node->entry.name, "Bob") == 0 ? kMarker
                                                           : kNoPassword,
                 node->entry.password);
    EXPECT_STREQ(node->entry.name, node->entry.fullName);
    EXPECT_EQ(10u, node->entry.maxSpace);
    EXPECT_EQ(20u, node->entry.maxFiles);
    EXPECT_EQ(0x4u, node->entry.flags);
  }
  EXPECT_EQ((std::vector<std::string>{"A.c", "a_b", "alice", "Bob", "carl",
                                      "mary"}),
            listed);
  EXPECT_EQ(1, library_->FreeUserList(&head));
  EXPECT_EQ(nullptr, head);
}

TEST_P(AuthOdbcTest, ListsOneHundredThousandUsers) {
  constexpr int kUsers = 100000;
  UserListNode* head = nullptr;
  ASSERT_EQ(1, library_->GetUserList(&head, Db(), Table()));  // makes it
  std::string insert = GetParam().bulkInsert;
  insert.replace(insert.find("TABLE"), 5, table_);
  ASSERT_TRUE(sql_->Execute(insert));

  ASSERT_EQ(1, library_->GetUserList(&head, Db(), Table()));
  int count = 0;
  int wrong = 0;
  for (UserListNode* node = head; node != nullptr; node = node->next) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "u%06d", count);
    if (std::strcmp(expected, node->entry.name) != 0 ||
        node->entry.maxFiles != static_cast<uint32_t>(count) ||
        node->entry.maxSpace != 1000000000000ULL + count ||
        node->entry.flags != 32) {
      ++wrong;
    }
    ++count;
  }
  EXPECT_EQ(kUsers, count);
  EXPECT_EQ(0, wrong);
  library_->FreeUserList(&head);
}

TEST_P(AuthOdbcTest, HostileNamesNeverReachSqlAsText) {
  // User and full names are bound, whatever they hold.
  const char* names[] = {"o'neil\"; --", "x' OR '1'='1", "a;DROP TABLE b",
                         "\\'", "%_*"};
  for (const char* name : names) {
    UserEntry entry = MakeEntry(name, kNoPassword,
                                "Robert'); DROP TABLE users; --");
    ASSERT_EQ(1, library_->AddUserEntry(&entry, Db(), Table())) << name;
    UserEntry got;
    ASSERT_EQ(1, library_->GetUserEntry(&got, Db(), Table(), name)) << name;
    EXPECT_STREQ(name, got.name);
    EXPECT_STREQ("Robert'); DROP TABLE users; --", got.fullName);
  }
  ASSERT_TRUE(sql_->Execute("UPDATE " + table_ + " SET password_hash = '" +
                            kFixedHash + "'"));
  EXPECT_EQ(1, verify_(Db(), Table(), names[0], "correct horse"));
  UserEntry got;
  EXPECT_EQ(0, library_->GetUserEntry(&got, Db(), Table(), "x"));
  EXPECT_EQ(0, library_->GetUserEntry(&got, Db(), Table(), "%"));
  EXPECT_EQ(1, library_->DeleteUserEntry(Db(), Table(), "X' or '1'='1"));
  EXPECT_EQ("4", Count());

  // A table name is an identifier or nothing.
  const std::string tooLong(65, 't');
  const std::string refused[] = {
      table_ + "; DROP TABLE " + table_,
      table_ + "\" (x); DROP TABLE " + table_ + "; --",
      table_ + "\"", "1abc", "a-b", "a b", "caf\xc3\xa9", tooLong,
  };
  for (const std::string& table : refused) {
    UserEntry entry = MakeEntry("eve", "pw", "Eve");
    UserListNode* head = nullptr;
    EXPECT_EQ(0, library_->AddUserEntry(&entry, Db(), table.c_str())) << table;
    EXPECT_EQ(0, library_->SetUserEntry(&entry, Db(), table.c_str()));
    EXPECT_EQ(0, library_->GetUserEntry(&entry, Db(), table.c_str(), "ann"));
    EXPECT_EQ(0, library_->DeleteUserEntry(Db(), table.c_str(), "ann"));
    EXPECT_EQ(0, library_->GetUserList(&head, Db(), table.c_str()));
    EXPECT_EQ(0, verify_(Db(), table.c_str(), "ann", "pw"));
    EXPECT_EQ(nullptr, head);
  }
  EXPECT_EQ("4", Count());

  // A name that fills its whole field has no room for its NUL: refused.
  UserEntry longName = MakeEntry("", "pw", "Long");
  std::memset(longName.name, 'n', sizeof longName.name);
  EXPECT_EQ(0, library_->AddUserEntry(&longName, Db(), Table()));
  std::string name32(32, 'n');
  EXPECT_EQ(0, library_->GetUserEntry(&got, Db(), Table(), name32.c_str()));
  EXPECT_EQ(0, library_->DeleteUserEntry(Db(), Table(), name32.c_str()));
  EXPECT_EQ("4", Count());
}

TEST_P(AuthOdbcTest, TwentyWritersLoseNoChange) {
  constexpr int kWriters = 20;
  constexpr int kUsersEach = 10;
  UserListNode* head = nullptr;
  ASSERT_EQ(1, library_->GetUserList(&head, Db(), Table()));  // makes it
  std::vector<std::string> commands, outputs;
  for (int i = 0; i < kWriters; ++i) {
    outputs.push_back((dir_ / ("w" + std::to_string(i))).string());
    commands.push_back(WorkerCommand(connection_, "w" + std::to_string(i),
                                     kUsersEach, outputs.back()));
  }
  std::vector<int> status = RunWorkers(commands);
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(0, status[i]) << ReadFile(outputs[i] + ".err");
  }
  size_t reported = 0;
  ExpectReportedChangesStored(outputs, &reported);
  EXPECT_EQ(2u * kWriters * kUsersEach, reported);
  EXPECT_EQ(std::to_string(kWriters * kUsersEach), Count());
}

TEST_P(AuthOdbcTest, AnUnreachableDatabaseFailsEveryCallAndSaysWhyOnce) {
  std::string unreachable =
      std::string(GetParam().name) == "SQLite"
          ? Environment(GetParam().variable) + ";NoCreat=1;Database=" +
                (dir_ / "missing" / "users.db").string()
          : Environment(GetParam().variable) + ";Port=1";
  std::string output = (dir_ / "unreachable").string();
  EXPECT_NE(0, RunCommand(WorkerCommand(unreachable, "u", 5, output)));
  EXPECT_EQ("", ReadFile(output + ".out"));  // nothing reported done
  std::string errors = ReadFile(output + ".err");
  EXPECT_EQ(0u, errors.rfind("dovrelin-auth-odbc: connecting to the database "
                             "failed: [", 0))
      << errors;
  EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;

  UserEntry entry = MakeEntry("ann", "pw", "Ann");
  UserListNode* head = nullptr;
  EXPECT_EQ(0, library_->GetUserList(&head, unreachable.c_str(), Table()));
  EXPECT_EQ(0, library_->AddUserEntry(&entry, "", Table()));
  EXPECT_EQ(0, library_->GetUserEntry(&entry, nullptr, Table(), "ann"));
}

TEST_P(AuthOdbcTest, ADataSourceKeepsTheSettingsOutOfTheRegistry) {
  // Wine's programs cannot change the environment the machine's unixODBC
  // reads.
  if (PathSeparator() == '\\') GTEST_SKIP() << "unixODBC's own environment";
  // The connection string's settings as a data source of odbc.ini (a name
  // of its own: unixODBC keeps what it read of earlier files).
  const std::string dsn = "DSN=source_" + table_;
  std::string ini = "[source_" + table_ + "]\n";
  std::istringstream settings(connection_);
  std::string setting;
  while (std::getline(settings, setting, ';')) {
    // (The PostgreSQL driver's file key for the user is "Username".)
    if (setting.rfind("UID=", 0) == 0) setting = "Username=" + setting.substr(4);
    ini += setting + "\n";
  }
  std::string path = (dir_ / "odbc.ini").string();
  {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fputs(ini.c_str(), file);
    std::fclose(file);
  }
  // putenv keeps the text itself: it lives as long as the process.
  static std::string variable;
  variable = "ODBCINI=" + path;
  putenv(&variable[0]);

  UserEntry ann = MakeEntry("ann", kNoPassword, "Ann", 1, 2, 3);
  ASSERT_EQ(1, library_->AddUserEntry(&ann, dsn.c_str(), Table()));
  UserEntry got;
  ASSERT_EQ(1, library_->GetUserEntry(&got, Db(), Table(), "ann"));
  EXPECT_STREQ("Ann", got.fullName);
  EXPECT_EQ(1, library_->DeleteUserEntry(dsn.c_str(), Table(), "ann"));
}

TEST_P(AuthOdbcTest, AServerStoppedMidwayReportsNothingItDidNotStore) {
  std::string control = Environment("DOVRELIN_TEST_PG_CONTROL");
  if (std::string(GetParam().name) != "PostgreSQL" || control.empty()) {
    GTEST_SKIP() << "needs a server the test may stop";
  }
  constexpr int kWriters = 4;
  UserListNode* head = nullptr;
  ASSERT_EQ(1, library_->GetUserList(&head, Db(), Table()));  // makes it
  std::vector<std::string> commands, outputs;
  for (int i = 0; i < kWriters; ++i) {
    outputs.push_back((dir_ / ("m" + std::to_string(i))).string());
    commands.push_back(WorkerCommand(connection_, "m" + std::to_string(i),
                                     1000000, outputs.back()));
  }
  std::vector<int> status;
  std::atomic<bool> finished{false};
  std::thread writers([&] {
    status = RunWorkers(commands);
    finished = true;
  });
  // Stop the server once the writers are well under way.
  while (!finished && std::atoi(Count().c_str()) < 200) {
    std::this_thread::yield();
  }
  int paused = std::system((control + " pause").c_str());
  writers.join();
  sql_.reset();
  int resumed = std::system((control + " resume").c_str());
  ASSERT_EQ(0, paused);
  ASSERT_EQ(0, resumed);
  sql_ = std::make_unique<SqlClient>(connection_);
  ASSERT_TRUE(sql_->connected());

  size_t reported = 0;
  ExpectReportedChangesStored(outputs, &reported);
  EXPECT_GE(reported, 200u);
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_NE(0, status[i]);  // each saw the failures
    std::string errors = ReadFile(outputs[i] + ".err");
    EXPECT_EQ(0u, errors.rfind("dovrelin-auth-odbc: ", 0)) << errors;
    EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
  }
  // The library's own connection finds the server again.
  UserEntry after = MakeEntry("after", kNoPassword, "After");
  EXPECT_EQ(1, library_->AddUserEntry(&after, Db(), Table()));
}

// Two servers change one user at once, each from what it read: the
// changes of different fields both hold, in whichever order they come.
// The interleaving is the test's own: two copies of the library, called in
// turn.
TEST_P(AuthOdbcTest, ConcurrentChangesOfDifferentFieldsBothHold) {
  AuthLibrary* other = OtherProcessLibrary("second-server");
  ASSERT_NE(nullptr, other);
  UserEntry ann = MakeEntry("ann", kNoPassword, "Ann", 1000, 1, 0x20);
  ASSERT_EQ(1, library_->AddUserEntry(&ann, Db(), Table()));

  // A modify on each server: read, change one field, store.
  UserEntry first, second;
  ASSERT_EQ(1, library_->GetUserEntry(&first, Db(), Table(), "ann"));
  ASSERT_EQ(1, other->GetUserEntry(&second, Db(), Table(), "ann"));
  first.maxFiles = 42;
  ASSERT_EQ(1, library_->SetUserEntry(&first, Db(), Table()));
  std::strcpy(second.fullName, "Ann Lind");
  ASSERT_EQ(1, other->SetUserEntry(&second, Db(), Table()));
  EXPECT_EQ("Ann Lind|1000|42|32", RowOf("ann"));

  // A password set elsewhere after both read "no password": a store that
  // hands the placeholder back changes the flags and keeps the password.
  ASSERT_EQ(1, library_->GetUserEntry(&first, Db(), Table(), "ann"));
  ASSERT_STREQ(kNoPassword, first.password);
  ASSERT_TRUE(sql_->Execute("UPDATE " + table_ + " SET password_hash = '" +
                            kFixedHash + "'"));
  first.flags |= 0x4;
  ASSERT_EQ(1, library_->SetUserEntry(&first, Db(), Table()));
  EXPECT_EQ(kFixedHash, HashOf("ann"));
  EXPECT_EQ("Ann Lind|1000|42|36", RowOf("ann"));

  // Modify-all stores each user of a list fetched before: a full name
  // changed on the other server since stays.
  UserListNode* head = nullptr;
  ASSERT_EQ(1, library_->GetUserList(&head, Db(), Table()));
  ASSERT_NE(nullptr, head);
  ASSERT_EQ(1, other->GetUserEntry(&second, Db(), Table(), "ann"));
  std::strcpy(second.fullName, "Ann Berg");
  ASSERT_EQ(1, other->SetUserEntry(&second, Db(), Table()));
  UserEntry listed = head->entry;
  listed.maxSpace = 7;
  ASSERT_EQ(1, library_->SetUserEntry(&listed, Db(), Table()));
  library_->FreeUserList(&head);
  EXPECT_EQ("Ann Berg|7|42|36", RowOf("ann"));
  EXPECT_EQ(kFixedHash, HashOf("ann"));

  // A store that changes nothing holds for a user that is there, and not
  // for one that is gone.
  ASSERT_EQ(1, library_->GetUserEntry(&first, Db(), Table(), "ann"));
  EXPECT_EQ(1, library_->SetUserEntry(&first, Db(), Table()));
  ASSERT_EQ(1, other->DeleteUserEntry(Db(), Table(), "ann"));
  EXPECT_EQ(0, library_->SetUserEntry(&first, Db(), Table()));
  EXPECT_EQ("0", Count());
}

// A table whose check refuses the values: the host's add and modify print
// their failure lines, nothing is stored, and the database's reason is on
// standard error once.
TEST_P(AuthOdbcTest, AChangeTheTableRefusesIsReportedFailed) {
  ASSERT_TRUE(sql_->Execute(
      "CREATE TABLE " + table_ +
      " (name_key VARCHAR(31) NOT NULL PRIMARY KEY, name VARCHAR(31) NOT "
      "NULL, password_hash VARCHAR(128), full_name VARCHAR(80), max_space "
      "BIGINT NOT NULL, max_files BIGINT NOT NULL CHECK (max_files < 100), "
      "flags BIGINT NOT NULL)"));
  ASSERT_TRUE(sql_->Execute("INSERT INTO " + table_ +
                            " VALUES ('chk1', 'chk1', NULL, 'Chk', 0, 5, 32)"));
  // A library of this test's own: the first failure of its process is the
  // one reported.
  AuthLibrary* library = OtherProcessLibrary("refusing");
  ASSERT_NE(nullptr, library);
  std::string path = BuiltLibrary(DOVRELIN_AUTH_ODBC_LIBRARY);
  path = (dir_ / ("refusing" + std::filesystem::path(path).extension().string()))
             .string();

  MemoryRegistry registry;
  auto set = [&](const char* key, const char* name, uint32_t type,
                 const void* data, uint32_t size) {
    RegKey handle = nullptr;
    ASSERT_EQ(kRegSuccess,
              registry.CreateKey(registry.Root(), key, &handle, nullptr));
    ASSERT_EQ(kRegSuccess, registry.SetValue(handle, name, type, data, size));
    registry.CloseKey(handle);
  };
  auto text = [&](const char* key, const char* name, const std::string& value) {
    set(key, name, kRegSz, value.c_str(),
        static_cast<uint32_t>(value.size() + 1));
  };
  const char* host = "Software\\Orvane\\Kestrix\\Domains\\sales";
  const uint32_t flags = 0x820020;  // users from a library, no directories
  text("Software\\Orvane\\Kestrix\\Global", "HostName", "sales");
  set(host, "FtpFlags", kRegDword, &flags, sizeof flags);
  text(host, "FtpTopDirectory", dir_.string());
  text(host, "FtpExtAuthDLL", path);
  text(host, "FtpExtAuthDSN", connection_);
  text(host, "FtpExtAuthTable", table_);

  std::string out;
  ::testing::internal::CaptureStderr();
  {
    ServerConfig server(registry);
    Session session(server, nullptr, &out);
    AddUserCmd(session, "sales", "chk2", "", "", -1, 500, -1);
    ModifyUserCmd(session, "sales", "chk1", "", "", -1, -1, 600, -1);
    ModifyUserCmd(session, "sales", "chk1", "", "Checked", -1, -1, -1, -1);
  }
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      "ERR: failed to save user chk2 on sales\n"
      "ERR: failed to save user chk1 on sales\n"
      "OK: user chk1 modified in sales\n",
      out);
  EXPECT_EQ("Checked|0|5|32", RowOf("chk1"));
  EXPECT_EQ("0", Count("name_key = 'chk2'"));
  EXPECT_EQ(0u, errors.rfind("dovrelin-auth-odbc: storing a user failed: [",
                             0))
      << errors;
  EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
  // The refused row may be quoted by the engine (PostgreSQL's "Failing row
  // contains ..."): never with the new password's hash.
  EXPECT_EQ(std::string::npos, errors.find("$pbkdf2-sha256$")) << errors;
}

INSTANTIATE_TEST_SUITE_P(Drivers, AuthOdbcTest, ::testing::ValuesIn(kDatabases),
                         [](const ::testing::TestParamInfo<Database>& info) {
                           return std::string(info.param.name);
                         });

TEST(AuthOdbcExportsTest, OnlyTheDocumentedEntryPoints) {
  AuthLibrary* library =
      GetAuthLibrary(BuiltLibrary(DOVRELIN_AUTH_ODBC_LIBRARY).c_str());
  ASSERT_NE(nullptr, library);
  for (const char* name : {"GetUserEntry", "SetUserEntry", "AddUserEntry",
                           "DeleteUserEntry", "GetUserList", "FreeUserList",
                           "VerifyUserPassword"}) {
    EXPECT_NE(nullptr, FindLibraryExport(library->module, name)) << name;
  }
  for (const char* name : {"Connect", "MakePasswordHash", "AuthCheckTableName",
                           "AuthPbkdf2Sha256", "Run"}) {
    EXPECT_EQ(nullptr, FindLibraryExport(library->module, name)) << name;
  }
}

}  // namespace
