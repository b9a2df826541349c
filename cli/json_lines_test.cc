// The JSON output's texts: every stored text round-trips, through its JSON
// string or its base64 bytes, and the result lines' outcomes.
#include "cli/json_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/host_config.h"
#include "platform/text_encoding.h"
#include "users/user_account.h"

namespace {

// Reads the JSON string that starts at text[*i] (its opening quote) into
// UTF-8; false when it is no well-formed JSON string.
bool ReadJsonString(const std::string& text, size_t* i, std::string* out) {
  if (text[*i] != '"') return false;
  for (size_t at = *i + 1; at < text.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x20) return false;  // never raw in a JSON string
    if (c == '"') {
      *i = at + 1;
      return true;
    }
    if (c != '\\') {
      out->push_back(static_cast<char>(c));
      continue;
    }
    const char e = text[++at];
    const char* simple = std::strchr("\"\\/bfnrt", e);
    if (simple != nullptr && e != '\0') {
      out->push_back("\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"]);
    } else if (e == 'u') {
      const unsigned long unit = std::stoul(text.substr(at + 1, 4), nullptr, 16);
      if (unit >= 0x80) return false;  // the writer escapes controls only
      out->push_back(static_cast<char>(unit));
      at += 4;
    } else {
      return false;
    }
  }
  return false;
}

std::string FromBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<uint32_t>(kAlphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// The registry's bytes of a text given in UTF-8.
std::string Stored(const char* utf8) {
  char bytes[128];
  const TextConversion c =
      Utf8ToRegistryText(utf8, std::strlen(utf8), bytes, sizeof bytes);
  EXPECT_EQ(TextFault::kNone, c.fault) << utf8;
  return std::string(bytes, c.length);
}

// The stored bytes that the member "t" (and "tBase64") of `json` gives.
std::string ReadBack(const std::string& json) {
  size_t i = std::string("\"t\":").size();
  std::string text;
  EXPECT_EQ(0u, json.find("\"t\":")) << json;
  EXPECT_TRUE(ReadJsonString(json, &i, &text)) << json;
  const std::string companion = ",\"tBase64\":";
  if (json.compare(i, companion.size(), companion) == 0) {
    i += companion.size();
    std::string base64;
    EXPECT_TRUE(ReadJsonString(json, &i, &base64)) << json;
    EXPECT_EQ(json.size(), i) << json;
    return FromBase64(base64);
  }
  EXPECT_EQ(json.size(), i) << json;
  // An exact string is the text itself, in the registry's encoding.
  return Stored(text.c_str());
}

TEST(JsonLines, EveryStoredTextRoundTrips) {
  const std::string texts[] = {
      "",
      "john",
      Stored("J\xC3\xB6rg \xC3\xA9"),                 // letters of the code page
      "say \"hi\" \\ / \\u0041",                       // quotes, backslashes
      "tab\tcr\rlf\nbell\x07" "esc\x1b" "del\x7f",     // controls
      "-kill",                                         // an option's mark
      "a\xE9" "b\xFF",                                 // not UTF-8 (Linux)
      "\xC3",                                          // a cut sequence
      std::string("\x81\x8D\x8F\x90\x9D"),             // undefined in 1252
  };
  for (const std::string& text : texts) {
    std::string json;
    AppendJsonText(&json, "t", text.data(), text.size());
    EXPECT_EQ(text, ReadBack(json)) << json;
  }
}

TEST(JsonLines, Base64OfEveryLength) {
  const struct {
    const char* bytes;
    const char* base64;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.base64,
              Base64(reinterpret_cast<const unsigned char*>(c.bytes),
                     std::strlen(c.bytes)));
  }
}

TEST(JsonLines, EachLineIsOneResultWithItsOutcome) {
  const ResultSubject subject{"add", "sales", "bob"};
  const struct {
    const char* line;
    const char* outcome;
    const char* text;
  } cases[] = {
      {"OK: user bob added in sales\n", "ok", "OK: user bob added in sales"},
      {"user: bob modified in: sales\n", "ok", "user: bob modified in: sales"},
      {"ERR: use NT Administrator to add users to this host\r\n", "error",
       "ERR: use NT Administrator to add users to this host"},
      {"ERR invalid option \"-q\"\n", "error", "ERR invalid option \\\"-q\\\""},
      {"INF: current host is sales\n", "info", "INF: current host is sales"},
      {"unknown option --x\n", "error", "unknown option --x"},
      {"User \"x@y\" contains invalid characters.\n", "error",
       "User \\\"x@y\\\" contains invalid characters."},
      {"No hostname\n", "error", "No hostname"},
      {"Modify All: Nothing to do.\n", "message",
       "Modify All: Nothing to do."},
      {"no line end", "message", "no line end"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string("{\"schema\":1,\"type\":\"result\",\"outcome\":\"") +
                  c.outcome +
                  "\",\"operation\":\"add\",\"host\":\"sales\",\"user\":"
                  "\"bob\",\"text\":\"" + c.text + "\"}\n",
              ResultObjects(subject, c.line));
  }
  // Two lines, two objects.
  const std::string two = ResultObjects(subject, "ERR: a\nOK: b\n");
  EXPECT_EQ(2, std::count(two.begin(), two.end(), '\n')) << two;
}

// Strict mode with --json judges each object as the classic line it was
// made from, whatever the names around its text hold.
TEST(JsonLines, AnObjectReportsTheFailureOfItsLine) {
  const ResultSubject hostile{"add", "x\",\"text\":\"ERR: user ",
                              "y\\\",\"text\":\"OK: \" already exists"};
  const char* const lines[] = {
      "ERR: user bob already exists on sales\n",
      "ERR: user bob does not exist on sales\r\n",
      "ERR: host nohost does not exist\n",
      "ERR: use Vessa Administrator to add users to this host\r\n",
      "ERR: failed to save user bob on sales\n",
      "ERR: cannot open \"a\\b\"\n",
      "unknown option -Q\n",
      "User \"a\tb\" contains invalid characters.\n",
      "OK: user bob added in sales\n",
      "INF: current host is sales\n",
      "-h sales -u bob\n",
  };
  for (const char* line : lines) {
    const StrictStatus classic = StrictStatusOfLine(line, std::strlen(line));
    for (const ResultSubject& subject :
         {ResultSubject{"add", "sales", "bob"}, hostile}) {
      const std::string object = ResultObjects(subject, line);
      EXPECT_EQ(classic, StrictStatusOfObject(object.data(), object.size()))
          << object;
    }
  }
  // A listed user is no failure, whatever its texts hold.
  HostConfig host("ERR: host", nullptr);
  UserAccount user("ERR");
  std::string listed;
  AppendUserObject(&listed, host, user);
  EXPECT_EQ(kStrictSuccess, StrictStatusOfObject(listed.data(), listed.size()));
}

TEST(JsonLines, TheKindOfHostIsWhereItsUsersAre) {
  const struct {
    uint32_t hostFlags;
    const char* kind;
  } cases[] = {{0, "registry"},
               {HF_MAIL_USERS, "mail"},
               {HF_NT_USERS, "nt"},
               {HF_EXT_AUTH, "library"},
               {HF_EXT_AUTH | HF_MAIL_USERS, "library"},
               {HF_NT_USERS | HF_EXT_AUTH | HF_MAIL_USERS, "nt"}};
  for (const auto& c : cases) {
    HostConfig host("sales", nullptr);
    host.SetFlags(c.hostFlags);
    UserAccount user("bob");
    std::string object;
    AppendUserObject(&object, host, user);
    EXPECT_NE(std::string::npos,
              object.find(std::string("\"hostKind\":\"") + c.kind + "\""))
        << c.hostFlags << ": " << object;
  }
}

}  // namespace
