// What each stored change writes to the system's log.
//
// Entries are records (platform/system_log.h): an event id and the parts
// as insertion strings, which the message of the id puts together as
//   added user "NAME" to host "HOST" by WHO: full name "..", max files N,
//     max size N, FLAGS, directory PATH
//   modified user "NAME" on host "HOST" by WHO: password changed,
//     full name "OLD" -> "NEW", -sysadm -> +sysadm, max files N -> N,
//     max size N -> N   (only what the modify changed)
//   removed user "NAME" from host "HOST" by WHO
//   modified all users of host "HOST" by WHO: N changed, N not stored,
//     FLAGS, max files N, max size N   (the values given)
// WHO is the acting user (ActingUserText). FLAGS are the flag words of the
// command language ("+sysadm", "-active"). Names and the full name are
// quoted, so that a name holding words such as " to host root" never reads
// as part of the entry around it. Bytes a log line must not carry (control
// characters, and inside quotes the quote and the backslash) are written
// as \xNN.
#include "cli/change_log.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "config/host_config.h"
#include "platform/system.h"
#include "platform/system_log.h"
#include "platform/system_log_events.h"
#include "users/user_account.h"

namespace {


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
  // Runs of bytes that need no escape go in one append each: most texts
  // are one run.
  const char* run = text;
  for (const char* c = text;; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte >= 0x20 && byte != 0x7f &&
        !(quoted && (byte == '"' || byte == '\\'))) {
      continue;
    }
    out.append(run, static_cast<size_t>(c - run));
    if (byte == '\0') return;
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += escaped;
    run = c + 1;
  }
}

// Appends `text` between double quotes, written safely.
void AppendQuoted(std::string& out, const char* text) {
  out += '"';
  AppendSafe(out, text, true);
  out += '"';
}

// The details of one entry, built in place: "ITEM, ITEM, ...". Every add
// writes one, so it is appended into one string rather than joined from a
// list of item strings (a third of the cost).
class Entry {
 public:
  Entry() { text_.reserve(kTypicalEntrySize); }

  bool empty() const { return items_ == 0; }

  // Starts the next item and returns the text to append it to.
  std::string& Item() {
    if (items_++ != 0) text_ += ", ";
    return text_;
  }
  void Word(const char* word) { Item() += word; }
  void Quoted(const char* label, const char* text) {
    std::string& out = Item();
    out += label;
    out += ' ';
    AppendQuoted(out, text);
  }
  void Number(const char* label, uint64_t value) {
    std::string& out = Item();
    out += label;
    out += ' ';
    out += std::to_string(value);
  }
  void SignedNumber(const char* label, int64_t value) {
    std::string& out = Item();
    out += label;
    out += ' ';
    out += std::to_string(value);
  }

  std::string Take() { return std::move(text_); }

 private:
  // Room for most details at once: an add's, with its directory.
  static constexpr size_t kTypicalEntrySize = 256;
  std::string text_;
  size_t items_ = 0;
};

// The words of the masks a command gave, as it would have written them.
void AddMaskWords(Entry& entry, int32_t setMask, int32_t clearMask) {
  for (const FlagName& flag : kFlagNames) {
    if (setMask != -1 && (static_cast<uint32_t>(setMask) & flag.bit) != 0) {
      entry.Word(flag.set);
    }
    if (clearMask != -1 &&
        (static_cast<uint32_t>(clearMask) & flag.bit) != 0) {
      entry.Word(flag.clear);
    }
  }
}

void AddGiven(Entry& entry, const GivenValues& given) {
  if (given.passwordGiven) entry.Word("password changed");
  if (given.fullName != nullptr && given.fullName[0] != '\0') {
    entry.Quoted("full name", given.fullName);
  }
  AddMaskWords(entry, given.setMask, given.clearMask);
  if (given.maxFiles != -1) entry.SignedNumber("max files", given.maxFiles);
  if (given.maxSize != -1) {
    entry.Number("max size", static_cast<uint64_t>(given.maxSize));
  }
}

// The record of `event`: the quoted names, the acting user, the details.
SystemLogRecord Record(uint32_t event, std::initializer_list<const char*> names,
                       std::string details, bool withDetails) {
  SystemLogRecord record;
  record.event = event;
  record.strings.reserve(names.size() + 2);
  for (const char* name : names) record.strings.push_back(LogQuoted(name));
  record.strings.push_back(ProcessActingUserText());
  if (withDetails) record.strings.push_back(std::move(details));
  return record;
}

// The old -> new item of a value that changed.
void AddChange(Entry& entry, const char* label, const std::string& before,
               const std::string& after) {
  std::string& out = entry.Item();
  out += label;
  out += ' ';
  out += before;
  out += " -> ";
  out += after;
}

}  // namespace

std::string LogQuoted(const char* text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

std::string ActingUserText(const ActingUser& user) {
  const std::string& name = user.login.empty() ? user.account : user.login;
  std::string text;
  if (!name.empty()) text = LogQuoted(name.c_str());
  if (!user.login.empty() && !user.account.empty() &&
      user.account != user.login) {
    text += " as " + LogQuoted(user.account.c_str());
  }
  if (user.hasUid) {
    if (text.empty()) return "uid " + std::to_string(user.uid);
    text += " (uid " + std::to_string(user.uid) + ")";
  }
  return text.empty() ? std::string("an unknown user") : text;
}

const std::string& ProcessActingUserText() {
  static const std::string text = ActingUserText(GetActingUser());
  return text;
}

void ChangeLog::Write(const SystemLogRecord& entry) {
  if (log_ != nullptr && !entry.empty()) log_->Write(entry);
}

AccountValues ValuesOf(const UserAccount& user) {
  AccountValues values;
  values.fullName = user.fullName;
  values.flags = user.GetFlags();
  values.maxFiles = user.maxFiles;
  values.maxSpace = user.maxSpace;
  return values;
}

SystemLogRecord ChangeLog::UserAdded(const HostConfig& host,
                                     const UserAccount& user) const {
  if (log_ == nullptr) return SystemLogRecord();
  Entry entry;
  entry.Quoted("full name", user.fullName);
  entry.SignedNumber("max files", user.maxFiles);
  entry.Number("max size", user.maxSpace);
  // The two administrator words only when set; the others always, as a
  // listing shows them.
  const uint32_t flags = user.GetFlags();
  for (const FlagName& flag : kFlagNames) {
    const bool set = (flags & flag.bit) != 0;
    if (!set && (flag.bit == UF_SYSADM || flag.bit == UF_HOSTADM)) continue;
    entry.Word(set ? flag.set : flag.clear);
  }
  if (user.homeDirectory[0] != '\0' &&
      (host.GetFlags() & HF_NO_USER_DIRS) == 0) {
    AppendSafe(entry.Item() += "directory ", user.homeDirectory, false);
  }
  return Record(kEventUserAdded, {user.name, host.name}, entry.Take(), true);
}

SystemLogRecord ChangeLog::UserModified(const HostConfig& host,
                                        const AccountValues& before,
                                        const UserAccount& user,
                                        bool passwordGiven) const {
  if (log_ == nullptr) return SystemLogRecord();
  Entry entry;
  if (passwordGiven) entry.Word("password changed");
  if (before.fullName != user.fullName) {
    AddChange(entry, "full name", LogQuoted(before.fullName.c_str()),
              LogQuoted(user.fullName));
  }
  const uint32_t flags = user.GetFlags();
  for (const FlagName& flag : kFlagNames) {
    const bool was = (before.flags & flag.bit) != 0;
    const bool is = (flags & flag.bit) != 0;
    if (was == is) continue;
    std::string& out = entry.Item();
    out += was ? flag.set : flag.clear;
    out += " -> ";
    out += is ? flag.set : flag.clear;
  }
  if (before.maxFiles != user.maxFiles) {
    AddChange(entry, "max files", std::to_string(before.maxFiles),
              std::to_string(user.maxFiles));
  }
  if (before.maxSpace != user.maxSpace) {
    AddChange(entry, "max size", std::to_string(before.maxSpace),
              std::to_string(user.maxSpace));
  }
  if (entry.empty()) entry.Word("no value changed");
  return Record(kEventUserModified, {user.name, host.name}, entry.Take(),
                true);
}

SystemLogRecord ChangeLog::UserRemoved(const HostConfig& host,
                                       const UserAccount& user) const {
  if (log_ == nullptr) return SystemLogRecord();
  return Record(kEventUserRemoved, {user.name, host.name}, std::string(),
                false);
}

void ChangeLog::AllModified(const HostConfig& host, long changed,
                            long failed, const GivenValues& given) {
  Write(AllModifiedRecord(host, changed, failed, given));
}

SystemLogRecord ChangeLog::AllModifiedRecord(const HostConfig& host,
                                             long changed, long failed,
                                             const GivenValues& given) const {
  if (log_ == nullptr) return SystemLogRecord();
  Entry entry;
  entry.Item() += std::to_string(changed) + " changed";
  if (failed > 0) entry.Item() += std::to_string(failed) + " not stored";
  AddGiven(entry, given);
  return Record(kEventAllUsersModified, {host.name}, entry.Take(), true);
}

SystemLogRecord ChangeLog::WithoutDirectory(SystemLogRecord entry,
                                            const char* directory,
                                            const std::string& why) {
  // The item exactly as UserAdded wrote it, last in the entry's details
  // (its last insertion string).
  if (entry.strings.empty()) return entry;
  std::string& details = entry.strings.back();
  std::string item = ", directory ";
  AppendSafe(item, directory, false);
  if (details.size() < item.size() ||
      details.compare(details.size() - item.size(), item.size(), item) != 0) {
    return entry;
  }
  details.resize(details.size() - item.size());
  details += ", no directory: ";
  AppendSafe(details, why.c_str(), false);
  return entry;
}
