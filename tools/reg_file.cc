/*
 * Turns .reg text into a list of RegEntry records, and formats key and value lines that the same
 * parser reads back. Parsing decodes the bytes to 8-bit text, splits that into lines and walks
 * them once; the latest key line decides where the values after it belong. No registry is touched
 * here: entries come out in file order for the caller to apply. The first error stops the parse
 * with a line number and a message. The formatting half refuses names with line breaks, as the
 * parsing half does, and shares its escaping rules.
 */
#include "tools/reg_file.h"

#include <cstdio>

#include "platform/ascii.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace {

constexpr const char* kHeader4 = "REGEDIT4";
constexpr const char* kHeader5 = "Windows Registry Editor Version 5.00";

// Longest type number / dword in hex digits.
constexpr size_t kMaxHexDigits = 8;

// ANSI bytes one UTF-16 unit may turn into (UTF-8 as the code page: 3).
constexpr size_t kMaxAnsiBytesPerUnit = 4;

// Room for "%08x" / "%x" of a 32-bit number and the terminator.
constexpr size_t kHexNumberBufferSize = 16;

// A carriage return is not a blank, so a stray one survives trimming and can still be caught by
// HasLineBreak.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HasLineBreak(const std::string& s) {
  return s.find('\n') != std::string::npos || s.find('\r') != std::string::npos;
}

std::string TrimLeft(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

std::string TrimRight(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

// The loop stops at the end of the shorter text; the last test then demands that both ended there,
// so a mere prefix does not match.
bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

bool StartsWithNoCase(const std::string& s, size_t pos, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (pos + i >= s.size() || UpperAscii(s[pos + i]) != UpperAscii(prefix[i])) {
      return false;
    }
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to kMaxHexDigits hex digits, nothing else.
bool ParseHexNumber(const std::string& s, uint32_t* value) {
  // The digit limit also keeps the shift below from losing bits: 8 digits of 4 bits fill the
  // 32-bit result exactly.
  if (s.empty() || s.size() > kMaxHexDigits) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// Line number (1-based) of byte `offset` in `text`.
int LineOfOffset(const std::string& text, size_t offset) {
  int line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  return line;
}

// Turns the file's bytes into 8-bit text: UTF-16LE with a byte-order mark is
// converted to the ANSI code page; anything else is taken as it is. A NUL
// character is refused (it would cut the text short).
bool DecodeText(const std::string& bytes, std::string* text,
                RegParseError* error) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // An odd last byte is dropped by the division here and reported after the loop, so a NUL
    // earlier in the text is reported first.
    size_t count = (bytes.size() - 2) / 2;
    // The extra zero unit ends the text for Utf16ToAnsi, which is given no unit count.
    std::vector<uint16_t> units(count + 1, 0);
    int line = 1;
    for (size_t i = 0; i < count; ++i) {
      units[i] = static_cast<uint16_t>(
          static_cast<unsigned char>(bytes[2 + 2 * i]) |
          (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
      if (units[i] == 0) {
        error->line = line;
        error->message = "NUL character in the text";
        return false;
      }
      if (units[i] == '\n') ++line;
    }
    if ((bytes.size() - 2) % 2 != 0) {
      error->line = line;
      error->message = "UTF-16 text ends in half a character";
      return false;
    }
    size_t capacity = count * kMaxAnsiBytesPerUnit + 1;
    std::vector<char> ansi(capacity, '\0');
    size_t n = Utf16ToAnsi(units.data(), ansi.data(), capacity);
    text->assign(ansi.data(), n);
    return true;
  }
  size_t nul = bytes.find('\0');
  if (nul != std::string::npos) {
    error->line = LineOfOffset(bytes, nul);
    error->message = "NUL character in the text";
    return false;
  }
  *text = bytes;
  return true;
}

// Accepts "\n" and "\r\n" line ends: "a\r\nb\n" gives "a" and "b". Empty text still gives one
// empty line, so an empty file fails at the header check.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  // A final line end does not start another line.
  if (!lines.empty() && lines.back().empty() && !text.empty() &&
      text.back() == '\n') {
    lines.pop_back();
  }
  return lines;
}

// Reads a quoted string starting at s[*pos] == '"'. On success *pos is just
// past the closing quote.
bool ParseQuoted(const std::string& s, size_t* pos, std::string* out,
                 std::string* why) {
  // On failure *pos keeps its old value, but *out may hold the part read so far.
  out->clear();
  size_t i = *pos + 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
        out->push_back(s[i + 1]);
        i += 2;
        continue;
      }
      if (i + 1 >= s.size()) {
        *why = "unterminated string";
      } else {
        *why = std::string("bad escape \"\\") + s[i + 1] +
               "\" in a string (only \\\\ and \\\" are known)";
      }
      return false;
    }
    out->push_back(c);
    ++i;
  }
  *why = "unterminated string";
  return false;
}

// A hex list gathered over continuation lines, with the physical line each
// piece came from.
struct HexText {
  std::string text;
  // The line number is the one in the file, so an error in a long list points at the continuation
  // line that holds it, not at the line with the value's name.
  std::vector<std::pair<size_t, int>> pieces;  // (offset in text, line)

  int LineAt(size_t offset) const {
    int line = pieces.empty() ? 0 : pieces.front().second;
    for (const auto& p : pieces) {
      if (p.first <= offset) line = p.second;
    }
    return line;
  }
};

bool ParseHexList(const HexText& hex, std::vector<unsigned char>* data,
                  RegParseError* error) {
  data->clear();
  const std::string& s = hex.text;
  // An empty list is a valid value with no data; FormatRegValue writes such a value as "hex:" with
  // nothing after it.
  if (TrimRight(TrimLeft(s)).empty()) return true;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find(',', pos);
    bool last = end == std::string::npos;
    if (last) end = s.size();
    std::string item = TrimRight(TrimLeft(s.substr(pos, end - pos)));
    // Only a comma at the very end is forgiven: "01," gives one byte, while "," and "01,,02" fail
    // below with a missing byte.
    if (item.empty() && last && !data->empty()) break;  // trailing comma
    uint32_t byte = 0;
    // One digit is enough, so "a" is 0x0a. The limit of two keeps the cast to a byte from cutting
    // anything off.
    if (item.size() > 2 || !ParseHexNumber(item, &byte)) {
      error->line = hex.LineAt(pos);
      error->message = item.empty() ? "missing hex byte in a hex list"
                                    : "bad hex byte \"" + item + "\"";
      return false;
    }
    data->push_back(static_cast<unsigned char>(byte));
    if (last) break;
    pos = end + 1;
  }
  return true;
}

// Walks the lines with one shared position, index_, which HexValue also moves. An entry is
// appended only once its line, continuations included, has been read in full. The lines are held
// by reference and must outlive the parser.
class Parser {
 public:
  Parser(const std::vector<std::string>& lines, std::vector<RegEntry>* entries,
         RegParseError* error)
      : lines_(lines), entries_(entries), error_(error) {}

  bool Run() {
    // Blanks after the header are allowed, blanks before it are not, and case matters. Which of
    // the two headers is found makes no difference to the rest of the parse.
    if (lines_.empty() || (TrimRight(lines_[0]) != kHeader4 &&
                           TrimRight(lines_[0]) != kHeader5)) {
      return Fail(1, std::string("missing header: the first line must be \"") +
                         kHeader4 + "\" or \"" + kHeader5 + "\"");
    }
    // After a continued hex value index_ stands on its last physical line, so the increment goes
    // on with the first line behind it.
    for (index_ = 1; index_ < lines_.size(); ++index_) {
      std::string s = TrimLeft(lines_[index_]);
      // A semicolon starts a comment only as the first non-blank character of a line; after a
      // value it is part of that value's text and makes it fail.
      if (s.empty() || s[0] == ';') continue;
      bool ok = false;
      if (s[0] == '[') {
        ok = KeyLine(TrimRight(s));
      } else if (s[0] == '"' || s[0] == '@') {
        ok = ValueLine(s);
      } else {
        ok = Fail(LineNo(), "unexpected text (expected [KEY], \"name\"=value "
                            "or @=value)");
      }
      if (!ok) return false;
    }
    return true;
  }

 private:
  int LineNo() const { return static_cast<int>(index_) + 1; }

  bool Fail(int line, const std::string& message) {
    error_->line = line;
    error_->message = message;
    return false;
  }

  bool KeyLine(const std::string& s) {
    if (s.size() < 2 || s.back() != ']') {
      return Fail(LineNo(), "key line does not end in \"]\"");
    }
    // Only the outer brackets are removed, so a "]" within a key name needs no escape.
    std::string inner = s.substr(1, s.size() - 2);
    RegEntry entry;
    entry.line = LineNo();
    entry.kind = RegEntry::Kind::kKey;
    if (!inner.empty() && inner[0] == '-') {
      entry.kind = RegEntry::Kind::kDeleteKey;
      inner.erase(0, 1);
    }
    std::string why;
    if (!ParseRegKeyName(inner, &entry.keyPath, &why)) {
      return Fail(LineNo(), why);
    }
    // A carriage return inside a line: such a name could never be written
    // back into a file.
    if (HasLineBreak(entry.keyPath)) {
      return Fail(LineNo(), "key name holds a line break");
    }
    // A deleted key does not count as a current key, so values listed under it are refused until
    // the next plain key line.
    haveKey_ = entry.kind == RegEntry::Kind::kKey;
    keyDeleted_ = !haveKey_;
    // Must be copied before the entry is moved into the list on the next line.
    keyPath_ = entry.keyPath;
    entries_->push_back(std::move(entry));
    return true;
  }

  bool ValueLine(const std::string& s) {
    RegEntry entry;
    // Set before HexValue can advance index_, so a continued value reports the line its name is
    // on.
    entry.line = LineNo();
    entry.keyPath = keyPath_;
    size_t pos = 0;
    std::string why;
    // For "@" the name stays empty, which stands for the key's default value; a quoted empty name
    // gives the same entry.
    if (s[0] == '@') {
      pos = 1;
    } else if (!ParseQuoted(s, &pos, &entry.name, &why)) {
      return Fail(LineNo(), why);
    }
    // Checked after unescaping, so the backslashes of escapes do not count towards the length.
    if (entry.name.size() > kRegMaxValueNameLength) {
      return Fail(LineNo(), "value name too long");
    }
    if (HasLineBreak(entry.name)) {
      return Fail(LineNo(), "value name holds a line break");
    }
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != '=') {
      return Fail(LineNo(), "expected \"=\" after the value name");
    }
    ++pos;
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    // Tested only after the name and "=" have been read, so a malformed name is reported ahead of
    // a missing key.
    if (!haveKey_) {
      return Fail(LineNo(), keyDeleted_ ? "value after a deleted key"
                                        : "value before the first [KEY] line");
    }

    // Trimming the end lets the forms below be compared exactly. Blanks inside a quoted string are
    // kept, because the closing quote follows them.
    std::string rest = TrimRight(s.substr(pos));
    if (rest == "-") {
      entry.kind = RegEntry::Kind::kDeleteValue;
    } else if (!rest.empty() && rest[0] == '"') {
      size_t end = 0;
      std::string text;
      if (!ParseQuoted(rest, &end, &text, &why)) return Fail(LineNo(), why);
      if (end != rest.size()) {
        return Fail(LineNo(), "unexpected text after the string");
      }
      entry.kind = RegEntry::Kind::kSetValue;
      entry.type = kRegSz;
      entry.data.assign(text.begin(), text.end());
      // The stored data includes the terminator: "ab" becomes 3 bytes and an empty string 1 byte.
      entry.data.push_back('\0');
    } else if (StartsWithNoCase(rest, 0, "dword:")) {
      uint32_t value = 0;
      if (!ParseHexNumber(TrimLeft(rest.substr(6)), &value)) {
        return Fail(LineNo(), "bad dword (1 to 8 hex digits expected)");
      }
      entry.kind = RegEntry::Kind::kSetValue;
      entry.type = kRegDword;
      // Lowest byte first, whatever the host's byte order: dword:12345678 is stored as 78 56 34
      // 12. FormatRegValue puts the number together in the same order.
      for (int i = 0; i < 4; ++i) {
        entry.data.push_back(static_cast<unsigned char>(value >> (8 * i)));
      }
    } else if (StartsWithNoCase(rest, 0, "hex")) {
      // HexValue has already filled in the error, possibly with a later line number, so it must
      // not be overwritten here.
      if (!HexValue(rest, &entry)) return false;
    } else {
      return Fail(LineNo(), rest.empty() ? "missing value after \"=\""
                                         : "unknown value form \"" + rest +
                                               "\"");
    }
    entries_->push_back(std::move(entry));
    return true;
  }

  // `rest` starts with "hex"; reads the type and the byte list, taking in
  // continuation lines.
  bool HexValue(const std::string& rest, RegEntry* entry) {
    // Starts just past "hex". Without a number in parentheses the type stays binary; with one, any
    // 32-bit type is taken and the data's size is not checked against it.
    size_t pos = 3;
    uint32_t type = kRegBinary;
    if (pos < rest.size() && rest[pos] == '(') {
      size_t close = rest.find(')', pos);
      if (close == std::string::npos ||
          !ParseHexNumber(rest.substr(pos + 1, close - pos - 1), &type)) {
        return Fail(LineNo(), "bad type in hex(N): N must be 1 to 8 hex digits");
      }
      pos = close + 1;
    }
    if (pos >= rest.size() || rest[pos] != ':') {
      return Fail(LineNo(), "expected \":\" after hex");
    }
    ++pos;
    HexText hex;
    hex.pieces.push_back({0, LineNo()});
    hex.text = rest.substr(pos);
    for (;;) {
      // Only the blanks at the end are looked at, and cut with the "\\"
      // before them: each line costs its own length, never the text's.
      size_t end = hex.text.size();
      while (end > 0 && IsBlank(hex.text[end - 1])) --end;
      // A list goes on only while its last non-blank character is a backslash: "01,\" followed by
      // "  02" is gathered as "01,02".
      if (end == 0 || hex.text[end - 1] != '\\') break;
      hex.text.resize(end - 1);
      if (index_ + 1 >= lines_.size()) {
        return Fail(LineNo(), "file ends inside a continued value");
      }
      // The index moves first so that LineNo gives the continuation line, and the piece is
      // recorded before the text grows so that its offset is where that line begins.
      ++index_;
      hex.pieces.push_back({hex.text.size(), LineNo()});
      hex.text += TrimLeft(lines_[index_]);
    }
    if (!ParseHexList(hex, &entry->data, error_)) return false;
    entry->kind = RegEntry::Kind::kSetValue;
    entry->type = type;
    return true;
  }

  const std::vector<std::string>& lines_;
  std::vector<RegEntry>* entries_;
  RegParseError* error_;
  size_t index_ = 0;
  // Both flags are false before the first key line; after one, exactly one of them is true.
  // keyDeleted_ only selects the error message.
  bool haveKey_ = false;
  bool keyDeleted_ = false;
  std::string keyPath_;
};

// The inverse of ParseQuoted, which knows just these two escapes: a\b is written as a\\b. Line
// breaks cannot be expressed, so callers must rule them out first.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The format must hold a single conversion for an unsigned int.
std::string HexNumber(const char* format, uint32_t value) {
  char buf[kHexNumberBufferSize];
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(value));
  return buf;
}

// True when REG_SZ data reads back from `"text"` as the same bytes: one
// terminating NUL, no other NUL, no line break.
bool IsPlainString(const unsigned char* data, size_t size) {
  // Data without a terminator, or with a second one, is not plain: quoting would add or lose a
  // byte, so FormatRegValue falls back to the hex form.
  if (size == 0 || data[size - 1] != 0) return false;
  for (size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == 0 || data[i] == '\r' || data[i] == '\n') return false;
  }
  return true;
}

}  // namespace

// When this returns false, the list may still hold the entries read before the error.
bool ParseRegFile(const std::string& bytes, std::vector<RegEntry>* entries,
                  RegParseError* error) {
  entries->clear();
  std::string text;
  if (!DecodeText(bytes, &text, error)) return false;
  std::vector<std::string> lines = SplitLines(text);
  Parser parser(lines, entries, error);
  return parser.Run();
}

// Splits off the root, long or short name in either case, and returns the path below it without a
// leading backslash. The root alone gives an empty path.
bool ParseRegKeyName(const std::string& text, std::string* path,
                     std::string* why) {
  size_t slash = text.find('\\');
  std::string root = text.substr(0, slash);
  if (!EqualsNoCase(root, kRegRootName) &&
      !EqualsNoCase(root, kRegRootShortName)) {
    if (root.empty()) {
      *why = "missing key name";
    } else {
      *why = "unknown root key \"" + root + "\" (only " + kRegRootName +
             " is supported)";
    }
    return false;
  }
  path->clear();
  if (slash == std::string::npos) return true;
  std::string rest = text.substr(slash + 1);
  size_t pos = 0;
  // The "<=" gives a trailing backslash one more, empty round, so a name ending in "\" is refused
  // just like one with "\\" in the middle.
  while (pos <= rest.size()) {
    size_t end = rest.find('\\', pos);
    if (end == std::string::npos) end = rest.size();
    size_t length = end - pos;
    if (length == 0) {
      *why = "empty key name in \"" + text + "\"";
      return false;
    }
    // The limit holds for each part between backslashes, not for the whole path.
    if (length > kRegMaxNameLength) {
      *why = "key name longer than " + std::to_string(kRegMaxNameLength) +
             " characters";
      return false;
    }
    pos = end + 1;
  }
  *path = rest;
  return true;
}

// Takes a path relative to the root, as ParseRegKeyName returns it, and writes the long root name.
// Backslashes separate keys here and are not doubled.
bool FormatRegKeyLine(const std::string& path, std::string* out) {
  if (HasLineBreak(path)) return false;
  *out = "[";
  *out += kRegRootName;
  if (!path.empty()) {
    *out += "\\";
    *out += path;
  }
  *out += "]";
  return true;
}

// Picks the readable string or dword form only when it reads back to the same type and bytes, and
// hex otherwise. The result has no final line end, though a wrapped one contains line breaks; on
// false *out is left alone.
bool FormatRegValue(const std::string& name, uint32_t type,
                    const unsigned char* data, size_t size,
                    RegHexLayout layout, std::string* out) {
  if (HasLineBreak(name)) return false;
  std::string line = name.empty() ? "@=" : "\"" + Escape(name) + "\"=";
  if (type == kRegSz && IsPlainString(data, size)) {
    line += "\"" +
            Escape(std::string(reinterpret_cast<const char*>(data), size - 1)) +
            "\"";
    *out = line;
    return true;
  }
  // A dword of any other size cannot be written as a number and goes out as hex with its type
  // number, which keeps the bytes as they are.
  if (type == kRegDword && size == 4) {
    uint32_t value = static_cast<uint32_t>(data[0]) |
                     (static_cast<uint32_t>(data[1]) << 8) |
                     (static_cast<uint32_t>(data[2]) << 16) |
                     (static_cast<uint32_t>(data[3]) << 24);
    *out = line + "dword:" + HexNumber("%08x", value);
    return true;
  }
  line += type == kRegBinary ? "hex:" : "hex(" + HexNumber("%x", type) + "):";
  // Each byte is "xx" and, unless last, ","; a line that goes on ends in "\"
  // and never passes the wrap column; continuation lines start with two
  // spaces.
  size_t column = line.size();
  for (size_t i = 0; i < size; ++i) {
    // Reserves 3 columns for the digits and comma and 1 for the backslash. The first byte stays on
    // the name's line however long the name is.
    if (layout == RegHexLayout::kWrapped && i > 0 &&
        column + 3 + 1 > kRegHexWrapColumn) {
      // The backslash follows the previous byte's comma; HexValue cuts it off and trims the two
      // spaces, so the joined list is the same as an unwrapped one.
      line += "\\\n  ";
      column = 2;
    }
    line += HexNumber("%02x", data[i]);
    column += 2;
    if (i + 1 < size) {
      line += ",";
      ++column;
    }
  }
  *out = line;
  return true;
}
