// The operating-system services the program needs besides the registry.
//
// Each function is defined once per platform: system_win32.cc (Windows) and
// system_posix.cc (everything else). The build chooses the file; nothing
// outside platform/ knows which one it got. No OS header is included here.
//
// Results follow the conventions of the Windows calls they stand for, so the
// code above can be written once: sizes include the terminator where the
// Windows call counts it, and failures are 0/false/null.
#ifndef DOVRELIN_PLATFORM_SYSTEM_H_
#define DOVRELIN_PLATFORM_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Windows platform identifiers (as GetVersionExA reports them).
constexpr int kPlatformWin32s = 0;
constexpr int kPlatformWindows9x = 1;  // VER_PLATFORM_WIN32_WINDOWS
constexpr int kPlatformWindowsNt = 2;  // VER_PLATFORM_WIN32_NT

// inet_addr's failure value.
constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;

// Longest path the program handles, terminator included (MAX_PATH).
constexpr size_t kMaxPath = 260;

// The separator this platform puts between path components: "\" on Windows,
// "/" elsewhere. Either character ends a directory name on both.
char PathSeparator();

// True when `c` separates path components on this platform ("\" and "/" on
// Windows; "/" and, for paths written for Windows, "\" elsewhere).
bool IsPathSeparator(char c);

// Full path of the running program's file into `buf` (`size` bytes).
// Returns the length written (without terminator), or 0 when it cannot be
// obtained or does not fit.
size_t GetProgramPath(char* buf, size_t size);

// The Windows family the program runs on: kPlatformWindowsNt or
// kPlatformWindows9x. Platforms other than Windows report the NT family.
int GetPlatformId();

// Milliseconds since the system started, wrapping at 2^32 (GetTickCount).
uint32_t GetTickCountMs();

// GetFullPathNameA: makes `path` absolute against the current directory,
// folding "." and ".." components. Returns the length written to `buf`
// (without terminator) when it fits into `size` bytes; when it does not fit,
// the size needed (terminator included) and `buf` is untouched; 0 on failure.
uint32_t GetFullPath(const char* path, uint32_t size, char* buf);

// The system's own inet_addr: the address in network byte order, or
// kInaddrNone when the text is not an IPv4 address (and for
// 255.255.255.255).
uint32_t InetAddr(const char* text);

// Dynamic libraries (LoadLibraryA / dlopen). Null on failure.
void* LoadDynamicLibrary(const char* path);
void* FindLibraryExport(void* library, const char* name);
void FreeDynamicLibrary(void* library);
// Why the last LoadDynamicLibrary of `path` failed: "not found" when there
// is no such file, else the system's reason; empty when the failure was
// already named on standard error (a library of the other bitness).
std::string LibraryLoadFault(const char* path);

// Creates one directory level. True when it was created.
bool MakeDirectory(const char* path);

// Creates one directory level as MakeDirectory does; when it was not
// created, and is not there already as a directory, *why says why in the
// same words on every system ("not found" for a missing parent, "permission
// denied", "a file of that name exists", or the system's own text); with
// `why` null, only the directory is made (nothing else is asked).
bool MakeDirectoryOrSay(const char* path, std::string* why);

// Why a file could not be opened, from the C library's errno value: "not
// found", "permission denied", "it is a directory", or the system's text.
std::string DescribeOpenFault(int error);

// Removes an empty directory. True on success.
bool RemoveEmptyDirectory(const char* path);

// Removes a file or a symbolic link (never what the link points to).
bool RemoveFileOrLink(const char* path);

enum class DirEntryKind {
  kFile,       // anything that is not a real directory or a link
  kDirectory,  // a real directory (never a link to one)
  kLink,       // a symbolic link or junction: removed as itself, not followed
};

// Calls `visit(name, kind, context)` for every entry of directory `path`
// except "." and "..". Returns false when the directory cannot be read.
// Entries are read fully before the first call, so `visit` may remove them.
bool ListDirectory(const char* path,
                   void (*visit)(const char* name, DirEntryKind kind,
                                 void* context),
                   void* context);

// Makes `path` a file holding exactly `bytes` that only the program's user
// may read or write: mode 0600 on POSIX systems; on Windows an access list
// of its own (not inherited) that grants the user, SYSTEM and the
// Administrators group alone. The bytes go into a new file beside `path`,
// which is synced and then renamed over `path`: `path` is either as it was
// or complete, and an existing file (whoever could read it) is replaced,
// never rewritten in place. False, with the system's words in *why, when it
// cannot be done; nothing is left behind then.
// With kText each "\n" of `bytes` is written as the platform's line end
// ("\r\n" on Windows), as a text stream would write it.
enum class FileContent { kBinary, kText };
bool WritePrivateFile(const char* path, const std::string& bytes,
                      FileContent content, std::string* why);

// Fills `buf` with `size` bytes from the system's secure random source.
bool SecureRandomBytes(void* buf, size_t size);

// True when standard output is a terminal (console).
bool StdoutIsTerminal();

// True when standard input is a terminal (console).
bool StdinIsTerminal();

// Waits until `input` has something to read (a line, its end, an error) or
// `timeoutMs` milliseconds have passed; true when there is something. Input
// already in the stream's own buffer counts as there. Where a wait cannot be
// made (Windows), true at once.
bool WaitForInput(std::FILE* input, int timeoutMs);

// Writes `length` bytes of the registry's text to standard output. On a
// Windows console they are shown as the characters they stand for
// (converted from the ANSI code page and written as Unicode, whatever the
// console's own code page); to a file or a pipe, and on other systems, the
// bytes go as they are, so that a saved listing replays.
void WriteStandardOutput(const char* text, size_t length);

// Sets up standard output for the program: fully buffered when it is not a
// terminal. Called once at start.
void SetUpStdout();

// The exit status the platform can carry for `count`: the count itself on
// Windows; at most 255 elsewhere.
int ExitStatusFor(long count);

// Reads an environment variable; null when unset.
const char* GetEnvironmentText(const char* name);

// UTF-16 conversions through the ANSI code page (MultiByteToWideChar /
// WideCharToMultiByte). Both write at most `size` units including the
// terminator, always terminate when size > 0, and return the number of
// units written without the terminator.
size_t AnsiToUtf16(const char* text, uint16_t* out, size_t size);
size_t Utf16ToAnsi(const uint16_t* text, char* out, size_t size);

// The user the program acts for, as the records of the system's log name
// them. Empty texts where a name cannot be found.
struct ActingUser {
  std::string login;    // the login name of the session (POSIX getlogin,
                        // which sudo keeps); Windows: the process's user
  std::string account;  // the account of the process's real user id
                        // (POSIX); Windows: the process's user
  bool hasUid = false;  // true on POSIX: `uid` is the real user id
  uint32_t uid = 0;
};
ActingUser GetActingUser();

#endif  // DOVRELIN_PLATFORM_SYSTEM_H_
