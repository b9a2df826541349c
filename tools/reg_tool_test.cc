/*
 * Runs the registry tool's command lines and its import function against in-memory registries and
 * checks exit status, printed text and what the registry holds afterwards. Most tests fill a
 * registry, pass a command through one helper that collects status, output and errors, then
 * compare a plain dump of the registry with an expected text or with a dump taken before. Failure
 * tests wrap the in-memory registry in a layer that fails a chosen write or records the
 * transaction's calls. Those recording layers do not undo writes, so the tests judge a rollback by
 * the recorded call text and not by restored data.
 */
#include "tools/reg_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "build_info.h"
#include "platform/registry.h"
#include "tests/unique_temp_path.h"
#include "tools/deep_tree_check.h"
#include "platform/forwarding_registry.h"
#include "platform/testing/faulty_registry.h"
#include "platform/testing/memory_registry.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The stored form of a registry string: the text plus one zero byte, so empty text gives one byte,
// not none. Text passed as a C string stops at its first NUL, which is why data with inner NULs is
// spelled out as Bytes instead.
Bytes Z(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// Every key and value below `key`, written plainly (not as .reg text), so
// that comparisons do not rest on the code under test.
void DumpKey(Registry& r, RegKey key, const std::string& path,
             std::string* out) {
  *out += "key " + path + "\n";
  for (uint32_t i = 0;; ++i) {
    char name[1024];
    // Both sizes go in as the room in the buffer and come back as the length found, so they must
    // be set anew on every turn. Otherwise a short value would leave too little room for the next
    // one.
    uint32_t nameSize = sizeof name;
    unsigned char data[4096];
    uint32_t dataSize = sizeof data;
    uint32_t type = 0;
    if (r.EnumValue(key, i, name, &nameSize, &type, data, &dataSize) !=
        kRegSuccess) {
      break;
    }
    // Room for a space, two hex digits and the closing NUL, as in " 0a".
    char hex[4];
    *out += "  value '" + std::string(name, nameSize) + "' type " +
            std::to_string(type) + ":";
    for (uint32_t j = 0; j < dataSize; ++j) {
      std::snprintf(hex, sizeof hex, " %02x", data[j]);
      *out += hex;
    }
    *out += "\n";
  }
  // Subkeys follow the values in the order the registry enumerates them. Two dumps are therefore
  // equal only when names, types, bytes and enumeration order all agree.
  for (uint32_t i = 0;; ++i) {
    char name[256];
    if (r.EnumKey(key, i, name, sizeof name) != kRegSuccess) break;
    // Declared inside the loop so that each child is closed before its next sibling is opened.
    // During the recursion only the keys on the current path stay open.
    ScopedKey child;
    if (r.OpenKey(key, name, RegAccess::kRead, child.Receive(r)) !=
        kRegSuccess) {
      *out += "cannot open " + std::string(name) + "\n";
      // The failure has been written into the dump, so a key that cannot be opened makes a
      // comparison fail instead of dropping out unseen.
      continue;
    }
    DumpKey(r, child.get(), path + "\\" + name, out);
  }
}

std::string Dump(Registry& r) {
  std::string out;
  DumpKey(r, r.Root(), "HKLM", &out);
  return out;
}

// Creates the key with any missing parents, or opens it when it exists, so repeated calls with one
// path add values to the same key. The ASSERT macros need a function returning void, and a failed
// one leaves only this helper: the calling test runs on.
void Set(Registry& r, const char* path, const char* name, uint32_t type,
         const Bytes& data) {
  ScopedKey key;
  ASSERT_EQ(r.CreateKey(r.Root(), path, key.Receive(r), nullptr), kRegSuccess);
  ASSERT_EQ(r.SetValue(key.get(), name, type, data.data(),
                       static_cast<uint32_t>(data.size())),
            kRegSuccess);
}

void MakeKey(Registry& r, const char* path) {
  ScopedKey key;
  ASSERT_EQ(r.CreateKey(r.Root(), path, key.Receive(r), nullptr), kRegSuccess);
}

// Every failure to open counts as absent, not only a missing key.
bool KeyExists(Registry& r, const char* path) {
  ScopedKey key;
  return r.OpenKey(r.Root(), path, RegAccess::kRead, key.Receive(r)) ==
         kRegSuccess;
}

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Runs one command as the program would, with standard input replaced by `stdinBytes`. The
// optional results for reached configuration and recorded changes are left null here, so this
// helper also covers callers that do not ask for them.
Result Tool(Registry& r, std::vector<std::string> args,
           const std::string& stdinBytes = "") {
  Result result;
  result.status = RunRegTool(
      args, r,
      [&](std::string* bytes) {
        *bytes = stdinBytes;
        return true;
      },
      &result.out, &result.err);
  return result;
}

// A registry holding every kind of value the tool must carry.
void FillEveryKind(Registry& r) {
  const char* k = "Software\\Orvane\\Kestrix";
  Bytes binary;
  // Bytes 0x00 to 0xc7, long enough for the hex text to run to hundreds of characters. The same
  // data is stored again below under a name of 100 characters, which makes the line longer still.
  for (int i = 0; i < 200; ++i) binary.push_back(static_cast<unsigned char>(i));
  Set(r, k, "", kRegSz, Z("the default"));
  Set(r, k, "Empty", kRegSz, Z(""));
  // Both the name and the data hold quotes and backslashes, and the data ends in a backslash. Each
  // must be escaped on export, or the closing quote of the line would be read as part of the text.
  Set(r, k, "Quoted \"name\" with \\", kRegSz, Z("C:\\ftp\\\"x\"\\"));
  // A value really named "@" must stay apart from the default value, which the text form writes as
  // a bare @ without quotes.
  Set(r, k, "@", kRegSz, Z("not the default"));
  Set(r, k, "Latin", kRegSz, Z("caf\xE9"));
  // A quoted string is imported with exactly one NUL at its end. This value and the next ones (no
  // NUL, two NULs, an inner NUL, no bytes at all) differ from that, so writing them as quoted text
  // would change their bytes.
  Set(r, k, "NoNul", kRegSz, Bytes{'a', 'b'});
  Set(r, k, "TwoNuls", kRegSz, Bytes{'a', 0, 0});
  Set(r, k, "InnerNul", kRegSz, Bytes{'a', 0, 'b', 0});
  Set(r, k, "Lines", kRegSz, Z("one\r\ntwo"));
  Set(r, k, "ZeroSz", kRegSz, Bytes{});
  // Stored low byte first, so these four bytes are the number 0x80001001. The next value has the
  // same type but only one byte, which a dword: form of eight digits could not give back.
  Set(r, k, "Flags", kRegDword, Bytes{0x01, 0x10, 0x00, 0x80});
  Set(r, k, "ShortDword", kRegDword, Bytes{7});
  Set(r, k, "Binary", kRegBinary, Bytes{0, 0, 0xff, 0});
  Set(r, k, "EmptyBinary", kRegBinary, Bytes{});
  Set(r, k, "Long", kRegBinary, binary);
  Set(r, k, std::string(100, 'L').c_str(), kRegBinary, binary);
  Set(r, k, "Expand", kRegExpandSz, Z("%SystemRoot%\\x"));
  Set(r, k, "Multi", kRegMultiSz, Bytes{'a', 0, 'b', 'c', 0, 0});
  Set(r, k, "Quad", kRegQword, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  Set(r, k, "None", kRegNone, Bytes{});
  // A type number outside the named ones must be carried through unchanged as well.
  Set(r, k, "Odd", 0x12345u, Bytes{9});
  // A key without values or subkeys has to survive the round trip, so the export must write its
  // line although nothing follows it.
  MakeKey(r, "Software\\Orvane\\Kestrix\\Empty Key");
  Set(r, "Software\\Orvane\\Kestrix\\Hosts\\sales", "FtpFlags", kRegDword,
      Bytes{0x10, 0, 0, 0});
  Set(r, "Software\\Orvane\\Kestrix\\Hosts\\Alpha", "", kRegSz, Z(""));
  Set(r, "Software\\Other", "x", kRegSz, Z("y"));
}

TEST(RegToolRoundTrip, ExportThenImportReproducesEveryByte) {
  MemoryRegistry source;
  FillEveryKind(source);
  Result exported = Tool(source, {"export"});
  // Stops the test here on failure, since importing a partial export would only add misleading
  // errors.
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.err, "");

  MemoryRegistry target;
  Result imported = Tool(target, {"import", "-"}, exported.out);
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "");
  EXPECT_EQ(Dump(target), Dump(source));

  // And the second export is the same text.
  Result again = Tool(target, {"export"});
  EXPECT_EQ(again.out, exported.out);
}

TEST(RegToolRoundTrip, ExportTextHasRegeditForm) {
  MemoryRegistry r;
  Set(r, "Software\\Orvane\\B", "", kRegSz, Z("d"));
  Set(r, "Software\\Orvane\\B", "n", kRegDword, Bytes{0x2a, 0, 0, 0});
  Set(r, "Software\\Orvane\\a", "bin", kRegBinary, Bytes{1, 0xfe});
  Set(r, "Software\\Orvane\\a\\Deep", "m", kRegMultiSz, Bytes{'x', 0, 0});
  Set(r, "Software\\Orvane", "s", kRegSz, Z("q\"\\"));
  // The key is asked for in other letter case than it was stored in, and the expected text shows
  // the stored spelling. The key "a" comes before "B" although "B" was made first and has the
  // lower character code (0x42 against 0x61), so order ignores case. Each key is followed by its
  // whole subtree before its next sibling.
  Result result = Tool(r, {"export", "hklm\\SOFTWARE\\orvane"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "REGEDIT4\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Orvane]\n"
            "\"s\"=\"q\\\"\\\\\"\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\a]\n"
            "\"bin\"=hex:01,fe\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\a\\Deep]\n"
            "\"m\"=hex(7):78,00,00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\B]\n"
            "@=\"d\"\n"
            "\"n\"=dword:0000002a\n"
            "\n");
}

TEST(RegToolRoundTrip, ExportOfTheWholeRootAndOfAMissingKey) {
  MemoryRegistry r;
  Set(r, "Software\\X", "v", kRegDword, Bytes{1, 0, 0, 0});
  // With no KEY argument the export starts at the root itself. The root and the intermediate key
  // get blocks of their own although they hold no values.
  Result all = Tool(r, {"export"});
  ASSERT_EQ(all.status, 0);
  EXPECT_EQ(all.out,
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\X]\n\"v\"=dword:00000001\n\n");

  // A missing key leaves the output empty, without even the header line, so a caller cannot
  // mistake it for an export of an empty key. The message spells out the root name although the
  // short form was typed.
  Result missing = Tool(r, {"export", "HKLM\\Software\\Nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "dovrelin-reg: HKEY_LOCAL_MACHINE\\Software\\Nope: no such key\n");
}

// Opens in binary mode so that line ends are seen as they are stored. The marker returned for a
// file that cannot be opened keeps an absent file apart from an empty one.
std::string ReadBack(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  std::fclose(f);
  return bytes;
}

// Export to a file writes what export prints (with the platform's line
// ends), replacing the file whole; an export that fails writes nothing.
TEST(RegToolExport, ToAFileWritesWhatItPrints) {
  MemoryRegistry r;
  FillEveryKind(r);
  const std::string path = UniqueTempPath("export") + ".reg";
  {
    std::FILE* old = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, old);
    std::fputs("an older, longer file that must not show through\n", old);
    std::fclose(old);
  }
  Result printed = Tool(r, {"export", "HKLM\\Software"});
  ASSERT_EQ(printed.status, 0);
  Result written = Tool(r, {"export", "HKLM\\Software", path});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err, "");
  std::string bytes = ReadBack(path);
  std::string lf;
  // Drops a carriage return only when a line feed follows, so "a\r\nb" becomes "a\nb" while a lone
  // carriage return stays. That makes the file comparable with the printed text on platforms with
  // either kind of line end.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      continue;
    }
    lf += bytes[i];
  }
  // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not both long texts.
  EXPECT_TRUE(lf == printed.out) << "the file holds other text";

  MemoryRegistry empty;
  const std::string none = UniqueTempPath("export_missing") + ".reg";
  // A failed export must not leave an empty or partial file behind, which the marker from ReadBack
  // shows.
  Result missing = Tool(empty, {"export", "HKLM\\Software\\Nope", none});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(ReadBack(none), "<missing>");
  // The directories in this path do not exist, so the file cannot be created even though the key
  // can be exported.
  Result unwritable =
      Tool(r, {"export", "HKLM\\Software", path + ".d/missing/x.reg"});
  EXPECT_EQ(unwritable.status, 1);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means
  // "begins with". The full file name in the message begins with `path`, so the shorter prefix is
  // enough.
  EXPECT_EQ(unwritable.err.rfind("dovrelin-reg: cannot write " + path, 0), 0u)
      << unwritable.err;
  std::remove(path.c_str());
}

// A registry with no store file of its own answers backup and restore with
// the command to use instead, and changes nothing.
TEST(RegToolBackup, WithoutAStoreFileNamesExportAndImport) {
  MemoryRegistry r;
  Set(r, "Software\\X", "v", kRegDword, Bytes{1, 0, 0, 0});
  const std::string before = Dump(r);
  const std::string file = UniqueTempPath("no_backup");
  Result backup = Tool(r, {"backup", file});
  EXPECT_EQ(backup.status, 1);
  EXPECT_NE(backup.err.find("dovrelin-reg export HKLM\\Software\\Orvane FILE"),
            std::string::npos)
      << backup.err;
  EXPECT_EQ(ReadBack(file), "<missing>");
  // The named file does not exist at this point, yet the answer expected is still the advice to
  // use import.
  Result restore = Tool(r, {"restore", file});
  EXPECT_EQ(restore.status, 1);
  EXPECT_NE(restore.err.find("dovrelin-reg import FILE"), std::string::npos)
      << restore.err;
  EXPECT_EQ(Dump(r), before);
}

TEST(RegToolImport, Utf16FileAndDeletions) {
  MemoryRegistry r;
  Set(r, "Software\\Orvane\\Old\\Sub", "x", kRegSz, Z("1"));
  Set(r, "Software\\Orvane\\Keep", "stale", kRegSz, Z("1"));
  Set(r, "Software\\Orvane\\Keep", "", kRegSz, Z("default"));
  Set(r, "Software\\Orvane\\Keep", "fresh", kRegSz, Z("old"));
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Orvane\\Old]\r\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Orvane\\NeverWas]\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Keep]\r\n"
      "\"stale\"=-\r\n"
      "\"notthere\"=-\r\n"
      "@=-\r\n"
      "\"fresh\"=\"new\"\r\n";
  // The bytes FF FE are the byte order mark of UTF-16, low byte first.
  std::string wide = "\xFF\xFE";
  // Adding a zero byte after each character gives valid UTF-16 only because the text is plain
  // ASCII: "[" becomes 5b 00.
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  Result result = Tool(r, {"import", "-"}, wide);
  // Deleting a key or a value that is not there counts as done. The lines for NeverWas and
  // "notthere" therefore do not turn the import into a failure.
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(KeyExists(r, "Software\\Orvane\\Old"));
  EXPECT_EQ(Dump(r),
            "key HKLM\n"
            "key HKLM\\Software\n"
            "key HKLM\\Software\\Orvane\n"
            "key HKLM\\Software\\Orvane\\Keep\n"
            "  value 'fresh' type 1: 6e 65 77 00\n");
}

TEST(RegToolImport, ReadsAFileAndReportsAMissingOne) {
  std::string path = UniqueTempPath("reg_tool_test.reg");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("REGEDIT4\r\n\r\n[HKLM\\Software\\F]\r\n\"v\"=dword:00000005\r\n",
             f);
  // Closing flushes the buffered text, so it must come before the import opens the same path.
  std::fclose(f);
  MemoryRegistry r;
  Result ok = Tool(r, {"import", path});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(Dump(r),
            "key HKLM\nkey HKLM\\Software\nkey HKLM\\Software\\F\n"
            "  value 'v' type 4: 05 00 00 00\n");
  // The next part of the test relies on this removal: the same path now stands for a file that
  // cannot be read.
  std::remove(path.c_str());

  Result missing = Tool(r, {"import", path});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("dovrelin-reg: cannot read " + path + ": ", 0),
            0u)
      << missing.err;
}

// One rejected input and the error expected for it. The rows feed a single parameterized test, so
// a new rule of the parser needs only a new row.
struct Malformed {
  // Also becomes the test's name once its other characters are turned into underscores, so it must
  // stay unique after that change. The row called "NUL byte" is looked up by this text as well.
  const char* what;
  const char* text;
  int line;
  const char* message;  // what the error says after "FILE:LINE: "
};

// Each file makes valid changes before its fault: none of them may land.
const Malformed kMalformed[] = {
    {"empty file", "", 1, "missing header"},
    {"bad header", "REGEDIT5\n[HKLM\\Software\\T]\n", 1, "missing header"},
    {"header not first", "\nREGEDIT4\n", 1, "missing header"},
    {"garbage line",
     "REGEDIT4\n[HKLM\\Software\\T]\n\"a\"=\"1\"\nthis is not reg\n", 4,
     "unexpected text"},
    {"unterminated string",
     "REGEDIT4\n[HKLM\\Software\\T]\n\"a\"=\"1\"\n\"b\"=\"open\n", 4,
     "unterminated string"},
    {"unterminated name", "REGEDIT4\n[HKLM\\Software\\T]\n\"b=\"x\"\n", 3,
     "expected \"=\""},
    {"bad escape", "REGEDIT4\n[HKLM\\Software\\T]\n\"p\"=\"C:\\ftp\"\n", 3,
     "bad escape"},
    {"text after string", "REGEDIT4\n[HKLM\\Software\\T]\n\"p\"=\"x\" y\n", 3,
     "unexpected text after the string"},
    {"unknown root", "REGEDIT4\n[HKLM\\Software\\T]\n\"a\"=\"1\"\n"
                     "[HKEY_CURRENT_USER\\Software]\n",
     4, "unknown root key \"HKEY_CURRENT_USER\""},
    {"key without bracket", "REGEDIT4\n[HKLM\\Software\\T\n", 2,
     "does not end in \"]\""},
    {"empty key name", "REGEDIT4\n[HKLM\\Software\\\\T]\n", 2,
     "empty key name"},
    {"carriage return in a key name", "REGEDIT4\n[HKLM\\Software\\T\rU]\n", 2,
     "key name holds a line break"},
    {"carriage return in a value name",
     "REGEDIT4\n[HKLM\\Software\\T]\n\"a\rb\"=\"1\"\n", 3,
     "value name holds a line break"},
    {"bad hex byte", "REGEDIT4\n[HKLM\\Software\\T]\n\"a\"=\"1\"\n"
                     "\"b\"=hex:01,zz,03\n",
     4, "bad hex byte \"zz\""},
    {"hex byte too long", "REGEDIT4\n[HKLM\\Software\\T]\n\"b\"=hex:012\n", 3,
     "bad hex byte \"012\""},
    {"missing hex byte", "REGEDIT4\n[HKLM\\Software\\T]\n\"b\"=hex:01,,02\n", 3,
     "missing hex byte"},
    {"bad hex on a continuation line",
     "REGEDIT4\n[HKLM\\Software\\T]\n\"b\"=hex:01,02,\\\n  03,04,\\\n  0g\n",
     5, "bad hex byte \"0g\""},
    {"continuation at end of file",
     "REGEDIT4\n[HKLM\\Software\\T]\n\"b\"=hex:01,\\\n", 3,
     "file ends inside a continued value"},
    {"bad hex type", "REGEDIT4\n[HKLM\\Software\\T]\n\"b\"=hex(xyz):01\n", 3,
     "bad type in hex(N)"},
    {"hex without colon", "REGEDIT4\n[HKLM\\Software\\T]\n\"b\"=hex(2)01\n", 3,
     "expected \":\" after hex"},
    {"bad dword", "REGEDIT4\n[HKLM\\Software\\T]\n\"d\"=dword:123456789\n", 3,
     "bad dword"},
    {"dword not hex", "REGEDIT4\n[HKLM\\Software\\T]\n\"d\"=dword:-1\n", 3,
     "bad dword"},
    {"unknown value form", "REGEDIT4\n[HKLM\\Software\\T]\n\"s\"=str:x\n", 3,
     "unknown value form"},
    {"missing value", "REGEDIT4\n[HKLM\\Software\\T]\n\"s\"=\n", 3,
     "missing value"},
    {"value before any key", "REGEDIT4\n\"s\"=\"x\"\n", 2,
     "value before the first [KEY] line"},
    {"value under a deleted key",
     "REGEDIT4\n[-HKLM\\Software\\Orvane\\Base]\n\"s\"=\"x\"\n", 3,
     "value after a deleted key"},
    {"NUL byte", "REGEDIT4\n[HKLM\\Software\\T]\n\"s\"=\"a\0b\"\n", 3,
     "NUL character"},
    {"delete of a root-level key",
     "REGEDIT4\n[HKLM\\Software\\T]\n[-HKEY_LOCAL_MACHINE\\Software]\n", 3,
     "refusing to delete HKEY_LOCAL_MACHINE\\Software"},
    {"delete of the root", "REGEDIT4\n[-HKLM]\n", 2,
     "refusing to delete HKEY_LOCAL_MACHINE"},
};

class RegToolMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(RegToolMalformed, ReportsTheLineAndChangesNothing) {
  const Malformed& m = GetParam();
  MemoryRegistry r;
  // Gives the registry something to lose. One row deletes this very key before its fault, so
  // applying entries while still checking the text would show up in the dump.
  Set(r, "Software\\Orvane\\Base", "keep", kRegSz, Z("me"));
  const std::string before = Dump(r);
  // A NUL inside the text would end a C string: that case names its length.
  std::string text(m.text);
  // The plain constructor above cut the text of this row at its inner NUL, so the row would
  // otherwise test a different fault. Renaming the row means changing this comparison too.
  if (std::string(m.what) == "NUL byte") {
    static const char kNulFile[] = "REGEDIT4\n[HKLM\\Software\\T]\n\"s\"=\"a\0b\"\n";
    // Subtracting 1 leaves out the literal's own terminator, while the NUL between "a" and "b"
    // stays in the text.
    text.assign(kNulFile, sizeof kNulFile - 1);
  }
  std::string err;
  // Calls the import function directly so that a source name can be given without a file of that
  // name.
  EXPECT_EQ(ImportRegText(r, text, "bad.reg", &err), 1);
  std::string prefix = "dovrelin-reg: bad.reg:" + std::to_string(m.line) + ": ";
  EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
  EXPECT_NE(err.find(m.message), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(Dump(r), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RegToolMalformed, ::testing::ValuesIn(kMalformed),
    [](const ::testing::TestParamInfo<Malformed>& info) {
      // Test names may hold only letters, digits and underscores, so "bad hex byte" turns into
      // "bad_hex_byte".
      std::string name;
      for (const char* p = info.param.what; *p; ++p) {
        char c = *p;
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                     (c >= '0' && c <= '9');
        name += alnum ? c : '_';
      }
      return name;
    });

TEST(RegToolImport, StdinIsNamedInMessages) {
  MemoryRegistry r;
  Result result = Tool(r, {"import", "-"}, "REGEDIT4\nnonsense\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("dovrelin-reg: <stdin>:2: ", 0), 0u)
      << result.err;
}

// A transaction that records its calls into `*calls` ("begin;", the size
// of each SetValues call when `sizes` is set, "commit;" or "rollback;") and
// writes its values through `registry` one by one; it undoes nothing.
class RecordedTransaction final : public RegTransaction {
 public:
  // `calls` must outlive this object, because the destructor still writes to it. `failValues` may
  // be null, meaning that no write is made to fail; it is a pointer so that the flag is read at
  // each write. `commitResult` is copied here, so changing it after the transaction began has no
  // effect.
  RecordedTransaction(Registry& registry, std::string* calls, bool sizes,
                      const bool* failValues, long commitResult)
      : registry_(registry),
        calls_(calls),
        sizes_(sizes),
        failValues_(failValues),
        commitResult_(commitResult) {
    *calls_ += "begin;";
  }
  // Abandoning a batch means destroying the transaction without a commit, so this is where a
  // rollback is recorded.
  ~RecordedTransaction() override {
    if (!ended_) *calls_ += "rollback;";
  }
  long Lock() override { return kRegSuccess; }
  long BeginSavepoint() override { return kRegSuccess; }
  long EndSavepoint(bool) override { return kRegSuccess; }
  long SetValues(RegKey key, const RegValueWrite* values,
                 size_t count) override {
    // Recorded before the failure check, so a refused call still shows up in the record.
    if (sizes_) *calls_ += std::to_string(count) + ";";
    if (failValues_ != nullptr && *failValues_) return kRegWriteFault;
    // Writes go through the registry that made this transaction, so a fault counter in that
    // registry counts each value as one write.
    return WriteValues(registry_, nullptr, key, values, count);
  }
  long Commit() override {
    // Set even when the commit is told to fail, so a failed commit is recorded as "commit;" with
    // no "rollback;" after it.
    ended_ = true;
    *calls_ += "commit;";
    return commitResult_;
  }

 private:
  Registry& registry_;
  std::string* calls_;
  bool sizes_;
  const bool* failValues_;
  long commitResult_;
  bool ended_ = false;
};

// Records the transaction's calls around a FaultyRegistry.
class BatchRecorder : public FaultyRegistry {
 public:
  explicit BatchRecorder(Registry& inner) : FaultyRegistry(inner) {}
  long Begin(std::unique_ptr<RegTransaction>* transaction) override {
    // Passing *this, not the inner registry, keeps the values under the write counter of
    // FaultyRegistry. Begin itself does not count as a write here and succeeds.
    transaction->reset(
        new RecordedTransaction(*this, &calls, false, nullptr, commitResult));
    return kRegSuccess;
  }
  std::string calls;
  // Must be set before the import starts, since Begin hands a copy to the transaction.
  long commitResult = kRegSuccess;
};

TEST(RegToolApply, FailingWriteAbandonsTheBatchAndStops) {
  const std::string text =
      "REGEDIT4\n"
      "[HKLM\\Software\\A]\n"      // write 1 (create)
      "\"one\"=\"1\"\n"             // write 2
      "\"two\"=\"2\"\n"             // write 3: fails
      "\"three\"=\"3\"\n";
  // A registry without transactions: every value is written by itself.
  MemoryRegistry memory;
  FaultyRegistry r(memory);
  r.SetFailAfter(2);
  std::string err;
  EXPECT_EQ(ImportRegText(r, text, "f.reg", &err), 1);
  EXPECT_EQ(err,
            "dovrelin-reg: f.reg:4: cannot set value \"two\" of "
            "HKEY_LOCAL_MACHINE\\Software\\A: the registry store failed; import "
            "abandoned\n");
  // Nothing after the failed write was attempted.
  ScopedKey key;
  // Looks into the underlying registry, past the layer that fails. The key is still there because
  // nothing undoes earlier writes without a transaction.
  ASSERT_EQ(memory.OpenKey(memory.Root(), "Software\\A", RegAccess::kRead,
                           key.Receive(memory)),
            kRegSuccess);
  // Null buffers ask only whether the value exists.
  EXPECT_EQ(memory.QueryValue(key.get(), "three", nullptr, nullptr, nullptr),
            kRegNotFound);
}

TEST(RegToolApply, EveryWriteKindFailureIsReported) {
  // Failing at the n-th write, for every n of a file with every kind.
  const std::string text =
      "REGEDIT4\n"
      "[-HKLM\\Software\\Old\\Tree]\n"
      "[HKLM\\Software\\New]\n"
      "\"gone\"=-\n"
      "\"v\"=dword:1\n";
  // The file needs five writes, so n from 0 to 4 fails at each in turn and n = 5 lets all of them
  // through. With n = 2, for example, both deletions succeed and creating New fails. Opening a key
  // for writing counts even though New already exists.
  for (long n = 0; n < 6; ++n) {
    // Built anew on each turn, because the recorder leaves the writes before the failure in place
    // and they would change the count for the next turn.
    MemoryRegistry memory;
    Set(memory, "Software\\Old\\Tree\\Sub", "x", kRegSz, Z("1"));
    Set(memory, "Software\\New", "gone", kRegSz, Z("1"));
    BatchRecorder r(memory);
    r.SetFailAfter(n);
    std::string err;
    int status = ImportRegText(r, text, "f.reg", &err);
    // Writes: delete Sub, delete Tree, create New, delete "gone", set "v".
    if (n < 5) {
      EXPECT_EQ(status, 1) << n;
      EXPECT_EQ(r.calls, "begin;rollback;") << n;
      EXPECT_NE(err.find("import abandoned"), std::string::npos) << err;
    } else {
      EXPECT_EQ(status, 0) << n << err;
      EXPECT_EQ(r.calls, "begin;commit;");
    }
  }
}

TEST(RegToolApply, FailedCommitIsAnError) {
  MemoryRegistry memory;
  BatchRecorder r(memory);
  // All writes succeed and only the commit fails. The message then names the source without a line
  // number, since no single entry is at fault.
  r.commitResult = kRegWriteFault;
  std::string err;
  EXPECT_EQ(ImportRegText(r, "REGEDIT4\n[HKLM\\Software\\A]\n", "f.reg", &err),
            1);
  EXPECT_EQ(err,
            "dovrelin-reg: f.reg: cannot complete the change: the registry "
            "store failed; nothing imported\n");
}

TEST(RegToolApply, RefusedWritesAreReported) {
  MemoryRegistry r;
  r.SetRefuseWrites(true);
  std::string err;
  EXPECT_EQ(ImportRegText(r, "REGEDIT4\n\n[HKLM\\Software\\A]\n", "f.reg", &err),
            1);
  EXPECT_EQ(err,
            "dovrelin-reg: f.reg:3: cannot create "
            "HKEY_LOCAL_MACHINE\\Software\\A: access denied; import "
            "abandoned\n");
}

TEST(RegToolDelete, DeletesATreeAndOnlyThatTree) {
  MemoryRegistry r;
  Set(r, "Software\\Orvane\\Kestrix\\Hosts\\a\\Users\\u1", "v", kRegSz, Z(""));
  Set(r, "Software\\Orvane\\Kestrix\\Hosts\\a\\Users\\u2", "v", kRegSz, Z(""));
  Set(r, "Software\\Orvane\\Kestrix\\Hosts\\b", "v", kRegSz, Z(""));
  Set(r, "Software\\Orvane\\Kestrix", "keep", kRegSz, Z(""));
  // A sibling whose name begins with the same text. A deletion that matched paths as plain strings
  // without regard to separators could take it along.
  Set(r, "Software\\Orvane Other", "keep", kRegSz, Z(""));
  Result result = Tool(r, {"delete", "hklm\\software\\ORVANE\\kestrix\\hosts"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(Dump(r),
            "key HKLM\n"
            "key HKLM\\Software\n"
            "key HKLM\\Software\\Orvane\n"
            "key HKLM\\Software\\Orvane\\Kestrix\n"
            "  value 'keep' type 1: 00\n"
            "key HKLM\\Software\\Orvane Other\n"
            "  value 'keep' type 1: 00\n");
}

TEST(RegToolDelete, MissingKeyIsSuccess) {
  MemoryRegistry r;
  EXPECT_EQ(Tool(r, {"delete", "HKLM\\Software\\Orvane"}).status, 0);
  // Parents that are missing as well make no difference: the key is gone either way, which is what
  // was asked for.
  EXPECT_EQ(Tool(r, {"delete", "HKLM\\No\\Such\\Path"}).status, 0);
}

TEST(RegToolDelete, RefusesTheRootAndRootLevelKeys) {
  MemoryRegistry r;
  Set(r, "SOFTWARE\\Orvane", "v", kRegSz, Z(""));
  const std::string before = Dump(r);
  // SYSTEM is not in this registry, yet it is refused instead of being treated as a missing key.
  // The refusal therefore depends on the path given, not on what the registry holds, and the
  // status is 1, not the usage error 2.
  for (const char* key : {"HKLM", "HKEY_LOCAL_MACHINE", "HKLM\\SOFTWARE",
                          "hklm\\software", "HKLM\\SYSTEM"}) {
    Result result = Tool(r, {"delete", key});
    EXPECT_EQ(result.status, 1) << key;
    EXPECT_NE(result.err.find("refusing to delete"), std::string::npos);
  }
  EXPECT_EQ(Dump(r), before);
}

TEST(RegToolDelete, WriteFailureStopsAndAbandonsTheBatch) {
  MemoryRegistry memory;
  Set(memory, "Software\\T\\a\\b", "v", kRegSz, Z(""));
  Set(memory, "Software\\T\\c", "v", kRegSz, Z(""));
  BatchRecorder r(memory);
  // The first deletion succeeds and the second fails, which leaves the tree partly deleted in the
  // underlying registry.
  r.SetFailAfter(1);
  Result result = Tool(r, {"delete", "HKLM\\Software\\T"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "dovrelin-reg: cannot delete HKEY_LOCAL_MACHINE\\Software\\T: "
            "the registry store failed\n");
  EXPECT_EQ(r.calls, "begin;rollback;");
  // The recorder restores nothing, so this key is still present only because the walk stopped at
  // the failure.
  EXPECT_TRUE(KeyExists(memory, "Software\\T\\c"));

  // A missing key is no failure: the batch is committed.
  BatchRecorder clean(memory);
  EXPECT_EQ(Tool(clean, {"delete", "HKLM\\Software\\None"}).status, 0);
  EXPECT_EQ(clean.calls, "begin;commit;");
}

TEST(RegToolQuery, PrintsValuesInRegSyntaxThenTheSubkeys) {
  MemoryRegistry r;
  Set(r, "Software\\Q", "", kRegSz, Z("dflt"));
  Set(r, "Software\\Q", "MixedCase", kRegDword, Bytes{3, 0, 0, 0});
  Set(r, "Software\\Q", "Bin", kRegBinary, Bytes{0xab});
  MakeKey(r, "Software\\Q\\Sub");

  Result all = Tool(r, {"query", "HKLM\\Software\\Q"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out,
            "@=\"dflt\"\n\"MixedCase\"=dword:00000003\n\"Bin\"=hex:ab\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Q\\Sub]\n");

  // The name is matched without regard to case and printed as it was stored.
  Result one = Tool(r, {"query", "hklm\\software\\q", "mixedcase"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, "\"MixedCase\"=dword:00000003\n");

  // A query keeps each value on one line, so 100 bytes must come out as the first "ee" and 99
  // times ",ee", with no continuation lines.
  Bytes longData(100, 0xee);
  Set(r, "Software\\Q\\Sub", "Long", kRegBinary, longData);
  Result oneLine = Tool(r, {"query", "HKLM\\Software\\Q\\Sub"});
  std::string expected = "\"Long\"=hex:ee";
  for (int i = 1; i < 100; ++i) expected += ",ee";
  EXPECT_EQ(oneLine.out, expected + "\n");
  EXPECT_EQ(Tool(r, {"query", "HKLM\\Software\\Q\\Sub", "long"}).out,
            expected + "\n");

  Result dflt = Tool(r, {"query", "HKLM\\Software\\Q", ""});
  EXPECT_EQ(dflt.status, 0);
  EXPECT_EQ(dflt.out, "@=\"dflt\"\n");

  MakeKey(r, "Software\\Q\\Empty");
  Result none = Tool(r, {"query", "HKLM\\Software\\Q\\Empty"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  // Subkeys only, named as the registry keeps them.
  Result keys = Tool(r, {"query", "hklm\\software"});
  EXPECT_EQ(keys.status, 0);
  // Only the direct subkeys are listed: Q appears, while the keys below Q do not.
  EXPECT_EQ(keys.out, "[HKEY_LOCAL_MACHINE\\Software\\Q]\n");

  Result noValue = Tool(r, {"query", "HKLM\\Software\\Q", "nope"});
  // Asking for a value that is missing is a failure, unlike deleting one.
  EXPECT_EQ(noValue.status, 1);
  EXPECT_EQ(noValue.out, "");
  EXPECT_EQ(noValue.err,
            "dovrelin-reg: HKEY_LOCAL_MACHINE\\Software\\Q: no value \"nope\"\n");

  Result noKey = Tool(r, {"query", "HKLM\\Software\\Nope"});
  EXPECT_EQ(noKey.status, 1);
  EXPECT_EQ(noKey.err,
            "dovrelin-reg: HKEY_LOCAL_MACHINE\\Software\\Nope: no such key\n");
}

TEST(RegToolCommandLine, HelpUsageAndErrors) {
  MemoryRegistry r;
  for (const char* help : {"--help", "-h", "/?"}) {
    Result result = Tool(r, {help});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("Usage: dovrelin-reg ", 0), 0u);
    EXPECT_EQ(result.err, "");
  }
  Result version = Tool(r, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("dovrelin-reg ") + kDovrelinVersion + "\n");
  EXPECT_EQ(version.err, "");

  Result bare = Tool(r, {});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  // With no command the help text goes to the error stream and the status is 2, while asking for
  // help prints the same text as normal output with status 0.
  EXPECT_EQ(bare.err, Tool(r, {"-h"}).out);

  Result unknown = Tool(r, {"frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err,
            "dovrelin-reg: unknown command \"frobnicate\" (try --help)\n");

  const std::vector<std::vector<std::string>> wrongCounts = {
      {"import"},
      {"import", "a", "b"},
      {"export", "HKLM", "x", "y"},
      {"backup"},
      {"backup", "a", "b"},
      {"restore"},
      {"restore", "a", "b"},
      {"delete"},
      {"query"},
      {"query", "HKLM\\A", "v", "extra"},
      {"delete", "HKEY_USERS\\x\\y"},
      {"export", "HKLM\\"},
  };
  // The last two rows have a valid number of arguments but a bad key: an unsupported root and a
  // trailing backslash. On the command line these are usage errors with status 2, whereas an
  // unknown root inside an imported file gives status 1.
  for (const auto& args : wrongCounts) {
    Result result = Tool(r, args);
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("dovrelin-reg: ", 0), 0u);
  }
  // None of the commands above may have created a key, so only the bare root is left.
  EXPECT_EQ(Dump(r), "key HKLM\n");
}

}  // namespace

namespace {

TEST(RegToolOptions, ViewIsTakenOnlyBeforeTheCommand) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // Compared only in rows that expect success. When the option is given twice the last one
    // counts, so 32 followed by 64 gives the 64-bit view.
    RegView view;
    std::vector<std::string> rest;
  } cases[] = {
      {{"import", "a.reg"}, kRegToolOk, RegView::kAutomatic, {"import", "a.reg"}},
      {{"--view", "32", "import", "a.reg"}, kRegToolOk, RegView::k32Bit, {"import", "a.reg"}},
      {{"--view", "32", "--view", "64", "export"}, kRegToolOk, RegView::k64Bit, {"export"}},
      {{"--view", "64"}, kRegToolOk, RegView::k64Bit, {}},
      // After the command it is the command's argument.
      {{"query", "--view", "32"}, kRegToolOk, RegView::kAutomatic, {"query", "--view", "32"}},
      {{"--view"}, kRegToolUsage, RegView::kAutomatic, {}},
      {{"--view", "48", "export"}, kRegToolUsage, RegView::kAutomatic, {}},
      {{"--view", "wow64", "export"}, kRegToolUsage, RegView::kAutomatic, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Starts at a value other than the default, so the rows that expect kAutomatic pass only when
    // the function really writes it.
    RegView view = RegView::k64Bit;
    std::string err;
    SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
    EXPECT_EQ(c.status, TakeRegToolOptions(&args, &view, &err));
    if (c.status == kRegToolOk) {
      EXPECT_EQ(c.view, view);
      EXPECT_EQ(c.rest, args);
      EXPECT_EQ("", err);
    } else {
      EXPECT_EQ("dovrelin-reg: --view takes 32 or 64 (try --help)\n", err);
    }
  }
}

}  // namespace

namespace {

// Which commands reach the server's configuration (the product keys, what
// lies below them, and for an export or deletion what holds them): only
// those report which registry view holds it.
TEST(RegToolReach, OnlyCommandsOnTheServersKeysReachIt) {
  struct Case {
    std::vector<std::string> args;
    std::string stdinText;
    // A query looks at one key only, so asking for Orvane itself does not count, while exporting
    // or deleting it does because the product keys lie below. "Orvanex" shares the leading text
    // but is a different key and does not count.
    bool reaches;
  } cases[] = {
      {{"--help"}, "", false},
      {{"--version"}, "", false},
      {{"frobnicate"}, "", false},
      {{"export", "HKLM\\Software\\Other"}, "", false},
      {{"export", "HKLM\\Software\\Orvanex"}, "", false},
      {{"export", "HKLM\\SYSTEM"}, "", false},
      {{"query", "HKLM\\Software\\Orvane"}, "", false},
      {{"delete", "HKLM\\Software\\Other\\Kestrix"}, "", false},
      {{"import", "-"}, "REGEDIT4\n\n[HKLM\\Software\\Other]\n\"V\"=\"1\"\n",
       false},
      // Creating a key above the server's writes none of its keys.
      {{"import", "-"}, "REGEDIT4\n\n[HKLM\\Software\\Orvane]\n", false},
      // A file refused before anything is applied.
      {{"import", "-"}, "REGEDIT4\n\n[HKLM\\Software\\Orvane\\Kestrix\n",
       false},
      {{"export"}, "", true},
      {{"export", "HKLM\\Software"}, "", true},
      {{"export", "hklm\\software\\orvane"}, "", true},
      {{"export", "HKLM\\Software\\Orvane\\Vessa"}, "", true},
      {{"export", "HKLM\\Software\\Orvane\\Kestrix\\Domains\\sales"}, "",
       true},
      {{"query", "HKLM\\Software\\Orvane\\KESTRIX\\Global", "HostName"}, "",
       true},
      {{"delete", "HKLM\\Software\\Orvane"}, "", true},
      {{"import", "-"},
       "REGEDIT4\n\n[HKLM\\Software\\Other]\n"
       "[HKLM\\Software\\Orvane\\Kestrix\\Domains\\sales]\n",
       true},
      {{"import", "-"}, "REGEDIT4\n\n[-HKLM\\Software\\Orvane]\n", true},
  };
  for (const Case& c : cases) {
    // Left empty on purpose of the check: several rows that expect true name keys that do not
    // exist here, so the answer follows from the command and its key, not from what is found.
    MemoryRegistry r;
    std::string out;
    std::string err;
    // Starts as the opposite of what is expected, so a command that left the flag untouched would
    // fail the row, whichever answer it expects.
    bool reaches = !c.reaches;
    RunRegTool(
        c.args, r,
        [&](std::string* bytes) {
          *bytes = c.stdinText;
          return true;
        },
        &out, &err, &reaches);
    // For an import the last argument is just "-", so the input text is added to tell those rows
    // apart in a failure.
    SCOPED_TRACE(c.args.back() + " " + c.stdinText);
    EXPECT_EQ(c.reaches, reaches);
  }
}

}  // namespace

namespace {

// A registry that holds deeper trees than Windows documents (Wine's does):
// export and delete walk all of it, however deep.
TEST(RegToolDeepTree, ExportsAndDeletesDeeperThan512Levels) {
  constexpr int kLevels = 1000;
  MemoryRegistry r;
  // Raised before the chain is built, with 10 levels to spare for the keys above it.
  r.SetMaxDepth(kLevels + 10);
  BuildDeepChain(r, "Software\\Deep", kLevels);
  Set(r, "Software\\Kept", "x", kRegSz, Z("y"));
  ExpectDeepChainExportsAndDeletes(r, "Software\\Deep", kLevels);
  EXPECT_TRUE(KeyExists(r, "Software\\Kept"));
}

}  // namespace

namespace {

// A registry with transactions (as the SQLite store): the import writes
// each run of values of a key with one SetValues call. Records the size of
// each call; failValues makes them fail.
class GroupingRecorder : public ForwardingRegistry {
 public:
  explicit GroupingRecorder(Registry& inner) : ForwardingRegistry(inner) {}
  long Begin(std::unique_ptr<RegTransaction>* transaction) override {
    // Hands over the address of the flag, so a test can switch it at any time and the next write
    // sees it. Commits of this registry succeed.
    transaction->reset(new RecordedTransaction(*this, &calls, true,
                                               &failValues, kRegSuccess));
    return kRegSuccess;
  }
  std::string calls;
  bool failValues = false;
};

const char kRuns[] =
    "REGEDIT4\n"
    "[HKLM\\Software\\A]\n"
    "\"one\"=\"1\"\n"
    "\"two\"=dword:2\n"
    "\"ONE\"=\"again\"\n"
    "\"gone\"=-\n"
    "\"three\"=hex:03\n"
    "\"four\"=\"4\"\n"
    "[HKLM\\Software\\B]\n"
    "@=\"b\"\n"
    "[-HKLM\\Software\\Old]\n";

TEST(RegToolApply, RunsOfValuesAreOneWriteWhereTheBatchIsAllOrNothing) {
  // Imported without the recorder and used as the reference. Both registries need the same
  // starting content, or the comparison at the end would say nothing about the grouping.
  MemoryRegistry plain;
  Set(plain, "Software\\A", "gone", kRegSz, Z("x"));
  Set(plain, "Software\\Old\\Sub", "x", kRegSz, Z("y"));
  MemoryRegistry memory;
  Set(memory, "Software\\A", "gone", kRegSz, Z("x"));
  Set(memory, "Software\\Old\\Sub", "x", kRegSz, Z("y"));
  std::string err;
  ASSERT_EQ(ImportRegText(plain, kRuns, "f.reg", &err), 0) << err;
  GroupingRecorder r(memory);
  ASSERT_EQ(ImportRegText(r, kRuns, "f.reg", &err), 0) << err;
  // The numbers are the sizes of the runs. The repeated name is not merged, so the first run
  // counts three values and not two.
  EXPECT_EQ(r.calls, "begin;3;2;1;commit;");
  // The same registry as when every value is written by itself.
  EXPECT_EQ(Dump(memory), Dump(plain));
}

TEST(RegToolApply, AFailedRunNamesItsLinesAndAbandonsTheBatch) {
  MemoryRegistry memory;
  GroupingRecorder r(memory);
  r.failValues = true;
  std::string err;
  EXPECT_EQ(ImportRegText(r, kRuns, "f.reg", &err), 1);
  // The size 3 is the refused call itself. No later run is tried, so the sizes 2 and 1 are absent.
  EXPECT_EQ(r.calls, "begin;3;rollback;");
  EXPECT_EQ(err,
            "dovrelin-reg: f.reg:3: cannot set the values of "
            "HKEY_LOCAL_MACHINE\\Software\\A (lines 3 to 5): the registry "
            "store failed; import abandoned\n");
}

}  // namespace
