// The operations that write users: add, modify, delete, and modify-all.
// The two listings are in listing.cc.
//
// Each operation opens its host, checks it, works on the accounts the host
// hands out, prints one line per outcome and destroys every host and account
// it obtained before it returns, on every path.
#include "cli/operations.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/change_log.h"
#include "cli/operation_output.h"
#include "config/host_config.h"
#include "userdb/user_source.h"
#include "config/server_config.h"
#include "config/text.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "users/user_account.h"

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

// The characters a new user id may not hold (it may not begin with a full
// stop either).
constexpr char kInvalidUserIdCharacters[] = "*?:;%/\\\"'\t@";

constexpr int32_t kNotGiven = -1;

// Modify-all stores its accounts in batches of this many: one transaction
// each where the store has transactions.
constexpr size_t kAccountsPerBatch = 1000;

using HostPtr = std::unique_ptr<HostConfig>;
using UserPtr = std::unique_ptr<UserAccount>;

const char* TextOrEmpty(const char* text) {
  return text != nullptr ? text : "";
}

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

bool HasInvalidUserIdCharacter(const char* id) {
  if (id[0] == '.') return true;
  for (const char* c = id; *c != '\0'; ++c) {
    if (std::strchr(kInvalidUserIdCharacters, *c) != nullptr) return true;
  }
  return false;
}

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

// Creates the account's directory (one level), unless the host keeps no user
// directories. An existing directory or a failure is not reported.
void CreateUserDirectory(const HostConfig& host, const UserAccount& user) {
  if ((host.GetFlags() & HF_NO_USER_DIRS) != 0) return;
  if (user.homeDirectory[0] == '\0') return;
  MakeDirectory(user.homeDirectory);
}

// Groups the store changes of one step into one all-or-nothing change where
// the store can do that, so that a step is either stored whole or not at all
// and costs one commit. Where batches are not available (or cannot be begun)
// every change is applied as it is made.
class StoreBatch {
 public:
  explicit StoreBatch(Registry& registry)
      : registry_(registry), open_(registry.BeginBatch() == kRegSuccess) {}
  StoreBatch(const StoreBatch&) = delete;
  StoreBatch& operator=(const StoreBatch&) = delete;
  ~StoreBatch() { Abandon(); }

  // Keeps the changes. False when the store did not take them.
  bool Commit() {
    if (!open_) return true;
    open_ = false;
    return registry_.EndBatch(true) == kRegSuccess;
  }

  // Throws the changes away where the store can.
  void Abandon() {
    if (!open_) return;
    open_ = false;
    registry_.EndBatch(false);
  }

 private:
  Registry& registry_;
  bool open_;
};

// Stores the account; true only when the store took it whole.
bool SaveAccount(ServerConfig& server, HostConfig& host, UserAccount& user) {
  StoreBatch batch(server.registry);
  if (UsersOf(host).SaveUser(&user) == 0) {
    batch.Abandon();
    return false;
  }
  return batch.Commit();
}

// A full name holding a double quote is never stored: no listing line could
// carry it between its quotes so that it reads back as the same text.
// Reports it and returns true.
bool RefuseQuotedFullName(const char* fullName) {
  if (fullName == nullptr || std::strchr(fullName, '"') == nullptr) {
    return false;
  }
  OutputFormat("ERR: Invalid argument \"%s\"\n", fullName);
  return true;
}

void ReportMissingHost(const char* hostName) {
  OutputFormat("ERR: host %s does not exist\n", hostName);
}

void ReportSaveFailure(const UserAccount& user, const HostConfig& host) {
  OutputFormat("ERR: failed to save user %s on %s\n", user.name, host.name);
}

}  // namespace

int AddUserCmd(ServerConfig& server, const char* hostName,
               const char* userName, const char* password,
               const char* fullName, int32_t setMask, int32_t maxFiles,
               int64_t maxSize) {
  hostName = TextOrEmpty(hostName);
  userName = TextOrEmpty(userName);
  if (HasInvalidUserIdCharacter(userName)) {
    OutputFormat("ERR: invalid character in userid\r\n");
    return 0;
  }
  if (RefuseQuotedFullName(fullName)) return 0;
  HostPtr host = server.OpenHost(hostName);

  if (IsEmpty(fullName)) fullName = userName;
  PasswordBuffer defaultPassword;
  bool passwordReady = true;
  if (IsEmpty(password)) {
    passwordReady = MakeDefaultPassword(defaultPassword);
    password = defaultPassword.data();
  }

  if (!host) {
    ReportMissingHost(hostName);
    return 0;
  }
  const uint32_t hostFlags = host->GetFlags();
  if ((hostFlags & HF_MAIL_USERS) != 0) {
    OutputFormat("ERR: use Vessa Administrator to add users to this host\r\n");
    return 0;
  }
  if ((hostFlags & HF_NT_USERS) != 0) {
    OutputFormat("ERR: use NT Administrator to add users to this host\r\n");
    return 0;
  }
  {
    UserPtr existing = UsersOf(*host).FindUser(userName, kFindTest);
    if (existing) {
      OutputFormat("ERR: user %s already exists on %s\n", existing->name,
                   host->name);
      return 0;
    }
  }
  // Without a usable password the account is not created at all: it must
  // never be stored with a password someone could guess.
  if (!passwordReady) {
    OutputFormat("ERR: failed to add user %s on %s\n", userName, host->name);
    return 0;
  }
  UserPtr user = UsersOf(*host).FindUser(userName, kFindCreate);
  if (!user) {
    OutputFormat("ERR: failed to add user %s on %s\n", userName, host->name);
    return 0;
  }
  user->SetPassword(password);
  user->SetFullName(fullName);
  if (setMask != kNotGiven) user->SetFlags(static_cast<uint32_t>(setMask));
  if (maxFiles != kNotGiven) user->SetMaxFiles(maxFiles);
  if (maxSize != kNotGiven) user->SetMaxSpace(static_cast<uint64_t>(maxSize));

  if (!SaveAccount(server, *host, *user)) {
    ReportSaveFailure(*user, *host);
    return 0;
  }
  OutputFormat("OK: user %s added in %s\n", user->name, host->name);
  LogUserAdded(*host, *user);
  CreateUserDirectory(*host, *user);
  return 0;
}

int ModifyUserCmd(ServerConfig& server, const char* hostName,
                  const char* userName, const char* password,
                  const char* fullName, int32_t setMask, int32_t clearMask,
                  int32_t maxFiles, int64_t maxSize) {
  hostName = TextOrEmpty(hostName);
  userName = TextOrEmpty(userName);
  if (RefuseQuotedFullName(fullName)) return 0;
  HostPtr host = server.OpenHost(hostName);
  if (!host) {
    ReportMissingHost(hostName);
    return 0;
  }
  const bool passwordGiven = !IsEmpty(password);
  if (passwordGiven) {
    const uint32_t hostFlags = host->GetFlags();
    if ((hostFlags & HF_MAIL_USERS) != 0) {
      OutputFormat(
          "ERR: use Vessa Administrator to change user passwords for this "
          "host\r\n");
      return 0;
    }
    if ((hostFlags & HF_NT_USERS) != 0) {
      OutputFormat(
          "ERR: use NT Administrator to change user passwords for this "
          "host\r\n");
      return 0;
    }
  }
  UserPtr user = UsersOf(*host).FindUser(userName, 0);
  if (!user) {
    OutputFormat("ERR: user %s does not exist in %s\n", userName, host->name);
    return 0;
  }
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

  if (!SaveAccount(server, *host, *user)) {
    ReportSaveFailure(*user, *host);
    return 0;
  }
  OutputFormat("OK: user %s modified in %s\n", user->name, host->name);
  LogUserModified(*host, *user,
                  GivenValues{passwordGiven, TextOrEmpty(fullName), setMask,
                              clearMask, maxFiles, maxSize});
  CreateUserDirectory(*host, *user);
  return 0;
}

int DeleteUserCmd(ServerConfig& server, const char* hostName,
                  const char* userName) {
  hostName = TextOrEmpty(hostName);
  userName = TextOrEmpty(userName);
  HostPtr host = server.OpenHost(hostName);
  if (!host) {
    ReportMissingHost(hostName);
    return 0;
  }
  const uint32_t hostFlags = host->GetFlags();
  if ((hostFlags & HF_MAIL_USERS) != 0) {
    OutputFormat(
        "ERR: use Vessa Administrator to delete users from this host\r\n");
    return 0;
  }
  if ((hostFlags & HF_NT_USERS) != 0) {
    OutputFormat("ERR: use NT Administrator to delete users from this host\r\n");
    return 0;
  }
  UserPtr user = UsersOf(*host).FindUser(userName, 0);
  if (!user) {
    OutputFormat("ERR: user %s does not exist on %s\n", userName, host->name);
    return 0;
  }
  // The account alone: the user's directory and files stay on disk.
  bool removed;
  {
    StoreBatch batch(server.registry);
    removed = UsersOf(*host).DeleteUser(user.get(), 0) != 0;
    if (removed) {
      removed = batch.Commit();
    } else {
      batch.Abandon();
    }
  }
  if (!removed) {
    OutputFormat("ERR: failed to remove user %s from %s\n", user->name,
                 host->name);
    return 0;
  }
  OutputFormat("OK: user %s removed from %s\n", user->name, host->name);
  LogUserRemoved(*host, *user);
  return 0;
}

int ModifyAllCmd(ServerConfig& server, const char* hostName, int32_t setMask,
                 int32_t clearMask, int32_t maxFiles, int64_t maxSize) {
  hostName = TextOrEmpty(hostName);
  if (setMask == kNotGiven && clearMask == kNotGiven &&
      maxFiles == kNotGiven && maxSize == kNotGiven) {
    OutputFormat("Modify All: Nothing to do.\n");
    return 0;
  }
  HostPtr host = server.OpenHost(hostName);
  if (!host) {
    ReportMissingHost(hostName);
    return 0;
  }
  const bool makeDirectories = (host->GetFlags() & HF_NO_USER_DIRS) == 0;

  // The accounts are stored a batch at a time. Their lines wait until the
  // batch is committed, so that no account is reported as modified unless
  // the store kept it; when a commit fails, every account of that batch gets
  // the save error instead.
  struct Pending {
    bool saved;
    char name[kItemNameSize];
    char homeDirectory[kHomeDirectorySize];
  };
  std::vector<Pending> pending;
  pending.reserve(kAccountsPerBatch);
  long changed = 0;
  long failed = 0;
  auto flush = [&](StoreBatch& batch) {
    const bool committed = batch.Commit();
    for (const Pending& p : pending) {
      if (p.saved && committed) {
        ++changed;
        OutputFormat("user: %s modified in: %s\n", p.name, host->name);
        if (makeDirectories && p.homeDirectory[0] != '\0') {
          MakeDirectory(p.homeDirectory);
        }
      } else {
        ++failed;
        OutputFormat("ERR: failed to save user %s on %s\n", p.name,
                     host->name);
      }
    }
    pending.clear();
  };

  int32_t cursor = 0;
  std::unique_ptr<StoreBatch> batch(new StoreBatch(server.registry));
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
    pending.emplace_back();
    Pending& p = pending.back();
    p.saved = UsersOf(*host).SaveUser(user.get()) != 0;
    CopyText(p.name, sizeof p.name, user->name);
    CopyText(p.homeDirectory, sizeof p.homeDirectory, user->homeDirectory);
    if (pending.size() == kAccountsPerBatch) {
      flush(*batch);
      batch.reset(new StoreBatch(server.registry));
    }
  }
  flush(*batch);
  if (changed > 0) {
    LogAllModified(*host, changed, failed,
                   GivenValues{false, "", setMask, clearMask, maxFiles,
                               maxSize});
  }
  return 0;
}
