// What dovrelin-reg's imports and deletions write to the system's log.
//
// Each key path is put in words by the object it belongs to: a host key
// (Software\Orvane\PRODUCT\Domains\HOST) is the host, a user key (below
// it, Users\USER) the user, and a key below either of them a change of
// that host or user; every other key is itself. The same words are said
// once per record: created, then changed, then deleted.
#include "tools/reg_change_log.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/change_log.h"
#include "platform/ascii.h"
#include "platform/registry.h"
#include "platform/system_log_events.h"
#include "tools/reg_file.h"

namespace {

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size() && !path.empty()) {
    size_t end = path.find('\\', pos);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

bool Same(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// The key's full name in quotes, each name escaped as a record's names are.
std::string QuotedKey(const std::string& path) {
  std::string text = "\"";
  text += kRegRootName;
  for (const std::string& part : Components(path)) {
    const std::string quoted = LogQuoted(part.c_str());
    text += '\\';
    text.append(quoted, 1, quoted.size() - 2);
  }
  return text + "\"";
}

// How a change of `path` reads: "VERB host "H"", "VERB user "U" of host
// "H"" or "VERB key "..."". A key below a host or a user changes it.
std::string Describe(const char* verb, const std::string& path) {
  const std::vector<std::string> parts = Components(path);
  // Software \ Orvane \ PRODUCT \ Domains \ HOST [\ Users \ USER ...]
  const bool server = parts.size() >= 5 && Same(parts[0], "Software") &&
                      Same(parts[1], "Orvane") && Same(parts[3], "Domains");
  if (server) {
    const bool user = parts.size() >= 7 && Same(parts[5], "Users");
    const bool own = parts.size() == (user ? 7u : 5u);
    std::string text = own ? verb : "changed";
    if (user) {
      text += " user " + LogQuoted(parts[6].c_str()) + " of";
    }
    return text + " host " + LogQuoted(parts[4].c_str());
  }
  return std::string(verb) + " key " + QuotedKey(path);
}

// The list of changes, each said once, at most kRegChangeListSize bytes;
// the keys made below a host or user that the run created are not said.
std::string ChangeList(const RegChanges& changes) {
  std::vector<std::string> items;
  std::unordered_set<std::string> seen;
  auto add = [&](const char* verb, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      std::string item = Describe(verb, path);
      // A key below a host or user the run created is part of it.
      constexpr size_t kVerbSize = sizeof "changed " - 1;
      if (item.compare(0, kVerbSize, "changed ") == 0 &&
          seen.count("created " + item.substr(kVerbSize)) != 0) {
        continue;
      }
      if (seen.insert(item).second) items.push_back(std::move(item));
    }
  };
  add("created", changes.created);
  add("changed", changes.changed);
  add("deleted", changes.deleted);
  std::string text;
  size_t listed = 0;
  for (const std::string& item : items) {
    if (text.size() + item.size() + 2 > kRegChangeListSize) break;
    if (!text.empty()) text += ", ";
    text += item;
    ++listed;
  }
  const size_t more = items.size() - listed + changes.unlisted;
  if (more > 0) text += ", and " + std::to_string(more) + " more";
  return text;
}

}  // namespace

SystemLogRecord RegChangeRecord(const RegChanges& changes) {
  SystemLogRecord record;
  if (changes.empty()) return record;
  std::string subject;
  switch (changes.command) {
    case RegChanges::Command::kImport:
      record.event = kEventRegistryImported;
      subject = changes.subject == "<stdin>"
                    ? std::string("standard input")
                    : LogQuoted(changes.subject.c_str());
      break;
    case RegChanges::Command::kDelete:
      record.event = kEventRegistryDeleted;
      subject = QuotedKey(changes.subject);
      break;
    case RegChanges::Command::kNone:
      return record;
  }
  record.strings = {subject, ProcessActingUserText(), ChangeList(changes)};
  return record;
}

void LogRegChanges(SystemLog& log, const RegChanges& changes) {
  const SystemLogRecord record = RegChangeRecord(changes);
  if (!record.empty()) log.Write(record);
}
