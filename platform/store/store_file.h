// The file of the SQLite registry store: its settings, its schema, the SQL
// statements the store runs, and the words of its failures. The connection,
// commit detection and transactions that use them are in store_file.cc.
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

#include "platform/registry.h"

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

}  // namespace store

#endif  // DOVRELIN_PLATFORM_STORE_STORE_FILE_H_
