// Showing the registry's text on a Windows console: the bytes, in the ANSI
// code page, converted to UTF-16 and handed to the console (WriteConsoleW)
// in pieces it takes whole. The console call is a parameter, so that tests
// give one of their own: under Wine the tests' standard output is a pipe,
// and Wine without a display opens no console to write to. Windows only;
// used by WriteStandardOutput (system_win32.cc).
#ifndef DOVRELIN_PLATFORM_CONSOLE_TEXT_WIN32_H_
#define DOVRELIN_PLATFORM_CONSOLE_TEXT_WIN32_H_

#include <cstddef>
#include <cstdint>
#include <functional>

// Most characters handed to the console in one call: older consoles refuse
// a call of more than 64 KB (ERROR_NOT_ENOUGH_MEMORY).
constexpr size_t kConsoleChunkChars = 8192;

// One console write: `count` characters of `text`; true with *written the
// characters it took, false when it failed.
using ConsoleWrite =
    std::function<bool(const wchar_t* text, uint32_t count, uint32_t* written)>;

enum class ConsoleResult {
  kWritten,       // all of it
  kNotConverted,  // not ANSI text: nothing written (the caller writes bytes)
  kFailed,        // the console failed or took nothing; what went before
                  // stays written
};

// Writes `length` bytes of ANSI text through `write`, in pieces of at most
// kConsoleChunkChars characters, each until the console took all of it.
ConsoleResult WriteConsoleText(const char* text, size_t length,
                               const ConsoleWrite& write);

// Where a piece that starts at `start` of `count` UTF-16 units ends: at
// most `most` units on, never between the two halves of a surrogate pair.
size_t ConsolePieceEnd(const wchar_t* units, size_t count, size_t start,
                       size_t most);

#endif  // DOVRELIN_PLATFORM_CONSOLE_TEXT_WIN32_H_
