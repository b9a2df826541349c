// The one key-tree deleter (key_tree.h).
#include "platform/key_tree.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace {

// A subkey name: 255 characters and the terminator.
constexpr size_t kSubkeyNameSize = kRegMaxNameLength + 1;

// True when `path` names a key strictly below `below`.
bool LiesBelow(const char* path, const char* below) {
  const std::string_view text(path);
  const std::string_view root(below);
  return text.size() > root.size() + 1 && StartsWithNoCase(text, root) &&
         text[root.size()] == '\\';
}

// One key on the way down the tree: its handle, its name in its parent,
// the index its subkeys are read at, the subkey removed last, and whether
// every subkey so far went.
struct KeyLevel {
  RegKey key = nullptr;
  ScopedKey open;  // the key, when the walk opened it (not the top)
  std::string name;
  uint32_t index = 0;
  char removed[kSubkeyNameSize] = "";
  bool whole = true;

  // The subkey at `index` stays: step over it.
  void Kept() {
    whole = false;
    removed[0] = '\0';
    ++index;
  }
};

// Removes every subkey of `top` (open with full access), deepest first.
// Subkeys are read at `index`, which stays put while deletions succeed:
// each deletion moves the next subkey there. Yields kRegSuccess when all
// went, else the first failing call's code (see key_tree.h). One open key
// per level, no recursion.
long DeleteSubkeys(Registry& registry, RegKey top,
                   const KeyTreePolicy& policy) {
  const bool stepOver = policy.stuck == StuckKey::kStepOver;
  long first = kRegSuccess;
  // A key at `level`'s index that cannot be removed, for `code`: with
  // kStepOver the walk steps over it and goes on (true); with kStop it ends.
  auto stuck = [&](KeyLevel& level, long code) {
    if (first == kRegSuccess) first = code;
    if (stepOver) level.Kept();
    return stepOver;
  };
  std::vector<KeyLevel> levels(1);
  levels[0].key = top;
  char subkey[kSubkeyNameSize];
  for (;;) {
    KeyLevel& level = levels.back();
    long rc = registry.EnumKey(level.key, level.index, subkey, sizeof subkey);
    if (rc == kRegSuccess) {
      subkey[sizeof subkey - 1] = '\0';
      // A store that reported a deletion it did not make would show the
      // same name again at the same index: count it as not removed.
      if (level.removed[0] != '\0' && EqualsNoCase(level.removed, subkey)) {
        if (!stuck(level, kRegAccessDenied)) return first;
        continue;
      }
      // A link goes alone: the walk never enters what it points to, which
      // may lie outside the tree or hold the link itself.
      if (registry.IsLink(level.key, subkey, nullptr)) {
        rc = registry.DeleteKey(level.key, subkey);
        if (rc == kRegSuccess) {
          CopyText(level.removed, sizeof level.removed, subkey);
        } else if (!stuck(level, rc)) {
          return first;
        }
        continue;
      }
      if (policy.maxLevels != 0 && levels.size() >= policy.maxLevels) {
        if (!stuck(level, kRegInvalidParam)) return first;
        continue;
      }
      ScopedKey child;
      rc = registry.OpenKey(level.key, subkey, RegAccess::kAll,
                            child.Receive(registry));
      if (rc != kRegSuccess) {
        if (!stuck(level, rc)) return first;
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
      // Unreadable here (a name too long).
      if (!stuck(level, rc)) return first;
      continue;
    }
    // The end of this key's subkeys, or a walk that cannot go on here.
    if (rc != kRegNoMoreItems) {
      if (first == kRegSuccess) first = rc;
      if (!stepOver) return first;
      level.whole = false;
    }
    if (levels.size() == 1) return first;
    KeyLevel done = std::move(levels.back());
    levels.pop_back();
    done.open.Close();  // a key is deleted closed
    KeyLevel& parent = levels.back();
    if (!done.whole) {
      parent.Kept();
      continue;
    }
    rc = registry.DeleteKey(parent.key, done.name.c_str());
    if (rc == kRegSuccess) {
      CopyText(parent.removed, sizeof parent.removed, done.name.c_str());
    } else if (!stuck(parent, rc)) {
      return first;
    }
  }
}

}  // namespace

long DeleteKeyTree(Registry& registry, RegKey parent, const char* path,
                   const KeyTreePolicy& policy) {
  if (path == nullptr) return kRegInvalidParam;
  if (policy.below != nullptr && !LiesBelow(path, policy.below)) {
    return kRegAccessDenied;
  }
  if (registry.IsLink(parent, path, nullptr)) {
    return registry.DeleteKey(parent, path);
  }
  ScopedKey top;
  long rc = registry.OpenKey(parent, path, RegAccess::kAll,
                             top.Receive(registry));
  if (rc != kRegSuccess) return rc;
  const long below = DeleteSubkeys(registry, top.get(), policy);
  top.Close();  // a key is deleted closed
  if (below != kRegSuccess && policy.stuck == StuckKey::kStop) return below;
  // With kStepOver the key itself is tried even when something below
  // stayed: the registry then refuses it.
  rc = registry.DeleteKey(parent, path);
  return below != kRegSuccess ? below : rc;
}
