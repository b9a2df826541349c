// System services on POSIX systems (Linux).
#include "platform/system.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Room for a login name (LOGIN_NAME_MAX is 256 on Linux), terminator
// included.
constexpr size_t kLoginNameSize = 256;
// getpwuid_r's scratch buffer.
constexpr size_t kPasswdBufferSize = 16384;

// The temporary file WritePrivateFile writes: the target's name and this.
constexpr char kPrivateTempSuffix[] = ".tmp-XXXXXX";

// The system's words for an errno value, starting in lower case.
std::string ErrorWords(int error) {
  std::string text = std::strerror(error);
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace

char PathSeparator() { return '/'; }

bool WritePrivateFile(const char* path, const std::string& bytes,
                      FileContent content, std::string* why) {
  (void)content;  // "\n" is the line end here
  std::vector<char> temp(path, path + std::strlen(path));
  temp.insert(temp.end(), kPrivateTempSuffix,
              kPrivateTempSuffix + sizeof kPrivateTempSuffix);  // with its NUL
  int fd = mkstemp(temp.data());  // mode 0600
  if (fd < 0) {
    *why = ErrorWords(errno);
    return false;
  }
  bool ok = fchmod(fd, 0600) == 0;  // whatever the umask
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temp.data(), path) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.data());
    *why = ErrorWords(error);
    return false;
  }
  std::string dir(path);
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

size_t GetProgramPath(char* buf, size_t size) {
  if (buf == nullptr || size == 0) return 0;
  ssize_t n = readlink("/proc/self/exe", buf, size);
  if (n <= 0 || static_cast<size_t>(n) >= size) {
    buf[0] = '\0';
    return 0;
  }
  buf[n] = '\0';
  return static_cast<size_t>(n);
}

int GetPlatformId() { return kPlatformWindowsNt; }

uint32_t GetTickCountMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint32_t GetFullPath(const char* path, uint32_t size, char* buf) {
  if (path == nullptr || path[0] == '\0') return 0;
  std::string full;
  if (!IsPathSeparator(path[0])) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 0;
    full = cwd;
    full += '/';
  }
  full += path;
  // Fold the components as the Windows conversion does: "." disappears,
  // ".." removes the component before it (never above the root); a
  // trailing separator stays. Folded in one string, without a list of the
  // components (a host is opened, and its top directory folded, on every
  // line of a command stream: this halves the cost of opening it).
  const bool trailing = IsPathSeparator(full.back());
  std::string result;
  result.reserve(full.size() + 1);
  size_t pos = 0;
  while (pos < full.size()) {
    size_t end = pos;
    while (end < full.size() && !IsPathSeparator(full[end])) ++end;
    const char* part = full.data() + pos;
    const size_t length = end - pos;
    pos = end + 1;
    if (length == 0 || (length == 1 && part[0] == '.')) continue;
    if (length == 2 && part[0] == '.' && part[1] == '.') {
      const size_t last = result.rfind('/');
      result.resize(last == std::string::npos ? 0 : last);
      continue;
    }
    // Windows drops trailing dots and spaces of a component; on Linux such
    // names are legal, so they are kept.
    result += '/';
    result.append(part, length);
  }
  if (result.empty()) {
    result = "/";
  } else if (trailing) {
    result += '/';
  }
  if (result.size() + 1 > size) return static_cast<uint32_t>(result.size() + 1);
  std::memcpy(buf, result.c_str(), result.size() + 1);
  return static_cast<uint32_t>(result.size());
}

uint32_t InetAddr(const char* text) {
  if (text == nullptr) return kInaddrNone;
  return inet_addr(text);
}

void* LoadDynamicLibrary(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* FindLibraryExport(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

std::string LibraryLoadFault(const char* path) {
  const char* reason = dlerror();
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0) return "not found";
  return reason != nullptr ? reason : "unknown reason";
}

void FreeDynamicLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

bool MakeDirectory(const char* path) {
  return path != nullptr && mkdir(path, 0777) == 0;
}

bool MakeDirectoryOrSay(const char* path, std::string* why) {
  if (MakeDirectory(path)) return true;
  // Without a place for the reason nothing more is asked (no stat).
  if (why == nullptr) return false;
  const int error = errno;
  struct stat info;
  if (error == EEXIST && path != nullptr && stat(path, &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    return false;
  }
  if (error == EEXIST) {
    *why = "a file of that name exists";
  } else {
    *why = DescribeOpenFault(error);
  }
  return false;
}

std::string DescribeOpenFault(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "not found";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EISDIR:
      return "it is a directory";
    default:
      return std::strerror(error);
  }
}

bool RemoveEmptyDirectory(const char* path) {
  return path != nullptr && rmdir(path) == 0;
}

bool RemoveFileOrLink(const char* path) {
  return path != nullptr && unlink(path) == 0;
}

bool ListDirectory(const char* path,
                   void (*visit)(const char* name, DirEntryKind kind,
                                 void* context),
                   void* context) {
  DIR* dir = opendir(path);
  if (dir == nullptr) return false;
  std::vector<std::pair<std::string, DirEntryKind>> entries;
  std::string base(path);
  while (struct dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
      continue;
    }
    std::string child = base + "/" + e->d_name;
    struct stat st;
    DirEntryKind kind = DirEntryKind::kFile;
    if (lstat(child.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        kind = DirEntryKind::kLink;
      } else if (S_ISDIR(st.st_mode)) {
        kind = DirEntryKind::kDirectory;
      }
    }
    entries.emplace_back(e->d_name, kind);
  }
  closedir(dir);
  for (const auto& entry : entries) visit(entry.first.c_str(), entry.second, context);
  return true;
}

bool SecureRandomBytes(void* buf, size_t size) {
  unsigned char* p = static_cast<unsigned char*>(buf);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool WaitForInput(std::FILE* input, int timeoutMs) {
#if defined(__GLIBC__)
  // Lines the stream has already read ahead wait in its buffer (glibc keeps
  // the buffer's bounds in the FILE record it declares).
  if (input->_IO_read_ptr < input->_IO_read_end) return true;
#endif
  pollfd wait = {};
  wait.fd = fileno(input);
  wait.events = POLLIN;
  int rc = poll(&wait, 1, timeoutMs < 0 ? 0 : timeoutMs);
  // A signal or an error: the read that follows finds out.
  return rc != 0;
}

void WriteStandardOutput(const char* text, size_t length) {
  std::fwrite(text, 1, length, stdout);
}

void SetUpStdout() {
  if (!StdoutIsTerminal()) {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
}

int ExitStatusFor(long count) {
  if (count < 0) return 0;
  return count > 255 ? 255 : static_cast<int>(count);
}

const char* GetEnvironmentText(const char* name) { return std::getenv(name); }

size_t AnsiToUtf16(const char* text, uint16_t* out, size_t size) {
  // The ANSI code page here is taken as Latin-1: each byte is one unit.
  if (out == nullptr || size == 0) return 0;
  size_t n = 0;
  for (; text && text[n] != '\0' && n + 1 < size; ++n) {
    out[n] = static_cast<unsigned char>(text[n]);
  }
  out[n] = 0;
  return n;
}

size_t Utf16ToAnsi(const uint16_t* text, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  size_t n = 0;
  for (; text && text[n] != 0 && n + 1 < size; ++n) {
    out[n] = text[n] < 256 ? static_cast<char>(text[n]) : '?';
  }
  out[n] = '\0';
  return n;
}

ActingUser GetActingUser() {
  ActingUser user;
  user.hasUid = true;
  user.uid = static_cast<uint32_t>(getuid());
  char login[kLoginNameSize] = {};
  if (getlogin_r(login, sizeof login) == 0) {
    login[sizeof login - 1] = '\0';
    user.login = login;
  }
  std::vector<char> buffer(kPasswdBufferSize);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    user.account = found->pw_name;
  }
  return user;
}
