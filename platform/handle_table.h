// HandleTable: the key handles a registry of this program hands out (the
// SQLite store, the network overlay), each naming a slot that holds what the
// registry knows of the key. Slots are reused; a generation in each handle
// tells a closed handle from the one now in its slot, so a stale handle is
// refused instead of reaching another key. The codes 0 (null) and 1 (the
// root, kRootCode) name no slot.
#ifndef DOVRELIN_PLATFORM_HANDLE_TABLE_H_
#define DOVRELIN_PLATFORM_HANDLE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/registry.h"

template <typename T>
class HandleTable {
 public:
  // The handle of the root key of the registry that owns the table.
  static constexpr uintptr_t kRootCode = 1;

  // A free slot, its value as T() makes it, and the handle naming it.
  T& Add(RegKey* key) {
    uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      index = static_cast<uint32_t>(entries_.size());
      entries_.emplace_back();
    }
    Entry& e = entries_[index];
    e.used = true;
    *key = reinterpret_cast<RegKey>(
        (static_cast<uintptr_t>(e.gen) << kIndexBits) |
        (static_cast<uintptr_t>(index) + kFirstSlotCode));
    return e.value;
  }

  // The value of the open handle `key`; null for the root, a closed handle
  // and anything this table never handed out. Inline: every call on a key
  // starts here.
  T* Find(RegKey key) {
    const uintptr_t code = reinterpret_cast<uintptr_t>(key);
    const uintptr_t low = code & kIndexMask;
    if (low < kFirstSlotCode) return nullptr;
    const size_t index = static_cast<size_t>(low - kFirstSlotCode);
    if (index >= entries_.size()) return nullptr;
    Entry& e = entries_[index];
    if (!e.used || e.gen != static_cast<uint32_t>(code >> kIndexBits)) {
      return nullptr;
    }
    return &e.value;
  }

  // Closes the open handle `key` (found by Find): its slot's value is made
  // T() again and the slot is free for the next Add, under a new
  // generation.
  void Remove(RegKey key) {
    const size_t index = static_cast<size_t>(
        (reinterpret_cast<uintptr_t>(key) & kIndexMask) - kFirstSlotCode);
    Entry& e = entries_[index];
    e.used = false;
    e.value = T();
    e.gen = (e.gen + 1) & kGenerationMask;
    if (e.gen == 0) e.gen = 1;
    free_.push_back(static_cast<uint32_t>(index));
  }

  // Calls f(value) for the value of every handle still open (for the
  // owner's destructor: handles the caller never closed).
  template <typename F>
  void ForEachOpen(F&& f) {
    for (Entry& e : entries_) {
      if (e.used) f(e.value);
    }
  }

 private:
  // Handles: (generation << kIndexBits) | (slot + kFirstSlotCode), so that
  // a handle fits a pointer on 32-bit builds too.
  static constexpr uintptr_t kFirstSlotCode = 2;
  static constexpr unsigned kIndexBits = sizeof(uintptr_t) >= 8 ? 32 : 24;
  static constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;
  static constexpr uint32_t kGenerationMask =
      static_cast<uint32_t>(~uintptr_t{0} >> kIndexBits);

  struct Entry {
    uint32_t gen = 1;
    bool used = false;
    T value{};
  };

  std::vector<Entry> entries_;
  std::vector<uint32_t> free_;
};

#endif  // DOVRELIN_PLATFORM_HANDLE_TABLE_H_
