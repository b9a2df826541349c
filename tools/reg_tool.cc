#include "tools/reg_tool.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "build_info.h"
#include "platform/key_tree.h"
#include "platform/registry_faults.h"
#include "platform/system.h"
#include "platform/text.h"
#include "tools/reg_file.h"

namespace {

// Room for a subkey name and its terminator.
constexpr uint32_t kKeyNameBufferSize = kRegMaxNameLength + 1;

// How dovrelin-reg deletes a key tree: the first call that fails ends the
// walk, for the batch around it is then thrown away; any depth; anywhere
// below the root (the commands refuse the root level themselves).
constexpr KeyTreePolicy kDeletePolicy{StuckKey::kStop, 0, nullptr};

// Room for a value name and its terminator.
constexpr uint32_t kValueNameBufferSize = kRegMaxValueNameLength + 1;

// How often a value read is retried when the value grows between asking for
// its size and reading it.
constexpr int kReadAttempts = 4;

// Chunk size for reading files.
constexpr size_t kReadChunkSize = 65536;

constexpr const char* kProgram = "dovrelin-reg";

constexpr const char* kUsage =
    "Usage: dovrelin-reg [--view 32|64] COMMAND [ARGUMENTS]\n"
    "\n"
    "Works on the registry below HKEY_LOCAL_MACHINE (HKLM).\n"
    "\n"
    "  import FILE        apply a .reg file (FILE - reads standard input);\n"
    "                     nothing changes unless the whole file is valid\n"
    "  export [KEY [FILE]]\n"
    "                     print KEY and everything below it as REGEDIT4 text\n"
    "                     (default HKEY_LOCAL_MACHINE); with FILE, write it\n"
    "                     there instead, readable by this user only\n"
    "  delete KEY         delete KEY and everything below it (success also\n"
    "                     when it does not exist; not HKLM or HKLM\\NAME)\n"
    "  query KEY [VALUE]  print the value(s) of KEY in .reg syntax, then its\n"
    "                     subkeys as [KEY\\SUBKEY] lines; with VALUE that\n"
    "                     value alone (VALUE \"\" is the default value)\n"
    "  backup FILE        write a copy of the whole store into FILE\n"
    "                     (Linux; readable by this user only)\n"
    "  restore FILE       replace the whole store by the backup FILE (Linux)\n"
    "  --help, -h, /?     show this text\n"
    "  --version          show the version\n"
    "  --view 32|64       work in the 32-bit or the 64-bit registry view of\n"
    "                     64-bit Windows (default: the server's 32-bit view,\n"
    "                     or the 64-bit one where only it holds the server's\n"
    "                     configuration; elsewhere no effect)\n"
    "\n"
    "KEY is HKEY_LOCAL_MACHINE\\path or HKLM\\path, in any case.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// Turns a text into one complete line for the error output: "x" becomes "dovrelin-reg: x" and a
// line feed. Callers append it, so several messages can pile up in one run.
std::string Message(const std::string& text) {
  return std::string(kProgram) + ": " + text + "\n";
}

// Puts the root back in front of a path from ParseRegKeyName. An empty path gives the bare root
// name with no trailing "\", which the parser would refuse as an empty component.
std::string FullName(const std::string& path) {
  return path.empty() ? std::string(kRegRootName)
                      : std::string(kRegRootName) + "\\" + path;
}

// Why a registry call failed, in words.
std::string Why(const Registry& registry, long rc) {
  return RegistryFailureReason(registry, rc);
}

// Counts path components as one more than the number of separators: "" is 0, "Software" is 1 and
// "Software\Orvane" is 2. A parsed path has no empty component, so the separators are enough. The
// delete checks require at least 2, which keeps the root and the keys directly below it.
size_t Depth(const std::string& path) {
  if (path.empty()) return 0;
  size_t depth = 1;
  for (char c : path) {
    if (c == '\\') ++depth;
  }
  return depth;
}

// How much of the tree below a key a command reaches.
enum class KeyReach {
  kKeyAndBelow,           // the key (its values, its subkeys)
  kKeyAboveAndBelow,      // also what an export or deletion of a key above
                          // a product key takes along
};

// True when the command's key `path` (below the root) is part of the
// server's configuration: a product key or a key below one, or, with
// kKeyAboveAndBelow, a key that holds one (the root included).
bool ReachesServer(const std::string& path, KeyReach reach) {
  for (const char* product : kServerProductKeys) {
    const size_t n = std::strlen(product);
    const bool atOrBelow =
        path.size() >= n && EqualsNoCase(path.substr(0, n), product) &&
        (path.size() == n || path[n] == '\\');
    const bool above = path.empty() ||
                       (path.size() < n && product[path.size()] == '\\' &&
                        EqualsNoCase(path, std::string_view(product, path.size())));
    if (atOrBelow || (reach == KeyReach::kKeyAboveAndBelow && above)) {
      return true;
    }
  }
  return false;
}

void NoteReach(bool* reachesServer, const std::string& path, KeyReach reach) {
  if (reachesServer != nullptr && ReachesServer(path, reach)) {
    *reachesServer = true;
  }
}

// Collects what an import or a delete changes, each key once in each list
// (keys compared as the registry compares them, in any case), at most
// kRegChangesListed keys in all; past that the keys are counted, and a key
// is counted once for each stretch of entries that touch it.
class ChangeNotes {
 public:
  void Created(const std::string& path) { Note('c', &changes_.created, path); }
  void Changed(const std::string& path) { Note('m', &changes_.changed, path); }
  void Deleted(const std::string& path) { Note('d', &changes_.deleted, path); }
  // Keys left out of the lists by their finder.
  void Unlisted(size_t count) { changes_.unlisted += count; }
  RegChanges Take() { return std::move(changes_); }

 private:
  void Note(char list, std::vector<std::string>* into,
            const std::string& path) {
    std::string seen(1, list);
    for (char c : path) seen += UpperAscii(c);
    if (seen == last_) return;
    last_ = seen;
    if (seen_.count(seen) != 0) return;
    if (seen_.size() >= kRegChangesListed) {
      ++changes_.unlisted;
      return;
    }
    seen_.insert(std::move(seen));
    into->push_back(path);
  }

  RegChanges changes_;
  std::unordered_set<std::string> seen_;
  std::string last_;  // the key noted last, as seen_ holds it
};

// Calls `visit(name)` for each subkey of `path` (below the root); none when
// it cannot be opened. One name at a time is held.
template <typename Visit>
void ForEachSubkey(Registry& registry, const std::string& path, Visit visit) {
  ScopedKey key;
  if (registry.OpenKey(registry.Root(), path.c_str(), RegAccess::kRead,
                       key.Receive(registry)) != kRegSuccess) {
    return;
  }
  char name[kKeyNameBufferSize];
  for (uint32_t i = 0;; ++i) {
    const long rc = registry.EnumKey(key.get(), i, name, sizeof name);
    if (rc == kRegMoreData) continue;
    if (rc != kRegSuccess) break;
    name[sizeof name - 1] = '\0';
    visit(static_cast<const char*>(name));
  }
}

// The host and user keys that deleting `path` takes along (for its record):
// every host below a product's Domains key at or below `path`, and each
// host's users. Read before the delete; at most kRegChangesListed keys are
// kept, the others counted in *more.
std::vector<std::string> ServerKeysBelow(Registry& registry,
                                         const std::string& path,
                                         size_t* more) {
  std::vector<std::string> keys;
  auto add = [&](std::string key) {
    if (keys.size() < kRegChangesListed) {
      keys.push_back(std::move(key));
    } else {
      ++*more;
    }
  };
  auto addUsers = [&](const std::string& host) {
    const std::string users = host + "\\Users";
    ForEachSubkey(registry, users,
                  [&](const char* user) { add(users + "\\" + user); });
  };
  for (const char* product : kServerProductKeys) {
    const std::string domains = std::string(product) + "\\Domains";
    const bool atOrAbove =
        path.size() <= domains.size() &&
        EqualsNoCase(std::string_view(path), std::string_view(domains).substr(0, path.size())) &&
        (path.size() == domains.size() || domains[path.size()] == '\\');
    if (atOrAbove) {
      ForEachSubkey(registry, domains, [&](const char* host) {
        add(domains + "\\" + host);
        addUsers(domains + "\\" + host);
      });
      continue;
    }
    if (path.size() <= domains.size() + 1 ||
        !EqualsNoCase(path.substr(0, domains.size() + 1), domains + "\\")) {
      continue;
    }
    const std::string rest = path.substr(domains.size() + 1);
    const size_t slash = rest.find('\\');
    if (slash == std::string::npos) {
      addUsers(path);  // a host key
    } else if (EqualsNoCase(rest.substr(slash + 1), "Users")) {
      addUsers(path.substr(0, path.size() - std::strlen("\\Users")));
    }
  }
  return keys;
}

struct ValueRecord {
  std::string name;
  uint32_t type = 0;
  std::vector<unsigned char> data;
};

// Reads the value at `index`. kRegNoMoreItems past the last one.
long ReadValueAt(Registry& registry, RegKey key, uint32_t index,
                 ValueRecord* value) {
  std::vector<char> name(kValueNameBufferSize, '\0');
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    // Both sizes carry the capacity in and the actual length out, so they are set again before the
    // second call. The first call passes no data buffer and only learns how large the data is.
    uint32_t nameSize = kValueNameBufferSize;
    uint32_t dataSize = 0;
    long rc = registry.EnumValue(key, index, name.data(), &nameSize,
                                 &value->type, nullptr, &dataSize);
    if (rc != kRegSuccess) return rc;
    // One spare byte keeps the buffer non-empty for empty values.
    value->data.assign(static_cast<size_t>(dataSize) + 1, 0);
    nameSize = kValueNameBufferSize;
    dataSize = static_cast<uint32_t>(value->data.size());
    rc = registry.EnumValue(key, index, name.data(), &nameSize, &value->type,
                            value->data.data(), &dataSize);
    if (rc == kRegMoreData) continue;
    if (rc != kRegSuccess) return rc;
    // Caps the reported length at 16383 so that the assignment cannot read past the name buffer.
    if (nameSize >= kValueNameBufferSize) nameSize = kValueNameBufferSize - 1;
    value->name.assign(name.data(), nameSize);
    // Cuts off the spare byte: a value of 5 bytes was read into 6 and ends with 5, an empty one
    // ends with 0.
    value->data.resize(dataSize);
    return kRegSuccess;
  }
  return kRegMoreData;
}

// Same size-then-read loop as ReadValueAt, but by name. The name in the result is the caller's
// spelling, which can differ in case from the stored one; CommandQuery replaces it afterwards.
long ReadNamedValue(Registry& registry, RegKey key, const std::string& name,
                    ValueRecord* value) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    uint32_t size = 0;
    long rc = registry.QueryValue(key, name.c_str(), &value->type, nullptr,
                                  &size);
    if (rc != kRegSuccess) return rc;
    value->data.assign(static_cast<size_t>(size) + 1, 0);
    size = static_cast<uint32_t>(value->data.size());
    rc = registry.QueryValue(key, name.c_str(), &value->type,
                             value->data.data(), &size);
    if (rc == kRegMoreData) continue;
    if (rc != kRegSuccess) return rc;
    value->data.resize(size);
    value->name = name;
    return kRegSuccess;
  }
  return kRegMoreData;
}

// Opens `path` below the root for reading and finds the names of its
// components as the registry keeps them (the path may be written in any
// case).
long OpenStoredPath(Registry& registry, const std::string& path,
                    ScopedKey* out, std::string* stored) {
  stored->clear();
  ScopedKey current(registry, registry.Root());
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    std::string name = part;
    char buf[kKeyNameBufferSize];
    for (uint32_t i = 0;; ++i) {
      long rc = registry.EnumKey(current.get(), i, buf, sizeof buf);
      if (rc == kRegMoreData) continue;
      if (rc != kRegSuccess) break;
      buf[sizeof buf - 1] = '\0';
      if (EqualsNoCase(part, buf)) {
        name = buf;
        break;
      }
    }
    ScopedKey next;
    long rc = registry.OpenKey(current.get(), part.c_str(), RegAccess::kRead,
                               next.Receive(registry));
    if (rc != kRegSuccess) return rc;
    current = std::move(next);
    if (!stored->empty()) *stored += "\\";
    *stored += name;
  }
  *out = std::move(current);
  return kRegSuccess;
}

// Appends the value lines of `key`, one per value. False (with a message)
// when a value cannot be read or written as .reg text; the lines that could
// be made are still appended.
bool AppendValues(Registry& registry, RegKey key, const std::string& path,
                  RegHexLayout layout, std::string* out, std::string* err) {
  bool ok = true;
  for (uint32_t i = 0;; ++i) {
    ValueRecord value;
    long rc = ReadValueAt(registry, key, i, &value);
    if (rc == kRegNoMoreItems) break;
    if (rc != kRegSuccess) {
      *err += Message("cannot read the values of " + FullName(path) + ": " +
                      Why(registry, rc));
      return false;
    }
    std::string line;
    // The line is built apart from *out so that a refused value leaves no partial text behind.
    // Later values are still tried and only the result turns false.
    if (!FormatRegValue(value.name, value.type, value.data.data(),
                        value.data.size(), layout, &line)) {
      *err += Message("cannot export a value of " + FullName(path) +
                      ": its name holds a line break");
      ok = false;
      continue;
    }
    *out += line + "\n";
  }
  return ok;
}

// Appends a key line ("[HKEY_LOCAL_MACHINE\\PATH\\SUB]") for each subkey of
// `key` (at `path`), as the registry lists them: what a query shows after
// the values. False (with a message) when they cannot be listed.
bool AppendSubkeyLines(Registry& registry, RegKey key, const std::string& path,
                       std::string* out, std::string* err) {
  char name[kKeyNameBufferSize];
  for (uint32_t i = 0;; ++i) {
    const long rc = registry.EnumKey(key, i, name, sizeof name);
    if (rc == kRegNoMoreItems) return true;
    if (rc == kRegMoreData) continue;  // a name no key line can carry
    if (rc != kRegSuccess) {
      *err += Message("cannot list the subkeys of " + FullName(path) + ": " +
                      Why(registry, rc));
      return false;
    }
    name[sizeof name - 1] = '\0';
    std::string line;
    if (!FormatRegKeyLine(path.empty() ? std::string(name) : path + "\\" + name,
                          &line)) {
      *err += Message("cannot show a subkey of " + FullName(path) +
                      ": its name holds a line break");
      return false;
    }
    *out += line + "\n";
  }
}

// Appends the key line, the value lines and the blank line of one key.
bool AppendKey(Registry& registry, RegKey key, const std::string& path,
               std::string* out, std::string* err) {
  std::string header;
  // Formatting comes first because it can fail: then nothing of this key is written, neither a
  // header nor values that would land under the previous key when read back.
  if (!FormatRegKeyLine(path, &header)) {
    *err += Message("cannot export a key whose name holds a line break");
    return false;
  }
  *out += header + "\n";
  bool ok = AppendValues(registry, key, path, RegHexLayout::kWrapped, out, err);
  *out += "\n";
  return ok;
}

// Appends the comment that stands for the link at `path` in an export, and
// a blank line: a .reg file has no form for a link (an import makes a plain
// key of a key line), and what the link points to lies outside the key
// exported, or is a key above it.
bool AppendLink(const std::string& path, const std::string& target,
                std::string* out, std::string* err) {
  std::string line;
  if (!FormatRegKeyLine(path, &line) ||
      target.find_first_of("\r\n") != std::string::npos) {
    *err += Message("cannot export a link whose name or target holds a "
                    "line break");
    return false;
  }
  *out += "; " + line + " is a link to " + target + ": not exported\n\n";
  return true;
}

// Exports `top` (open, at `topPath`) and every key below it, parents before
// their subkeys. The walk keeps one open key per level and one path text on
// the heap (no recursion), so its memory grows with the depth only, and it
// goes as deep as the registry holds keys: the Windows registry documents
// 512 levels, but Wine's, for one, keeps deeper trees that other programs
// make. A link is shown, never followed (AppendLink). A store that cannot
// be walked says why through its own answer.
bool ExportTree(Registry& registry, RegKey top, const std::string& topPath,
                std::string* out, std::string* err) {
  if (!AppendKey(registry, top, topPath, out, err)) return false;
  struct Level {
    RegKey key;
    ScopedKey open;     // the key, when this walk opened it (not the top)
    uint32_t next;      // index of the next subkey
    size_t pathLength;  // the key's path is path[0, pathLength)
  };
  std::vector<Level> levels;
  levels.push_back({top, ScopedKey(), 0, topPath.size()});
  std::string path = topPath;
  bool ok = true;
  char name[kKeyNameBufferSize];
  while (!levels.empty()) {
    Level& level = levels.back();
    path.resize(level.pathLength);
    long rc = registry.EnumKey(level.key, level.next, name, sizeof name);
    if (rc != kRegSuccess) {
      if (rc != kRegNoMoreItems) {
        *err += Message("cannot list the subkeys of " + FullName(path) + ": " +
                        Why(registry, rc));
        ok = false;
      }
      levels.pop_back();
      if (rc != kRegNoMoreItems) break;
      continue;
    }
    ++level.next;
    name[sizeof name - 1] = '\0';
    if (!path.empty()) path += "\\";
    path += name;
    std::string target;
    if (registry.IsLink(level.key, name, &target)) {
      if (!AppendLink(path, target, out, err)) ok = false;
      continue;
    }
    ScopedKey child;
    rc = registry.OpenKey(level.key, name, RegAccess::kRead,
                          child.Receive(registry));
    if (rc != kRegSuccess) {
      *err += Message("cannot open " + FullName(path) + ": " +
                      Why(registry, rc));
      ok = false;
      continue;
    }
    if (!AppendKey(registry, child.get(), path, out, err)) ok = false;
    RegKey key = child.get();
    levels.push_back({key, std::move(child), 0, path.size()});
  }
  return ok;
}

// Parses a key given on the command line; a usage message on failure.
bool KeyArgument(const std::string& text, std::string* path, std::string* err) {
  std::string why;
  if (ParseRegKeyName(text, path, &why)) return true;
  *err += Message("bad key \"" + text + "\": " + why);
  return false;
}

// The checks made before anything is applied, beyond the syntax: the first
// fault goes to *fault (kept empty while there is none).
void CheckEntry(const RegEntry& e, const std::string& source,
                std::string* fault) {
  if (!fault->empty()) return;
  if (e.kind == RegEntry::Kind::kDeleteKey && Depth(e.keyPath) < 2) {
    *fault = Message(source + ":" + std::to_string(e.line) +
                     ": refusing to delete " + FullName(e.keyPath) +
                     ": only keys below the root level can be deleted");
  } else if (e.data.size() > UINT32_MAX) {
    *fault = Message(source + ":" + std::to_string(e.line) +
                     ": value too large");
  }
}

// Applies the entries of a checked file inside the transaction, one at a
// time as the reader hands them on.
//
// Where the registry has transactions (one all-or-nothing change), the
// values that follow one another in a key are written with one
// RegTransaction::SetValues call when the run ends: the SQLite store keeps
// a key's values together in one row and writes that row once per call, so
// a key with n values costs one write of its row instead of n (n squared
// bytes). A run is
// the one part of the file held in memory. Elsewhere every value is written
// by itself, and the import stops at the very value that fails, since the
// values before it stay.
class Applier {
 public:
  // `transaction`: the import's (null where the registry has none). What
  // is applied is noted in *notes (may be null).
  Applier(Registry& registry, RegTransaction* transaction,
          const std::string& source, std::string* err, ChangeNotes* notes)
      : registry_(registry),
        transaction_(transaction),
        source_(source),
        err_(err),
        notes_(notes),
        runs_(transaction != nullptr) {}

  // False, with the message in *err, when a write failed.
  bool Apply(RegEntry& e) {
    if (e.kind == RegEntry::Kind::kSetValue) NoteValueChange();
    if (e.kind == RegEntry::Kind::kSetValue && runs_) {
      // Messages name the key through the run's first value only.
      if (!run_.empty()) e.keyPath = std::string();
      run_.push_back(std::move(e));
      return true;
    }
    if (!FlushRun()) return false;
    long rc = kRegSuccess;
    std::string what;
    switch (e.kind) {
      case RegEntry::Kind::kKey:
        current_.Close();
        currentPath_ = e.keyPath;
        currentCreated_ = false;
        if (e.keyPath.empty()) {
          current_ = ScopedKey(registry_, registry_.Root());
        } else {
          rc = registry_.CreateKey(registry_.Root(), e.keyPath.c_str(),
                                   current_.Receive(registry_),
                                   &currentCreated_);
          if (rc != kRegSuccess) current_.Close();
          if (rc == kRegSuccess && currentCreated_ && notes_ != nullptr) {
            notes_->Created(e.keyPath);
          }
        }
        what = "cannot create " + FullName(e.keyPath);
        break;
      case RegEntry::Kind::kDeleteKey: {
        current_.Close();
        std::vector<std::string> below;
        size_t more = 0;
        if (notes_ != nullptr) {
          below = ServerKeysBelow(registry_, e.keyPath, &more);
        }
        rc = DeleteKeyTree(registry_, registry_.Root(), e.keyPath.c_str(),
                           kDeletePolicy);
        if (rc == kRegSuccess && notes_ != nullptr) {
          notes_->Deleted(e.keyPath);
          for (const std::string& key : below) notes_->Deleted(key);
          notes_->Unlisted(more);
        }
        if (rc == kRegNotFound) rc = kRegSuccess;
        what = "cannot delete " + FullName(e.keyPath);
        break;
      }
      case RegEntry::Kind::kSetValue:
        rc = SetOne(e);
        what = SetWhat(e);
        break;
      case RegEntry::Kind::kDeleteValue:
        rc = registry_.DeleteValue(current_.get(), e.name.c_str());
        if (rc == kRegSuccess) NoteValueChange();
        if (rc == kRegNotFound) rc = kRegSuccess;
        what = "cannot delete value \"" + e.name + "\" of " +
               FullName(e.keyPath);
        break;
    }
    return rc == kRegSuccess || Failed(e.line, what, rc);
  }

  // Writes what is still held; false as Apply.
  bool Finish() {
    bool ok = FlushRun();
    current_.Close();
    return ok;
  }

  // Drops what is still held, unwritten.
  void Abandon() {
    run_.clear();
    current_.Close();
  }

 private:
  // A value of the current key was set or deleted: a key that existed
  // before the import has changed.
  void NoteValueChange() {
    if (notes_ != nullptr && !currentCreated_) notes_->Changed(currentPath_);
  }

  static std::string SetWhat(const RegEntry& e) {
    return "cannot set value \"" + e.name + "\" of " + FullName(e.keyPath);
  }

  long SetOne(const RegEntry& e) {
    static const unsigned char kNoData = 0;
    return registry_.SetValue(current_.get(), e.name.c_str(), e.type,
                              e.data.empty() ? &kNoData : e.data.data(),
                              static_cast<uint32_t>(e.data.size()));
  }

  bool FlushRun() {
    if (run_.empty()) return true;
    static const unsigned char kNoData = 0;
    std::vector<RegValueWrite> writes;
    writes.reserve(run_.size());
    for (const RegEntry& e : run_) {
      writes.push_back({e.name.c_str(), e.type,
                        e.data.empty() ? &kNoData : e.data.data(),
                        static_cast<uint32_t>(e.data.size())});
    }
    long rc = WriteValues(registry_, transaction_, current_.get(),
                          writes.data(), writes.size());
    std::string what =
        run_.size() == 1
            ? SetWhat(run_.front())
            : "cannot set the values of " + FullName(run_.front().keyPath) +
                  " (lines " + std::to_string(run_.front().line) + " to " +
                  std::to_string(run_.back().line) + ")";
    int line = run_.front().line;
    run_.clear();
    return rc == kRegSuccess || Failed(line, what, rc);
  }

  bool Failed(int line, const std::string& what, long rc) {
    std::string why = Why(registry_, rc);
    *err_ += Message(source_ + ":" + std::to_string(line) + ": " + what +
                     ": " + why + "; import abandoned");
    return false;
  }

  Registry& registry_;
  RegTransaction* const transaction_;
  const std::string& source_;
  std::string* err_;
  ChangeNotes* notes_;
  const bool runs_;
  ScopedKey current_;
  std::string currentPath_;       // the current key's path
  bool currentCreated_ = false;   // the import made the current key
  std::vector<RegEntry> run_;
};

// The message for a text that could not be read to its end.
bool ReadFault(RegReadResult result, const RegParseError& error,
               const std::string& source, std::string* err) {
  if (result == RegReadResult::kBadText) {
    *err += Message(source + ":" + std::to_string(error.line) + ": " +
                    error.message);
    return true;
  }
  if (result == RegReadResult::kUnreadable) {
    *err += Message("cannot read " + source + ": read error");
    return true;
  }
  return false;
}

// A .reg file as the import reads it: opened once, read twice (to check,
// then to apply). Closes itself.
class FileSource final : public RegByteSource {
 public:
  explicit FileSource(std::FILE* f) : f_(f) {}
  ~FileSource() override { std::fclose(f_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  size_t Read(char* buffer, size_t size) override {
    size_t n = std::fread(buffer, 1, size, f_);
    if (n == 0 && std::ferror(f_) != 0) failed_ = true;
    return n;
  }
  bool Rewind() override {
    if (std::fseek(f_, 0, SEEK_SET) != 0) return false;
    std::clearerr(f_);
    return true;
  }
  bool Failed() const override { return failed_; }

 private:
  std::FILE* f_;
  bool failed_ = false;
};

// Reads what is left of `source` into *bytes (a pipe, which cannot be read
// twice); false on a read fault.
bool ReadRest(RegByteSource& source, std::string* bytes) {
  std::vector<char> chunk(kReadChunkSize);
  for (;;) {
    size_t n = source.Read(chunk.data(), chunk.size());
    if (n == 0) break;
    bytes->append(chunk.data(), n);
  }
  return !source.Failed();
}

int CommandImport(const std::vector<std::string>& args, Registry& registry,
                  const ReadAllFunction& readStdin, std::string* err,
                  bool* reachesServer, RegChanges* changes) {
  if (args.size() != 2) {
    *err += Message("import takes one argument: FILE, or - for standard input");
    return kRegToolUsage;
  }
  std::string source = args[1];
  if (source == "-") {
    source = "<stdin>";
    std::string bytes;
    if (!readStdin || !readStdin(&bytes)) {
      *err += Message("cannot read standard input");
      return kRegToolFailed;
    }
    return ImportRegText(registry, bytes, source, err, reachesServer,
                         changes);
  }
  std::FILE* f = std::fopen(source.c_str(), "rb");
  if (f == nullptr) {
    *err += Message("cannot read " + source + ": " + std::strerror(errno));
    return kRegToolFailed;
  }
  FileSource file(f);
  if (file.Rewind()) {
    return ImportRegSource(registry, file, source, err, reachesServer,
                           changes);
  }
  std::string bytes;
  if (!ReadRest(file, &bytes)) {
    *err += Message("cannot read " + source + ": read error");
    return kRegToolFailed;
  }
  return ImportRegText(registry, bytes, source, err, reachesServer, changes);
}

int CommandExport(const std::vector<std::string>& args, Registry& registry,
                  std::string* out, std::string* err, bool* reachesServer) {
  if (args.size() > 3) {
    *err += Message("export takes at most two arguments: KEY and FILE");
    return kRegToolUsage;
  }
  std::string path;
  if (args.size() >= 2 && !KeyArgument(args[1], &path, err)) {
    return kRegToolUsage;
  }
  NoteReach(reachesServer, path, KeyReach::kKeyAboveAndBelow);
  if (args.size() < 3) return ExportRegKey(registry, FullName(path), out, err);
  // A file may hold passwords (in their stored form): it is made for this
  // user alone, and only a complete export is written.
  std::string text;
  int status = ExportRegKey(registry, FullName(path), &text, err);
  if (status != kRegToolOk) return status;
  std::string why;
  if (!WritePrivateFile(args[2].c_str(), text, FileContent::kText, &why)) {
    *err += Message("cannot write " + args[2] + ": " + why);
    return kRegToolFailed;
  }
  return kRegToolOk;
}

// What backup and restore say where the registry has no store file.
std::string NoStoreFile(const char* command, const char* instead) {
  return Message(std::string(command) +
                 ": this registry is not kept in a store file of "
                 "Dovrelin's own (the Windows registry); " + instead);
}

int CommandBackup(const std::vector<std::string>& args, Registry& registry,
                  std::string* err) {
  if (args.size() != 2) {
    *err += Message("backup takes one argument: FILE");
    return kRegToolUsage;
  }
  long rc = registry.BackUp(args[1]);
  if (rc == kRegNotSupported) {
    *err += NoStoreFile("backup",
                        "back up the server's keys with \"dovrelin-reg "
                        "export HKLM\\Software\\Orvane FILE\"");
    return kRegToolFailed;
  }
  if (rc != kRegSuccess) {
    *err += Message("cannot back up the store: " + Why(registry, rc));
    return kRegToolFailed;
  }
  return kRegToolOk;
}

int CommandRestore(const std::vector<std::string>& args, Registry& registry,
                   std::string* err) {
  if (args.size() != 2) {
    *err += Message("restore takes one argument: FILE");
    return kRegToolUsage;
  }
  long rc = registry.Restore(args[1]);
  if (rc == kRegNotSupported) {
    *err += NoStoreFile("restore",
                        "restore an export with \"dovrelin-reg import "
                        "FILE\"");
    return kRegToolFailed;
  }
  if (rc != kRegSuccess) {
    *err += Message("cannot restore the store: " + Why(registry, rc) +
                    "; the store is unchanged");
    return kRegToolFailed;
  }
  return kRegToolOk;
}

int CommandDelete(const std::vector<std::string>& args, Registry& registry,
                  std::string* err, bool* reachesServer, RegChanges* changes) {
  if (args.size() != 2) {
    *err += Message("delete takes one argument: KEY");
    return kRegToolUsage;
  }
  std::string path;
  if (!KeyArgument(args[1], &path, err)) return kRegToolUsage;
  if (Depth(path) < 2) {
    *err += Message("refusing to delete " + FullName(path) +
                    ": only keys below the root level can be deleted");
    return kRegToolFailed;
  }
  NoteReach(reachesServer, path, KeyReach::kKeyAboveAndBelow);
  // One transaction, so that a store with transactions deletes all or
  // nothing (destroyed uncommitted, it undoes the deletion).
  std::unique_ptr<RegTransaction> transaction;
  long rc = registry.Begin(&transaction);
  std::string why;
  ChangeNotes notes;
  if (rc == kRegSuccess) {
    size_t more = 0;
    const std::vector<std::string> below = ServerKeysBelow(registry, path, &more);
    rc = DeleteKeyTree(registry, registry.Root(), path.c_str(), kDeletePolicy);
    if (rc == kRegSuccess) {
      notes.Deleted(path);
      for (const std::string& key : below) notes.Deleted(key);
      notes.Unlisted(more);
    }
    if (rc == kRegNotFound) rc = kRegSuccess;
    if (rc != kRegSuccess) {
      why = Why(registry, rc);
      transaction.reset();
    } else if (transaction) {
      rc = transaction->Commit();
    }
  }
  if (rc != kRegSuccess) {
    if (why.empty()) why = Why(registry, rc);
    *err += Message("cannot delete " + FullName(path) + ": " + why);
    return kRegToolFailed;
  }
  if (changes != nullptr) {
    *changes = notes.Take();
    changes->command = RegChanges::Command::kDelete;
    changes->subject = path;
  }
  return kRegToolOk;
}

int CommandQuery(const std::vector<std::string>& args, Registry& registry,
                 std::string* out, std::string* err, bool* reachesServer) {
  if (args.size() != 2 && args.size() != 3) {
    *err += Message("query takes KEY and optionally VALUE");
    return kRegToolUsage;
  }
  std::string path;
  if (!KeyArgument(args[1], &path, err)) return kRegToolUsage;
  // A query prints the key's own values and the names of its subkeys.
  NoteReach(reachesServer, path, KeyReach::kKeyAndBelow);
  ScopedKey key;
  std::string stored;
  long rc = OpenStoredPath(registry, path, &key, &stored);
  if (rc != kRegSuccess) {
    *err += Message(FullName(path) +
                    (rc == kRegNotFound ? ": no such key"
                                        : ": " + Why(registry, rc)));
    return kRegToolFailed;
  }
  if (args.size() == 2) {
    const bool values = AppendValues(registry, key.get(), stored,
                                     RegHexLayout::kOneLine, out, err);
    return AppendSubkeyLines(registry, key.get(), stored, out, err) && values
               ? kRegToolOk
               : kRegToolFailed;
  }
  ValueRecord value;
  rc = ReadNamedValue(registry, key.get(), args[2], &value);
  if (rc != kRegSuccess) {
    std::string shown = args[2].empty() ? "(default)" : "\"" + args[2] + "\"";
    *err += Message(FullName(stored) +
                    (rc == kRegNotFound ? ": no value " + shown
                                        : ": cannot read " + shown + ": " +
                                              Why(registry, rc)));
    return kRegToolFailed;
  }
  // Show the name as the registry keeps it.
  for (uint32_t i = 0;; ++i) {
    ValueRecord other;
    if (ReadValueAt(registry, key.get(), i, &other) != kRegSuccess) break;
    if (EqualsNoCase(value.name, other.name)) {
      value.name = other.name;
      break;
    }
  }
  std::string line;
  if (!FormatRegValue(value.name, value.type, value.data.data(),
                      value.data.size(), RegHexLayout::kOneLine, &line)) {
    *err += Message("cannot show the value: its name holds a line break");
    return kRegToolFailed;
  }
  *out += line + "\n";
  return kRegToolOk;
}

}  // namespace

int ImportRegText(Registry& registry, const std::string& bytes,
                  const std::string& source, std::string* err,
                  bool* reachesServer, RegChanges* changes) {
  RegMemorySource text(bytes);
  return ImportRegSource(registry, text, source, err, reachesServer, changes);
}

int ImportRegSource(Registry& registry, RegByteSource& text,
                    const std::string& source, std::string* err,
                    bool* reachesServer, RegChanges* changes) {
  // First the whole text is read and checked, keeping nothing of it, so that
  // a file with a fault changes nothing on any registry.
  std::string checkFault;
  bool reaches = false;
  RegEntrySink check = [&](RegEntry& e) {
    CheckEntry(e, source, &checkFault);
    // A key written is the key; a key deleted takes all below it along.
    NoteReach(&reaches, e.keyPath,
              e.kind == RegEntry::Kind::kDeleteKey ? KeyReach::kKeyAboveAndBelow
                                                   : KeyReach::kKeyAndBelow);
    return true;
  };
  RegParseError error;
  RegReadResult result = ReadRegText(text, check, &error);
  if (ReadFault(result, error, source, err)) return kRegToolFailed;
  if (!checkFault.empty()) {
    *err += checkFault;
    return kRegToolFailed;
  }
  if (reachesServer != nullptr && reaches) *reachesServer = true;
  if (!text.Rewind()) {
    *err += Message("cannot read " + source + " again to apply it");
    return kRegToolFailed;
  }

  std::unique_ptr<RegTransaction> transaction;
  long rc = registry.Begin(&transaction);
  if (rc != kRegSuccess) {
    *err += Message(source + ": cannot start the change: " + Why(registry, rc));
    return kRegToolFailed;
  }
  ChangeNotes notes;
  Applier applier(registry, transaction.get(), source, err,
                  changes != nullptr ? &notes : nullptr);
  RegEntrySink apply = [&applier](RegEntry& e) { return applier.Apply(e); };
  result = ReadRegText(text, apply, &error);
  bool ok = result == RegReadResult::kComplete && applier.Finish();
  if (!ok) {
    // A write failed, or the file changed after it was checked.
    applier.Abandon();
    ReadFault(result, error, source, err);
    return kRegToolFailed;  // the transaction, destroyed, undoes it all
  }
  rc = transaction ? transaction->Commit() : kRegSuccess;
  if (rc != kRegSuccess) {
    *err += Message(source + ": cannot complete the change: " +
                    Why(registry, rc) + "; nothing imported");
    return kRegToolFailed;
  }
  if (changes != nullptr) {
    *changes = notes.Take();
    changes->command = RegChanges::Command::kImport;
    changes->subject = source;
  }
  return kRegToolOk;
}

int ExportRegKey(Registry& registry, const std::string& key, std::string* out,
                 std::string* err) {
  std::string path;
  if (!KeyArgument(key, &path, err)) return kRegToolUsage;
  ScopedKey open;
  std::string stored;
  long rc = OpenStoredPath(registry, path, &open, &stored);
  if (rc != kRegSuccess) {
    *err += Message(FullName(path) +
                    (rc == kRegNotFound ? ": no such key"
                                        : ": " + Why(registry, rc)));
    return kRegToolFailed;
  }
  *out += "REGEDIT4\n\n";
  std::string target;
  if (registry.IsLink(registry.Root(), stored.c_str(), &target)) {
    return AppendLink(stored, target, out, err) ? kRegToolOk : kRegToolFailed;
  }
  return ExportTree(registry, open.get(), stored, out, err) ? kRegToolOk
                                                      : kRegToolFailed;
}

int RunRegTool(const std::vector<std::string>& args, Registry& registry,
               const ReadAllFunction& readStdin, std::string* out,
               std::string* err, bool* reachesServer, RegChanges* changes) {
  if (reachesServer != nullptr) *reachesServer = false;
  if (changes != nullptr) *changes = RegChanges();
  if (args.empty()) {
    *err += kUsage;
    return kRegToolUsage;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "/?") {
    *out += kUsage;
    return kRegToolOk;
  }
  if (command == "--version") {
    *out += std::string(kProgram) + " " + kDovrelinVersion + "\n";
    return kRegToolOk;
  }
  if (command == "import") {
    return CommandImport(args, registry, readStdin, err, reachesServer,
                         changes);
  }
  if (command == "export") {
    return CommandExport(args, registry, out, err, reachesServer);
  }
  if (command == "delete") {
    return CommandDelete(args, registry, err, reachesServer, changes);
  }
  if (command == "query") {
    return CommandQuery(args, registry, out, err, reachesServer);
  }
  if (command == "backup") return CommandBackup(args, registry, err);
  if (command == "restore") return CommandRestore(args, registry, err);
  *err += Message("unknown command \"" + command + "\" (try --help)");
  return kRegToolUsage;
}

// Only pairs in front of the command are taken: in "--view 32 export" two arguments go and
// "export" stays. After the command, "--view" is left in place and counts as one of its arguments.
int TakeRegToolOptions(std::vector<std::string>* args, RegView* view,
                       std::string* err) {
  *view = RegView::kAutomatic;
  size_t taken = 0;
  while (taken < args->size() && (*args)[taken] == "--view") {
    if (taken + 1 >= args->size() ||
        !ParseRegView((*args)[taken + 1].c_str(), view)) {
      *err += Message("--view takes 32 or 64 (try --help)");
      return kRegToolUsage;
    }
    taken += 2;
  }
  // Removed in one go at the end, so a bad option leaves *args unchanged.
  args->erase(args->begin(), args->begin() + static_cast<std::ptrdiff_t>(taken));
  return kRegToolOk;
}
