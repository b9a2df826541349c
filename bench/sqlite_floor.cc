// The SQLite floors of dovrelin's commands: the same SQLite work, done
// directly on a registry store (docs/store_format.md) with the store's
// connection settings (WAL, synchronous=FULL, in-memory temporary pages),
// with nothing around it. bench/compare.py --floors holds each command
// against its floor.
//
//   sqlite_floor update STORE AFTER PATH
//       The -all floor: one synced UPDATE of every subkey row of PATH in
//       STORE, giving each row the bytes it has in AFTER (the same store
//       after dovrelin's -all). Prints the CPU and wall milliseconds of the
//       transaction alone.
//   sqlite_floor insert STORE AFTER GROUP
//       The stream floor: inserts into STORE the key rows AFTER holds and
//       STORE lacks (the same store after dovrelin's stream of adds), in
//       the order they were made, GROUP rows to a transaction, each
//       committed and synced, the next key id stored with each group.
//       Prints the CPU and wall milliseconds of the inserts alone.
//   sqlite_floor read STORE PATH [children]
//       A single command's floor (a whole process): the lookups of PATH's
//       keys, one row each; with "children", every subkey row of PATH too
//       (a listing of every user).
//   sqlite_floor write STORE PATH NAME
//       The lookups of PATH and one synced transaction writing NAME's row
//       below it (rewritten when it is there, else inserted).
//
// PATH is a key path below HKEY_LOCAL_MACHINE, components separated by
// backslashes.
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kBusyTimeoutMs = 10000;

struct Row {
  sqlite3_int64 parent = 0;
  std::string uname;
  sqlite3_int64 id = 0;
  std::string data;
};

[[noreturn]] void Fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "sqlite_floor: %s: %s\n", what,
               db != nullptr ? sqlite3_errmsg(db) : "cannot open");
  std::exit(1);
}

sqlite3* Open(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    Fail(db, path);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return db;
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail(db, sql);
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s,
                         nullptr) != SQLITE_OK)
    Fail(db, sql);
  return s;
}

std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// The id of the key at `path`, one primary key lookup per component; -1
// when a component is missing.
sqlite3_int64 Lookup(sqlite3* db, const std::string& path) {
  sqlite3_stmt* s =
      Prepare(db, "SELECT id, data FROM keys WHERE parent=?1 AND uname=?2");
  sqlite3_int64 id = 0;
  size_t pos = 0;
  while (pos <= path.size() && id >= 0) {
    size_t end = path.find('\\', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) {
      const std::string u = Upper(path.substr(pos, end - pos));
      sqlite3_bind_int64(s, 1, id);
      sqlite3_bind_blob(s, 2, u.data(), static_cast<int>(u.size()),
                        SQLITE_STATIC);
      id = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
      sqlite3_reset(s);
    }
    pos = end + 1;
  }
  sqlite3_finalize(s);
  return id;
}

double CpuMs() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

double WallMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

std::string Column(sqlite3_stmt* s, int i) {
  return std::string(static_cast<const char*>(sqlite3_column_blob(s, i)),
                     static_cast<size_t>(sqlite3_column_bytes(s, i)));
}

// The new rows of the -all floor, handed to the UPDATE one by one in the
// order it visits them (the primary key's).
struct NextRows {
  std::vector<Row> rows;
  size_t next = 0;
};

void NextData(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* n = static_cast<NextRows*>(sqlite3_user_data(ctx));
  if (n->next >= n->rows.size()) {
    sqlite3_result_error(ctx, "more rows than the other store holds", -1);
    return;
  }
  const Row& r = n->rows[n->next++];
  const int len = sqlite3_value_bytes(argv[0]);
  if (static_cast<size_t>(len) != r.uname.size() ||
      std::memcmp(sqlite3_value_blob(argv[0]), r.uname.data(), r.uname.size())) {
    sqlite3_result_error(ctx, "the stores hold other keys", -1);
    return;
  }
  sqlite3_result_blob(ctx, r.data.data(), static_cast<int>(r.data.size()),
                      SQLITE_STATIC);
}

int Update(const char* store, const char* after, const std::string& path) {
  NextRows n;
  {
    sqlite3* a = Open(after);
    const sqlite3_int64 parent = Lookup(a, path);
    if (parent < 0) Fail(a, "no such key");
    sqlite3_stmt* s = Prepare(
        a, "SELECT uname, data FROM keys WHERE parent=?1 ORDER BY uname");
    sqlite3_bind_int64(s, 1, parent);
    while (sqlite3_step(s) == SQLITE_ROW) {
      Row r;
      r.uname = Column(s, 0);
      r.data = Column(s, 1);
      n.rows.push_back(std::move(r));
    }
    sqlite3_finalize(s);
    sqlite3_close(a);
  }
  sqlite3* db = Open(store);
  const sqlite3_int64 parent = Lookup(db, path);
  if (parent < 0) Fail(db, "no such key");
  sqlite3_create_function(db, "next_data", 1, SQLITE_UTF8, &n, NextData,
                          nullptr, nullptr);
  sqlite3_stmt* s = Prepare(
      db, "UPDATE keys SET data=next_data(uname) WHERE parent=?1");
  const double cpu = CpuMs();
  const double wall = WallMs();
  Exec(db, "BEGIN IMMEDIATE");
  sqlite3_bind_int64(s, 1, parent);
  if (sqlite3_step(s) != SQLITE_DONE) Fail(db, "UPDATE");
  sqlite3_finalize(s);
  Exec(db, "COMMIT");
  std::printf("%.3f %.3f %zu\n", CpuMs() - cpu, WallMs() - wall, n.next);
  sqlite3_close(db);
  return n.next == n.rows.size() ? 0 : 1;
}

int Insert(const char* store, const char* after, long group) {
  std::vector<Row> rows;
  sqlite3* db = Open(store);
  {
    std::string attach = std::string("ATTACH ") + "'" + after + "' AS a";
    Exec(db, attach.c_str());
    sqlite3_stmt* s = Prepare(
        db,
        "SELECT parent, uname, id, data FROM a.keys n WHERE NOT EXISTS "
        "(SELECT 1 FROM main.keys o WHERE o.parent=n.parent AND "
        "o.uname=n.uname) ORDER BY id");
    while (sqlite3_step(s) == SQLITE_ROW) {
      Row r;
      r.parent = sqlite3_column_int64(s, 0);
      r.uname = Column(s, 1);
      r.id = sqlite3_column_int64(s, 2);
      r.data = Column(s, 3);
      rows.push_back(std::move(r));
    }
    sqlite3_finalize(s);
    Exec(db, "DETACH a");
  }
  sqlite3_stmt* ins = Prepare(
      db, "INSERT INTO keys(parent, uname, id, data) VALUES(?1, ?2, ?3, ?4)");
  sqlite3_stmt* next =
      Prepare(db, "UPDATE meta SET value=?1 WHERE name='next_id'");
  const double cpu = CpuMs();
  const double wall = WallMs();
  for (size_t i = 0; i < rows.size();) {
    Exec(db, "BEGIN IMMEDIATE");
    const size_t end = rows.size() - i < static_cast<size_t>(group)
                           ? rows.size()
                           : i + static_cast<size_t>(group);
    for (; i < end; ++i) {
      const Row& r = rows[i];
      sqlite3_bind_int64(ins, 1, r.parent);
      sqlite3_bind_blob(ins, 2, r.uname.data(), static_cast<int>(r.uname.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(ins, 3, r.id);
      sqlite3_bind_blob(ins, 4, r.data.data(), static_cast<int>(r.data.size()),
                        SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) Fail(db, "INSERT");
      sqlite3_reset(ins);
    }
    sqlite3_bind_int64(next, 1, rows[end - 1].id);
    if (sqlite3_step(next) != SQLITE_DONE) Fail(db, "UPDATE meta");
    sqlite3_reset(next);
    Exec(db, "COMMIT");
  }
  std::printf("%.3f %.3f %zu\n", CpuMs() - cpu, WallMs() - wall, rows.size());
  sqlite3_finalize(ins);
  sqlite3_finalize(next);
  sqlite3_close(db);
  return 0;
}

int Read(const char* store, const std::string& path, bool children) {
  sqlite3* db = Open(store);
  const sqlite3_int64 id = Lookup(db, path);
  if (id < 0) return 1;
  if (children) {
    sqlite3_stmt* s =
        Prepare(db, "SELECT id, data FROM keys WHERE parent=?1 ORDER BY uname");
    sqlite3_bind_int64(s, 1, id);
    size_t bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
      bytes += static_cast<size_t>(sqlite3_column_bytes(s, 1));
    sqlite3_finalize(s);
    if (bytes == 0) return 1;
  }
  sqlite3_close(db);
  return 0;
}

int Write(const char* store, const std::string& path, const char* name) {
  sqlite3* db = Open(store);
  const sqlite3_int64 parent = Lookup(db, path);
  if (parent < 0) return 1;
  const std::string u = Upper(name);
  // The row of a user with five values, as an add writes it.
  std::string data(1, static_cast<char>(std::strlen(name)));
  data += '\0';
  data += name;
  data.append(120, 'v');
  Exec(db, "BEGIN IMMEDIATE");
  sqlite3_stmt* s = Prepare(
      db,
      "INSERT INTO keys(parent, uname, id, data) VALUES(?1, ?2, "
      "(SELECT value+1 FROM meta WHERE name='next_id'), ?3) "
      "ON CONFLICT(parent, uname) DO UPDATE SET data=excluded.data");
  sqlite3_bind_int64(s, 1, parent);
  sqlite3_bind_blob(s, 2, u.data(), static_cast<int>(u.size()), SQLITE_STATIC);
  sqlite3_bind_blob(s, 3, data.data(), static_cast<int>(data.size()),
                    SQLITE_STATIC);
  if (sqlite3_step(s) != SQLITE_DONE) Fail(db, "INSERT");
  sqlite3_finalize(s);
  Exec(db, "UPDATE meta SET value=value+1 WHERE name='next_id'");
  Exec(db, "COMMIT");
  sqlite3_close(db);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "update" && argc == 5) return Update(argv[2], argv[3], argv[4]);
  if (mode == "insert" && argc == 5)
    return Insert(argv[2], argv[3], std::atol(argv[4]));
  if (mode == "read" && (argc == 4 || argc == 5))
    return Read(argv[2], argv[3], argc == 5);
  if (mode == "write" && argc == 5) return Write(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: sqlite_floor update STORE AFTER PATH\n"
               "       sqlite_floor insert STORE AFTER GROUP\n"
               "       sqlite_floor read STORE PATH [children]\n"
               "       sqlite_floor write STORE PATH NAME\n");
  return 2;
}
