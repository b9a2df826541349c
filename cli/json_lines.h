// The JSON output ("--json"): every line the program prints on standard
// output as one JSON object (JSON Lines), in the form docs/json.md describes
// and docs/dovrelin-json.schema.json checks. Two kinds of object:
//   {"schema":1,"type":"user",...}    a listed user, with every value;
//   {"schema":1,"type":"result",...}  any other line: its outcome, the
//                                     operation, host and user it belongs to,
//                                     and the classic line's text.
// Stored texts are 8-bit registry texts; a JSON text is UTF-8. A text that
// converts exactly (platform/text_encoding.h, RegistryTextToUtf8) is
// written as a JSON string; any other is written as a readable string
// (U+FFFD for what cannot be read) and, beside it, its bytes in base64 in a
// member of the same name with "Base64" added ("user" and "userBase64"), so
// that every stored text round-trips.
#ifndef DOVRELIN_CLI_JSON_LINES_H_
#define DOVRELIN_CLI_JSON_LINES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/strict_status.h"

class HostConfig;
class UserAccount;

// The version of the objects' form, in every object's "schema" member.
constexpr int kJsonSchemaVersion = 1;

// Appends `"name":"text"` for the `length` bytes at `text` (and
// `,"nameBase64":"..."` when the string is not exact) to `*out`.
void AppendJsonText(std::string* out, const char* name, const char* text,
                    size_t length);

// The bytes of `data` in base64 (RFC 4648, with padding).
std::string Base64(const unsigned char* data, size_t size);

// The object of a listed user of `host`, with its line end.
void AppendUserObject(std::string* out, const HostConfig& host,
                      const UserAccount& user);

// What a result line belongs to: the operation ("add", "modify", "delete",
// "list", "modify-all"; empty for a line of no operation), the host and the
// user the command named (empty when it named none).
struct ResultSubject {
  std::string operation;
  std::string host;
  std::string user;
};

// The objects of the classic lines in `text` (each ending "\n" or "\r\n";
// a last line without one counts too), one per line, with their line ends.
// A line's outcome is "error" where strict mode sees a failure
// (StrictStatusOfLine: "ERR", "unknown option", a refused user name of a
// stream line, ...), else "ok" ("OK: " and the modify-all lines), "info"
// ("INF: ") or "message" (any other).
std::string ResultObjects(const ResultSubject& subject,
                          const std::string& text);

// Strict mode with the JSON output: the status of the failure that the
// object line `text` (`length` bytes, its line end included or not)
// reports, read from the object itself: a result object whose outcome is
// "error" reports the cause its classic text names (StrictStatusOfLine);
// any other object (a listed user, a result that is no error) reports
// none (kStrictSuccess).
StrictStatus StrictStatusOfObject(const char* text, size_t length);

#endif  // DOVRELIN_CLI_JSON_LINES_H_
