/*
 * Tests the reading and writing of .reg text: lines become RegEntry records, and values and key
 * paths become lines again. The parse tests give whole texts to ParseRegFile and check the kind,
 * key path, name, type, bytes and line number of the entries. The format tests check which syntax
 * is chosen for given bytes, and one of them parses the written text again. The last group drives
 * the streaming ReadRegText through a memory source and a sink, to check that piece boundaries do
 * not alter the result and that the sink can end the reading. Small helpers build stored bytes,
 * encoded texts and one-line summaries for these tests.
 */
#include "tools/reg_file.h"

#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Kind = RegEntry::Kind;

// Adds no terminator, so B("ab") is the two bytes 61 62: a string value stored without its NUL,
// which Z cannot express.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The bytes of a string value as stored: the text and a NUL.
Bytes Z(const std::string& s) {
  Bytes b = B(s);
  b.push_back(0);
  return b;
}

// Uses EXPECT because the helper returns a value and gtest's ASSERT macros need a void function.
// After a failed parse the caller still goes on, so callers check the number of entries with
// ASSERT before they index.
std::vector<RegEntry> ParseOk(const std::string& text) {
  std::vector<RegEntry> entries;
  RegParseError error;
  EXPECT_TRUE(ParseRegFile(text, &entries, &error))
      << "line " << error.line << ": " << error.message;
  return entries;
}

// Little-endian UTF-16 with a byte-order mark; the text here is ASCII and
// Latin-1 only.
std::string Utf16le(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (char c : text) {
    // Each character becomes its own low byte and a zero high byte: "A" gives 41 00 and \xE9 gives
    // E9 00. This works because Latin-1 codes equal the first 256 Unicode code points.
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(RegFileParse, ReadsEveryValueForm) {
  const std::string text =
      "REGEDIT4\n"
      "\n"
      "; a comment\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Orvane]\n"
      "@=\"default\"\n"
      "\"Empty\"=\"\"\n"
      "\"Quoted\"=\"say \\\"hi\\\" in C:\\\\dir\\\\\"\n"
      "\"Num\"=dword:0000002a\n"
      "\"Short\"=DWORD:a\n"
      "\"Bin\"=hex:00,01,ff\n"
      "\"NoBytes\"=hex:\n"
      "\"Expand\"=hex(2):25,00\n"
      "\"Multi\"=hex(7):61,00,62,00,00\n"
      "\"Quad\"=hex(b):01,00,00,00,00,00,00,00\n"
      "\"Odd\"=hex(12345):7f\n"
      "\"Gone\"=-\n"
      "  \"Spaced\" = \"x\"  \n"
      "[-HKLM\\Software\\Orvane\\Old]\n";
  std::vector<RegEntry> e = ParseOk(text);
  // One key, eleven values from the table, one deleted value, the spaced value and one deleted key
  // make 15. ASSERT stops here if the count is off, as the indexes below would otherwise run past
  // the end.
  ASSERT_EQ(e.size(), 15u);
  EXPECT_EQ(e[0].kind, Kind::kKey);
  EXPECT_EQ(e[0].keyPath, "Software\\Orvane");
  EXPECT_EQ(e[0].line, 4);

  struct Expected {
    const char* name;
    uint32_t type;
    Bytes data;
  };
  // The rows follow the order of the value lines in the text. Bytes{0} is one NUL byte, the stored
  // form of an empty string, while Bytes{} holds no bytes at all.
  const Expected values[] = {
      {"", kRegSz, Z("default")},
      {"Empty", kRegSz, Bytes{0}},
      {"Quoted", kRegSz, Z("say \"hi\" in C:\\dir\\")},
      {"Num", kRegDword, Bytes{0x2a, 0, 0, 0}},
      {"Short", kRegDword, Bytes{0x0a, 0, 0, 0}},
      {"Bin", kRegBinary, Bytes{0x00, 0x01, 0xff}},
      {"NoBytes", kRegBinary, Bytes{}},
      {"Expand", kRegExpandSz, Bytes{0x25, 0x00}},
      {"Multi", kRegMultiSz, Bytes{0x61, 0, 0x62, 0, 0}},
      {"Quad", kRegQword, Bytes{1, 0, 0, 0, 0, 0, 0, 0}},
      {"Odd", 0x12345u, Bytes{0x7f}},
  };
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    const RegEntry& entry = e[1 + i];
    SCOPED_TRACE(values[i].name);
    EXPECT_EQ(entry.kind, Kind::kSetValue);
    EXPECT_EQ(entry.keyPath, "Software\\Orvane");
    EXPECT_EQ(entry.name, values[i].name);
    EXPECT_EQ(entry.type, values[i].type);
    EXPECT_EQ(entry.data, values[i].data);
    EXPECT_EQ(entry.line, static_cast<int>(5 + i));
  }
  EXPECT_EQ(e[12].kind, Kind::kDeleteValue);
  EXPECT_EQ(e[12].name, "Gone");
  EXPECT_EQ(e[13].name, "Spaced");
  EXPECT_EQ(e[13].data, Z("x"));
  EXPECT_EQ(e[14].kind, Kind::kDeleteKey);
  EXPECT_EQ(e[14].keyPath, "Software\\Orvane\\Old");
  EXPECT_EQ(e[14].line, 18);
}

TEST(RegFileParse, BothHeadersAndBothLineEnds) {
  for (const char* header :
       {"REGEDIT4", "Windows Registry Editor Version 5.00"}) {
    for (const char* eol : {"\n", "\r\n"}) {
      // The second line end makes a blank line after the header. All four combinations must give
      // the same two entries, one key and one value.
      std::string text = std::string(header) + eol + eol +
                         "[HKLM\\A\\B]" + eol + "\"v\"=\"t\"" + eol;
      std::vector<RegEntry> e = ParseOk(text);
      ASSERT_EQ(e.size(), 2u) << header;
      EXPECT_EQ(e[0].keyPath, "A\\B");
      EXPECT_EQ(e[1].data, Z("t"));  // no CR in the data
    }
  }
}

// The registry's own bytes for a UTF-8 text: UTF-8 in the Linux store, the
// ANSI code page on Windows.
std::string RegistryText(const std::string& utf8) {
  std::vector<char> out(utf8.size() + 1);
  TextConversion got =
      Utf8ToRegistryText(utf8.data(), utf8.size(), out.data(), out.size());
  EXPECT_EQ(got.fault, TextFault::kNone);
  // Takes the length from the conversion result and not from the buffer, which is one byte larger
  // than the UTF-8 input.
  return std::string(out.data(), got.length);
}

// UTF-16LE and UTF-8 files with a byte-order mark read as the same registry
// text: the shared decoding of command streams, on every platform.
TEST(RegFileParse, ByteOrderMarksReadAsTheRegistrysText) {
  // One Latin-1 text is the source of both encoded files, so their entries can be compared field
  // by field. It holds non-ASCII letters in a key path and in a value, and a hex list continued
  // over a CRLF.
  const std::string latin1 =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Caf\xE9]\r\n"
      "\"Name\"=\"d\xE9j\xE0 vu\"\r\n"
      "\"Bin\"=hex:01,\\\r\n  02\r\n";
  std::string utf8 = "\xEF\xBB\xBF";
  for (char c : latin1) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      utf8.push_back(c);
    } else {
      // Two bytes are enough for codes up to 0xFF. For 0xE9 the lead byte is 0xC0 | 3 = 0xC3 and
      // the second is 0x80 | 0x29 = 0xA9, the same C3 A9 that the expected key path below spells
      // out.
      utf8.push_back(static_cast<char>(0xC0 | (u >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  std::vector<RegEntry> wide = ParseOk(Utf16le(latin1));
  std::vector<RegEntry> marked = ParseOk(utf8);
  ASSERT_EQ(wide.size(), 3u);
  ASSERT_EQ(marked.size(), wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    EXPECT_EQ(marked[i].keyPath, wide[i].keyPath);
    EXPECT_EQ(marked[i].name, wide[i].name);
    EXPECT_EQ(marked[i].data, wide[i].data);
    EXPECT_EQ(marked[i].line, wide[i].line);
  }
  EXPECT_EQ(wide[0].keyPath,
            "Software\\" + RegistryText("Caf\xC3\xA9"));
  const std::string name = RegistryText("d\xC3\xA9j\xC3\xA0 vu");
  EXPECT_EQ(wide[1].data, Bytes(name.begin(), name.end() + 1));
  EXPECT_EQ(wide[2].data, (Bytes{1, 2}));
}

// A line the registry's text cannot hold is a fault of its line, never a
// "?" in a stored name.
TEST(RegFileParse, ByteOrderMarkedLinesThatCannotBeConvertedAreRefused) {
  // The text is a std::string because UTF-16 holds NUL bytes. The first case ends in D800, a high
  // surrogate followed by a line feed instead of its low half; the explicit length 4 is needed
  // since those bytes begin with NUL. In the second, the lead byte C3 is followed by a quote, not
  // by a continuation byte.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {Utf16le("REGEDIT4\r\n[HKLM\\K]\r\n") + std::string("\x00\xD8\n\x00", 4),
       "the line is not valid UTF-16"},
      {"\xEF\xBB\xBFREGEDIT4\n[HKLM\\K]\n\"a\"=\"\xC3\"\n",
       "the line is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    std::vector<RegEntry> entries;
    RegParseError error;
    EXPECT_FALSE(ParseRegFile(c.text, &entries, &error));
    EXPECT_EQ(error.line, 3);
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(RegFileParse, ContinuationLinesJoinHexLists) {
  const std::string text =
      "REGEDIT4\n"
      "[HKLM\\K]\n"
      "\"Multi\"=hex(7):61,00,62,\\\n"
      "    00,63,\\  \n"
      "\t00,00\n"
      "\"After\"=dword:1\n";
  std::vector<RegEntry> e = ParseOk(text);
  ASSERT_EQ(e.size(), 3u);
  // The three pieces join to 61,00,62 then 00,63 then 00,00. The blanks after the second backslash
  // and the indentation by spaces or a tab are dropped.
  EXPECT_EQ(e[1].data, (Bytes{0x61, 0, 0x62, 0, 0x63, 0, 0}));
  EXPECT_EQ(e[1].line, 3);
  EXPECT_EQ(e[2].name, "After");
  EXPECT_EQ(e[2].line, 6);
}

TEST(RegFileParse, KeyNamesOnTheCommandLine) {
  std::string path;
  std::string why;
  EXPECT_TRUE(ParseRegKeyName("hkey_local_machine\\Software\\X", &path, &why));
  EXPECT_EQ(path, "Software\\X");
  // The root alone is a valid key with an empty path. As path still holds the result of the call
  // before, the check also shows that it is cleared.
  EXPECT_TRUE(ParseRegKeyName("hklm", &path, &why));
  EXPECT_EQ(path, "");
  // A "]" and blanks are ordinary characters in a key name.
  EXPECT_TRUE(ParseRegKeyName("HKLM\\With Space\\x]y", &path, &why));
  EXPECT_EQ(path, "With Space\\x]y");
  EXPECT_FALSE(ParseRegKeyName("HKEY_CURRENT_USER\\Software", &path, &why));
  EXPECT_NE(why.find("unknown root key \"HKEY_CURRENT_USER\""),
            std::string::npos);
  // The root name must match as a whole, not as a prefix. The next two calls cover empty
  // components, at the end and in the middle of a path.
  EXPECT_FALSE(ParseRegKeyName("HKLMX\\A", &path, &why));
  EXPECT_FALSE(ParseRegKeyName("HKLM\\", &path, &why));
  EXPECT_FALSE(ParseRegKeyName("HKLM\\A\\\\B", &path, &why));
  // The limit applies to one component: 255 characters are accepted and 256 are refused.
  EXPECT_FALSE(ParseRegKeyName("HKLM\\" + std::string(256, 'k'), &path, &why));
  EXPECT_TRUE(ParseRegKeyName("HKLM\\" + std::string(255, 'k'), &path, &why));
}

std::string Format(const std::string& name, uint32_t type, const Bytes& data,
                   RegHexLayout layout = RegHexLayout::kWrapped) {
  std::string out;
  EXPECT_TRUE(
      FormatRegValue(name, type, data.data(), data.size(), layout, &out));
  return out;
}

TEST(RegFileFormat, ChoosesTheFormThatReadsBackTheSame) {
  EXPECT_EQ(Format("", kRegSz, Z("x")), "@=\"x\"");
  // A value really named "@" is written in quotes, since a bare @ stands for the default value,
  // whose name is empty.
  EXPECT_EQ(Format("@", kRegSz, Bytes{0}), "\"@\"=\"\"");
  EXPECT_EQ(Format("a\"b\\c", kRegSz, Z("\\\"")),
            "\"a\\\"b\\\\c\"=\"\\\\\\\"\"");
  // The stored bytes are little-endian, so 78 56 34 12 is written as the number 12345678. The
  // three-byte value below is no whole dword and falls back to hex(4), which keeps its length.
  EXPECT_EQ(Format("d", kRegDword, Bytes{0x78, 0x56, 0x34, 0x12}),
            "\"d\"=dword:12345678");
  EXPECT_EQ(Format("d", kRegDword, Bytes{1, 2, 3}), "\"d\"=hex(4):01,02,03");
  EXPECT_EQ(Format("b", kRegBinary, Bytes{0, 0xAB}), "\"b\"=hex:00,ab");
  EXPECT_EQ(Format("b", kRegBinary, Bytes{}), "\"b\"=hex:");
  EXPECT_EQ(Format("n", kRegNone, Bytes{}), "\"n\"=hex(0):");
  EXPECT_EQ(Format("q", kRegQword, Bytes{1, 0, 0, 0, 0, 0, 0, 0}),
            "\"q\"=hex(b):01,00,00,00,00,00,00,00");
  // Strings that "text" would not give back byte for byte.
  EXPECT_EQ(Format("s", kRegSz, B("ab")), "\"s\"=hex(1):61,62");
  EXPECT_EQ(Format("s", kRegSz, Bytes{}), "\"s\"=hex(1):");
  EXPECT_EQ(Format("s", kRegSz, Bytes{'a', 0, 0}), "\"s\"=hex(1):61,00,00");
  EXPECT_EQ(Format("s", kRegSz, Bytes{'a', 0, 'b', 0}),
            "\"s\"=hex(1):61,00,62,00");
  EXPECT_EQ(Format("s", kRegSz, Bytes{'a', '\r', '\n', 0}),
            "\"s\"=hex(1):61,0d,0a,00");
  EXPECT_EQ(Format("e", kRegExpandSz, Bytes{'%', 0}), "\"e\"=hex(2):25,00");

  std::string out;
  // Bytes have the hex form to fall back on, but a name has none, so a line break in a value name
  // or key path makes the call return false. The export reports that value and goes on with the
  // others.
  EXPECT_FALSE(FormatRegValue("line\nbreak", kRegSz, Bytes{0}.data(), 1,
                              RegHexLayout::kWrapped, &out));
  EXPECT_FALSE(FormatRegKeyLine("A\\B\r", &out));
  ASSERT_TRUE(FormatRegKeyLine("", &out));
  EXPECT_EQ(out, "[HKEY_LOCAL_MACHINE]");
  ASSERT_TRUE(FormatRegKeyLine("A\\B", &out));
  EXPECT_EQ(out, "[HKEY_LOCAL_MACHINE\\A\\B]");
}

TEST(RegFileFormat, WrapsLongHexListsWithinTheColumn) {
  Bytes data;
  // The cast wraps after 255, so the 300 bytes cover every byte value and then start again at 0.
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<unsigned char>(i));
  for (const std::string& name : {std::string("Blob"), std::string(90, 'n')}) {
    std::string text = Format(name, kRegBinary, data);
    std::vector<std::string> lines;
    size_t pos = 0;
    // With <=, a text that ended in a line feed would give one more, empty line, which the
    // indentation check below would fail. Normally the last round sets pos to size + 1 and the
    // loop ends.
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    ASSERT_GT(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i) {
      // Only a name longer than the column may push the first line past it.
      if (i > 0 || name.size() < kRegHexWrapColumn - 10) {
        EXPECT_LE(lines[i].size(), kRegHexWrapColumn) << lines[i];
      }
      if (i > 0) {
        EXPECT_EQ(lines[i].compare(0, 2, "  "), 0);
      }
      if (i + 1 < lines.size()) {
        EXPECT_EQ(lines[i].back(), '\\');
      }
    }
    // And it reads back, as does the one-line form.
    std::string oneLine = Format(name, kRegBinary, data, RegHexLayout::kOneLine);
    EXPECT_EQ(oneLine.find('\n'), std::string::npos);
    // Both forms go into one file under the same name. The parser does not merge repeated values,
    // so the key and the two values make three entries.
    std::vector<RegEntry> e = ParseOk("REGEDIT4\n[HKLM\\K]\n" + text + "\n" +
                                      oneLine + "\n");
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1].data, data);
    EXPECT_EQ(e[1].name, name);
    EXPECT_EQ(e[2].data, data);
  }
}

}  // namespace

namespace {

// What reading a text gives, written plainly: its entries, or its fault.
std::string ReadSummary(const std::string& text, size_t piece) {
  RegMemorySource source(text, piece);
  std::string out;
  RegEntrySink sink = [&out](RegEntry& e) {
    out += " [" + std::to_string(static_cast<int>(e.kind)) + " " +
           std::to_string(e.line) + " " + e.keyPath + " " + e.name + " " +
           std::to_string(e.type);
    for (unsigned char b : e.data) out += " " + std::to_string(b);
    out += "]";
    return true;
  };
  RegParseError error;
  RegReadResult result = ReadRegText(source, sink, &error);
  // A fault replaces the whole summary: entries that reached the sink before it are not shown.
  if (result != RegReadResult::kComplete) {
    return "fault " + std::to_string(error.line) + ": " + error.message;
  }
  return "ok" + out;
}

struct ReadCase {
  const char* what;
  std::string text;
  const char* expected;
};

// The text arrives in pieces of every size, each boundary falling anywhere
// (inside a CRLF, a UTF-16 character, the byte-order mark): the result is
// that of the whole text, faults of the encoding first.
TEST(RegFileRead, PiecesOfAnySizeReadAsTheWholeText) {
  using S = std::string;
  const char* kMissingHeader =
      "fault 1: missing header: the first line must be \"REGEDIT4\" or "
      "\"Windows Registry Editor Version 5.00\"";
  const ReadCase kCases[] = {
      {"NUL after a syntax fault", S("REGEDIT4\nbad line\n\"x\0\"\n", 23),
       "fault 3: NUL character in the text"},
      {"NUL after a bad header", S("nonsense\nmore\n\n\nx\0y\n", 20),
       "fault 5: NUL character in the text"},
      {"UTF-16 half after a syntax fault", Utf16le("REGEDIT4\r\nbad\r\n") + "A",
       "fault 3: UTF-16 text ends in half a character"},
      {"UTF-16 NUL", Utf16le(S("REGEDIT4\r\n[HKLM\\A]\0\r\n", 21)),
       "fault 2: NUL character in the text"},
      {"UTF-16 half in a continued value",
       Utf16le("REGEDIT4\n[HKLM\\A]\n\"b\"=hex:01,\\\n") + "x",
       "fault 4: UTF-16 text ends in half a character"},
      {"continued value at the end", "REGEDIT4\n[HKLM\\A]\n\"b\"=hex:01,\\\n",
       "fault 3: file ends inside a continued value"},
      {"continued value over CRLF",
       "REGEDIT4\r\n[HKLM\\A]\r\n\"b\"=hex:01,\\\r\n  02,\\\r\n\r\n",
       "ok [0 2 A  0] [2 3 A b 3 1 2]"},
      {"no final line end", "REGEDIT4\r\n[HKLM\\A]\r\n\"v\"=\"x\"",
       "ok [0 2 A  0] [2 3 A v 1 120 0]"},
      {"carriage return at the end", "REGEDIT4\n\n[HKLM\\A]\n\"v\"=\"x\"\r",
       "ok [0 3 A  0] [2 4 A v 1 120 0]"},
      {"UTF-16 without a final line end",
       Utf16le("REGEDIT4\r\n[HKLM\\A]\r\n\"v\"=\"x\""),
       "ok [0 2 A  0] [2 3 A v 1 120 0]"},
      {"UTF-16 mark only", "\xFF\xFE", kMissingHeader},
      {"empty", "", kMissingHeader},
      {"one byte", "R", kMissingHeader},
      {"header only", "REGEDIT4", "ok"},
      {"blank lines at the end", "REGEDIT4\n[HKLM\\A]\n\n\n", "ok [0 2 A  0]"},
  };
  for (const ReadCase& c : kCases) {
    // Odd sizes cut UTF-16 text inside its two-byte units, and size 1 separates every CR from its
    // LF and splits the byte-order mark.
    for (size_t piece : {0, 1, 2, 3, 7}) {
      EXPECT_EQ(ReadSummary(c.text, piece), c.expected)
          << c.what << ", pieces of " << piece;
    }
  }
}

// The reader hands each entry on as soon as it is complete, and stops when
// the sink says so.
TEST(RegFileRead, EntriesArriveOneByOneAndTheSinkCanStop) {
  const std::string text = "REGEDIT4\n[HKLM\\A]\n\"v\"=dword:1\n\"w\"=-\n";
  RegMemorySource source(text);
  int seen = 0;
  // Returns true for the key line and false for "v", so the third entry, "w", must not arrive.
  RegEntrySink sink = [&seen](RegEntry&) { return ++seen < 2; };
  RegParseError error;
  // Stopping has its own result, distinct from a fault in the text. The import depends on this:
  // when a write fails its sink returns false, having already added its own message, and no read
  // fault is reported on top.
  EXPECT_EQ(ReadRegText(source, sink, &error), RegReadResult::kStopped);
  EXPECT_EQ(seen, 2);
}

}  // namespace
