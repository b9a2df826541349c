// The registry seam: the one way the rest of the program reaches the
// configuration store.
//
// The calls keep the Windows registry's own vocabulary: keys opened and
// created below a parent key (OpenKey, CreateKey), values read and written
// (QueryValue, QueryValues for several of one key, SetValue, DeleteValue),
// subkeys and values walked by index (EnumKey, EnumValue), keys deleted and
// closed. Results are the registry's error codes (the kReg* constants
// below), because the code above this seam reasons in those codes: "not
// found" is an ordinary answer, and openers pass codes through unchanged.
//
// Beyond those calls a registry may offer transactions (Registry::Begin,
// RegTransaction): the SQLite store does, the Windows registry does not.
// Where there is one, a change is all or nothing: the program takes the
// store's lock before it reads what it will change (RegTransaction::Lock),
// marks each change with a savepoint so that a failed one is undone alone,
// writes a user's values in one write (SetValues) and stores up to a
// thousand changes with one synced commit. Where there is none, every call
// is applied at once and the same code runs without the transaction. An add
// of a user, seen from here (cli/operations.cc tells it from above):
//   Begin, Lock; OpenKey (the host, the user list, the name: not found);
//   BeginSavepoint; CreateKey (the user's key); SetValues (its five
//   values); EndSavepoint(true); Commit (one synced write).
//
// Implementations:
//   - registry_win32.cc   the real registry, a direct pass-through (Windows),
//                         with the one kind of key the others lack: links
//   - registry_sqlite.h   an embedded SQLite store playing HKEY_LOCAL_MACHINE
//                         (every other platform; its parts are in store/)
// Registries that wrap another derive from ForwardingRegistry
// (forwarding_registry.h); the test doubles (an in-memory registry, one whose
// writes fail on demand) are in testing/, a library only tests link.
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
#include <memory>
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

// One value for RegTransaction::SetValues: what SetValue takes.
struct RegValueWrite {
  const char* name;
  uint32_t type;
  const void* data;
  uint32_t size;
};

// One value for Registry::QueryValues: what QueryValue takes, and what it
// answered for this value.
struct RegValueRead {
  const char* name;  // "" or null: the default value
  void* data;        // the buffer, or null for the type and size alone
  uint32_t size;     // in: the buffer's size; out: as QueryValue's *size
  uint32_t type;     // out: as QueryValue's *type
  long result;       // out: QueryValue's answer for this value
};

// One transaction of a registry that has them (the SQLite store), from
// Registry::Begin. Every call made on the registry while it is open belongs
// to it: Commit() stores them all as one change (one synced write), and a
// transaction destroyed without a Commit() that succeeded throws them away.
// Each call still answers at once, as it would alone; what another process
// sees changes only at the commit.
// A transaction must end before its registry is destroyed.
//
// A command stream stores many changes with one commit while each change
// still succeeds or fails alone, with a savepoint for each:
//
//   std::unique_ptr<RegTransaction> t;
//   registry.Begin(&t);
//   t->Lock();
//   t->BeginSavepoint(); ...calls of one change...; t->EndSavepoint(ok);
//   t->BeginSavepoint(); ...;                       t->EndSavepoint(ok);
//   t->Commit();
class RegTransaction {
 public:
  virtual ~RegTransaction() = default;

  // Takes the store's write lock now, before a change reads what it will
  // write over, and holds it until the transaction ends. From then on no
  // other process changes the store until this transaction is committed or
  // thrown away: what is read is the last commit's and stays so, apart from
  // this transaction's own writes. A change's reads and writes are then one
  // transaction: it never writes back a value another process has changed
  // since (nor adds a key another process has just added). Without it (the
  // first write takes the lock anyway) a read sees what was committed when
  // it ran. A lock that cannot be taken (a store that cannot be written,
  // another writer that holds it too long) is returned, and the
  // transaction's writes fail for the same reason.
  virtual long Lock() = 0;

  // Marks where one change begins. EndSavepoint(false) undoes every call
  // made since the matching BeginSavepoint, and only those;
  // EndSavepoint(true) keeps them in the transaction. Savepoints nest.
  // kRegInvalidParam without a matching BeginSavepoint.
  virtual long BeginSavepoint() = 0;
  virtual long EndSavepoint(bool keep) = 0;

  // Writes several values of one key, all or none, as SetValue would each,
  // in one change of the key: a user's five values cost one write of the
  // store instead of five (WriteValues, below, writes them with or without
  // a transaction).
  virtual long SetValues(RegKey key, const RegValueWrite* values,
                         size_t count) = 0;

  // Stores every change of the transaction as one; the transaction is over
  // whatever the answer (a failure stored nothing).
  virtual long Commit() = 0;
};

// A read snapshot of a registry that keeps one (the SQLite store), from
// Registry::Snapshot: a hint that the calls until it is destroyed belong to
// one piece of work (one command, one line of a stream) and may all see the
// store as it was when the first of them ran. The SQLite store then checks
// once whether another process has changed the file, instead of at every
// call; a change made meanwhile ends the snapshot, and the calls after it
// see the store anew. Without one every call sees every change committed
// before it. Snapshots nest (the outermost counts). One must not be held
// while the program waits for input: other processes' checkpoints wait for
// it.
class RegSnapshot {
 public:
  virtual ~RegSnapshot() = default;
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

  // Reads `count` values of one key, each as QueryValue would read it
  // alone: each read's result, type, size and buffer end as
  // QueryValue(key, name, &type, data, &size) leaves them, a value that is
  // missing reads as missing (kRegNotFound) and the others are read all the
  // same. Returns kRegSuccess when every read succeeded, else the result of
  // the first that did not. Where the registry reads several values in one
  // call (the Windows registry: one call into the kernel for a user's
  // values instead of five) it does so; the others read value by value.
  virtual long QueryValues(RegKey key, RegValueRead* reads, size_t count) {
    long first = kRegSuccess;
    for (size_t i = 0; i < count; ++i) {
      RegValueRead& read = reads[i];
      read.result = QueryValue(key, read.name, &read.type, read.data,
                               &read.size);
      if (first == kRegSuccess) first = read.result;
    }
    return first;
  }

  // Writes value `name` with `type` and `size` bytes of `data`.
  // kRegAccessDenied when the key was opened for reading only.
  virtual long SetValue(RegKey key, const char* name, uint32_t type,
                        const void* data, uint32_t size) = 0;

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
  // The root is never deleted. A link is deleted itself, not the key it
  // points to (IsLink, below).
  virtual long DeleteKey(RegKey parent, const char* path) = 0;

  // Closes a key obtained from OpenKey or CreateKey. Closing Root() is a
  // no-op.
  virtual long CloseKey(RegKey key) = 0;

  // --- Links ---------------------------------------------------------------
  // The Windows registry has symbolic links: a key that stands for another
  // key anywhere in the registry (its target), made by other programs.
  // OpenKey follows a link (the key opened is its target), so a walk of a
  // tree that opened one would walk the target, and one that points back
  // at a key above it would never end. DeleteKey never follows a link at
  // the end of its path: it deletes the link itself, never its target.
  //
  // True when the key `path` below `parent` is a link (a link on the way
  // to it is followed, as by OpenKey); *target (may be null) then holds the
  // registry's name for the key it points to, such as
  // "\REGISTRY\Machine\Software\Example". False for a key that is no
  // link, and for one that is missing or cannot be opened (the next call
  // on it answers for those). Registries without links (the SQLite store,
  // the in-memory registry) always answer false.
  virtual bool IsLink(RegKey parent, const char* path, std::string* target) {
    (void)parent;
    (void)path;
    (void)target;
    return false;
  }

  // --- Transactions ------------------------------------------------------
  // Begins a transaction (RegTransaction, below): the calls made on this
  // registry until it is committed are one all-or-nothing change.
  // kRegSuccess with *transaction holding it; kRegSuccess with
  // *transaction null where the registry has no transactions (the Windows
  // registry, the in-memory registry): there every call is applied at once,
  // and a caller goes on without one. Another code, *transaction null, when
  // the store cannot begin one (it cannot be opened, say). One transaction
  // at a time: kRegInvalidParam while another is open (savepoints nest
  // inside it instead).
  virtual long Begin(std::unique_ptr<RegTransaction>* transaction) {
    transaction->reset();
    return kRegSuccess;
  }

  // A read snapshot (RegSnapshot, below) for the calls made until it is
  // destroyed; null where the registry needs none (ReadScope holds one).
  virtual std::unique_ptr<RegSnapshot> Snapshot() { return nullptr; }

  // --- Copies of the whole store -------------------------------------------
  // A registry kept in a file of its own (the SQLite store) copies itself
  // whole. BackUp writes a consistent copy of the store, as one committed
  // state, into `file`: one self-contained file (no log beside it), mode
  // 0600, which replaces an existing `file` only once it is complete.
  // Restore replaces the whole content of the store by that of `file`, a
  // store file such a backup made, in one change under the write lock; a
  // file that is not a store (or not a sound one) is refused and the store
  // is left as it was. Neither may be called while a transaction is
  // open (kRegInvalidParam). Registries without such a file (the Windows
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
  // The name of the store Machine() reads, for a user: the store's file
  // (SQLite store), or the server's key "HKEY_LOCAL_MACHINE\Software\Orvane"
  // (Windows).
  static std::string MachineStoreName();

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

// A read snapshot of `registry` (Registry::Snapshot) for as long as it
// lives; nothing where the registry keeps none.
//
//   ReadScope scope(registry);   // one command's calls, one snapshot
class ReadScope {
 public:
  explicit ReadScope(Registry& registry) : snapshot_(registry.Snapshot()) {}
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  std::unique_ptr<RegSnapshot> snapshot_;
};

// Writes `count` values of `key`: through `transaction` in one write of the
// key where there is one (RegTransaction::SetValues); otherwise (null) with
// SetValue one by one, every one even when one before it failed. The first
// failure is returned.
long WriteValues(Registry& registry, RegTransaction* transaction, RegKey key,
                 const RegValueWrite* values, size_t count);

#endif  // DOVRELIN_PLATFORM_REGISTRY_H_
