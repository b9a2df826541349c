// The console writer (console_text_win32.h).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <climits>
#include <vector>

#include "platform/console_text_win32.h"

namespace {

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

size_t ConsolePieceEnd(const wchar_t* units, size_t count, size_t start,
                       size_t most) {
  if (start >= count) return count;
  if (most == 0) most = 1;
  size_t end = count - start > most ? start + most : count;
  // Ending after a pair's first half would split it: end before the pair,
  // or after it where the pair is all the piece has.
  if (end < count && IsHighSurrogate(units[end - 1])) {
    end = end - 1 > start ? end - 1 : end + 1;
  }
  return end;
}

ConsoleResult WriteConsoleText(const char* text, size_t length,
                               const ConsoleWrite& write) {
  if (length == 0) return ConsoleResult::kWritten;
  if (length > INT_MAX) return ConsoleResult::kNotConverted;
  const int bytes = static_cast<int>(length);
  const int needed = MultiByteToWideChar(CP_ACP, 0, text, bytes, nullptr, 0);
  if (needed <= 0) return ConsoleResult::kNotConverted;
  std::vector<wchar_t> wide(static_cast<size_t>(needed));
  if (MultiByteToWideChar(CP_ACP, 0, text, bytes, wide.data(), needed) !=
      needed) {
    return ConsoleResult::kNotConverted;
  }
  const size_t count = wide.size();
  for (size_t start = 0; start < count;) {
    const size_t end =
        ConsolePieceEnd(wide.data(), count, start, kConsoleChunkChars);
    // The console may take less than a piece: the rest goes next.
    uint32_t written = 0;
    if (!write(wide.data() + start, static_cast<uint32_t>(end - start),
               &written) ||
        written == 0) {
      return ConsoleResult::kFailed;
    }
    start += written < end - start ? written : end - start;
  }
  return ConsoleResult::kWritten;
}
