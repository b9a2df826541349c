/*
 * Checks the bounded text helpers: copying and appending into fixed buffers, parsing decimal
 * numbers, and comparing without regard to ASCII case. Most checks run from tables whose label or
 * text is printed on failure, so a broken row can be found from the message. The copy and append
 * tests look at both the returned length and the buffer, the parse tests run each text through the
 * 64-bit and 32-bit parsers, and nulls are passed as ordinary input throughout.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct CopyCase {
  const char* label;
  const char* src;
  // The size handed to the copy, terminator included; it must stay below the test's 16-byte buffer
  // for the check of the untouched tail to have bytes to look at.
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
    char buffer[16];
    // The fill makes a missing terminator or a write past `size` visible, since no source text
    // contains 'Z'.
    std::memset(buffer, 'Z', sizeof buffer);
    size_t n = CopyTextMax(buffer, c.size, c.src, c.maxChars);
    EXPECT_EQ(c.expected.size(), n) << c.label;
    EXPECT_EQ(c.expected, std::string(buffer)) << c.label;
    // Nothing beyond the terminator's place within `size` is written.
    for (size_t i = c.size; i < sizeof buffer; ++i) {
      EXPECT_EQ('Z', buffer[i]) << c.label << " byte " << i;
    }
    // With the limit at or above `size`, the buffer is what cuts the text, at size - 1 characters,
    // so CopyText without a limit must give the same result. Rows such as limit 3 in size 8 are
    // left out because CopyText would copy more.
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
  // Source and destination overlap: nine characters and the terminator move down two places, so
  // the bytes must be moved in an order that does not overwrite unread ones.
  EXPECT_EQ(9u, CopyText(buffer, sizeof buffer, buffer + 2));
  EXPECT_STREQ("name.long", buffer);
}

TEST(AppendTextTest, AppendsAndCuts) {
  char buffer[8] = "abc";
  EXPECT_EQ(6u, AppendText(buffer, sizeof buffer, "def"));
  EXPECT_STREQ("abcdef", buffer);
  // Six characters are already held and the eighth byte is for the terminator, so only "g" fits.
  // The result is the length now in the buffer, 7, not the 10 that the whole text would need.
  EXPECT_EQ(7u, AppendText(buffer, sizeof buffer, "ghij"));
  EXPECT_STREQ("abcdefg", buffer);
  EXPECT_EQ(7u, AppendText(buffer, sizeof buffer, nullptr));
  EXPECT_STREQ("abcdefg", buffer);
}

}  // namespace

namespace {

struct DecimalCase {
  const char* text;
  int64_t expected64;
  int32_t expected32;
};

TEST(ParseDecimalTest, AsStrtolDoesWithSaturation) {
  // The 32-bit result is clamped on its own: 2147483648 stays exact in 64 bits but becomes
  // INT32_MAX. 18446744073709551617 is 2^64 + 1, which would come out as 1 if the arithmetic
  // wrapped.
  const DecimalCase cases[] = {
      {"0", 0, 0},
      {"  \t+42xyz", 42, 42},
      {"-17", -17, -17},
      {"abc", 0, 0},
      {"-", 0, 0},
      {"2147483647", 2147483647, INT32_MAX},
      {"2147483648", 2147483648LL, INT32_MAX},
      {"-2147483648", -2147483648LL, INT32_MIN},
      {"-2147483649", -2147483649LL, INT32_MIN},
      {"9223372036854775807", INT64_MAX, INT32_MAX},
      {"9223372036854775808", INT64_MAX, INT32_MAX},
      {"-9223372036854775808", INT64_MIN, INT32_MIN},
      {"-9223372036854775809", INT64_MIN, INT32_MIN},
      // Past 2^64 a number still saturates; it never wraps around.
      {"18446744073709551617", INT64_MAX, INT32_MAX},
      {"20000000000000000000", INT64_MAX, INT32_MAX},
      {"-20000000000000000000", INT64_MIN, INT32_MIN},
      {"000000000000000000000000000012", 12, 12},
  };
  for (const DecimalCase& c : cases) {
    EXPECT_EQ(c.expected64, ParseDecimal64(c.text)) << c.text;
    EXPECT_EQ(c.expected32, ParseDecimal32(c.text)) << c.text;
  }
  EXPECT_EQ(0, ParseDecimal64(nullptr));
  EXPECT_EQ(0, ParseDecimal32(nullptr));
}

}  // namespace

// The one case-insensitive comparison and the affix checks built on it:
// only ASCII letters pair up; lengths must agree; nulls are handled.
TEST(NoCaseTest, OnlyAsciiLettersFoldAndLengthsCount) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The unequal symbol pairs border the letters: '@' and '`' come just before 'A' and 'a', '[' and
  // '{' just after 'Z' and 'z'. A fold that merely ignored the 0x20 bit would wrongly match them.
  const Case cases[] = {
      {"Orvane", "ORVANE", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"a[", "A{", false},          // '[' and '{' are 0x20 apart, not letters
      {"\xC4" "x", "\xE4" "X", false},  // code-page letters stand for themselves
      {"@", "`", false},
      {nullptr, nullptr, true},
      {nullptr, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << (c.a ? c.a : "(null)");
    // A std::string cannot be built from a null pointer, so the null rows test only the pointer
    // form.
    if (c.a != nullptr && c.b != nullptr) {
      EXPECT_EQ(EqualsNoCase(std::string(c.a), std::string(c.b)), c.equal);
    }
  }
  // A text that holds a terminator inside is compared whole.
  EXPECT_FALSE(EqualsNoCase(std::string("ab\0c", 4), std::string("AB\0D", 4)));

  EXPECT_TRUE(StartsWithNoCase("VirtualHost", "virtual"));
  EXPECT_TRUE(StartsWithNoCase("abc", ""));
  EXPECT_FALSE(StartsWithNoCase("vir", "virtual"));
  EXPECT_FALSE(StartsWithNoCase(nullptr, "a"));
  EXPECT_FALSE(StartsWithNoCase("a", nullptr));
  EXPECT_TRUE(EndsWithNoCase("dovrelin.EXE", ".exe"));
  // The text is shorter than the suffix, so a comparison counted back from its end would start
  // before the text.
  EXPECT_FALSE(EndsWithNoCase("exe", ".exe"));
  EXPECT_FALSE(EndsWithNoCase("dovrelin.exe.txt", ".exe"));
}
