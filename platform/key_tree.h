// Deleting a key with everything below it, on any registry, by one walk
// whose policy the caller states: what to do with a key that cannot be
// removed, how deep the walk may go, and what part of the registry it may
// work in. The user deletion of dovrelin (ServerConfig::DeleteKeyTree) and
// dovrelin-reg's "delete" and import lines both use it.
#ifndef DOVRELIN_PLATFORM_KEY_TREE_H_
#define DOVRELIN_PLATFORM_KEY_TREE_H_

#include <cstddef>

#include "platform/registry.h"

// What the walk does with a key it cannot remove: one it cannot open, whose
// name it cannot read, that lies too deep, that the registry refuses to
// delete, or whose deletion the registry reports but did not make.
enum class StuckKey {
  // Leave it (and so every key above it), remove everything else that can
  // go, and then say that not all went: a user's key is removed as far as
  // it can be.
  kStepOver,
  // Stop at once with the failing call's code, leaving the rest: for a
  // caller that throws its batch of changes away on failure.
  kStop,
};

struct KeyTreePolicy {
  StuckKey stuck = StuckKey::kStop;
  // Keys the walk holds open at once, the top's included: a key deeper
  // than that counts as one it cannot remove. 0: no limit (the walk keeps
  // one open key per level on the heap, so any depth can be walked).
  size_t maxLevels = 0;
  // When given, the tree must lie strictly below this key path (compared
  // without regard to case, component by component): anything else is
  // refused with kRegAccessDenied before any call. Null: anywhere below
  // the parent.
  const char* below = nullptr;
};

// Deletes the key `path` below `parent` and every key below it, deepest
// first, as `policy` says. Yields kRegSuccess when the whole tree went;
// otherwise the code of the first call that failed (with kStepOver, the
// walk went on after it, and the key `path` itself is still tried; with
// kStop nothing more was tried). A key found again at the place of one
// the registry reported deleted yields kRegAccessDenied. A `path` that
// cannot be opened yields the opener's code (kRegNotFound when missing).
// A link (Registry::IsLink) is removed alone and never walked into: what it
// points to stays, be it outside the tree or a key above the link. A
// `path` that is itself a link is removed so too.
long DeleteKeyTree(Registry& registry, RegKey parent, const char* path,
                   const KeyTreePolicy& policy);

#endif  // DOVRELIN_PLATFORM_KEY_TREE_H_
