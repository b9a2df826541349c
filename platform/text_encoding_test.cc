// The decoding of texts with a byte-order mark, the same on every platform:
// marks, the faults of strict UTF-16 and UTF-8, and the output's bounds.
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Units = std::vector<uint16_t>;

TextConversion FromUtf16(const Units& units, char* out, size_t capacity) {
  return Utf16ToRegistryText(units.data(), units.size(), out, capacity);
}

TEST(TextEncoding, ByteOrderMarks) {
  struct Case {
    const char* bytes;
    size_t size;
    TextEncoding encoding;
    size_t markSize;
  } cases[] = {
      {"\xEF\xBB\xBF-add", 7, TextEncoding::kUtf8, 3},
      {"\xFF\xFE-\0", 4, TextEncoding::kUtf16Le, 2},
      {"\xFF\xFE", 2, TextEncoding::kUtf16Le, 2},
      {"\xEF\xBB", 2, TextEncoding::kBytes, 0},  // shorter than its mark
      {"\xFE\xFF\0-", 4, TextEncoding::kBytes, 0},  // big-endian: bytes
      {"-add john", 9, TextEncoding::kBytes, 0},
      {"", 0, TextEncoding::kBytes, 0},
  };
  for (const Case& c : cases) {
    size_t markSize = 99;
    EXPECT_EQ(c.encoding,
              DetectByteOrderMark(
                  reinterpret_cast<const unsigned char*>(c.bytes), c.size,
                  &markSize))
        << c.bytes;
    EXPECT_EQ(c.markSize, markSize) << c.bytes;
  }
}

TEST(TextEncoding, Utf16FaultsAreRefusedWholeAndLeaveNothingBehind) {
  struct Case {
    Units units;
    TextFault fault;
  } cases[] = {
      {{'a', 0xD800}, TextFault::kBadUtf16},          // high at the end
      {{'a', 0xD800, 'b'}, TextFault::kBadUtf16},     // high, no low
      {{0xDC00, 'a'}, TextFault::kBadUtf16},          // low alone
      {{0xDE00, 0xD83D}, TextFault::kBadUtf16},       // pair reversed
      {{'p', 'w', 0, 'x'}, TextFault::kNulCharacter},
  };
  for (const Case& c : cases) {
    char out[16];
    std::memset(out, 'Z', sizeof out);
    const TextConversion got = FromUtf16(c.units, out, sizeof out);
    EXPECT_EQ(c.fault, got.fault) << c.units.size();
    EXPECT_EQ(0u, got.length);
    EXPECT_EQ(nullptr, std::memchr(out, 'a', sizeof out));
    EXPECT_EQ(nullptr, std::memchr(out, 'p', sizeof out));
  }
}

TEST(TextEncoding, Utf8FaultsAreRefused) {
  const char* bad[] = {
      "J\xC3",              // cut short at the end
      "J\xC3rg",            // cut short inside
      "\xC0\xAF",           // overlong "/"
      "\xE0\x80\xAF",       // overlong, three bytes
      "\xED\xA0\x80",       // an encoded surrogate
      "\xF4\x90\x80\x80",   // above U+10FFFF
      "\x80",               // a continuation byte first
      "\xF8\x88\x80\x80\x80",  // five bytes
  };
  for (const char* text : bad) {
    char out[16];
    EXPECT_EQ(TextFault::kBadUtf8,
              Utf8ToRegistryText(text, std::strlen(text), out, sizeof out)
                  .fault)
        << text;
  }
  char out[16];
  EXPECT_EQ(TextFault::kNulCharacter,
            Utf8ToRegistryText("a\0b", 3, out, sizeof out).fault);
}

TEST(TextEncoding, AsciiPassesAndTheOutputIsBounded) {
  const Units units = {'-', 'a', 'd', 'd', ' ', 'j', 'o'};
  char out[8];
  TextConversion got = FromUtf16(units, out, sizeof out);
  ASSERT_EQ(TextFault::kNone, got.fault);
  EXPECT_EQ(7u, got.length);
  EXPECT_STREQ("-add jo", out);
  // One byte short: the terminator would not fit.
  got = FromUtf16(units, out, 7);
  EXPECT_EQ(TextFault::kTooLong, got.fault);
  got = Utf8ToRegistryText("-add jo", 7, out, 7);
  EXPECT_EQ(TextFault::kTooLong, got.fault);
  got = Utf8ToRegistryText("-add jo", 7, out, sizeof out);
  EXPECT_EQ(TextFault::kNone, got.fault);
  EXPECT_STREQ("-add jo", out);
}

TEST(TextEncoding, BothEncodingsOfOneTextGiveTheSameBytes) {
  // "Jörg" in UTF-16 and in UTF-8.
  const Units units = {'J', 0x00F6, 'r', 'g'};
  char wide[16];
  char narrow[16];
  const TextConversion a = FromUtf16(units, wide, sizeof wide);
  const TextConversion b =
      Utf8ToRegistryText("J\xC3\xB6rg", 5, narrow, sizeof narrow);
  ASSERT_EQ(TextFault::kNone, a.fault);
  ASSERT_EQ(TextFault::kNone, b.fault);
  EXPECT_EQ(std::string(wide, a.length), std::string(narrow, b.length));
}

TEST(TextEncoding, FaultsInWords) {
  TextConversion c;
  c.fault = TextFault::kNotInCodePage;
  c.character = 0x151;
  EXPECT_EQ("holds U+0151, which the ANSI code page cannot represent",
            DescribeTextFault(c));
  c.character = 0x1F600;
  EXPECT_EQ("holds U+1F600, which the ANSI code page cannot represent",
            DescribeTextFault(c));
  c.fault = TextFault::kBadUtf16;
  EXPECT_EQ("is not valid UTF-16", DescribeTextFault(c));
}

}  // namespace

namespace {

bool IsUtf8(const std::string& text) {
  const unsigned char* bytes =
      reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  uint32_t character;
  while (i < text.size()) {
    if (!NextUtf8Character(bytes, text.size(), &i, &character)) return false;
  }
  return true;
}

// The registry's bytes of a UTF-8 text (the ANSI code page on Windows).
std::string RegistryBytesOf(const char* utf8) {
  char bytes[64];
  const TextConversion c =
      Utf8ToRegistryText(utf8, std::strlen(utf8), bytes, sizeof bytes);
  EXPECT_EQ(TextFault::kNone, c.fault) << utf8;
  return std::string(bytes, c.length);
}

}  // namespace

TEST(TextEncoding, RegistryTextReadsBackAsTheSameUtf8) {
  // Characters the registry holds (Latin-1 letters are in Wine's 1252 too).
  for (const char* utf8 : {"", "john", "tab\there \"q\" \\", "J\xC3\xB6rg",
                           "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"}) {
    const std::string stored = RegistryBytesOf(utf8);
    std::string out = "kept:";
    EXPECT_TRUE(RegistryTextToUtf8(stored.data(), stored.size(), &out))
        << utf8;
    EXPECT_EQ(std::string("kept:") + utf8, out);
  }
}

TEST(TextEncoding, RegistryTextIsExactOnlyWhenItRoundTrips) {
  // Every single byte and some sequences: whatever is called exact gives
  // the same bytes back, and the output is always UTF-8.
  std::vector<std::string> texts;
  for (int b = 1; b < 256; ++b) texts.push_back(std::string(1, char(b)));
  texts.push_back("\xC3");              // a cut sequence
  texts.push_back("a\xE9" "b");         // Latin-1, not UTF-8
  texts.push_back("\xC0\xAF");          // overlong "/"
  texts.push_back("\xED\xA0\x80");      // an encoded surrogate
  texts.push_back("\x81\x8D\x8F\x90");  // undefined in 1252
  for (const std::string& text : texts) {
    std::string out;
    const bool exact = RegistryTextToUtf8(text.data(), text.size(), &out);
    EXPECT_TRUE(IsUtf8(out)) << text;
    if (exact) {
      char back[16];
      const TextConversion c =
          Utf8ToRegistryText(out.data(), out.size(), back, sizeof back);
      EXPECT_EQ(TextFault::kNone, c.fault) << text;
      EXPECT_EQ(text, std::string(back, c.length));
    }
  }
  // In the Linux store's UTF-8 a byte of no character is never exact.
  std::string replaced;
  if (!RegistryTextToUtf8("a\xE9" "b", 3, &replaced)) {
    EXPECT_EQ("a\xEF\xBF\xBD" "b", replaced);
  }
}
