// Composition of key paths and the key openers of ServerConfig.
#include "config/key_paths.h"

#include <cstring>

#include "config/server_config.h"

namespace {

// A literal piece of a path and its length.
struct Piece {
  const char* text;
  size_t length;
};

template <size_t N>
constexpr Piece Literal(const char (&text)[N]) {
  return {text, N - 1};
}

// A path is "Software\Orvane\" and the product key, then `middle`; a
// template with names goes on with the first name, `between` and the second
// name (two-name templates only), and ends with `tail`.
struct PathTemplate {
  RegPathKind kind;
  int names;  // how many names the template needs (0, 1 or 2)
  Piece middle;
  Piece between;
  Piece tail;
};

constexpr Piece kRootPiece = Literal("Software\\Orvane\\");
constexpr Piece kNoPiece = Literal("");
constexpr Piece kDomains = Literal("\\Domains\\");

constexpr PathTemplate kTemplates[] = {
    {kPathGlobal, 0, Literal("\\Global"), kNoPiece, kNoPiece},
    {kPathHostList, 0, Literal("\\Domains"), kNoPiece, kNoPiece},
    {kPathHost, 1, kDomains, kNoPiece, kNoPiece},
    {kPathUserList, 1, kDomains, kNoPiece, Literal("\\Users")},
    {kPathUser, 2, kDomains, Literal("\\Users\\"), kNoPiece},
    {kPathAddressList, 0, Literal("\\Address"), kNoPiece, kNoPiece},
    {kPathAddress, 1, Literal("\\Address\\"), kNoPiece, kNoPiece},
    {kPathDirList, 1, kDomains, kNoPiece, Literal("\\Dirs")},
    {kPathDir, 2, kDomains, Literal("\\Dirs\\"), kNoPiece},
    {kPathGroupList, 1, kDomains, kNoPiece, Literal("\\Groups")},
    {kPathGroup, 2, kDomains, Literal("\\Groups\\"), kNoPiece},
    {kPathCommandList, 1, kDomains, kNoPiece, Literal("\\Commands")},
    {kPathCommand, 2, kDomains, Literal("\\Commands\\"), kNoPiece},
};

// The hive key: every kind not in the table.
constexpr PathTemplate kHiveTemplate = {0, 0, kNoPiece, kNoPiece, kNoPiece};

const PathTemplate& TemplateOf(RegPathKind kind) {
  for (const PathTemplate& t : kTemplates) {
    if (t.kind == (kind & kPathKindMask)) return t;
  }
  return kHiveTemplate;
}

char* Put(char* out, const char* text, size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}

}  // namespace

char* BuildKeyPath(char* buffer, RegPathKind kind, const char* first,
                   const char* second, size_t capacity) {
  if (buffer == nullptr) return nullptr;
  if (capacity == 0) return buffer;  // not even room for the empty text
  buffer[0] = '\0';

  const Piece product = (kind & kMailHiveBit) ? Literal(kMailProductKey)
                                              : Literal(kServerProductKey);
  const PathTemplate& t = TemplateOf(kind);
  if (t.names >= 1 && first == nullptr) return buffer;
  if (t.names >= 2 && second == nullptr) return buffer;
  // A name the template does not use is never read.
  if (first == nullptr) first = "";
  if (second == nullptr) second = "";

  // The whole path and its terminator must fit; nothing is cut short. A
  // name is measured no further than the room left for it.
  size_t length = kRootPiece.length + product.length + t.middle.length +
                   t.between.length + t.tail.length;
  if (length >= capacity) return buffer;
  size_t firstLength = 0;
  size_t secondLength = 0;
  if (t.names >= 1) {
    firstLength = strnlen(first, capacity - length);
    if (firstLength >= capacity - length) return buffer;
    length += firstLength;
  }
  if (t.names >= 2) {
    secondLength = strnlen(second, capacity - length);
    if (secondLength >= capacity - length) return buffer;
    length += secondLength;
  }

  char* out = Put(buffer, kRootPiece.text, kRootPiece.length);
  out = Put(out, product.text, product.length);
  out = Put(out, t.middle.text, t.middle.length);
  if (t.names >= 1) out = Put(out, first, firstLength);
  if (t.names >= 2) {
    out = Put(out, t.between.text, t.between.length);
    out = Put(out, second, secondLength);
  }
  out = Put(out, t.tail.text, t.tail.length);
  *out = '\0';
  return buffer;
}

long ServerConfig::OpenPath(const char* path, uint32_t access,
                            ScopedKey* out, bool* created) {
  if (out == nullptr) return kRegInvalidParam;
  RegKey* slot = out->Receive(registry);
  if (created != nullptr) *created = false;
  if (path == nullptr || path[0] == '\0') return kRegInvalidData;
  switch (access & kAccessMask) {
    case kAccessRead:
      return registry.OpenKey(registryRoot, path, RegAccess::kRead, slot);
    case kAccessFull:
      return registry.OpenKey(registryRoot, path, RegAccess::kAll, slot);
    case kAccessCreate:
      return registry.CreateKey(registryRoot, path, slot, created);
    default:
      return kRegInvalidData;
  }
}

namespace {

// The path kind of an opener: its own kind in the hive the access code's
// mail-hive bit selects.
RegPathKind InHive(RegPathKind kind, uint32_t access) {
  return kind | (access & kMailHiveBit);
}

}  // namespace

long ServerConfig::OpenGlobalKey(ScopedKey* out, uint32_t access) {
  char path[kKeyPathSize];
  BuildKeyPath(path, InHive(kPathGlobal, access), nullptr, nullptr,
               sizeof path);
  return OpenPath(path, access, out);
}

long ServerConfig::OpenHostKey(ScopedKey* out, const char* host,
                               uint32_t access) {
  char path[kKeyPathSize];
  BuildKeyPath(path, InHive(kPathHost, access), host, nullptr, sizeof path);
  return OpenPath(path, access, out);
}

long ServerConfig::OpenAddressKey(ScopedKey* out, const char* address,
                                  uint32_t access) {
  // In the mail-server hive an address is a key under "Domains".
  RegPathKind kind = (access & kMailHiveBit) ? kPathHost : kPathAddress;
  char path[kKeyPathSize];
  BuildKeyPath(path, InHive(kind, access), address, nullptr, sizeof path);
  return OpenPath(path, access, out);
}

long ServerConfig::OpenUserKey(ScopedKey* out, const char* host,
                               const char* user, uint32_t access,
                               bool* created) {
  char path[kKeyPathSize];
  BuildKeyPath(path, InHive(kPathUser, access), host, user, sizeof path);
  return OpenPath(path, access, out, created);
}
