// The file of the SQLite registry store (store_file.h): the connection, the
// schema, the statements, failures, commit detection and transactions.
//
// Identity. A file is taken as a store only when it carries the store's
// application id or is empty; any other file is refused and never written.
// Every failure other than the ordinary answers (not found, no more items,
// more data) leaves its reason in LastFailure(): the file's path and
// SQLite's or the system's words. A store whose key rows nest deeper than the
// registry's depth limit, or lead back to a key above them, is damaged and
// reported as such rather than walked.
//
// Commit detection. The key cache (key_cache.h) is exact, never
// approximate:
//   - this process's own changes are applied to it as they are written;
//   - a commit of another connection changes PRAGMA data_version, which is
//     compared with the value the cache reflects: at the start of every call
//     outside a transaction; once, when a read scope's first call opens its
//     snapshot (a read transaction held until the scope ends or a write
//     begins, so the scope's calls need no check); and when a write
//     transaction has taken the write lock. When it differs the cache is
//     dropped.
//
// Durability and concurrency. The file is in WAL mode with synchronous=FULL:
// each call that changes something is one transaction, committed and synced
// before the call returns; BeginBatch/EndBatch make one transaction of many
// calls, and BeginSavepoint/EndSavepoint one change inside it that can be
// undone alone (a command stream commits its changes in groups); a batch
// takes the lock before a change reads what it writes over (LockForChange),
// so that no change writes back what another process stored after the
// change read it. Writers take the write lock up front (BEGIN IMMEDIATE)
// and wait up to kBusyTimeoutMs for each other; readers are never blocked.
// The log outlives each connection, so a change is one synced write
// (Connect); it is copied into the file when it has grown
// (kCheckpointFrames, kCloseCheckpointFrames).
#include "platform/store/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/store/key_cache.h"
#include "platform/store/packed_values.h"

namespace store {

const char* const kSql[kStmtCount] = {
    "SELECT id, data FROM keys WHERE parent=?1 AND uname=?2",
    "SELECT id, data FROM keys WHERE parent=?1 AND uname>?2 "
    "ORDER BY uname LIMIT ?3",
    "SELECT id, data FROM keys WHERE parent=?1 "
    "ORDER BY uname LIMIT ?2 OFFSET ?3",
    "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1",
    "INSERT INTO keys(parent, uname, id, data) VALUES(?1, ?2, ?3, ?4)",
    "UPDATE meta SET value=value+1 WHERE name='next_id' RETURNING value",
    "UPDATE meta SET value=?1 WHERE name='next_id'",
    "UPDATE keys SET data=dovrelin_next_row(uname, id, data) "
    "WHERE parent=?1 AND uname>=?2 AND uname<=?3",
    "UPDATE keys SET data=?4 WHERE parent=?1 AND uname=?2 AND id=?3",
    "DELETE FROM keys WHERE parent=?1 AND uname=?2 AND id=?3",
    "PRAGMA data_version",
    "BEGIN IMMEDIATE",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "SAVEPOINT registry_call",
    "RELEASE registry_call",
    "ROLLBACK TO registry_call",
    "SAVEPOINT registry_change",
    "RELEASE registry_change",
    "ROLLBACK TO registry_change",
};

const char kSchemaSql[] =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS meta("
    "  name TEXT PRIMARY KEY,"
    "  value INTEGER NOT NULL) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO meta(name, value) VALUES('next_id', 0);"
    "CREATE TABLE IF NOT EXISTS keys("
    "  parent INTEGER NOT NULL,"
    "  uname BLOB NOT NULL,"
    "  id INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(parent, uname)) WITHOUT ROWID;"
    "PRAGMA user_version=2;"
    "COMMIT;";
const char kApplicationIdSql[] = "PRAGMA application_id=1148605031";
static_assert(kApplicationId == 1148605031, "schema text names the id");
static_assert(kFormatVersion == 2, "schema text names the format");

// ---------------------------------------------------------------------------
// Failures: the registry code for an SQLite result, and the words that go
// with the store's own refusals.

long ErrorFor(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kRegAccessDenied;
    case SQLITE_CANTOPEN:
      return kRegCantOpen;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kRegBusy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kRegBadStore;
    case SQLITE_FULL:
      return kRegDiskFull;
    case SQLITE_IOERR:
      return kRegIoFailed;
    case SQLITE_NOMEM:
      return kRegNoMemory;
    default:
      return kRegWriteFault;
  }
}

// The system's words for an errno value, starting in lower case like
// SQLite's own messages.
std::string SystemText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncDirectoryOf(const std::string& path) {
  int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

namespace {

// ---------------------------------------------------------------------------
// File helpers

// Creates every missing directory above `path` (mode kDirMode).
bool MakeParentDirectories(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  std::string dir = path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!MakeParentDirectories(dir)) return false;
  if (mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) return false;
  return true;
}

// The first `size` bytes of the file `path`; false when it is shorter or
// cannot be read.
bool ReadFileStart(const std::string& path, unsigned char* out, size_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = pread(fd, out, size, 0);
  close(fd);
  return n == static_cast<ssize_t>(size);
}

uint32_t BigEndian32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) |
         (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Whether a log's header is one SQLite takes (its magic, format, page size
// and checksum, as SQLite checks them): a log with any other header is
// ignored and emptied by SQLite, never applied.
bool WalHeaderValid(const unsigned char* h) {
  const uint32_t magic = BigEndian32(h);
  if ((magic & ~1u) != kWalMagic) return false;
  if (BigEndian32(h + 4) != kWalFormat) return false;
  const uint32_t page = BigEndian32(h + 8);
  if (page < 512 || page > 65536 || (page & (page - 1)) != 0) return false;
  // SQLite's checksum of the first 24 bytes, in the byte order the magic
  // names.
  const bool big = (magic & 1) != 0;
  uint32_t s1 = 0;
  uint32_t s2 = 0;
  for (size_t i = 0; i < 24; i += 8) {
    uint32_t x0 = BigEndian32(h + i);
    uint32_t x1 = BigEndian32(h + i + 4);
    if (!big) {
      x0 = __builtin_bswap32(x0);
      x1 = __builtin_bswap32(x1);
    }
    s1 += x0 + s2;
    s2 += x1 + s1;
  }
  return s1 == BigEndian32(h + 24) && s2 == BigEndian32(h + 28);
}

// One number from a PRAGMA of the file; the failure's reason is kept.
long ReadPragma(sqlite3* db, const char* sql, int64_t* out, int* rc) {
  sqlite3_stmt* s = nullptr;
  *rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (*rc == SQLITE_OK) {
    *rc = sqlite3_step(s);
    if (*rc == SQLITE_ROW) {
      *out = sqlite3_column_int64(s, 0);
      *rc = SQLITE_OK;
    } else if (*rc == SQLITE_DONE) {
      *rc = SQLITE_ERROR;
    } else {
      // The statement's error, into the connection's message.
      *rc = sqlite3_reset(s);
    }
  }
  sqlite3_finalize(s);
  return *rc == SQLITE_OK ? kRegSuccess : kRegWriteFault;
}

// ---------------------------------------------------------------------------
// The file system, as SQLite sees it
//
// SQLite syncs the directory of the log (the WAL) at the first sync of
// every connection that opens it, in case the open has just created it.
// The store keeps its log from one process to the next, so this VFS (the
// system's own but for this) opens a log that exists without asking to
// create it: only the process that really creates the log syncs its
// directory, and a change costs one sync instead of two. The process that
// creates the log syncs the directory at once, also when it only reads (it
// never syncs anything else): a later writer trusts the log's name to be
// on the disk. Measured (bench/compare.py against a build without it,
// 100,000 users): no CPU gain on any command (what it saves is a wait for
// the disk, which CPU times do not show); an add or a modify makes one sync
// instead of two (strace), a command stream one sync fewer. Kept for the
// syncs.
constexpr char kVfsName[] = "dovrelin-keeps-log";
sqlite3_vfs* baseVfs = nullptr;

int OpenLogThatExists(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file,
                      int flags, int* outFlags) {
  const int create = SQLITE_OPEN_WAL | SQLITE_OPEN_CREATE;
  if ((flags & create) != create || name == nullptr) {
    return baseVfs->xOpen(baseVfs, name, file, flags, outFlags);
  }
  if (access(name, F_OK) == 0 &&
      baseVfs->xOpen(baseVfs, name, file, flags & ~SQLITE_OPEN_CREATE,
                     outFlags) == SQLITE_OK) {
    return SQLITE_OK;
  }
  // Not there (any more): created, and its directory synced.
  int rc = baseVfs->xOpen(baseVfs, name, file, flags, outFlags);
  if (rc == SQLITE_OK) SyncDirectoryOf(name);
  return rc;
}

// The VFS's name, or null (SQLite's default VFS) when it cannot be set up.
const char* StoreVfs() {
  static const char* name = []() -> const char* {
    static sqlite3_vfs vfs;
    // No memory statistics: SQLite would otherwise take its allocator's
    // mutex and count every allocation and free, and nothing here reads
    // the counts (no soft heap limit, no sqlite3_memory_used). A single
    // command runs 9 to 10% fewer instructions (80,000 of a list of one
    // user's 790,000). It holds only when set before SQLite starts, which
    // the first open of the store does; a restore opens its backup file
    // first and keeps the statistics.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    baseVfs = sqlite3_vfs_find(nullptr);
    if (baseVfs == nullptr) return nullptr;
    vfs = *baseVfs;
    vfs.pNext = nullptr;
    vfs.zName = kVfsName;
    vfs.xOpen = OpenLogThatExists;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? kVfsName : nullptr;
  }();
  return name;
}

}  // namespace

StoreFile::StoreFile(std::string path, KeyCache& cache)
    : path_(std::move(path)), cache_(cache) {}

void StoreFile::Close() {
  if (inTransaction_) AbandonTransaction();
  CloseSnapshot();
  Disconnect();
}

// --- statements ------------------------------------------------------------

sqlite3_stmt* StoreFile::Prepare(Stmt which) {
  // Rows held back reach the file before any statement reads or undoes
  // them (a failure fails the batch, which then stores nothing).
  if (!pending_.empty() && !storingPending_) StorePending();
  if (stmts_[which] == nullptr && db_ != nullptr) {
    if (sqlite3_prepare_v3(db_, kSql[which], -1, SQLITE_PREPARE_PERSISTENT,
                           &stmts_[which], nullptr) != SQLITE_OK) {
      stmts_[which] = nullptr;
    }
  }
  return stmts_[which];
}

// Called by SQLite after each commit of this connection, with the frames
// the log now holds. Replaces SQLite's automatic checkpoint, and does what
// it did.
int StoreFile::WalHook(void* self, sqlite3* db, const char* dbName,
                       int frames) {
  static_cast<StoreFile*>(self)->logFrames_ = frames;
  if (frames >= kCheckpointFrames) {
    sqlite3_wal_checkpoint_v2(db, dbName, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                              nullptr);
  }
  return SQLITE_OK;
}

int StoreFile::Run(Stmt which) {
  sqlite3_stmt* s = Prepare(which);
  if (s == nullptr) return SQLITE_ERROR;
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_ROW ? SQLITE_DONE : rc;
}

// --- failures --------------------------------------------------------------

long StoreFile::Failed(long code, const std::string& why) {
  lastFailure_ = path_ + ": " + why;
  return code;
}

// SQLite's words for `rc`, from `db` (default: the store's connection) when
// they belong to it, with the system's reason of a failed file operation.
long StoreFile::SqlFailed(int rc, sqlite3* db) {
  if (db == nullptr) db = db_;
  std::string why;
  if (db != nullptr && sqlite3_extended_errcode(db) == rc) {
    why = sqlite3_errmsg(db);
  } else {
    why = sqlite3_errstr(rc);
  }
  int primary = rc & 0xFF;
  int error = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (error != 0 && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR ||
                     primary == SQLITE_FULL)) {
    why += " (" + SystemText(error) + ")";
  } else if (primary == SQLITE_READONLY && !readOnlyWhy_.empty()) {
    why += " (" + readOnlyWhy_ + ")";
  }
  return Failed(ErrorFor(rc), why);
}

long StoreFile::PrepareFailed() {
  if (db_ == nullptr) return Failed(kRegWriteFault, "the store is not open");
  return SqlFailed(sqlite3_extended_errcode(db_));
}

// --- connection ------------------------------------------------------------

long StoreFile::Connect() {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, StoreVfs());
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    // A file this user may read but not write: a read-only store.
    rc = sqlite3_open_v2(path_.c_str(), &db_,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                         StoreVfs());
    if (rc != SQLITE_OK) {
      long code = SqlFailed(rc, db_);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      return code;
    }
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  // The pages a savepoint must be able to restore are kept in memory (small
  // chunks), never in a temporary file: a stream's change costs no file
  // writes and no heap growing and shrinking before its group's commit.
  sqlite3_exec(db_, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  // One synced write per change: the log (the WAL) outlives the
  // connection. A process that changes one thing appends its frames to the
  // log and syncs once; it neither checkpoints when it closes (a sync of the
  // log and one of the file) nor deletes the log (whose next creation syncs
  // its header again). The log is checkpointed into the file by the commit
  // that brings it to kCheckpointFrames, or when a connection that wrote
  // closes and it holds kCloseCheckpointFrames (Disconnect).
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_wal_hook(db_, &StoreFile::WalHook, this);
  return kRegSuccess;
}

long StoreFile::SchemaPresent(bool* present) {
  *present = false;
  int64_t version = -1;
  int rc = SQLITE_OK;
  if (ReadPragma(db_, "PRAGMA user_version", &version, &rc) != kRegSuccess) {
    return SqlFailed(rc);
  }
  if (version < 0 || version > kFormatVersion) {
    return Failed(kRegCantOpen, "store format " + std::to_string(version) +
                                    " is not known to this version");
  }
  *present = version == kFormatVersion;
  return kRegSuccess;
}

// Checks that the path names a regular file this user may open, before
// SQLite sees it. *missing when there is no file.
long StoreFile::InspectFile(bool* missing) {
  *missing = false;
  int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) {
      *missing = true;
      return kRegSuccess;
    }
    return Failed(error == EACCES || error == EPERM ? kRegAccessDenied
                                                    : kRegCantOpen,
                  SystemText(error));
  }
  struct stat st;
  bool fileOk = fstat(fd, &st) == 0;
  int error = errno;
  close(fd);
  if (!fileOk) return Failed(kRegCantOpen, SystemText(error));
  if (S_ISDIR(st.st_mode)) return Failed(kRegCantOpen, SystemText(EISDIR));
  if (!S_ISREG(st.st_mode)) return Failed(kRegCantOpen, "not a regular file");
  return kRegSuccess;
}

// The store's log (the WAL) is applied by SQLite to whatever file lies
// beside it: its header and frames carry salts and checksums of their own,
// nothing of the file's. A log that cannot belong to the file is refused
// before SQLite reads it, so that it is never applied silently:
//   - the file is in rollback mode (a copy made by VACUUM INTO or by a
//     backup, or another program's database) while a log with a valid
//     header lies beside it: a store in WAL mode has been so since before
//     its log's first frame;
//   - the log's pages are not the file's size.
// A log of an older or newer state of the same store (a copy of the store's
// file put back in place while its log stayed) cannot be told from its own.
long StoreFile::CheckLog() {
  const std::string log = path_ + "-wal";
  unsigned char wal[kWalHeaderBytes];
  if (!ReadFileStart(log, wal, sizeof wal) || !WalHeaderValid(wal)) {
    return kRegSuccess;  // no log, an empty one, or one SQLite ignores
  }
  unsigned char head[kDbHeaderBytes];
  if (!ReadFileStart(path_, head, sizeof head)) return kRegSuccess;
  const uint32_t walPage = BigEndian32(wal + 8);
  uint32_t filePage = (static_cast<uint32_t>(head[16]) << 8) | head[17];
  if (filePage == 1) filePage = 65536;
  std::string why;
  if (head[18] != 2 || head[19] != 2) {
    why = "the file is not in WAL mode, so the log was not written on it "
          "(a copy put in place while the log stayed?)";
  } else if (walPage != filePage) {
    why = "its pages are " + std::to_string(walPage) + " bytes, the file's " +
          std::to_string(filePage);
  } else {
    return kRegSuccess;
  }
  return Failed(kRegBadStore, "the log " + log +
                                  " does not belong to this store file: " +
                                  why + "; it is not applied");
}

// Whether the file's header says rollback mode (not WAL): a copy made by a
// backup.
bool StoreFile::InRollbackMode() const {
  unsigned char head[kDbHeaderBytes];
  return ReadFileStart(path_, head, sizeof head) &&
         (head[18] != 2 || head[19] != 2);
}

// A file whose store cannot be read in place: SQLite cannot make the
// shared-memory index of the log beside it (a directory this user cannot
// write, a read-only file system). With no log (or an empty one) the file
// holds the whole store, and is read as it is (SQLite's immutable mode: no
// log, no locks); with a log, the store cannot be read whole, and the
// reason says why.
// *applies is false when the failure has another cause (the directory can
// be written): the failure's own reason stands then.
long StoreFile::OpenReadOnly(bool* applies) {
  const std::string log = path_ + "-wal";
  const std::string dir = DirectoryOf(path_);
  const int dirError = access(dir.c_str(), W_OK) == 0 ? 0 : errno;
  *applies = dirError != 0;
  if (!*applies) return kRegSuccess;
  struct stat st;
  if (stat(log.c_str(), &st) == 0 && st.st_size > 0) {
    return Failed(kRegCantOpen, "cannot read the store's log " + log +
                                    " without creating " + path_ +
                                    "-shm: " + SystemText(dirError));
  }
  Disconnect();
  std::string uri = "file:";
  for (char c : path_) {
    if (c == '%' || c == '?' || c == '#') {
      static const char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      uri += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      uri += c;
    }
  }
  uri += "?immutable=1";
  int rc = sqlite3_open_v2(
      uri.c_str(), &db_,
      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
      StoreVfs());
  if (rc != SQLITE_OK) {
    long code = SqlFailed(rc, db_);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return code;
  }
  sqlite3_extended_result_codes(db_, 1);
  readOnlyWhy_ = SystemText(dirError);
  return kRegSuccess;
}

// A file is a store when it carries the store's application id, or is still
// empty (a store being created, or an empty file given to hold one).
long StoreFile::CheckIdentity() {
  int64_t id = 0;
  int rc = SQLITE_OK;
  if (ReadPragma(db_, "PRAGMA application_id", &id, &rc) != kRegSuccess) {
    return SqlFailed(rc);
  }
  if (id == kApplicationId) return kRegSuccess;
  int64_t pages = 0;
  if (ReadPragma(db_, "PRAGMA page_count", &pages, &rc) != kRegSuccess) {
    return SqlFailed(rc);
  }
  if (pages == 0) return kRegSuccess;
  return Failed(kRegCantOpen, kNotAStore);
}

void StoreFile::Disconnect() {
  pendingFunction_ = false;
  for (sqlite3_stmt*& s : stmts_) {
    sqlite3_finalize(s);
    s = nullptr;
  }
  snapshot_ = false;
  if (db_ != nullptr && logFrames_ >= kCloseCheckpointFrames) {
    // Copies the log into the file and empties it, so the next process has
    // nothing to read back. Waits for no one: while another connection
    // reads or writes, the log stays as it is for a later close.
    sqlite3_busy_timeout(db_, 0);
    sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE,
                              nullptr, nullptr);
  }
  logFrames_ = 0;
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

long StoreFile::CreateFile() {
  if (!MakeParentDirectories(path_)) {
    int error = errno;
    return Failed(kRegAccessDenied,
                  "cannot create the store's directory: " + SystemText(error));
  }
  int fd =
      open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    int error = errno;
    if (error == EEXIST) return kRegSuccess;  // another process was first
    return Failed(error == EACCES || error == EPERM || error == EROFS
                      ? kRegAccessDenied
                      : kRegWriteFault,
                  "cannot create the store: " + SystemText(error));
  }
  fchmod(fd, kFileMode);  // whatever the umask
  fsync(fd);
  close(fd);
  SyncDirectoryOf(path_);
  return kRegSuccess;
}

long StoreFile::InitSchema() {
  // The page size holds only while the file is still empty. Switching to WAL
  // needs the file to itself for a moment; the busy timeout covers a
  // concurrent creator.
  // The application id is the file's first content, so that another process
  // sees the file either empty or marked as a store.
  std::string pageSize = "PRAGMA page_size=" + std::to_string(kPageBytes);
  sqlite3_exec(db_, pageSize.c_str(), nullptr, nullptr, nullptr);
  int rc = sqlite3_exec(db_, kApplicationIdSql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return SqlFailed(sqlite3_extended_errcode(db_));
  sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  rc = sqlite3_exec(db_, kSchemaSql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    long code = SqlFailed(sqlite3_extended_errcode(db_));
    if (!sqlite3_get_autocommit(db_)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return code;
  }
  return kRegSuccess;
}

// Makes the store usable: connects when the file exists (or, with `create`,
// after creating it) and checks its tables. Without `create` a missing file
// or one without tables leaves ready_ false: an empty registry.
long StoreFile::Attach(bool create) {
  if (ready_) return kRegSuccess;
  if (db_ == nullptr) {
    bool missing = false;
    long rc = InspectFile(&missing);
    if (rc != kRegSuccess) return rc;
    if (missing) {
      if (!create) return kRegSuccess;
      rc = CreateFile();
      if (rc != kRegSuccess) return rc;
    }
    if (!missing) {
      rc = CheckLog();
      if (rc != kRegSuccess) return rc;
    }
    rc = Connect();
    if (rc != kRegSuccess) return rc;
    rc = CheckIdentity();
    if (rc != kRegSuccess && readOnlyWhy_.empty() &&
        sqlite3_db_readonly(db_, "main") == 1) {
      const int primary = sqlite3_extended_errcode(db_) & 0xFF;
      bool applies = false;
      if (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) {
        long readOnly = OpenReadOnly(&applies);
        if (applies) rc = readOnly == kRegSuccess ? CheckIdentity() : readOnly;
      }
    }
    if (rc != kRegSuccess) {
      Disconnect();  // never used for anything else
      return rc;
    }
  }
  bool present = false;
  long rc = SchemaPresent(&present);
  if (rc != kRegSuccess) return rc;
  if (!present) {
    if (!create) return kRegSuccess;
    rc = InitSchema();
    if (rc != kRegSuccess) return rc;
    rc = SchemaPresent(&present);
    if (rc != kRegSuccess) return rc;
    if (!present) {
      return Failed(kRegWriteFault, "the store's tables are missing");
    }
  }
  if (readOnlyWhy_.empty() && sqlite3_db_readonly(db_, "main") == 0 &&
      InRollbackMode()) {
    // A backup (rollback mode) put in place as the store, where there was
    // none: from now on a store like any other. Should another process
    // hold it just now, it stays as it is until the next process.
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  }
  ready_ = true;
  return kRegSuccess;
}

// --- commit detection ------------------------------------------------------

// Drops the cache when another connection has committed since it was last
// known good. PRAGMA data_version changes with every commit of another
// connection, and never with this connection's own, so the cache (which
// holds this connection's changes as they were written) stays good across
// them. It is read inside a read or write transaction, or starts and ends
// one of its own.
long StoreFile::CheckVersion() {
  sqlite3_stmt* s = Prepare(kDataVersion);
  if (s == nullptr) return PrepareFailed();
  StmtReset reset(s);
  int step = sqlite3_step(s);
  if (step != SQLITE_ROW) return SqlFailed(sqlite3_reset(s));
  int64_t v = sqlite3_column_int64(s, 0);
  if (v != dataVersion_) {
    cache_.Clear();
    dataVersion_ = v;
  }
  return kRegSuccess;
}

// Called at the start of every call that BeginRead does not find trusted:
// inside a write transaction no other connection can commit; inside a read
// scope the first call opens the scope's snapshot; elsewhere each call
// checks (a statement and the locks of a read transaction: fine for single
// calls, several times the cost of a listing's own work for a walk).
long StoreFile::CheckFresh() {
  if (!ready_ || inTransaction_) return kRegSuccess;
  if (cache_.TooLarge()) cache_.Clear();
  if (snapshot_) return kRegSuccess;
  if (scopes_ > 0) return OpenSnapshot();
  return CheckVersion();
}

long StoreFile::BeginReadSlow() {
  long rc = Attach(false);
  if (rc != kRegSuccess) return rc;
  return CheckFresh();
}

// A read scope's snapshot: one read transaction, begun by reading the data
// version, held until the scope ends or a write begins. Until then every
// statement reads the file as it was then, and the cache needs no checks.
long StoreFile::OpenSnapshot() {
  int rc = Run(kBeginRead);
  if (rc != SQLITE_DONE) return SqlFailed(rc);
  snapshot_ = true;
  long err = CheckVersion();
  if (err != kRegSuccess) CloseSnapshot();
  return err;
}

void StoreFile::CloseSnapshot() {
  if (!snapshot_) return;
  snapshot_ = false;
  if (db_ != nullptr && !sqlite3_get_autocommit(db_) &&
      Run(kCommit) != SQLITE_DONE) {
    Run(kRollback);
  }
}

void StoreFile::BeginReadScope() { ++scopes_; }

void StoreFile::EndReadScope() {
  if (scopes_ > 0 && --scopes_ == 0) CloseSnapshot();
}

// --- write transactions ----------------------------------------------------

// Takes the write lock (BEGIN IMMEDIATE) and, holding it, drops the cache
// when another connection has committed since it was last known good: what
// is read from here on is the last commit's.
long StoreFile::OpenWriteTransaction() {
  // A snapshot cannot become a write transaction once another connection
  // has committed after it began; the write starts anew.
  CloseSnapshot();
  int rc = Run(kBegin);
  if (rc != SQLITE_DONE) return SqlFailed(rc);
  inTransaction_ = true;
  lastKeyId_ = 0;
  // Holding the write lock: the data version is the last commit's.
  long err = CheckVersion();
  if (err != kRegSuccess) {
    AbandonTransaction();
    return err;
  }
  if (cache_.TooLarge()) cache_.Clear();
  return kRegSuccess;
}

long StoreFile::BeginWrite(Change change) {
  if (batchFailed_) return kRegWriteFault;
  if (batch_ && lockRefused_ != kRegSuccess) {
    lastFailure_ = lockRefusedWhy_;
    return lockRefused_;
  }
  const bool began = !inTransaction_;
  if (began) {
    long err = Attach(true);
    if (err != kRegSuccess) return err;
    err = OpenWriteTransaction();
    if (err != kRegSuccess) return err;
  } else if (cache_.size() > kKeysKeptInTransaction) {
    cache_.Clear();
  }
  long rc = OpenChangeSavepoints(change);
  if (rc != kRegSuccess) return rc;
  if (batch_ && change == Change::kSteps && !undo_.armed) {
    // A call that may change several rows is a savepoint of its own
    // (unless its change is undone by hand: then so are its steps).
    int step = Run(kSavepoint);
    if (step != SQLITE_DONE) {
      if (!began) return SqlFailed(step);
      AbandonTransaction();
      batchFailed_ = true;
      return SqlFailed(step);
    }
  }
  return kRegSuccess;
}

// Ends the write begun by BeginWrite. `result` is the call's outcome and
// `changed` whether it wrote anything. A failure after a change undoes that
// call's change (and only that call's, inside a batch).
long StoreFile::EndWrite(long result, bool changed, Change change) {
  bool keep = result == kRegSuccess || !changed;
  const bool recorded = undo_.armed;
  undo_.armed = false;
  if (batch_ && (change == Change::kOneStatement || recorded)) {
    // A failed statement undid itself; only an I/O error or the like takes
    // the whole transaction with it.
    if (db_ != nullptr && sqlite3_get_autocommit(db_)) {
      inTransaction_ = false;
      batchFailed_ = true;
      pending_.Clear();
      undo_ = ChangeUndo();
      ForgetUndone();
      return result != kRegSuccess ? result : kRegWriteFault;
    }
    if (recorded && (result != kRegSuccess || !changed)) {
      // The rows of the call's own steps before it failed are written
      // back (its failed statement undid itself): the call leaves nothing.
      if (!keep && change == Change::kSteps) {
        long undone = UndoRows(undo_.callMark);
        if (undone != kRegSuccess) {
          AbandonTransaction();
          batchFailed_ = true;
          return undone;
        }
        ForgetUndone();
      }
      undo_.count = undo_.callMark;
    }
    return result;
  }
  if (batch_) {
    if (keep) {
      int rc = Run(kRelease);
      if (rc != SQLITE_DONE) {
        AbandonTransaction();
        batchFailed_ = true;
        return SqlFailed(rc);
      }
      return result;
    }
    int rc = Run(kRollbackTo);
    if (rc == SQLITE_DONE) rc = Run(kRelease);
    if (rc != SQLITE_DONE) {
      AbandonTransaction();
      batchFailed_ = true;
    } else {
      // The cache held the undone change.
      ForgetUndone();
    }
    return result;
  }
  if (!keep) {
    AbandonTransaction();
    return result;
  }
  long rc = CommitTransaction();
  return rc != kRegSuccess ? rc : result;
}

long StoreFile::TakeKeyId(int64_t* id) {
  if (lastKeyId_ == 0) {
    sqlite3_stmt* next = Prepare(kNextId);
    if (next == nullptr) return PrepareFailed();
    StmtReset reset(next);
    int rc = sqlite3_step(next);
    if (rc != SQLITE_ROW) return SqlFailed(rc);
    lastKeyId_ = sqlite3_column_int64(next, 0);
    while ((rc = sqlite3_step(next)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      lastKeyId_ = 0;
      return SqlFailed(rc);
    }
  } else {
    ++lastKeyId_;
  }
  *id = lastKeyId_;
  return kRegSuccess;
}

long StoreFile::CommitTransaction() {
  if (!pending_.empty()) {
    long err = StorePending();
    if (err != kRegSuccess) {
      AbandonTransaction();
      return err;
    }
  }
  // The ids given since the first (which the file has already counted; a
  // change undone after it may have undone that count too: it is written
  // whatever happened since).
  if (lastKeyId_ != 0) {
    sqlite3_stmt* s = Prepare(kSetNextId);
    if (s == nullptr) {
      long err = PrepareFailed();
      AbandonTransaction();
      return err;
    }
    int step;
    {
      StmtReset reset(s);
      sqlite3_bind_int64(s, 1, lastKeyId_);
      step = sqlite3_step(s);
    }
    if (step != SQLITE_DONE) {
      long err = SqlFailed(step);
      AbandonTransaction();
      return err;
    }
    lastKeyId_ = 0;
  }
  int rc = Run(kCommit);
  if (rc != SQLITE_DONE) {
    AbandonTransaction();
    return SqlFailed(rc);
  }
  inTransaction_ = false;
  return kRegSuccess;
}

void StoreFile::AbandonTransaction() {
  pending_.Clear();
  if (db_ != nullptr && !sqlite3_get_autocommit(db_)) Run(kRollback);
  inTransaction_ = false;
  undo_ = ChangeUndo();
  ForgetUndone();
}

long StoreFile::BeginBatch() {
  if (batch_) return Failed(kRegInvalidParam, "batches do not nest");
  long rc = Attach(false);
  if (rc != kRegSuccess) return rc;
  batch_ = true;
  batchFailed_ = false;
  lockRefused_ = kRegSuccess;
  // The transaction begins with the batch's first write (BeginWrite): a
  // batch that writes nothing never takes the write lock, and one that
  // writes holds it only from its first change on, never while its caller
  // does slow work before that.
  return kRegSuccess;
}

// The batch's transaction begins here, before the change reads, instead of
// at its first write. A store that does not exist yet holds nothing to read
// over; its first write creates it and takes the lock.
long StoreFile::LockForChange() {
  if (!batch_) return Failed(kRegInvalidParam, "no batch was begun");
  if (batchFailed_) return kRegWriteFault;
  if (inTransaction_) return kRegSuccess;
  long rc = Attach(false);
  if (rc != kRegSuccess || !ready_) return rc;
  rc = OpenWriteTransaction();
  if (rc != kRegSuccess) {
    // The batch's writes fail at once for the same reason: a writer that
    // held the lock past the wait, or a file this user cannot write, is
    // not waited for twice.
    lockRefused_ = rc;
    lockRefusedWhy_ = lastFailure_;
  }
  return rc;
}

long StoreFile::EndBatch(bool commit) {
  if (!batch_) return Failed(kRegInvalidParam, "no batch was begun");
  batch_ = false;
  changeSavepoints_ = 0;
  pendingSavepoints_ = 0;
  undo_ = ChangeUndo();
  bool failed = batchFailed_;
  batchFailed_ = false;
  if (!inTransaction_) return failed ? kRegWriteFault : kRegSuccess;
  if (!commit || failed) {
    AbandonTransaction();
    return failed ? kRegWriteFault : kRegSuccess;
  }
  long rc = CommitTransaction();
  if (cache_.size() > kKeysKeptAfterBatch) cache_.Clear();
  return rc;
}

// --- savepoints of one change inside a batch --------------------------------
//
// A command stream commits many changes in one batch; each change is a
// savepoint of the batch's transaction, so that a change that fails is undone
// alone. Calls inside the savepoint keep their own savepoints (registry_call)
// nested in it.
//
// A change is undone by hand, not by an SQL savepoint: each of its writes
// keeps the row it changes as it was (a value set or deleted: the row; a
// key deleted: the row; a key created: its name, to delete it again), and
// an undone change writes them back, last first. An SQL savepoint copies
// every page it writes into its journal, and a call that may change several
// rows needed one of its own besides: a modify-all that changes one value
// of each of 100,000 accounts ran 3.8 billion instructions with a
// savepoint per account, 3.0 billion with none (bench/compare.py measured
// -all 17% faster); a stream of 5,000 adds ran 449 million instructions
// with a savepoint per add (its key created, then its values set), 366
// million with none. A change that grows beyond kUndoRowsKept rows, or a
// change nested in one that is undone by hand, opens SQL savepoints after
// the rows kept so far: undoing it rolls the savepoint back, then writes
// those rows back.

namespace {

// Rows one change keeps to undo by hand before it opens an SQL savepoint:
// a user's change writes one to three.
constexpr size_t kUndoRowsKept = 64;

}  // namespace

long StoreFile::BeginSavepoint() {
  if (!batch_) return Failed(kRegInvalidParam, "no batch was begun");
  if (batchFailed_) return kRegWriteFault;
  // Begun by BeginWrite (OpenChangeSavepoints): a change that writes
  // nothing, or not yet, holds no lock and makes no savepoint.
  ++pendingSavepoints_;
  return kRegSuccess;
}

long StoreFile::OpenChangeSavepoints(Change change) {
  if (pendingSavepoints_ == 0) return kRegSuccess;
  if (pendingSavepoints_ == 1 && undo_.count < kUndoRowsKept &&
      (undo_.count == 0 || undo_.level == changeSavepoints_ + 1)) {
    // The call's writes keep their rows (KeepRowForUndo,
    // KeepInsertForUndo).
    undo_.armed = true;
    undo_.callMark = undo_.count;
    undo_.level = changeSavepoints_ + 1;
    return kRegSuccess;
  }
  for (; pendingSavepoints_ > 0; --pendingSavepoints_) {
    int rc = Run(kSavepointChange);
    if (rc != SQLITE_DONE) {
      AbandonTransaction();
      batchFailed_ = true;
      return SqlFailed(rc);
    }
    ++changeSavepoints_;
  }
  return kRegSuccess;
}

// The next row of the log; the rows of earlier changes are used again, so
// that keeping a row costs no allocation once the log has grown (-all on
// 10,000 users: 1% more instructions when each change allocated its rows).
StoreFile::UndoRow& StoreFile::NextUndoRow() {
  if (undo_.count == undo_.rows.size()) undo_.rows.emplace_back();
  return undo_.rows[undo_.count++];
}

void StoreFile::KeepRowForUndo(const Node* n, bool deleting) {
  if (!undo_.armed) return;
  if (!deleting && undo_.count > undo_.callMark) {
    // A key this call created: deleting it undoes its values too.
    const UndoRow& last = undo_.rows[undo_.count - 1];
    if (last.kind == UndoRow::Kind::kRemove && last.id == n->id &&
        last.parent == n->parent && last.uname == n->uname) {
      return;
    }
  }
  UndoRow& row = NextUndoRow();
  row.kind = deleting ? UndoRow::Kind::kReinsert : UndoRow::Kind::kRewrite;
  row.parent = n->parent;
  row.uname.assign(n->uname);
  row.id = n->id;
  KeyRow(n->name, n->vals).ColumnInto(&row.data);
}

void StoreFile::KeepInsertForUndo(int64_t parent, std::string_view uname,
                                  int64_t id) {
  if (!undo_.armed) return;
  UndoRow& row = NextUndoRow();
  row.kind = UndoRow::Kind::kRemove;
  row.parent = parent;
  row.uname.assign(uname);
  row.id = id;
}

bool StoreFile::HoldRow(const Node* n, const std::string& row) {
  if (!batch_ || !inTransaction_ || batchFailed_ || db_ == nullptr ||
      pending_.size() >= kPendingRowsKept || !cache_.JustEnumerated(n)) {
    return false;
  }
  // The function the rows are stored with, made once a connection.
  if (!pendingFunction_) {
    if (!pending_.MakeFunction(db_)) return false;
    pendingFunction_ = true;
  }
  pending_.Add(n->parent, n->uname, n->id, row);
  return true;
}

bool StoreFile::HoldInsert(int64_t parent, std::string_view uname,
                           int64_t id, const std::string& row) {
  if (!batch_ || !inTransaction_ || batchFailed_ || db_ == nullptr) {
    return false;
  }
  if (pending_.HoldInsert(parent, uname, id, row)) return true;
  // Another new key is held: it goes in first.
  if (StorePending() != kRegSuccess) return false;
  return pending_.HoldInsert(parent, uname, id, row);
}

bool StoreFile::RewriteHeldInsert(const Node* n, const std::string& row) {
  return pending_.RewriteInsert(n->parent, n->uname, n->id, row);
}

long StoreFile::StorePending() {
  storingPending_ = true;
  sqlite3_stmt* insert = Prepare(kInsertKey);
  sqlite3_stmt* s = pending_.size() > 0 ? Prepare(kStorePending) : insert;
  int rc = s != nullptr && insert != nullptr ? pending_.Store(insert, s)
                                             : SQLITE_ERROR;
  storingPending_ = false;
  pending_.Clear();
  if (rc == SQLITE_DONE) return kRegSuccess;
  batchFailed_ = true;
  if (s == nullptr || insert == nullptr) return PrepareFailed();
  if (rc == SQLITE_NOTFOUND) {
    return Failed(kRegWriteFault, "a key changed by the batch is gone");
  }
  return SqlFailed(rc);
}

// Writes back the rows kept from `mark` on, last first, and drops them.
long StoreFile::UndoRows(size_t mark) {
  while (undo_.count > mark) {
    const UndoRow& row = undo_.rows[undo_.count - 1];
    Stmt which = kSetVals;
    if (row.kind == UndoRow::Kind::kReinsert) which = kInsertKey;
    if (row.kind == UndoRow::Kind::kRemove) which = kDeleteKey;
    sqlite3_stmt* s = Prepare(which);
    if (s == nullptr) return PrepareFailed();
    int step;
    {
      StmtReset reset(s);
      sqlite3_bind_int64(s, 1, row.parent);
      sqlite3_bind_blob(s, 2, row.uname.data(),
                        static_cast<int>(row.uname.size()), SQLITE_STATIC);
      sqlite3_bind_int64(s, 3, row.id);
      if (which != kDeleteKey) {
        sqlite3_bind_blob(s, 4, row.data.data(),
                          static_cast<int>(row.data.size()), SQLITE_STATIC);
      }
      step = sqlite3_step(s);
    }
    if (step != SQLITE_DONE) return SqlFailed(step);
    if (sqlite3_changes(db_) != 1) {
      return Failed(kRegWriteFault, "a change could not be undone");
    }
    --undo_.count;
  }
  return kRegSuccess;
}

long StoreFile::EndSavepoint(bool keep) {
  if (!batch_ || (changeSavepoints_ == 0 && pendingSavepoints_ == 0)) {
    return Failed(kRegInvalidParam, "no savepoint was begun");
  }
  const int level = changeSavepoints_ + pendingSavepoints_;
  // The rows this change undoes by hand: taken out of the log here, so
  // that no other change undoes them, whichever way this one ends.
  const size_t handRows =
      undo_.count > 0 && undo_.level == level ? undo_.count : 0;
  const bool undoByHand = handRows > 0;
  if (undoByHand) {
    undo_.count = 0;
    undo_.level = 0;
  }
  // The batch's transaction was lost (an I/O error rolled it back): so was
  // this change.
  const bool lost =
      batchFailed_ || (inTransaction_ && sqlite3_get_autocommit(db_));
  bool wroteInSavepoint = false;
  int rc = SQLITE_DONE;
  if (pendingSavepoints_ > 0) {
    // Not begun: the change made no write but its first.
    --pendingSavepoints_;
  } else {
    --changeSavepoints_;
    if (lost || !inTransaction_) {
      if (inTransaction_) AbandonTransaction();
      batchFailed_ = true;
      return kRegWriteFault;
    }
    rc = Run(keep ? kReleaseChange : kRollbackToChange);
    if (!keep && rc == SQLITE_DONE) rc = Run(kReleaseChange);
    wroteInSavepoint = true;
  }
  if (lost) {
    if (inTransaction_) AbandonTransaction();
    batchFailed_ = true;
    return kRegWriteFault;
  }
  if (rc != SQLITE_DONE) {
    AbandonTransaction();
    batchFailed_ = true;
    return SqlFailed(rc);
  }
  if (!keep && (undoByHand || wroteInSavepoint)) {
    if (undoByHand) {
      undo_.count = handRows;
      long undone = UndoRows(0);
      if (undone != kRegSuccess) {
        AbandonTransaction();
        batchFailed_ = true;
        return undone;
      }
    }
    // The cache held the undone change.
    ForgetUndone();
  }
  return kRegSuccess;
}

}  // namespace store
