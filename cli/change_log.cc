// What each stored change writes to the system's log.
//
// Entries are built as text here and handed to the platform's log whole:
//   added user NAME to host HOST: full name "..", max files N, max size N,
//     FLAGS, directory PATH
//   modified user NAME on host HOST: password changed, full name "..",
//     FLAGS, max files N, max size N   (only what the command gave)
//   removed user NAME from host HOST
//   modified all users of host HOST: N changed, N not stored, FLAGS, ...
// FLAGS are the flag words of the command language ("+sysadm", "-active").
// Bytes a log line must not carry (control characters, and in the quoted
// full name the quote and backslash) are written as \xNN.
#include "cli/change_log.h"

#include <cstdio>
#include <string>
#include <vector>

#include "config/host_config.h"
#include "platform/system_log.h"
#include "users/user_account.h"

namespace {

SystemLog* g_log = nullptr;

// One flag word of the command language, and the bit it names.
struct FlagName {
  uint32_t bit;
  const char* set;    // the word when the bit is set
  const char* clear;  // the word when the bit is cleared
};

constexpr FlagName kFlagNames[] = {
    {UF_SYSADM, "+sysadm", "-sysadm"},
    {UF_HOSTADM, "+hostadm", "-hostadm"},
    {UF_NO_CHGPASS, "-chgpass", "+chgpass"},
    {UF_DISABLED, "-active", "+active"},
};

// Appends `text`, with every byte a log line should not carry written as
// \xNN; inside quotes the quote and the backslash too.
void AppendSafe(std::string& out, const char* text, bool quoted) {
  for (const char* c = text; *c != '\0'; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte == 0x7f ||
        (quoted && (byte == '"' || byte == '\\'))) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += *c;
    }
  }
}

using Items = std::vector<std::string>;

std::string Safe(const char* text, bool quoted) {
  std::string out;
  AppendSafe(out, text, quoted);
  return out;
}

std::string Quoted(const char* label, const char* text) {
  return std::string(label) + " \"" + Safe(text, true) + "\"";
}

// The words of the masks a command gave, as it would have written them.
void AddMaskWords(Items& items, int32_t setMask, int32_t clearMask) {
  for (const FlagName& flag : kFlagNames) {
    if (setMask != -1 && (static_cast<uint32_t>(setMask) & flag.bit) != 0) {
      items.emplace_back(flag.set);
    }
    if (clearMask != -1 &&
        (static_cast<uint32_t>(clearMask) & flag.bit) != 0) {
      items.emplace_back(flag.clear);
    }
  }
}

void AddGiven(Items& items, const GivenValues& given) {
  if (given.passwordGiven) items.emplace_back("password changed");
  if (given.fullName != nullptr && given.fullName[0] != '\0') {
    items.push_back(Quoted("full name", given.fullName));
  }
  AddMaskWords(items, given.setMask, given.clearMask);
  if (given.maxFiles != -1) {
    items.push_back("max files " + std::to_string(given.maxFiles));
  }
  if (given.maxSize != -1) {
    items.push_back("max size " +
                    std::to_string(static_cast<uint64_t>(given.maxSize)));
  }
}

// "HEAD: ITEM, ITEM, ..." (HEAD alone without items).
std::string Entry(const std::string& head, const Items& items) {
  std::string entry = head;
  for (size_t i = 0; i < items.size(); ++i) {
    entry += i == 0 ? ": " : ", ";
    entry += items[i];
  }
  return entry;
}

std::string Head(const char* verb, const UserAccount& user,
                 const char* preposition, const HostConfig& host) {
  return std::string(verb) + " user " + Safe(user.name, false) + " " +
         preposition + " host " + Safe(host.name, false);
}

}  // namespace

void SetChangeLog(SystemLog* log) { g_log = log; }

void WriteChangeLog(const std::string& entry) {
  if (g_log != nullptr && !entry.empty()) g_log->Write(entry.c_str());
}

std::string UserAddedEntry(const HostConfig& host, const UserAccount& user) {
  if (g_log == nullptr) return std::string();
  Items items;
  items.push_back(Quoted("full name", user.fullName));
  items.push_back("max files " + std::to_string(user.maxFiles));
  items.push_back("max size " + std::to_string(user.maxSpace));
  // The two administrator words only when set; the others always, as a
  // listing shows them.
  const uint32_t flags = user.GetFlags();
  for (const FlagName& flag : kFlagNames) {
    const bool set = (flags & flag.bit) != 0;
    if (!set && (flag.bit == UF_SYSADM || flag.bit == UF_HOSTADM)) continue;
    items.emplace_back(set ? flag.set : flag.clear);
  }
  if (user.homeDirectory[0] != '\0' &&
      (host.GetFlags() & HF_NO_USER_DIRS) == 0) {
    items.push_back("directory " + Safe(user.homeDirectory, false));
  }
  return Entry(Head("added", user, "to", host), items);
}

std::string UserModifiedEntry(const HostConfig& host, const UserAccount& user,
                              const GivenValues& given) {
  if (g_log == nullptr) return std::string();
  Items items;
  AddGiven(items, given);
  if (items.empty()) items.emplace_back("nothing given, stored unchanged");
  return Entry(Head("modified", user, "on", host), items);
}

std::string UserRemovedEntry(const HostConfig& host, const UserAccount& user) {
  if (g_log == nullptr) return std::string();
  return Entry(Head("removed", user, "from", host), Items());
}

void LogAllModified(const HostConfig& host, long changed, long failed,
                    const GivenValues& given) {
  Items items;
  items.push_back(std::to_string(changed) + " changed");
  if (failed > 0) items.push_back(std::to_string(failed) + " not stored");
  AddGiven(items, given);
  WriteChangeLog(Entry("modified all users of host " + Safe(host.name, false),
                       items));
}
