// dovrelin-reg: imports, exports, queries and deletes registry keys below
// HKEY_LOCAL_MACHINE in .reg syntax, through the Registry seam only.
//
//   dovrelin-reg [--view 32|64] COMMAND ...
//   dovrelin-reg import FILE|-       apply a .reg file, all of it or nothing
//   dovrelin-reg export [KEY [FILE]] print KEY and all below it (REGEDIT4),
//                                    or write it to FILE (this user's only)
//   dovrelin-reg delete KEY          delete KEY and all below it
//   dovrelin-reg query KEY [VALUE]   print the value(s) of KEY, one line each
//   dovrelin-reg backup FILE         copy the whole store into FILE
//   dovrelin-reg restore FILE        replace the whole store by a backup
//
// Exit status: 0 success, 1 failure (bad file, missing key, registry error),
// 2 usage error.
#ifndef DOVRELIN_TOOLS_REG_TOOL_H_
#define DOVRELIN_TOOLS_REG_TOOL_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"

class RegByteSource;

constexpr int kRegToolOk = 0;
constexpr int kRegToolFailed = 1;
constexpr int kRegToolUsage = 2;

// What an import or a delete changed, for its record in the system's log
// (tools/reg_change_log.h): key paths below the root, each once, in the
// order met. Filled only when the command's change was stored.
struct RegChanges {
  enum class Command { kNone, kImport, kDelete };
  Command command = Command::kNone;
  std::string subject;               // the import's source ("<stdin>" for
                                     // standard input), the deleted key
  std::vector<std::string> created;  // keys made
  std::vector<std::string> changed;  // keys that existed, a value set or
                                     // deleted in them
  std::vector<std::string> deleted;  // keys deleted: the key named, then
                                     // the hosts and users it took along
  size_t unlisted = 0;               // keys beyond kRegChangesListed,
                                     // counted only
  bool empty() const {
    return created.empty() && changed.empty() && deleted.empty() &&
           unlisted == 0;
  }
};

// The most keys a RegChanges lists, so that an import's or a delete's
// memory does not grow with its number of keys; the others are counted.
constexpr size_t kRegChangesListed = 1000;

// Reads all of standard input into *bytes; false when it cannot be read.
using ReadAllFunction = std::function<bool(std::string* bytes)>;

// Runs one command line (`args` without the program name). What the program
// prints goes to *out (standard output) and *err (standard error); the exit
// status is returned. Standard input is read through `readStdin`, and only by
// "import -". *reachesServer (when given) tells whether the command read or
// changed the server's configuration (kServerProductKeys): an export or
// deletion of a product key, a key below one or a key above one; a query of
// a product key or a key below one; an import of a file that writes such a
// key or deletes one that holds it. False for usage errors, --help,
// --version, a file that is refused before anything is applied, and every
// other key. *changes (when given) receives what an import or a delete
// changed; it stays empty for every other command and every failure.
int RunRegTool(const std::vector<std::string>& args, Registry& registry,
               const ReadAllFunction& readStdin, std::string* out,
               std::string* err, bool* reachesServer = nullptr,
               RegChanges* changes = nullptr);

// Takes the options before the command off the front of `args`:
// "--view 32|64" chooses the registry view (*view; kAutomatic when not
// given). kRegToolUsage, with a message in *err, for a view that is not 32
// or 64.
int TakeRegToolOptions(std::vector<std::string>* args, RegView* view,
                       std::string* err);

// The steps behind the commands, for reuse and tests. Each returns an exit
// status as above and puts messages into *err.

// Reads the .reg text of `text` to its end and checks it, then reads it
// again and applies it inside one batch, entry by entry: nothing is
// changed unless the whole text is valid, and what is held in memory is one
// line, or the run of values of one key, never the whole text. `text` must
// stand at its first byte and be able to Rewind(). `source` names the input
// in messages ("FILE:LINE: ...").
// *reachesServer (when given) is set when the file, once accepted, writes or
// deletes the server's configuration as RunRegTool tells it; *changes (when
// given) receives what the import changed, once it is stored.
int ImportRegSource(Registry& registry, RegByteSource& text,
                    const std::string& source, std::string* err,
                    bool* reachesServer = nullptr,
                    RegChanges* changes = nullptr);

// ImportRegSource of text held in memory.
int ImportRegText(Registry& registry, const std::string& bytes,
                  const std::string& source, std::string* err,
                  bool* reachesServer = nullptr,
                  RegChanges* changes = nullptr);

// Appends the REGEDIT4 text of `key` (HKEY_LOCAL_MACHINE\... or HKLM\...)
// and everything below it to *out.
int ExportRegKey(Registry& registry, const std::string& key, std::string* out,
                 std::string* err);

#endif  // DOVRELIN_TOOLS_REG_TOOL_H_
