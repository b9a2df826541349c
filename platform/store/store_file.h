// The file of the SQLite registry store: its settings, its schema, the SQL
// statements the store runs, the words of its failures, and StoreFile, the
// class that owns the connection, its commit detection and its transactions
// (store_file.cc).
//
// Schema. Every key is one row of a WITHOUT ROWID table whose primary key is
// (parent key id, upper-cased name), so opening a path costs one indexed
// lookup per component and the subkeys of a key are one ordered range. The
// row holds the key's name as created and all its values packed into one
// blob (packed_values.h), so a key and its values come back in a single
// lookup. docs/store_format.md describes the format.
#ifndef DOVRELIN_PLATFORM_STORE_STORE_FILE_H_
#define DOVRELIN_PLATFORM_STORE_STORE_FILE_H_

#include <sqlite3.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "platform/store/key_cache.h"
#include "platform/store/pending_rows.h"

namespace store {

// ---------------------------------------------------------------------------
// Settings

constexpr int kBusyTimeoutMs = 10000;
// Page size of a new store. Larger than SQLite's 4096: a walk over many keys
// reads half the pages (measured 15% faster listing), for a little more
// written per change.
constexpr int kPageBytes = 8192;
// Format written into PRAGMA user_version; a file of a later format is
// refused rather than misread.
constexpr int kFormatVersion = 2;
// PRAGMA application_id of a store file ("DvRg").
constexpr int kApplicationId = 0x44765267;
// The log (the WAL) is copied into the file (a checkpoint) once it holds
// this many frames (SQLite's own default), so a long batch of changes (a
// stream, -all) keeps it within bounds.
constexpr int kCheckpointFrames = 1000;
// A connection that has written leaves the log for the next process to
// append to, unless the log holds at least this many frames: then it is
// copied into the file and emptied when the connection closes. The log
// costs every process that opens the store while no other has it open: the
// first connection rebuilds its index of the log by reading all of it
// (measured about 7 us a frame: 0.4 ms at 64 frames, 7 ms at 1000, beside
// 8 ms for a whole list of one user). A checkpoint costs two syncs, and the
// change after it one more (the emptied log's new header): with one or two
// frames a change, once in some 40 single changes.
constexpr int kCloseCheckpointFrames = 64;
// The store's log (SQLite's WAL) and file headers, as far as the check of
// a log against its file reads them (store_file.cc, CheckLog).
constexpr size_t kWalHeaderBytes = 32;
constexpr size_t kDbHeaderBytes = 100;
constexpr uint32_t kWalMagic = 0x377f0682;  // low bit: checksum byte order
constexpr uint32_t kWalFormat = 3007000;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;

// ---------------------------------------------------------------------------
// SQL

enum Stmt {
  kFindChild,
  kChildrenAfter,
  kChildrenAt,
  kHasChild,
  kInsertKey,
  kNextId,
  kSetNextId,
  kStorePending,
  kSetVals,
  kDeleteKey,
  kDataVersion,
  kBegin,
  kBeginRead,
  kCommit,
  kRollback,
  kSavepoint,
  kRelease,
  kRollbackTo,
  kSavepointChange,
  kReleaseChange,
  kRollbackToChange,
  kStmtCount
};

extern const char* const kSql[kStmtCount];
extern const char kSchemaSql[];
extern const char kApplicationIdSql[];

// Resets a statement when leaving a scope, which also ends the read
// transaction it may hold.
class StmtReset {
 public:
  explicit StmtReset(sqlite3_stmt* s) : s_(s) {}
  ~StmtReset() {
    if (s_ != nullptr) sqlite3_reset(s_);
  }
  StmtReset(const StmtReset&) = delete;
  StmtReset& operator=(const StmtReset&) = delete;

 private:
  sqlite3_stmt* s_;
};

// ---------------------------------------------------------------------------
// Failures: the registry code for an SQLite result, and the words that go
// with the store's own refusals.

long ErrorFor(int rc);

// The system's words for an errno value, starting in lower case like
// SQLite's own messages.
std::string SystemText(int error);

// The directory holding `path` ("." for a bare name, "/" for a name at the
// root).
std::string DirectoryOf(const std::string& path);

// Makes the directory entries of the directory holding `path` durable (a
// file just created or renamed there).
void SyncDirectoryOf(const std::string& path);

constexpr char kNotAStore[] = "not a Dovrelin registry store";
constexpr char kDamagedNesting[] =
    "damaged store: key rows lead back to a key above them or nest deeper "
    "than 512 levels";
static_assert(kRegMaxDepth == 512, "the message names the depth limit");
constexpr char kDamagedRow[] = "damaged store: a key row is malformed";
constexpr char kReadOnlyHandle[] = "the key was opened for reading only";
constexpr char kDeletesItself[] = "a key cannot delete itself";

// ---------------------------------------------------------------------------
// The file and its transactions: the connection, its checks, the failures'
// reasons, commit detection and the transactions (one per change; batches
// and their savepoints). It tells the key cache (owned beside it) when what
// the cache holds is no longer the file's.

class StoreFile {
 public:
  StoreFile(std::string path, KeyCache& cache);
  ~StoreFile() { Close(); }
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  const std::string& path() const { return path_; }
  // The connection; null until the file was attached.
  sqlite3* db() const { return db_; }
  // The file exists and has its tables.
  bool ready() const { return ready_; }
  // Why the file is read without its log and without locks (immutable), or
  // empty.
  const std::string& readOnlyWhy() const { return readOnlyWhy_; }

  // --- failures: keep the reason (with the file's path) and return `code`
  long Failed(long code, const std::string& why);
  // The whole reason, as given (it names another file).
  long FailedAs(long code, std::string reason) {
    lastFailure_ = std::move(reason);
    return code;
  }
  // Adds to the reason of the last failure.
  void AddToFailure(const std::string& more) { lastFailure_ += more; }
  long SqlFailed(int rc, sqlite3* db = nullptr);
  long PrepareFailed();
  long DamagedNesting() { return Failed(kRegBadStore, kDamagedNesting); }
  const std::string& LastFailure() const { return lastFailure_; }

  // --- the connection
  // Makes the store usable: connects when the file exists (or, with
  // `create`, after creating it) and checks its tables. Without `create` a
  // missing file or one without tables leaves ready() false: an empty
  // registry.
  long Attach(bool create);
  sqlite3_stmt* Prepare(Stmt which);
  int Run(Stmt which);
  // Abandons an open transaction and closes the connection.
  void Close();

  // --- reading
  // Starts every read call. Free while the cache is known good: inside a
  // write transaction, or inside a read scope's snapshot.
  long BeginRead() {
    if (inTransaction_ || (snapshot_ && !cache_.TooLarge())) {
      return kRegSuccess;
    }
    return BeginReadSlow();
  }
  void BeginReadScope();
  void EndReadScope();
  void CloseSnapshot();

  // --- writing
  // Write transactions: one per call; inside a batch, a savepoint for a call
  // that may change several rows (kSteps), nothing for a call whose one
  // statement is atomic by itself (kOneStatement).
  enum class Change { kOneStatement, kSteps };
  long BeginWrite(Change change);
  long EndWrite(long result, bool changed, Change change);
  long EndOne(long result, bool changed) {
    return EndWrite(result, changed, Change::kOneStatement);
  }
  // The row of `n` as it is, before the call's statement changes it
  // (deletes it, with `deleting`), and a row the call has just inserted:
  // kept while the call's change is undone by hand.
  void KeepRowForUndo(const Node* n, bool deleting);
  void KeepInsertForUndo(int64_t parent, std::string_view uname, int64_t id);
  // Holds `row`, the new row of `n`, to be stored with the rows around it
  // (pending_rows.h), when `n` is the key a walk has just enumerated inside
  // a batch; false: the caller writes it.
  bool HoldRow(const Node* n, const std::string& row);
  // Holds the row of a key created inside a batch, to be inserted before
  // the next statement; false: the caller inserts it.
  bool HoldInsert(int64_t parent, std::string_view uname, int64_t id,
                  const std::string& row);
  // Gives `n`, when it is the created key held, the row `row`.
  bool RewriteHeldInsert(const Node* n, const std::string& row);
  // A new key's id, inside the write transaction. The first of a
  // transaction is taken from the file; the rest are counted here and
  // stored once, when the transaction commits.
  long TakeKeyId(int64_t* id);
  bool InBatchOrTransaction() const { return batch_ || inTransaction_; }
  long BeginBatch();
  long EndBatch(bool commit);
  long LockForChange();
  long BeginSavepoint();
  long EndSavepoint(bool keep);
  // The store was replaced under the cache (a restore): nothing cached
  // holds, and the next call reads the data version again.
  void ForgetAll() {
    ForgetUndone();
    dataVersion_ = -1;
  }

 private:
  long InspectFile(bool* missing);
  long CheckIdentity();
  void Disconnect();
  long Connect();
  long CreateFile();
  long InitSchema();
  long SchemaPresent(bool* present);
  long OpenReadOnly(bool* applies);
  long CheckLog();
  bool InRollbackMode() const;
  long CheckVersion();
  long CheckFresh();
  long BeginReadSlow();
  long OpenSnapshot();
  static int WalHook(void* self, sqlite3* db, const char* dbName, int frames);
  long OpenWriteTransaction();
  long CommitTransaction();
  void AbandonTransaction();
  long OpenChangeSavepoints(Change change);
  struct UndoRow;
  UndoRow& NextUndoRow();
  long UndoRows(size_t mark);
  long StorePending();
  // The cache held a change that was undone.
  void ForgetUndone() {
    cache_.Clear();
    cache_.ResetPositions();
  }

  std::string path_;
  std::string lastFailure_;
  sqlite3* db_ = nullptr;
  bool ready_ = false;  // the file exists and has its tables
  // Why the file is read without its log and without locks (immutable):
  // the store cannot be written here (the system's words), or empty.
  std::string readOnlyWhy_;
  sqlite3_stmt* stmts_[kStmtCount] = {};
  // PRAGMA data_version as the cache reflects it (-1: not read yet).
  int64_t dataVersion_ = -1;
  int logFrames_ = 0;      // frames in the log after this connection's commit
  int scopes_ = 0;         // open read scopes
  bool snapshot_ = false;  // the read transaction of the scopes is open

  bool inTransaction_ = false;
  bool batch_ = false;
  bool batchFailed_ = false;
  // LockForChange could not take the lock: the batch's writes fail so.
  long lockRefused_ = kRegSuccess;
  std::string lockRefusedWhy_;
  // The last key id the transaction gave (0: none yet); stored in the file
  // as it commits. A stream of adds made each key's id with a statement of
  // its own (an UPDATE ... RETURNING, whose result table SQLite builds and
  // drops each time): 28% of the instructions of 100,000 adds.
  int64_t lastKeyId_ = 0;
  PendingRows pending_;
  bool storingPending_ = false;
  bool pendingFunction_ = false;  // made on this connection
  int changeSavepoints_ = 0;   // open BeginSavepoint()s of the batch
  int pendingSavepoints_ = 0;  // those to open with the second write
  // The rows a change's writes changed, as they were, while the change is
  // undone by hand rather than by an SQL savepoint (see store_file.cc,
  // "savepoints of one change").
  struct UndoRow {
    enum class Kind : uint8_t { kRewrite, kReinsert, kRemove };
    Kind kind = Kind::kRewrite;
    int64_t parent = 0;
    std::string uname;
    int64_t id = 0;
    std::string data;  // the row as it was (not for kRemove)
  };
  struct ChangeUndo {
    bool armed = false;   // the current call's writes are recorded
    size_t count = 0;     // rows kept (rows beyond are spare)
    size_t callMark = 0;  // count when the current call began
    int level = 0;        // the change's depth, 1 = outermost
    std::vector<UndoRow> rows;
  } undo_;

  KeyCache& cache_;
};

}  // namespace store

#endif  // DOVRELIN_PLATFORM_STORE_STORE_FILE_H_
