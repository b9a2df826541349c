// The live network keys over a registry that does not hold them
// (registry_network.h).
#include "platform/registry_network.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ascii.h"
#include "platform/forwarding_registry.h"

namespace {

// Shows the machine's network settings as read-only keys under
// SYSTEM\CurrentControlSet\Services\Tcpip where the registry below stores no Tcpip key. A handle
// leads to a Slot that holds either a key of the registry below with its Place on that path, or a
// LiveKey; a null Slot stands for the root. Calls on a key look the handle up, then go to the
// registry below or are answered from the LiveKey. OpenKey and DeleteKey ask the registry below
// first and walk the live keys only after kRegNotFound. Child and ChildNames describe the same
// tree, so a change to one needs the other.
constexpr char kLiveReadOnly[] =
    "the machine's live network settings are read only";
// Longest value name the registry takes, in characters.
constexpr size_t kMaxValueName = 16383;

using Place = NetworkOverlay::Place;
using LiveKind = NetworkOverlay::LiveKind;
using LiveKey = NetworkOverlay::LiveKey;

// The sizes are compared first, which also keeps the index within b. Case is folded by UpperAscii
// alone, byte by byte.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = UpperAscii(c);
  return u;
}

// The components of a key path, empty ones skipped.
std::vector<std::string_view> Components(const char* path) {
  // The views point into `path`, which must outlive them; LiveAt also works out offsets from them.
  // "\A\\B" gives "A" and "B", and a null path gives none.
  std::vector<std::string_view> parts;
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    size_t stop = rest.find('\\');
    std::string_view part = rest.substr(0, stop);
    if (!part.empty()) parts.push_back(part);
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (stop == std::string_view::npos) break;
    rest.remove_prefix(stop + 1);
  }
  return parts;
}

// The next place on the way to Tcpip, and the name of the key there.
bool NextPlace(Place place, std::string_view name, Place* next) {
  // *next may be written even when the name does not match, and is left unset from kServices on,
  // so read it only after true. The step from Services to Tcpip is missing here because it makes a
  // live key, which is Child's work.
  switch (place) {
    case Place::kRoot:
      *next = Place::kSystem;
      return SameName(name, "SYSTEM");
    case Place::kSystem:
      *next = Place::kControlSet;
      return SameName(name, "CurrentControlSet");
    case Place::kControlSet:
      *next = Place::kServices;
      return SameName(name, "Services");
    default:
      return false;
  }
}

const char* PlaceName(Place place) {
  switch (place) {
    case Place::kSystem:
      return "SYSTEM";
    case Place::kControlSet:
      return "CurrentControlSet";
    case Place::kServices:
      return "Services";
    default:
      return "";
  }
}

// Interfaces whose names differ only in case show as the first of them.
bool FirstOfItsName(const NetInfo& net, size_t i) {
  // With "eth0" at 0 and "ETH0" at 1, index 1 gives false. Child picks the first match too, so the
  // listed name and the opened key are the same interface.
  for (size_t j = 0; j < i; ++j) {
    if (SameName(net.interfaces[j].name, net.interfaces[i].name)) return false;
  }
  return true;
}

struct LiveValue {
  const char* name;
  uint32_t type;
  std::string data;
};

// The order of the values here is the index order LiveEnumValue shows. Placeholders, Tcpip and
// Interfaces have no values.
std::vector<LiveValue> ValuesOf(const LiveKey& key) {
  std::vector<LiveValue> values;
  auto text = [](const std::string& s) {
    // The extra byte takes in the terminator, which counts as data: "host" is stored as 5 bytes.
    return std::string(s.c_str(), s.size() + 1);
  };
  if (key.kind == LiveKind::kParameters) {
    values.push_back({"Hostname", kRegSz, text(key.net->hostName)});
    values.push_back({"Domain", kRegSz, text(key.net->domain)});
  } else if (key.kind == LiveKind::kInterface) {
    std::string multi;
    // Each address ends with a NUL and one more NUL ends the list: "a" and "bc" would give 2 + 3 +
    // 1 = 6 bytes. An interface without addresses gives a single NUL.
    for (const std::string& a : key.net->interfaces[key.interface].ipv4) {
      multi.append(a);
      multi.push_back('\0');
    }
    multi.push_back('\0');
    values.push_back({"IPAddress", kRegMultiSz, multi});
    values.push_back({"Domain", kRegSz, std::string(1, '\0')});
  }
  return values;
}

// Copies a value's type and data out as QueryValue and EnumValue do.
long CopyOut(const LiveValue& v, uint32_t* type, void* data, uint32_t* size) {
  const uint32_t bytes = static_cast<uint32_t>(v.data.size());
  if (type != nullptr) *type = v.type;
  // A null buffer asks for the type and size only and succeeds. With a buffer that is too small,
  // nothing is copied and *size gets the need: 5 bytes of data against a *size of 4 give
  // kRegMoreData and 5.
  if (data != nullptr) {
    if (size == nullptr) return kRegInvalidParam;
    if (*size < bytes) {
      *size = bytes;
      return kRegMoreData;
    }
    std::memcpy(data, v.data.data(), bytes);
  }
  if (size != nullptr) *size = bytes;
  return kRegSuccess;
}

}  // namespace

// Runs for every key opened from the root: no copies.
Place PlaceBelow(Place place, const char* path) {
  // A null path names the key itself, and nothing below kElsewhere leads back to the live path.
  if (place == Place::kElsewhere || path == nullptr) return place;
  for (const char* p = path; *p != '\0';) {
    if (*p == '\\') {
      ++p;
      continue;
    }
    const char* end = std::strchr(p, '\\');
    if (end == nullptr) end = p + std::strlen(p);
    Place next;
    // From kRoot, "SYSTEM\CurrentControlSet" ends at kControlSet and "SYSTEM\Other" at kElsewhere.
    // A stored Tcpip key is also kElsewhere, since NextPlace has no step from kServices, so no
    // live keys are shown below it.
    if (!NextPlace(place, std::string_view(p, end - p), &next)) {
      return Place::kElsewhere;
    }
    place = next;
    p = end;
  }
  return place;
}

// belowRoot_ is read through below_, so below_ must be declared before it: members are initialised
// in the order of their declaration.
NetworkOverlay::NetworkOverlay(std::unique_ptr<Registry> below,
                               std::string name, Source source)
    : below_(std::move(below)),
      belowRoot_(below_->Root()),
      name_(std::move(name)),
      source_(std::move(source)) {}

// Closes the keys that callers left open while below_ still exists. Live keys have no handle
// below.
NetworkOverlay::~NetworkOverlay() {
  handles_.ForEachOpen([this](Slot& s) {
    if (s.below != nullptr) below_->CloseKey(s.below);
  });
}

// Keeps the reason, with the registry's name in front, and hands the code back so that callers can
// fail in one return. Ordinary answers such as kRegNotFound are returned without it.
long NetworkOverlay::Failed(long code, const char* why) {
  ownFailure_ = true;
  failure_ = name_ + ": " + why;
  return code;
}

long NetworkOverlay::InvalidHandle() {
  return Failed(kRegInvalidHandle, "invalid key handle");
}

// `below` and `live` are not both set: a stored key comes with its handle and Place, a live key
// with a null handle and kElsewhere. The slot takes over `below`, which CloseKey or the destructor
// closes.
RegKey NetworkOverlay::NewHandle(RegKey below, Place place,
                                 std::unique_ptr<LiveKey> live) {
  RegKey key;
  Slot& s = handles_.Add(&key);
  s.below = below;
  s.place = place;
  s.live = std::move(live);
  return key;
}

// --- the live keys ---------------------------------------------------------

std::unique_ptr<LiveKey> NetworkOverlay::Child(Place place, const LiveKey* from,
                                               std::string_view name) const {
  auto key = std::make_unique<LiveKey>();
  // `place` counts only when the step starts from a stored key (`from` is null); a placeholder
  // carries its own.
  if (from == nullptr || from->kind == LiveKind::kPlaceholder) {
    if (from != nullptr) place = from->place;
    if (place == Place::kServices) {
      if (!SameName(name, "Tcpip")) return nullptr;
      key->kind = LiveKind::kTcpip;
      key->name = "Tcpip";
      // The settings are read at this step and shared by the keys reached from here. An open
      // handle therefore keeps showing the same settings, and a new walk through Tcpip reads them
      // afresh.
      key->net = std::make_shared<const NetInfo>(source_());
      return key;
    }
    Place next;
    if (!NextPlace(place, name, &next)) return nullptr;
    key->place = next;
    key->name = PlaceName(next);
    return key;
  }
  key->net = from->net;
  switch (from->kind) {
    case LiveKind::kTcpip:
      if (!SameName(name, "Parameters")) return nullptr;
      key->kind = LiveKind::kParameters;
      key->name = "Parameters";
      return key;
    case LiveKind::kParameters:
      if (!SameName(name, "Interfaces")) return nullptr;
      key->kind = LiveKind::kInterfaces;
      key->name = "Interfaces";
      return key;
    case LiveKind::kInterfaces:
      for (size_t i = 0; i < from->net->interfaces.size(); ++i) {
        // The first of the interfaces of this name, in any case.
        if (SameName(from->net->interfaces[i].name, name)) {
          key->kind = LiveKind::kInterface;
          key->name = from->net->interfaces[i].name;
          // The index stays valid because the key shares the same const NetInfo.
          key->interface = i;
          return key;
        }
      }
      return nullptr;
    default:
      return nullptr;
  }
}

std::vector<std::string> NetworkOverlay::ChildNames(const LiveKey& key) const {
  std::vector<std::string> names;
  switch (key.kind) {
    case LiveKind::kPlaceholder:
      // Adding 1 relies on the Place values being declared in path order: a placeholder at kSystem
      // must give kControlSet, whose name is "CurrentControlSet".
      names.push_back(
          key.place == Place::kServices
              ? "Tcpip"
              : PlaceName(static_cast<Place>(static_cast<int>(key.place) + 1)));
      break;
    case LiveKind::kTcpip:
      names.push_back("Parameters");
      break;
    case LiveKind::kParameters:
      names.push_back("Interfaces");
      break;
    case LiveKind::kInterfaces:
      for (size_t i = 0; i < key.net->interfaces.size(); ++i) {
        if (FirstOfItsName(*key.net, i)) {
          names.push_back(key.net->interfaces[i].name);
        }
      }
      // Duplicates were dropped under the same folding, so no two names compare equal and the
      // order is definite. As a handle's settings do not change, a walk by index sees the same
      // list at each call.
      std::sort(names.begin(), names.end(),
                [](const std::string& a, const std::string& b) {
                  return Upper(a) < Upper(b);
                });
      break;
    case LiveKind::kInterface:
      break;
  }
  return names;
}

// Walks `path` through live keys. Starting from a key of the registry
// below, the walk makes the live Tcpip key only when the registry below has
// no Tcpip key there (it was asked for the whole path and found none, but
// the path may go on below a stored Tcpip key).
std::unique_ptr<LiveKey> NetworkOverlay::LiveAt(RegKey parent, Place place,
                                                const LiveKey* from,
                                                const char* path, long* rc) {
  *rc = kRegSuccess;
  // A null result with *rc at kRegSuccess means that no live key has this path; any other *rc is a
  // failure of the registry below.
  if (from == nullptr && place == Place::kElsewhere) return nullptr;
  // kServices is left out because NextPlace knows no step from there and would turn "Tcpip" away.
  if (from == nullptr && place != Place::kServices) {
    // A path whose first component leads away from Tcpip (every account's
    // path) is no live key: known without taking the path apart (which,
    // with its allocations, was 6% of a stream of adds).
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
    const std::string_view first = rest.substr(0, rest.find('\\'));
    Place next;
    if (!NextPlace(place, first, &next)) return nullptr;
  }
  const std::vector<std::string_view> parts = Components(path);
  std::unique_ptr<LiveKey> cur;
  const char* at = path != nullptr ? path : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    const LiveKey* base = cur != nullptr ? cur.get() : from;
    const bool onTheWay =
        base == nullptr || base->kind == LiveKind::kPlaceholder;
    const Place where = base != nullptr ? base->place : place;
    // When Tcpip is the last component, the registry below has already been asked for exactly this
    // key. A walk that starts from a live key has no stored parent to ask.
    if (onTheWay && where == Place::kServices && SameName(parts[i], "Tcpip") &&
        from == nullptr && i + 1 < parts.size()) {
      // Asked before the settings are read.
      const size_t end =
          static_cast<size_t>(parts[i].data() - at) + parts[i].size();
      // The prefix of `path` up to and including Tcpip: for "Tcpip\Parameters" below Services,
      // offset 0 plus length 5 gives "Tcpip".
      const std::string tcpip(at, end);
      RegKey stored = nullptr;
      const long found =
          Below().OpenKey(parent, tcpip.c_str(), RegAccess::kRead, &stored);
      // A stored Tcpip key hides the live one as a whole, even when it lacks the rest of the path;
      // the handle was only needed to learn that it exists.
      if (found == kRegSuccess) {
        below_->CloseKey(stored);
        return nullptr;
      }
      // Passed on, because whether a stored Tcpip key exists is not known: a locked store must not
      // look like one without the key.
      if (found != kRegNotFound) {
        *rc = found;
        return nullptr;
      }
    }
    std::unique_ptr<LiveKey> next = Child(place, base, parts[i]);
    if (next == nullptr) return nullptr;
    cur = std::move(next);
  }
  if (cur == nullptr && from != nullptr) {
    // The path names the live key itself.
    cur = std::make_unique<LiveKey>(*from);
  }
  return cur;
}

// --- the calls -------------------------------------------------------------

long NetworkOverlay::OpenKey(RegKey parent, const char* path, RegAccess access,
                             RegKey* out) {
  if (out != nullptr) *out = nullptr;  // a failed open leaves no key
  Slot* from = nullptr;
  if (!Lookup(parent, &from)) return InvalidHandle();
  long rc = kRegSuccess;
  if (out == nullptr) return Failed(kRegInvalidParam, "no place for the key");
  if (from == nullptr || from->live == nullptr) {
    RegKey key = nullptr;
    rc = Below().OpenKey(BelowKey(from), path, access, &key);
    const Place place = PlaceOf(from);
    // The handle remembers its place, so that opening SYSTEM first and
    // "CurrentControlSet\Services\Tcpip" from it still finds the live key.
    if (rc == kRegSuccess) {
      *out = NewHandle(key, PlaceBelow(place, path), nullptr);
      return kRegSuccess;
    }
    // Only a key that is missing on the way to Tcpip can be a live one; other failures of the
    // registry below are the answer.
    if (rc != kRegNotFound || place == Place::kElsewhere) return rc;
  }
  // `access` plays no part for a live key: one opened for writing opens too, and the write itself
  // is refused later. LiveAt resets rc, so the kRegNotFound from above does not linger.
  std::unique_ptr<LiveKey> live =
      LiveAt(BelowKey(from), PlaceOf(from),
             from != nullptr ? from->live.get() : nullptr, path, &rc);
  if (rc != kRegSuccess) return rc;
  if (live == nullptr) return kRegNotFound;
  *out = NewHandle(nullptr, Place::kElsewhere, std::move(live));
  return kRegSuccess;
}

long NetworkOverlay::CreateKey(RegKey parent, const char* path, RegKey* out,
                               bool* created) {
  if (out != nullptr) *out = nullptr;  // a failed create leaves no key
  Slot* from = nullptr;
  if (!Lookup(parent, &from)) return InvalidHandle();
  long rc = kRegSuccess;
  // Below a live key even a name that already exists is refused.
  if (from != nullptr && from->live != nullptr) {
    if (out == nullptr) return Failed(kRegInvalidParam, "no place for the key");
    if (created != nullptr) *created = false;
    return Failed(kRegAccessDenied, kLiveReadOnly);
  }
  const Place place = PlaceOf(from);
  RegKey key = nullptr;
  // Parents that exist only as placeholders do not stand in the way, as the path goes to the
  // registry below. Once a Tcpip key is created there, later opens find it instead of the live
  // one, while live handles already open stay live.
  rc = Below().CreateKey(BelowKey(from), path, out != nullptr ? &key : nullptr,
                         created);
  if (rc != kRegSuccess) return rc;
  *out = NewHandle(key, PlaceBelow(place, path), nullptr);
  return kRegSuccess;
}

long NetworkOverlay::QueryValue(RegKey key, const char* name, uint32_t* type,
                                void* data, uint32_t* size) {
  Slot* slot = nullptr;
  if (!Lookup(key, &slot)) return InvalidHandle();
  if (slot == nullptr || slot->live == nullptr) {
    return Below().QueryValue(BelowKey(slot), name, type, data, size);
  }
  return LiveQueryValue(*slot->live, name, type, data, size);
}

long NetworkOverlay::QueryValues(RegKey key, RegValueRead* reads,
                                 size_t count) {
  Slot* slot = nullptr;
  // An unknown handle takes the same way as a live key: QueryValue then answers kRegInvalidHandle
  // for each read.
  if (Lookup(key, &slot) && (slot == nullptr || slot->live == nullptr)) {
    return Below().QueryValues(BelowKey(slot), reads, count);
  }
  return Registry::QueryValues(key, reads, count);  // value by value
}

long NetworkOverlay::LiveQueryValue(const LiveKey& key, const char* name,
                                    uint32_t* type, void* data,
                                    uint32_t* size) {
  // A null name stands for the empty one, which no live value has.
  const std::string_view wanted = name != nullptr ? name : "";
  for (const LiveValue& v : ValuesOf(key)) {
    if (SameName(v.name, wanted)) return CopyOut(v, type, data, size);
  }
  return kRegNotFound;
}

// Refuses to write through a live key: *refused then, with the result.
long NetworkOverlay::RefuseWrite(Slot* slot, bool* refused) {
  *refused = slot != nullptr && slot->live != nullptr;
  return *refused ? Failed(kRegAccessDenied, kLiveReadOnly) : kRegSuccess;
}

// Runs as a batch of one outside any transaction, so single and grouped writes share the same
// checks.
long NetworkOverlay::SetValue(RegKey key, const char* name, uint32_t type,
                              const void* data, uint32_t size) {
  const RegValueWrite value = {name, type, data, size};
  return SetValuesIn(nullptr, key, &value, 1);
}

namespace {

// A transaction of the registry below whose writes of several values name
// the overlay's handles.
class OverlayTransaction final : public ForwardingTransaction {
 public:
  // Keeps a reference to the overlay, which must outlive the transaction.
  OverlayTransaction(NetworkOverlay& overlay,
                     std::unique_ptr<RegTransaction> below)
      : ForwardingTransaction(std::move(below)), overlay_(overlay) {}
  long SetValues(RegKey key, const RegValueWrite* values,
                 size_t count) override {
    // The key is a handle of the overlay and means nothing to the transaction below; SetValuesIn
    // translates it before writing.
    return overlay_.SetValuesIn(&inner(), key, values, count);
  }

 private:
  NetworkOverlay& overlay_;
};

}  // namespace

long NetworkOverlay::Begin(std::unique_ptr<RegTransaction>* transaction) {
  std::unique_ptr<RegTransaction> below;
  long rc = Below().Begin(&below);
  // Success without a transaction is passed on as it is, so callers must test the pointer as well
  // as the code.
  if (rc != kRegSuccess || below == nullptr) {
    transaction->reset();
    return rc;
  }
  *transaction = std::make_unique<OverlayTransaction>(*this, std::move(below));
  return kRegSuccess;
}

// A null `transaction` means a write outside any transaction. For a live key nothing is written;
// the loop only decides which refusal is given, so a bad value gets kRegInvalidParam and a good
// one kRegAccessDenied.
long NetworkOverlay::SetValuesIn(RegTransaction* transaction, RegKey key,
                                 const RegValueWrite* values, size_t count) {
  Slot* slot = nullptr;
  if (!Lookup(key, &slot)) return InvalidHandle();
  if (slot == nullptr || slot->live == nullptr) {
    return WriteValues(Below(), transaction, BelowKey(slot), values, count);
  }
  // The registry's own checks of the values come first.
  for (size_t i = 0; i < count; ++i) {
    const char* name = values[i].name != nullptr ? values[i].name : "";
    // A name of 16383 characters passes and one of 16384 does not.
    if (std::strlen(name) > kMaxValueName) {
      return Failed(kRegInvalidParam,
                    "value name longer than 16383 characters");
    }
    if (values[i].data == nullptr && values[i].size > 0) {
      return Failed(kRegInvalidParam, "value without data");
    }
  }
  bool refused = false;
  return RefuseWrite(slot, &refused);
}

long NetworkOverlay::DeleteValue(RegKey key, const char* name) {
  Slot* slot = nullptr;
  if (!Lookup(key, &slot)) return InvalidHandle();
  long rc = kRegSuccess;
  bool refused = false;
  // A live key refuses before the name is looked at, so deleting a missing value also gives
  // kRegAccessDenied.
  rc = RefuseWrite(slot, &refused);
  if (refused) return rc;
  return Below().DeleteValue(BelowKey(slot), name);
}

long NetworkOverlay::EnumKey(RegKey key, uint32_t index, char* name,
                             uint32_t size) {
  Slot* slot = nullptr;
  if (!Lookup(key, &slot)) return InvalidHandle();
  if (slot == nullptr || slot->live == nullptr) {
    return Below().EnumKey(BelowKey(slot), index, name, size);
  }
  return LiveEnumKey(*slot->live, index, name, size);
}

long NetworkOverlay::LiveEnumKey(const LiveKey& key, uint32_t index, char* name,
                                 uint32_t size) {
  if (name == nullptr) return Failed(kRegInvalidParam, "no name buffer");
  const std::vector<std::string> names = ChildNames(key);
  // The end of the list is tested before the buffer, so a walk ends with kRegNoMoreItems however
  // small the buffer is.
  if (index >= names.size()) return kRegNoMoreItems;
  const std::string& found = names[index];
  // "eth0" needs a size of 5. With less, the buffer stays untouched and the caller is not told the
  // length needed.
  if (found.size() + 1 > size) return kRegMoreData;
  std::memcpy(name, found.c_str(), found.size() + 1);
  return kRegSuccess;
}

long NetworkOverlay::EnumValue(RegKey key, uint32_t index, char* name,
                               uint32_t* nameSize, uint32_t* type, void* data,
                               uint32_t* dataSize) {
  Slot* slot = nullptr;
  if (!Lookup(key, &slot)) return InvalidHandle();
  if (slot == nullptr || slot->live == nullptr) {
    return Below().EnumValue(BelowKey(slot), index, name, nameSize, type, data,
                             dataSize);
  }
  return LiveEnumValue(*slot->live, index, name, nameSize, type, data,
                       dataSize);
}

long NetworkOverlay::LiveEnumValue(const LiveKey& key, uint32_t index,
                                   char* name, uint32_t* nameSize,
                                   uint32_t* type, void* data,
                                   uint32_t* dataSize) {
  if (name == nullptr || nameSize == nullptr) {
    return Failed(kRegInvalidParam, "no name buffer");
  }
  const std::vector<LiveValue> values = ValuesOf(key);
  if (index >= values.size()) return kRegNoMoreItems;
  const LiveValue& v = values[index];
  const size_t len = std::strlen(v.name);
  // *nameSize counts the terminator on the way in but not on the way out: "Domain" needs 7 and
  // returns 6. When the name does not fit, *nameSize is left as it was.
  if (len + 1 > *nameSize) return kRegMoreData;
  std::memcpy(name, v.name, len + 1);
  *nameSize = static_cast<uint32_t>(len);
  // The name and its length are already written if the data does not fit. Before trying again the
  // caller must reset *nameSize, or the 6 left by "Domain" fails the test for 7.
  return CopyOut(v, type, data, dataSize);
}

long NetworkOverlay::DeleteKey(RegKey parent, const char* path) {
  Slot* from = nullptr;
  if (!Lookup(parent, &from)) return InvalidHandle();
  long rc = kRegSuccess;
  if (from == nullptr || from->live == nullptr) {
    rc = Below().DeleteKey(BelowKey(from), path);
    // Nothing stored was deleted, but the path may name a live key, which must be refused rather
    // than called missing.
    if (rc != kRegNotFound || PlaceOf(from) == Place::kElsewhere) return rc;
  } else if (path == nullptr || path[0] == '\0') {
    // An empty path would make LiveAt return the live key itself, so it is caught here with a
    // reason of its own.
    return Failed(kRegAccessDenied, "a key cannot delete itself");
  }
  // Looked up only to choose the answer: kRegNotFound when there is no such live key,
  // kRegAccessDenied when there is one.
  std::unique_ptr<LiveKey> live =
      LiveAt(BelowKey(from), PlaceOf(from),
             from != nullptr ? from->live.get() : nullptr, path, &rc);
  if (rc != kRegSuccess) return rc;
  if (live == nullptr) return kRegNotFound;
  return Failed(kRegAccessDenied, kLiveReadOnly);
}

long NetworkOverlay::CloseKey(RegKey key) {
  Slot* slot = nullptr;
  if (!Lookup(key, &slot)) return InvalidHandle();
  if (slot == nullptr) return kRegSuccess;  // the root, never closed
  // Copied out first, because the slot must not be used after Remove. The overlay's handle is
  // given up whatever the registry below answers to the close.
  RegKey below = slot->below;
  handles_.Remove(key);
  return below != nullptr ? Below().CloseKey(below) : kRegSuccess;
}
