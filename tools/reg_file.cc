#include "tools/reg_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/text_encoding.h"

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

// Bytes asked of the source at a time.
constexpr size_t kSourcePieceSize = 65536;

// Splits the source's bytes into lines as they arrive: UTF-16LE with a
// byte-order mark is converted to the ANSI code page line by line (a line
// feed is one unit, never part of another character); anything else is
// taken as it is. A NUL character is refused (it would cut the text short).
// Line ends (LF, CRLF) are removed; a final line end does not start another
// line, and an empty text is one empty line.
class LineReader {
 public:
  explicit LineReader(RegByteSource& source)
      : source_(source), piece_(kSourcePieceSize) {}

  // The next line into *line. False at the end of the text, or at a fault:
  // Faulted() then tells which (*error holds a fault of the text).
  bool Next(std::string* line, RegParseError* error) {
    if (faulted_ || done_) return false;
    if (!started_ && !Start()) return Fault();
    bool ok = utf16_ ? NextUtf16(line, error) : NextAnsi(line, error);
    if (ok && utf8_ && !line->empty()) ok = FromUtf8(line, error);
    if (ok) ++lineNo_;
    return ok;
  }

  bool Faulted() const { return faulted_; }
  // True when the fault is the source's, not the text's.
  bool Unreadable() const { return source_.Failed(); }
  // Number of the line Next returned last (1-based).
  int LineNo() const { return lineNo_; }

  // After a fault of the syntax: reads the rest of the text for a fault of
  // its encoding, which is then the fault to report. True when one was found
  // (in *error), or when the source failed.
  bool FindEncodingFault(RegParseError* error) {
    std::string line;
    while (Next(&line, error)) {
    }
    return faulted_;
  }

 private:
  bool Fault() {
    faulted_ = true;
    return false;
  }
  bool TextFault(RegParseError* error, int line, const char* message) {
    error->line = line;
    error->message = message;
    return Fault();
  }

  // Refills the piece; false at the end or on a read fault.
  bool Fill() {
    if (sourceEnded_) return false;
    size_t n = source_.Read(piece_.data(), piece_.size());
    at_ = 0;
    size_ = n;
    if (n == 0) sourceEnded_ = true;
    return n > 0;
  }

  // Reads the first bytes to tell UTF-16 (mark FF FE) and UTF-8 with a mark
  // (EF BB BF) from 8-bit text taken as it is.
  bool Start() {
    started_ = true;
    std::string head;
    while (head.size() < kMaxByteOrderMarkSize &&
           MayBecomeByteOrderMark(
               reinterpret_cast<const unsigned char*>(head.data()),
               head.size()) &&
           (at_ < size_ || Fill())) {
      head.push_back(piece_[at_++]);
    }
    if (source_.Failed()) return false;
    size_t markSize = 0;
    TextEncoding encoding = DetectByteOrderMark(
        reinterpret_cast<const unsigned char*>(head.data()), head.size(),
        &markSize);
    if (encoding == TextEncoding::kUtf16Le) {
      utf16_ = true;  // the mark is all that was read
      return true;
    }
    utf8_ = encoding == TextEncoding::kUtf8;
    pending_ = head.substr(markSize);  // the first bytes of the 8-bit text
    return true;
  }

  // Converts a line of UTF-8 text (after a mark) into registry text.
  bool FromUtf8(std::string* line, RegParseError* error) {
    ansi_.assign(line->size() + 1, '\0');
    const TextConversion got =
        Utf8ToRegistryText(line->data(), line->size(), ansi_.data(),
                           ansi_.size());
    if (got.fault != ::TextFault::kNone) {
      return TextFault(error, lineNo_ + 1,
                       ("the line " + DescribeTextFault(got)).c_str());
    }
    line->assign(ansi_.data(), got.length);
    return true;
  }

  // Ends a line at the end of the text: the last line, or none when the text
  // ended in a line end; an empty text is one empty line.
  bool LastLine(std::string* line, bool anyText) {
    done_ = true;
    if (!line->empty()) return true;
    return !anyText;
  }

  static void DropCarriageReturn(std::string* line) {
    if (!line->empty() && line->back() == '\r') line->pop_back();
  }

  bool NextAnsi(std::string* line, RegParseError* error) {
    line->clear();
    if (!pending_.empty()) {
      // Only the first line can begin in the bytes read by Start().
      std::string head;
      head.swap(pending_);
      anyText_ = true;
      size_t lf = head.find('\n');
      if (head.find('\0') < lf) {
        return TextFault(error, lineNo_ + 1, "NUL character in the text");
      }
      if (lf != std::string::npos) {
        line->assign(head, 0, lf);
        pending_ = head.substr(lf + 1);
        DropCarriageReturn(line);
        return true;
      }
      *line = head;
    }
    for (;;) {
      if (at_ >= size_ && !Fill()) {
        if (source_.Failed()) return Fault();
        if (!LastLine(line, anyText_)) return false;
        DropCarriageReturn(line);
        return true;
      }
      anyText_ = true;
      const char* begin = piece_.data() + at_;
      size_t avail = size_ - at_;
      const void* lf = std::memchr(begin, '\n', avail);
      size_t take = lf == nullptr
                        ? avail
                        : static_cast<size_t>(static_cast<const char*>(lf) -
                                              begin);
      if (std::memchr(begin, '\0', take) != nullptr) {
        return TextFault(error, lineNo_ + 1, "NUL character in the text");
      }
      line->append(begin, take);
      at_ += take;
      if (lf != nullptr) {
        ++at_;
        DropCarriageReturn(line);
        return true;
      }
    }
  }

  bool NextUtf16(std::string* line, RegParseError* error) {
    units_.clear();
    bool ended = false;
    for (;;) {
      if (at_ >= size_ && !Fill()) {
        if (source_.Failed()) return Fault();
        if (haveHalf_) {
          return TextFault(error, lineNo_ + 1,
                           "UTF-16 text ends in half a character");
        }
        ended = true;
        break;
      }
      unsigned char b = static_cast<unsigned char>(piece_[at_++]);
      if (!haveHalf_) {
        half_ = b;
        haveHalf_ = true;
        continue;
      }
      haveHalf_ = false;
      uint16_t unit = static_cast<uint16_t>(half_ | (b << 8));
      anyText_ = true;
      if (unit == 0) {
        return TextFault(error, lineNo_ + 1, "NUL character in the text");
      }
      if (unit == '\n') break;
      units_.push_back(unit);
    }
    line->clear();
    if (!units_.empty()) {
      size_t capacity = units_.size() * kMaxAnsiBytesPerUnit + 1;
      ansi_.assign(capacity, '\0');
      const TextConversion got = Utf16ToRegistryText(
          units_.data(), units_.size(), ansi_.data(), ansi_.size());
      if (got.fault != ::TextFault::kNone) {
        return TextFault(error, lineNo_ + 1,
                         ("the line " + DescribeTextFault(got)).c_str());
      }
      line->assign(ansi_.data(), got.length);
    }
    if (ended && !LastLine(line, anyText_)) return false;
    DropCarriageReturn(line);
    return true;
  }

  RegByteSource& source_;
  std::vector<char> piece_;
  size_t at_ = 0;
  size_t size_ = 0;
  bool sourceEnded_ = false;
  bool started_ = false;
  bool utf16_ = false;
  bool utf8_ = false;  // UTF-8 after its mark: each line is converted
  bool faulted_ = false;
  bool done_ = false;
  bool anyText_ = false;
  int lineNo_ = 0;
  std::string pending_;
  bool haveHalf_ = false;
  unsigned char half_ = 0;
  std::vector<uint16_t> units_;
  std::vector<char> ansi_;
};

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

class Parser {
 public:
  Parser(LineReader& lines, const RegEntrySink& sink, RegParseError* error)
      : lines_(lines), sink_(sink), error_(error) {}

  RegReadResult Run() {
    std::string first;
    bool haveFirst = lines_.Next(&first, error_);
    if (lines_.Faulted()) return ReaderFault();
    if (!haveFirst || (TrimRight(first) != kHeader4 &&
                       TrimRight(first) != kHeader5)) {
      Fail(1, std::string("missing header: the first line must be \"") +
                  kHeader4 + "\" or \"" + kHeader5 + "\"");
      return SyntaxFault();
    }
    std::string line;
    while (lines_.Next(&line, error_)) {
      std::string s = TrimLeft(line);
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
      if (stopped_) return RegReadResult::kStopped;
      if (!ok) return lines_.Faulted() ? ReaderFault() : SyntaxFault();
    }
    if (lines_.Faulted()) return ReaderFault();
    return RegReadResult::kComplete;
  }

 private:
  RegReadResult ReaderFault() const {
    return lines_.Unreadable() ? RegReadResult::kUnreadable
                               : RegReadResult::kBadText;
  }

  // A fault of the syntax gives way to a fault of the encoding further on.
  RegReadResult SyntaxFault() {
    RegParseError syntax = *error_;
    if (lines_.FindEncodingFault(error_)) return ReaderFault();
    *error_ = syntax;
    return RegReadResult::kBadText;
  }

  // Hands an entry on; false (and stopped_) when the sink wants no more.
  bool Emit(RegEntry& entry) {
    if (sink_(entry)) return true;
    stopped_ = true;
    return false;
  }

  int LineNo() const { return lines_.LineNo(); }

  bool Fail(int line, const std::string& message) {
    error_->line = line;
    error_->message = message;
    return false;
  }

  bool KeyLine(const std::string& s) {
    if (s.size() < 2 || s.back() != ']') {
      return Fail(LineNo(), "key line does not end in \"]\"");
    }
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
    haveKey_ = entry.kind == RegEntry::Kind::kKey;
    keyDeleted_ = !haveKey_;
    keyPath_ = entry.keyPath;
    return Emit(entry);
  }

  bool ValueLine(const std::string& s) {
    RegEntry entry;
    entry.line = LineNo();
    entry.keyPath = keyPath_;
    size_t pos = 0;
    std::string why;
    if (s[0] == '@') {
      pos = 1;
    } else if (!ParseQuoted(s, &pos, &entry.name, &why)) {
      return Fail(LineNo(), why);
    }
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
    if (!haveKey_) {
      return Fail(LineNo(), keyDeleted_ ? "value after a deleted key"
                                        : "value before the first [KEY] line");
    }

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
      entry.data.push_back('\0');
    } else if (StartsWithNoCase(rest, "dword:")) {
      uint32_t value = 0;
      if (!ParseHexNumber(TrimLeft(rest.substr(6)), &value)) {
        return Fail(LineNo(), "bad dword (1 to 8 hex digits expected)");
      }
      entry.kind = RegEntry::Kind::kSetValue;
      entry.type = kRegDword;
      for (int i = 0; i < 4; ++i) {
        entry.data.push_back(static_cast<unsigned char>(value >> (8 * i)));
      }
    } else if (StartsWithNoCase(rest, "hex")) {
      if (!HexValue(rest, &entry)) return false;
    } else {
      return Fail(LineNo(), rest.empty() ? "missing value after \"=\""
                                         : "unknown value form \"" + rest +
                                               "\"");
    }
    return Emit(entry);
  }

  // `rest` starts with "hex"; reads the type and the byte list, taking in
  // continuation lines.
  bool HexValue(const std::string& rest, RegEntry* entry) {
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
      if (end == 0 || hex.text[end - 1] != '\\') break;
      hex.text.resize(end - 1);
      int at = LineNo();
      std::string next;
      if (!lines_.Next(&next, error_)) {
        if (lines_.Faulted()) return false;
        return Fail(at, "file ends inside a continued value");
      }
      hex.pieces.push_back({hex.text.size(), LineNo()});
      hex.text += TrimLeft(next);
    }
    if (!ParseHexList(hex, &entry->data, error_)) return false;
    entry->kind = RegEntry::Kind::kSetValue;
    entry->type = type;
    return true;
  }

  LineReader& lines_;
  const RegEntrySink& sink_;
  RegParseError* error_;
  bool stopped_ = false;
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

size_t RegMemorySource::Read(char* buffer, size_t size) {
  size_t n = std::min(size, text_.size() - pos_);
  if (piece_ > 0) n = std::min(n, piece_);
  std::memcpy(buffer, text_.data() + pos_, n);
  pos_ += n;
  return n;
}

RegReadResult ReadRegText(RegByteSource& source, const RegEntrySink& sink,
                          RegParseError* error) {
  *error = RegParseError();
  LineReader lines(source);
  Parser parser(lines, sink, error);
  return parser.Run();
}

bool ParseRegFile(const std::string& bytes, std::vector<RegEntry>* entries,
                  RegParseError* error) {
  entries->clear();
  RegMemorySource source(bytes);
  RegEntrySink keep = [entries](RegEntry& entry) {
    entries->push_back(std::move(entry));
    return true;
  };
  return ReadRegText(source, keep, error) == RegReadResult::kComplete;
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
