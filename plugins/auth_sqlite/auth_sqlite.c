/*
 * dovrelin-auth-sqlite: an external authentication library that keeps a
 * host's users in an SQLite database file.
 *
 *   data source ("FtpExtAuthDSN")   path of the database file
 *   table       ("FtpExtAuthTable") name of the table; "users" when empty
 *
 * The table is created when first needed. A table name is used only when it
 * is a plain identifier ([A-Za-z_][A-Za-z0-9_]*, at most 64 characters);
 * every other text reaches SQL only as a bound parameter.
 *
 * Passwords are never stored as typed: a password is kept as a salted
 * yescrypt hash ("$y$", or SHA-512 crypt "$6$" where the system's crypt
 * library lacks yescrypt). GetUserEntry and GetUserList hand out
 * AUTH_PASSWORD_MARKER in place of a stored hash, and AUTH_NO_PASSWORD for
 * an account without a password; SetUserEntry given the marker keeps the
 * stored hash, and given AUTH_NO_PASSWORD or an empty text removes the password (such an
 * account cannot log in).
 *
 * Several processes may share one database: it runs in WAL mode with a busy
 * timeout, and every change is a single statement (one transaction).
 * SetUserEntry writes only the fields in which the entry differs from what
 * this process last read or wrote of the user (common/seen_users.h), so
 * that processes changing different fields of one user keep each other's
 * change. A change the database refuses or fails gives 0, and the first
 * such failure of the process writes SQLite's reason to standard error,
 * prefixed with the library's name (an add whose name is taken says
 * nothing).
 *
 * Besides the six exports of dovrelin/auth_plugin.h the library exports
 * VerifyUserPassword for servers that check a login; Dovrelin itself does
 * not use it. Nothing else is exported (see common/auth_exports.map).
 */
#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "auth_common.h"
#include "seen_users.h"

#define LIBRARY_NAME "dovrelin-auth-sqlite"
#define SQL_SIZE 512
#define BUSY_TIMEOUT_MS 30000
#define HASH_SIZE CRYPT_OUTPUT_SIZE
#define SETTING_SIZE CRYPT_GENSALT_OUTPUT_SIZE
/* The database holds password hashes: readable by its owner only. */
#define STORE_FILE_MODE 0600

/* One open connection, reused while calls name the same database file.
 * The lock serialises calls from several threads of one process. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static sqlite3* g_db = NULL;
static char* g_dbPath = NULL;
static int g_reported = 0;

/* Writes the reason of a failed change to standard error, once per
 * process. */
static void ReportFailure(const char* what, sqlite3* db) {
  if (g_reported) return;
  g_reported = 1;
  fprintf(stderr, "%s: %s failed: %s\n", LIBRARY_NAME, what,
          db != NULL ? sqlite3_errmsg(db) : "no database");
  fflush(stderr);
}

static void CloseStore(void) {
  if (g_db != NULL) sqlite3_close(g_db);
  g_db = NULL;
  free(g_dbPath);
  g_dbPath = NULL;
}

__attribute__((destructor)) static void CloseStoreAtUnload(void) {
  pthread_mutex_lock(&g_lock);
  CloseStore();
  pthread_mutex_unlock(&g_lock);
}

static int Execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, NULL, NULL, NULL) == SQLITE_OK;
}

/* Creates the database file, empty, with STORE_FILE_MODE whatever the
 * umask, unless it exists (an existing file keeps its mode). SQLite gives
 * its WAL and shared-memory files the mode of the database file. 0 when the
 * file can be neither created nor found. */
static int CreateStoreFile(const char* path) {
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, STORE_FILE_MODE);
  if (fd < 0) return errno == EEXIST;
  fchmod(fd, STORE_FILE_MODE);
  close(fd);
  return 1;
}

/* The connection to `dataSource`, opened if need be; NULL when it cannot
 * be opened. Call with g_lock held. */
static sqlite3* OpenStore(const char* dataSource) {
  sqlite3* db = NULL;
  if (dataSource == NULL || dataSource[0] == '\0') return NULL;
  if (g_db != NULL && strcmp(g_dbPath, dataSource) == 0) return g_db;
  CloseStore();
  g_dbPath = strdup(dataSource);
  if (g_dbPath == NULL) return NULL;
  if (strcmp(dataSource, ":memory:") != 0 && !CreateStoreFile(dataSource)) {
    CloseStore();
    return NULL;
  }
  /* Plain file names only: no SQLITE_OPEN_URI. */
  if (sqlite3_open_v2(dataSource, &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL) !=
      SQLITE_OK) {
    sqlite3_close(db);
    CloseStore();
    return NULL;
  }
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
  sqlite3_extended_result_codes(db, 1);
  /* WAL lets readers and one writer of several processes work side by
   * side; if it cannot be switched on, the rollback journal with the busy
   * timeout still keeps every change. */
  Execute(db, "PRAGMA journal_mode=WAL");
  g_db = db;
  return g_db;
}

/* Opens the store and makes sure the table exists. */
static sqlite3* OpenTable(const char* dataSource, const char* table) {
  char sql[SQL_SIZE];
  sqlite3* db = OpenStore(dataSource);
  if (db == NULL) return NULL;
  snprintf(sql, sizeof sql,
           "CREATE TABLE IF NOT EXISTS \"%s\" ("
           "name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, "
           "password_hash TEXT, "
           "full_name TEXT NOT NULL DEFAULT '', "
           "max_space INTEGER NOT NULL DEFAULT 0, "
           "max_files INTEGER NOT NULL DEFAULT 0, "
           "flags INTEGER NOT NULL DEFAULT 0)",
           table);
  if (!Execute(db, sql)) return NULL;
  return db;
}

static sqlite3_stmt* Prepare(sqlite3* db, const char* format,
                             const char* table) {
  char sql[SQL_SIZE];
  sqlite3_stmt* statement = NULL;
  snprintf(sql, sizeof sql, format, table);
  if (sqlite3_prepare_v2(db, sql, -1, &statement, NULL) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return NULL;
  }
  return statement;
}

/* Hashes the typed password (at most 31 characters) into `hash`. */
static int HashPassword(const char* typed, char hash[HASH_SIZE]) {
  char setting[SETTING_SIZE];
  struct crypt_data* work;
  const char* result;
  int ok = 0;
  /* A null random source: the crypt library takes its salt from the
   * system's secure random source. */
  if (crypt_gensalt_rn("$y$", 0, NULL, 0, setting, sizeof setting) == NULL &&
      crypt_gensalt_rn("$6$", 0, NULL, 0, setting, sizeof setting) == NULL) {
    return 0;
  }
  work = calloc(1, sizeof *work);
  if (work == NULL) return 0;
  result = crypt_r(typed, setting, work);
  if (result != NULL && result[0] != '*' && strlen(result) < HASH_SIZE) {
    memcpy(hash, result, strlen(result) + 1);
    ok = 1;
  }
  AuthWipe(work, sizeof *work);
  free(work);
  return ok;
}

/* Decides what the entry's password field asks for; for AUTH_SET_HASH the
 * new hash is in `hash`. Hashing is slow, so it is done before the
 * database is locked. */
static int ReadPassword(const DovrelinUserEntry* entry,
                        enum AuthPasswordAction* action,
                        char hash[HASH_SIZE]) {
  char typed[DOVRELIN_ENTRY_PASSWORD_SIZE];
  int ok;
  *action = AuthReadPasswordField(entry, typed);
  if (*action != AUTH_SET_HASH) return 1;
  ok = HashPassword(typed, hash);
  AuthWipe(typed, sizeof typed);
  return ok;
}

static void CopyColumnText(char* field, size_t fieldSize, size_t maxLength,
                           sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  AuthCopyText(field, fieldSize, maxLength, (const char*)text,
               (size_t)sqlite3_column_bytes(statement, column));
}

/* Fills an entry from a row of (name, has hash, full name, max space,
 * max files, flags). */
static void FillEntry(DovrelinUserEntry* entry, sqlite3_stmt* statement) {
  CopyColumnText(entry->name, sizeof entry->name, AUTH_NAME_MAX_LENGTH,
                 statement, 0);
  AuthSetPasswordField(entry, sqlite3_column_int(statement, 1));
  CopyColumnText(entry->fullName, sizeof entry->fullName,
                 DOVRELIN_ENTRY_FULL_NAME_MAX, statement, 2);
  entry->maxSpace = (uint64_t)sqlite3_column_int64(statement, 3);
  entry->maxFiles = (uint32_t)sqlite3_column_int64(statement, 4);
  entry->flags = (uint32_t)sqlite3_column_int64(statement, 5);
}

#define SELECT_COLUMNS \
  "SELECT name, password_hash IS NOT NULL, full_name, max_space, " \
  "max_files, flags FROM \"%s\""

int32_t GetUserEntry(DovrelinUserEntry* entry, const char* dataSource,
                     const char* table, const char* userName) {
  char tableName[AUTH_TABLE_NAME_SIZE];
  sqlite3* db;
  sqlite3_stmt* statement;
  int32_t found = 0;
  if (entry == NULL || !AuthCheckTableName(table, tableName) ||
      !AuthCheckUserName(userName)) {
    return 0;
  }
  pthread_mutex_lock(&g_lock);
  AuthSeenUse(dataSource);
  db = OpenTable(dataSource, tableName);
  statement = db ? Prepare(db, SELECT_COLUMNS " WHERE name = ?1", tableName)
                 : NULL;
  if (statement != NULL) {
    sqlite3_bind_text(statement, 1, userName, -1, SQLITE_STATIC);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      FillEntry(entry, statement);
      AuthSeenRemember(tableName, entry);
      found = 1;
    }
    sqlite3_finalize(statement);
  }
  pthread_mutex_unlock(&g_lock);
  return found;
}

/* Binds the values every change stores: ?2 full name, ?3 max space,
 * ?4 max files, ?5 flags; ?1 is the name. */
static void BindValues(sqlite3_stmt* statement,
                       const DovrelinUserEntry* entry, size_t nameLength) {
  sqlite3_bind_text(statement, 1, entry->name, (int)nameLength,
                    SQLITE_STATIC);
  sqlite3_bind_text(statement, 2, entry->fullName,
                    (int)AuthFullNameLength(entry), SQLITE_STATIC);
  sqlite3_bind_int64(statement, 3, (sqlite3_int64)entry->maxSpace);
  sqlite3_bind_int64(statement, 4, (sqlite3_int64)entry->maxFiles);
  sqlite3_bind_int64(statement, 5, (sqlite3_int64)entry->flags);
}

/* "UPDATE table SET a = ?2, b = ?3 WHERE name = ?1" for the fields in
 * `changed` (at least one), with the parameter numbers of BindValues
 * (?6: the hash). */
static void BuildSetSql(char sql[SQL_SIZE], const char* table,
                        unsigned changed) {
  static const struct {
    unsigned field;
    const char* assignment;
  } kColumns[] = {
      {AUTH_CHANGED_FULL_NAME, "full_name = ?2"},
      {AUTH_CHANGED_MAX_SPACE, "max_space = ?3"},
      {AUTH_CHANGED_MAX_FILES, "max_files = ?4"},
      {AUTH_CHANGED_FLAGS, "flags = ?5"},
      {AUTH_CHANGED_PASSWORD, "password_hash = ?6"},
  };
  size_t length = (size_t)snprintf(sql, SQL_SIZE, "UPDATE \"%s\" SET", table);
  const char* separator = " ";
  for (size_t i = 0; i < sizeof kColumns / sizeof kColumns[0]; ++i) {
    if ((changed & kColumns[i].field) == 0 || length >= SQL_SIZE) continue;
    length += (size_t)snprintf(sql + length, SQL_SIZE - length, "%s%s",
                               separator, kColumns[i].assignment);
    separator = ", ";
  }
  if (length < SQL_SIZE) {
    snprintf(sql + length, SQL_SIZE - length, " WHERE name = ?1");
  }
}

int32_t SetUserEntry(DovrelinUserEntry* entry, const char* dataSource,
                     const char* table) {
  char tableName[AUTH_TABLE_NAME_SIZE];
  char hash[HASH_SIZE];
  char key[DOVRELIN_ENTRY_NAME_SIZE];
  char sql[SQL_SIZE];
  enum AuthPasswordAction action;
  DovrelinUserEntry base;
  DovrelinUserEntry after;
  int hasBase;
  unsigned changed;
  size_t nameLength;
  sqlite3* db;
  sqlite3_stmt* statement;
  int32_t stored = 0;
  if (entry == NULL || !AuthCheckTableName(table, tableName) ||
      !AuthEntryNameLength(entry, &nameLength) ||
      !ReadPassword(entry, &action, hash)) {
    return 0;
  }
  for (size_t i = 0; i < nameLength; ++i) key[i] = AuthLowerAscii(entry->name[i]);
  key[nameLength] = '\0';
  pthread_mutex_lock(&g_lock);
  AuthSeenUse(dataSource);
  hasBase = AuthSeenFind(tableName, key, &base);
  if (hasBase) {
    changed = AuthChangedFields(&base, entry, action);
  } else {
    changed = AUTH_CHANGED_ALL;
    if (action == AUTH_KEEP_HASH) changed &= ~AUTH_CHANGED_PASSWORD;
  }
  db = OpenTable(dataSource, tableName);
  if (db != NULL) {
    /* Nothing to write: the store holds when the user is there. */
    if (changed == 0) {
      statement = Prepare(db, "SELECT 1 FROM \"%s\" WHERE name = ?1",
                          tableName);
    } else {
      BuildSetSql(sql, tableName, changed);
      statement = Prepare(db, "%s", sql);
    }
    if (statement != NULL) {
      int rc;
      /* (Parameters the statement does not name are not bound.) */
      BindValues(statement, entry, nameLength);
      if (action == AUTH_SET_HASH) {
        sqlite3_bind_text(statement, 6, hash, -1, SQLITE_STATIC);
      } else if (action == AUTH_CLEAR_HASH) {
        sqlite3_bind_null(statement, 6);
      }
      rc = sqlite3_step(statement);
      if (changed == 0) {
        stored = rc == SQLITE_ROW;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
          ReportFailure("storing a user", db);
        }
      } else if (rc == SQLITE_DONE) {
        stored = sqlite3_changes(db) > 0;
      } else {
        ReportFailure("storing a user", db);
      }
      sqlite3_finalize(statement);
    }
  }
  if (stored && (hasBase || action != AUTH_KEEP_HASH)) {
    AuthSeenAfterChange(hasBase ? &base : NULL, entry, action, &after);
    AuthSeenRemember(tableName, &after);
  } else {
    /* (A kept hash of a user never seen: whether there is one is not
     * known.) */
    AuthSeenForget(tableName, key);
  }
  pthread_mutex_unlock(&g_lock);
  AuthWipe(hash, sizeof hash);
  return stored;
}

int32_t AddUserEntry(DovrelinUserEntry* entry, const char* dataSource,
                     const char* table) {
  char tableName[AUTH_TABLE_NAME_SIZE];
  char hash[HASH_SIZE];
  enum AuthPasswordAction action;
  size_t nameLength;
  sqlite3* db;
  sqlite3_stmt* statement;
  int32_t added = 0;
  if (entry == NULL || !AuthCheckTableName(table, tableName) ||
      !AuthEntryNameLength(entry, &nameLength) ||
      !ReadPassword(entry, &action, hash)) {
    return 0;
  }
  pthread_mutex_lock(&g_lock);
  db = OpenTable(dataSource, tableName);
  statement = db ? Prepare(db,
                           "INSERT INTO \"%s\" (name, full_name, max_space, "
                           "max_files, flags, password_hash) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                           tableName)
                 : NULL;
  if (statement != NULL) {
    BindValues(statement, entry, nameLength);
    /* A new user has no hash to keep: the marker adds no password. */
    if (action == AUTH_SET_HASH) {
      sqlite3_bind_text(statement, 6, hash, -1, SQLITE_STATIC);
    } else {
      sqlite3_bind_null(statement, 6);
    }
    /* A user of that name (in any case) already there: not added, and
     * nothing to report. */
    int rc = sqlite3_step(statement);
    added = rc == SQLITE_DONE;
    if (!added && sqlite3_extended_errcode(db) != SQLITE_CONSTRAINT_PRIMARYKEY) {
      ReportFailure("adding a user", db);
    }
    if (added) {
      DovrelinUserEntry seen;
      AuthSeenAfterChange(NULL, entry,
                          action == AUTH_SET_HASH ? AUTH_SET_HASH
                                                  : AUTH_CLEAR_HASH,
                          &seen);
      AuthSeenRemember(tableName, &seen);
    }
    sqlite3_finalize(statement);
  }
  pthread_mutex_unlock(&g_lock);
  AuthWipe(hash, sizeof hash);
  return added;
}

int32_t DeleteUserEntry(const char* dataSource, const char* table,
                        const char* userName) {
  char tableName[AUTH_TABLE_NAME_SIZE];
  sqlite3* db;
  sqlite3_stmt* statement;
  int32_t deleted = 0;
  if (!AuthCheckTableName(table, tableName) || !AuthCheckUserName(userName)) return 0;
  pthread_mutex_lock(&g_lock);
  db = OpenTable(dataSource, tableName);
  statement =
      db ? Prepare(db, "DELETE FROM \"%s\" WHERE name = ?1", tableName) : NULL;
  if (statement != NULL) {
    sqlite3_bind_text(statement, 1, userName, -1, SQLITE_STATIC);
    if (sqlite3_step(statement) == SQLITE_DONE && sqlite3_changes(db) > 0) {
      char key[DOVRELIN_ENTRY_NAME_SIZE];
      size_t length = strlen(userName);
      for (size_t i = 0; i < length; ++i) key[i] = AuthLowerAscii(userName[i]);
      key[length] = '\0';
      AuthSeenForget(tableName, key);
      deleted = 1;
    }
    sqlite3_finalize(statement);
  }
  pthread_mutex_unlock(&g_lock);
  return deleted;
}

/* The list is one block of nodes in name order (see auth_common.h). */
int32_t GetUserList(DovrelinUserNode** head, const char* dataSource,
                    const char* table) {
  char tableName[AUTH_TABLE_NAME_SIZE];
  sqlite3* db;
  sqlite3_stmt* statement;
  AuthListBuilder list = {NULL, 0, 0};
  int rc = SQLITE_ERROR;
  if (head == NULL || !AuthCheckTableName(table, tableName)) return 0;
  pthread_mutex_lock(&g_lock);
  AuthSeenUse(dataSource);
  db = OpenTable(dataSource, tableName);
  statement = db ? Prepare(db, SELECT_COLUMNS " ORDER BY name", tableName)
                 : NULL;
  if (statement != NULL) {
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      DovrelinUserNode* node = AuthListAppend(&list);
      if (node == NULL) {
        rc = SQLITE_NOMEM;
        break;
      }
      FillEntry(&node->entry, statement);
    }
    sqlite3_finalize(statement);
  }
  /* (The block of nodes becomes the head as it is.) */
  if (rc == SQLITE_DONE) AuthSeenRememberList(tableName, list.nodes, list.count);
  pthread_mutex_unlock(&g_lock);
  if (rc != SQLITE_DONE) {
    AuthListDiscard(&list);
    return 0;
  }
  *head = AuthListFinish(&list);
  return 1;
}

int32_t FreeUserList(DovrelinUserNode** head) {
  if (head != NULL) {
    pthread_mutex_lock(&g_lock);
    AuthSeenForgetList(*head);
    pthread_mutex_unlock(&g_lock);
  }
  return AuthFreeList(head);
}

/* 1 when `password` (its first 31 characters, as the system keeps them)
 * matches the stored hash of the user; 0 for a wrong password, a user
 * without a password, or no such user. */
int32_t VerifyUserPassword(const char* dataSource, const char* table,
                           const char* userName, const char* password) {
  char tableName[AUTH_TABLE_NAME_SIZE];
  char stored[HASH_SIZE];
  char typed[DOVRELIN_ENTRY_PASSWORD_SIZE];
  struct crypt_data* work;
  const char* result;
  sqlite3* db;
  sqlite3_stmt* statement;
  size_t length;
  int found = 0;
  int32_t match = 0;
  if (password == NULL || !AuthCheckTableName(table, tableName) ||
      !AuthCheckUserName(userName)) {
    return 0;
  }
  pthread_mutex_lock(&g_lock);
  db = OpenTable(dataSource, tableName);
  statement = db ? Prepare(db,
                           "SELECT password_hash FROM \"%s\" "
                           "WHERE name = ?1 AND password_hash IS NOT NULL",
                           tableName)
                 : NULL;
  if (statement != NULL) {
    sqlite3_bind_text(statement, 1, userName, -1, SQLITE_STATIC);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      length = (size_t)sqlite3_column_bytes(statement, 0);
      if (text != NULL && length > 0 && length < sizeof stored) {
        memcpy(stored, text, length + 1);
        found = 1;
      }
    }
    sqlite3_finalize(statement);
  }
  pthread_mutex_unlock(&g_lock);
  if (!found) return 0;

  if (AuthTypedPassword(password, typed)) {
    work = calloc(1, sizeof *work);
    if (work != NULL) {
      result = crypt_r(typed, stored, work);
      match = result != NULL && result[0] != '*' &&
              AuthSameSecret(result, stored);
      AuthWipe(work, sizeof *work);
      free(work);
    }
  }
  AuthWipe(typed, sizeof typed);
  return match;
}
