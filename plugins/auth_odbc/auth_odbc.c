/*
 * dovrelin-auth-odbc: an external authentication library that keeps a
 * host's users in any database reached through ODBC (odbc32 on Windows,
 * unixODBC elsewhere), so that several servers share one set of users.
 *
 *   data source ("FtpExtAuthDSN")   an ODBC connection string
 *                                   ("DSN=ftpusers", "Driver={...};...")
 *   table       ("FtpExtAuthTable") name of the table; "users" when empty
 *
 * The table is created when first needed, with portable SQL types. Beside
 * the name as given it keeps `name_key`, the name in ASCII lower case, as
 * its primary key: names are unique without regard to letter case on every
 * engine, whatever its collation. A table name is used only when it is a
 * plain identifier; every other text reaches SQL only as a bound parameter.
 *
 * Passwords are kept only as PBKDF2-HMAC-SHA-256 hashes in their modular
 * text form (password_hash.h), with the marker and placeholder rules that
 * all libraries of this tree share (auth_common.h).
 *
 * Each call is one statement in autocommit mode, so one transaction: a
 * change is stored whole or not at all. A statement that the engine rolls
 * back for a serialization failure or a deadlock (SQLSTATE class 40) is
 * run again, at most ATTEMPTS_MAX times in all. A change the table refuses
 * (a constraint, class 23) gives 0 with its reason, except an add whose
 * name is taken, which gives 0 quietly.
 *
 * SetUserEntry writes only the fields in which the entry differs from what
 * this process last read or wrote of the user (common/seen_users.h), so
 * that two servers changing different fields of one user at once both keep
 * their change; a field both change holds the later store's value.
 *
 * One connection per process, kept while calls name the same connection
 * string; calls from several threads are serialised. A call that finds the
 * database unreachable, or that fails for any other reason than a name
 * already taken, gives 0 and drops the connection; a failure on a
 * connection kept from an earlier call is tried once more on a new one
 * (the database may have restarted meanwhile). The first such failure of
 * the process writes the driver's diagnostic to standard error, prefixed
 * with the library's name.
 *
 * Besides the six exports of dovrelin/auth_plugin.h the library exports
 * VerifyUserPassword; nothing else (see common/auth_exports.map and .def).
 */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "auth_common.h"
#include "odbc_system.h"
#include "password_hash.h"
#include "seen_users.h"

#define LIBRARY_NAME "dovrelin-auth-odbc"
#define ATTEMPTS_MAX 8
#define SQL_SIZE 640
#define QUOTE_SIZE 8
#define STATE_SIZE 6
#define MESSAGE_SIZE 512
#define DIAGNOSTIC_SIZE (MESSAGE_SIZE + 128)
#define CONNECTION_OUT_SIZE 1024
#define LOGIN_TIMEOUT_SECONDS 30
/* Declared sizes of the text columns. */
#define NAME_COLUMN_SIZE AUTH_NAME_MAX_LENGTH
#define FULL_NAME_COLUMN_SIZE DOVRELIN_ENTRY_FULL_NAME_MAX
#define HASH_COLUMN_SIZE 128
/* Buffers for texts read back: room for a multi-byte encoding of the
 * longest text; anything longer is cut to its field anyway. */
#define NAME_BUFFER_SIZE (4 * AUTH_NAME_MAX_LENGTH + 1)
#define FULL_NAME_BUFFER_SIZE (4 * DOVRELIN_ENTRY_FULL_NAME_MAX + 1)

/* How one attempt of a call ended. */
enum Outcome {
  DONE,      /* the call did what it asks */
  NOT_DONE,  /* the statement ran: no such user, or the name is taken */
  REFUSED,   /* the database refused the change (a constraint of the
                table): not tried again, its reason reported */
  CONFLICT,  /* rolled back by the engine for a conflict: try again */
  FAILED     /* the database failed or could not be reached */
};

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static SQLHENV g_env = SQL_NULL_HENV;
static SQLHDBC g_dbc = SQL_NULL_HDBC;
static char* g_dataSource = NULL;
/* The driver's identifier quote ("" when it has none). */
static char g_quote[QUOTE_SIZE];
/* A table known to exist on the current connection ("" for none). */
static char g_knownTable[AUTH_TABLE_NAME_SIZE];
static int g_reported = 0;

/* The diagnostic of the last failure, written to standard error when the
 * call fails in the end ("" for none). */
static char g_diagnostic[DIAGNOSTIC_SIZE];

/* Replaces every hash text in `text` by "(hash)": an engine may quote the
 * row it refused (PostgreSQL: "Failing row contains (...)"), and a
 * password's hash goes to no one's standard error. */
static void HideHashes(char* text) {
  static const char kHidden[] = "(hash)";
  const size_t prefix = strlen(PASSWORD_HASH_PREFIX);
  char* read = text;
  char* write = text;
  while (*read != '\0') {
    if (strncmp(read, PASSWORD_HASH_PREFIX, prefix) == 0) {
      /* The hidden text is shorter than the prefix: `write` stays behind
       * `read`. */
      memcpy(write, kHidden, sizeof kHidden - 1);
      write += sizeof kHidden - 1;
      read += prefix;
      while (*read != '\0' && strchr(" ,;)'\"", *read) == NULL) ++read;
    } else {
      *write++ = *read++;
    }
  }
  *write = '\0';
}

/* Keeps the first diagnostic record of `handle` as the reason of a
 * failure of `what`. */
static void NoteFailure(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  SQLCHAR state[STATE_SIZE] = "";
  SQLCHAR message[MESSAGE_SIZE] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (handle == SQL_NULL_HANDLE ||
      !SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message,
                                   sizeof message, &length))) {
    snprintf(g_diagnostic, sizeof g_diagnostic,
             "%s failed (no diagnostic from the driver)", what);
    return;
  }
  /* One line: drivers write some messages over several. */
  for (SQLCHAR* at = message; *at != '\0'; ++at) {
    if (*at == '\n' || *at == '\r' || *at == '\t') *at = ' ';
  }
  HideHashes((char*)message);
  snprintf(g_diagnostic, sizeof g_diagnostic, "%s failed: [%s] %s", what,
           (const char*)state, (const char*)message);
  AuthWipe(message, sizeof message);
}

/* Writes the kept diagnostic to standard error, once per process. */
static void ReportFailure(void) {
  if (g_reported || g_diagnostic[0] == '\0') return;
  g_reported = 1;
  fprintf(stderr, "%s: %s\n", LIBRARY_NAME, g_diagnostic);
  fflush(stderr);
}

/* The SQLSTATE of the first diagnostic record ("" when there is none). */
static void StateOf(SQLSMALLINT type, SQLHANDLE handle,
                    char state[STATE_SIZE]) {
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLCHAR message[MESSAGE_SIZE];
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, (SQLCHAR*)state, &native,
                                   message, sizeof message, &length))) {
    state[0] = '\0';
  }
}

/* The outcome of a statement that failed. A constraint violation (class
 * 23) is the table refusing the values: no retry helps, and its reason is
 * kept. (An add tells a name already taken apart: AddOperation.) */
static enum Outcome Failure(SQLHSTMT statement, const char* what) {
  char state[STATE_SIZE];
  StateOf(SQL_HANDLE_STMT, statement, state);
  if (strncmp(state, "40", 2) == 0) return CONFLICT;
  NoteFailure(SQL_HANDLE_STMT, statement, what);
  return strncmp(state, "23", 2) == 0 ? REFUSED : FAILED;
}

static void Disconnect(void) {
  if (g_dbc != SQL_NULL_HDBC) {
    SQLDisconnect(g_dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
    g_dbc = SQL_NULL_HDBC;
  }
  free(g_dataSource);
  g_dataSource = NULL;
  g_knownTable[0] = '\0';
}

/* The connection for `dataSource`, made if need be; *fresh tells whether
 * it was made now. 0 when it cannot be made. Call with g_lock held. */
static int Connect(const char* dataSource, int* fresh) {
  SQLCHAR out[CONNECTION_OUT_SIZE];
  SQLCHAR quote[QUOTE_SIZE] = "";
  SQLSMALLINT length = 0;
  SQLHDBC dbc = SQL_NULL_HDBC;
  *fresh = 0;
  if (g_dbc != SQL_NULL_HDBC && strcmp(g_dataSource, dataSource) == 0) {
    return 1;
  }
  Disconnect();
  *fresh = 1;
  if (g_env == SQL_NULL_HENV) {
    if (!SQL_SUCCEEDED(
            SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env))) {
      g_env = SQL_NULL_HENV;
      NoteFailure(SQL_HANDLE_ENV, SQL_NULL_HANDLE, "making the ODBC environment");
      return 0;
    }
    SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  }
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc))) {
    NoteFailure(SQL_HANDLE_ENV, g_env, "making an ODBC connection handle");
    return 0;
  }
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    (SQLPOINTER)(uintptr_t)LOGIN_TIMEOUT_SECONDS, 0);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)dataSource,
                                      SQL_NTS, out, sizeof out, &length,
                                      SQL_DRIVER_NOPROMPT))) {
    NoteFailure(SQL_HANDLE_DBC, dbc, "connecting to the database");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return 0;
  }
  AuthWipe(out, sizeof out); /* may hold a password */
  g_dataSource = malloc(strlen(dataSource) + 1);
  if (g_dataSource == NULL) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return 0;
  }
  memcpy(g_dataSource, dataSource, strlen(dataSource) + 1);
  g_dbc = dbc;
  g_quote[0] = '\0';
  if (SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote,
                               sizeof quote, &length)) &&
      quote[0] != ' ' && strlen((const char*)quote) < sizeof g_quote) {
    memcpy(g_quote, quote, strlen((const char*)quote) + 1);
  }
  return 1;
}

/* Writes `format` with every "%s" replaced by the quoted table name. */
static void BuildSql(char sql[SQL_SIZE], const char* format,
                     const char* table) {
  snprintf(sql, SQL_SIZE, format, g_quote, table, g_quote);
}

static SQLHSTMT NewStatement(void) {
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, g_dbc, &statement))) {
    NoteFailure(SQL_HANDLE_DBC, g_dbc, "making an ODBC statement handle");
    return SQL_NULL_HSTMT;
  }
  return statement;
}

static void EndStatement(SQLHSTMT statement) {
  if (statement != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, statement);
}

/* Runs a statement without parameters; 1 when it succeeded. */
static int RunDirect(const char* sql, SQLHSTMT* failed) {
  SQLHSTMT statement = NewStatement();
  SQLRETURN rc;
  *failed = SQL_NULL_HSTMT;
  if (statement == SQL_NULL_HSTMT) return 0;
  rc = SQLExecDirect(statement, (SQLCHAR*)sql, SQL_NTS);
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
    EndStatement(statement);
    return 1;
  }
  *failed = statement;
  return 0;
}

#define TABLE_FORMAT "%s%s%s"

/* Makes sure the table exists: looks for it, and creates it when it is not
 * there. Another process may create it at the same moment; then the
 * second look finds it. */
static enum Outcome EnsureTable(const char* table) {
  char probe[SQL_SIZE];
  char create[SQL_SIZE];
  SQLHSTMT failed;
  enum Outcome outcome;
  if (strcmp(g_knownTable, table) == 0) return DONE;
  BuildSql(probe, "SELECT name_key FROM " TABLE_FORMAT " WHERE 1 = 0", table);
  if (!RunDirect(probe, &failed)) {
    EndStatement(failed);
    BuildSql(create,
             "CREATE TABLE " TABLE_FORMAT " ("
             "name_key VARCHAR(31) NOT NULL PRIMARY KEY, "
             "name VARCHAR(31) NOT NULL, "
             "password_hash VARCHAR(128), "
             "full_name VARCHAR(80), "
             "max_space BIGINT NOT NULL, "
             "max_files BIGINT NOT NULL, "
             "flags BIGINT NOT NULL)",
             table);
    if (!RunDirect(create, &failed)) {
      SQLHSTMT createFailed = failed;
      if (!RunDirect(probe, &failed)) {
        EndStatement(failed);
        outcome = createFailed != SQL_NULL_HSTMT
                      ? Failure(createFailed, "creating the table")
                      : FAILED;
        EndStatement(createFailed);
        return outcome == DONE || outcome == NOT_DONE ? FAILED : outcome;
      }
      EndStatement(createFailed);
    }
  }
  memcpy(g_knownTable, table, strlen(table) + 1);
  return DONE;
}

/* An operation on the table; runs with g_lock held on a live connection. */
typedef enum Outcome (*Operation)(const char* table, void* context);

/* Runs an operation: connects, makes sure of the table, and tries again
 * as the class comment says. 1 when it was DONE. */
static int32_t Run(const char* dataSource, const char* table,
                   Operation operation, void* context) {
  enum Outcome outcome = FAILED;
  int reconnected = 0;
  if (dataSource == NULL || dataSource[0] == '\0') return 0;
  pthread_mutex_lock(&g_lock);
  g_diagnostic[0] = '\0';
  AuthSeenUse(dataSource);
  for (int attempt = 0; attempt < ATTEMPTS_MAX; ++attempt) {
    int fresh;
    if (!Connect(dataSource, &fresh)) {
      outcome = FAILED;
      break;
    }
    outcome = EnsureTable(table);
    if (outcome == DONE) outcome = operation(table, context);
    if (outcome == CONFLICT) continue;
    if (outcome == FAILED) {
      Disconnect();
      if (!fresh && !reconnected) {
        reconnected = 1;
        continue;
      }
    }
    break;
  }
  if (outcome == CONFLICT) {
    snprintf(g_diagnostic, sizeof g_diagnostic,
             "a change still in conflict with others after %d tries",
             ATTEMPTS_MAX);
  }
  if (outcome == FAILED || outcome == CONFLICT || outcome == REFUSED) {
    ReportFailure();
  }
  pthread_mutex_unlock(&g_lock);
  return outcome == DONE;
}

/* The key of a name: the name in ASCII lower case. */
static void NameKey(const char* name, size_t length,
                    char key[DOVRELIN_ENTRY_NAME_SIZE]) {
  for (size_t i = 0; i < length; ++i) key[i] = AuthLowerAscii(name[i]);
  key[length] = '\0';
}

static SQLRETURN BindText(SQLHSTMT statement, SQLUSMALLINT number,
                          const char* text, SQLULEN columnSize,
                          SQLLEN* length) {
  return SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_CHAR,
                          SQL_VARCHAR, columnSize, 0, (SQLPOINTER)text,
                          *length > 0 ? *length : 0, length);
}

static SQLRETURN BindNumber(SQLHSTMT statement, SQLUSMALLINT number,
                            SQLBIGINT* value, SQLLEN* length) {
  *length = 0;
  return SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                          SQL_BIGINT, 0, 0, value, 0, length);
}

/* One user row as read back: name, has a hash, full name, max space, max
 * files, flags. */
typedef struct Row {
  char name[NAME_BUFFER_SIZE];
  char fullName[FULL_NAME_BUFFER_SIZE];
  SQLINTEGER hasHash;
  SQLBIGINT maxSpace;
  SQLBIGINT maxFiles;
  SQLBIGINT flags;
  SQLLEN lengths[6];
} Row;

#define SELECT_ROW                                                        \
  "SELECT name, CASE WHEN password_hash IS NULL THEN 0 ELSE 1 END, "      \
  "full_name, max_space, max_files, flags FROM " TABLE_FORMAT

static int BindRow(SQLHSTMT statement, Row* row) {
  return SQL_SUCCEEDED(SQLBindCol(statement, 1, SQL_C_CHAR, row->name,
                                  sizeof row->name, &row->lengths[0])) &&
         SQL_SUCCEEDED(SQLBindCol(statement, 2, SQL_C_SLONG, &row->hasHash,
                                  0, &row->lengths[1])) &&
         SQL_SUCCEEDED(SQLBindCol(statement, 3, SQL_C_CHAR, row->fullName,
                                  sizeof row->fullName, &row->lengths[2])) &&
         SQL_SUCCEEDED(SQLBindCol(statement, 4, SQL_C_SBIGINT,
                                  &row->maxSpace, 0, &row->lengths[3])) &&
         SQL_SUCCEEDED(SQLBindCol(statement, 5, SQL_C_SBIGINT,
                                  &row->maxFiles, 0, &row->lengths[4])) &&
         SQL_SUCCEEDED(SQLBindCol(statement, 6, SQL_C_SBIGINT, &row->flags,
                                  0, &row->lengths[5]));
}

/* The length of a text read into a buffer of `size` bytes. */
static size_t FetchedLength(SQLLEN length, size_t size) {
  if (length == SQL_NULL_DATA || length < 0) {
    return length == SQL_NO_TOTAL ? size - 1 : 0;
  }
  return (size_t)length < size ? (size_t)length : size - 1;
}

static SQLBIGINT FetchedNumber(SQLBIGINT value, SQLLEN length) {
  return length == SQL_NULL_DATA ? 0 : value;
}

static void FillEntry(DovrelinUserEntry* entry, const Row* row) {
  AuthCopyText(entry->name, sizeof entry->name, AUTH_NAME_MAX_LENGTH,
               row->name, FetchedLength(row->lengths[0], sizeof row->name));
  AuthSetPasswordField(entry, row->lengths[1] != SQL_NULL_DATA &&
                                  row->hasHash != 0);
  AuthCopyText(entry->fullName, sizeof entry->fullName,
               DOVRELIN_ENTRY_FULL_NAME_MAX, row->fullName,
               FetchedLength(row->lengths[2], sizeof row->fullName));
  entry->maxSpace = (uint64_t)FetchedNumber(row->maxSpace, row->lengths[3]);
  entry->maxFiles = (uint32_t)FetchedNumber(row->maxFiles, row->lengths[4]);
  entry->flags = (uint32_t)FetchedNumber(row->flags, row->lengths[5]);
}

/* ---- GetUserEntry ---- */

typedef struct GetContext {
  char key[DOVRELIN_ENTRY_NAME_SIZE];
  DovrelinUserEntry entry;
} GetContext;

static enum Outcome GetOperation(const char* table, void* context) {
  GetContext* get = context;
  char sql[SQL_SIZE];
  SQLLEN keyLength = (SQLLEN)strlen(get->key);
  Row row;
  SQLHSTMT statement = NewStatement();
  SQLRETURN rc;
  enum Outcome outcome;
  if (statement == SQL_NULL_HSTMT) return FAILED;
  BuildSql(sql, SELECT_ROW " WHERE name_key = ?", table);
  memset(&row, 0, sizeof row);
  if (!SQL_SUCCEEDED(BindText(statement, 1, get->key, NAME_COLUMN_SIZE,
                              &keyLength)) ||
      !SQL_SUCCEEDED(SQLExecDirect(statement, (SQLCHAR*)sql, SQL_NTS)) ||
      !BindRow(statement, &row)) {
    outcome = Failure(statement, "reading a user");
  } else if ((rc = SQLFetch(statement)) == SQL_NO_DATA) {
    outcome = NOT_DONE;
  } else if (!SQL_SUCCEEDED(rc)) {
    outcome = Failure(statement, "reading a user");
  } else {
    memset(&get->entry, 0, sizeof get->entry);
    FillEntry(&get->entry, &row);
    AuthSeenRemember(table, &get->entry);
    outcome = DONE;
  }
  EndStatement(statement);
  return outcome;
}

int32_t GetUserEntry(DovrelinUserEntry* entry, const char* dataSource,
                     const char* table, const char* userName) {
  char tableName[AUTH_TABLE_NAME_SIZE];
  GetContext get;
  if (entry == NULL || !AuthCheckTableName(table, tableName) ||
      !AuthCheckUserName(userName)) {
    return 0;
  }
  NameKey(userName, strlen(userName), get.key);
  if (!Run(dataSource, tableName, GetOperation, &get)) return 0;
  *entry = get.entry;
  return 1;
}

/* ---- SetUserEntry and AddUserEntry ---- */

typedef struct ChangeContext {
  const DovrelinUserEntry* entry;
  char key[DOVRELIN_ENTRY_NAME_SIZE];
  size_t nameLength;
  enum AuthPasswordAction action;
  char hash[PASSWORD_HASH_TEXT_SIZE];
} ChangeContext;

/* Reads the entry of a change and hashes a new password (slow: done
 * before the connection is locked). */
static int PrepareChange(const DovrelinUserEntry* entry,
                         ChangeContext* change) {
  char typed[DOVRELIN_ENTRY_PASSWORD_SIZE];
  int ok = 1;
  change->entry = entry;
  change->hash[0] = '\0';
  if (!AuthEntryNameLength(entry, &change->nameLength)) return 0;
  NameKey(entry->name, change->nameLength, change->key);
  change->action = AuthReadPasswordField(entry, typed);
  if (change->action == AUTH_SET_HASH) ok = MakePasswordHash(typed, change->hash);
  AuthWipe(typed, sizeof typed);
  return ok;
}

/* The values a change binds. */
typedef struct ChangeValues {
  SQLBIGINT maxSpace;
  SQLBIGINT maxFiles;
  SQLBIGINT flags;
  SQLLEN lengths[7];
} ChangeValues;

/* Binds the parameters of a change, in this order: the values of the
 * AUTH_CHANGED_* fields in `fields` (full name, max space, max files,
 * flags, password hash), the key, and the name when `withName` (an add). */
static int BindChange(SQLHSTMT statement, ChangeContext* change,
                      ChangeValues* values, unsigned fields, int withName) {
  const DovrelinUserEntry* entry = change->entry;
  SQLUSMALLINT number = 1;
  SQLRETURN rc = SQL_SUCCESS;
  values->maxSpace = (SQLBIGINT)entry->maxSpace;
  values->maxFiles = (SQLBIGINT)entry->maxFiles;
  values->flags = (SQLBIGINT)entry->flags;
  values->lengths[0] = (SQLLEN)AuthFullNameLength(entry);
  values->lengths[4] = change->action == AUTH_SET_HASH
                           ? (SQLLEN)strlen(change->hash)
                           : SQL_NULL_DATA;
  values->lengths[5] = (SQLLEN)change->nameLength;
  values->lengths[6] = (SQLLEN)change->nameLength;
  if (fields & AUTH_CHANGED_FULL_NAME) {
    rc = BindText(statement, number++, entry->fullName, FULL_NAME_COLUMN_SIZE,
                  &values->lengths[0]);
  }
  if (SQL_SUCCEEDED(rc) && (fields & AUTH_CHANGED_MAX_SPACE)) {
    rc = BindNumber(statement, number++, &values->maxSpace,
                    &values->lengths[1]);
  }
  if (SQL_SUCCEEDED(rc) && (fields & AUTH_CHANGED_MAX_FILES)) {
    rc = BindNumber(statement, number++, &values->maxFiles,
                    &values->lengths[2]);
  }
  if (SQL_SUCCEEDED(rc) && (fields & AUTH_CHANGED_FLAGS)) {
    rc = BindNumber(statement, number++, &values->flags, &values->lengths[3]);
  }
  if (SQL_SUCCEEDED(rc) && (fields & AUTH_CHANGED_PASSWORD)) {
    rc = BindText(statement, number++, change->hash, HASH_COLUMN_SIZE,
                  &values->lengths[4]);
  }
  if (SQL_SUCCEEDED(rc)) {
    rc = BindText(statement, number++, change->key, NAME_COLUMN_SIZE,
                  &values->lengths[5]);
  }
  if (SQL_SUCCEEDED(rc) && withName) {
    rc = BindText(statement, number, entry->name, NAME_COLUMN_SIZE,
                  &values->lengths[6]);
  }
  return SQL_SUCCEEDED(rc);
}

/* Runs a change statement (parameters as BindChange's); DONE when it
 * touched a row. */
static enum Outcome RunChange(const char* sql, ChangeContext* change,
                              unsigned fields, int withName,
                              const char* what) {
  ChangeValues values;
  SQLLEN rows = 0;
  SQLHSTMT statement = NewStatement();
  SQLRETURN rc;
  enum Outcome outcome;
  if (statement == SQL_NULL_HSTMT) return FAILED;
  if (!BindChange(statement, change, &values, fields, withName)) {
    outcome = Failure(statement, what);
  } else if (!SQL_SUCCEEDED(rc = SQLExecDirect(statement, (SQLCHAR*)sql,
                                               SQL_NTS)) &&
             rc != SQL_NO_DATA) {
    outcome = Failure(statement, what);
  } else if (rc == SQL_NO_DATA) {
    outcome = NOT_DONE;
  } else if (!SQL_SUCCEEDED(SQLRowCount(statement, &rows))) {
    outcome = Failure(statement, what);
  } else {
    outcome = rows > 0 ? DONE : NOT_DONE;
  }
  EndStatement(statement);
  return outcome;
}

/* Whether a user of the key is in the table: DONE when it is, NOT_DONE
 * when it is not. */
static enum Outcome KeyOutcome(const char* table, const char* key) {
  char sql[SQL_SIZE];
  SQLLEN keyLength = (SQLLEN)strlen(key);
  SQLHSTMT statement = NewStatement();
  SQLRETURN rc;
  enum Outcome outcome;
  if (statement == SQL_NULL_HSTMT) return FAILED;
  BuildSql(sql, "SELECT name_key FROM " TABLE_FORMAT " WHERE name_key = ?",
           table);
  if (!SQL_SUCCEEDED(BindText(statement, 1, key, NAME_COLUMN_SIZE,
                              &keyLength)) ||
      !SQL_SUCCEEDED(SQLExecDirect(statement, (SQLCHAR*)sql, SQL_NTS))) {
    outcome = Failure(statement, "reading a user");
  } else if ((rc = SQLFetch(statement)) == SQL_NO_DATA) {
    outcome = NOT_DONE;
  } else if (!SQL_SUCCEEDED(rc)) {
    outcome = Failure(statement, "reading a user");
  } else {
    outcome = DONE;
  }
  EndStatement(statement);
  return outcome;
}

/* The columns a store writes, in the order of its parameters. */
static const struct {
  unsigned field;
  const char* column;
} kSetColumns[] = {
    {AUTH_CHANGED_FULL_NAME, "full_name"},
    {AUTH_CHANGED_MAX_SPACE, "max_space"},
    {AUTH_CHANGED_MAX_FILES, "max_files"},
    {AUTH_CHANGED_FLAGS, "flags"},
    {AUTH_CHANGED_PASSWORD, "password_hash"},
};

/* "UPDATE table SET a = ?, b = ? WHERE name_key = ?" for the fields in
 * `changed` (at least one). */
static void BuildSetSql(char sql[SQL_SIZE], const char* table,
                        unsigned changed) {
  size_t length;
  const char* separator = "";
  BuildSql(sql, "UPDATE " TABLE_FORMAT " SET", table);
  length = strlen(sql);
  for (size_t i = 0; i < sizeof kSetColumns / sizeof kSetColumns[0]; ++i) {
    if ((changed & kSetColumns[i].field) == 0) continue;
    length += (size_t)snprintf(sql + length, SQL_SIZE - length, "%s %s = ?",
                               separator, kSetColumns[i].column);
    separator = ",";
  }
  snprintf(sql + length, SQL_SIZE - length, " WHERE name_key = ?");
}

/* A store writes only the fields that differ from what this process last
 * saw of the user (seen_users.h): a field another process changed since is
 * left as that process stored it. Without such a base every field is
 * written, the password only when the entry asks to change it. */
static enum Outcome SetOperation(const char* table, void* context) {
  ChangeContext* change = context;
  DovrelinUserEntry base;
  DovrelinUserEntry after;
  const int hasBase = AuthSeenFind(table, change->key, &base);
  unsigned changed;
  char sql[SQL_SIZE];
  enum Outcome outcome;
  if (hasBase) {
    changed = AuthChangedFields(&base, change->entry, change->action);
  } else {
    changed = AUTH_CHANGED_ALL;
    if (change->action == AUTH_KEEP_HASH) changed &= ~AUTH_CHANGED_PASSWORD;
  }
  if (changed == 0) {
    /* Nothing to write: the store holds when the user is there. */
    outcome = KeyOutcome(table, change->key);
  } else {
    BuildSetSql(sql, table, changed);
    outcome = RunChange(sql, change, changed, 0, "storing a user");
  }
  if (outcome == DONE && (hasBase || change->action != AUTH_KEEP_HASH)) {
    AuthSeenAfterChange(hasBase ? &base : NULL, change->entry,
                        change->action, &after);
    AuthSeenRemember(table, &after);
  } else if (outcome == DONE || outcome == NOT_DONE) {
    /* (A kept hash of a user never seen: whether there is one is not
     * known.) */
    AuthSeenForget(table, change->key);
  }
  return outcome;
}

static enum Outcome AddOperation(const char* table, void* context) {
  ChangeContext* change = context;
  char sql[SQL_SIZE];
  enum Outcome outcome;
  BuildSql(sql,
           "INSERT INTO " TABLE_FORMAT " (full_name, max_space, max_files, "
           "flags, password_hash, name_key, name) "
           "VALUES (?, ?, ?, ?, ?, ?, ?)",
           table);
  outcome = RunChange(sql, change, AUTH_CHANGED_ALL, 1, "adding a user");
  /* A name already taken is the one refusal an add expects, and says
   * nothing; not every driver reports it as a constraint violation (the
   * SQLite driver does not), so an insert that failed for a name that is
   * there is that case whatever the driver said. Any other refusal (a
   * check of the table) keeps its reason. */
  if (outcome == FAILED || outcome == REFUSED) {
    char reason[DIAGNOSTIC_SIZE];
    memcpy(reason, g_diagnostic, sizeof reason);
    if (KeyOutcome(table, change->key) == DONE) {
      g_diagnostic[0] = '\0';
      outcome = NOT_DONE;
    } else {
      memcpy(g_diagnostic, reason, sizeof reason);
    }
  }
  if (outcome == DONE) {
    DovrelinUserEntry added;
    AuthSeenAfterChange(NULL, change->entry, change->action, &added);
    AuthSeenRemember(table, &added);
  }
  return outcome;
}

/* Runs SetOperation or AddOperation on an entry. */
static int32_t ChangeEntry(DovrelinUserEntry* entry, const char* dataSource,
                           const char* table, Operation operation) {
  char tableName[AUTH_TABLE_NAME_SIZE];
  ChangeContext change;
  int32_t done;
  if (entry == NULL || !AuthCheckTableName(table, tableName) ||
      !PrepareChange(entry, &change)) {
    return 0;
  }
  /* A new user has no hash to keep: the marker adds no password. */
  if (operation == AddOperation && change.action == AUTH_KEEP_HASH) {
    change.action = AUTH_CLEAR_HASH;
  }
  done = Run(dataSource, tableName, operation, &change);
  AuthWipe(change.hash, sizeof change.hash);
  return done;
}

int32_t SetUserEntry(DovrelinUserEntry* entry, const char* dataSource,
                     const char* table) {
  return ChangeEntry(entry, dataSource, table, SetOperation);
}

int32_t AddUserEntry(DovrelinUserEntry* entry, const char* dataSource,
                     const char* table) {
  return ChangeEntry(entry, dataSource, table, AddOperation);
}

/* ---- DeleteUserEntry ---- */

static enum Outcome DeleteOperation(const char* table, void* context) {
  char* key = context;
  char sql[SQL_SIZE];
  SQLLEN keyLength = (SQLLEN)strlen(key);
  SQLLEN rows = 0;
  SQLHSTMT statement = NewStatement();
  SQLRETURN rc;
  enum Outcome outcome;
  if (statement == SQL_NULL_HSTMT) return FAILED;
  BuildSql(sql, "DELETE FROM " TABLE_FORMAT " WHERE name_key = ?", table);
  if (!SQL_SUCCEEDED(
          BindText(statement, 1, key, NAME_COLUMN_SIZE, &keyLength))) {
    outcome = Failure(statement, "deleting a user");
  } else if ((rc = SQLExecDirect(statement, (SQLCHAR*)sql, SQL_NTS)) ==
             SQL_NO_DATA) {
    outcome = NOT_DONE;
  } else if (!SQL_SUCCEEDED(rc) ||
             !SQL_SUCCEEDED(SQLRowCount(statement, &rows))) {
    outcome = Failure(statement, "deleting a user");
  } else {
    outcome = rows > 0 ? DONE : NOT_DONE;
  }
  EndStatement(statement);
  if (outcome == DONE) AuthSeenForget(table, key);
  return outcome;
}

int32_t DeleteUserEntry(const char* dataSource, const char* table,
                        const char* userName) {
  char tableName[AUTH_TABLE_NAME_SIZE];
  char key[DOVRELIN_ENTRY_NAME_SIZE];
  if (!AuthCheckTableName(table, tableName) || !AuthCheckUserName(userName)) {
    return 0;
  }
  NameKey(userName, strlen(userName), key);
  return Run(dataSource, tableName, DeleteOperation, key);
}

/* ---- GetUserList and FreeUserList ---- */

static enum Outcome ListOperation(const char* table, void* context) {
  AuthListBuilder* list = context;
  char sql[SQL_SIZE];
  Row row;
  SQLHSTMT statement = NewStatement();
  SQLRETURN rc = SQL_ERROR;
  enum Outcome outcome = DONE;
  if (statement == SQL_NULL_HSTMT) return FAILED;
  AuthListDiscard(list); /* what an earlier attempt gathered */
  BuildSql(sql, SELECT_ROW, table);
  memset(&row, 0, sizeof row);
  if (!SQL_SUCCEEDED(SQLExecDirect(statement, (SQLCHAR*)sql, SQL_NTS)) ||
      !BindRow(statement, &row)) {
    outcome = Failure(statement, "listing the users");
  } else {
    while (SQL_SUCCEEDED(rc = SQLFetch(statement))) {
      DovrelinUserNode* node = AuthListAppend(list);
      if (node == NULL) {
        outcome = FAILED;
        break;
      }
      FillEntry(&node->entry, &row);
    }
    if (outcome == DONE && rc != SQL_NO_DATA) {
      outcome = Failure(statement, "listing the users");
    }
  }
  EndStatement(statement);
  /* A failure to list is never "no users". */
  return outcome == NOT_DONE ? FAILED : outcome;
}

/* The list is one block of nodes in name order (see auth_common.h). The
 * engine's own order depends on its collation, so the library sorts. */
int32_t GetUserList(DovrelinUserNode** head, const char* dataSource,
                    const char* table) {
  char tableName[AUTH_TABLE_NAME_SIZE];
  AuthListBuilder list = {NULL, 0, 0};
  if (head == NULL || !AuthCheckTableName(table, tableName)) return 0;
  if (!Run(dataSource, tableName, ListOperation, &list)) {
    AuthListDiscard(&list);
    return 0;
  }
  AuthListSortByName(&list);
  pthread_mutex_lock(&g_lock);
  AuthSeenUse(dataSource);
  AuthSeenRememberList(tableName, list.nodes, list.count);
  pthread_mutex_unlock(&g_lock);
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

/* ---- VerifyUserPassword ---- */

typedef struct VerifyContext {
  char key[DOVRELIN_ENTRY_NAME_SIZE];
  char stored[PASSWORD_HASH_TEXT_SIZE];
} VerifyContext;

static enum Outcome VerifyOperation(const char* table, void* context) {
  VerifyContext* verify = context;
  char sql[SQL_SIZE];
  SQLLEN keyLength = (SQLLEN)strlen(verify->key);
  SQLLEN storedLength = 0;
  SQLHSTMT statement = NewStatement();
  SQLRETURN rc;
  enum Outcome outcome;
  if (statement == SQL_NULL_HSTMT) return FAILED;
  BuildSql(sql, "SELECT password_hash FROM " TABLE_FORMAT " WHERE name_key = ?",
           table);
  if (!SQL_SUCCEEDED(BindText(statement, 1, verify->key, NAME_COLUMN_SIZE,
                              &keyLength)) ||
      !SQL_SUCCEEDED(SQLExecDirect(statement, (SQLCHAR*)sql, SQL_NTS)) ||
      !SQL_SUCCEEDED(SQLBindCol(statement, 1, SQL_C_CHAR, verify->stored,
                                sizeof verify->stored, &storedLength))) {
    outcome = Failure(statement, "reading a password hash");
  } else if ((rc = SQLFetch(statement)) == SQL_NO_DATA) {
    outcome = NOT_DONE;
  } else if (!SQL_SUCCEEDED(rc)) {
    outcome = Failure(statement, "reading a password hash");
  } else if (storedLength == SQL_NULL_DATA || storedLength <= 0 ||
             (size_t)storedLength >= sizeof verify->stored) {
    outcome = NOT_DONE; /* no password, or no hash of this library */
  } else {
    verify->stored[storedLength] = '\0';
    outcome = DONE;
  }
  EndStatement(statement);
  return outcome;
}

/* 1 when `password` (its first 31 characters, as the system keeps them)
 * matches the stored hash of the user; 0 for a wrong password, a user
 * without a password, or no such user. */
int32_t VerifyUserPassword(const char* dataSource, const char* table,
                           const char* userName, const char* password) {
  char tableName[AUTH_TABLE_NAME_SIZE];
  char typed[DOVRELIN_ENTRY_PASSWORD_SIZE];
  VerifyContext verify;
  int32_t match = 0;
  if (password == NULL || !AuthCheckTableName(table, tableName) ||
      !AuthCheckUserName(userName)) {
    return 0;
  }
  NameKey(userName, strlen(userName), verify.key);
  if (!Run(dataSource, tableName, VerifyOperation, &verify)) return 0;
  /* The slow derivation runs after the connection is free again. */
  if (AuthTypedPassword(password, typed)) {
    match = CheckPasswordHash(typed, verify.stored);
  }
  AuthWipe(typed, sizeof typed);
  return match;
}
