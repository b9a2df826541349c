// The network-management calls answered from the system's account database,
// for the platforms that have no netapi32. The server name chooses the
// database:
// - none, or empty: the local accounts, through the name service
//   (getpwnam_r for a lookup, getpwent for the list);
// - an absolute path: that file, read as a passwd(5) file (another
//   machine's accounts, examined offline);
// - anything else: a server that cannot be reached.
// The full name is the first comma-separated field of an account's GECOS
// field. The list holds root and the regular login accounts (user ids from
// UID_MIN to UID_MAX of /etc/login.defs), in name order; a lookup finds any
// account.
//
// Records are handed out in one allocation each, laid out as netapi.h gives
// them; NetApiBufferFree releases them.
#include <sys/stat.h>

#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/netapi.h"
#include "platform/system.h"

namespace {

constexpr char kLoginDefsPath[] = "/etc/login.defs";
constexpr uint32_t kDefaultUidMin = 1000;
constexpr uint32_t kDefaultUidMax = 60000;
constexpr uint32_t kRootUid = 0;

// A server name or a user name handed in, converted back to 8-bit text.
constexpr size_t kServerTextSize = 4096;
constexpr size_t kUserTextSize = 1024;

// getpwnam_r's scratch buffer: its first size, and the most it grows to.
constexpr size_t kPwBufferSize = 16384;
constexpr size_t kPwBufferMaxSize = 1 << 20;

// The most display entries one call hands out.
constexpr uint32_t kMaxDisplayEntries = 100;

// Account flags of the records: a normal account whose logon script runs.
constexpr uint32_t kAccountFlags = 0x0201;
constexpr uint32_t kPrivilegeUser = 1;
constexpr uint32_t kPrivilegeAdmin = 2;
constexpr uint32_t kUnlimited = 0xFFFFFFFFu;
constexpr uint32_t kHoursPerWeek = 168;

// Fields of a passwd(5) line.
constexpr size_t kPasswdFields = 7;

struct Account {
  std::string name;
  std::string fullName;
  std::string home;
  uint32_t uid = 0;
};

enum class Source { kLocal, kFile, kUnreachable };

Source ClassifyServer(const uint16_t* serverName, std::string* path) {
  if (serverName == nullptr || serverName[0] == 0) return Source::kLocal;
  char text[kServerTextSize];
  size_t length = Utf16ToAnsi(serverName, text, sizeof text);
  // A name that did not fit would be another file.
  bool whole = serverName[length] == 0;
  if (whole && text[0] == '/') {
    path->assign(text, length);
    return Source::kFile;
  }
  return Source::kUnreachable;
}

std::string FirstGecosField(const char* gecos) {
  if (gecos == nullptr) return std::string();
  return std::string(gecos, std::strcspn(gecos, ","));
}

Account FromPasswd(const struct passwd& pw) {
  Account account;
  account.name = pw.pw_name != nullptr ? pw.pw_name : "";
  account.fullName = FirstGecosField(pw.pw_gecos);
  account.home = pw.pw_dir != nullptr ? pw.pw_dir : "";
  account.uid = static_cast<uint32_t>(pw.pw_uid);
  return account;
}

// A number of login.defs: decimal, octal (leading 0) or hexadecimal (0x),
// as the shadow tools read them.
bool ParseDefsNumber(const char* text, uint32_t* value) {
  char* end = nullptr;
  errno = 0;
  long long number = std::strtoll(text, &end, 0);
  if (end == text || errno != 0 || number < 0 || number > 0xFFFFFFFFll) {
    return false;
  }
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// The range of regular users' ids.
void ReadUidRange(uint32_t* uidMin, uint32_t* uidMax) {
  *uidMin = kDefaultUidMin;
  *uidMax = kDefaultUidMax;
  FILE* file = std::fopen(kLoginDefsPath, "r");
  if (file == nullptr) return;
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, file) != -1) {
    char* p = line + std::strspn(line, " \t");
    if (*p == '#') continue;
    size_t keyLength = std::strcspn(p, " \t\r\n");
    char* value = p + keyLength;
    value += std::strspn(value, " \t");
    uint32_t number = 0;
    if (!ParseDefsNumber(value, &number)) continue;
    if (keyLength == 7 && std::strncmp(p, "UID_MIN", 7) == 0) {
      *uidMin = number;
    } else if (keyLength == 7 && std::strncmp(p, "UID_MAX", 7) == 0) {
      *uidMax = number;
    }
  }
  std::free(line);
  std::fclose(file);
}

bool Listed(const Account& account, uint32_t uidMin, uint32_t uidMax) {
  return account.uid == kRootUid ||
         (account.uid >= uidMin && account.uid <= uidMax);
}

// One line of a passwd(5) file. Comments, NIS inclusion lines and lines
// without the seven fields or without a numeric user id are not accounts.
bool ParsePasswdLine(const std::string& line, Account* account) {
  if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') {
    return false;
  }
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t colon = line.find(':', start);
    if (colon == std::string::npos) {
      fields.push_back(line.substr(start));
      break;
    }
    fields.push_back(line.substr(start, colon - start));
    start = colon + 1;
  }
  if (fields.size() < kPasswdFields || fields[0].empty()) return false;
  const std::string& uid = fields[2];
  if (uid.empty() || uid.size() > 10 ||
      uid.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  unsigned long long number = std::strtoull(uid.c_str(), nullptr, 10);
  if (number > 0xFFFFFFFFull) return false;
  account->name = fields[0];
  account->uid = static_cast<uint32_t>(number);
  account->fullName = FirstGecosField(fields[4].c_str());
  account->home = fields[5];
  return true;
}

bool ReadPasswdFile(const std::string& path, std::vector<Account>* accounts) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, file)) != -1) {
    std::string text(line, static_cast<size_t>(length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
    Account account;
    if (ParsePasswdLine(text, &account)) accounts->push_back(account);
  }
  bool ok = !std::ferror(file);
  std::free(line);
  std::fclose(file);
  return ok;
}

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedSeconds = 0;
  long modifiedNanoseconds = 0;

  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modifiedSeconds == o.modifiedSeconds &&
           modifiedNanoseconds == o.modifiedNanoseconds;
  }
};

bool StampOf(const std::string& path, FileStamp* stamp) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  stamp->device = info.st_dev;
  stamp->inode = info.st_ino;
  stamp->size = info.st_size;
  stamp->modifiedSeconds = static_cast<long long>(info.st_mtim.tv_sec);
  stamp->modifiedNanoseconds = info.st_mtim.tv_nsec;
  return true;
}

// The accounts of the source used last. A walk asks for one entry at a
// time, so the list is kept between calls: a passwd file is read again when
// it changes, the local list at the start of every walk (index 0).
struct AccountCache {
  bool valid = false;
  Source source = Source::kUnreachable;
  std::string path;
  FileStamp stamp;
  std::vector<Account> accounts;                   // file order
  std::unordered_map<std::string, size_t> byName;  // first of each name
  std::vector<size_t> listed;                      // the walk, name order
};

std::mutex g_cacheMutex;
AccountCache g_cache;

void BuildIndexes(AccountCache* cache) {
  cache->byName.clear();
  cache->listed.clear();
  uint32_t uidMin = 0, uidMax = 0;
  ReadUidRange(&uidMin, &uidMax);
  for (size_t i = 0; i < cache->accounts.size(); ++i) {
    const Account& account = cache->accounts[i];
    // A name met again (a second source of the name service, a repeated
    // line) is the first one's: lookups find that one.
    if (!cache->byName.emplace(account.name, i).second) continue;
    if (Listed(account, uidMin, uidMax)) cache->listed.push_back(i);
  }
  const std::vector<Account>& all = cache->accounts;
  std::sort(cache->listed.begin(), cache->listed.end(),
            [&all](size_t a, size_t b) { return all[a].name < all[b].name; });
}

void ReadLocalAccounts(std::vector<Account>* accounts) {
  setpwent();
  errno = 0;
  while (struct passwd* pw = getpwent()) {
    if (pw->pw_name != nullptr && pw->pw_name[0] != '\0') {
      accounts->push_back(FromPasswd(*pw));
    }
  }
  endpwent();
}

// Brings the cache to `source`. False when the source cannot be read.
bool Refresh(Source source, const std::string& path, bool walkStart) {
  AccountCache& cache = g_cache;
  if (source == Source::kLocal) {
    if (cache.valid && cache.source == Source::kLocal && !walkStart) {
      return true;
    }
    cache = AccountCache();
    ReadLocalAccounts(&cache.accounts);
  } else {
    FileStamp stamp;
    if (!StampOf(path, &stamp)) {
      cache.valid = false;
      return false;
    }
    if (cache.valid && cache.source == Source::kFile && cache.path == path &&
        cache.stamp == stamp) {
      return true;
    }
    cache = AccountCache();
    if (!ReadPasswdFile(path, &cache.accounts)) return false;
    cache.path = path;
    cache.stamp = stamp;
  }
  cache.source = source;
  BuildIndexes(&cache);
  cache.valid = true;
  return true;
}

bool LookUpLocal(const char* name, Account* account) {
  std::vector<char> buffer(kPwBufferSize);
  for (;;) {
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc = getpwnam_r(name, &pw, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < kPwBufferMaxSize) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return false;
    *account = FromPasswd(pw);
    return true;
  }
}

// Texts of a record, packed after its fixed part in the same allocation.
size_t TextUnits(const std::string& text) { return text.size() + 1; }

uint16_t* PutText(uint16_t** next, const std::string& text) {
  uint16_t* start = *next;
  size_t units = TextUnits(text);
  AnsiToUtf16(text.c_str(), start, units);
  *next += units;
  return start;
}

// The fixed part's size, rounded so that the texts after it are aligned.
constexpr size_t AlignedSize(size_t size) {
  return (size + alignof(void*) - 1) / alignof(void*) * alignof(void*);
}

uint8_t* NewUserInfo(const Account& account) {
  const std::string empty;
  size_t units = TextUnits(account.name) + TextUnits(account.home) +
                 TextUnits(account.fullName) + TextUnits(empty);
  size_t bytes = AlignedSize(sizeof(NetUserInfoLevel2)) +
                 units * sizeof(uint16_t);
  void* memory = std::calloc(1, bytes);
  if (memory == nullptr) return nullptr;
  NetUserInfoLevel2* info = new (memory) NetUserInfoLevel2();
  uint16_t* next = reinterpret_cast<uint16_t*>(
      static_cast<uint8_t*>(memory) + AlignedSize(sizeof(NetUserInfoLevel2)));
  info->name = PutText(&next, account.name);
  info->homeDirectory = PutText(&next, account.home);
  info->fullName = PutText(&next, account.fullName);
  uint16_t* none = PutText(&next, empty);
  info->password = nullptr;  // never handed out
  info->comment = none;
  info->scriptPath = none;
  info->userComment = none;
  info->parameters = none;
  info->workstations = none;
  info->logonServer = none;
  info->privilege = account.uid == kRootUid ? kPrivilegeAdmin : kPrivilegeUser;
  info->flags = kAccountFlags;
  info->accountExpires = kUnlimited;
  info->maxStorage = kUnlimited;
  info->unitsPerWeek = kHoursPerWeek;
  return static_cast<uint8_t*>(memory);
}

// Display entries for the listed accounts from position `index` on.
void* NewDisplayUsers(const AccountCache& cache, uint32_t index,
                      uint32_t count) {
  const std::string empty;
  size_t units = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Account& account = cache.accounts[cache.listed[index + i]];
    units += TextUnits(account.name) + TextUnits(account.fullName);
  }
  units += TextUnits(empty);
  size_t fixed = AlignedSize(sizeof(NetDisplayUser) * count);
  void* memory = std::calloc(1, fixed + units * sizeof(uint16_t));
  if (memory == nullptr) return nullptr;
  NetDisplayUser* entries = static_cast<NetDisplayUser*>(memory);
  uint16_t* next =
      reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(memory) + fixed);
  uint16_t* none = PutText(&next, empty);
  for (uint32_t i = 0; i < count; ++i) {
    const Account& account = cache.accounts[cache.listed[index + i]];
    NetDisplayUser* entry = new (&entries[i]) NetDisplayUser();
    entry->name = PutText(&next, account.name);
    entry->comment = none;
    entry->flags = kAccountFlags;
    entry->fullName = PutText(&next, account.fullName);
    entry->userId = account.uid;
    entry->nextIndex = index + i + 1;
  }
  return memory;
}

uint32_t StandInBufferFree(void* buffer) {
  std::free(buffer);
  return kNetSuccess;
}

uint32_t StandInUserGetInfo(const uint16_t* serverName,
                            const uint16_t* userName, uint32_t level,
                            uint8_t** buffer) {
  if (buffer == nullptr) return kNetInvalidLevel;
  *buffer = nullptr;
  if (level != kNetUserInfoLevel) return kNetInvalidLevel;
  std::string path;
  Source source = ClassifyServer(serverName, &path);
  if (source == Source::kUnreachable) return kNetBadNetPath;

  char name[kUserTextSize];
  size_t length = Utf16ToAnsi(userName, name, sizeof name);
  if (length == 0 || userName[length] != 0) return kNetUserNotFound;

  Account account;
  if (source == Source::kLocal) {
    if (!LookUpLocal(name, &account)) return kNetUserNotFound;
  } else {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    if (!Refresh(source, path, false)) return kNetBadNetPath;
    auto found = g_cache.byName.find(name);
    if (found == g_cache.byName.end()) return kNetUserNotFound;
    account = g_cache.accounts[found->second];
  }
  *buffer = NewUserInfo(account);
  return *buffer != nullptr ? kNetSuccess : kNetNotEnoughMemory;
}

uint32_t StandInQueryDisplayInformation(const uint16_t* serverName,
                                        uint32_t level, uint32_t index,
                                        uint32_t entriesRequested,
                                        uint32_t preferredMaximumLength,
                                        uint32_t* returnedEntryCount,
                                        void** sortedBuffer) {
  (void)preferredMaximumLength;
  if (returnedEntryCount == nullptr || sortedBuffer == nullptr) {
    return kNetInvalidLevel;
  }
  *returnedEntryCount = 0;
  *sortedBuffer = nullptr;
  if (level != kNetDisplayUserLevel) return kNetInvalidLevel;
  std::string path;
  Source source = ClassifyServer(serverName, &path);
  if (source == Source::kUnreachable) return kNetBadNetPath;

  std::lock_guard<std::mutex> lock(g_cacheMutex);
  if (!Refresh(source, path, index == 0)) return kNetBadNetPath;
  size_t total = g_cache.listed.size();
  if (index >= total) return kNetSuccess;
  uint32_t count = static_cast<uint32_t>(
      std::min<size_t>({total - index, entriesRequested, kMaxDisplayEntries}));
  if (count == 0) return kNetMoreData;
  void* entries = NewDisplayUsers(g_cache, index, count);
  if (entries == nullptr) return kNetNotEnoughMemory;
  *sortedBuffer = entries;
  *returnedEntryCount = count;
  return index + count < total ? kNetMoreData : kNetSuccess;
}

// The module handle of the stand-ins: any non-null address.
char g_standInModule;

}  // namespace

void* LoadNetApiModule() { return &g_standInModule; }

void* FindNetApiExport(void* module, const char* name) {
  if (module != &g_standInModule || name == nullptr) return nullptr;
  if (std::strcmp(name, kNetApiBufferFreeName) == 0) {
    return reinterpret_cast<void*>(&StandInBufferFree);
  }
  if (std::strcmp(name, kNetQueryDisplayInformationName) == 0) {
    return reinterpret_cast<void*>(&StandInQueryDisplayInformation);
  }
  if (std::strcmp(name, kNetUserGetInfoName) == 0) {
    return reinterpret_cast<void*>(&StandInUserGetInfo);
  }
  return nullptr;
}

void FreeNetApiModule(void* module) { (void)module; }
