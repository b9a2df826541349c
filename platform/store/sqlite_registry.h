// The SQLite registry store: the Registry of platforms other than Windows,
// HKEY_LOCAL_MACHINE in one SQLite file, a generic key store that knows no
// key path. This class joins the store's parts, each of which owns its
// state:
//   StoreFile (store_file.h/.cc)  the file, schema, statements, failures,
//                        commit detection and transactions (batches,
//                        savepoints)
//   KeyCache (key_cache.h/.cc)    keys in memory: node pool, hash table,
//                        read-ahead windows, enumeration positions
//   names.h              folding, comparing and hashing names
//   packed_values.h/.cc  the byte format of a key's row and values
//   store_copy.h/.cc     backup and restore of the whole file
// and does the calls themselves, the handles and the walks along paths
// (sqlite_registry.cc).
//
// Handles. A handle names a slot that points at the key's node; the slot's
// generation tells a closed handle from the one now in its slot. A key that
// the cache dropped while a handle held it is found again by name on the
// handle's next use (same parent, same name, same id), or is gone.
//
// Enumeration. EnumKey remembers, per parent, the index and the name it
// returned last. The next index continues after that name with one indexed
// seek (keyset), so a walk of n subkeys costs O(n log n) in all however the
// walk is interleaved with writes; this process's own inserts and deletions
// keep the remembered index exact (the Windows index semantics). When
// another process changes the subkeys between two steps, the walk continues
// after the last name returned: every subkey present throughout is returned
// exactly once. Any other index is found with OFFSET.
//
// The program is single-threaded; one instance is used by one thread. An
// instance must not be used on both sides of a fork() (SQLite's rule for its
// connections): a child process opens its own.
#ifndef DOVRELIN_PLATFORM_STORE_SQLITE_REGISTRY_H_
#define DOVRELIN_PLATFORM_STORE_SQLITE_REGISTRY_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/handle_table.h"
#include "platform/registry.h"
#include "platform/store/key_cache.h"
#include "platform/store/store_copy.h"
#include "platform/store/store_file.h"

namespace store {

// The root's handle; the other handles name slots of a HandleTable.
constexpr uintptr_t kRootCode = HandleTable<int>::kRootCode;

// Where a handle points (the value of its slot in the handle table).
struct Slot {
  bool writable = false;
  Node* node = nullptr;
};

class SqliteRegistry final : public Registry {
 public:
  explicit SqliteRegistry(std::string path);
  ~SqliteRegistry() override;
  SqliteRegistry(const SqliteRegistry&) = delete;
  SqliteRegistry& operator=(const SqliteRegistry&) = delete;

  RegKey Root() override { return reinterpret_cast<RegKey>(kRootCode); }
  long OpenKey(RegKey parent, const char* path, RegAccess access,
               RegKey* out) override;
  long CreateKey(RegKey parent, const char* path, RegKey* out,
                 bool* created) override;
  long QueryValue(RegKey key, const char* name, uint32_t* type, void* data,
                  uint32_t* size) override;
  // Several values of one key in one call: one start of the read and one
  // handle check for all of them, each value found as QueryValue finds it.
  long QueryValues(RegKey key, RegValueRead* reads, size_t count) override;
  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override;
  long DeleteValue(RegKey key, const char* name) override;
  long EnumKey(RegKey key, uint32_t index, char* name, uint32_t size) override;
  long EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize,
                 uint32_t* type, void* data, uint32_t* dataSize) override;
  long DeleteKey(RegKey parent, const char* path) override;
  long CloseKey(RegKey key) override;
  std::string LastFailure() const override { return file_.LastFailure(); }
  long Begin(std::unique_ptr<RegTransaction>* transaction) override;
  std::unique_ptr<RegSnapshot> Snapshot() override;
  long BackUp(const std::string& file) override {
    return BackUpStore(file_, file);
  }
  long Restore(const std::string& file) override {
    return RestoreStore(file_, file);
  }

  // The store's own transaction calls, which Begin's and Snapshot's objects
  // make (sqlite_registry.cc): a batch is the transaction, its savepoints
  // and lock are the transaction's, a read scope is a snapshot.
  long BeginBatch() { return file_.BeginBatch(); }
  long EndBatch(bool commit) { return file_.EndBatch(commit); }
  long BeginSavepoint() { return file_.BeginSavepoint(); }
  long EndSavepoint(bool keep) { return file_.EndSavepoint(keep); }
  long LockForChange() { return file_.LockForChange(); }
  long SetValues(RegKey key, const RegValueWrite* values, size_t count);
  void BeginReadScope() { file_.BeginReadScope(); }
  void EndReadScope() { file_.EndReadScope(); }

 private:
  // --- keys, handles and paths (sqlite_registry.cc) ---

  // kOpen: the keys of the file. kCreate: creates what is missing there.
  enum class Walk { kOpen, kCreate };

  Node* LoadStored(int64_t parent, size_t depth, const char* u, size_t n,
                   uint64_t h, long* err);
  Node* FindStored(const Node* parent, const char* u, size_t n, uint64_t h,
                   long* err);
  long DecodeSlot(RegKey key, Slot** slot);
  long NodeOfSlow(RegKey key, Node** node, bool* writable);
  // The key a handle names (refreshed when the cache dropped it).
  long NodeOf(RegKey key, Node** node, bool* writable) {
    uintptr_t code = reinterpret_cast<uintptr_t>(key);
    if (code == kRootCode) {
      *node = &root_;
      *writable = true;
      return kRegSuccess;
    }
    const Slot* s = handles_.Find(key);
    if (s != nullptr && !s->node->stale && !s->node->deleted) {
      *node = s->node;
      *writable = s->writable;
      return kRegSuccess;
    }
    return NodeOfSlow(key, node, writable);
  }
  // Starts a read call on the key `key` names.
  long ReadNode(RegKey key, Node** node, bool* writable) {
    long rc = file_.BeginRead();
    if (rc != kRegSuccess) return rc;
    return NodeOf(key, node, writable);
  }
  long Refresh(Slot* slot);
  RegKey NewHandle(Node* n, bool writable);
  long Resolve(Node* start, const char* path, Walk walk, Node** out,
               bool* created);
  long InsertStored(Node* parent, const char* name, size_t len,
                    const char* u, uint64_t h, Node** out);
  long LoadWindow(EnumState& st, const Node* parent, uint64_t index,
                  bool after);
  long FindValue(Node* n, const char* name, uint32_t* type, void* data,
                 uint32_t* size);
  long CheckValueWrite(RegKey key);
  long WriteVals(Node* n, const std::string& vals);

  // The key reached by all but the last component of the path walked
  // last: the next path with the same beginning (the next user of the same
  // list) starts there. Kept as the key's place (its parent's id, its
  // name), which the cache finds again only while the key is there.
  struct PathMemo {
    bool valid = false;
    int64_t start = 0;   // id of the key the walk began at
    std::string prefix;  // the path up to its last component, as given
    int64_t parent = 0;
    std::string uname;
    uint64_t hash = 0;
  } memo_;

  Node root_;
  // The cache before the file, which holds a reference to it.
  KeyCache cache_;
  StoreFile file_;
  HandleTable<Slot> handles_;
};

}  // namespace store

#endif  // DOVRELIN_PLATFORM_STORE_SQLITE_REGISTRY_H_
