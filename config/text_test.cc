/*
 * Checks the bounded copy and append of C strings: what ends up in the buffer and which length
 * comes back. A table drives the copy cases through a buffer of marker bytes, so stray writes
 * show. Separate tests cover destinations that can hold nothing, overlapping copies and appending.
 */
#include "config/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct CopyCase {
  const char* label;
  const char* src;
  size_t size;
  size_t maxChars;
  std::string expected;
};

TEST(CopyTextTest, BoundsAndTerminator) {
  const CopyCase cases[] = {
      {"fits", "abc", 8, 100, "abc"},
      {"exactly fits with terminator", "abcdefg", 8, 100, "abcdefg"},
      {"cut to size - 1", "abcdefgh", 8, 100, "abcdefg"},
      {"size 1: empty", "abc", 1, 100, ""},
      {"null source: empty", nullptr, 8, 100, ""},
      {"empty source", "", 8, 100, ""},
      {"character limit below size", "abcdef", 8, 3, "abc"},
      {"character limit 0", "abcdef", 8, 0, ""},
      {"character limit equal to text", "abc", 8, 3, "abc"},
      {"stops at the terminator", "ab\0cd", 8, 100, "ab"},
  };
  for (const CopyCase& c : cases) {
    // Must stay larger than every `size` in the table, or no marker bytes are left to check.
    char buffer[16];
    std::memset(buffer, 'Z', sizeof buffer);
    size_t n = CopyTextMax(buffer, c.size, c.src, c.maxChars);
    EXPECT_EQ(c.expected.size(), n) << c.label;
    EXPECT_EQ(c.expected, std::string(buffer)) << c.label;
    // Nothing beyond the terminator's place within `size` is written.
    for (size_t i = c.size; i < sizeof buffer; ++i) {
      EXPECT_EQ('Z', buffer[i]) << c.label << " byte " << i;
    }
    // A limit of at least `size` can't shorten the text further, so CopyText must give the same
    // result.
    if (c.maxChars >= c.size) {
      std::memset(buffer, 'Z', sizeof buffer);
      EXPECT_EQ(n, CopyText(buffer, c.size, c.src)) << c.label;
      EXPECT_EQ(c.expected, std::string(buffer)) << c.label;
    }
  }
}

TEST(CopyTextTest, SizeZeroAndNullDestinationWriteNothing) {
  char one = 'Z';
  EXPECT_EQ(0u, CopyText(&one, 0, "abc"));
  EXPECT_EQ('Z', one);
  EXPECT_EQ(0u, CopyText(nullptr, 8, "abc"));
  EXPECT_EQ(0u, CopyTextMax(nullptr, 8, "abc", 3));
}

TEST(CopyTextTest, CopyWithinOneBuffer) {
  // Moving a text to the front of its own buffer (as removing a prefix
  // in place does) keeps every character.
  char buffer[16] = "..name.long";
  // Source and destination overlap: bytes 2 to 9 are both read and written.
  EXPECT_EQ(9u, CopyText(buffer, sizeof buffer, buffer + 2));
  EXPECT_STREQ("name.long", buffer);
}

TEST(AppendTextTest, AppendsAndCuts) {
  char buffer[8] = "abc";
  EXPECT_EQ(6u, AppendText(buffer, sizeof buffer, "def"));
  EXPECT_STREQ("abcdef", buffer);
  // Six characters and the terminator leave one free byte, so only 'g' fits; the result is the
  // whole text's length, 7.
  EXPECT_EQ(7u, AppendText(buffer, sizeof buffer, "ghij"));
  EXPECT_STREQ("abcdefg", buffer);
  EXPECT_EQ(7u, AppendText(buffer, sizeof buffer, nullptr));
  EXPECT_STREQ("abcdefg", buffer);
}

}  // namespace
