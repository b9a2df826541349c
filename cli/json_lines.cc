// The objects of the JSON output, and how a stored text is written in one.
#include "cli/json_lines.h"

#include <cstdio>
#include <cstring>

#include "config/host_config.h"
#include "platform/text_encoding.h"
#include "users/user_account.h"

namespace {

// Room for "\u00XX" and the terminator.
constexpr size_t kEscapeSize = 8;
// Room for a 64-bit decimal number, its sign and the terminator.
constexpr size_t kNumberSize = 24;

// The user flags that have a word, in the order they are listed.
struct FlagWord {
  uint32_t bit;
  const char* word;
};
constexpr FlagWord kFlagWords[] = {
    {UF_DISABLED, "disabled"},         {UF_NO_CHGPASS, "no-chgpass"},
    {UF_NT_ACCOUNT, "nt-account"},     {UF_EXT_AUTH, "ext-auth"},
    {UF_HOSTADM, "hostadm"},           {UF_SYSADM, "sysadm"},
    {UF_MAIL_ACCOUNT, "mail-account"}, {UF_ANONYMOUS, "anonymous"},
};

// Appends `text` (UTF-8) as the inside of a JSON string.
void AppendEscaped(std::string* out, const std::string& text) {
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (byte < 0x20) {
          char escape[kEscapeSize];
          std::snprintf(escape, sizeof escape, "\\u%04x", byte);
          out->append(escape);
        } else {
          out->push_back(c);
        }
    }
  }
}

void AppendName(std::string* out, const char* name) {
  out->push_back('"');
  out->append(name);
  out->append("\":");
}

void AppendNumber(std::string* out, const char* name, long long value) {
  char digits[kNumberSize];
  std::snprintf(digits, sizeof digits, "%lld", value);
  out->push_back(',');
  AppendName(out, name);
  out->append(digits);
}

void AppendUnsigned(std::string* out, const char* name,
                    unsigned long long value) {
  char digits[kNumberSize];
  std::snprintf(digits, sizeof digits, "%llu", value);
  out->push_back(',');
  AppendName(out, name);
  out->append(digits);
}

template <size_t N>
void AppendField(std::string* out, const char* name, const char (&field)[N]) {
  out->push_back(',');
  AppendJsonText(out, name, field, strnlen(field, N));
}

void AppendText(std::string* out, const char* name, const std::string& text) {
  out->push_back(',');
  AppendJsonText(out, name, text.data(), text.size());
}

const char* HostKind(uint32_t hostFlags) {
  // In the order the host's user source is chosen (userdb/user_source.h).
  if ((hostFlags & HF_NT_USERS) != 0) return "nt";
  if ((hostFlags & HF_EXT_AUTH) != 0) return "library";
  if ((hostFlags & HF_MAIL_USERS) != 0) return "mail";
  return "registry";
}

bool StartsWith(const std::string& line, const char* start) {
  return line.compare(0, std::strlen(start), start) == 0;
}

// A line's outcome. "error" is exactly what strict mode counts as a
// failure (cli/strict_status.h), so that both judge every line alike.
const char* Outcome(const std::string& line) {
  if (StrictStatusOfLine(line.data(), line.size()) != kStrictSuccess) {
    return "error";
  }
  if (StartsWith(line, "OK: ")) return "ok";
  if (StartsWith(line, "user: ")) return "ok";  // modify-all
  if (StartsWith(line, "INF: ")) return "info";
  return "message";
}

void AppendHead(std::string* out, const char* type) {
  out->append("{\"schema\":");
  out->append(std::to_string(kJsonSchemaVersion));
  out->append(",\"type\":\"");
  out->append(type);
  out->push_back('"');
}

// The head of a result object, up to its outcome's value.
std::string ResultHead(const char* outcome) {
  std::string head;
  AppendHead(&head, "result");
  head.append(",\"outcome\":\"");
  head.append(outcome);
  head.push_back('"');
  return head;
}

// The hexadecimal digit `c`'s value, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the JSON string whose inside begins at `text[*at]` (as AppendEscaped
// writes one) into `*value`, up to its closing quote. False when the string
// does not end within `length` bytes.
bool ReadJsonString(const char* text, size_t length, size_t at,
                    std::string* value) {
  while (at < length) {
    const char c = text[at++];
    if (c == '"') return true;
    if (c != '\\') {
      value->push_back(c);
      continue;
    }
    if (at >= length) return false;
    const char e = text[at++];
    switch (e) {
      case 'n':
        value->push_back('\n');
        break;
      case 'r':
        value->push_back('\r');
        break;
      case 't':
        value->push_back('\t');
        break;
      case 'u': {
        // Only control characters are written so (below U+0020).
        int code = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = at < length ? HexValue(text[at++]) : -1;
          if (digit < 0) return false;
          code = code * 16 + digit;
        }
        value->push_back(static_cast<char>(code < 0x80 ? code : '?'));
        break;
      }
      default:  // '"', '\\', '/'
        value->push_back(e);
    }
  }
  return false;
}

}  // namespace

std::string Base64(const unsigned char* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    const size_t left = size - i;
    const uint32_t group = (uint32_t{data[i]} << 16) |
                           (left > 1 ? uint32_t{data[i + 1]} << 8 : 0) |
                           (left > 2 ? uint32_t{data[i + 2]} : 0);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(left > 2 ? kAlphabet[group & 63] : '=');
  }
  return out;
}

void AppendJsonText(std::string* out, const char* name, const char* text,
                    size_t length) {
  std::string utf8;
  const bool exact = RegistryTextToUtf8(text, length, &utf8);
  AppendName(out, name);
  out->push_back('"');
  AppendEscaped(out, utf8);
  out->push_back('"');
  if (!exact) {
    out->append(",\"");
    out->append(name);
    out->append("Base64\":\"");
    out->append(Base64(reinterpret_cast<const unsigned char*>(text), length));
    out->push_back('"');
  }
}

void AppendUserObject(std::string* out, const HostConfig& host,
                      const UserAccount& user) {
  AppendHead(out, "user");
  AppendField(out, "host", host.name);
  AppendField(out, "user", user.name);
  AppendField(out, "fullName", user.fullName);
  const uint32_t flags = user.GetFlags();
  AppendUnsigned(out, "flags", flags);
  out->append(",\"flagWords\":[");
  bool first = true;
  for (const FlagWord& w : kFlagWords) {
    if ((flags & w.bit) == 0) continue;
    if (!first) out->push_back(',');
    first = false;
    out->push_back('"');
    out->append(w.word);
    out->push_back('"');
  }
  out->push_back(']');
  AppendNumber(out, "maxFiles", user.maxFiles);
  AppendUnsigned(out, "maxSpace", user.maxSpace);
  out->append(",\"hostKind\":\"");
  out->append(HostKind(host.GetFlags()));
  out->push_back('"');
  AppendField(out, "directory", user.homeDirectory);
  out->append("}\n");
}

std::string ResultObjects(const ResultSubject& subject,
                          const std::string& text) {
  std::string out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    if (end > from && text[end - 1] == '\r') --end;
    const std::string line = text.substr(from, end - from);
    out.append(ResultHead(Outcome(line)));
    AppendText(&out, "operation", subject.operation);
    AppendText(&out, "host", subject.host);
    AppendText(&out, "user", subject.user);
    AppendText(&out, "text", line);
    out.append("}\n");
    from = next;
  }
  return out;
}

StrictStatus StrictStatusOfObject(const char* text, size_t length) {
  static const std::string kErrorHead = ResultHead("error");
  if (length < kErrorHead.size() ||
      std::memcmp(text, kErrorHead.data(), kErrorHead.size()) != 0) {
    return kStrictSuccess;
  }
  // The members before "text" are texts, whose quotes are all escaped: the
  // first unescaped ',"text":"' is the member's own.
  static constexpr char kTextMember[] = ",\"text\":\"";
  const std::string object(text, length);
  const size_t member = object.find(kTextMember, kErrorHead.size());
  std::string line;
  if (member == std::string::npos ||
      !ReadJsonString(text, length, member + sizeof kTextMember - 1, &line)) {
    return kStrictStoreFailed;  // not an object of ours: a fault all the same
  }
  const StrictStatus status = StrictStatusOfLine(line.data(), line.size());
  return status != kStrictSuccess ? status : kStrictStoreFailed;
}
