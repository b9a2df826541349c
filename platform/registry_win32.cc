// The machine's registry on Windows: each call goes to the registry function
// of the same name, in the registry view chosen for the program, and its
// result code comes back unchanged. An open key is the HKEY itself.
//
// Besides passing calls through, this file
//   - finds which views hold the server's product key, for the choice of
//     view (registry_view.h: the server is a 32-bit program, so both builds
//     work in the 32-bit view unless told otherwise or the server is only
//     in the 64-bit one);
//   - keeps the path of every open key, for the reason of the last failure;
//   - opens key paths too long for one ANSI registry call one key at a time;
//   - tells symbolic links (IsLink) and deletes a link itself, never its
//     target: the key at the end of the path is opened with
//     REG_OPTION_OPEN_LINK and deleted through its handle (NtDeleteKey, what
//     RegDeleteKeyEx calls on the key it opens, which would be the target).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/error_line.h"
#include "platform/registry.h"
#include "platform/registry_view.h"
#include "platform/registry_win32.h"
#include "platform/system.h"

namespace {

// Longest key path, in characters, that one ANSI registry call takes: the
// calls convert it into a buffer of MAX_PATH + 1 wide characters (Wine
// refuses longer ones with ERROR_MORE_DATA). Longer paths are opened one
// key at a time; a single key name never exceeds kRegMaxNameLength.
constexpr size_t kAnsiPathLimit = kMaxPath;

// Room for a system message.
constexpr DWORD kMessageBufferSize = 512;

// Most values, and most bytes of their buffers together, that one
// RegQueryMultipleValuesA is asked for; more are read value by value.
constexpr size_t kMaxValuesAtOnce = 4096;
constexpr size_t kMaxBytesAtOnce = 1024 * 1024;

// The value that holds a link's target (REG_LINK: UTF-16, no terminator).
constexpr char kLinkValueName[] = "SymbolicLinkValue";
// The longest target read: the registry's longest key path, in UTF-16.
constexpr DWORD kMaxLinkTargetBytes = 32768 * sizeof(wchar_t);

constexpr char kRootName[] = "HKEY_LOCAL_MACHINE";
constexpr char kViewSetting[] = "DOVRELIN_REGISTRY_VIEW";

HKEY ToHkey(RegKey key) { return static_cast<HKEY>(key); }
RegKey ToRegKey(HKEY key) { return static_cast<RegKey>(key); }

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

bool ProgramIs64Bit() { return sizeof(void*) == 8; }

RegView OwnView() {
  return ProgramIs64Bit() ? RegView::k64Bit : RegView::k32Bit;
}

// A 64-bit program, or a 32-bit one on 64-bit Windows: two views exist.
bool MachineHasTwoViews() {
  if (ProgramIs64Bit()) return true;
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

REGSAM ViewFlag(RegView view) {
  switch (view) {
    case RegView::k32Bit:
      return KEY_WOW64_32KEY;
    case RegView::k64Bit:
      return KEY_WOW64_64KEY;
    case RegView::kAutomatic:
      break;
  }
  return 0;
}

const char* ViewName(RegView view) {
  return view == RegView::k32Bit ? "32-bit" : "64-bit";
}

// True when a server product key exists in the view (a key the program may
// not read exists all the same).
bool ViewHoldsServer(RegView view) {
  for (const char* product : kServerProductKeys) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, product, 0,
                            KEY_QUERY_VALUE | ViewFlag(view), &key);
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    if (rc == ERROR_SUCCESS || rc == ERROR_ACCESS_DENIED) return true;
  }
  return false;
}

// The view for `requested` on this machine (registry_view.h); *serverInBoth
// tells whether it was chosen between two views that both hold the server.
RegView ChooseView(RegView requested, bool* serverInBoth) {
  RegViewFacts facts;
  facts.own = OwnView();
  facts.twoViews = MachineHasTwoViews();
  facts.requested = requested;
  // A machine with one view answers alike for both flags: no need to ask.
  if (facts.twoViews && requested == RegView::kAutomatic) {
    facts.serverIn32 = ViewHoldsServer(RegView::k32Bit);
    facts.serverIn64 = ViewHoldsServer(RegView::k64Bit);
  }
  const RegViewChoice choice = ChooseRegView(facts);
  if (serverInBoth != nullptr) *serverInBoth = choice.serverInBoth;
  return choice.view;
}

// The view Machine() works in: the program's choice, else the setting,
// else where the server is. Keeps the line about a server in both views
// for Registry::ReportMachineView().
RegView MachineView() {
  RegView view = Registry::SelectedMachineView();
  if (view == RegView::kAutomatic) {
    const char* setting = GetEnvironmentText(kViewSetting);
    if (setting != nullptr && setting[0] != '\0' &&
        !ParseRegView(setting, &view)) {
      WriteErrorLine(std::string("registry: ") + kViewSetting + " is \"" +
                     setting +
                     "\", not 32 or 64; the view is chosen by where the "
                     "server's configuration is");
    }
  }
  bool serverInBoth = false;
  const RegView chosen = ChooseView(view, &serverInBoth);
  SetMachineViewNotice(serverInBoth ? BothViewsNotice(chosen) : std::string());
  return chosen;
}

bool ProcessIsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  TOKEN_ELEVATION elevation;
  DWORD size = 0;
  BOOL ok = GetTokenInformation(token, TokenElevation, &elevation,
                                sizeof elevation, &size);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

// The system's message for an error code, without its line end and final
// full stop; "error N" when the system has none.
std::string SystemMessage(long code) {
  char buffer[kMessageBufferSize];
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length < sizeof buffer ? length : 0);
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
          text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

// Answers the code above the seam expects in normal work; they do not
// replace the reason of the last failure.
bool IsExpectedAnswer(long rc) {
  return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_NO_MORE_ITEMS ||
         rc == ERROR_MORE_DATA;
}

// ntdll's NtDeleteKey and the conversion of its status into an error code
// (as RegDeleteKeyEx converts it), found once; null where they are not
// found (no Windows lacks them).
struct KeyDeleter {
  using DeleteFunction = LONG(NTAPI*)(HANDLE);
  using StatusFunction = ULONG(NTAPI*)(LONG);
  DeleteFunction remove = nullptr;
  StatusFunction toError = nullptr;
};

const KeyDeleter& NtKeyDeleter() {
  static const KeyDeleter deleter = [] {
    KeyDeleter d;
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) return d;
    d.remove = reinterpret_cast<KeyDeleter::DeleteFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDeleteKey")));
    d.toError = reinterpret_cast<KeyDeleter::StatusFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (d.remove == nullptr || d.toError == nullptr) d = KeyDeleter();
    return d;
  }();
  return deleter;
}

// A link's target as REG_LINK holds it (UTF-16) in the ANSI code page.
std::string LinkTargetText(const std::vector<BYTE>& data) {
  const int units = static_cast<int>(data.size() / sizeof(wchar_t));
  std::vector<wchar_t> wide(static_cast<size_t>(units) + 1, L'\0');
  if (units > 0) std::memcpy(wide.data(), data.data(), units * sizeof(wchar_t));
  const int needed = WideCharToMultiByte(CP_ACP, 0, wide.data(), units,
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) {
    WideCharToMultiByte(CP_ACP, 0, wide.data(), units, &text[0], needed,
                        nullptr, nullptr);
  }
  return text;
}

// Splits a key path at its backslashes.
std::vector<std::string> PathComponents(const char* path) {
  std::vector<std::string> parts;
  const char* start = path;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == '\0') {
      parts.emplace_back(start, static_cast<size_t>(p - start));
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  return parts;
}

class Win32Registry : public Registry {
 public:
  explicit Win32Registry(RegView view)
      : viewFlag_(ViewFlag(view)),
        viewNote_(MachineHasTwoViews()
                      ? std::string(" (") + ViewName(view) + " view)"
                      : std::string()) {}

  RegKey Root() override { return ToRegKey(HKEY_LOCAL_MACHINE); }

  long OpenKey(RegKey parent, const char* path, RegAccess access,
               RegKey* out) override {
    if (out == nullptr) return kRegInvalidParam;
    *out = nullptr;
    REGSAM sam =
        (access == RegAccess::kAll ? KEY_ALL_ACCESS : KEY_READ) | viewFlag_;
    HKEY key = nullptr;
    LONG rc = OpenPath(ToHkey(parent), OrEmpty(path), sam, 0, &key);
    if (rc != ERROR_SUCCESS) return Failed(rc, parent, path);
    Remember(key, PathBelow(parent, path));
    *out = ToRegKey(key);
    return rc;
  }

  long CreateKey(RegKey parent, const char* path, RegKey* out,
                 bool* created) override {
    if (out == nullptr) return kRegInvalidParam;
    *out = nullptr;
    if (created != nullptr) *created = false;
    HKEY key = nullptr;
    bool isNew = false;
    LONG rc = CreatePath(ToHkey(parent), OrEmpty(path), &key, &isNew);
    if (rc != ERROR_SUCCESS) return Failed(rc, parent, path);
    Remember(key, PathBelow(parent, path));
    *out = ToRegKey(key);
    if (created != nullptr) *created = isNew;
    return rc;
  }

  // The registry leaves the caller's buffer undefined when the value does
  // not fit; the seam promises it untouched. So the data is read into a
  // scratch buffer of the caller's size and copied over only on success.
  long QueryValue(RegKey key, const char* name, uint32_t* type, void* data,
                  uint32_t* size) override {
    DWORD valueType = 0;
    DWORD valueSize = size != nullptr ? *size : 0;
    if (data != nullptr && size == nullptr) return kRegInvalidParam;
    std::vector<BYTE> scratch;
    if (data != nullptr) scratch.resize(valueSize > 0 ? valueSize : 1);
    LONG rc = RegQueryValueExA(ToHkey(key), OrEmpty(name), nullptr, &valueType,
                               data != nullptr ? scratch.data() : nullptr,
                               size != nullptr ? &valueSize : nullptr);
    if (rc == ERROR_SUCCESS && data != nullptr) {
      std::memcpy(data, scratch.data(), valueSize);
    }
    if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
      if (type != nullptr) *type = valueType;
      if (size != nullptr) *size = valueSize;
    }
    return rc == ERROR_SUCCESS ? rc : FailedOnValue(rc, key, name);
  }

  // One RegQueryMultipleValuesA for all the values where it answers for
  // all of them; it fails whole when one value is missing (or the buffer is
  // too small for them together), and then each value is read alone, so
  // that each gets its own answer and a fault its reason.
  long QueryValues(RegKey key, RegValueRead* reads, size_t count) override {
    if (count == 0) return kRegSuccess;
    if (reads == nullptr) return kRegInvalidParam;
    if (!ReadAtOnce(key, reads, count)) {
      for (size_t i = 0; i < count; ++i) {
        RegValueRead& read = reads[i];
        read.result = QueryValue(key, read.name, &read.type, read.data,
                                 &read.size);
      }
    }
    for (size_t i = 0; i < count; ++i) {
      if (reads[i].result != kRegSuccess) return reads[i].result;
    }
    return kRegSuccess;
  }

  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override {
    LONG rc = RegSetValueExA(ToHkey(key), OrEmpty(name), 0, type,
                             static_cast<const BYTE*>(data), size);
    return rc == ERROR_SUCCESS ? rc : FailedOnValue(rc, key, name);
  }

  long DeleteValue(RegKey key, const char* name) override {
    LONG rc = RegDeleteValueA(ToHkey(key), OrEmpty(name));
    return rc == ERROR_SUCCESS ? rc : FailedOnValue(rc, key, name);
  }

  long EnumKey(RegKey key, uint32_t index, char* name,
               uint32_t size) override {
    LONG rc = RegEnumKeyA(ToHkey(key), index, name, size);
    return rc == ERROR_SUCCESS ? rc : Failed(rc, key, nullptr);
  }

  long EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize,
                 uint32_t* type, void* data, uint32_t* dataSize) override {
    if (nameSize == nullptr) return kRegInvalidParam;
    if (data != nullptr && dataSize == nullptr) return kRegInvalidParam;
    DWORD nameLength = *nameSize;
    DWORD valueType = 0;
    DWORD valueSize = dataSize != nullptr ? *dataSize : 0;
    std::vector<BYTE> scratch;
    if (data != nullptr) scratch.resize(valueSize > 0 ? valueSize : 1);
    LONG rc = RegEnumValueA(ToHkey(key), index, name, &nameLength, nullptr,
                            &valueType,
                            data != nullptr ? scratch.data() : nullptr,
                            dataSize != nullptr ? &valueSize : nullptr);
    if (rc == ERROR_SUCCESS && data != nullptr) {
      std::memcpy(data, scratch.data(), valueSize);
    }
    if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
      *nameSize = nameLength;
      if (type != nullptr) *type = valueType;
      if (dataSize != nullptr) *dataSize = valueSize;
    }
    return rc == ERROR_SUCCESS ? rc : Failed(rc, key, nullptr);
  }

  // The key itself, a link included, is opened (REG_OPTION_OPEN_LINK) and
  // deleted through its handle; RegDeleteKeyEx would open a link's target
  // and delete that. An empty path names `parent`, open already (the root
  // among them, which the registry refuses): RegDeleteKeyEx deletes it.
  long DeleteKey(RegKey parent, const char* path) override {
    if (OrEmpty(path)[0] == '\0') {
      LONG rc = RegDeleteKeyExA(ToHkey(parent), "", viewFlag_, 0);
      return rc == ERROR_SUCCESS ? rc : Failed(rc, parent, path);
    }
    const KeyDeleter& deleter = NtKeyDeleter();
    if (deleter.remove == nullptr) {
      return Failed(ERROR_PROC_NOT_FOUND, parent, path);
    }
    HKEY key = nullptr;
    LONG rc = OpenPath(ToHkey(parent), OrEmpty(path), DELETE | viewFlag_,
                       REG_OPTION_OPEN_LINK, &key);
    if (rc == ERROR_SUCCESS) {
      rc = static_cast<LONG>(deleter.toError(deleter.remove(key)));
      RegCloseKey(key);
    }
    return rc == ERROR_SUCCESS ? rc : Failed(rc, parent, path);
  }

  bool IsLink(RegKey parent, const char* path, std::string* target) override {
    HKEY key = nullptr;
    if (OpenPath(ToHkey(parent), OrEmpty(path), KEY_QUERY_VALUE | viewFlag_,
                 REG_OPTION_OPEN_LINK, &key) != ERROR_SUCCESS) {
      return false;
    }
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, kLinkValueName, nullptr, &type, nullptr,
                               &size);
    const bool link = rc == ERROR_SUCCESS && type == REG_LINK;
    if (link && target != nullptr) {
      std::vector<BYTE> data(size < kMaxLinkTargetBytes ? size
                                                        : kMaxLinkTargetBytes);
      DWORD read = static_cast<DWORD>(data.size());
      rc = RegQueryValueExA(key, kLinkValueName, nullptr, &type,
                            data.empty() ? nullptr : data.data(), &read);
      data.resize(rc == ERROR_SUCCESS && read <= data.size() ? read : 0);
      *target = LinkTargetText(data);
    }
    RegCloseKey(key);
    return link;
  }

  long CloseKey(RegKey key) override {
    if (key == nullptr) return kRegInvalidHandle;
    if (key == Root()) return kRegSuccess;
    LONG rc = RegCloseKey(ToHkey(key));
    if (rc != ERROR_SUCCESS) Failed(rc, key, nullptr);
    paths_.erase(ToHkey(key));
    return rc;
  }

  std::string LastFailure() const override {
    if (failureCode_ == ERROR_SUCCESS) return std::string();
    return DescribeRegistryFailure(failureCode_, failurePath_,
                                   ProcessIsElevated());
  }

 private:
  // Reads every value of `reads` with one RegQueryMultipleValuesA into a
  // scratch buffer as large as the reads' buffers together, and hands each
  // read its value as QueryValue would (kRegMoreData, nothing copied, for a
  // value larger than its own buffer). False, with no read answered, when
  // the call fails: a value is missing or they do not fit together.
  bool ReadAtOnce(RegKey key, RegValueRead* reads, size_t count) {
    if (count > kMaxValuesAtOnce) return false;
    std::vector<VALENTA> entries(count);
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
      entries[i].ve_valuename = const_cast<char*>(OrEmpty(reads[i].name));
      if (reads[i].data != nullptr) total += reads[i].size;
    }
    if (total > kMaxBytesAtOnce) return false;
    std::vector<char> scratch(total > 0 ? total : 1);
    DWORD size = static_cast<DWORD>(total);
    if (RegQueryMultipleValuesA(ToHkey(key), entries.data(),
                                static_cast<DWORD>(count), scratch.data(),
                                &size) != ERROR_SUCCESS) {
      return false;
    }
    for (size_t i = 0; i < count; ++i) {
      RegValueRead& read = reads[i];
      const VALENTA& entry = entries[i];
      read.type = entry.ve_type;
      read.result = kRegSuccess;
      if (read.data != nullptr && entry.ve_valuelen > read.size) {
        read.result = kRegMoreData;
      } else if (read.data != nullptr && entry.ve_valuelen > 0) {
        std::memcpy(read.data, reinterpret_cast<const void*>(entry.ve_valueptr),
                    entry.ve_valuelen);
      }
      read.size = entry.ve_valuelen;
    }
    return true;
  }

  // Opens `path` below `parent`, with `options` (REG_OPTION_OPEN_LINK or 0)
  // for the key at its end: links on the way are followed. A path longer
  // than one call takes is opened one key at a time.
  LONG OpenPath(HKEY parent, const char* path, REGSAM sam, DWORD options,
                HKEY* out) {
    if (std::strlen(path) <= kAnsiPathLimit) {
      return RegOpenKeyExA(parent, path, options, sam, out);
    }
    HKEY current = parent;
    LONG rc = ERROR_SUCCESS;
    const std::vector<std::string> parts = PathComponents(path);
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      HKEY next = nullptr;
      rc = RegOpenKeyExA(current, part.c_str(),
                         i + 1 == parts.size() ? options : 0, sam, &next);
      if (current != parent) RegCloseKey(current);
      if (rc != ERROR_SUCCESS) return rc;
      current = next;
    }
    *out = current;
    return rc;
  }

  LONG CreateOne(HKEY parent, const char* path, HKEY* out, bool* created) {
    DWORD disposition = 0;
    char noClass[] = "";
    LONG rc = RegCreateKeyExA(parent, path, 0, noClass,
                              REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS | viewFlag_, nullptr, out,
                              &disposition);
    *created = rc == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    return rc;
  }

  // Creates `path` below `parent` (or opens it) with the keys above it; a
  // path longer than one call takes is created one key at a time.
  LONG CreatePath(HKEY parent, const char* path, HKEY* out, bool* created) {
    if (std::strlen(path) <= kAnsiPathLimit) {
      return CreateOne(parent, path, out, created);
    }
    HKEY current = parent;
    LONG rc = ERROR_SUCCESS;
    for (const std::string& part : PathComponents(path)) {
      HKEY next = nullptr;
      rc = CreateOne(current, part.c_str(), &next, created);
      if (current != parent) RegCloseKey(current);
      if (rc != ERROR_SUCCESS) return rc;
      current = next;
    }
    *out = current;
    return rc;
  }

  std::string PathOf(RegKey key) const {
    if (ToHkey(key) == HKEY_LOCAL_MACHINE) return kRootName;
    auto found = paths_.find(ToHkey(key));
    return found != paths_.end() ? found->second : std::string("(a key)");
  }

  std::string PathBelow(RegKey parent, const char* path) const {
    std::string full = PathOf(parent);
    if (path != nullptr && path[0] != '\0') {
      full += '\\';
      full += path;
    }
    return full;
  }

  void Remember(HKEY key, std::string path) {
    paths_[key] = std::move(path);
  }

  // Keeps the reason of a failure, unless it is an expected answer, and
  // passes the code on.
  long Failed(long rc, RegKey key, const char* path) {
    if (!IsExpectedAnswer(rc)) {
      failureCode_ = rc;
      failurePath_ = PathBelow(key, path) + viewNote_;
    }
    return rc;
  }

  long FailedOnValue(long rc, RegKey key, const char* name) {
    if (!IsExpectedAnswer(rc)) {
      failureCode_ = rc;
      failurePath_ = PathOf(key) + viewNote_ + ", value \"" +
                     OrEmpty(name) + "\"";
    }
    return rc;
  }

  REGSAM viewFlag_;
  std::string viewNote_;
  std::unordered_map<HKEY, std::string> paths_;
  long failureCode_ = ERROR_SUCCESS;
  std::string failurePath_;
};

}  // namespace

std::string DescribeRegistryFailure(long code, const std::string& where,
                                    bool elevated) {
  std::string text = where + ": " + SystemMessage(code);
  if (code == ERROR_ACCESS_DENIED && !elevated) {
    text += "; run " + ProgramName() + " as administrator";
  }
  return text;
}

std::unique_ptr<Registry> NewWin32Registry(RegView view) {
  return std::make_unique<Win32Registry>(ChooseView(view, nullptr));
}

std::string Registry::MachineStoreName() {
  return "HKEY_LOCAL_MACHINE\\Software\\Orvane";
}

Registry& Registry::Machine() {
  static Win32Registry machine(MachineView());
  return machine;
}
