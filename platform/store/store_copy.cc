// Copies of the whole SQLite registry store (store_copy.h): BackUpStore and
// RestoreStore.
//
// Backup. VACUUM INTO writes the store as one read transaction sees it (a
// committed state, with what the log holds) into a new file in rollback
// mode: one self-contained file, no log beside it, the store's page size,
// application id and format. The copy is made in a temporary file (mode
// 0600, created beside the target, so that the rename stays on one file
// system), synced, and renamed over the target only when complete. It
// reads only: a read-only store is backed up too.
//
// Restore. The file is checked first (a SQLite file, with the store's
// application id, format and tables, passing PRAGMA integrity_check); then
// SQLite's online backup interface copies its pages into the live store
// through this connection, as one write transaction under the store's write
// lock (waiting kBusyTimeoutMs for another writer). The pages go into the
// log like any change's, so the file and its log never disagree, and every
// other process sees the restored store at its next call (its data version
// changes). Afterwards the log is copied into the file if no one else is
// using the store at that moment.
#include "platform/store/store_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/store/store_file.h"

namespace store {

namespace {

// The temporary file a backup is written into: the target's name and this.
constexpr char kBackupTempSuffix[] = ".tmp-XXXXXX";

// A file descriptor that closes itself.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A connection that closes itself.
class ScopedDb {
 public:
  ScopedDb() = default;
  ~ScopedDb() { sqlite3_close_v2(db_); }
  ScopedDb(const ScopedDb&) = delete;
  ScopedDb& operator=(const ScopedDb&) = delete;
  sqlite3** Receive() { return &db_; }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A file removed when the scope ends, unless Keep() was called.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// Whether `file` is one of the store's own files (the store, its log, its
// index), whatever name it is given by.
bool IsStoreFile(const std::string& store, const std::string& file) {
  struct stat f;
  if (stat(file.c_str(), &f) != 0) return false;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat s;
    if (stat((store + suffix).c_str(), &s) == 0 && s.st_dev == f.st_dev &&
        s.st_ino == f.st_ino) {
      return true;
    }
  }
  return false;
}

// One row of one column of `sql` as text (empty when there is none); false
// with SQLite's code in *rc when the statement fails.
bool QueryText(sqlite3* db, const char* sql, std::string* out, int* rc) {
  out->clear();
  sqlite3_stmt* s = nullptr;
  *rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (*rc == SQLITE_OK) {
    *rc = sqlite3_step(s);
    if (*rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(s, 0);
      if (text != nullptr) *out = reinterpret_cast<const char*>(text);
      *rc = SQLITE_OK;
    } else if (*rc == SQLITE_DONE) {
      *rc = SQLITE_OK;
    } else {
      *rc = sqlite3_reset(s);
    }
  }
  sqlite3_finalize(s);
  return *rc == SQLITE_OK;
}

// SQLite's words for a failure of the connection `db` to the file `file`.
long SourceFailed(StoreFile& store, sqlite3* db, const std::string& file,
                  int rc) {
  std::string why = db != nullptr && sqlite3_extended_errcode(db) == rc
                        ? sqlite3_errmsg(db)
                        : sqlite3_errstr(rc);
  return store.FailedAs(ErrorFor(rc), file + ": " + why);
}

long RefuseInBatch(StoreFile& store, const char* what) {
  if (!store.InBatchOrTransaction()) return kRegSuccess;
  return store.Failed(kRegInvalidParam, std::string("a ") + what +
                                            " cannot be made inside a batch");
}

// Whether the open file `src` is a sound store: the failure names `file`.
long CheckBackupFile(StoreFile& store, sqlite3* src, const std::string& file) {
  auto refuse = [&](long code, const std::string& why) {
    return store.FailedAs(code, file + ": " + why);
  };
  auto sqlFailure = [&](int rc) { return SourceFailed(store, src, file, rc); };
  std::string text;
  int rc = SQLITE_OK;
  if (!QueryText(src, "PRAGMA application_id", &text, &rc)) {
    return sqlFailure(rc);
  }
  if (std::strtoll(text.c_str(), nullptr, 10) != kApplicationId) {
    return refuse(kRegCantOpen, kNotAStore);
  }
  if (!QueryText(src, "PRAGMA user_version", &text, &rc)) {
    return sqlFailure(rc);
  }
  if (std::strtoll(text.c_str(), nullptr, 10) != kFormatVersion) {
    return refuse(kRegCantOpen, "store format " + text +
                                    " is not the format of this version (" +
                                    std::to_string(kFormatVersion) + ")");
  }
  // The store's two tables with their columns, as the store makes them.
  if (!QueryText(src,
                 "SELECT group_concat(t.name || '.' || c.name, ',') FROM "
                 "(SELECT name FROM sqlite_schema WHERE type='table' AND "
                 "name IN ('meta','keys') ORDER BY name) AS t, "
                 "pragma_table_info(t.name) AS c",
                 &text, &rc)) {
    return sqlFailure(rc);
  }
  if (text != "keys.parent,keys.uname,keys.id,keys.data,meta.name,meta.value") {
    return refuse(kRegCantOpen,
                  std::string(kNotAStore) + ": the store's tables are missing");
  }
  if (!QueryText(src, "PRAGMA integrity_check(1)", &text, &rc)) {
    return sqlFailure(rc);
  }
  if (text != "ok") return refuse(kRegBadStore, "damaged store: " + text);
  return kRegSuccess;
}

}  // namespace

long BackUpStore(StoreFile& store, const std::string& file) {
  long err = RefuseInBatch(store, "backup");
  if (err != kRegSuccess) return err;
  store.CloseSnapshot();
  err = store.Attach(false);
  if (err != kRegSuccess) return err;
  if (!store.ready())
    return store.Failed(kRegCantOpen, "there is no store to back up yet");
  if (IsStoreFile(store.path(), file)) {
    return store.FailedAs(kRegInvalidParam,
                          file + ": a file of the store itself (" +
                              store.path() + "), not a backup");
  }
  std::vector<char> temp(file.begin(), file.end());
  temp.insert(temp.end(), kBackupTempSuffix,
              kBackupTempSuffix + sizeof kBackupTempSuffix);  // with its NUL
  ScopedFd fd(mkstemp(temp.data()));
  if (fd.get() < 0) {
    int error = errno;
    return store.FailedAs(
        error == EACCES || error == EPERM || error == EROFS ? kRegAccessDenied
                                                            : kRegWriteFault,
        file + ": cannot create the backup: " + SystemText(error));
  }
  const std::string tempPath(temp.data());
  TempFile removeUnlessDone(tempPath);
  fchmod(fd.get(), kFileMode);  // mkstemp's 0600, whatever the umask

  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(store.db(), "VACUUM INTO ?1", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(s, 1, tempPath.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(s);
    if (rc == SQLITE_DONE)
      rc = SQLITE_OK;
    else
      rc = sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_OK) {
    long code = store.SqlFailed(rc);
    store.AddToFailure(" (while writing the backup " + file + ")");
    return code;
  }
  // VACUUM INTO does not sync what it wrote.
  if (fsync(fd.get()) != 0 || rename(tempPath.c_str(), file.c_str()) != 0) {
    int error = errno;
    return store.FailedAs(
        error == ENOSPC ? kRegDiskFull : kRegWriteFault,
        file + ": cannot write the backup: " + SystemText(error));
  }
  removeUnlessDone.Keep();
  SyncDirectoryOf(file);
  return kRegSuccess;
}

long RestoreStore(StoreFile& store, const std::string& file) {
  long err = RefuseInBatch(store, "restore");
  if (err != kRegSuccess) return err;
  store.CloseSnapshot();
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    int error = errno;
    return store.FailedAs(kRegCantOpen, file + ": " + SystemText(error));
  }
  if (!S_ISREG(st.st_mode)) {
    return store.FailedAs(kRegCantOpen, file + ": not a regular file");
  }
  if (IsStoreFile(store.path(), file)) {
    return store.FailedAs(kRegInvalidParam,
                          file + ": a file of the store itself (" +
                              store.path() + "), not a backup");
  }
  ScopedDb src;
  int rc = sqlite3_open_v2(file.c_str(), src.Receive(),
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return SourceFailed(store, src.get(), file, rc);
  sqlite3_extended_result_codes(src.get(), 1);
  err = CheckBackupFile(store, src.get(), file);
  if (err != kRegSuccess) return err;

  err = store.Attach(true);
  if (err != kRegSuccess) return err;
  if (!store.readOnlyWhy().empty()) {
    return store.Failed(
        kRegAccessDenied,
        "attempt to write a readonly database (" + store.readOnlyWhy() + ")");
  }
  // A store in WAL mode takes only pages of its own size.
  std::string srcPage;
  std::string dstPage;
  if (!QueryText(src.get(), "PRAGMA page_size", &srcPage, &rc)) {
    return SourceFailed(store, src.get(), file, rc);
  }
  if (!QueryText(store.db(), "PRAGMA page_size", &dstPage, &rc))
    return store.SqlFailed(rc);
  if (srcPage != dstPage) {
    return store.FailedAs(kRegCantOpen,
                          file + ": its pages are " + srcPage +
                              " bytes, the store's " + dstPage +
                              "; restore into a store file of that page size");
  }
  sqlite3_backup* copy =
      sqlite3_backup_init(store.db(), "main", src.get(), "main");
  if (copy == nullptr)
    return store.SqlFailed(sqlite3_extended_errcode(store.db()));
  rc = sqlite3_backup_step(copy, -1);
  int finished = sqlite3_backup_finish(copy);
  // Whatever was cached is of the store before.
  store.ForgetAll();
  if (rc != SQLITE_DONE) {
    long code = store.SqlFailed(finished != SQLITE_OK ? finished : rc);
    return code;
  }
  if (finished != SQLITE_OK) return store.SqlFailed(finished);
  // The restored pages into the file, unless another process is using the
  // store just now (then a later close does it).
  sqlite3_busy_timeout(store.db(), 0);
  sqlite3_wal_checkpoint_v2(store.db(), "main", SQLITE_CHECKPOINT_TRUNCATE,
                            nullptr, nullptr);
  sqlite3_busy_timeout(store.db(), kBusyTimeoutMs);
  return kRegSuccess;
}

}  // namespace store
