// The operations that write users: add, modify, delete, and modify-all.
// The two listings are in listing.cc.
//
// Each operation receives the session it runs in (cli/session.h): the
// server's configuration and registry, the output its lines go to, the
// change log, and the group of changes a command stream has open. It opens
// its host, checks it, works on the accounts the host hands out, prints one
// line per outcome and destroys every host and account it obtained before
// it returns, on every path.
//
// An add, step by step (AddUserCmd):
//   1. the name and the full name are checked; nothing is read yet;
//   2. OperationChange joins the session's group of changes, or makes one
//      of its own, and takes the store's lock for it
//      (RegTransaction::Lock, platform/registry.h): what is read from now
//      on stays as read until the change is stored, so no other process
//      can add the same name in between;
//   3. GroupHost opens the host (or takes the one the group kept from the
//      line before), and the host's kind may refuse the add;
//   4. the user source of the host (userdb/user_source.h) is asked whether
//      the name exists, then for a new record (made without a second look
//      where the source can), which gets its values;
//   5. SaveAccount stores the record as one change of the group: a
//      savepoint of the group's transaction, the user's key made and its
//      values written in one write (RegTransaction::SetValues), undone
//      alone if it fails;
//   6. the change's "OK" line, its directory and its log entry wait until
//      the group is committed (cli/change_group.h): at once for a single
//      command, with up to a thousand other changes in a command stream.
// Where the registry has no transactions (the Windows registry) there is
// no lock, no savepoint and no waiting: every call is applied at once.
#include "cli/operations.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "cli/change_group.h"
#include "cli/change_log.h"
#include "cli/operation_output.h"
#include "cli/session.h"
#include "config/host_config.h"
#include "userdb/user_source.h"
#include "config/server_config.h"
#include "platform/text.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "users/user_account.h"
#include "users/user_name.h"

namespace {

// A default password holds at most as much as a stored password field.
constexpr size_t kDefaultPasswordLength = kPasswordSize - 1;  // 31
constexpr size_t kDefaultPasswordSize = kDefaultPasswordLength + 1;

// A password nobody knows, for accounts added without one when no default
// is configured: 24 characters of a 64-letter alphabet (144 random bits).
// 256 is a multiple of 64, so taking a random byte modulo 64 is unbiased.
constexpr size_t kRandomPasswordLength = 24;
constexpr char kRandomPasswordAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
static_assert(sizeof kRandomPasswordAlphabet - 1 == 64,
              "the alphabet must have 64 letters");
static_assert(kRandomPasswordLength <= kDefaultPasswordLength,
              "the random password must fit the default password buffer");

constexpr int32_t kNotGiven = -1;

using HostPtr = std::unique_ptr<HostConfig>;
using UserPtr = std::unique_ptr<UserAccount>;

const char* TextOrEmpty(const char* text) {
  return text != nullptr ? text : "";
}

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// A password buffer that is wiped when it goes out of scope, so that no
// copy of a password outlives the operation in memory.
class PasswordBuffer {
 public:
  PasswordBuffer() = default;
  PasswordBuffer(const PasswordBuffer&) = delete;
  PasswordBuffer& operator=(const PasswordBuffer&) = delete;
  ~PasswordBuffer() {
    volatile char* p = text_;
    for (size_t i = 0; i < sizeof text_; ++i) p[i] = '\0';
  }
  char* data() { return text_; }
  static constexpr size_t size() { return kDefaultPasswordSize; }

 private:
  char text_[kDefaultPasswordSize] = {};
};

// The password an add gives an account created without one: the configured
// default (cut to 31 characters), or, when none is configured, a fresh
// random password that is neither printed nor kept anywhere but in the
// account's encoded password. False when the random source fails.
bool MakeDefaultPassword(PasswordBuffer& out) {
  const char* configured = GetEnvironmentText(kDefaultPasswordVariable);
  if (!IsEmpty(configured)) {
    CopyTextMax(out.data(), out.size(), configured, kDefaultPasswordLength);
    return true;
  }
  unsigned char random[kRandomPasswordLength];
  if (!SecureRandomBytes(random, sizeof random)) return false;
  char* text = out.data();
  volatile unsigned char* wipe = random;
  for (size_t i = 0; i < kRandomPasswordLength; ++i) {
    text[i] = kRandomPasswordAlphabet[random[i] % 64];
    wipe[i] = 0;
  }
  text[kRandomPasswordLength] = '\0';
  return true;
}

// The directory an account gets once it is stored (one level): none when
// the host keeps no user directories or the account names none. An existing
// directory or a failure is not reported.
// `before` + `user` + `middle` + `host` + "\n": an account's line of
// modify-all, joined rather than formatted (formatting both lines of each
// account was 13% of -all on 10,000 users).
std::string AccountLine(const char* before, const char* user,
                        const char* middle, const char* host) {
  const size_t b = std::strlen(before);
  const size_t u = std::strlen(user);
  const size_t m = std::strlen(middle);
  const size_t h = std::strlen(host);
  std::string line;
  line.reserve(b + u + m + h + 1);
  line.append(before, b).append(user, u).append(middle, m).append(host, h);
  line.push_back('\n');
  return line;
}

std::string DirectoryToMake(const HostConfig& host, const UserAccount& user) {
  if ((host.GetFlags() & HF_NO_USER_DIRS) != 0) return std::string();
  return user.homeDirectory;
}

// One operation's change to the store: a change of the session's group of
// changes (a command stream's), or, without one, of a group of its own that
// stores it before the operation returns. Either way the change is stored
// whole or not at all, and what it reports happens once it is stored.
//
// Made before the operation reads anything it may write over: it takes the
// store's write lock for the group then (ChangeGroup::LockStore), so the
// host, the existence check of an add and the user a change rewrites are
// read as last committed, and no other process commits in between.
class OperationChange {
 public:
  explicit OperationChange(Session& session) : group_(session.group()) {
    if (group_ == nullptr) {
      own_.reset(new ChangeGroup(session, GroupPace::kOneAtATime));
      group_ = own_.get();
    }
    group_->LockStore();
  }
  OperationChange(const OperationChange&) = delete;
  OperationChange& operator=(const OperationChange&) = delete;
  ~OperationChange() {
    if (!begun_) {
      group_->EndIfEmpty();  // nothing changed: no lock held for nothing
    } else if (!ended_) {
      group_->EndChange(false, ChangeGroup::Report());
    }
  }

  // The host keeps its users in a library, not in the store: the store's
  // lock is let go, unless the group holds changes of its own (a library
  // may take its time, and other writers of the store would wait for it).
  void LeaveStore() { group_->EndIfEmpty(); }

  // The change's writes begin (ChangeGroup::BeginChange).
  void Begin() {
    begun_ = true;
    group_->BeginChange();
  }

  // The transaction the change writes through (null: none).
  RegTransaction* transaction() const { return group_->transaction(); }

  // See ChangeGroup::EndChange.
  void End(bool kept, ChangeGroup::Report report) {
    ended_ = true;
    group_->EndChange(kept, std::move(report));
  }

 private:
  ChangeGroup* group_;
  std::unique_ptr<ChangeGroup> own_;
  bool begun_ = false;
  bool ended_ = false;
};

// The host an add, modify or delete works on: the one the session's group of
// changes keeps for it (cli/change_group.h), or read afresh. At the end of
// the operation it goes back to the group, which keeps it when it was read
// while the group held the store. Only hosts whose users are the registry's
// are kept: the others' user sources hold what another process may change
// (a library's users) or nothing the store holds.
class GroupHost {
 public:
  GroupHost(Session& session, const char* name)
      : session_(session), group_(session.group()), name_(name) {
    if (group_ != nullptr) {
      readAtEnds_ = group_->ends();
      host_ = group_->TakeHost(name_);
      readWhileHeld_ = host_ != nullptr || group_->HoldsStore();
    }
    if (!host_) host_ = session.server().OpenHost(name);
  }
  GroupHost(const GroupHost&) = delete;
  GroupHost& operator=(const GroupHost&) = delete;
  ~GroupHost() {
    if (readWhileHeld_ && host_ && session_.group() == group_ &&
        (host_->GetFlags() & (HF_EXT_AUTH | HF_NT_USERS)) == 0) {
      group_->KeepHost(name_, std::move(host_), readAtEnds_);
    }
  }

  explicit operator bool() const { return host_ != nullptr; }
  HostConfig& operator*() const { return *host_; }
  HostConfig* operator->() const { return host_.get(); }

 private:
  Session& session_;
  ChangeGroup* const group_;
  const std::string name_;
  HostPtr host_;
  bool readWhileHeld_ = false;
  unsigned long readAtEnds_ = 0;
};

// A dry run on a host whose users are a library's: the library may be read,
// but is never asked to change anything.
bool LeftToLibrary(const Session& session, const HostConfig& host) {
  return session.options().dryRun && (host.GetFlags() & HF_EXT_AUTH) != 0;
}

// "--atomic" on a host whose users are a library's: a library's change
// cannot be taken back when a later line fails, so the line is refused as
// one the kind of host does not take. Reports it and returns true.
bool RefuseLibraryInAtomic(Session& session, const HostConfig& host,
                           const ChangeGroup* group) {
  if ((host.GetFlags() & HF_EXT_AUTH) == 0 || group == nullptr ||
      group->pace() != GroupPace::kAllOrNothing) {
    return false;
  }
  session.output().Format(
      "ERR: host %s keeps its users in a library, which --atomic cannot "
      "take back\n",
      host.name);
  return true;
}

// Stores the account as one change: a new account (`adding`) or a changed
// one. `okFormat` is its line once stored (with the account's and the
// host's stored names), `logEntry` its log entry, built by the caller once
// the account holds what is stored. An add whose key another process made
// first is answered as an add of an existing user.
void SaveAccount(Session& session, OperationChange& change, HostConfig& host,
                 UserAccount& user, bool adding, const char* okFormat,
                 SystemLogRecord logEntry) {
  UserSource& users = UsersOf(host);
  change.Begin();
  // A dry run asks no library to store anything: its line is the one the
  // library's success would give.
  const int result =
      LeftToLibrary(session, host) ? 1
      : adding ? users.SaveNewUser(&user, change.transaction())
               : users.SaveUser(&user, change.transaction());
  const bool saved = result != 0 && result != kUserExists;
  change.End(saved,
             {FormatText(okFormat, user.name, host.name),
              result == kUserExists
                  ? FormatText("ERR: user %s already exists on %s\n",
                               user.name, host.name)
                  : FormatText("ERR: failed to save user %s on %s\n",
                               user.name, host.name),
              DirectoryToMake(host, user), std::move(logEntry)});
}

// A full name holding a double quote is never stored: no listing line could
// carry it between its quotes so that it reads back as the same text.
// Reports it and returns true.
bool RefuseQuotedFullName(OperationOutput& out, const char* fullName) {
  if (fullName == nullptr || std::strchr(fullName, '"') == nullptr) {
    return false;
  }
  out.Format("ERR: Invalid argument \"%s\"\n", fullName);
  return true;
}

// Strict mode (--strict): a given password longer than the stored form
// keeps is refused, not cut. Reports it and returns true.
bool RefuseLongPassword(Session& session, const UserAccount& user,
                        const char* password) {
  if (!session.options().strict || IsEmpty(password)) return false;
  const size_t kept = user.PasswordLengthKept();
  if (std::strlen(password) <= kept) return false;
  session.output().Format(
      "ERR: password of user %s is longer than the %u characters its "
      "stored form keeps\n",
      user.name, static_cast<unsigned>(kept));
  return true;
}

void ReportMissingHost(OperationOutput& out, const char* hostName) {
  out.Format("ERR: host %s does not exist\n", hostName);
}

}  // namespace

int AddUserCmd(Session& session, const char* hostName,
               const char* userName, const char* password,
               const char* fullName, int32_t setMask, int32_t maxFiles,
               int64_t maxSize) {
  OperationOutput& out = session.output();
  hostName = TextOrEmpty(hostName);
  userName = TextOrEmpty(userName);
  if (IsRefusedUserId(userName)) {
    out.Format("ERR: invalid character in userid\r\n");
    return 0;
  }
  if (RefuseQuotedFullName(out, fullName)) return 0;
  OperationChange change(session);
  GroupHost host(session, hostName);

  if (IsEmpty(fullName)) fullName = userName;
  const char* const givenPassword = password;
  PasswordBuffer defaultPassword;
  bool passwordReady = true;
  if (IsEmpty(password)) {
    passwordReady = MakeDefaultPassword(defaultPassword);
    password = defaultPassword.data();
  }

  if (!host) {
    ReportMissingHost(out, hostName);
    return 0;
  }
  if ((host->GetFlags() & HF_EXT_AUTH) != 0) change.LeaveStore();
  if (RefuseLibraryInAtomic(session, *host, session.group())) return 0;
  const uint32_t hostFlags = host->GetFlags();
  if ((hostFlags & HF_MAIL_USERS) != 0) {
    out.Format("ERR: use Vessa Administrator to add users to this host\r\n");
    return 0;
  }
  if ((hostFlags & HF_NT_USERS) != 0) {
    out.Format("ERR: use NT Administrator to add users to this host\r\n");
    return 0;
  }
  {
    UserPtr existing = UsersOf(*host).FindUser(userName, kFindTest);
    if (existing) {
      out.Format("ERR: user %s already exists on %s\n", existing->name,
                   host->name);
      return 0;
    }
  }
  // Without a usable password the account is not created at all: it must
  // never be stored with a password someone could guess.
  if (!passwordReady) {
    out.Format("ERR: failed to add user %s on %s\n", userName, host->name);
    return 0;
  }
  UserPtr user = UsersOf(*host).NewRecord(userName);
  if (!user) {
    out.Format("ERR: failed to add user %s on %s\n", userName, host->name);
    return 0;
  }
  if (RefuseLongPassword(session, *user, givenPassword)) return 0;
  user->SetPassword(password);
  user->SetFullName(fullName);
  if (setMask != kNotGiven) user->SetFlags(static_cast<uint32_t>(setMask));
  if (maxFiles != kNotGiven) user->SetMaxFiles(maxFiles);
  if (maxSize != kNotGiven) user->SetMaxSpace(static_cast<uint64_t>(maxSize));

  SaveAccount(session, change, *host, *user, true, "OK: user %s added in %s\n",
              session.log().UserAdded(*host, *user));
  return 0;
}

int ModifyUserCmd(Session& session, const char* hostName,
                  const char* userName, const char* password,
                  const char* fullName, int32_t setMask, int32_t clearMask,
                  int32_t maxFiles, int64_t maxSize) {
  OperationOutput& out = session.output();
  hostName = TextOrEmpty(hostName);
  userName = TextOrEmpty(userName);
  if (RefuseQuotedFullName(out, fullName)) return 0;
  OperationChange change(session);
  GroupHost host(session, hostName);
  if (!host) {
    ReportMissingHost(out, hostName);
    return 0;
  }
  if ((host->GetFlags() & HF_EXT_AUTH) != 0) change.LeaveStore();
  if (RefuseLibraryInAtomic(session, *host, session.group())) return 0;
  const bool passwordGiven = !IsEmpty(password);
  if (passwordGiven) {
    const uint32_t hostFlags = host->GetFlags();
    if ((hostFlags & HF_MAIL_USERS) != 0) {
      out.Format(
          "ERR: use Vessa Administrator to change user passwords for this "
          "host\r\n");
      return 0;
    }
    if ((hostFlags & HF_NT_USERS) != 0) {
      out.Format(
          "ERR: use NT Administrator to change user passwords for this "
          "host\r\n");
      return 0;
    }
  }
  UserPtr user = UsersOf(*host).FindUser(userName, 0);
  if (!user) {
    out.Format("ERR: user %s does not exist in %s\n", userName, host->name);
    return 0;
  }
  if (RefuseLongPassword(session, *user, password)) return 0;
  const AccountValues before = ValuesOf(*user);
  if (passwordGiven) user->SetPassword(password);
  if (!IsEmpty(fullName)) user->SetFullName(fullName);
  // The set mask goes first, so a bit named in both masks ends up cleared.
  if (setMask != kNotGiven) {
    user->SetFlags(user->GetFlags() | static_cast<uint32_t>(setMask));
  }
  if (clearMask != kNotGiven) {
    user->SetFlags(user->GetFlags() & ~static_cast<uint32_t>(clearMask));
  }
  if (maxFiles != kNotGiven) user->SetMaxFiles(maxFiles);
  if (maxSize != kNotGiven) user->SetMaxSpace(static_cast<uint64_t>(maxSize));

  SaveAccount(session, change, *host, *user, false,
              "OK: user %s modified in %s\n",
              session.log().UserModified(*host, before, *user, passwordGiven));
  return 0;
}

int DeleteUserCmd(Session& session, const char* hostName,
                  const char* userName) {
  OperationOutput& out = session.output();
  hostName = TextOrEmpty(hostName);
  userName = TextOrEmpty(userName);
  OperationChange change(session);
  GroupHost host(session, hostName);
  if (!host) {
    ReportMissingHost(out, hostName);
    return 0;
  }
  if ((host->GetFlags() & HF_EXT_AUTH) != 0) change.LeaveStore();
  if (RefuseLibraryInAtomic(session, *host, session.group())) return 0;
  const uint32_t hostFlags = host->GetFlags();
  if ((hostFlags & HF_MAIL_USERS) != 0) {
    out.Format(
        "ERR: use Vessa Administrator to delete users from this host\r\n");
    return 0;
  }
  if ((hostFlags & HF_NT_USERS) != 0) {
    out.Format("ERR: use NT Administrator to delete users from this host\r\n");
    return 0;
  }
  UserPtr user = UsersOf(*host).FindUser(userName, 0);
  if (!user) {
    out.Format("ERR: user %s does not exist on %s\n", userName, host->name);
    return 0;
  }
  // The account alone: the user's directory and files stay on disk.
  change.Begin();
  const bool removed = LeftToLibrary(session, *host) ||
                       UsersOf(*host).DeleteUser(user.get(), 0) != 0;
  change.End(removed,
             {FormatText("OK: user %s removed from %s\n", user->name,
                         host->name),
              FormatText("ERR: failed to remove user %s from %s\n",
                         user->name, host->name),
              std::string(), session.log().UserRemoved(*host, *user)});
  return 0;
}

int ModifyAllCmd(Session& session, const char* hostName, int32_t setMask,
                 int32_t clearMask, int32_t maxFiles, int64_t maxSize) {
  OperationOutput& out = session.output();
  hostName = TextOrEmpty(hostName);
  if (setMask == kNotGiven && clearMask == kNotGiven &&
      maxFiles == kNotGiven && maxSize == kNotGiven) {
    out.Format("Modify All: Nothing to do.\n");
    return 0;
  }
  // The accounts are stored in groups of their own (after the stream's
  // group, if one is open, is committed), also below a terminal: each
  // account's line follows its change's commit, and the counts of the log's
  // summary are known when the last group is committed. Each group takes
  // the store's write lock before it reads: the host, and every account as
  // it is when it is rewritten.
  // Under "--atomic" the accounts are changes of the stream's group, or of
  // one all-or-nothing group of their own.
  ChangeGroup* const stream = session.group();
  const bool joined =
      stream != nullptr && stream->pace() == GroupPace::kAllOrNothing;
  std::unique_ptr<ChangeGroup> own;
  if (!joined) {
    session.EndGroup();
    own.reset(new ChangeGroup(session, session.options().atomic
                                           ? GroupPace::kAllOrNothing
                                           : GroupPace::kGrouped));
  }
  ChangeGroup& group = joined ? *stream : *own;
  group.LockStore();
  HostPtr host = session.server().OpenHost(hostName);
  if (!host) {
    ReportMissingHost(out, hostName);
    return 0;
  }
  if (RefuseLibraryInAtomic(session, *host, &group)) return 0;
  const long storedBefore = group.stored();
  long kept = 0;
  long notKept = 0;
  // A registry host is read again in each group: another process may have
  // changed it between two groups. (The walk goes on from its cursor; the
  // other kinds of host keep the walk their source holds.) A library's
  // accounts are not in the store: its lock is let go.
  const bool readHostAgain =
      (host->GetFlags() & (HF_EXT_AUTH | HF_NT_USERS)) == 0;
  const bool usersInStore = (host->GetFlags() & HF_EXT_AUTH) == 0;
  if (!usersInStore) group.EndIfEmpty();

  int32_t cursor = 0;
  for (UserPtr user = UsersOf(*host).FirstUser(&cursor); user;
       user = UsersOf(*host).NextUser(&cursor)) {
    if (setMask != kNotGiven) {
      user->SetFlags(user->GetFlags() | static_cast<uint32_t>(setMask));
    }
    if (clearMask != kNotGiven) {
      user->SetFlags(user->GetFlags() & ~static_cast<uint32_t>(clearMask));
    }
    if (maxFiles != kNotGiven) user->SetMaxFiles(maxFiles);
    if (maxSize != kNotGiven) {
      user->SetMaxSpace(static_cast<uint64_t>(maxSize));
    }
    // Each account's line belongs to its user (JSON output).
    if (out.json()) out.SetSubject({"modify-all", hostName, user->name});
    group.BeginChange();
    const bool saved =
        LeftToLibrary(session, *host) ||
        UsersOf(*host).SaveUser(user.get(), group.transaction()) != 0;
    ++(saved ? kept : notKept);
    if (!saved && !joined) {
      group.NoteFailure(std::string("the change of user ") + user->name);
    }
    group.EndChange(saved,
                    {AccountLine("user: ", user->name, " modified in: ",
                                 host->name),
                     AccountLine("ERR: failed to save user ", user->name,
                                 " on ", host->name),
                     DirectoryToMake(*host, *user), SystemLogRecord(),
                     false});
    user.reset();
    group.EndIfDue();
    if (!group.open() && usersInStore) {
      group.LockStore();
      if (readHostAgain) {
        HostPtr again = session.server().OpenHost(hostName);
        if (!again || (again->GetFlags() & (HF_EXT_AUTH | HF_NT_USERS))) {
          break;  // gone, or no longer the registry's: the walk ends
        }
        host = std::move(again);
      }
    }
  }
  const GivenValues given{false, "", setMask, clearMask, maxFiles, maxSize};
  if (joined) {
    // Its summary is written when the stream is stored.
    if (kept > 0) {
      group.LogWhenStored(
          session.log().AllModifiedRecord(*host, kept, notKept, given));
    }
    return 0;
  }
  group.Finish();
  const long stored = group.stored() - storedBefore;
  if (stored > 0) {
    session.log().AllModified(*host, stored, group.notStored(), given);
  }
  return 0;
}
