// The key cache of the SQLite registry store (key_cache.h): the table, the
// node pool, the read-ahead windows and the enumeration positions.
#include "platform/store/key_cache.h"

#include <algorithm>
#include <iterator>

namespace store {

namespace {

// Keeps registry keys in a hash table of pooled nodes and serves ordered walks over subkeys from
// windows read ahead. A window is filled by BeginWindow, AddRow and FinishWindow, which reuses
// nodes already in the table and points new ones into the window's arena. Memos, windows and
// handles refer to nodes by plain pointer, so a node is unlinked from them, or given its own
// bytes, before it is freed or its arena reused. One tick counter dates memos and positions alike,
// and the least recently used record gives way. The bucket count starts at this power of two and
// doubles, which lets a mask pick the bucket.
constexpr size_t kInitialBuckets = 1024;

// Compares upper-cased names, the order the windows are kept in; the binary searches below depend
// on both agreeing.
bool UnameLess(const Node* n, std::string_view u) { return n->uname < u; }

}  // namespace

void SetOwned(Node* n, std::string_view uname, std::string_view name,
              std::string_view vals) {
  // Built apart from the node because the arguments may point into `n->own`; writing there
  // directly would overwrite the bytes being read.
  std::string bytes;
  bytes.reserve(uname.size() + name.size() + vals.size());
  bytes.append(uname.data(), uname.size());
  bytes.append(name.data(), name.size());
  bytes.append(vals.data(), vals.size());
  n->own.swap(bytes);
  // Taken after the swap: a short string keeps its bytes inside the string object, so a pointer
  // into `bytes` would not follow them.
  const char* p = n->own.data();
  n->uname = std::string_view(p, uname.size());
  n->name = std::string_view(p + uname.size(), name.size());
  n->vals = std::string_view(p + uname.size() + name.size(), vals.size());
  n->inArena = false;
  // The offsets were positions in the old packed values and mean nothing in the new ones, so walks
  // over the values start again.
  n->valIndex = 0;
  n->valOffset = 0;
  n->queryHint = 0;
}

char* Arena::Grow(size_t n) {
  if (size_ + n > capacity_) {
    // At least doubling keeps the copying cheap over many rows, and `size_ + n` covers a single
    // row larger than that.
    size_t capacity = std::max({capacity_ * 2, size_ + n, kArenaMinBytes});
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), size_);
    bytes_.swap(bigger);
    capacity_ = capacity;
  }
  char* p = bytes_.get() + size_;
  size_ += n;
  return p;
}

KeyCache::KeyCache() { buckets_.assign(kInitialBuckets, nullptr); }

// Nodes still held by handles are the store's to free (before this runs).
KeyCache::~KeyCache() {
  // Frees the pool alone; nodes still in the table are not in it.
  for (Node* n : freeNodes_) delete n;
}

// --- the table of keys -------------------------------------------------------

void KeyCache::Insert(Node* n) {
  // Grows before linking, so there is at most one key per bucket on average. With 1024 buckets,
  // the 1025th key doubles the table and every node is linked anew under the wider mask.
  if (cachedCount_ + 1 > buckets_.size()) {
    std::vector<Node*> bigger(buckets_.size() * 2, nullptr);
    for (Node* head : buckets_) {
      while (head != nullptr) {
        // Saved first, because relinking overwrites hashNext.
        Node* next = head->hashNext;
        Node*& slot = bigger[head->hash & (bigger.size() - 1)];
        head->hashNext = slot;
        slot = head;
        head = next;
      }
    }
    buckets_.swap(bigger);
  }
  Node*& slot = buckets_[n->hash & (buckets_.size() - 1)];
  n->hashNext = slot;
  slot = n;
  n->cached = true;
  ++cachedCount_;
}

void KeyCache::Remove(Node* n) {
  // Makes a second removal harmless; without it cachedCount_ would be counted down twice.
  if (!n->cached) return;
  Node** link = &buckets_[n->hash & (buckets_.size() - 1)];
  while (*link != nullptr && *link != n) link = &(*link)->hashNext;
  if (*link == n) *link = n->hashNext;
  n->hashNext = nullptr;
  n->cached = false;
  --cachedCount_;
}

void KeyCache::Clear() {
  haveMissing_ = false;
  for (EnumState& st : enums_) {
    st.KeepLast();
    st.haveWindow = false;
    st.nodes.clear();
    // Read ahead little again: another process may be changing the store
    // between every two steps.
    st.chunk = kFirstChunk;
  }
  for (Node*& head : buckets_) {
    Node* x = head;
    while (x != nullptr) {
      Node* next = x->hashNext;
      x->hashNext = nullptr;
      x->cached = false;
      if (x->pins > 0) {
        if (x->inArena) SetOwned(x, x->uname, x->name, x->vals);
        x->stale = true;
      } else {
        Free(x);
      }
      x = next;
    }
    head = nullptr;
  }
  for (EnumState& st : enums_) st.arena.clear();
  cachedCount_ = 0;
  if (buckets_.size() > kInitialBuckets) {
    buckets_.assign(kInitialBuckets, nullptr);
  }
}

void KeyCache::ResetPositions() {
  for (EnumState& st : enums_) {
    // Runs before the position is wiped, as it releases the window's nodes and turns lastNode into
    // a copy.
    DiscardWindow(st);
    st.parent = -1;
    st.haveLast = false;
    st.last.clear();
  }
}

// --- nodes -------------------------------------------------------------------

Node* KeyCache::Alloc() {
  // A reused node still carries its old id, parent, hash and kind, which Free() leaves alone;
  // whoever takes a node sets them.
  if (freeNodes_.empty()) return new Node;
  Node* n = freeNodes_.back();
  freeNodes_.pop_back();
  return n;
}

void KeyCache::Free(Node* n) {
  n->hashNext = nullptr;
  n->pins = 0;
  n->cached = false;
  n->deleted = false;
  n->stale = false;
  n->inArena = false;
  n->depth = 0;
  n->valIndex = 0;
  n->valOffset = 0;
  n->queryHint = 0;
  n->name = n->uname = n->vals = std::string_view();
  // Keep a small buffer for the next key; give back large ones.
  if (n->own.capacity() > 256) {
    std::string().swap(n->own);
  } else {
    n->own.clear();
  }
  freeNodes_.push_back(n);
}

Node* KeyCache::NewStored(int64_t parent, uint16_t depth, int64_t id,
                          std::string_view uname, uint64_t hash,
                          std::string_view name, std::string_view vals) {
  Node* n = Alloc();
  n->id = id;
  n->parent = parent;
  n->depth = depth;
  n->hash = hash;
  n->kind = NodeKind::kStored;
  SetOwned(n, uname, name, vals);
  Insert(n);
  return n;
}

// --- enumeration positions and windows ---------------------------------------

EnumState& KeyCache::StateForSlow(int64_t parent) {
  // One pass does both jobs: it returns the state of this parent if there is one, and otherwise
  // has found the least recently used to take over.
  EnumState* oldest = &enums_[0];
  for (EnumState& st : enums_) {
    if (st.parent == parent) {
      st.used = ++tick_;
      lastState_ = &st;
      return st;
    }
    if (st.used < oldest->used) oldest = &st;
  }
  EnumState& st = *oldest;
  // Releases the former parent's nodes before the state changes hands; they would otherwise be
  // mixed with the new parent's.
  DiscardWindow(st);
  st.parent = parent;
  st.haveLast = false;
  st.count = 0;
  st.chunk = kFirstChunk;
  st.used = ++tick_;
  lastState_ = &st;
  return st;
}

void KeyCache::DiscardWindow(EnumState& st) {
  st.KeepLast();
  for (Node* n : st.nodes) {
    if (n->pins > 0) {
      if (n->inArena) SetOwned(n, n->uname, n->name, n->vals);
      continue;
    }
    Remove(n);
    Free(n);
  }
  st.nodes.clear();
  st.arena.clear();
  st.haveWindow = false;
}

void KeyCache::ChildInserted(int64_t parent, Node* child) {
  haveMissing_ = false;
  for (EnumState& st : enums_) {
    if (st.parent != parent) continue;
    if (st.haveLast && child->uname < st.Last()) ++st.count;
    if (!st.haveWindow) continue;
    if (st.nodes.empty()) {
      st.haveWindow = false;
    } else if (child->uname < st.nodes.front()->uname) {
      ++st.start;
    } else if (child->uname > st.nodes.back()->uname) {
      if (st.atEnd) st.nodes.push_back(child);
    } else {
      auto at = std::lower_bound(st.nodes.begin(), st.nodes.end(),
                                 child->uname, UnameLess);
      st.nodes.insert(at, child);
    }
  }
}

void KeyCache::ChildDeleted(int64_t parent, Node* child) {
  for (EnumState& st : enums_) {
    if (st.parent != parent) continue;
    // Copies the name before the caller can free the node; the walk goes on from that name
    // although the key is gone.
    if (st.lastNode == child) st.KeepLast();
    // Here the last key itself counts, unlike on insertion. Deleting BRAVO at count 2 gives 1, the
    // index its successor now has.
    if (st.haveLast && child->uname <= st.Last() && st.count > 0) --st.count;
    if (!st.haveWindow) continue;
    auto at = std::lower_bound(st.nodes.begin(), st.nodes.end(), child->uname,
                               UnameLess);
    if (at != st.nodes.end() && *at == child) {
      st.nodes.erase(at);
    } else if (at == st.nodes.begin() && st.start > 0) {
      // The deleted key sorted before the window, so the window's indexes move down by one.
      --st.start;
    }
  }
}

void KeyCache::BeginWindow(EnumState& st) {
  DiscardWindow(st);
  rows_.clear();
}

uint32_t KeyCache::TakeChunk(EnumState& st, bool restart) {
  if (restart) st.chunk = kFirstChunk;
  uint32_t limit = st.chunk;
  // Successive chunks are 64, 256 and then 256 again, as kMaxChunk caps the growth.
  st.chunk = std::min(kMaxChunk, st.chunk * kChunkGrowth);
  return limit;
}

// Each row's upper-cased name, name and values go to the arena; the nodes
// point there once it has stopped growing (FinishWindow).
void KeyCache::AddRow(EnumState& st, int64_t id, std::string_view name,
                      std::string_view vals) {
  // Records an offset, not an address, because a later Grow() may move the arena.
  RowRef row{st.arena.size(), static_cast<uint32_t>(name.size()),
             static_cast<uint32_t>(vals.size()), id, 0, nullptr};
  // Upper-cased name, name, values.
  char* out = st.arena.Grow(2 * name.size() + vals.size());
  for (size_t i = 0; i < name.size(); ++i) out[i] = Upper(name[i]);
  std::memcpy(out + name.size(), name.data(), name.size());
  if (!vals.empty()) {
    std::memcpy(out + 2 * name.size(), vals.data(), vals.size());
  }
  rows_.push_back(row);
}

bool KeyCache::FinishWindow(EnumState& st, const Node* parent, uint64_t index,
                            uint32_t limit) {
  // Every key sits at one depth, within the limit: anything else means rows
  // that lead back up the tree.
  const char* base = st.arena.data();
  bool damaged = !rows_.empty() && parent->depth >= kRegMaxDepth;
  for (size_t i = 0; i < rows_.size() && !damaged; ++i) {
    RowRef& row = rows_[i];
    const char* u = base + row.offset;
    row.hash = HashUpper(parent->id, u, row.nameLen);
    row.known = Find(parent->id, u, row.nameLen, row.hash);
    damaged = row.known != nullptr && row.known->depth != parent->depth + 1;
  }
  if (damaged) {
    st.arena.clear();
    return false;
  }
  st.nodes.reserve(rows_.size());
  for (const RowRef& row : rows_) {
    const char* u = base + row.offset;
    uint64_t h = row.hash;
    Node* n = row.known;
    if (n == nullptr) {
      n = Alloc();
      n->id = row.id;
      n->parent = parent->id;
      n->depth = static_cast<uint16_t>(parent->depth + 1);
      n->hash = h;
      n->kind = NodeKind::kStored;
      n->uname = std::string_view(u, row.nameLen);
      n->name = std::string_view(u + row.nameLen, row.nameLen);
      n->vals = std::string_view(u + 2 * row.nameLen, row.valsLen);
      n->inArena = true;
      Insert(n);
    }
    st.nodes.push_back(n);
  }
  st.haveWindow = true;
  st.start = index;
  st.atEnd = st.nodes.size() < limit;
  return true;
}

}  // namespace store
