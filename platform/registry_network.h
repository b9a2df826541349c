// The machine's live network settings as registry keys, over a registry that
// does not hold them (the SQLite store of platforms other than Windows,
// where Windows itself keeps these keys). While the registry below holds no
// key SYSTEM\CurrentControlSet\Services\Tcpip, that key and the keys below
// it are made up from the machine's own settings (platform/netinfo.h) and
// are read only:
//   Tcpip\Parameters                          Hostname, Domain
//   Tcpip\Parameters\Interfaces\<interface>   IPAddress, Domain
// SYSTEM, CurrentControlSet and Services stand in as empty placeholders
// where the registry below lacks them. The live keys are reached by path and
// enumerate among themselves, but are not listed among the subkeys of the
// registry's own keys. Every other key, and every call on one, is the
// registry's below; a stored Tcpip key hides the live settings.
//
// Registry::Machine() puts this overlay over the store on Linux
// (registry_machine_posix.cc); the store itself knows no key path.
#ifndef DOVRELIN_PLATFORM_REGISTRY_NETWORK_H_
#define DOVRELIN_PLATFORM_REGISTRY_NETWORK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle_table.h"
#include "platform/netinfo.h"
#include "platform/registry.h"

class NetworkOverlay final : public Registry {
 public:
  // Where the live settings come from: read once each time the Tcpip key is
  // opened.
  using Source = std::function<NetInfo()>;

  // The overlay over `below`. `name` begins the reasons of the overlay's own
  // refusals (the store's file, as the store's reasons begin).
  NetworkOverlay(std::unique_ptr<Registry> below, std::string name,
                 Source source);
  ~NetworkOverlay() override;
  NetworkOverlay(const NetworkOverlay&) = delete;
  NetworkOverlay& operator=(const NetworkOverlay&) = delete;

  RegKey Root() override { return reinterpret_cast<RegKey>(kRootCode); }
  long OpenKey(RegKey parent, const char* path, RegAccess access,
               RegKey* out) override;
  long CreateKey(RegKey parent, const char* path, RegKey* out,
                 bool* created) override;
  long QueryValue(RegKey key, const char* name, uint32_t* type, void* data,
                  uint32_t* size) override;
  // A stored key's values in one call of the store below (the values of a
  // listed user: one pass through the overlay instead of five).
  long QueryValues(RegKey key, RegValueRead* reads, size_t count) override;
  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override;
  // Writes several values of `key` (a handle of this overlay) in
  // `transaction`, a transaction of the registry below (Begin), or one by
  // one without one. A live key refuses them.
  long SetValuesIn(RegTransaction* transaction, RegKey key,
                   const RegValueWrite* values, size_t count);
  long DeleteValue(RegKey key, const char* name) override;
  long EnumKey(RegKey key, uint32_t index, char* name, uint32_t size) override;
  long EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize,
                 uint32_t* type, void* data, uint32_t* dataSize) override;
  long DeleteKey(RegKey parent, const char* path) override;
  long CloseKey(RegKey key) override;

  // The registry below's own powers, passed through: its transactions (whose
  // writes of several values go through this overlay's handles, see
  // SetValuesIn) and its read snapshots.
  long Begin(std::unique_ptr<RegTransaction>* transaction) override;
  std::unique_ptr<RegSnapshot> Snapshot() override {
    return Below().Snapshot();
  }
  long BackUp(const std::string& file) override { return Below().BackUp(file); }
  long Restore(const std::string& file) override {
    return Below().Restore(file);
  }
  std::string LastFailure() const override {
    return ownFailure_ ? failure_ : below_->LastFailure();
  }

  // Where a key lies on the way to the live Tcpip key.
  enum class Place : uint8_t {
    kElsewhere,
    kRoot,
    kSystem,
    kControlSet,
    kServices
  };
  enum class LiveKind : uint8_t {
    kPlaceholder,
    kTcpip,
    kParameters,
    kInterfaces,
    kInterface
  };
  struct LiveKey {
    LiveKind kind = LiveKind::kPlaceholder;
    Place place = Place::kElsewhere;  // of a placeholder
    std::string name;
    std::shared_ptr<const NetInfo> net;
    size_t interface = 0;  // of an interface key
  };

 private:
  // The root's handle; the other handles name slots of handles_.
  static constexpr uintptr_t kRootCode = 1;

  // A key this overlay handed out: one of the registry below (`below`) or a
  // live one (`live`).
  struct Slot {
    RegKey below = nullptr;
    Place place = Place::kElsewhere;
    std::unique_ptr<LiveKey> live;
  };

  // Every call that reaches the registry below lets its failure speak.
  Registry& Below() {
    ownFailure_ = false;
    return *below_;
  }
  long Failed(long code, const char* why);
  // The slot `key` names, null for the root (whose place is kRoot); false
  // when `key` is no open handle of this overlay.
  bool Lookup(RegKey key, Slot** slot) {
    *slot = nullptr;
    if (reinterpret_cast<uintptr_t>(key) == kRootCode) return true;
    *slot = handles_.Find(key);
    return *slot != nullptr;
  }
  __attribute__((noinline)) long InvalidHandle();
  RegKey BelowKey(const Slot* slot) const {
    return slot != nullptr ? slot->below : belowRoot_;
  }
  static Place PlaceOf(const Slot* slot) {
    return slot != nullptr ? slot->place : Place::kRoot;
  }
  RegKey NewHandle(RegKey below, Place place, std::unique_ptr<LiveKey> live);
  // The live key `path` names below the key of the registry below at
  // `place` (`parent`), or below the live key `from`: null when there is
  // none. *rc is set when the registry below failed on the way.
  std::unique_ptr<LiveKey> LiveAt(RegKey parent, Place place,
                                  const LiveKey* from, const char* path,
                                  long* rc);
  std::unique_ptr<LiveKey> Child(Place place, const LiveKey* from,
                                 std::string_view name) const;
  std::vector<std::string> ChildNames(const LiveKey& key) const;
  long RefuseWrite(Slot* slot, bool* refused);
  // The calls on live keys, apart from the calls' way through to the
  // registry below, which every key but these takes (kept out of line: the
  // way through then saves no registers and ends in a jump).
  __attribute__((noinline)) long LiveQueryValue(const LiveKey& key,
                                                const char* name,
                                                uint32_t* type, void* data,
                                                uint32_t* size);
  __attribute__((noinline)) long LiveEnumKey(const LiveKey& key, uint32_t index,
                                             char* name, uint32_t size);
  __attribute__((noinline)) long LiveEnumValue(const LiveKey& key,
                                               uint32_t index, char* name,
                                               uint32_t* nameSize,
                                               uint32_t* type, void* data,
                                               uint32_t* dataSize);

  std::unique_ptr<Registry> below_;
  RegKey belowRoot_;  // never closed, never changes
  std::string name_;
  Source source_;
  HandleTable<Slot> handles_;
  bool ownFailure_ = false;
  std::string failure_;
};

// The place of the key `path` names below a key at `place`.
NetworkOverlay::Place PlaceBelow(NetworkOverlay::Place place, const char* path);

#endif  // DOVRELIN_PLATFORM_REGISTRY_NETWORK_H_
