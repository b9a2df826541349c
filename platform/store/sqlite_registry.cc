// The SQLite registry store's calls (sqlite_registry.h): handles, walks
// along key paths, reading windows of subkeys from the file, and the calls
// of the registry seam themselves.
#include "platform/store/sqlite_registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/registry_sqlite.h"
#include "platform/store/names.h"
#include "platform/store/packed_values.h"

namespace store {

namespace {

// Size of a name buffer: a component of kRegMaxNameLength and its NUL.
constexpr size_t kNameBufferSize = kRegMaxNameLength + 1;

}  // namespace

SqliteRegistry::SqliteRegistry(std::string path)
    : file_(std::move(path), cache_) {
  root_.id = kRootId;
  root_.kind = NodeKind::kRoot;
  SetOwned(&root_, "HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE", "");
}

SqliteRegistry::~SqliteRegistry() {
  file_.Close();
  cache_.Clear();
  // What is left is held by handles the caller never closed: stale or
  // deleted keys (no longer in any table).
  handles_.ForEachOpen([this](Slot& s) {
    if (s.node == nullptr || s.node == &root_) return;
    Node* n = s.node;
    s.node = nullptr;
    if (--n->pins == 0) cache_.Free(n);
  });
}

// --- keys of the file --------------------------------------------------------

// Reads the key `u` (upper-cased, hash `h`) below the key `parent` from the
// file into the cache, as a key `depth` levels below the root; null when the
// file holds none. The one place a key's row is read by name.
Node* SqliteRegistry::LoadStored(int64_t parent, size_t depth, const char* u,
                                 size_t n, uint64_t h, long* err) {
  sqlite3_stmt* s = file_.Prepare(kFindChild);
  if (s == nullptr) {
    *err = file_.PrepareFailed();
    return nullptr;
  }
  StmtReset reset(s);
  sqlite3_bind_int64(s, 1, parent);
  sqlite3_bind_blob(s, 2, u, static_cast<int>(n), SQLITE_STATIC);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return nullptr;
  if (rc != SQLITE_ROW) {
    *err = file_.SqlFailed(rc);
    return nullptr;
  }
  if (depth > kRegMaxDepth) {
    *err = file_.DamagedNesting();
    return nullptr;
  }
  int64_t id = sqlite3_column_int64(s, 0);
  KeyRow row;
  if (!row.Read(sqlite3_column_blob(s, 1),
                static_cast<size_t>(sqlite3_column_bytes(s, 1))) ||
      row.name().size() != n) {
    *err = file_.Failed(kRegBadStore, kDamagedRow);
    return nullptr;
  }
  return cache_.NewStored(parent, static_cast<uint16_t>(depth), id,
                          std::string_view(u, n), h, row.name(), row.vals());
}

Node* SqliteRegistry::FindStored(const Node* parent, const char* u, size_t n,
                                 uint64_t h, long* err) {
  if (!file_.ready()) return nullptr;
  if (Node* known = cache_.Find(parent->id, u, n, h)) {
    // The same key met at another depth: its rows lead back up the tree.
    if (known->depth != parent->depth + 1) {
      *err = file_.DamagedNesting();
      return nullptr;
    }
    return known;
  }
  if (cache_.KnownMissing(parent->id, u, n)) return nullptr;
  Node* loaded = LoadStored(parent->id, parent->depth + 1u, u, n, h, err);
  if (loaded == nullptr && *err == kRegSuccess)
    cache_.NoteMissing(parent->id, u, n);
  return loaded;
}

// --- handles ---------------------------------------------------------------

long SqliteRegistry::DecodeSlot(RegKey key, Slot** slot) {
  *slot = handles_.Find(key);
  if (*slot == nullptr) {
    return file_.Failed(kRegInvalidHandle, "invalid key handle");
  }
  return kRegSuccess;
}

// Finds a stale key again (after the cache was dropped): same parent, same
// name, same id. Otherwise it was deleted.
long SqliteRegistry::Refresh(Slot* slot) {
  Node* old = slot->node;
  if (old->deleted) return kRegNotFound;
  Node* found = nullptr;
  if (file_.ready()) {
    const uint64_t h =
        HashUpper(old->parent, old->uname.data(), old->uname.size());
    found = cache_.Find(old->parent, old->uname.data(), old->uname.size(), h);
    if (found == nullptr) {
      long err = kRegSuccess;
      found = LoadStored(old->parent, old->depth, old->uname.data(),
                         old->uname.size(), h, &err);
      if (err != kRegSuccess) return err;
    }
  }
  if (found == nullptr || found->id != old->id) {
    old->deleted = true;
    return kRegNotFound;
  }
  ++found->pins;
  slot->node = found;
  --old->pins;
  cache_.Release(old);
  return kRegSuccess;
}

long SqliteRegistry::NodeOfSlow(RegKey key, Node** node, bool* writable) {
  uintptr_t code = reinterpret_cast<uintptr_t>(key);
  // The root's code stands for no slot, so it has to be caught before DecodeSlot, which would
  // refuse it.
  if (code == kRootCode) {
    *node = &root_;
    *writable = true;
    return kRegSuccess;
  }
  Slot* slot = nullptr;
  long rc = DecodeSlot(key, &slot);
  if (rc != kRegSuccess) return rc;
  Node* n = slot->node;
  if (n->deleted) return kRegNotFound;
  if (n->stale) {
    rc = Refresh(slot);
    if (rc != kRegSuccess) return rc;
    // Refresh has put another node into the slot and may have given up the old one, so the pointer
    // must be read again.
    n = slot->node;
  }
  *node = n;
  *writable = slot->writable;
  return kRegSuccess;
}

RegKey SqliteRegistry::NewHandle(Node* n, bool writable) {
  RegKey key;
  Slot& s = handles_.Add(&key);
  s.writable = writable;
  s.node = n;
  ++n->pins;
  return key;
}

long SqliteRegistry::CloseKey(RegKey key) {
  if (reinterpret_cast<uintptr_t>(key) == kRootCode) return kRegSuccess;
  Slot* slot = nullptr;
  long rc = DecodeSlot(key, &slot);
  if (rc != kRegSuccess) return rc;
  Node* n = slot->node;
  handles_.Remove(key);
  if (n != &root_) {
    --n->pins;
    cache_.Release(n);
  }
  return kRegSuccess;
}

// --- paths -----------------------------------------------------------------

long SqliteRegistry::InsertStored(Node* parent, const char* name, size_t len,
                                  const char* u, uint64_t h, Node** out) {
  int64_t id = 0;
  long taken = file_.TakeKeyId(&id);
  if (taken != kRegSuccess) return taken;
  const std::string data =
      KeyRow(std::string_view(name, len), std::string_view()).Column();
  // Inside a batch the row waits for the values written next (an add's).
  if (!file_.HoldInsert(parent->id, std::string_view(u, len), id, data)) {
    sqlite3_stmt* insert = file_.Prepare(kInsertKey);
    if (insert == nullptr) return file_.PrepareFailed();
    StmtReset reset(insert);
    sqlite3_bind_int64(insert, 1, parent->id);
    sqlite3_bind_blob(insert, 2, u, static_cast<int>(len), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, id);
    sqlite3_bind_blob(insert, 4, data.data(), static_cast<int>(data.size()),
                      SQLITE_STATIC);
    int rc = sqlite3_step(insert);
    if (rc != SQLITE_DONE) return file_.SqlFailed(rc);
  }
  file_.KeepInsertForUndo(parent->id, std::string_view(u, len), id);
  Node* n =
      cache_.NewStored(parent->id, static_cast<uint16_t>(parent->depth + 1), id,
                       std::string_view(u, len), h, std::string_view(name, len),
                       std::string_view());
  cache_.ChildInserted(parent->id, n);
  *out = n;
  return kRegSuccess;
}

// Walks `path` from `start`. kCreate also creates what is missing (up to
// the depth limit).
long SqliteRegistry::Resolve(Node* start, const char* path, Walk walk,
                             Node** out, bool* created) {
  if (created != nullptr) *created = false;
  if (path == nullptr) path = "";
  size_t len = std::strlen(path);
  Node* cur = start;
  size_t pos = 0;
  // The path of the user after the one before: one lookup, not one per
  // component (a stream of 5,000 adds walks 35 components per add).
  const size_t memoLen = memo_.prefix.size();
  if (memo_.valid && memo_.start == start->id && len > memoLen &&
      path[memoLen] == '\\' &&
      std::memcmp(path, memo_.prefix.data(), memoLen) == 0) {
    if (Node* known = cache_.Find(memo_.parent, memo_.uname.data(),
                                  memo_.uname.size(), memo_.hash)) {
      cur = known;
      pos = memoLen;
    }
  }

  char u[kNameBufferSize];
  while (true) {
    while (pos < len && path[pos] == '\\') ++pos;
    if (pos >= len) break;
    const void* stop = std::memchr(path + pos, '\\', len - pos);
    size_t end = stop != nullptr ? static_cast<const char*>(stop) - path : len;
    size_t n = end - pos;
    if (n > kRegMaxNameLength) {
      if (walk != Walk::kCreate) return kRegNotFound;
      return file_.Failed(kRegInvalidParam,
                          "key name longer than 255 characters");
    }
    if (end == len && cur != start && cur->kind == NodeKind::kStored) {
      // The last component: remember where its parent key is.
      size_t cut = pos;
      while (cut > 0 && path[cut - 1] == '\\') --cut;
      if (!memo_.valid || memo_.start != start->id ||
          memo_.prefix.size() != cut ||
          std::memcmp(memo_.prefix.data(), path, cut) != 0 ||
          memo_.parent != cur->parent || memo_.uname != cur->uname) {
        memo_.valid = true;
        memo_.start = start->id;
        memo_.prefix.assign(path, cut);
        memo_.parent = cur->parent;
        memo_.uname.assign(cur->uname.data(), cur->uname.size());
        memo_.hash = cur->hash;
      }
    }
    uint64_t h = UpperAndHash(cur->id, path + pos, n, u);
    long err = kRegSuccess;
    Node* next = FindStored(cur, u, n, h, &err);
    if (err != kRegSuccess) return err;
    if (next == nullptr) {
      if (walk != Walk::kCreate) return kRegNotFound;
      if (cur->depth >= kRegMaxDepth) {
        return file_.Failed(kRegInvalidParam,
                            "a key path cannot be deeper than 512 levels");
      }
      long rc = InsertStored(cur, path + pos, n, u, h, &next);
      if (rc != kRegSuccess) return rc;
      if (created != nullptr) *created = true;
    }
    cur = next;
    pos = end;
  }
  *out = cur;
  return kRegSuccess;
}

// --- enumeration -----------------------------------------------------------

// Reads the window of subkeys that begins at `index`: after the last name
// returned (`after`, one seek) or at an OFFSET.
long SqliteRegistry::LoadWindow(EnumState& st, const Node* parent,
                                uint64_t index, bool after) {
  cache_.BeginWindow(st);
  uint32_t limit = KeyCache::TakeChunk(st, !after);
  sqlite3_stmt* s;
  if (after) {
    s = file_.Prepare(kChildrenAfter);
    if (s == nullptr) return file_.PrepareFailed();
    sqlite3_bind_int64(s, 1, parent->id);
    sqlite3_bind_blob(s, 2, st.last.data(), static_cast<int>(st.last.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, limit);
  } else {
    s = file_.Prepare(kChildrenAt);
    if (s == nullptr) return file_.PrepareFailed();
    sqlite3_bind_int64(s, 1, parent->id);
    sqlite3_bind_int64(s, 2, limit);
    sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(index));
  }
  StmtReset reset(s);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    int64_t id = sqlite3_column_int64(s, 0);
    KeyRow row;
    if (!row.Read(sqlite3_column_blob(s, 1),
                  static_cast<size_t>(sqlite3_column_bytes(s, 1)))) {
      cache_.AbandonWindow(st);
      return file_.Failed(kRegBadStore, kDamagedRow);
    }
    cache_.AddRow(st, id, row.name(), row.vals());
  }
  if (rc != SQLITE_DONE) {
    cache_.AbandonWindow(st);
    return file_.SqlFailed(rc);
  }
  if (!cache_.FinishWindow(st, parent, index, limit))
    return file_.DamagedNesting();
  return kRegSuccess;
}

// --- the calls -------------------------------------------------------------

long SqliteRegistry::OpenKey(RegKey parent, const char* path, RegAccess access,
                             RegKey* out) {
  if (out == nullptr) {
    return file_.Failed(kRegInvalidParam, "no place for the key");
  }
  *out = nullptr;
  Node* from = nullptr;
  bool writable = false;
  long rc = ReadNode(parent, &from, &writable);
  if (rc != kRegSuccess) return rc;
  Node* node = nullptr;
  rc = Resolve(from, path, Walk::kOpen, &node, nullptr);
  if (rc == kRegSuccess) *out = NewHandle(node, access == RegAccess::kAll);
  return rc;
}

long SqliteRegistry::CreateKey(RegKey parent, const char* path, RegKey* out,
                               bool* created) {
  if (out == nullptr) {
    return file_.Failed(kRegInvalidParam, "no place for the key");
  }
  *out = nullptr;
  if (created != nullptr) *created = false;
  // An existing key only needs opening.
  Node* from = nullptr;
  bool writable = false;
  long rc = ReadNode(parent, &from, &writable);
  if (rc != kRegSuccess) return rc;
  Node* node = nullptr;
  rc = Resolve(from, path, Walk::kOpen, &node, nullptr);
  if (rc == kRegSuccess) {
    *out = NewHandle(node, true);
    return kRegSuccess;
  }
  if (rc != kRegNotFound) return rc;
  if (!writable) {
    return file_.Failed(kRegAccessDenied, kReadOnlyHandle);
  }

  rc = file_.BeginWrite(StoreFile::Change::kSteps);
  if (rc != kRegSuccess) return rc;
  rc = NodeOf(parent, &from, &writable);
  bool made = false;
  if (rc == kRegSuccess) rc = Resolve(from, path, Walk::kCreate, &node, &made);
  if (rc == kRegSuccess) *out = NewHandle(node, true);
  long result = file_.EndWrite(rc, made, StoreFile::Change::kSteps);
  if (result != kRegSuccess) {
    if (rc == kRegSuccess) {
      CloseKey(*out);
      *out = nullptr;
    }
    return result;
  }
  if (created != nullptr) *created = made;
  return kRegSuccess;
}

long SqliteRegistry::QueryValue(RegKey key, const char* name, uint32_t* type,
                                void* data, uint32_t* size) {
  Node* n = nullptr;
  bool writable = false;
  long rc = ReadNode(key, &n, &writable);
  if (rc != kRegSuccess) return rc;
  return FindValue(n, name, type, data, size);
}

// Value `name` of the key `n`, copied out as QueryValue does. The search
// starts where the previous one ended (values are read in their stored
// order).
long SqliteRegistry::FindValue(Node* n, const char* name, uint32_t* type,
                               void* data, uint32_t* size) {
  if (name == nullptr) name = "";
  size_t len = std::strlen(name);
  if (len > kMaxValueNameLength) return kRegNotFound;
  PackedValue v;
  size_t pos = n->queryHint;
  if (pos > 0 && NextPacked(n->vals, &pos, &v) &&
      SameName(name, len, v.name, v.nameLen)) {
    n->queryHint = v.end;
    return CopyValueOut(v, type, data, size);
  }
  pos = 0;
  while (NextPacked(n->vals, &pos, &v)) {
    if (SameName(name, len, v.name, v.nameLen)) {
      n->queryHint = v.end;
      return CopyValueOut(v, type, data, size);
    }
  }
  return kRegNotFound;
}

// A listing reads five values of every user: read here in one call, one
// BeginRead and one handle check for them all instead of one each (a list
// of 10,000 users: bench/startup.py --callgrind).
long SqliteRegistry::QueryValues(RegKey key, RegValueRead* reads,
                                 size_t count) {
  if (count == 0) return kRegSuccess;
  if (reads == nullptr) return kRegInvalidParam;
  Node* n = nullptr;
  bool writable = false;
  long rc = ReadNode(key, &n, &writable);
  if (rc != kRegSuccess) {
    for (size_t i = 0; i < count; ++i) reads[i].result = rc;
    return rc;
  }
  long first = kRegSuccess;
  for (size_t i = 0; i < count; ++i) {
    RegValueRead& read = reads[i];
    read.result = FindValue(n, read.name, &read.type, read.data, &read.size);
    if (first == kRegSuccess) first = read.result;
  }
  return first;
}

// Refuses to write values through the root or a handle opened for
// reading.
long SqliteRegistry::CheckValueWrite(RegKey key) {
  if (reinterpret_cast<uintptr_t>(key) == kRootCode) {
    return file_.Failed(kRegAccessDenied, "the root key holds no values");
  }
  Slot* slot = nullptr;
  long rc = DecodeSlot(key, &slot);
  if (rc != kRegSuccess) return rc;
  if (!slot->writable) return file_.Failed(kRegAccessDenied, kReadOnlyHandle);
  return kRegSuccess;
}

// Stores `vals` as the values of the stored key `n` (SetValue and
// DeleteValue) and ends the call's write.
long SqliteRegistry::WriteVals(Node* n, const std::string& vals) {
  const std::string row = KeyRow(n->name, vals).Column();
  // A walk's rows are stored together, and a key just created takes its
  // values into the row it will be inserted with (pending_rows.h).
  if (file_.RewriteHeldInsert(n, row) || file_.HoldRow(n, row)) {
    file_.KeepRowForUndo(n, false);
    SetOwned(n, n->uname, n->name, vals);
    return file_.EndOne(kRegSuccess, true);
  }
  sqlite3_stmt* s = file_.Prepare(kSetVals);
  if (s == nullptr) return file_.EndOne(file_.PrepareFailed(), false);
  file_.KeepRowForUndo(n, false);
  {
    StmtReset reset(s);
    sqlite3_bind_int64(s, 1, n->parent);
    sqlite3_bind_blob(s, 2, n->uname.data(), static_cast<int>(n->uname.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, n->id);
    sqlite3_bind_blob(s, 4, row.data(), static_cast<int>(row.size()),
                      SQLITE_STATIC);
    int step = sqlite3_step(s);
    if (step != SQLITE_DONE) return file_.EndOne(file_.SqlFailed(step), true);
  }
  if (sqlite3_changes(file_.db()) != 1)
    return file_.EndOne(kRegNotFound, false);
  SetOwned(n, n->uname, n->name, vals);
  return file_.EndOne(kRegSuccess, true);
}

long SqliteRegistry::SetValue(RegKey key, const char* name, uint32_t type,
                              const void* data, uint32_t size) {
  const RegValueWrite value = {name, type, data, size};
  return SetValues(key, &value, 1);
}

namespace {

// Hashes a name without regard to case.
struct NameHash {
  size_t operator()(std::string_view s) const {
    uint64_t h = HashStart(0, s.size());
    for (size_t i = 0; i < s.size(); i += sizeof(uint64_t)) {
      size_t take = s.size() - i < sizeof(uint64_t) ? s.size() - i
                                                      : sizeof(uint64_t);
      h = HashStep(h, UpperWord(LoadWord(s.data() + i, take)));
    }
    return static_cast<size_t>(HashEnd(h));
  }
};

struct SameNameAs {
  bool operator()(std::string_view a, std::string_view b) const {
    return SameName(a.data(), a.size(), b.data(), b.size());
  }
};

// Writes of one SetValues call that are matched by scanning them: a user's
// five values need no table (a table for every call made "-all" on 100,000
// users 5 to 10% slower).
constexpr size_t kFewWrites = 16;

// The names of one SetValues call: for each name (any case), the index of
// its last write, which is the one that counts. Few writes are scanned;
// more go into a hash table, so that a lookup costs the same however many
// values the call or the key holds.
class LastWrites {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  LastWrites(const std::string_view* names, size_t count)
      : names_(names), count_(count) {
    if (count_ > kFewWrites) {
      table_.reserve(count_);
      for (size_t i = 0; i < count_; ++i) table_[names_[i]] = i;
      distinct_ = table_.size();
      return;
    }
    for (size_t i = 0; i < count_; ++i) {
      if (Find(names_[i]) == i) ++distinct_;
    }
  }

  // The last write of `name`, or kNone.
  size_t Find(std::string_view name) const {
    if (count_ > kFewWrites) {
      auto found = table_.find(name);
      return found == table_.end() ? kNone : found->second;
    }
    for (size_t j = count_; j-- > 0;) {
      if (SameName(names_[j].data(), names_[j].size(), name.data(),
                   name.size())) {
        return j;
      }
    }
    return kNone;
  }

  // How many names, written in any case, the call writes.
  size_t distinct() const { return distinct_; }

 private:
  const std::string_view* names_;
  size_t count_;
  size_t distinct_ = 0;
  std::unordered_map<std::string_view, size_t, NameHash, SameNameAs> table_;
};

}  // namespace

// The values go into the key's row in one write: each replaces the value of
// its name in its place (keeping the case of the name as first written), or
// joins the end; of several writes of one name the last counts, as if each
// had been set in turn. One pass over the row and one over the writes: a
// call of n values on a key of m values costs O(n + m), so a file of values
// for one key imports in linear time.
long SqliteRegistry::SetValues(RegKey key, const RegValueWrite* values,
                               size_t count) {
  std::string_view few[kFewWrites];
  std::vector<std::string_view> many;
  std::string_view* names = few;
  if (count > kFewWrites) {
    many.resize(count);
    names = many.data();
  }
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    names[i] = values[i].name != nullptr ? values[i].name : "";
    if (names[i].size() > kMaxValueNameLength) {
      return file_.Failed(kRegInvalidParam,
                          "value name longer than 16383 characters");
    }
    if (values[i].data == nullptr && values[i].size > 0) {
      return file_.Failed(kRegInvalidParam, "value without data");
    }
    bytes += names[i].size() + values[i].size + kPackedFixedBytes;
  }
  const LastWrites last(names, count);
  long rc = CheckValueWrite(key);
  if (rc != kRegSuccess) return rc;
  // Values written again as they are need no write (a walk that sets a flag
  // on every user changes only those that lack it).
  Node* n = nullptr;
  bool writable = false;
  rc = ReadNode(key, &n, &writable);
  if (rc != kRegSuccess) return rc;
  size_t held = 0;
  size_t pos = 0;
  PackedValue v;
  while (held < last.distinct() && NextPacked(n->vals, &pos, &v)) {
    size_t j = last.Find(std::string_view(v.name, v.nameLen));
    if (j == LastWrites::kNone) continue;
    const RegValueWrite& w = values[j];
    if (v.type != w.type || v.size != w.size ||
        (w.size > 0 && std::memcmp(v.data, w.data, w.size) != 0)) {
      break;
    }
    ++held;
  }
  if (held == last.distinct()) return kRegSuccess;

  rc = file_.BeginWrite(StoreFile::Change::kOneStatement);
  if (rc != kRegSuccess) return rc;
  rc = NodeOf(key, &n, &writable);
  if (rc != kRegSuccess) return file_.EndOne(rc, false);

  // done[j]: the last write j has gone into the row.
  bool fewDone[kFewWrites] = {};
  std::vector<bool> manyDone;
  if (count > kFewWrites) manyDone.assign(count, false);
  auto isDone = [&](size_t j) {
    return count > kFewWrites ? static_cast<bool>(manyDone[j]) : fewDone[j];
  };
  auto setDone = [&](size_t j) {
    if (count > kFewWrites) {
      manyDone[j] = true;
    } else {
      fewDone[j] = true;
    }
  };
  std::string vals;
  vals.reserve(n->vals.size() + bytes);
  pos = 0;
  while (NextPacked(n->vals, &pos, &v)) {
    size_t j = last.Find(std::string_view(v.name, v.nameLen));
    if (j == LastWrites::kNone) {
      vals.append(n->vals.data() + v.begin, v.end - v.begin);
      continue;
    }
    const RegValueWrite& w = values[j];
    AppendPacked(&vals, v.name, v.nameLen, w.type, w.data, w.size);
    setDone(j);
  }
  for (size_t i = 0; i < count; ++i) {
    size_t j = last.Find(names[i]);
    if (isDone(j)) continue;
    const RegValueWrite& w = values[j];
    AppendPacked(&vals, names[i].data(), names[i].size(), w.type, w.data,
                 w.size);
    setDone(j);
  }
  return WriteVals(n, vals);
}

long SqliteRegistry::DeleteValue(RegKey key, const char* name) {
  if (name == nullptr) name = "";
  size_t len = std::strlen(name);
  long rc = CheckValueWrite(key);
  if (rc != kRegSuccess) return rc;
  rc = file_.BeginWrite(StoreFile::Change::kOneStatement);
  if (rc != kRegSuccess) return rc;
  Node* n = nullptr;
  bool writable = false;
  rc = NodeOf(key, &n, &writable);
  if (rc != kRegSuccess) return file_.EndOne(rc, false);

  std::string vals;
  vals.reserve(n->vals.size());
  size_t pos = 0;
  PackedValue v;
  bool removed = false;
  while (NextPacked(n->vals, &pos, &v)) {
    if (!removed && SameName(name, len, v.name, v.nameLen)) {
      removed = true;
    } else {
      vals.append(n->vals.data() + v.begin, v.end - v.begin);
    }
  }
  if (!removed) return file_.EndOne(kRegNotFound, false);

  return WriteVals(n, vals);
}

long SqliteRegistry::EnumKey(RegKey key, uint32_t index, char* name,
                             uint32_t size) {
  Node* n = nullptr;
  bool writable = false;
  long rc = ReadNode(key, &n, &writable);
  if (rc != kRegSuccess) return rc;
  if (name == nullptr) return file_.Failed(kRegInvalidParam, "no name buffer");

  if (!file_.ready()) return kRegNoMoreItems;

  EnumState& st = cache_.StateFor(n->id);
  auto inWindow = [&st, index]() {
    return st.haveWindow && index >= st.start &&
           index - st.start < st.nodes.size();
  };
  if (!inWindow()) {
    if (st.haveWindow && st.atEnd && index >= st.start + st.nodes.size()) {
      return kRegNoMoreItems;
    }
    bool after = st.haveLast && index == st.count;
    if (!after) st.haveLast = false;
    rc = LoadWindow(st, n, index, after);
    if (rc != kRegSuccess) return rc;
    if (!inWindow()) return kRegNoMoreItems;
  }
  Node* child = st.nodes[index - st.start];
  // The window was read below another key with this id: rows that lead
  // back up the tree.
  if (child->depth != n->depth + 1) return file_.DamagedNesting();
  st.haveLast = true;
  st.count = static_cast<uint64_t>(index) + 1;
  st.lastNode = child;
  if (child->name.size() + 1 > size) return kRegMoreData;
  std::memcpy(name, child->name.data(), child->name.size());
  name[child->name.size()] = '\0';
  return kRegSuccess;
}

long SqliteRegistry::EnumValue(RegKey key, uint32_t index, char* name,
                               uint32_t* nameSize, uint32_t* type, void* data,
                               uint32_t* dataSize) {
  Node* n = nullptr;
  bool writable = false;
  long rc = ReadNode(key, &n, &writable);
  if (rc != kRegSuccess) return rc;
  if (name == nullptr || nameSize == nullptr) {
    return file_.Failed(kRegInvalidParam, "no name buffer");
  }

  uint32_t at = 0;
  size_t pos = 0;
  if (n->valIndex <= index && n->valIndex > 0) {
    at = n->valIndex;
    pos = n->valOffset;
  }
  PackedValue v;
  bool found = false;
  while (NextPacked(n->vals, &pos, &v)) {
    if (at == index) {
      found = true;
      break;
    }
    ++at;
  }
  if (!found) return kRegNoMoreItems;
  n->valIndex = index;
  n->valOffset = v.begin;
  if (v.nameLen + 1 > *nameSize) return kRegMoreData;
  std::memcpy(name, v.name, v.nameLen);
  name[v.nameLen] = '\0';
  *nameSize = static_cast<uint32_t>(v.nameLen);
  return CopyValueOut(v, type, data, dataSize);
}

long SqliteRegistry::DeleteKey(RegKey parent, const char* path) {
  if (path == nullptr || path[0] == '\0') {
    return file_.Failed(kRegAccessDenied, kDeletesItself);
  }
  Node* from = nullptr;
  bool writable = false;
  long rc = ReadNode(parent, &from, &writable);
  if (rc != kRegSuccess) return rc;
  Node* target = nullptr;
  rc = Resolve(from, path, Walk::kOpen, &target, nullptr);
  if (rc != kRegSuccess) return rc;
  if (target == from) return file_.Failed(kRegAccessDenied, kDeletesItself);

  rc = file_.BeginWrite(StoreFile::Change::kOneStatement);
  if (rc != kRegSuccess) return rc;
  rc = NodeOf(parent, &from, &writable);
  if (rc == kRegSuccess) {
    rc = Resolve(from, path, Walk::kOpen, &target, nullptr);
  }
  if (rc != kRegSuccess) return file_.EndOne(rc, false);
  if (target == from) {
    return file_.EndOne(file_.Failed(kRegAccessDenied, kDeletesItself), false);
  }

  sqlite3_stmt* has = file_.Prepare(kHasChild);
  sqlite3_stmt* del = file_.Prepare(kDeleteKey);
  if (has == nullptr || del == nullptr)
    return file_.EndOne(file_.PrepareFailed(), false);
  {
    StmtReset reset(has);
    sqlite3_bind_int64(has, 1, target->id);
    int step = sqlite3_step(has);
    if (step == SQLITE_ROW) {
      return file_.EndOne(file_.Failed(kRegAccessDenied, "the key has subkeys"),
                          false);
    }
    if (step != SQLITE_DONE) return file_.EndOne(file_.SqlFailed(step), false);
  }
  file_.KeepRowForUndo(target, true);
  {
    StmtReset reset(del);
    sqlite3_bind_int64(del, 1, target->parent);
    sqlite3_bind_blob(del, 2, target->uname.data(),
                      static_cast<int>(target->uname.size()), SQLITE_STATIC);
    sqlite3_bind_int64(del, 3, target->id);
    int step = sqlite3_step(del);
    if (step != SQLITE_DONE) return file_.EndOne(file_.SqlFailed(step), true);
  }
  if (sqlite3_changes(file_.db()) != 1)
    return file_.EndOne(kRegNotFound, false);
  cache_.ChildDeleted(target->parent, target);
  cache_.Remove(target);
  target->deleted = true;
  cache_.Release(target);
  return file_.EndOne(kRegSuccess, true);
}

}  // namespace store

// The constructor only keeps the path, so a missing or unusable file does not show here but in
// later calls.
std::unique_ptr<Registry> OpenSqliteRegistry(const char* path) {
  return std::unique_ptr<Registry>(new store::SqliteRegistry(path ? path : ""));
}

std::string DefaultRegistryPath() {
  if (geteuid() == 0) return "/var/lib/dovrelin/registry.db";
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative path is passed over, as it would name a different file in every working directory.
  // HOME is held to the same rule below.
  if (state != nullptr && state[0] == '/') {
    return std::string(state) + "/dovrelin/registry.db";
  }
  const char* home = std::getenv("HOME");
  std::string dir;
  if (home != nullptr && home[0] == '/') {
    dir = home;
  } else if (struct passwd* pw = getpwuid(geteuid())) {
    // The string is copied at once, since getpwuid returns memory that a later call may overwrite.
    if (pw->pw_dir != nullptr) dir = pw->pw_dir;
  }
  if (dir.empty()) return "/var/lib/dovrelin/registry.db";
  return dir + "/.local/state/dovrelin/registry.db";
}

std::string MachineRegistryPath() {
  const char* path = std::getenv(kRegistryPathVariable);
  // A variable that is set but empty counts as not set.
  if (path != nullptr && path[0] != '\0') return path;
  return DefaultRegistryPath();
}
