// What each stored change writes to the system's log.
//
// Entries are built as text here and handed to the platform's log whole:
//   added user "NAME" to host "HOST": full name "..", max files N,
//     max size N, FLAGS, directory PATH
//   modified user "NAME" on host "HOST": password changed, full name "..",
//     FLAGS, max files N, max size N   (only what the command gave)
//   removed user "NAME" from host "HOST"
//   modified all users of host "HOST": N changed, N not stored, FLAGS, ...
// FLAGS are the flag words of the command language ("+sysadm", "-active").
// Names and the full name are quoted, so that a name holding words such as
// " to host root" never reads as part of the entry around it. Bytes a log
// line must not carry (control characters, and inside quotes the quote and
// the backslash) are written as \xNN.
#include "cli/change_log.h"

#include <cstdio>
#include <string>
#include <utility>

#include "config/host_config.h"
#include "platform/system_log.h"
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

// Appends `text` between double quotes, written safely.
void AppendQuoted(std::string& out, const char* text) {
  out += '"';
  AppendSafe(out, text, true);
  out += '"';
}

// One entry, built in place: "HEAD: ITEM, ITEM, ..." (HEAD alone without
// items). Every add writes one, so it is appended into one string rather than
// joined from a list of item strings (a third of the cost).
class Entry {
 public:
  Entry(const char* verb, const char* userName, const char* preposition,
        const char* hostName) {
    text_.reserve(kTypicalEntrySize);
    text_ += verb;
    text_ += " user ";
    AppendQuoted(text_, userName);
    text_ += ' ';
    text_ += preposition;
    text_ += " host ";
    AppendQuoted(text_, hostName);
  }
  explicit Entry(const char* head) { text_ = head; }

  bool empty() const { return items_ == 0; }

  // Starts the next item and returns the text to append it to.
  std::string& Item() {
    text_ += items_++ == 0 ? ": " : ", ";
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
  // Room for most entries at once: an add with its directory.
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

}  // namespace

void ChangeLog::Write(const std::string& entry) {
  if (log_ != nullptr && !entry.empty()) log_->Write(entry.c_str());
}

std::string ChangeLog::UserAdded(const HostConfig& host,
                                 const UserAccount& user) const {
  if (log_ == nullptr) return std::string();
  Entry entry("added", user.name, "to", host.name);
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
  return entry.Take();
}

std::string ChangeLog::UserModified(const HostConfig& host,
                                    const UserAccount& user,
                                    const GivenValues& given) const {
  if (log_ == nullptr) return std::string();
  Entry entry("modified", user.name, "on", host.name);
  AddGiven(entry, given);
  if (entry.empty()) entry.Word("nothing given, stored unchanged");
  return entry.Take();
}

std::string ChangeLog::UserRemoved(const HostConfig& host,
                                   const UserAccount& user) const {
  if (log_ == nullptr) return std::string();
  return Entry("removed", user.name, "from", host.name).Take();
}

void ChangeLog::AllModified(const HostConfig& host, long changed,
                            long failed, const GivenValues& given) {
  std::string head = "modified all users of host ";
  AppendQuoted(head, host.name);
  Entry entry(head.c_str());
  entry.Item() += std::to_string(changed) + " changed";
  if (failed > 0) entry.Item() += std::to_string(failed) + " not stored";
  AddGiven(entry, given);
  Write(entry.Take());
}

std::string ChangeLog::WithoutDirectory(std::string entry,
                                        const char* directory,
                                        const std::string& why) {
  // The item exactly as UserAdded wrote it, last in the entry.
  std::string item = ", directory ";
  AppendSafe(item, directory, false);
  if (entry.size() < item.size() ||
      entry.compare(entry.size() - item.size(), item.size(), item) != 0) {
    return entry;
  }
  entry.resize(entry.size() - item.size());
  entry += ", no directory: ";
  AppendSafe(entry, why.c_str(), false);
  return entry;
}
