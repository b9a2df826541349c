// The registry seam: the one way the rest of the program reaches the
// configuration store.
//
// The calls keep the Windows registry's own vocabulary. Results are the
// registry's error codes (the kReg* constants below), because the code above
// this seam reasons in those codes: "not found" is an ordinary answer, and
// openers pass codes through unchanged.
//
// Implementations:
//   - registry_win32.cc   the real registry, a direct pass-through (Windows)
//   - registry_sqlite.h   an embedded SQLite store playing HKEY_LOCAL_MACHINE
//                         (every other platform; its parts are in store/)
//   - registry_memory.cc  an in-memory registry for tests (both platforms),
//                         with a switch that makes every write fail
//
// Names of keys and values are 8-bit texts in the system's ANSI code page.
// Key paths are relative to a parent key and use "\" between components.
// Key and value names compare without regard to case and keep the case they
// were created with. Subkeys enumerate in the order of their upper-cased names.
// What every implementation answers alike, and where one answers otherwise,
// is checked by the registry contract suite (registry_contract_test.cc).
//
// The program runs on one thread; an implementation need not be safe for
// concurrent calls from several threads of one process. Several processes may
// use the SQLite store at once.
#ifndef DOVRELIN_PLATFORM_REGISTRY_H_
#define DOVRELIN_PLATFORM_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>

// An open key. On Windows it is the HKEY itself; elsewhere an opaque handle
// owned by the implementation. Null is never a valid open key.
using RegKey = void*;

// Result codes (the registry's own).
constexpr long kRegSuccess = 0;         // ERROR_SUCCESS
constexpr long kRegNotFound = 2;        // ERROR_FILE_NOT_FOUND
constexpr long kRegAccessDenied = 5;    // ERROR_ACCESS_DENIED
constexpr long kRegInvalidHandle = 6;   // ERROR_INVALID_HANDLE
constexpr long kRegInvalidData = 13;    // ERROR_INVALID_DATA
constexpr long kRegNotSupported = 50;   // ERROR_NOT_SUPPORTED
constexpr long kRegInvalidParam = 87;   // ERROR_INVALID_PARAMETER
constexpr long kRegMoreData = 234;      // ERROR_MORE_DATA
constexpr long kRegNoMoreItems = 259;   // ERROR_NO_MORE_ITEMS
constexpr long kRegWriteFault = 29;     // ERROR_WRITE_FAULT (store failed)
constexpr long kRegNoMemory = 14;       // ERROR_OUTOFMEMORY
constexpr long kRegDiskFull = 112;      // ERROR_DISK_FULL
constexpr long kRegBusy = 170;          // ERROR_BUSY (locked by another writer)
constexpr long kRegBadStore = 1009;     // ERROR_BADDB (damaged store)
constexpr long kRegCantOpen = 1011;     // ERROR_CANTOPEN (not a usable store)
constexpr long kRegIoFailed = 1016;     // ERROR_REGISTRY_IO_FAILED

// Deepest key the registry holds, in levels below the root (Windows
// documents 512). Creating a deeper key fails with kRegInvalidParam.
constexpr int kRegMaxDepth = 512;

// Value types (the registry's own numbers).
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

// Longest key or value name, in characters, without the terminator.
constexpr uint32_t kRegMaxNameLength = 255;

// The registry view the machine's registry works in. 64-bit Windows keeps
// two views of HKEY_LOCAL_MACHINE\Software: 32-bit programs (the server
// among them) see the 32-bit one, which 64-bit programs find at
// Software\WOW6432Node. The store of other platforms has one view and
// ignores the choice.
enum class RegView {
  kAutomatic,  // the server's own (32-bit) view, unless only the 64-bit
               // view holds its product key (registry_view.h)
  k32Bit,      // KEY_WOW64_32KEY
  k64Bit,      // KEY_WOW64_64KEY
};

// The server's product keys below HKEY_LOCAL_MACHINE: the server's own and
// the maker's mail server's. Where they are tells the server's view, and
// the keys at, above or below them are the server's configuration.
constexpr const char* kServerProductKeys[] = {"Software\\Orvane\\Kestrix",
                                              "Software\\Orvane\\Vessa"};

// Reads "32" or "64", the words of the setting DOVRELIN_REGISTRY_VIEW and of
// dovrelin-reg's --view option. False, with *view untouched, for any other
// text.
bool ParseRegView(const char* text, RegView* view);

enum class RegAccess {
  kRead,  // KEY_READ
  kAll,   // KEY_ALL_ACCESS
};

// One value for Registry::SetValues: what SetValue takes.
struct RegValueWrite {
  const char* name;
  uint32_t type;
  const void* data;
  uint32_t size;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // The root key every configuration path is opened under
  // (HKEY_LOCAL_MACHINE). It is never closed.
  virtual RegKey Root() = 0;

  // Opens the existing key `path` below `parent` ("" opens `parent` again).
  // On success *out holds a key the caller closes; on failure it is null.
  // kRegNotFound when the key (or a key on the way) does not exist.
  virtual long OpenKey(RegKey parent, const char* path, RegAccess access,
                       RegKey* out) = 0;

  // Opens `path` below `parent` with full access, creating it and every
  // missing key above it. *created (may be null) tells whether the key was
  // new; on failure *out is null. A key deeper than kRegMaxDepth, or a name
  // longer than kRegMaxNameLength, is not created (kRegInvalidParam).
  virtual long CreateKey(RegKey parent, const char* path, RegKey* out,
                         bool* created) = 0;

  // Reads value `name` ("" or null: the default value). `type` and `data` may
  // be null. *size holds the buffer's size on entry and the value's size on
  // return. When `data` is not null and the value is larger than *size:
  // kRegMoreData, with *size set to the size needed; nothing is copied.
  virtual long QueryValue(RegKey key, const char* name, uint32_t* type,
                          void* data, uint32_t* size) = 0;

  // Writes value `name` with `type` and `size` bytes of `data`.
  // kRegAccessDenied when the key was opened for reading only.
  virtual long SetValue(RegKey key, const char* name, uint32_t type,
                        const void* data, uint32_t size) = 0;

  // Writes several values of one key, as SetValue would each: `count`
  // entries of `values`. This default writes them one by one, every one even
  // when one before it failed, and returns the first failure. The SQLite
  // store writes them in one change of the key's row (the key's values live
  // together there), all or none: a user's five values cost one write
  // instead of five.
  virtual long SetValues(RegKey key, const RegValueWrite* values,
                         size_t count) {
    long first = kRegSuccess;
    for (size_t i = 0; i < count; ++i) {
      long rc = SetValue(key, values[i].name, values[i].type, values[i].data,
                         values[i].size);
      if (first == kRegSuccess) first = rc;
    }
    return first;
  }

  // Removes value `name`. kRegNotFound when it does not exist.
  virtual long DeleteValue(RegKey key, const char* name) = 0;

  // Name of the subkey at `index` (0-based, in the order described above)
  // into `name`, which holds `size` bytes. kRegNoMoreItems past the last one;
  // kRegMoreData when the name does not fit.
  virtual long EnumKey(RegKey key, uint32_t index, char* name,
                       uint32_t size) = 0;

  // Value at `index`, in an order stable while the key is unchanged.
  // *nameSize: buffer size on entry, name length (without terminator) on
  // return. `type`, `data`, `dataSize` as in QueryValue.
  virtual long EnumValue(RegKey key, uint32_t index, char* name,
                         uint32_t* nameSize, uint32_t* type, void* data,
                         uint32_t* dataSize) = 0;

  // Deletes the key `path` below `parent`. The key must have no subkeys:
  // kRegAccessDenied otherwise. kRegNotFound when it does not exist. Open
  // handles to a deleted key fail from then on (kRegNotFound; the Windows
  // registry answers ERROR_KEY_DELETED, 1018) but still close. An empty
  // `path` deletes `parent` itself on Windows and is refused
  // (kRegAccessDenied) elsewhere: callers name the key below its parent.
  // The root is never deleted.
  virtual long DeleteKey(RegKey parent, const char* path) = 0;

  // Closes a key obtained from OpenKey or CreateKey. Closing Root() is a
  // no-op.
  virtual long CloseKey(RegKey key) = 0;

  // Groups the changes made until the matching EndBatch(true) into one
  // all-or-nothing change where the store can do that (the SQLite store);
  // EndBatch(false) throws them away. Stores without transactions apply each
  // call at once and treat both as no-ops. Batches do not nest.
  virtual long BeginBatch() { return kRegSuccess; }
  virtual long EndBatch(bool commit) {
    (void)commit;
    return kRegSuccess;
  }

  // --- Groups of changes ---------------------------------------------------
  // A command stream stores many changes with one commit while each change
  // still succeeds or fails alone:
  //   BeginBatch();
  //     BeginSavepoint(); ...calls of one change...; EndSavepoint(ok);
  //     BeginSavepoint(); ...;                       EndSavepoint(ok);
  //   EndBatch(true);
  //
  // True when BeginBatch/EndBatch really make one all-or-nothing commit of
  // many calls (the SQLite store). False where every call is applied at once
  // (the Windows registry, the in-memory registry): there each change stands
  // alone and is answered at once.
  virtual bool GroupsChanges() const { return false; }

  // Inside a batch: marks where one change begins. EndSavepoint(false)
  // undoes every call made since the matching BeginSavepoint, and only
  // those; EndSavepoint(true) keeps them in the batch (they are stored with
  // it). Savepoints nest. kRegInvalidParam outside a batch or without a
  // matching BeginSavepoint. Stores without transactions: no-ops.
  virtual long BeginSavepoint() { return kRegSuccess; }
  virtual long EndSavepoint(bool keep) {
    (void)keep;
    return kRegSuccess;
  }

  // Inside a batch: takes the store's write lock now, before a change reads
  // what it will write over, and holds it until the batch ends. What is read
  // from then on is the last commit's, and no other process commits before
  // the batch does: a change's reads and writes are one transaction, so it
  // never writes back a value another process has changed since (nor adds a
  // key another process has just added). Without the lock (a batch's first
  // write takes it anyway) a change reads what was committed when it read.
  // kRegInvalidParam outside a batch; a failure to take the lock (a store
  // that cannot be written, another writer that holds it too long) is
  // returned and leaves the batch as it was. Stores without transactions:
  // a no-op.
  virtual long LockForChange() { return kRegSuccess; }

  // --- Read scopes ---------------------------------------------------------
  // A hint that the calls until the matching EndReadScope belong to one
  // piece of work (one command, one line of a stream) and may all see the
  // store as it was when the first of them ran. The SQLite store then checks
  // once whether another process has changed the file and reads through one
  // snapshot, instead of checking at every call; a change made inside the
  // scope ends the snapshot, and the calls after it see the store anew.
  // Outside any scope every call sees every change committed before it.
  // Scopes nest (the outermost counts). Stores that need no such hint (the
  // Windows registry, the in-memory registry) treat both as no-ops. A scope
  // must not be held while the program waits for input: other processes'
  // checkpoints wait for it. ReadScope (below) begins and ends one.
  virtual void BeginReadScope() {}
  virtual void EndReadScope() {}

  // --- Copies of the whole store -------------------------------------------
  // A registry kept in a file of its own (the SQLite store) copies itself
  // whole. BackUp writes a consistent copy of the store, as one committed
  // state, into `file`: one self-contained file (no log beside it), mode
  // 0600, which replaces an existing `file` only once it is complete.
  // Restore replaces the whole content of the store by that of `file`, a
  // store file such a backup made, in one change under the write lock; a
  // file that is not a store (or not a sound one) is refused and the store
  // is left as it was. Neither may be called inside a batch
  // (kRegInvalidParam). Registries without such a file (the Windows
  // registry, the in-memory registry) answer kRegNotSupported.
  virtual long BackUp(const std::string& file) {
    (void)file;
    return kRegNotSupported;
  }
  virtual long Restore(const std::string& file) {
    (void)file;
    return kRegNotSupported;
  }

  // Why the last call of this registry that failed, failed: words for a
  // user, naming the store's file (SQLite store) or the key's path (Windows),
  // for example "/var/lib/dovrelin/registry.db: file is not a database".
  // Empty when no call has failed yet. Each failure replaces the previous
  // reason; expected answers (kRegNotFound, kRegNoMoreItems, kRegMoreData)
  // may leave it unchanged.
  virtual std::string LastFailure() const { return std::string(); }

  // The machine's registry: the real one on Windows, the SQLite store
  // elsewhere (file from DOVRELIN_REGISTRY, or the default location).
  static Registry& Machine();

  // Chooses the view Machine() works in; it takes effect only when called
  // before the first Machine(). kAutomatic (the default) leaves the choice
  // to the setting DOVRELIN_REGISTRY_VIEW and, without one, to where the
  // server's product key is.
  static void SelectMachineView(RegView view);
  static RegView SelectedMachineView();

  // Where Machine() chose its view without being asked while both views
  // hold the server's product key, writes the one line on standard error
  // that names both views and the one in use; the first call of the
  // process writes it, later calls and every call elsewhere write nothing.
  // A program calls it when a command reaches the server's configuration
  // (never for its usage or version), after its first Machine().
  static void ReportMachineView();
};

// An in-memory registry for tests. Starts empty; Root() is its
// HKEY_LOCAL_MACHINE. It answers as the SQLite store does (the registry
// contract suite, registry_contract_test.cc, holds them to one contract). With SetRefuseWrites(true) every CreateKey of a missing
// key, SetValue, DeleteValue and DeleteKey fails with kRegAccessDenied, as a
// store that refuses writes would.
class MemoryRegistry : public Registry {
 public:
  MemoryRegistry();
  ~MemoryRegistry() override;
  MemoryRegistry(const MemoryRegistry&) = delete;
  MemoryRegistry& operator=(const MemoryRegistry&) = delete;

  void SetRefuseWrites(bool refuse) { refuseWrites_ = refuse; }
  // Deepest key CreateKey makes, in levels below the root (kRegMaxDepth at
  // first); a larger limit plays a registry that holds deeper trees, as
  // Wine's does.
  void SetMaxDepth(size_t levels) { maxDepth_ = levels; }

  RegKey Root() override;
  long OpenKey(RegKey parent, const char* path, RegAccess access,
               RegKey* out) override;
  long CreateKey(RegKey parent, const char* path, RegKey* out,
                 bool* created) override;
  long QueryValue(RegKey key, const char* name, uint32_t* type, void* data,
                  uint32_t* size) override;
  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override;
  long DeleteValue(RegKey key, const char* name) override;
  long EnumKey(RegKey key, uint32_t index, char* name, uint32_t size) override;
  long EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize,
                 uint32_t* type, void* data, uint32_t* dataSize) override;
  long DeleteKey(RegKey parent, const char* path) override;
  long CloseKey(RegKey key) override;

 private:
  struct Node;
  struct Handle;
  Node* Walk(Node* from, const char* path, bool create, bool* created);
  // The key `key` names: kRegNotFound when it was deleted,
  // kRegInvalidHandle when `key` is no open key of this registry.
  long NodeOf(RegKey key, Node** node, bool* writable);

  Node* root_;
  bool refuseWrites_ = false;
  size_t maxDepth_ = kRegMaxDepth;
};

// Passes every call to `inner`. Wrappers that change a few calls (tests
// that fail or watch writes) derive from it and override only those.
class ForwardingRegistry : public Registry {
 public:
  explicit ForwardingRegistry(Registry& inner) : inner_(inner) {}

  RegKey Root() override { return inner_.Root(); }
  long OpenKey(RegKey parent, const char* path, RegAccess access,
               RegKey* out) override {
    return inner_.OpenKey(parent, path, access, out);
  }
  long CreateKey(RegKey parent, const char* path, RegKey* out,
                 bool* created) override {
    return inner_.CreateKey(parent, path, out, created);
  }
  long QueryValue(RegKey key, const char* name, uint32_t* type, void* data,
                  uint32_t* size) override {
    return inner_.QueryValue(key, name, type, data, size);
  }
  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override {
    return inner_.SetValue(key, name, type, data, size);
  }
  long DeleteValue(RegKey key, const char* name) override {
    return inner_.DeleteValue(key, name);
  }
  long EnumKey(RegKey key, uint32_t index, char* name, uint32_t size) override {
    return inner_.EnumKey(key, index, name, size);
  }
  long EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize,
                 uint32_t* type, void* data, uint32_t* dataSize) override {
    return inner_.EnumValue(key, index, name, nameSize, type, data, dataSize);
  }
  long DeleteKey(RegKey parent, const char* path) override {
    return inner_.DeleteKey(parent, path);
  }
  long CloseKey(RegKey key) override { return inner_.CloseKey(key); }
  long BeginBatch() override { return inner_.BeginBatch(); }
  long EndBatch(bool commit) override { return inner_.EndBatch(commit); }
  bool GroupsChanges() const override { return inner_.GroupsChanges(); }
  long BeginSavepoint() override { return inner_.BeginSavepoint(); }
  long EndSavepoint(bool keep) override { return inner_.EndSavepoint(keep); }
  long LockForChange() override { return inner_.LockForChange(); }
  void BeginReadScope() override { inner_.BeginReadScope(); }
  void EndReadScope() override { inner_.EndReadScope(); }
  long BackUp(const std::string& file) override { return inner_.BackUp(file); }
  long Restore(const std::string& file) override {
    return inner_.Restore(file);
  }
  std::string LastFailure() const override { return inner_.LastFailure(); }

 protected:
  Registry& inner() const { return inner_; }

 private:
  Registry& inner_;
};

// Writes through every call to `inner`, but fails the writes chosen by the
// countdown: after SetFailAfter(n), the first n writes succeed and every
// later one fails with kRegWriteFault (n = -1: never fail). Reads always pass.
class FaultyRegistry : public ForwardingRegistry {
 public:
  explicit FaultyRegistry(Registry& inner) : ForwardingRegistry(inner) {}
  void SetFailAfter(long n) { failAfter_ = n; }

  long CreateKey(RegKey parent, const char* path, RegKey* out,
                 bool* created) override {
    if (Fail()) return kRegWriteFault;
    return ForwardingRegistry::CreateKey(parent, path, out, created);
  }
  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override {
    if (Fail()) return kRegWriteFault;
    return ForwardingRegistry::SetValue(key, name, type, data, size);
  }
  long DeleteValue(RegKey key, const char* name) override {
    if (Fail()) return kRegWriteFault;
    return ForwardingRegistry::DeleteValue(key, name);
  }
  long DeleteKey(RegKey parent, const char* path) override {
    if (Fail()) return kRegWriteFault;
    return ForwardingRegistry::DeleteKey(parent, path);
  }

 private:
  bool Fail() {
    if (failAfter_ < 0) return false;
    if (failAfter_ == 0) return true;
    --failAfter_;
    return false;
  }
  long failAfter_ = -1;
};

// An open key that closes itself when it goes out of scope (or is closed,
// replaced or moved from). Move-only. It holds either nothing or a key of
// one registry, as OpenKey or CreateKey gave it; Root() may be held too, and
// is never closed.
//
//   ScopedKey key;
//   if (registry.OpenKey(parent, path, RegAccess::kRead,
//                        key.Receive(registry)) != kRegSuccess) return;
//   registry.QueryValue(key.get(), ...);   // closed at the end of the scope
class ScopedKey {
 public:
  ScopedKey() = default;
  // Takes over `key`, an open key of `registry` (null: nothing).
  ScopedKey(Registry& registry, RegKey key) : registry_(&registry), key_(key) {}
  ~ScopedKey() { Close(); }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  ScopedKey(ScopedKey&& other) noexcept
      : registry_(other.registry_), key_(other.Release()) {}
  ScopedKey& operator=(ScopedKey&& other) noexcept {
    if (this != &other) {
      Close();
      registry_ = other.registry_;
      key_ = other.Release();
    }
    return *this;
  }

  RegKey get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

  // Closes what is held and gives the place where an opener of `registry`
  // writes the new key; whatever the opener leaves there is held (an opener
  // that fails leaves null).
  RegKey* Receive(Registry& registry) {
    Close();
    registry_ = &registry;
    return &key_;
  }

  // Gives the key up without closing it.
  RegKey Release() {
    RegKey key = key_;
    key_ = nullptr;
    return key;
  }

  void Close() {
    if (key_ != nullptr && key_ != registry_->Root()) registry_->CloseKey(key_);
    key_ = nullptr;
  }

 private:
  Registry* registry_ = nullptr;
  RegKey key_ = nullptr;
};

// A read scope of `registry` (Registry::BeginReadScope) for as long as it
// lives.
//
//   ReadScope scope(registry);   // one command's calls, one snapshot
class ReadScope {
 public:
  explicit ReadScope(Registry& registry) : registry_(registry) {
    registry_.BeginReadScope();
  }
  ~ReadScope() { registry_.EndReadScope(); }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  Registry& registry_;
};

#endif  // DOVRELIN_PLATFORM_REGISTRY_H_
