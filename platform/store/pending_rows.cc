// Rows a walk rewrites, stored together (pending_rows.h).
#include "platform/store/pending_rows.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace store {

namespace {

// The order of the file's primary key: parent, then the upper-cased name
// as SQLite compares blobs (bytes, then length).
bool Before(int64_t parentA, std::string_view a, int64_t parentB,
            std::string_view b) {
  if (parentA != parentB) return parentA < parentB;
  return a < b;
}

}  // namespace

void PendingRows::Add(int64_t parent, std::string_view uname, int64_t id,
                      const std::string& data) {
  // Slots past count_ keep their strings' memory from earlier rounds; the vector grows only when
  // none is spare.
  if (count_ == rows_.size()) rows_.emplace_back();
  Row& r = rows_[count_++];
  r.parent = parent;
  r.uname.assign(uname.data(), uname.size());
  r.id = id;
  r.data.assign(data);
}

bool PendingRows::HoldInsert(int64_t parent, std::string_view uname,
                             int64_t id, const std::string& data) {
  if (haveInsert_) return false;
  haveInsert_ = true;
  insert_.parent = parent;
  insert_.uname.assign(uname.data(), uname.size());
  insert_.id = id;
  insert_.data.assign(data);
  return true;
}

bool PendingRows::RewriteInsert(int64_t parent, std::string_view uname,
                                int64_t id, const std::string& data) {
  // Parent, name and id must all match, so only the data needs replacing.
  if (!haveInsert_ || insert_.id != id || insert_.parent != parent ||
      insert_.uname != uname) {
    return false;
  }
  insert_.data.assign(data);
  return true;
}

bool PendingRows::MakeFunction(sqlite3* db) {
  // SQLite keeps `this` as the function's user data, so the object must stay at its address while
  // the connection can call the function.
  return sqlite3_create_function_v2(db, "dovrelin_next_row", 3, SQLITE_UTF8,
                                    this, NextRow, nullptr, nullptr,
                                    nullptr) == SQLITE_OK;
}

// A walk writes its rows in key order; anything else is sorted, and of two
// writes of one row the later stays.
void PendingRows::SortAndMerge() {
  auto less = [](const Row& x, const Row& y) {
    return Before(x.parent, x.uname, y.parent, y.uname);
  };
  // The comparison is strict, so two equal neighbours also count as unsorted and reach the merge
  // below.
  bool sorted = true;
  for (size_t i = 1; i < count_ && sorted; ++i) {
    sorted = less(rows_[i - 1], rows_[i]);
  }
  if (sorted) return;
  // Stability keeps writes of one row in the order they were added, which puts the latest last
  // among its equals.
  std::stable_sort(rows_.begin(), rows_.begin() + count_, less);
  size_t out = 0;
  for (size_t i = 0; i < count_; ++i) {
    // A row not less than its successor equals it and is dropped. Added as A1, B, A2, the rows
    // sort to A1, A2, B; A2 moves to slot 0, B to slot 1, and count_ becomes 2.
    if (i + 1 < count_ && !less(rows_[i], rows_[i + 1])) continue;
    // Swapping leaves the dropped row's strings in a spare slot for reuse.
    if (out != i) std::swap(rows_[out], rows_[i]);
    ++out;
  }
  count_ = out;
}

// dovrelin_next_row(uname, id, data): the held row's new data when the
// UPDATE reaches it, else the row's own.
void PendingRows::NextRow(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* self = static_cast<PendingRows*>(sqlite3_user_data(ctx));
  const std::string_view uname(
      static_cast<const char*>(sqlite3_value_blob(argv[0])),
      static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  // next_ only moves forward, so this relies on the UPDATE reaching rows in ascending name order.
  // Names alone suffice, since a run has one parent.
  while (self->next_ < self->end_ && self->rows_[self->next_].uname < uname) {
    ++self->next_;  // not in the file: the count falls short
  }
  if (self->next_ < self->end_) {
    const Row& r = self->rows_[self->next_];
    if (r.uname == uname && r.id == sqlite3_value_int64(argv[1])) {
      ++self->next_;
      ++self->matched_;
      // SQLite does not copy the blob, so the held row must stay unchanged until the step ends.
      sqlite3_result_blob(ctx, r.data.data(), static_cast<int>(r.data.size()),
                          SQLITE_STATIC);
      return;
    }
  }
  // The range can cover rows that are not held; they get back the data they had.
  sqlite3_result_value(ctx, argv[2]);
}

int PendingRows::Store(sqlite3_stmt* insert, sqlite3_stmt* update) {
  int result = SQLITE_DONE;
  if (haveInsert_) {
    // Cleared before the step, so the insert is forgotten even if it fails; insert_ keeps the
    // bytes bound below.
    haveInsert_ = false;
    sqlite3_bind_int64(insert, 1, insert_.parent);
    sqlite3_bind_blob(insert, 2, insert_.uname.data(),
                      static_cast<int>(insert_.uname.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, insert_.id);
    sqlite3_bind_blob(insert, 4, insert_.data.data(),
                      static_cast<int>(insert_.data.size()), SQLITE_STATIC);
    result = sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
  }
  SortAndMerge();
  // A failed insert or run stops the loop, and the remaining runs are not written.
  for (size_t begin = 0; begin < count_ && result == SQLITE_DONE;) {
    size_t end = begin + 1;
    while (end < count_ && rows_[end].parent == rows_[begin].parent) ++end;
    next_ = begin;
    end_ = end;
    matched_ = 0;
    sqlite3_bind_int64(update, 1, rows_[begin].parent);
    // The sorted run's first and last names bound the range: holding A, C and F updates A..F, and
    // a B in the file passes through NextRow unchanged.
    sqlite3_bind_blob(update, 2, rows_[begin].uname.data(),
                      static_cast<int>(rows_[begin].uname.size()),
                      SQLITE_STATIC);
    sqlite3_bind_blob(update, 3, rows_[end - 1].uname.data(),
                      static_cast<int>(rows_[end - 1].uname.size()),
                      SQLITE_STATIC);
    result = sqlite3_step(update);
    sqlite3_reset(update);
    // The bindings point into rows_, whose strings a later Add overwrites.
    sqlite3_clear_bindings(update);
    // With three rows held and two matched, the UPDATE itself succeeds, yet one row was not
    // stored; the count is what reveals it.
    if (result == SQLITE_DONE && matched_ != end - begin) {
      result = SQLITE_NOTFOUND;
    }
    begin = end;
  }
  // Rows are forgotten on failure too, so a caller cannot retry by calling Store again.
  count_ = 0;
  return result;
}

}  // namespace store
