// System services on Windows: thin wrappers over the Win32 calls that the
// declarations in system.h are named after.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <io.h>
#include <sddl.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/console_text_win32.h"
#include "platform/error_line.h"
#include "platform/system.h"

namespace {

// Room for a user name (UNLEN + 1).
constexpr DWORD kUserNameSize = 257;

// Size of the buffer standard output gets when it is not a console.
constexpr size_t kStdoutBufferSize = 1 << 16;

// Room for a system message, and for the token's user and SID.
constexpr size_t kSystemMessageSize = 512;
constexpr size_t kTokenUserBufferSize = 256;

// Largest write WritePrivateFile hands to one WriteFile call.
constexpr size_t kWriteChunk = 1u << 20;

// Largest request one BCryptGenRandom call takes.
constexpr size_t kRandomChunk = 1u << 30;

bool HandleIsConsole(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  // A character device that is not a console (NUL, a serial port) is not a
  // terminal, though _isatty says it is.
  if (GetFileType(handle) != FILE_TYPE_CHAR) return false;
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// The processor a program file is built for (the "Machine" of its PE
// header), looked up where LoadLibraryA would look; 0 when the file cannot
// be read or is no program file.
WORD ProgramFileMachine(const char* path) {
  char found[kMaxPath];
  DWORD length = SearchPathA(nullptr, path, ".dll", sizeof found, found,
                             nullptr);
  const char* file = (length > 0 && length < sizeof found) ? found : path;
  HANDLE handle = CreateFileA(
      file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  WORD machine = 0;
  IMAGE_DOS_HEADER dos;
  DWORD got = 0;
  if (ReadFile(handle, &dos, sizeof dos, &got, nullptr) && got == sizeof dos &&
      dos.e_magic == IMAGE_DOS_SIGNATURE && dos.e_lfanew > 0 &&
      SetFilePointer(handle, dos.e_lfanew, nullptr, FILE_BEGIN) !=
          INVALID_SET_FILE_POINTER) {
    struct {
      DWORD signature;
      IMAGE_FILE_HEADER file;
    } nt;
    if (ReadFile(handle, &nt, sizeof nt, &got, nullptr) && got == sizeof nt &&
        nt.signature == IMAGE_NT_SIGNATURE) {
      machine = nt.file.Machine;
    }
  }
  CloseHandle(handle);
  return machine;
}

// A library that did not load as not a valid program: when it is one of
// the other bitness, says so once per process, with the build to use.
void ReportOtherBitness(const char* path) {
  static bool reported = false;
  if (reported) return;
  bool program64 = sizeof(void*) == 8;
  WORD machine = ProgramFileMachine(path);
  bool library32 = machine == IMAGE_FILE_MACHINE_I386;
  bool library64 = machine == IMAGE_FILE_MACHINE_AMD64 ||
                   machine == IMAGE_FILE_MACHINE_ARM64;
  if (program64 ? !library32 : !library64) return;
  reported = true;
  const char* theirs = program64 ? "32-bit" : "64-bit";
  const char* ours = program64 ? "64-bit" : "32-bit";
  WriteErrorLine(std::string("library ") + path + " is a " + theirs +
                 " library, which this " + ours +
                 " program cannot load; use the " + theirs + " build of " +
                 ProgramName());
}

}  // namespace

char PathSeparator() { return '\\'; }

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

size_t GetProgramPath(char* buf, size_t size) {
  if (buf == nullptr || size == 0) return 0;
  DWORD capacity = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  DWORD n = GetModuleFileNameA(nullptr, buf, capacity);
  // A name that does not fit comes back cut to the buffer's size.
  if (n == 0 || n >= capacity) {
    buf[0] = '\0';
    return 0;
  }
  buf[n] = '\0';
  return n;
}

int GetPlatformId() {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  BOOL ok = GetVersionExA(&info);
#pragma GCC diagnostic pop
  if (!ok) return kPlatformWindowsNt;
  return static_cast<int>(info.dwPlatformId);
}

uint32_t GetTickCountMs() { return GetTickCount(); }

uint32_t GetFullPath(const char* path, uint32_t size, char* buf) {
  if (path == nullptr || path[0] == '\0') return 0;
  return GetFullPathNameA(path, size, buf, nullptr);
}

uint32_t InetAddr(const char* text) {
  if (text == nullptr) return kInaddrNone;
  // inet_addr does not need Windows Sockets to be started, but older
  // systems were picky about it; start it once and keep it.
  static bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
  return inet_addr(text);
}

// Why the last LoadDynamicLibrary of this thread failed (its GetLastError,
// kept before anything else can replace it).
thread_local DWORD lastLoadError = 0;

void* LoadDynamicLibrary(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  HMODULE module = LoadLibraryA(path);
  lastLoadError = module == nullptr ? GetLastError() : 0;
  if (module == nullptr && lastLoadError == ERROR_BAD_EXE_FORMAT) {
    ReportOtherBitness(path);
  }
  return reinterpret_cast<void*>(module);
}

std::string LibraryLoadFault(const char* path) {
  const DWORD error = lastLoadError;
  if (error == ERROR_BAD_EXE_FORMAT) return std::string();
  if (path == nullptr ||
      GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES ||
      error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
      error == ERROR_PATH_NOT_FOUND) {
    return "not found";
  }
  return "system error " + std::to_string(error);
}

void* FindLibraryExport(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  FARPROC proc = GetProcAddress(static_cast<HMODULE>(library), name);
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(proc));
}

void FreeDynamicLibrary(void* library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

bool MakeDirectory(const char* path) {
  return path != nullptr && CreateDirectoryA(path, nullptr) != 0;
}

bool MakeDirectoryOrSay(const char* path, std::string* why) {
  if (MakeDirectory(path)) return true;
  // Without a place for the reason nothing more is asked.
  if (why == nullptr) return false;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && path != nullptr) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return false;
    }
  }
  switch (error) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      *why = "not found";
      break;
    case ERROR_ACCESS_DENIED:
      *why = "permission denied";
      break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      *why = "a file of that name exists";
      break;
    default:
      *why = "system error " + std::to_string(error);
      break;
  }
  return false;
}

std::string DescribeOpenFault(int error) {
  switch (error) {
    case ENOENT:
      return "not found";
    case EACCES:
      return "permission denied";
    case EISDIR:
      return "it is a directory";
    default:
      return std::strerror(error);
  }
}

bool RemoveEmptyDirectory(const char* path) {
  return path != nullptr && RemoveDirectoryA(path) != 0;
}

bool RemoveFileOrLink(const char* path) {
  if (path == nullptr) return false;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A link or junction to a directory is itself a directory entry: removing
  // it as a directory takes the link away and leaves its target alone.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return RemoveDirectoryA(path) != 0;
  }
  return DeleteFileA(path) != 0;
}

bool ListDirectory(const char* path,
                   void (*visit)(const char* name, DirEntryKind kind,
                                 void* context),
                   void* context) {
  if (path == nullptr || path[0] == '\0' || visit == nullptr) return false;
  std::string pattern(path);
  if (!IsPathSeparator(pattern.back())) pattern += '\\';
  pattern += '*';

  std::vector<std::pair<std::string, DirEntryKind>> entries;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    // Only an empty drive root has not even "." and "..".
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  do {
    if (std::strcmp(found.cFileName, ".") == 0 ||
        std::strcmp(found.cFileName, "..") == 0) {
      continue;
    }
    DirEntryKind kind = DirEntryKind::kFile;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      kind = DirEntryKind::kLink;
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      kind = DirEntryKind::kDirectory;
    }
    entries.emplace_back(found.cFileName, kind);
  } while (FindNextFileA(find, &found));
  bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(find);
  if (!complete) return false;
  for (const auto& entry : entries) {
    visit(entry.first.c_str(), entry.second, context);
  }
  return true;
}

namespace {

// The system's message for `code`, without its line end.
std::string SystemMessage(DWORD code) {
  char text[kSystemMessageSize] = {};
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, text, sizeof text, nullptr);
  std::string words(text, n < sizeof text ? n : sizeof text - 1);
  while (!words.empty() && (words.back() == '\r' || words.back() == '\n' ||
                            words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  if (words.empty()) words = "error " + std::to_string(code);
  return words;
}

// "D:P(A;;FA;;;<the user's SID>)(A;;FA;;;SY)(A;;FA;;;BA)": full access for
// the program's user, SYSTEM and Administrators; nothing inherited.
bool PrivateDescriptor(PSECURITY_DESCRIPTOR* out) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  std::vector<unsigned char> info(kTokenUserBufferSize);
  DWORD size = 0;
  bool ok = GetTokenInformation(token, TokenUser, info.data(),
                                static_cast<DWORD>(info.size()), &size) != 0;
  CloseHandle(token);
  if (!ok) return false;
  char* sid = nullptr;
  if (!ConvertSidToStringSidA(
          reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &sid)) {
    return false;
  }
  std::string sddl = std::string("D:P(A;;FA;;;") + sid +
                     ")(A;;FA;;;SY)(A;;FA;;;BA)";
  LocalFree(sid);
  return ConvertStringSecurityDescriptorToSecurityDescriptorA(
             sddl.c_str(), SDDL_REVISION_1, out, nullptr) != 0;
}

}  // namespace

bool WritePrivateFile(const char* path, const std::string& text,
                      FileContent content, std::string* why) {
  std::string crlf;
  if (content == FileContent::kText) {
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
  }
  const std::string& bytes = content == FileContent::kText ? crlf : text;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!PrivateDescriptor(&descriptor)) {
    *why = SystemMessage(GetLastError());
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  const std::string temp = std::string(path) + ".tmp-" +
                           std::to_string(GetCurrentProcessId());
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, &attributes,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) {
    *why = SystemMessage(error);
    return false;
  }
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const size_t left = bytes.size() - done;
    DWORD chunk = left > kWriteChunk ? static_cast<DWORD>(kWriteChunk)
                                     : static_cast<DWORD>(left);
    DWORD written = 0;
    ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) != 0 &&
         written > 0;
    done += written;
  }
  ok = ok && FlushFileBuffers(file) != 0;
  if (!ok) error = GetLastError();
  CloseHandle(file);
  if (ok && !MoveFileExA(temp.c_str(), path,
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    error = GetLastError();
  }
  if (!ok) {
    DeleteFileA(temp.c_str());
    *why = SystemMessage(error);
    return false;
  }
  return true;
}

bool SecureRandomBytes(void* buf, size_t size) {
  if (buf == nullptr && size > 0) return false;
  unsigned char* p = static_cast<unsigned char*>(buf);
  while (size > 0) {
    size_t chunk = size < kRandomChunk ? size : kRandomChunk;
    NTSTATUS status = BCryptGenRandom(nullptr, p, static_cast<ULONG>(chunk),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return false;
    p += chunk;
    size -= chunk;
  }
  return true;
}

bool StdoutIsTerminal() { return HandleIsConsole(STD_OUTPUT_HANDLE); }

bool StdinIsTerminal() { return HandleIsConsole(STD_INPUT_HANDLE); }

// The registry applies every change at once, so nothing waits for input.
bool WaitForInput(std::FILE* input, int timeoutMs) {
  (void)input;
  (void)timeoutMs;
  return true;
}

void WriteStandardOutput(const char* text, size_t length) {
  // Whether standard output is a console, looked up once.
  static const bool toConsole = StdoutIsTerminal();
  if (!toConsole || length == 0) {
    std::fwrite(text, 1, length, stdout);
    return;
  }
  // What printf wrote before goes first. The console starts a new line at
  // "\n" by itself (the C runtime's text mode is not involved here).
  std::fflush(stdout);
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  const ConsoleResult result = WriteConsoleText(
      text, length,
      [console](const wchar_t* wide, uint32_t count, uint32_t* written) {
        DWORD took = 0;
        const bool ok = WriteConsoleW(console, wide, count, &took, nullptr) != 0;
        *written = took;
        return ok;
      });
  if (result == ConsoleResult::kNotConverted) {
    std::fwrite(text, 1, length, stdout);
  }
}

void SetUpStdout() {
  if (!StdoutIsTerminal()) {
    static char buffer[kStdoutBufferSize];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
}

int ExitStatusFor(long count) {
  if (count < 0) return 0;
  return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

const char* GetEnvironmentText(const char* name) {
  return name != nullptr ? std::getenv(name) : nullptr;
}

size_t AnsiToUtf16(const char* text, uint16_t* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = 0;
  if (text == nullptr || text[0] == '\0') return 0;
  int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (needed <= 0) return 0;
  std::vector<wchar_t> wide(static_cast<size_t>(needed));
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), needed) <= 0) {
    return 0;
  }
  size_t length = static_cast<size_t>(needed) - 1;
  if (length > size - 1) {
    length = size - 1;
    // Do not end on the first half of a surrogate pair.
    if (length > 0 && wide[length - 1] >= 0xD800 && wide[length - 1] < 0xDC00) {
      --length;
    }
  }
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint16_t>(wide[i]);
  out[length] = 0;
  return length;
}

size_t Utf16ToAnsi(const uint16_t* text, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  if (text == nullptr || text[0] == 0) return 0;
  static_assert(sizeof(wchar_t) == sizeof(uint16_t), "UTF-16 wchar_t");
  std::wstring copy;
  for (const uint16_t* p = text; *p != 0; ++p) copy += static_cast<wchar_t>(*p);
  const wchar_t* wide = copy.c_str();
  int needed =
      WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return 0;
  std::vector<char> narrow(static_cast<size_t>(needed));
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow.data(), needed, nullptr,
                          nullptr) <= 0) {
    return 0;
  }
  size_t length = static_cast<size_t>(needed) - 1;
  if (length > size - 1) {
    // Cut at a character boundary: never keep a lone lead byte of a
    // double-byte character.
    size_t keep = 0;
    for (size_t i = 0; i < size - 1;) {
      size_t step =
          IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(narrow[i])) ? 2 : 1;
      if (i + step > size - 1) break;
      i += step;
      keep = i;
    }
    length = keep;
  }
  std::memcpy(out, narrow.data(), length);
  out[length] = '\0';
  return length;
}

ActingUser GetActingUser() {
  ActingUser user;
  char name[kUserNameSize] = {};
  DWORD size = kUserNameSize;
  if (GetUserNameA(name, &size)) {
    name[kUserNameSize - 1] = '\0';
    user.login = name;
    user.account = name;
  }
  return user;
}
