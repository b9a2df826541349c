// The registry store of platforms other than Windows: HKEY_LOCAL_MACHINE in
// one SQLite file (docs/store_format.md describes the format).
//
// Storage. Every key is one row of a WITHOUT ROWID table whose primary key is
// (parent key id, upper-cased name), so opening a path costs one indexed
// lookup per component and the subkeys of a key are one ordered range. The
// row holds the key's name as created and all its values packed into one
// blob, so a key and its values come back in a single lookup.
//
// Cache. Keys read from the file stay in memory (a hash table on (parent id,
// upper name)). Enumerating the subkeys of a key reads them ahead in growing
// ordered chunks (a window, whose bytes live in one reused arena and whose
// keys leave the cache when the window moves on), so a walk that enumerates
// a key's subkeys and opens and reads each of them is served from memory in
// bounded space. The parent paths of recently opened keys are remembered, so
// opening the next user of a list is one comparison and one lookup; the
// subkey an enumeration step has just returned opens below its parent with
// no lookup at all. The cache is exact, never approximate:
//   - this process's own changes are applied to it as they are written;
//   - any change committed by another connection changes the header of the
//     WAL index (the shared memory that every connection of the file maps),
//     which is compared with the copy taken when the cache was last known
//     good at the start of every call, a read of 48 bytes of memory. When it
//     differs the cache is dropped. Where the WAL index cannot be reached the
//     store falls back to PRAGMA data_version, which costs a statement per
//     call.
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
// Durability and concurrency. The file is in WAL mode with synchronous=FULL:
// each call that changes something is one transaction, committed and synced
// before the call returns; BeginBatch/EndBatch make one transaction of many
// calls. Writers take the write lock up front (BEGIN IMMEDIATE) and wait up
// to kBusyTimeoutMs for each other; readers are never blocked.
//
// Live network settings. While the store holds no key
// SYSTEM\CurrentControlSet\Services\Tcpip, that key and the keys below it are
// made up from the machine's own settings (platform/netinfo.h) and are read
// only. They are reached by path and enumerate among themselves, but are not
// listed among the subkeys of stored keys.
//
// Identity and faults. A file is taken as a store only when it carries the
// store's application id or is empty; any other file is refused and never
// written. Every failure other than the ordinary answers (not found, no
// more items, more data) leaves its reason in LastFailure(): the file's
// path and SQLite's or the system's words. A store whose key rows nest
// deeper than the registry's depth limit, or lead back to a key above them,
// is damaged and reported as such rather than walked.
//
// The program is single-threaded; one instance is used by one thread. An
// instance must not be used on both sides of a fork() (SQLite's rule for its
// connections): a child process opens its own.
#include "platform/registry_sqlite.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/netinfo.h"

namespace {

// ---------------------------------------------------------------------------
// Settings

constexpr int kBusyTimeoutMs = 10000;
// Page size of a new store. Larger than SQLite's 4096: a walk over many keys
// reads half the pages (measured 15% faster listing), for a little more
// written per change.
constexpr int kPageBytes = 8192;
// The file is read through a memory map up to this size: a walk over many
// keys then neither copies every page out of the kernel nor makes a system
// call per page (measured 5% faster listing). SQLite only reads through the
// map; writes still go through the file.
constexpr int64_t kMmapBytes = int64_t{1} << 30;
// Format written into PRAGMA user_version; a file of a later format is
// refused rather than misread.
constexpr int kFormatVersion = 2;
// PRAGMA application_id of a store file ("DvRg").
constexpr int kApplicationId = 0x44765267;
// Longest value name (the registry's own limit).
constexpr size_t kMaxValueNameLength = 16383;
// Leading bytes of the WAL-index header compared to detect commits: version,
// change counter, page size, last frame, page count, frame checksum, salts
// and header checksum.
constexpr size_t kWalHeaderBytes = 48;
constexpr size_t kWalHeaderWords = kWalHeaderBytes / sizeof(uint64_t);
constexpr size_t kWalMxFrameOffset = 16;
constexpr size_t kWalSaltOffset = 32;
constexpr size_t kWalSaltBytes = 8;
// Size of one region of the WAL index, as SQLite maps it.
constexpr int kShmRegionBytes = 32768;
// Checkpoint once the WAL holds this many frames (SQLite's own default).
constexpr int kCheckpointFrames = 1000;
// Beyond this many cached keys the cache is dropped at the next call.
constexpr size_t kMaxCachedKeys = size_t{1} << 18;
// Subkeys read ahead by the first enumeration step of a key; each further
// chunk of a sequential walk is kChunkGrowth times larger, up to kMaxChunk.
constexpr uint32_t kFirstChunk = 64;
constexpr uint32_t kChunkGrowth = 4;
// A window of kMaxChunk keys (their nodes and bytes) stays in the
// processor's cache until the walk has opened and read them all (4096
// measured 4% slower on a list of 100,000 users; 64 slower again, by the
// statements).
constexpr uint32_t kMaxChunk = 256;
// Parent paths of recently opened keys remembered.
constexpr int kPathMemos = 4;
// Keys whose enumeration position is remembered.
constexpr int kEnumStates = 8;
// Id of the root key (HKEY_LOCAL_MACHINE), the parent of top-level keys.
constexpr int64_t kRootId = 0;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;
// Handles are encoded as (generation << 32) | (slot + kFirstSlotCode); the
// root is kRootCode.
constexpr uintptr_t kRootCode = 1;
constexpr uintptr_t kFirstSlotCode = 2;
// Size of a name buffer: a component of kRegMaxNameLength and its NUL.
constexpr size_t kNameBufferSize = kRegMaxNameLength + 1;

// ---------------------------------------------------------------------------
// Names

inline char Upper(char c) { return UpperAscii(c); }

// Names are upper-cased and hashed eight bytes at a time.
constexpr uint64_t kEachByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Upper-cases the ASCII letters among the eight bytes of `w`: a byte below
// 0x80 that is at least 'a' and at most 'z' loses bit 5.
inline uint64_t UpperWord(uint64_t w) {
  uint64_t low7 = w & ~kHighBits;
  uint64_t atLeastA = low7 + (0x80 - 'a') * kEachByte;
  uint64_t aboveZ = low7 + (0x80 - 'z' - 1) * kEachByte;
  uint64_t lower = atLeastA & ~aboveZ & ~w & kHighBits;
  return w ^ (lower >> 2);
}

// Up to eight bytes of `s` as a word, the missing bytes zero.
inline uint64_t LoadWord(const char* s, size_t n) {
  uint64_t w = 0;
  std::memcpy(&w, s, n < sizeof w ? n : sizeof w);
  return w;
}

inline uint64_t HashStart(int64_t parent, size_t n) {
  return 14695981039346656037ull ^
         (static_cast<uint64_t>(parent) * 0x9E3779B97F4A7C15ull) ^
         (static_cast<uint64_t>(n) << 48);
}

inline uint64_t HashStep(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 32);
}

inline uint64_t HashEnd(uint64_t h) {
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

// Upper-cases `n` bytes of `s` into `out` and returns their hash with the
// parent id (the hash HashUpper gives the upper-cased bytes).
uint64_t UpperAndHash(int64_t parent, const char* s, size_t n, char* out) {
  uint64_t h = HashStart(parent, n);
  for (size_t i = 0; i < n; i += sizeof(uint64_t)) {
    size_t take = n - i < sizeof(uint64_t) ? n - i : sizeof(uint64_t);
    uint64_t u = UpperWord(LoadWord(s + i, take));
    std::memcpy(out + i, &u, take);
    h = HashStep(h, u);
  }
  return HashEnd(h);
}

uint64_t HashUpper(int64_t parent, const char* u, size_t n) {
  uint64_t h = HashStart(parent, n);
  for (size_t i = 0; i < n; i += sizeof(uint64_t)) {
    h = HashStep(h, LoadWord(u + i, n - i));
  }
  return HashEnd(h);
}

std::string UpperString(const char* s, size_t n) {
  std::string u(s, n);
  for (char& c : u) c = Upper(c);
  return u;
}

// True when `name` (any case) equals the upper-cased `u`.
bool EqualsUpper(const char* name, size_t n, const char* u, size_t un) {
  if (n != un) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Upper(name[i]) != u[i]) return false;
  }
  return true;
}

bool IsUpperName(std::string_view u, const char* literal) {
  return u == literal;
}

inline uint64_t Load64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t Load32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Compares two names without regard to case. Names as long as most value
// names (8 to 16 bytes) are compared first as two overlapping words.
inline bool SameName(const char* a, size_t an, const char* b, size_t bn) {
  if (an != bn) return false;
  if (an >= 8 && an <= 16) {
    if (Load64(a) == Load64(b) && Load64(a + an - 8) == Load64(b + an - 8)) {
      return true;
    }
  } else if (std::memcmp(a, b, an) == 0) {
    return true;
  }
  for (size_t i = 0; i < an; ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Packed values: a key's values, in creation order, in one blob. Each value
// is: name length (2 bytes), name, type (4 bytes), data length (4 bytes),
// data; numbers little-endian.

constexpr size_t kPackedNameLenBytes = 2;
constexpr size_t kPackedFixedBytes = kPackedNameLenBytes + 4 + 4;

inline uint32_t Get32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
    v = __builtin_bswap32(v);
  }
  return v;
}

inline size_t Get16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
    v = __builtin_bswap16(v);
  }
  return v;
}

void Put32(std::string* out, uint32_t v) {
  char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
               static_cast<char>((v >> 16) & 0xFF),
               static_cast<char>((v >> 24) & 0xFF)};
  out->append(b, 4);
}

struct PackedValue {
  const char* name;
  size_t nameLen;
  uint32_t type;
  const unsigned char* data;
  uint32_t size;
  size_t begin;  // offset of the entry in the blob
  size_t end;    // offset just past it
};

// Reads the value at *pos and moves *pos past it. False at the end (or at a
// damaged entry, which ends the list).
inline bool NextPacked(std::string_view blob, size_t* pos, PackedValue* v) {
  size_t p = *pos;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(blob.data());
  if (p + kPackedFixedBytes > blob.size()) return false;
  size_t nameLen = Get16(b + p);
  if (p + kPackedFixedBytes + nameLen > blob.size()) return false;
  v->begin = p;
  v->name = blob.data() + p + kPackedNameLenBytes;
  v->nameLen = nameLen;
  size_t q = p + kPackedNameLenBytes + nameLen;
  v->type = Get32(b + q);
  v->size = Get32(b + q + 4);
  q += 8;
  if (v->size > blob.size() - q) return false;
  v->data = b + q;
  v->end = q + v->size;
  *pos = v->end;
  return true;
}

void AppendPacked(std::string* blob, const char* name, size_t nameLen,
                  uint32_t type, const void* data, uint32_t size) {
  char len[2] = {static_cast<char>(nameLen & 0xFF),
                 static_cast<char>((nameLen >> 8) & 0xFF)};
  blob->append(len, 2);
  blob->append(name, nameLen);
  Put32(blob, type);
  Put32(blob, size);
  if (size > 0) blob->append(static_cast<const char*>(data), size);
}

// Copies `n` bytes; the few bytes of most values (4 to 32) in overlapping
// pieces, without a call.
inline void CopyBytes(void* dst, const void* src, size_t n) {
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  if (n >= 8 && n <= 16) {
    uint64_t head = Load64(s);
    uint64_t tail = Load64(s + n - 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + n - 8, &tail, 8);
  } else if (n > 16 && n <= 32) {
    uint64_t w0 = Load64(s);
    uint64_t w1 = Load64(s + 8);
    uint64_t w2 = Load64(s + n - 16);
    uint64_t w3 = Load64(s + n - 8);
    std::memcpy(d, &w0, 8);
    std::memcpy(d + 8, &w1, 8);
    std::memcpy(d + n - 16, &w2, 8);
    std::memcpy(d + n - 8, &w3, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head = Load32(s);
    uint32_t tail = Load32(s + n - 4);
    std::memcpy(d, &head, 4);
    std::memcpy(d + n - 4, &tail, 4);
  } else if (n > 0) {
    std::memcpy(d, s, n);
  }
}

// Copies a value's type and data out as QueryValue/EnumValue do.
// Inlined into QueryValue, where it runs five times for every user listed.
__attribute__((always_inline)) inline long CopyValueOut(
    const PackedValue& v, uint32_t* type, void* data, uint32_t* size) {
  if (type != nullptr) *type = v.type;
  if (data != nullptr) {
    if (size == nullptr) return kRegInvalidParam;
    if (*size < v.size) {
      *size = v.size;
      return kRegMoreData;
    }
    CopyBytes(data, v.data, v.size);
  }
  if (size != nullptr) *size = v.size;
  return kRegSuccess;
}

// ---------------------------------------------------------------------------
// Keys in memory

enum class NodeKind : uint8_t {
  kRoot,         // HKEY_LOCAL_MACHINE
  kStored,       // a key of the file
  kPlaceholder,  // SYSTEM, CurrentControlSet or Services, absent from the file
  kTcpip,        // the live Tcpip key and the keys below it
  kParameters,
  kInterfaces,
  kInterface,
};

// Position of a key on the way to the live Tcpip key: root\SYSTEM is 1,
// ...\CurrentControlSet 2, ...\Services 3 (stored or placeholder); else 0.
constexpr uint8_t kTagSystem = 1;
constexpr uint8_t kTagControlSet = 2;
constexpr uint8_t kTagServices = 3;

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
  uint8_t tag = 0;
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
  // Live keys: the settings they show, and the interface of an interface key.
  std::shared_ptr<const NetInfo> net;
  size_t netIndex = 0;

  bool IsLive() const {
    return kind != NodeKind::kRoot && kind != NodeKind::kStored;
  }
};

// Gives `n` its own copy of its bytes (the arguments may point anywhere,
// into `n` itself included).
void SetOwned(Node* n, std::string_view uname, std::string_view name,
              std::string_view vals) {
  std::string bytes;
  bytes.reserve(uname.size() + name.size() + vals.size());
  bytes.append(uname.data(), uname.size());
  bytes.append(name.data(), name.size());
  bytes.append(vals.data(), vals.size());
  n->own.swap(bytes);
  const char* p = n->own.data();
  n->uname = std::string_view(p, uname.size());
  n->name = std::string_view(p + uname.size(), name.size());
  n->vals = std::string_view(p + uname.size() + name.size(), vals.size());
  n->inArena = false;
  n->valIndex = 0;
  n->valOffset = 0;
  n->queryHint = 0;
}

uint8_t NextTag(bool parentIsRoot, uint8_t parentTag, std::string_view uname) {
  if (parentIsRoot) return IsUpperName(uname, "SYSTEM") ? kTagSystem : 0;
  if (parentTag == kTagSystem && IsUpperName(uname, "CURRENTCONTROLSET")) {
    return kTagControlSet;
  }
  if (parentTag == kTagControlSet && IsUpperName(uname, "SERVICES")) {
    return kTagServices;
  }
  return 0;
}

uint8_t ChildTag(const Node* parent, std::string_view uname) {
  return NextTag(parent->kind == NodeKind::kRoot, parent->tag, uname);
}

// Where a handle points. Slots are reused; the generation tells a closed
// handle from the one now in its slot.
struct Slot {
  uint32_t gen = 1;
  bool used = false;
  bool writable = false;
  Node* node = nullptr;
};

// The parent path of a recently opened key and the key it names, so the
// next path below the same parent (the next user of the same user list)
// costs one comparison and one lookup.
struct PathMemo {
  Node* start = nullptr;  // null: unused
  std::string path;       // bytes exactly as given, relative to `start`
  Node* node = nullptr;
  uint64_t used = 0;
};

// Bytes of the keys a window read: grows as rows arrive, reused when the
// window moves.
class Arena {
 public:
  // Room for `n` more bytes; earlier bytes may move (keep offsets, not
  // pointers, while filling).
  char* Grow(size_t n) {
    if (size_ + n > capacity_) {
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

bool UnameLess(const Node* n, std::string_view u) { return n->uname < u; }

// ---------------------------------------------------------------------------
// File helpers

// Creates every missing directory above `path` (mode kDirMode).
bool MakeParentDirectories(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  std::string dir = path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!MakeParentDirectories(dir)) return false;
  if (mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) return false;
  return true;
}

void SyncDirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir =
      slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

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
  kCommit,
  kRollback,
  kSavepoint,
  kRelease,
  kRollbackTo,
  kStmtCount
};

const char* const kSql[kStmtCount] = {
    "SELECT id, data FROM keys WHERE parent=?1 AND uname=?2",
    "SELECT id, data FROM keys WHERE parent=?1 AND uname>?2 "
    "ORDER BY uname LIMIT ?3",
    "SELECT id, data FROM keys WHERE parent=?1 "
    "ORDER BY uname LIMIT ?2 OFFSET ?3",
    "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1",
    "INSERT INTO keys(parent, uname, id, data) VALUES(?1, ?2, ?3, ?4)",
    "UPDATE meta SET value=value+1 WHERE name='next_id' RETURNING value",
    "UPDATE keys SET data=?4 WHERE parent=?1 AND uname=?2 AND id=?3",
    "DELETE FROM keys WHERE parent=?1 AND uname=?2 AND id=?3",
    "PRAGMA data_version",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SAVEPOINT registry_call",
    "RELEASE registry_call",
    "ROLLBACK TO registry_call",
};

const char kSchemaSql[] =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS meta("
    "  name TEXT PRIMARY KEY,"
    "  value INTEGER NOT NULL) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO meta(name, value) VALUES('next_id', 0);"
    "CREATE TABLE IF NOT EXISTS keys("
    "  parent INTEGER NOT NULL,"
    "  uname BLOB NOT NULL,"
    "  id INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(parent, uname)) WITHOUT ROWID;"
    "PRAGMA user_version=2;"
    "COMMIT;";
const char kApplicationIdSql[] = "PRAGMA application_id=1148605031";
static_assert(kApplicationId == 1148605031, "schema text names the id");
static_assert(kFormatVersion == 2, "schema text names the format");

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

// A key's data column: the name's length (2 bytes, little-endian), the name
// as created, then the packed values.
constexpr size_t kDataHeaderBytes = 2;

std::string MakeData(std::string_view name, std::string_view vals) {
  std::string data;
  data.reserve(kDataHeaderBytes + name.size() + vals.size());
  data.push_back(static_cast<char>(name.size() & 0xFF));
  data.push_back(static_cast<char>((name.size() >> 8) & 0xFF));
  data.append(name.data(), name.size());
  data.append(vals.data(), vals.size());
  return data;
}

// Splits a data column; false when it is damaged.
bool SplitData(const void* p, size_t n, std::string_view* name,
               std::string_view* vals) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  if (b == nullptr || n < kDataHeaderBytes) return false;
  size_t nameLen = Get16(b);
  if (nameLen > n - kDataHeaderBytes) return false;
  const char* c = static_cast<const char*>(p);
  *name = std::string_view(c + kDataHeaderBytes, nameLen);
  *vals = std::string_view(c + kDataHeaderBytes + nameLen,
                           n - kDataHeaderBytes - nameLen);
  return true;
}

// ---------------------------------------------------------------------------
// Failures: the registry code for an SQLite result, and the words that go
// with the store's own refusals.

long ErrorFor(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kRegAccessDenied;
    case SQLITE_CANTOPEN:
      return kRegCantOpen;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kRegBusy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kRegBadStore;
    case SQLITE_FULL:
      return kRegDiskFull;
    case SQLITE_IOERR:
      return kRegIoFailed;
    case SQLITE_NOMEM:
      return kRegNoMemory;
    default:
      return kRegWriteFault;
  }
}

// The system's words for an errno value, starting in lower case like
// SQLite's own messages.
std::string SystemText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

constexpr char kNotAStore[] = "not a Dovrelin registry store";
constexpr char kDamagedNesting[] =
    "damaged store: key rows lead back to a key above them or nest deeper "
    "than 512 levels";
static_assert(kRegMaxDepth == 512, "the message names the depth limit");
constexpr char kDamagedRow[] = "damaged store: a key row is malformed";
constexpr char kLiveReadOnly[] =
    "the machine's live network settings are read only";
constexpr char kReadOnlyHandle[] = "the key was opened for reading only";
constexpr char kDeletesItself[] = "a key cannot delete itself";

// The leading words of the WAL-index header, as last read.
struct WalHeader {
  uint64_t words[kWalHeaderWords] = {};
  bool operator==(const WalHeader& o) const {
    uint64_t diff = 0;
    for (size_t i = 0; i < kWalHeaderWords; ++i) diff |= words[i] ^ o.words[i];
    return diff == 0;
  }
};

// ---------------------------------------------------------------------------
// The store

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
  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override;
  long DeleteValue(RegKey key, const char* name) override;
  long EnumKey(RegKey key, uint32_t index, char* name, uint32_t size) override;
  long EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize,
                 uint32_t* type, void* data, uint32_t* dataSize) override;
  long DeleteKey(RegKey parent, const char* path) override;
  long CloseKey(RegKey key) override;
  long BeginBatch() override;
  long EndBatch(bool commit) override;
  std::string LastFailure() const override { return lastFailure_; }

 private:
  // Failures: keep the reason (with the file's path) and return `code`.
  long Failed(long code, const std::string& why);
  long SqlFailed(int rc, sqlite3* db = nullptr);
  long PrepareFailed();
  long DamagedNesting() { return Failed(kRegBadStore, kDamagedNesting); }

  // kOpen: the file and the live network keys. kStoredOnly and kProbe: the
  // file alone. kCreate: creates what is missing in the file.
  enum class Walk { kOpen, kStoredOnly, kProbe, kCreate };

  // Connection and validation.
  long Attach(bool create);
  long InspectFile(bool* missing);
  long CheckIdentity();
  void Disconnect();
  long Connect();
  long CreateFile();
  long InitSchema();
  long SchemaPresent(bool* present);
  void MapWalIndex();
  void ReadWalHeader(WalHeader* out) const;
  long CheckFresh();
  long BeginReadSlow();
  // Starts every read call. Cheap while the cache is known good: a look at
  // the WAL-index header.
  long BeginRead() {
    if (walIndex_ != nullptr && !inTransaction_ &&
        cachedCount_ <= kMaxCachedKeys) {
      const volatile uint64_t* w =
          reinterpret_cast<const volatile uint64_t*>(walIndex_);
      static_assert(kWalHeaderWords == 6, "compared word by word below");
      uint64_t diff = (w[0] ^ seen_.words[0]) | (w[1] ^ seen_.words[1]) |
                      (w[2] ^ seen_.words[2]) | (w[3] ^ seen_.words[3]) |
                      (w[4] ^ seen_.words[4]) | (w[5] ^ seen_.words[5]);
      if (diff == 0) return kRegSuccess;
    }
    return BeginReadSlow();
  }
  sqlite3_stmt* Prepare(Stmt which);
  int Run(Stmt which);
  static int WalHook(void* self, sqlite3* db, const char* dbName, int frames);

  // Write transactions: one per call; inside a batch, a savepoint for a call
  // that may change several rows (kSteps), nothing for a call whose one
  // statement is atomic by itself (kOneStatement).
  enum class Change { kOneStatement, kSteps };
  long BeginWrite(Change change);
  long EndWrite(long result, bool changed, Change change);
  long EndOne(long result, bool changed) {
    return EndWrite(result, changed, Change::kOneStatement);
  }
  long CommitTransaction();
  void AbandonTransaction();

  // Cache.
  Node* HashFind(int64_t parent, const char* u, size_t n, uint64_t h) const;
  void HashInsert(Node* n);
  void HashRemove(Node* n);
  void ClearCache();
  void ResetPositions();
  Node* AllocNode();
  void FreeNode(Node* n);
  Node* NewStored(const Node* parent, int64_t id, std::string_view uname,
                  uint64_t hash, std::string_view name, std::string_view vals);
  void ReleaseNode(Node* n);
  bool InMemos(const Node* n) const;
  void DiscardWindow(EnumState& st);
  Node* FindStored(const Node* parent, const char* u, size_t n, uint64_t h,
                   long* err);
  void ForgetInMemos(const Node* n);
  void ChildInserted(int64_t parent, Node* child);
  void ChildDeleted(int64_t parent, Node* child);

  // Handles.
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
    size_t index = static_cast<uint32_t>(code & 0xFFFFFFFFu) - kFirstSlotCode;
    if (index < slots_.size()) {
      const Slot& s = slots_[index];
      uint32_t gen = static_cast<uint32_t>(static_cast<uint64_t>(code) >> 32);
      if (s.used && s.gen == gen && !s.node->stale && !s.node->deleted) {
        *node = s.node;
        *writable = s.writable;
        return kRegSuccess;
      }
    }
    return NodeOfSlow(key, node, writable);
  }
  long Refresh(Slot* slot);
  RegKey NewHandle(Node* n, bool writable);

  // Paths.
  long Resolve(Node* start, const char* path, Walk walk, Node** out,
               bool* created);
  Node* OverlayChild(Node* parent, const std::string& u);
  Node* NewLive(NodeKind kind, const Node* parent, const std::string& name,
                std::shared_ptr<const NetInfo> net, size_t netIndex);
  void SweepLive();
  std::vector<std::string> LiveChildNames(const Node* n) const;
  long InsertStored(Node* parent, const char* name, size_t len,
                    const char* u, uint64_t h, Node** out);

  // Enumeration.
  EnumState& StateFor(int64_t parent);
  long LoadWindow(EnumState& st, const Node* parent, uint64_t index,
                  bool after);

  std::string path_;
  std::string lastFailure_;
  sqlite3* db_ = nullptr;
  bool ready_ = false;  // the file exists and has its tables
  sqlite3_stmt* stmts_[kStmtCount] = {};
  const volatile unsigned char* walIndex_ = nullptr;
  WalHeader seen_;    // header of the commit the cache reflects
  WalHeader before_;  // header when the write transaction began
  int64_t dataVersion_ = -1;
  int hookFrames_ = -1;

  bool inTransaction_ = false;
  bool batch_ = false;
  bool batchFailed_ = false;

  Node root_;
  std::vector<Node*> buckets_;
  size_t cachedCount_ = 0;
  std::vector<Node*> liveNodes_;
  int64_t nextLiveId_ = -1;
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

  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;

  PathMemo memos_[kPathMemos];
  EnumState enums_[kEnumStates];
  EnumState* lastState_ = nullptr;
  uint64_t tick_ = 0;
};

SqliteRegistry::SqliteRegistry(std::string path) : path_(std::move(path)) {
  root_.id = kRootId;
  root_.kind = NodeKind::kRoot;
  SetOwned(&root_, "HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE", "");
  buckets_.assign(1024, nullptr);
}

SqliteRegistry::~SqliteRegistry() {
  if (inTransaction_) AbandonTransaction();
  ClearCache();
  // What is left is held by handles the caller never closed: stale or
  // deleted keys (no longer in any table) and live keys.
  for (Slot& s : slots_) {
    if (!s.used || s.node == nullptr || s.node == &root_) continue;
    Node* n = s.node;
    s.node = nullptr;
    if (--n->pins == 0 && !n->IsLive()) FreeNode(n);
  }
  for (Node* n : liveNodes_) delete n;
  for (Node* n : freeNodes_) delete n;
  Disconnect();
}

// --- connection ------------------------------------------------------------

sqlite3_stmt* SqliteRegistry::Prepare(Stmt which) {
  if (stmts_[which] == nullptr && db_ != nullptr) {
    if (sqlite3_prepare_v3(db_, kSql[which], -1, SQLITE_PREPARE_PERSISTENT,
                           &stmts_[which], nullptr) != SQLITE_OK) {
      stmts_[which] = nullptr;
    }
  }
  return stmts_[which];
}

int SqliteRegistry::Run(Stmt which) {
  sqlite3_stmt* s = Prepare(which);
  if (s == nullptr) return SQLITE_ERROR;
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_ROW ? SQLITE_DONE : rc;
}

int SqliteRegistry::WalHook(void* self, sqlite3* db, const char* dbName,
                            int frames) {
  static_cast<SqliteRegistry*>(self)->hookFrames_ = frames;
  // The hook replaces SQLite's automatic checkpoint; do what it did. A
  // passive checkpoint leaves the WAL-index header as it is.
  if (frames >= kCheckpointFrames) {
    sqlite3_wal_checkpoint_v2(db, dbName, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                              nullptr);
  }
  return SQLITE_OK;
}

// --- failures --------------------------------------------------------------

long SqliteRegistry::Failed(long code, const std::string& why) {
  lastFailure_ = path_ + ": " + why;
  return code;
}

// SQLite's words for `rc`, from `db` (default: the store's connection) when
// they belong to it, with the system's reason of a failed file operation.
long SqliteRegistry::SqlFailed(int rc, sqlite3* db) {
  if (db == nullptr) db = db_;
  std::string why;
  if (db != nullptr && sqlite3_extended_errcode(db) == rc) {
    why = sqlite3_errmsg(db);
  } else {
    why = sqlite3_errstr(rc);
  }
  int primary = rc & 0xFF;
  int error = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (error != 0 && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR ||
                     primary == SQLITE_FULL)) {
    why += " (" + SystemText(error) + ")";
  }
  return Failed(ErrorFor(rc), why);
}

long SqliteRegistry::PrepareFailed() {
  if (db_ == nullptr) return Failed(kRegWriteFault, "the store is not open");
  return SqlFailed(sqlite3_extended_errcode(db_));
}

// --- connection ------------------------------------------------------------

long SqliteRegistry::Connect() {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    // A file this user may read but not write: a read-only store.
    rc = sqlite3_open_v2(path_.c_str(), &db_,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      long code = SqlFailed(rc, db_);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      return code;
    }
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  std::string mmap = "PRAGMA mmap_size=" + std::to_string(kMmapBytes);
  sqlite3_exec(db_, mmap.c_str(), nullptr, nullptr, nullptr);
  sqlite3_wal_hook(db_, &SqliteRegistry::WalHook, this);
  return kRegSuccess;
}

// One number from a PRAGMA of the file; the failure's reason is kept.
long ReadPragma(sqlite3* db, const char* sql, int64_t* out, int* rc) {
  sqlite3_stmt* s = nullptr;
  *rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (*rc == SQLITE_OK) {
    *rc = sqlite3_step(s);
    if (*rc == SQLITE_ROW) {
      *out = sqlite3_column_int64(s, 0);
      *rc = SQLITE_OK;
    } else if (*rc == SQLITE_DONE) {
      *rc = SQLITE_ERROR;
    } else {
      // The statement's error, into the connection's message.
      *rc = sqlite3_reset(s);
    }
  }
  sqlite3_finalize(s);
  return *rc == SQLITE_OK ? kRegSuccess : kRegWriteFault;
}

long SqliteRegistry::SchemaPresent(bool* present) {
  *present = false;
  int64_t version = -1;
  int rc = SQLITE_OK;
  if (ReadPragma(db_, "PRAGMA user_version", &version, &rc) != kRegSuccess) {
    return SqlFailed(rc);
  }
  if (version < 0 || version > kFormatVersion) {
    return Failed(kRegCantOpen, "store format " + std::to_string(version) +
                                    " is not known to this version");
  }
  *present = version == kFormatVersion;
  return kRegSuccess;
}

// Checks that the path names a regular file this user may open, before
// SQLite sees it. *missing when there is no file.
long SqliteRegistry::InspectFile(bool* missing) {
  *missing = false;
  int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) {
      *missing = true;
      return kRegSuccess;
    }
    return Failed(error == EACCES || error == EPERM ? kRegAccessDenied
                                                    : kRegCantOpen,
                  SystemText(error));
  }
  struct stat st;
  bool fileOk = fstat(fd, &st) == 0;
  int error = errno;
  close(fd);
  if (!fileOk) return Failed(kRegCantOpen, SystemText(error));
  if (S_ISDIR(st.st_mode)) return Failed(kRegCantOpen, SystemText(EISDIR));
  if (!S_ISREG(st.st_mode)) return Failed(kRegCantOpen, "not a regular file");
  return kRegSuccess;
}

// A file is a store when it carries the store's application id, or is still
// empty (a store being created, or an empty file given to hold one).
long SqliteRegistry::CheckIdentity() {
  int64_t id = 0;
  int rc = SQLITE_OK;
  if (ReadPragma(db_, "PRAGMA application_id", &id, &rc) != kRegSuccess) {
    return SqlFailed(rc);
  }
  if (id == kApplicationId) return kRegSuccess;
  int64_t pages = 0;
  if (ReadPragma(db_, "PRAGMA page_count", &pages, &rc) != kRegSuccess) {
    return SqlFailed(rc);
  }
  if (pages == 0) return kRegSuccess;
  return Failed(kRegCantOpen, kNotAStore);
}

void SqliteRegistry::Disconnect() {
  for (sqlite3_stmt*& s : stmts_) {
    sqlite3_finalize(s);
    s = nullptr;
  }
  walIndex_ = nullptr;
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Finds the WAL index that SQLite maps for this connection (region 0 holds
// the header), through the VFS's own shared-memory call.
void SqliteRegistry::MapWalIndex() {
  walIndex_ = nullptr;
  sqlite3_stmt* s = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &s, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char* mode = sqlite3_column_text(s, 0);
    wal = mode != nullptr &&
          std::strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
  }
  sqlite3_finalize(s);
  if (wal) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) ==
            SQLITE_OK &&
        file != nullptr && file->pMethods != nullptr &&
        file->pMethods->iVersion >= 2 && file->pMethods->xShmMap != nullptr) {
      void volatile* region = nullptr;
      if (file->pMethods->xShmMap(file, 0, kShmRegionBytes, 0, &region) ==
              SQLITE_OK &&
          region != nullptr) {
        walIndex_ = static_cast<const volatile unsigned char*>(region);
      }
    }
  }
  if (walIndex_ != nullptr) {
    ReadWalHeader(&seen_);
  } else {
    dataVersion_ = -1;
  }
}

void SqliteRegistry::ReadWalHeader(WalHeader* out) const {
  // The region is page-aligned; word loads keep the per-call check cheap.
  const volatile uint64_t* words =
      reinterpret_cast<const volatile uint64_t*>(walIndex_);
  for (size_t i = 0; i < kWalHeaderWords; ++i) out->words[i] = words[i];
}

long SqliteRegistry::CreateFile() {
  if (!MakeParentDirectories(path_)) {
    int error = errno;
    return Failed(kRegAccessDenied,
                  "cannot create the store's directory: " + SystemText(error));
  }
  int fd =
      open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    int error = errno;
    if (error == EEXIST) return kRegSuccess;  // another process was first
    return Failed(error == EACCES || error == EPERM || error == EROFS
                      ? kRegAccessDenied
                      : kRegWriteFault,
                  "cannot create the store: " + SystemText(error));
  }
  fchmod(fd, kFileMode);  // whatever the umask
  fsync(fd);
  close(fd);
  SyncDirectoryOf(path_);
  return kRegSuccess;
}

long SqliteRegistry::InitSchema() {
  // The page size holds only while the file is still empty. Switching to WAL
  // needs the file to itself for a moment; the busy timeout covers a
  // concurrent creator.
  // The application id is the file's first content, so that another process
  // sees the file either empty or marked as a store.
  std::string pageSize = "PRAGMA page_size=" + std::to_string(kPageBytes);
  sqlite3_exec(db_, pageSize.c_str(), nullptr, nullptr, nullptr);
  int rc = sqlite3_exec(db_, kApplicationIdSql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return SqlFailed(sqlite3_extended_errcode(db_));
  sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  rc = sqlite3_exec(db_, kSchemaSql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    long code = SqlFailed(sqlite3_extended_errcode(db_));
    if (!sqlite3_get_autocommit(db_)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return code;
  }
  return kRegSuccess;
}

// Makes the store usable: connects when the file exists (or, with `create`,
// after creating it) and checks its tables. Without `create` a missing file
// or one without tables leaves ready_ false: an empty registry.
long SqliteRegistry::Attach(bool create) {
  if (ready_) return kRegSuccess;
  if (db_ == nullptr) {
    bool missing = false;
    long rc = InspectFile(&missing);
    if (rc != kRegSuccess) return rc;
    if (missing) {
      if (!create) return kRegSuccess;
      rc = CreateFile();
      if (rc != kRegSuccess) return rc;
    }
    rc = Connect();
    if (rc != kRegSuccess) return rc;
    rc = CheckIdentity();
    if (rc != kRegSuccess) {
      Disconnect();  // never used for anything else
      return rc;
    }
  }
  bool present = false;
  long rc = SchemaPresent(&present);
  if (rc != kRegSuccess) return rc;
  if (!present) {
    if (!create) return kRegSuccess;
    rc = InitSchema();
    if (rc != kRegSuccess) return rc;
    rc = SchemaPresent(&present);
    if (rc != kRegSuccess) return rc;
    if (!present) {
      return Failed(kRegWriteFault, "the store's tables are missing");
    }
  }
  ready_ = true;
  MapWalIndex();
  if (walIndex_ == nullptr) {
    sqlite3_stmt* s = Prepare(kDataVersion);
    if (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
      dataVersion_ = sqlite3_column_int64(s, 0);
    }
    if (s != nullptr) sqlite3_reset(s);
  }
  return kRegSuccess;
}

// Drops the cache when another connection has committed since it was last
// known good. Called at the start of every call outside a write
// transaction (inside one, no other connection can commit).
long SqliteRegistry::CheckFresh() {
  if (!ready_ || inTransaction_) return kRegSuccess;
  if (cachedCount_ > kMaxCachedKeys) ClearCache();
  if (walIndex_ != nullptr) {
    WalHeader now;
    ReadWalHeader(&now);
    if (!(now == seen_)) {
      ClearCache();
      seen_ = now;
    }
    return kRegSuccess;
  }
  sqlite3_stmt* s = Prepare(kDataVersion);
  if (s == nullptr) return PrepareFailed();
  StmtReset reset(s);
  int step = sqlite3_step(s);
  if (step != SQLITE_ROW) return SqlFailed(sqlite3_reset(s));
  int64_t v = sqlite3_column_int64(s, 0);
  if (v != dataVersion_) {
    ClearCache();
    dataVersion_ = v;
  }
  return kRegSuccess;
}

long SqliteRegistry::BeginReadSlow() {
  long rc = Attach(false);
  if (rc != kRegSuccess) return rc;
  return CheckFresh();
}

// --- write transactions ----------------------------------------------------

long SqliteRegistry::BeginWrite(Change change) {
  if (inTransaction_) {
    if (batchFailed_) return kRegWriteFault;
    if (change == Change::kOneStatement) return kRegSuccess;
    int rc = Run(kSavepoint);
    return rc == SQLITE_DONE ? kRegSuccess : SqlFailed(rc);
  }
  if (batchFailed_) return kRegWriteFault;
  long err = Attach(true);
  if (err != kRegSuccess) return err;
  int rc = Run(kBegin);
  if (rc != SQLITE_DONE) return SqlFailed(rc);
  inTransaction_ = true;
  // Holding the write lock: the WAL-index header is the last commit's.
  if (walIndex_ != nullptr) {
    ReadWalHeader(&before_);
    if (!(before_ == seen_)) {
      ClearCache();
      seen_ = before_;
    }
  } else {
    sqlite3_stmt* s = Prepare(kDataVersion);
    if (s != nullptr) {
      StmtReset reset(s);
      if (sqlite3_step(s) == SQLITE_ROW) {
        int64_t v = sqlite3_column_int64(s, 0);
        if (v != dataVersion_) {
          ClearCache();
          dataVersion_ = v;
        }
      }
    }
  }
  if (cachedCount_ > kMaxCachedKeys) ClearCache();
  if (batch_ && change == Change::kSteps) {
    // The batch's transaction is now open; this call is a savepoint in it.
    rc = Run(kSavepoint);
    if (rc != SQLITE_DONE) {
      AbandonTransaction();
      batchFailed_ = true;
      return SqlFailed(rc);
    }
  }
  return kRegSuccess;
}

// Ends the write begun by BeginWrite. `result` is the call's outcome and
// `changed` whether it wrote anything. A failure after a change undoes that
// call's change (and only that call's, inside a batch).
long SqliteRegistry::EndWrite(long result, bool changed, Change change) {
  bool keep = result == kRegSuccess || !changed;
  if (batch_ && change == Change::kOneStatement) {
    // A failed statement undid itself; only an I/O error or the like takes
    // the whole transaction with it.
    if (db_ != nullptr && sqlite3_get_autocommit(db_)) {
      inTransaction_ = false;
      batchFailed_ = true;
      ClearCache();
      ResetPositions();
      return result != kRegSuccess ? result : kRegWriteFault;
    }
    return result;
  }
  if (batch_) {
    if (keep) {
      int rc = Run(kRelease);
      if (rc != SQLITE_DONE) {
        AbandonTransaction();
        batchFailed_ = true;
        return SqlFailed(rc);
      }
      return result;
    }
    int rc = Run(kRollbackTo);
    if (rc == SQLITE_DONE) rc = Run(kRelease);
    if (rc != SQLITE_DONE) {
      AbandonTransaction();
      batchFailed_ = true;
    } else {
      // The cache held the undone change.
      ClearCache();
      ResetPositions();
    }
    return result;
  }
  if (!keep) {
    AbandonTransaction();
    return result;
  }
  long rc = CommitTransaction();
  return rc != kRegSuccess ? rc : result;
}

long SqliteRegistry::CommitTransaction() {
  hookFrames_ = -1;
  int rc = Run(kCommit);
  if (rc != SQLITE_DONE) {
    AbandonTransaction();
    return SqlFailed(rc);
  }
  inTransaction_ = false;
  if (walIndex_ != nullptr) {
    // The cache now holds this commit. It is still good if nothing else was
    // committed since: this commit appended exactly up to the frame the WAL
    // hook reported, to the same WAL (same salts). Otherwise drop it.
    WalHeader now;
    ReadWalHeader(&now);
    bool onlyOurs;
    if (hookFrames_ >= 0) {
      const unsigned char* bytes =
          reinterpret_cast<const unsigned char*>(now.words);
      const unsigned char* was =
          reinterpret_cast<const unsigned char*>(before_.words);
      uint32_t mx;
      std::memcpy(&mx, bytes + kWalMxFrameOffset, sizeof mx);
      onlyOurs = mx == static_cast<uint32_t>(hookFrames_) &&
                 std::memcmp(bytes + kWalSaltOffset, was + kWalSaltOffset,
                             kWalSaltBytes) == 0;
    } else {
      onlyOurs = now == before_;
    }
    if (!onlyOurs) ClearCache();
    seen_ = now;
  }
  return kRegSuccess;
}

void SqliteRegistry::AbandonTransaction() {
  if (db_ != nullptr && !sqlite3_get_autocommit(db_)) Run(kRollback);
  inTransaction_ = false;
  ClearCache();
  ResetPositions();
}

long SqliteRegistry::BeginBatch() {
  if (batch_) return Failed(kRegInvalidParam, "batches do not nest");
  long rc = Attach(false);
  if (rc != kRegSuccess) return rc;
  batch_ = true;
  batchFailed_ = false;
  // The transaction begins with the batch's first write (BeginWrite): a
  // batch that writes nothing never takes the write lock, and one that
  // writes holds it only from its first change on, never while its caller
  // does slow work before that.
  return kRegSuccess;
}

long SqliteRegistry::EndBatch(bool commit) {
  if (!batch_) return Failed(kRegInvalidParam, "no batch was begun");
  batch_ = false;
  bool failed = batchFailed_;
  batchFailed_ = false;
  if (!inTransaction_) return failed ? kRegWriteFault : kRegSuccess;
  if (!commit || failed) {
    AbandonTransaction();
    return failed ? kRegWriteFault : kRegSuccess;
  }
  return CommitTransaction();
}

// --- cache -----------------------------------------------------------------

Node* SqliteRegistry::HashFind(int64_t parent, const char* u, size_t n,
                               uint64_t h) const {
  for (Node* x = buckets_[h & (buckets_.size() - 1)]; x != nullptr;
       x = x->hashNext) {
    if (x->hash == h && x->parent == parent && x->uname.size() == n &&
        std::memcmp(x->uname.data(), u, n) == 0) {
      return x;
    }
  }
  return nullptr;
}

void SqliteRegistry::HashInsert(Node* n) {
  if (cachedCount_ + 1 > buckets_.size()) {
    std::vector<Node*> bigger(buckets_.size() * 2, nullptr);
    for (Node* head : buckets_) {
      while (head != nullptr) {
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

void SqliteRegistry::HashRemove(Node* n) {
  if (!n->cached) return;
  Node** link = &buckets_[n->hash & (buckets_.size() - 1)];
  while (*link != nullptr && *link != n) link = &(*link)->hashNext;
  if (*link == n) *link = n->hashNext;
  n->hashNext = nullptr;
  n->cached = false;
  --cachedCount_;
}

// Forgets every cached key. Keys that open handles hold stay allocated,
// marked stale: the handle finds its key again by name on its next use.
void SqliteRegistry::ClearCache() {
  for (PathMemo& m : memos_) {
    m.start = nullptr;
    m.node = nullptr;
    m.used = 0;
  }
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
        FreeNode(x);
      }
      x = next;
    }
    head = nullptr;
  }
  for (EnumState& st : enums_) st.arena.clear();
  cachedCount_ = 0;
  if (buckets_.size() > 1024) buckets_.assign(1024, nullptr);
}

// Forgets every enumeration position (after a change was undone).
void SqliteRegistry::ResetPositions() {
  for (EnumState& st : enums_) {
    DiscardWindow(st);
    st.parent = -1;
    st.haveLast = false;
    st.last.clear();
  }
}

Node* SqliteRegistry::AllocNode() {
  if (freeNodes_.empty()) return new Node;
  Node* n = freeNodes_.back();
  freeNodes_.pop_back();
  return n;
}

// Returns a stored key's node to the pool, reset.
void SqliteRegistry::FreeNode(Node* n) {
  n->hashNext = nullptr;
  n->pins = 0;
  n->cached = false;
  n->deleted = false;
  n->stale = false;
  n->inArena = false;
  n->tag = 0;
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

bool SqliteRegistry::InMemos(const Node* n) const {
  for (const PathMemo& m : memos_) {
    if (m.node == n || m.start == n) return true;
  }
  return false;
}

// Forgets the window's keys, but those a handle or a remembered path holds,
// which keep a copy of their bytes: the arena is about to be reused.
void SqliteRegistry::DiscardWindow(EnumState& st) {
  st.KeepLast();
  for (Node* n : st.nodes) {
    if (!n->inArena) continue;
    if (n->pins > 0 || InMemos(n)) {
      SetOwned(n, n->uname, n->name, n->vals);
      continue;
    }
    HashRemove(n);
    FreeNode(n);
  }
  st.nodes.clear();
  st.arena.clear();
  st.haveWindow = false;
}

Node* SqliteRegistry::NewStored(const Node* parent, int64_t id,
                                std::string_view uname, uint64_t hash,
                                std::string_view name, std::string_view vals) {
  Node* n = AllocNode();
  n->id = id;
  n->parent = parent->id;
  n->depth = static_cast<uint16_t>(parent->depth + 1);
  n->hash = hash;
  n->kind = NodeKind::kStored;
  SetOwned(n, uname, name, vals);
  n->tag = ChildTag(parent, n->uname);
  HashInsert(n);
  return n;
}

// Frees a key no table refers to any more once no handle holds it.
void SqliteRegistry::ReleaseNode(Node* n) {
  if (n == &root_ || n->pins > 0) return;
  if (n->IsLive()) return;  // swept with the other live keys
  if (!n->cached) FreeNode(n);
}

Node* SqliteRegistry::FindStored(const Node* parent, const char* u, size_t n,
                                 uint64_t h, long* err) {
  if (!ready_ || parent->IsLive()) return nullptr;
  if (Node* known = HashFind(parent->id, u, n, h)) {
    // The same key met at another depth: its rows lead back up the tree.
    if (known->depth != parent->depth + 1) {
      *err = DamagedNesting();
      return nullptr;
    }
    return known;
  }
  sqlite3_stmt* s = Prepare(kFindChild);
  if (s == nullptr) {
    *err = PrepareFailed();
    return nullptr;
  }
  StmtReset reset(s);
  sqlite3_bind_int64(s, 1, parent->id);
  sqlite3_bind_blob(s, 2, u, static_cast<int>(n), SQLITE_STATIC);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return nullptr;
  if (rc != SQLITE_ROW) {
    *err = SqlFailed(rc);
    return nullptr;
  }
  if (parent->depth >= kRegMaxDepth) {
    *err = DamagedNesting();
    return nullptr;
  }
  int64_t id = sqlite3_column_int64(s, 0);
  std::string_view name, vals;
  if (!SplitData(sqlite3_column_blob(s, 1),
                 static_cast<size_t>(sqlite3_column_bytes(s, 1)), &name,
                 &vals) ||
      name.size() != n) {
    *err = Failed(kRegBadStore, kDamagedRow);
    return nullptr;
  }
  return NewStored(parent, id, std::string_view(u, n), h, name, vals);
}

// A deleted key has no subkeys, so no remembered path runs through it; it
// can only be a path's start or its end.
void SqliteRegistry::ForgetInMemos(const Node* n) {
  for (PathMemo& m : memos_) {
    if (m.start == n || m.node == n) {
      m.start = nullptr;
      m.node = nullptr;
      m.used = 0;
    }
  }
}

// Keeps enumeration positions exact across this process's own changes.
void SqliteRegistry::ChildInserted(int64_t parent, Node* child) {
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

void SqliteRegistry::ChildDeleted(int64_t parent, Node* child) {
  for (EnumState& st : enums_) {
    if (st.parent != parent) continue;
    if (st.lastNode == child) st.KeepLast();
    if (st.haveLast && child->uname <= st.Last() && st.count > 0) --st.count;
    if (!st.haveWindow) continue;
    auto at = std::lower_bound(st.nodes.begin(), st.nodes.end(), child->uname,
                               UnameLess);
    if (at != st.nodes.end() && *at == child) {
      st.nodes.erase(at);
    } else if (at == st.nodes.begin() && st.start > 0) {
      --st.start;
    }
  }
}

// --- handles ---------------------------------------------------------------

long SqliteRegistry::DecodeSlot(RegKey key, Slot** slot) {
  uintptr_t code = reinterpret_cast<uintptr_t>(key);
  uint32_t low = static_cast<uint32_t>(code & 0xFFFFFFFFu);
  uint32_t gen = static_cast<uint32_t>(static_cast<uint64_t>(code) >> 32);
  size_t index = low - kFirstSlotCode;
  if (low < kFirstSlotCode || index >= slots_.size() || !slots_[index].used ||
      slots_[index].gen != gen) {
    return Failed(kRegInvalidHandle, "invalid key handle");
  }
  Slot& s = slots_[index];
  *slot = &s;
  return kRegSuccess;
}

// Finds a stale key again (after the cache was dropped): same parent, same
// name, same id. Otherwise it was deleted.
long SqliteRegistry::Refresh(Slot* slot) {
  Node* old = slot->node;
  if (old->deleted) return kRegNotFound;
  long err = kRegSuccess;
  Node* found = nullptr;
  if (ready_) {
    uint64_t h = HashUpper(old->parent, old->uname.data(), old->uname.size());
    found = HashFind(old->parent, old->uname.data(), old->uname.size(), h);
    if (found == nullptr) {
      sqlite3_stmt* s = Prepare(kFindChild);
      if (s == nullptr) return PrepareFailed();
      StmtReset reset(s);
      sqlite3_bind_int64(s, 1, old->parent);
      sqlite3_bind_blob(s, 2, old->uname.data(),
                        static_cast<int>(old->uname.size()), SQLITE_STATIC);
      int rc = sqlite3_step(s);
      if (rc == SQLITE_ROW) {
        int64_t id = sqlite3_column_int64(s, 0);
        std::string_view name, vals;
        if (id == old->id &&
            SplitData(sqlite3_column_blob(s, 1),
                      static_cast<size_t>(sqlite3_column_bytes(s, 1)), &name,
                      &vals) &&
            name.size() == old->uname.size()) {
          Node* n = AllocNode();
          n->id = id;
          n->parent = old->parent;
          n->depth = old->depth;
          n->hash = h;
          n->kind = NodeKind::kStored;
          n->tag = old->tag;
          SetOwned(n, old->uname, name, vals);
          HashInsert(n);
          found = n;
        }
      } else if (rc != SQLITE_DONE) {
        err = SqlFailed(rc);
      }
    }
  }
  if (err != kRegSuccess) return err;
  if (found == nullptr || found->id != old->id) {
    old->deleted = true;
    return kRegNotFound;
  }
  ++found->pins;
  slot->node = found;
  --old->pins;
  ReleaseNode(old);
  return kRegSuccess;
}

long SqliteRegistry::NodeOfSlow(RegKey key, Node** node, bool* writable) {
  uintptr_t code = reinterpret_cast<uintptr_t>(key);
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
    n = slot->node;
  }
  *node = n;
  *writable = slot->writable;
  return kRegSuccess;
}

RegKey SqliteRegistry::NewHandle(Node* n, bool writable) {
  uint32_t index;
  if (!freeSlots_.empty()) {
    index = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[index];
  s.used = true;
  s.writable = writable;
  s.node = n;
  ++n->pins;
  uintptr_t code = (static_cast<uintptr_t>(s.gen) << 32) |
                   (static_cast<uintptr_t>(index) + kFirstSlotCode);
  return reinterpret_cast<RegKey>(code);
}

long SqliteRegistry::CloseKey(RegKey key) {
  if (reinterpret_cast<uintptr_t>(key) == kRootCode) return kRegSuccess;
  Slot* slot = nullptr;
  long rc = DecodeSlot(key, &slot);
  if (rc != kRegSuccess) return rc;
  Node* n = slot->node;
  slot->used = false;
  slot->node = nullptr;
  if (++slot->gen == 0) slot->gen = 1;
  freeSlots_.push_back(static_cast<uint32_t>(slot - slots_.data()));
  if (n != &root_) {
    --n->pins;
    if (n->IsLive()) {
      SweepLive();
    } else {
      ReleaseNode(n);
    }
  }
  return kRegSuccess;
}

// --- live network settings -------------------------------------------------

Node* SqliteRegistry::NewLive(NodeKind kind, const Node* parent,
                              const std::string& name,
                              std::shared_ptr<const NetInfo> net,
                              size_t netIndex) {
  Node* n = new Node;
  n->id = nextLiveId_--;
  n->parent = parent->id;
  n->depth = static_cast<uint16_t>(parent->depth + 1);
  n->kind = kind;
  n->net = std::move(net);
  n->netIndex = netIndex;
  std::string vals;
  if (kind == NodeKind::kParameters) {
    const std::string& host = n->net->hostName;
    const std::string& domain = n->net->domain;
    AppendPacked(&vals, "Hostname", 8, kRegSz, host.c_str(),
                 static_cast<uint32_t>(host.size() + 1));
    AppendPacked(&vals, "Domain", 6, kRegSz, domain.c_str(),
                 static_cast<uint32_t>(domain.size() + 1));
  } else if (kind == NodeKind::kInterface) {
    std::string multi;
    for (const std::string& a : n->net->interfaces[netIndex].ipv4) {
      multi.append(a);
      multi.push_back('\0');
    }
    multi.push_back('\0');
    AppendPacked(&vals, "IPAddress", 9, kRegMultiSz, multi.data(),
                 static_cast<uint32_t>(multi.size()));
    AppendPacked(&vals, "Domain", 6, kRegSz, "", 1);
  }
  SetOwned(n, UpperString(name.data(), name.size()), name, vals);
  n->tag = kind == NodeKind::kPlaceholder ? ChildTag(parent, n->uname) : 0;
  liveNodes_.push_back(n);
  return n;
}

void SqliteRegistry::SweepLive() {
  size_t kept = 0;
  for (Node* n : liveNodes_) {
    if (n->pins > 0) {
      liveNodes_[kept++] = n;
    } else {
      delete n;
    }
  }
  liveNodes_.resize(kept);
}

// Interfaces whose names differ only in case show as the first of them.
bool FirstOfItsName(const NetInfo& net, size_t i) {
  const std::string& name = net.interfaces[i].name;
  std::string u = UpperString(name.data(), name.size());
  for (size_t j = 0; j < i; ++j) {
    const std::string& other = net.interfaces[j].name;
    if (EqualsUpper(other.data(), other.size(), u.data(), u.size())) {
      return false;
    }
  }
  return true;
}

// The live key `u` (upper-cased) below `parent`, which is not in the file.
Node* SqliteRegistry::OverlayChild(Node* parent, const std::string& u) {
  switch (parent->kind) {
    case NodeKind::kRoot:
      if (IsUpperName(u, "SYSTEM")) {
        return NewLive(NodeKind::kPlaceholder, parent, "SYSTEM", nullptr, 0);
      }
      return nullptr;
    case NodeKind::kStored:
    case NodeKind::kPlaceholder:
      if (parent->tag == kTagSystem && IsUpperName(u, "CURRENTCONTROLSET")) {
        return NewLive(NodeKind::kPlaceholder, parent, "CurrentControlSet",
                       nullptr, 0);
      }
      if (parent->tag == kTagControlSet && IsUpperName(u, "SERVICES")) {
        return NewLive(NodeKind::kPlaceholder, parent, "Services", nullptr, 0);
      }
      if (parent->tag == kTagServices && IsUpperName(u, "TCPIP")) {
        auto net = std::make_shared<const NetInfo>(ReadNetInfo());
        return NewLive(NodeKind::kTcpip, parent, "Tcpip", std::move(net), 0);
      }
      return nullptr;
    case NodeKind::kTcpip:
      if (IsUpperName(u, "PARAMETERS")) {
        return NewLive(NodeKind::kParameters, parent, "Parameters", parent->net,
                       0);
      }
      return nullptr;
    case NodeKind::kParameters:
      if (IsUpperName(u, "INTERFACES")) {
        return NewLive(NodeKind::kInterfaces, parent, "Interfaces", parent->net,
                       0);
      }
      return nullptr;
    case NodeKind::kInterfaces:
      for (size_t i = 0; i < parent->net->interfaces.size(); ++i) {
        const std::string& name = parent->net->interfaces[i].name;
        if (EqualsUpper(name.data(), name.size(), u.data(), u.size()) &&
            FirstOfItsName(*parent->net, i)) {
          return NewLive(NodeKind::kInterface, parent, name, parent->net, i);
        }
      }
      return nullptr;
    case NodeKind::kInterface:
      return nullptr;
  }
  return nullptr;
}

std::vector<std::string> SqliteRegistry::LiveChildNames(const Node* n) const {
  std::vector<std::string> names;
  switch (n->kind) {
    case NodeKind::kPlaceholder:
      if (n->tag == kTagSystem) names.push_back("CurrentControlSet");
      if (n->tag == kTagControlSet) names.push_back("Services");
      if (n->tag == kTagServices) names.push_back("Tcpip");
      break;
    case NodeKind::kTcpip:
      names.push_back("Parameters");
      break;
    case NodeKind::kParameters:
      names.push_back("Interfaces");
      break;
    case NodeKind::kInterfaces:
      for (size_t i = 0; i < n->net->interfaces.size(); ++i) {
        if (FirstOfItsName(*n->net, i)) {
          names.push_back(n->net->interfaces[i].name);
        }
      }
      std::sort(names.begin(), names.end(),
                [](const std::string& a, const std::string& b) {
                  return UpperString(a.data(), a.size()) <
                         UpperString(b.data(), b.size());
                });
      break;
    default:
      break;
  }
  return names;
}

// --- paths -----------------------------------------------------------------

long SqliteRegistry::InsertStored(Node* parent, const char* name, size_t len,
                                  const char* u, uint64_t h, Node** out) {
  sqlite3_stmt* next = Prepare(kNextId);
  sqlite3_stmt* insert = Prepare(kInsertKey);
  if (next == nullptr || insert == nullptr) return PrepareFailed();
  int64_t id;
  {
    StmtReset reset(next);
    int rc = sqlite3_step(next);
    if (rc != SQLITE_ROW) return SqlFailed(rc);
    id = sqlite3_column_int64(next, 0);
    while ((rc = sqlite3_step(next)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return SqlFailed(rc);
  }
  std::string data = MakeData(std::string_view(name, len), std::string_view());
  {
    StmtReset reset(insert);
    sqlite3_bind_int64(insert, 1, parent->id);
    sqlite3_bind_blob(insert, 2, u, static_cast<int>(len), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, id);
    sqlite3_bind_blob(insert, 4, data.data(), static_cast<int>(data.size()),
                      SQLITE_STATIC);
    int rc = sqlite3_step(insert);
    if (rc != SQLITE_DONE) return SqlFailed(rc);
  }
  Node* n = NewStored(parent, id, std::string_view(u, len), h,
                      std::string_view(name, len), std::string_view());
  ChildInserted(parent->id, n);
  *out = n;
  return kRegSuccess;
}

// Walks `path` from `start`. kOpen sees the live network keys; kStoredOnly
// sees only the file; kCreate also creates what is missing (up to the depth
// limit).
long SqliteRegistry::Resolve(Node* start, const char* path, Walk walk,
                             Node** out, bool* created) {
  if (created != nullptr) *created = false;
  if (path == nullptr) path = "";
  size_t len = std::strlen(path);
  Node* cur = start;
  size_t pos = 0;
  bool stored = !start->IsLive();

  // A walk opens each subkey right after enumerating it: the subkey the
  // last enumeration step below `start` returned is that key's node, as the
  // look-up below would find it (a node leaves the enumeration state before
  // it leaves the cache).
  if (stored && lastState_ != nullptr && lastState_->parent == start->id &&
      lastState_->lastNode != nullptr) {
    const Node* last = lastState_->lastNode;
    if (last->depth == start->depth + 1 &&
        EqualsUpper(path, len, last->uname.data(), last->uname.size())) {
      *out = lastState_->lastNode;
      return kRegSuccess;
    }
  }

  // Begin where the longest remembered path that begins this one ends
  // (the memos are kept longest first).
  if (stored) {
    for (PathMemo& m : memos_) {
      size_t n = m.path.size();
      if (m.start != start || n > len) continue;
      if ((n == len || path[n] == '\\') &&
          std::memcmp(path, m.path.data(), n) == 0) {
        cur = m.node;
        pos = n;
        m.used = ++tick_;
        break;
      }
    }
  }

  // The key before the last one walked and where its name ends: the parent
  // path to remember when the walk took more than one step.
  Node* before = nullptr;
  size_t beforeEnd = 0;
  size_t curEnd = pos;
  int walked = 0;
  char u[kNameBufferSize];
  while (true) {
    while (pos < len && path[pos] == '\\') ++pos;
    if (pos >= len) break;
    const void* stop = std::memchr(path + pos, '\\', len - pos);
    size_t end = stop != nullptr ? static_cast<const char*>(stop) - path : len;
    size_t n = end - pos;
    if (n > kRegMaxNameLength) {
      if (walk != Walk::kCreate) return kRegNotFound;
      return Failed(kRegInvalidParam, "key name longer than 255 characters");
    }
    uint64_t h = UpperAndHash(cur->id, path + pos, n, u);
    long err = kRegSuccess;
    Node* next = FindStored(cur, u, n, h, &err);
    if (err != kRegSuccess) return err;
    if (next == nullptr) {
      std::string upper(u, n);
      if (walk == Walk::kCreate || walk == Walk::kProbe) {
        // Keys missing from the file are created there, the way to a key
        // below Tcpip included: the stored Tcpip key then takes the place
        // of the live one.
        if (walk == Walk::kProbe) return kRegNotFound;
        if (cur->depth >= kRegMaxDepth) {
          return Failed(kRegInvalidParam,
                        "a key path cannot be deeper than 512 levels");
        }
        long rc = InsertStored(cur, path + pos, n, u, h, &next);
        if (rc != kRegSuccess) return rc;
        if (created != nullptr) *created = true;
      } else if (walk == Walk::kOpen) {
        next = OverlayChild(cur, upper);
      }
      if (next == nullptr) return kRegNotFound;
    }
    if (next->IsLive()) stored = false;
    before = cur;
    beforeEnd = curEnd;
    cur = next;
    curEnd = end;
    pos = end;
    ++walked;
  }
  if (stored && walked >= 2) {
    PathMemo* record = &memos_[0];
    for (PathMemo& m : memos_) {
      if (m.used < record->used) record = &m;
    }
    record->start = start;
    record->path.assign(path, beforeEnd);
    record->node = before;
    record->used = ++tick_;
    std::stable_sort(std::begin(memos_), std::end(memos_),
                     [](const PathMemo& a, const PathMemo& b) {
                       return a.path.size() > b.path.size();
                     });
  }
  *out = cur;
  return kRegSuccess;
}

// --- enumeration -----------------------------------------------------------

EnumState& SqliteRegistry::StateFor(int64_t parent) {
  if (lastState_ != nullptr && lastState_->parent == parent) {
    lastState_->used = ++tick_;
    return *lastState_;
  }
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
  DiscardWindow(st);
  st.parent = parent;
  st.haveLast = false;
  st.count = 0;
  st.chunk = kFirstChunk;
  st.used = ++tick_;
  lastState_ = &st;
  return st;
}

// Reads the window of subkeys that begins at `index`: after the last name
// returned (`after`, one seek) or at an OFFSET.
long SqliteRegistry::LoadWindow(EnumState& st, const Node* parent,
                                uint64_t index, bool after) {
  DiscardWindow(st);
  uint32_t limit;
  sqlite3_stmt* s;
  if (after) {
    limit = st.chunk;
    st.chunk = std::min(kMaxChunk, st.chunk * kChunkGrowth);
    s = Prepare(kChildrenAfter);
    if (s == nullptr) return PrepareFailed();
    sqlite3_bind_int64(s, 1, parent->id);
    sqlite3_bind_blob(s, 2, st.last.data(), static_cast<int>(st.last.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, limit);
  } else {
    st.chunk = kFirstChunk;
    limit = st.chunk;
    st.chunk = std::min(kMaxChunk, st.chunk * kChunkGrowth);
    s = Prepare(kChildrenAt);
    if (s == nullptr) return PrepareFailed();
    sqlite3_bind_int64(s, 1, parent->id);
    sqlite3_bind_int64(s, 2, limit);
    sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(index));
  }
  StmtReset reset(s);
  // Each row's upper-cased name, name and values go to the arena; the nodes
  // point there once it has stopped growing.
  rows_.clear();
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    int64_t id = sqlite3_column_int64(s, 0);
    const void* data = sqlite3_column_blob(s, 1);
    size_t dataLen = static_cast<size_t>(sqlite3_column_bytes(s, 1));
    std::string_view name, vals;
    if (!SplitData(data, dataLen, &name, &vals)) {
      st.arena.clear();
      return Failed(kRegBadStore, kDamagedRow);
    }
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
  if (rc != SQLITE_DONE) {
    st.arena.clear();
    return SqlFailed(rc);
  }
  // Every key sits at one depth, within the limit: anything else means rows
  // that lead back up the tree.
  const char* base = st.arena.data();
  bool damaged = !rows_.empty() && parent->depth >= kRegMaxDepth;
  for (size_t i = 0; i < rows_.size() && !damaged; ++i) {
    RowRef& row = rows_[i];
    const char* u = base + row.offset;
    row.hash = HashUpper(parent->id, u, row.nameLen);
    row.known = HashFind(parent->id, u, row.nameLen, row.hash);
    damaged = row.known != nullptr && row.known->depth != parent->depth + 1;
  }
  if (damaged) {
    st.arena.clear();
    return DamagedNesting();
  }
  st.nodes.reserve(rows_.size());
  for (const RowRef& row : rows_) {
    const char* u = base + row.offset;
    uint64_t h = row.hash;
    Node* n = row.known;
    if (n == nullptr) {
      n = AllocNode();
      n->id = row.id;
      n->parent = parent->id;
      n->depth = static_cast<uint16_t>(parent->depth + 1);
      n->hash = h;
      n->kind = NodeKind::kStored;
      n->uname = std::string_view(u, row.nameLen);
      n->name = std::string_view(u + row.nameLen, row.nameLen);
      n->vals = std::string_view(u + 2 * row.nameLen, row.valsLen);
      n->inArena = true;
      n->tag = ChildTag(parent, n->uname);
      HashInsert(n);
    }
    st.nodes.push_back(n);
  }
  st.haveWindow = true;
  st.start = index;
  st.atEnd = st.nodes.size() < limit;
  return kRegSuccess;
}

// --- the calls -------------------------------------------------------------

long SqliteRegistry::OpenKey(RegKey parent, const char* path, RegAccess access,
                             RegKey* out) {
  if (out == nullptr) return Failed(kRegInvalidParam, "no place for the key");
  long rc = BeginRead();
  if (rc != kRegSuccess) return rc;
  Node* from = nullptr;
  bool writable = false;
  rc = NodeOf(parent, &from, &writable);
  if (rc != kRegSuccess) return rc;
  Node* node = nullptr;
  rc = Resolve(from, path, Walk::kOpen, &node, nullptr);
  if (rc == kRegSuccess) *out = NewHandle(node, access == RegAccess::kAll);
  if (!liveNodes_.empty()) SweepLive();
  return rc;
}

long SqliteRegistry::CreateKey(RegKey parent, const char* path, RegKey* out,
                               bool* created) {
  if (out == nullptr) return Failed(kRegInvalidParam, "no place for the key");
  if (created != nullptr) *created = false;
  // An existing key only needs opening.
  long rc = BeginRead();
  if (rc != kRegSuccess) return rc;
  Node* from = nullptr;
  bool writable = false;
  rc = NodeOf(parent, &from, &writable);
  if (rc != kRegSuccess) return rc;
  if (from->IsLive()) return Failed(kRegAccessDenied, kLiveReadOnly);
  Node* node = nullptr;
  rc = Resolve(from, path, Walk::kProbe, &node, nullptr);
  if (rc == kRegSuccess) {
    *out = NewHandle(node, true);
    return kRegSuccess;
  }
  if (rc != kRegNotFound) return rc;
  if (!writable) {
    return Failed(kRegAccessDenied, kReadOnlyHandle);
  }

  rc = BeginWrite(Change::kSteps);
  if (rc != kRegSuccess) return rc;
  rc = NodeOf(parent, &from, &writable);
  bool made = false;
  if (rc == kRegSuccess) rc = Resolve(from, path, Walk::kCreate, &node, &made);
  if (rc == kRegSuccess) *out = NewHandle(node, true);
  long result = EndWrite(rc, made, Change::kSteps);
  if (result != kRegSuccess) {
    if (rc == kRegSuccess) CloseKey(*out);
    return result;
  }
  if (created != nullptr) *created = made;
  return kRegSuccess;
}

long SqliteRegistry::QueryValue(RegKey key, const char* name, uint32_t* type,
                                void* data, uint32_t* size) {
  long rc = BeginRead();
  if (rc != kRegSuccess) return rc;
  Node* n = nullptr;
  bool writable = false;
  rc = NodeOf(key, &n, &writable);
  if (rc != kRegSuccess) return rc;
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

long SqliteRegistry::SetValue(RegKey key, const char* name, uint32_t type,
                              const void* data, uint32_t size) {
  if (name == nullptr) name = "";
  size_t len = std::strlen(name);
  if (len > kMaxValueNameLength) {
    return Failed(kRegInvalidParam, "value name longer than 16383 characters");
  }
  if (data == nullptr && size > 0) {
    return Failed(kRegInvalidParam, "value without data");
  }
  if (reinterpret_cast<uintptr_t>(key) == kRootCode) {
    return Failed(kRegAccessDenied, "the root key holds no values");
  }
  Slot* slot = nullptr;
  long rc = DecodeSlot(key, &slot);
  if (rc != kRegSuccess) return rc;
  if (!slot->writable || slot->node->kind != NodeKind::kStored) {
    return Failed(kRegAccessDenied, slot->node->IsLive() ? kLiveReadOnly
                                                         : kReadOnlyHandle);
  }
  // A value written again as it is needs no write (a walk that sets a flag
  // on every user changes only those that lack it).
  rc = BeginRead();
  if (rc != kRegSuccess) return rc;
  Node* n = nullptr;
  bool writable = false;
  rc = NodeOf(key, &n, &writable);
  if (rc != kRegSuccess) return rc;
  size_t pos = 0;
  PackedValue v;
  while (NextPacked(n->vals, &pos, &v)) {
    if (SameName(name, len, v.name, v.nameLen)) {
      if (v.type == type && v.size == size &&
          (size == 0 || std::memcmp(v.data, data, size) == 0)) {
        return kRegSuccess;
      }
      break;
    }
  }

  rc = BeginWrite(Change::kOneStatement);
  if (rc != kRegSuccess) return rc;
  rc = NodeOf(key, &n, &writable);
  if (rc != kRegSuccess) return EndOne(rc, false);

  std::string vals;
  vals.reserve(n->vals.size() + len + size + kPackedFixedBytes);
  pos = 0;
  bool replaced = false;
  while (NextPacked(n->vals, &pos, &v)) {
    if (!replaced && SameName(name, len, v.name, v.nameLen)) {
      // Keeps its place and the case of its name as first written.
      AppendPacked(&vals, v.name, v.nameLen, type, data, size);
      replaced = true;
    } else {
      vals.append(n->vals.data() + v.begin, v.end - v.begin);
    }
  }
  if (!replaced) AppendPacked(&vals, name, len, type, data, size);

  std::string row = MakeData(n->name, vals);
  sqlite3_stmt* s = Prepare(kSetVals);
  if (s == nullptr) return EndOne(PrepareFailed(), false);
  {
    StmtReset reset(s);
    sqlite3_bind_int64(s, 1, n->parent);
    sqlite3_bind_blob(s, 2, n->uname.data(), static_cast<int>(n->uname.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, n->id);
    sqlite3_bind_blob(s, 4, row.data(), static_cast<int>(row.size()),
                      SQLITE_STATIC);
    int step = sqlite3_step(s);
    if (step != SQLITE_DONE) return EndOne(SqlFailed(step), true);
  }
  if (sqlite3_changes(db_) != 1) return EndOne(kRegNotFound, false);
  SetOwned(n, n->uname, n->name, vals);
  return EndOne(kRegSuccess, true);
}

long SqliteRegistry::DeleteValue(RegKey key, const char* name) {
  if (name == nullptr) name = "";
  size_t len = std::strlen(name);
  if (reinterpret_cast<uintptr_t>(key) == kRootCode) {
    return Failed(kRegAccessDenied, "the root key holds no values");
  }
  Slot* slot = nullptr;
  long rc = DecodeSlot(key, &slot);
  if (rc != kRegSuccess) return rc;
  if (!slot->writable || slot->node->kind != NodeKind::kStored) {
    return Failed(kRegAccessDenied, slot->node->IsLive() ? kLiveReadOnly
                                                         : kReadOnlyHandle);
  }
  rc = BeginWrite(Change::kOneStatement);
  if (rc != kRegSuccess) return rc;
  Node* n = nullptr;
  bool writable = false;
  rc = NodeOf(key, &n, &writable);
  if (rc != kRegSuccess) return EndOne(rc, false);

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
  if (!removed) return EndOne(kRegNotFound, false);

  std::string row = MakeData(n->name, vals);
  sqlite3_stmt* s = Prepare(kSetVals);
  if (s == nullptr) return EndOne(PrepareFailed(), false);
  {
    StmtReset reset(s);
    sqlite3_bind_int64(s, 1, n->parent);
    sqlite3_bind_blob(s, 2, n->uname.data(), static_cast<int>(n->uname.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, n->id);
    sqlite3_bind_blob(s, 4, row.data(), static_cast<int>(row.size()),
                      SQLITE_STATIC);
    int step = sqlite3_step(s);
    if (step != SQLITE_DONE) return EndOne(SqlFailed(step), true);
  }
  if (sqlite3_changes(db_) != 1) return EndOne(kRegNotFound, false);
  SetOwned(n, n->uname, n->name, vals);
  return EndOne(kRegSuccess, true);
}

long SqliteRegistry::EnumKey(RegKey key, uint32_t index, char* name,
                             uint32_t size) {
  long rc = BeginRead();
  if (rc != kRegSuccess) return rc;
  Node* n = nullptr;
  bool writable = false;
  rc = NodeOf(key, &n, &writable);
  if (rc != kRegSuccess) return rc;
  if (name == nullptr) return Failed(kRegInvalidParam, "no name buffer");

  if (n->IsLive()) {
    std::vector<std::string> names = LiveChildNames(n);
    if (index >= names.size()) return kRegNoMoreItems;
    const std::string& found = names[index];
    if (found.size() + 1 > size) return kRegMoreData;
    std::memcpy(name, found.c_str(), found.size() + 1);
    return kRegSuccess;
  }
  if (!ready_) return kRegNoMoreItems;

  EnumState& st = StateFor(n->id);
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
  if (child->depth != n->depth + 1) return DamagedNesting();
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
  long rc = BeginRead();
  if (rc != kRegSuccess) return rc;
  Node* n = nullptr;
  bool writable = false;
  rc = NodeOf(key, &n, &writable);
  if (rc != kRegSuccess) return rc;
  if (name == nullptr || nameSize == nullptr) {
    return Failed(kRegInvalidParam, "no name buffer");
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
    return Failed(kRegAccessDenied, kDeletesItself);
  }
  long rc = BeginRead();
  if (rc != kRegSuccess) return rc;
  Node* from = nullptr;
  bool writable = false;
  rc = NodeOf(parent, &from, &writable);
  if (rc != kRegSuccess) return rc;
  Node* target = nullptr;
  rc = Resolve(from, path, Walk::kOpen, &target, nullptr);
  bool deletable = rc == kRegSuccess && target->kind == NodeKind::kStored &&
                   target != from;
  if (!liveNodes_.empty()) SweepLive();
  if (rc != kRegSuccess) return rc;
  if (!deletable) {
    return Failed(kRegAccessDenied, target->IsLive()
                                        ? kLiveReadOnly
                                        : kDeletesItself);
  }

  rc = BeginWrite(Change::kOneStatement);
  if (rc != kRegSuccess) return rc;
  rc = NodeOf(parent, &from, &writable);
  if (rc == kRegSuccess) {
    rc = Resolve(from, path, Walk::kStoredOnly, &target, nullptr);
  }
  if (rc != kRegSuccess) return EndOne(rc, false);
  if (target == from) {
    return EndOne(Failed(kRegAccessDenied, kDeletesItself), false);
  }

  sqlite3_stmt* has = Prepare(kHasChild);
  sqlite3_stmt* del = Prepare(kDeleteKey);
  if (has == nullptr || del == nullptr) return EndOne(PrepareFailed(), false);
  {
    StmtReset reset(has);
    sqlite3_bind_int64(has, 1, target->id);
    int step = sqlite3_step(has);
    if (step == SQLITE_ROW) {
      return EndOne(Failed(kRegAccessDenied, "the key has subkeys"), false);
    }
    if (step != SQLITE_DONE) return EndOne(SqlFailed(step), false);
  }
  {
    StmtReset reset(del);
    sqlite3_bind_int64(del, 1, target->parent);
    sqlite3_bind_blob(del, 2, target->uname.data(),
                      static_cast<int>(target->uname.size()), SQLITE_STATIC);
    sqlite3_bind_int64(del, 3, target->id);
    int step = sqlite3_step(del);
    if (step != SQLITE_DONE) return EndOne(SqlFailed(step), true);
  }
  if (sqlite3_changes(db_) != 1) return EndOne(kRegNotFound, false);
  ChildDeleted(target->parent, target);
  ForgetInMemos(target);
  HashRemove(target);
  target->deleted = true;
  ReleaseNode(target);
  return EndOne(kRegSuccess, true);
}

}  // namespace

std::unique_ptr<Registry> OpenSqliteRegistry(const char* path) {
  return std::unique_ptr<Registry>(new SqliteRegistry(path ? path : ""));
}

std::string DefaultRegistryPath() {
  if (geteuid() == 0) return "/var/lib/dovrelin/registry.db";
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') {
    return std::string(state) + "/dovrelin/registry.db";
  }
  const char* home = std::getenv("HOME");
  std::string dir;
  if (home != nullptr && home[0] == '/') {
    dir = home;
  } else if (struct passwd* pw = getpwuid(geteuid())) {
    if (pw->pw_dir != nullptr) dir = pw->pw_dir;
  }
  if (dir.empty()) return "/var/lib/dovrelin/registry.db";
  return dir + "/.local/state/dovrelin/registry.db";
}

std::string MachineRegistryPath() {
  const char* path = std::getenv(kRegistryPathVariable);
  if (path != nullptr && path[0] != '\0') return path;
  return DefaultRegistryPath();
}

Registry& Registry::Machine() {
  static SqliteRegistry registry(MachineRegistryPath());
  return registry;
}
