// The key cache of the SQLite registry store: keys read from the file stay
// in memory, in a hash table on (parent id, upper-cased name), so a key and
// its values are read from the file once.
//
//   - Nodes: one per key in memory, from a pool that reuses them. A node an
//     open handle holds (pins) outlives its place in the table.
//   - Read-ahead: enumerating the subkeys of a key reads them ahead in
//     growing ordered chunks (a window, whose bytes live in one reused arena
//     and whose keys leave the cache when the window moves on), so a walk
//     that enumerates a key's subkeys and opens and reads each of them is
//     served from memory in bounded space.
//   - Enumeration positions: per parent, the index and the name returned
//     last, kept exact across this process's own inserts and deletions.
//
// The cache knows no SQL: the store (sqlite_registry.cc) reads rows and
// hands them over; it also decides when the cache is no longer good
// (store_file.cc) and calls Clear().
#ifndef DOVRELIN_PLATFORM_STORE_KEY_CACHE_H_
#define DOVRELIN_PLATFORM_STORE_KEY_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/store/names.h"

namespace store {

// Beyond this many cached keys the cache is dropped at the next call.
constexpr size_t kMaxCachedKeys = size_t{1} << 18;
// A batch's commit drops the cache when it holds more keys than this: the
// keys a long command stream adds are not read again, and kept they grew
// its memory with every line (100,000 adds: 54 MB peak, against 10 MB at
// 10,000 adds).
constexpr size_t kKeysKeptAfterBatch = 4096;
// Inside a write transaction a write drops the cache when it holds more keys
// than this: the transaction reads its own changes back from the file as
// well, and a large import or delete otherwise kept every key it touched
// (a 100 MB .reg file: 196 MB peak, against 26 MB so).
constexpr size_t kKeysKeptInTransaction = kKeysKeptAfterBatch;
// Subkeys read ahead by the first enumeration step of a key; each further
// chunk of a sequential walk is kChunkGrowth times larger, up to kMaxChunk.
constexpr uint32_t kFirstChunk = 64;
constexpr uint32_t kChunkGrowth = 4;
// A window of kMaxChunk keys (their nodes and bytes) stays in the
// processor's cache until the walk has opened and read them all (4096
// measured 4% slower on a list of 100,000 users; 64 slower again, by the
// statements).
constexpr uint32_t kMaxChunk = 256;
// Keys whose enumeration position is remembered.
constexpr int kEnumStates = 8;
// Id of the root key (HKEY_LOCAL_MACHINE), the parent of top-level keys.
constexpr int64_t kRootId = 0;

enum class NodeKind : uint8_t {
  kRoot,    // HKEY_LOCAL_MACHINE
  kStored,  // a key of the file
};

struct Node {
  int64_t id = 0;
  int64_t parent = 0;
  uint64_t hash = 0;
  Node* hashNext = nullptr;
  uint32_t pins = 0;  // open handles
  // Levels below the root: a sound store has each key at one depth, at most
  // kRegMaxDepth.
  uint16_t depth = 0;
  NodeKind kind = NodeKind::kStored;
  bool cached = false;   // in the hash table
  bool deleted = false;  // deleted through this instance
  bool stale = false;    // dropped from the cache while a handle held it
  // The key's bytes: in `own`, or in the arena of the enumeration window
  // that read the key (`inArena`), which is reused when the window moves.
  std::string_view name;   // as created
  std::string_view uname;  // upper-cased
  std::string_view vals;   // packed values
  std::string own;
  bool inArena = false;
  // Position of the last EnumValue, so a walk by index is linear.
  uint32_t valIndex = 0;
  size_t valOffset = 0;
  // Where the value after the last one QueryValue found begins: callers
  // read a key's values in the order they were written.
  size_t queryHint = 0;
};

// Gives `n` its own copy of its bytes (the arguments may point anywhere,
// into `n` itself included).
void SetOwned(Node* n, std::string_view uname, std::string_view name,
              std::string_view vals);

// Bytes of the keys a window read: grows as rows arrive, reused when the
// window moves.
class Arena {
 public:
  // Room for `n` more bytes; earlier bytes may move (keep offsets, not
  // pointers, while filling).
  char* Grow(size_t n);
  const char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }

 private:
  static constexpr size_t kArenaMinBytes = 64 * 1024;
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Enumeration position and read-ahead window of one key's subkeys.
struct EnumState {
  int64_t parent = -1;
  // The subkey returned last: `count` subkeys sort at or before it. Its
  // upper-cased name is read from `lastNode` while that is in the window,
  // else kept in `last`.
  bool haveLast = false;
  uint64_t count = 0;
  Node* lastNode = nullptr;
  std::string last;

  std::string_view Last() const {
    return lastNode != nullptr ? lastNode->uname : std::string_view(last);
  }
  // Copies the name out before the node may go.
  void KeepLast() {
    if (lastNode != nullptr) {
      last.assign(lastNode->uname.data(), lastNode->uname.size());
      lastNode = nullptr;
    }
  }
  // Subkeys [start, start + nodes.size()) in order; atEnd when the window
  // reaches the last subkey.
  bool haveWindow = false;
  bool atEnd = false;
  uint64_t start = 0;
  std::vector<Node*> nodes;
  Arena arena;  // bytes of the keys this window read
  uint32_t chunk = kFirstChunk;
  uint64_t used = 0;
};

class KeyCache {
 public:
  KeyCache();
  ~KeyCache();
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  // --- the table of keys ---
  size_t size() const { return cachedCount_; }
  bool TooLarge() const { return cachedCount_ > kMaxCachedKeys; }
  Node* Find(int64_t parent, const char* u, size_t n, uint64_t h) const {
    for (Node* x = buckets_[h & (buckets_.size() - 1)]; x != nullptr;
         x = x->hashNext) {
      if (x->hash == h && x->parent == parent && x->uname.size() == n &&
          std::memcmp(x->uname.data(), u, n) == 0) {
        return x;
      }
    }
    return nullptr;
  }
  void Insert(Node* n);
  void Remove(Node* n);
  // The key last looked up in the file and not found there, known missing
  // until this process creates a key or the cache is cleared (which every
  // change of another process, every undo and every restore does). An add
  // looks its new user up four times before it creates the key (the user
  // sought twice, then the create's walk before and under the write lock):
  // a stream of 5,000 adds searched the file each time, and ran 366 million
  // instructions against 301 million with this.
  bool KnownMissing(int64_t parent, const char* u, size_t n) const {
    return haveMissing_ && missingParent_ == parent &&
           missing_.size() == n && std::memcmp(missing_.data(), u, n) == 0;
  }
  void NoteMissing(int64_t parent, const char* u, size_t n) {
    haveMissing_ = true;
    missingParent_ = parent;
    missing_.assign(u, n);
  }
  // Forgets every cached key. Keys that open handles hold stay allocated,
  // marked stale: the handle finds its key again by name on its next use.
  void Clear();
  // Forgets every enumeration position (after a change was undone).
  void ResetPositions();

  // --- nodes ---
  Node* Alloc();
  // Returns a stored key's node to the pool, reset.
  void Free(Node* n);
  // A node for a stored key read from the file, in the table: the key
  // `depth` levels below the root whose parent is the key `parent`.
  Node* NewStored(int64_t parent, uint16_t depth, int64_t id,
                  std::string_view uname, uint64_t hash, std::string_view name,
                  std::string_view vals);
  // Frees a stored key no table refers to any more once no handle holds it.
  void Release(Node* n) {
    if (n->kind == NodeKind::kRoot || n->pins > 0) return;
    if (!n->cached) Free(n);
  }

  // --- enumeration positions and windows ---
  EnumState& StateFor(int64_t parent) {
    if (lastState_ != nullptr && lastState_->parent == parent) {
      lastState_->used = ++tick_;
      return *lastState_;
    }
    return StateForSlow(parent);
  }
  // `n` is the subkey an enumeration returned last.
  bool JustEnumerated(const Node* n) const {
    for (const EnumState& st : enums_) {
      if (st.lastNode == n && st.parent == n->parent && st.haveLast) {
        return true;
      }
    }
    return false;
  }
  // Keeps enumeration positions exact across this process's own changes.
  void ChildInserted(int64_t parent, Node* child);
  void ChildDeleted(int64_t parent, Node* child);
  // Reading a window: BeginWindow, then AddRow for every row in order, then
  // FinishWindow (false: the rows lead back up the tree; the window is
  // empty). AbandonWindow ends a read that failed.
  void BeginWindow(EnumState& st);
  // How many rows to read: the window grows as a walk goes on; a window
  // read by OFFSET (`restart`) begins small again.
  static uint32_t TakeChunk(EnumState& st, bool restart);
  void AddRow(EnumState& st, int64_t id, std::string_view name,
              std::string_view vals);
  bool FinishWindow(EnumState& st, const Node* parent, uint64_t index,
                    uint32_t limit);
  void AbandonWindow(EnumState& st) { st.arena.clear(); }

 private:
  EnumState& StateForSlow(int64_t parent);
  // Forgets the window's keys, but those a handle holds, which keep a copy
  // of their bytes: the arena is about to be reused. Keys this process
  // changed go too (their bytes are their own): a walk that changes every key
  // it passes then holds no more keys in memory than one that only reads (-all
  // on 100,000 users, measured against keeping them: peak memory 26 MB instead
  // of 66 MB, a quarter less CPU).
  void DiscardWindow(EnumState& st);

  std::vector<Node*> buckets_;
  size_t cachedCount_ = 0;
  bool haveMissing_ = false;
  int64_t missingParent_ = 0;
  std::string missing_;  // upper-cased
  std::vector<Node*> freeNodes_;  // stored keys' nodes, for reuse
  // Rows of the window being read: where each lies in the arena.
  struct RowRef {
    size_t offset;
    uint32_t nameLen;
    uint32_t valsLen;
    int64_t id;
    uint64_t hash;
    Node* known;  // already in the cache
  };
  std::vector<RowRef> rows_;
  EnumState enums_[kEnumStates];
  EnumState* lastState_ = nullptr;
  uint64_t tick_ = 0;
};

}  // namespace store

#endif  // DOVRELIN_PLATFORM_STORE_KEY_CACHE_H_
