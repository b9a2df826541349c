// Removing a user's registry key with everything below it, and a user's
// directory with everything in it.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/key_paths.h"
#include "config/server_config.h"
#include "platform/text.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "users/user_account.h"

namespace {

// A subkey name: 255 characters and the terminator.
constexpr size_t kSubkeyNameSize = kRegMaxNameLength + 1;

// One key on the way down a key tree being removed: its handle, its name in
// its parent, the index its subkeys are read at, the subkey removed last,
// and whether every subkey so far went.
struct KeyLevel {
  RegKey key = nullptr;
  ScopedKey open;  // the key, when the walk opened it (not the top)
  std::string name;
  uint32_t index = 0;
  char removed[kSubkeyNameSize] = "";
  int result = 1;

  // The subkey at `index` stays: step over it.
  void Kept() {
    result = 0;
    removed[0] = '\0';
    ++index;
  }
};

// Removes every subkey of `top` (open with full access), deepest first.
// Subkeys are read at `index`, which stays put while deletions succeed: each
// deletion moves the next subkey there. A subkey that cannot be removed is
// stepped over (index + 1), so the walk ends, removes what it can of the
// rest, and reports 0. The result is 1 only when every subkey was removed.
// The walk keeps one open key per level (no recursion), and goes no deeper
// than the registry can hold.
int DeleteSubkeys(Registry& registry, RegKey top) {
  std::vector<KeyLevel> levels(1);
  levels[0].key = top;
  char subkey[kSubkeyNameSize];
  for (;;) {
    KeyLevel& level = levels.back();
    long rc = registry.EnumKey(level.key, level.index, subkey, sizeof subkey);
    if (rc == kRegSuccess) {
      // A store that reported a deletion it did not make would show the
      // same name again at the same index: count it as not removed.
      if (level.removed[0] != '\0' && EqualsNoCase(level.removed, subkey)) {
        level.Kept();
        continue;
      }
      ScopedKey child;
      if (levels.size() >= static_cast<size_t>(kRegMaxDepth) ||
          registry.OpenKey(level.key, subkey, RegAccess::kAll,
                           child.Receive(registry)) != kRegSuccess) {
        level.Kept();
        continue;
      }
      KeyLevel next;
      next.key = child.get();
      next.open = std::move(child);
      next.name = subkey;
      levels.push_back(std::move(next));
      continue;
    }
    if (rc == kRegMoreData) {
      // Unreadable here (a name too long): step over it.
      level.Kept();
      continue;
    }
    // The end of this key's subkeys, or a walk that cannot go on here.
    int result = rc == kRegNoMoreItems ? level.result : 0;
    if (levels.size() == 1) return result;
    KeyLevel done = std::move(levels.back());
    levels.pop_back();
    done.open.Close();  // a key is deleted closed
    KeyLevel& parent = levels.back();
    if (result == 1 &&
        registry.DeleteKey(parent.key, done.name.c_str()) == kRegSuccess) {
      CopyText(parent.removed, sizeof parent.removed, done.name.c_str());
    } else {
      parent.Kept();
    }
  }
}

// Removes everything in `path` and then the directory itself; its entries'
// kinds come from the listing, so links are never followed.
int RemoveTree(const char* path);

struct DirectoryWalk {
  const char* path;
};

void RemoveEntry(const char* name, DirEntryKind kind, void* context) {
  const DirectoryWalk* walk = static_cast<const DirectoryWalk*>(context);
  // Always joined with a separator, even after one that ends the path.
  std::string child(walk->path);
  child += PathSeparator();
  child += name;
  if (kind == DirEntryKind::kDirectory) {
    RemoveTree(child.c_str());
  } else {
    // Files, and links as themselves: what a link points to stays.
    RemoveFileOrLink(child.c_str());
  }
}

int RemoveTree(const char* path) {
  DirectoryWalk walk{path};
  ListDirectory(path, RemoveEntry, &walk);
  return RemoveEmptyDirectory(path) ? 1 : 0;
}

struct LinkCheck {
  const char* name;
  bool isLink;
};

void MatchLink(const char* name, DirEntryKind kind, void* context) {
  LinkCheck* check = static_cast<LinkCheck*>(context);
  if (kind == DirEntryKind::kLink && std::strcmp(name, check->name) == 0) {
    check->isLink = true;
  }
}

// True when the last component of `path` is a link (found as such in its
// parent's listing); `bare` receives the path without trailing separators.
bool IsLink(const char* path, std::string* bare) {
  std::string text(path);
  while (text.size() > 1 && IsPathSeparator(text.back())) text.pop_back();
  *bare = text;
  size_t cut = text.size();
  while (cut > 0 && !IsPathSeparator(text[cut - 1])) --cut;
  std::string leaf = text.substr(cut);
  if (leaf.empty() || leaf == "." || leaf == "..") return false;
  std::string parent = cut == 0 ? std::string(".") : text.substr(0, cut);
  LinkCheck check{leaf.c_str(), false};
  ListDirectory(parent.c_str(), MatchLink, &check);
  return check.isLink;
}

}  // namespace

int ServerConfig::DeleteKeyTree(const char* path) {
  // Nothing outside the server's own configuration is ever removed.
  if (path == nullptr || path[0] == '\0' ||
      std::strstr(path, kServerProductKey) == nullptr) {
    return 0;
  }
  ScopedKey key;
  if (registry.OpenKey(registryRoot, path, RegAccess::kAll,
                       key.Receive(registry)) != kRegSuccess) {
    return 0;
  }
  int result = DeleteSubkeys(registry, key.get());
  key.Close();  // a key is deleted closed
  // The key itself must go too, or the user is still there.
  if (registry.DeleteKey(registryRoot, path) != kRegSuccess) result = 0;
  return result;
}

int DeleteDirectoryTree(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  // A user's directory that is itself a link is removed as a link; what it
  // points to lies outside the tree.
  std::string bare;
  if (IsLink(path, &bare)) return RemoveFileOrLink(bare.c_str()) ? 1 : 0;
  return RemoveTree(path);
}
