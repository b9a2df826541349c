// Registry files (.reg text): reading them into a list of changes and writing
// keys and values back out in the same syntax.
//
// Accepted input: the header "REGEDIT4" or "Windows Registry Editor Version
// 5.00" on the first line; 8-bit text, or UTF-16LE with a byte-order mark
// (converted to the ANSI code page first); LF or CRLF line ends. Then:
//   [HKEY_LOCAL_MACHINE\path]   a key to create (also HKLM\path)
//   [-HKEY_LOCAL_MACHINE\path]  a key to delete with everything below it
//   "name"="text"               REG_SZ, \\ and \" escapes; stored with a NUL
//   "name"=dword:0000000a       REG_DWORD, 1 to 8 hex digits
//   "name"=hex:01,02            REG_BINARY
//   "name"=hex(N):01,02         any type N (hex number), bytes as given
//   "name"=-                    delete the value
//   @=...                       the key's default value
// Hex lists may go on over several lines, each but the last ending in "\".
// Blank lines and lines starting with ";" are ignored.
//
// Only HKEY_LOCAL_MACHINE is known; paths below are kept relative to it.
#ifndef DOVRELIN_TOOLS_REG_FILE_H_
#define DOVRELIN_TOOLS_REG_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Longest value name the files may carry (the registry's own limit).
constexpr size_t kRegMaxValueNameLength = 16383;

// Column that exported hex lists are wrapped at (the "\" included).
constexpr size_t kRegHexWrapColumn = 80;

// The two spellings of the one root key.
constexpr const char* kRegRootName = "HKEY_LOCAL_MACHINE";
constexpr const char* kRegRootShortName = "HKLM";

// One change read from a file, in file order.
struct RegEntry {
  enum class Kind {
    kKey,          // create/open `keyPath`; the values after it go there
    kDeleteKey,    // delete `keyPath` and all below it
    kSetValue,     // set `name` of `keyPath` to `type` / `data`
    kDeleteValue,  // delete `name` of `keyPath`
  };
  Kind kind = Kind::kKey;
  int line = 0;          // physical line the entry starts on (1-based)
  std::string keyPath;   // below HKEY_LOCAL_MACHINE; "" is the root itself
  std::string name;      // value name; "" is the default value
  uint32_t type = 0;
  std::vector<unsigned char> data;
};

struct RegParseError {
  int line = 0;
  std::string message;
};

// Parses a whole file (raw bytes as read). On failure returns false with the
// first fault in *error; *entries is then unspecified.
bool ParseRegFile(const std::string& bytes, std::vector<RegEntry>* entries,
                  RegParseError* error);

// Parses a key name as written in a file or on the command line:
// "HKEY_LOCAL_MACHINE", "HKLM" or either followed by "\path", the root
// compared without regard to case. *path receives the part below the root
// ("" for the root itself). False with a reason in *why when the root is not
// HKEY_LOCAL_MACHINE, a component is empty or a name is too long.
bool ParseRegKeyName(const std::string& text, std::string* path,
                     std::string* why);

// "[HKEY_LOCAL_MACHINE\path]" ("[HKEY_LOCAL_MACHINE]" for the root) into
// *out. False when the path cannot be written in a .reg line (it holds a line
// break).
bool FormatRegKeyLine(const std::string& path, std::string* out);

// How hex lists are laid out.
enum class RegHexLayout {
  kWrapped,  // regedit's way: "\" continuations before kRegHexWrapColumn
  kOneLine,  // the whole value on one line
};

// The line(s) for one value, without the final line end: `"name"=...` (or
// `@=...`). The form is chosen so that reading the text back yields the same
// type and bytes. False when the name cannot be written in a .reg line (it
// holds a line break).
bool FormatRegValue(const std::string& name, uint32_t type,
                    const unsigned char* data, size_t size,
                    RegHexLayout layout, std::string* out);

#endif  // DOVRELIN_TOOLS_REG_FILE_H_
