// Rows a walk rewrites, held back and stored together: inside a batch, a
// value write to the key a walk has just enumerated (modify-all: each
// account in turn) keeps the key's new row here, and the rows go to the file
// with one UPDATE that steps once through their range, before the
// connection runs any other statement. One UPDATE per row sought each row
// from the root of the B-tree: -all on 100,000 users ran one statement and
// one seek per account, 45% of its instructions.
//
// A key created inside a batch is held so too, until the next statement:
// the values written into it meanwhile (an add sets its user's values at
// once) go into the row it is inserted with. Inserted empty and then
// rewritten, each new user's row cost an INSERT and an UPDATE: of a stream
// of 5,000 adds, the UPDATE was 24% of the instructions.
//
// The rows are the cache's (the key's node already holds its new values),
// so reads see them at once; they reach the file before any statement can
// read or undo them (StoreFile::Prepare stores them first), so a savepoint
// or an undo by hand finds them where a direct write would have put them.
#ifndef DOVRELIN_PLATFORM_STORE_PENDING_ROWS_H_
#define DOVRELIN_PLATFORM_STORE_PENDING_ROWS_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace store {

// Rows held at most: the rows of one read-ahead window of a walk.
constexpr size_t kPendingRowsKept = 256;

class PendingRows {
 public:
  bool empty() const { return count_ == 0 && !haveInsert_; }
  size_t size() const { return count_; }
  // Keeps the row (parent, uname, id) with its new `data`.
  void Add(int64_t parent, std::string_view uname, int64_t id,
           const std::string& data);
  void Clear() {
    count_ = 0;
    haveInsert_ = false;
  }
  // Holds the new key (parent, uname, id) and its row, to be inserted;
  // false when one is held already.
  bool HoldInsert(int64_t parent, std::string_view uname, int64_t id,
                  const std::string& data);
  // Gives the held new key (parent, uname, id) the row `data`; false when
  // it is not the key held.
  bool RewriteInsert(int64_t parent, std::string_view uname, int64_t id,
                     const std::string& data);

  // Makes the SQL function the store statement calls on `db` (once for
  // each connection: making it again expires the connection's prepared
  // statements); false when SQLite refuses it.
  bool MakeFunction(sqlite3* db);
  // Inserts the held key with `insert` (the store's insert of a key row),
  // then stores every row with `update` (the store statement: parent ?1,
  // the range ?2..?3), one run per parent, and forgets them. SQLITE_DONE,
  // or SQLite's failure; SQLITE_NOTFOUND when a row was not in the file.
  int Store(sqlite3_stmt* insert, sqlite3_stmt* update);

 private:
  struct Row {
    int64_t parent = 0;
    std::string uname;  // upper-cased
    int64_t id = 0;
    std::string data;
  };
  static void NextRow(sqlite3_context* ctx, int argc, sqlite3_value** argv);
  void SortAndMerge();

  std::vector<Row> rows_;  // the first count_ are held; the rest are spare
  bool haveInsert_ = false;
  Row insert_;
  size_t count_ = 0;
  // The run of one parent being stored: rows [next_, end_), matched_ found.
  size_t next_ = 0;
  size_t end_ = 0;
  size_t matched_ = 0;
};

}  // namespace store

#endif  // DOVRELIN_PLATFORM_STORE_PENDING_ROWS_H_
