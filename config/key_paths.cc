// Composition of key paths and the key openers of ServerConfig.
#include "config/key_paths.h"

#include <cstring>

#include "config/server_config.h"

namespace {

struct PathTemplate {
  RegPathKind kind;
  const char* format;  // "%s" marks: product key, then the names
  int names;           // how many names the template needs (0, 1 or 2)
};

constexpr PathTemplate kTemplates[] = {
    {kPathGlobal, "Software\\Orvane\\%s\\Global", 0},
    {kPathHostList, "Software\\Orvane\\%s\\Domains", 0},
    {kPathHost, "Software\\Orvane\\%s\\Domains\\%s", 1},
    {kPathUserList, "Software\\Orvane\\%s\\Domains\\%s\\Users", 1},
    {kPathUser, "Software\\Orvane\\%s\\Domains\\%s\\Users\\%s", 2},
    {kPathAddressList, "Software\\Orvane\\%s\\Address", 0},
    {kPathAddress, "Software\\Orvane\\%s\\Address\\%s", 1},
    {kPathDirList, "Software\\Orvane\\%s\\Domains\\%s\\Dirs", 1},
    {kPathDir, "Software\\Orvane\\%s\\Domains\\%s\\Dirs\\%s", 2},
    {kPathGroupList, "Software\\Orvane\\%s\\Domains\\%s\\Groups", 1},
    {kPathGroup, "Software\\Orvane\\%s\\Domains\\%s\\Groups\\%s", 2},
    {kPathCommandList, "Software\\Orvane\\%s\\Domains\\%s\\Commands", 1},
    {kPathCommand, "Software\\Orvane\\%s\\Domains\\%s\\Commands\\%s", 2},
};

// The hive key: every kind not in the table.
constexpr PathTemplate kHiveTemplate = {0, "Software\\Orvane\\%s", 0};

const PathTemplate& TemplateOf(RegPathKind kind) {
  for (const PathTemplate& t : kTemplates) {
    if (t.kind == (kind & kPathKindMask)) return t;
  }
  return kHiveTemplate;
}

}  // namespace

char* BuildKeyPath(char* buffer, RegPathKind kind, const char* first,
                   const char* second, size_t capacity) {
  if (buffer == nullptr) return nullptr;
  if (capacity == 0) return buffer;  // not even room for the empty text
  buffer[0] = '\0';

  const char* product =
      (kind & kMailHiveBit) ? kMailProductKey : kServerProductKey;
  const PathTemplate& t = TemplateOf(kind);
  const char* parts[3] = {product, first, second};
  const int count = 1 + t.names;
  for (int i = 1; i < count; ++i) {
    if (parts[i] == nullptr) return buffer;
  }

  // The whole path and its terminator must fit; nothing is cut short.
  size_t length = std::strlen(t.format) - 2 * static_cast<size_t>(count);
  for (int i = 0; i < count; ++i) {
    size_t n = std::strlen(parts[i]);
    if (n >= capacity) return buffer;
    length += n;
  }
  if (length >= capacity) return buffer;

  size_t out = 0;
  int next = 0;
  for (const char* f = t.format; *f != '\0'; ++f) {
    if (f[0] == '%' && f[1] == 's') {
      size_t n = std::strlen(parts[next]);
      std::memcpy(buffer + out, parts[next], n);
      out += n;
      ++next;
      ++f;
    } else {
      buffer[out++] = *f;
    }
  }
  buffer[out] = '\0';
  return buffer;
}

long ServerConfig::OpenPath(const char* path, uint32_t access, RegKey* out) {
  if (out == nullptr) return kRegInvalidParam;
  *out = nullptr;
  if (path == nullptr || path[0] == '\0') return kRegInvalidData;
  switch (access & kAccessMask) {
    case kAccessRead:
      return registry.OpenKey(registryRoot, path, RegAccess::kRead, out);
    case kAccessFull:
      return registry.OpenKey(registryRoot, path, RegAccess::kAll, out);
    case kAccessCreate:
      return registry.CreateKey(registryRoot, path, out, nullptr);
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

long ServerConfig::OpenGlobalKey(RegKey* out, uint32_t access) {
  char path[kKeyPathSize];
  BuildKeyPath(path, InHive(kPathGlobal, access), nullptr, nullptr,
               sizeof path);
  return OpenPath(path, access, out);
}

long ServerConfig::OpenHostKey(RegKey* out, const char* host,
                               uint32_t access) {
  char path[kKeyPathSize];
  BuildKeyPath(path, InHive(kPathHost, access), host, nullptr, sizeof path);
  return OpenPath(path, access, out);
}

long ServerConfig::OpenAddressKey(RegKey* out, const char* address,
                                  uint32_t access) {
  // In the mail-server hive an address is a key under "Domains".
  RegPathKind kind = (access & kMailHiveBit) ? kPathHost : kPathAddress;
  char path[kKeyPathSize];
  BuildKeyPath(path, InHive(kind, access), address, nullptr, sizeof path);
  return OpenPath(path, access, out);
}

long ServerConfig::OpenUserKey(RegKey* out, const char* host,
                               const char* user, uint32_t access) {
  char path[kKeyPathSize];
  BuildKeyPath(path, InHive(kPathUser, access), host, user, sizeof path);
  return OpenPath(path, access, out);
}

void ServerConfig::CloseKey(RegKey key) {
  if (key != nullptr) registry.CloseKey(key);
}
