// The console writer with consoles of the tests' own making: one that
// takes everything, one that takes a few characters per call, one that
// fails, one that takes nothing; and where a piece may end.
#include "platform/console_text_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A console that takes at most `take` characters per call (0: all) and
// fails from call `failAt` on (0: never); it keeps what it took.
struct FakeConsole {
  size_t take = 0;
  int failAt = 0;
  bool reportsNothing = false;
  int calls = 0;
  size_t largestCall = 0;
  std::wstring shown;

  ConsoleWrite Writer() {
    return [this](const wchar_t* text, uint32_t count, uint32_t* written) {
      ++calls;
      if (count > largestCall) largestCall = count;
      if (failAt != 0 && calls >= failAt) return false;
      if (reportsNothing) {
        *written = 0;
        return true;
      }
      const size_t n = take != 0 && take < count ? take : count;
      shown.append(text, n);
      *written = static_cast<uint32_t>(n);
      return true;
    };
  }
};

// A text of `size` ASCII characters, each line numbered.
std::string Lines(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += "OK: user u" + std::to_string(i) + " added\n";
  }
  text.resize(size);
  return text;
}

std::wstring Wide(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

TEST(ConsoleTextTest, EverythingReachesTheConsoleInPiecesItTakes) {
  struct Case {
    const char* what;
    size_t size;
    size_t take;
  };
  const Case cases[] = {
      {"a line", 20, 0},
      {"larger than one piece", 3 * kConsoleChunkChars + 5, 0},
      {"a console that takes 7 at a time", 100, 7},
      {"both", 2 * kConsoleChunkChars + 1, 1000},
  };
  for (const Case& c : cases) {
    FakeConsole console;
    console.take = c.take;
    const std::string text = Lines(c.size);
    EXPECT_EQ(ConsoleResult::kWritten,
              WriteConsoleText(text.data(), text.size(), console.Writer()))
        << c.what;
    EXPECT_TRUE(console.shown == Wide(text)) << c.what;
    EXPECT_LE(console.largestCall, kConsoleChunkChars) << c.what;
  }
}

TEST(ConsoleTextTest, AConsoleThatFailsOrTakesNothingEndsTheWrite) {
  const std::string text = Lines(3 * kConsoleChunkChars);
  FakeConsole failing;
  failing.failAt = 2;
  EXPECT_EQ(ConsoleResult::kFailed,
            WriteConsoleText(text.data(), text.size(), failing.Writer()));
  EXPECT_EQ(2, failing.calls);
  EXPECT_TRUE(failing.shown == Wide(text.substr(0, kConsoleChunkChars)));

  FakeConsole stuck;
  stuck.reportsNothing = true;
  EXPECT_EQ(ConsoleResult::kFailed,
            WriteConsoleText(text.data(), text.size(), stuck.Writer()));
  EXPECT_EQ(1, stuck.calls);

  FakeConsole unused;
  EXPECT_EQ(ConsoleResult::kWritten, WriteConsoleText("", 0, unused.Writer()));
  EXPECT_EQ(0, unused.calls);
}

// A character beyond the Basic Multilingual Plane is two UTF-16 units
// (GB18030, a code page Windows may use as its ANSI one, has them): a piece
// never ends between them.
TEST(ConsoleTextTest, APieceNeverSplitsASurrogatePair) {
  const wchar_t units[] = {L'a', 0xD83D, 0xDE00, L'b', L'c'};
  const size_t count = sizeof units / sizeof units[0];
  struct Case {
    size_t start;
    size_t most;
    size_t end;
  };
  const Case cases[] = {
      {0, 1, 1}, {0, 2, 1}, {0, 3, 3}, {1, 1, 3},
      {3, 8, 5}, {0, 100, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.end, ConsolePieceEnd(units, count, c.start, c.most))
        << c.start << " " << c.most;
  }
}

}  // namespace
