// UserAccount: the record, its name rules, and its values in a user key.
#include "platform/secrets.h"
#include "users/user_account.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "config/host_config.h"
#include "config/server_config.h"
#include "config/text.h"
#include "platform/system.h"
#include "users/user_name.h"

namespace {

// Value names of a user key.
constexpr char kValueFullName[] = "FullName";
constexpr char kValuePassword[] = "Password";
constexpr char kValueFlags[] = "FtpFlags";
constexpr char kValueMaxFiles[] = "FtpMaxFiles";
constexpr char kValueMaxSpace[] = "FtpMaxSpace";

// "FtpMaxSpace" is a decimal text of at most 255 characters.
constexpr size_t kMaxSpaceValueSize = 256;
// The largest text field read from a user key.
constexpr size_t kReadBufferSize = kMaxSpaceValueSize;
// A 64-bit number in decimal and its terminator.
constexpr size_t kDecimalSize = 24;
constexpr size_t kFullNameMax = kFullNameSize - 1;
constexpr size_t kPasswordMax = kPasswordSize - 1;

// Reads text value `valueName` into `field` (`size` bytes). Taken only when
// the read succeeds and the text fits with its terminator; otherwise the
// field is left as it was.
bool ReadText(Registry& registry, RegKey key, const char* valueName,
              char* field, size_t size) {
  char buffer[kReadBufferSize];
  if (size == 0 || size > sizeof buffer) return false;
  uint32_t length = static_cast<uint32_t>(size);
  if (registry.QueryValue(key, valueName, nullptr, buffer, &length) !=
      kRegSuccess) {
    return false;
  }
  if (length > size) return false;
  // The text ends at its first terminator.
  const void* end = memchr(buffer, '\0', length);
  size_t textLength;
  if (end != nullptr) {
    textLength = static_cast<size_t>(static_cast<const char*>(end) - buffer);
  } else {
    // Stored without a terminator: taken when there is room to add one.
    if (length >= size) return false;
    textLength = length;
  }
  std::memcpy(field, buffer, textLength);
  field[textLength] = '\0';
  return true;
}

// Reads a 32-bit number (little-endian; fewer stored bytes are
// zero-extended). Taken only when the read succeeds.
bool ReadNumber(Registry& registry, RegKey key, const char* valueName,
                uint32_t* field) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  uint32_t length = sizeof bytes;
  if (registry.QueryValue(key, valueName, nullptr, bytes, &length) !=
      kRegSuccess) {
    return false;
  }
  *field = static_cast<uint32_t>(bytes[0]) |
           static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 |
           static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

// The values a user's record stores.
constexpr size_t kStoredValueCount = 5;

RegValueWrite TextValue(const char* valueName, const char* text) {
  return {valueName, kRegSz, text,
          static_cast<uint32_t>(std::strlen(text) + 1)};
}

// `value` as the four little-endian bytes of a REG_DWORD.
void PutNumber(uint32_t value, unsigned char (&bytes)[4]) {
  bytes[0] = static_cast<unsigned char>(value);
  bytes[1] = static_cast<unsigned char>(value >> 8);
  bytes[2] = static_cast<unsigned char>(value >> 16);
  bytes[3] = static_cast<unsigned char>(value >> 24);
}

// The registry the record's values live in: its host's server's.
Registry* StoreOf(const UserAccount& user) {
  HostConfig* host = user.Host();
  if (host == nullptr) return nullptr;
  ServerConfig* server = host->Server();
  return server ? &server->registry : nullptr;
}

}  // namespace

UserAccount::UserAccount(const char* text) {
  kindTag = kKindUserAccount;
  SetName(text);
  flags = 0;
  if (IsAnonymousName(text)) {
    SetName(kAnonymousUserName);
    flags |= UF_ANONYMOUS;
  }
  CopyTextMax(fullName, sizeof fullName, text, kFullNameMax);
  static_assert(sizeof kPasswordPlaceholder <= sizeof password,
                "the placeholder fits the password field");
  std::memcpy(password, kPasswordPlaceholder, sizeof kPasswordPlaceholder);
  // homeDirectory, maxFiles and maxSpace start zeroed by their initialisers.
}

// The password field holds the encoded form (or, for a library host, the
// password as typed): wiped with the account.
UserAccount::~UserAccount() { WipeMemory(password, sizeof password); }

void UserAccount::SetName(const char* text) {
  MakeUserName(text, name, sizeof name);
}

HostConfig* UserAccount::Host() const {
  return static_cast<HostConfig*>(parent);
}

void UserAccount::SetFullName(const char* text) {
  if (text == nullptr) return;
  CopyTextMax(fullName, sizeof fullName, text, kFullNameMax);
}

void UserAccount::SetHomeDirectory(const char* text) {
  if (text == nullptr) return;
  CopyText(homeDirectory, sizeof homeDirectory, text);
}

void UserAccount::SetPassword(const char* text) {
  if (text == nullptr) return;
  if (flags & UF_EXT_AUTH) {
    // A library keeps the password in its own form: stored as typed.
    CopyTextMax(password, sizeof password, text, kPasswordMax);
    return;
  }
  if (std::strcmp(text, kPasswordPlaceholder) == 0) return;
  std::memset(password, 0, sizeof password);
  EncodePassword(password, text, sizeof password, 0, 0);
}

void UserAccount::SetMaxFiles(int32_t value) { maxFiles = value; }

void UserAccount::SetMaxSpace(uint64_t value) { maxSpace = value; }

void UserAccount::ApplyHostKind() {
  const HostConfig* host = Host();
  if (host == nullptr) return;
  static const struct {
    uint32_t hostBit;
    uint32_t userBit;
  } kPairs[] = {{HF_EXT_AUTH, UF_EXT_AUTH},
                {HF_MAIL_USERS, UF_MAIL_ACCOUNT},
                {HF_NT_USERS, UF_NT_ACCOUNT}};
  for (const auto& pair : kPairs) {
    if (host->flags & pair.hostBit) {
      flags |= pair.userBit;
    } else {
      flags &= ~pair.userBit;
    }
  }
}

uint32_t UserAccount::LoadValues() {
  ApplyHostKind();
  uint32_t result = 0;
  // A library account's values come from its library (userdb/).
  if (!(flags & UF_EXT_AUTH)) {
    Registry* registry = StoreOf(*this);
    if (registry != nullptr && userKey != nullptr) {
      if (!(flags & UF_NT_ACCOUNT)) {
        if (ReadText(*registry, userKey, kValueFullName, fullName,
                     sizeof fullName)) {
          result |= kLoadedFullName;
        }
        if (ReadText(*registry, userKey, kValuePassword, password,
                     sizeof password)) {
          result |= kLoadedPassword;
        }
      }
      uint32_t number = 0;
      if (ReadNumber(*registry, userKey, kValueFlags, &number)) {
        flags = number;
        result |= kLoadedFlags;
      }
      if (ReadNumber(*registry, userKey, kValueMaxFiles, &number)) {
        maxFiles = static_cast<int32_t>(number);
        result |= kLoadedMaxFiles;
      }
      char space[kMaxSpaceValueSize];
      if (ReadText(*registry, userKey, kValueMaxSpace, space, sizeof space)) {
        maxSpace = static_cast<uint64_t>(ParseDecimal64(space));
        result |= kLoadedMaxSpace;
      }
    }
  }
  ApplyHostKind();
  return result;
}

int UserAccount::StoreValues() {
  ApplyHostKind();
  // A library account's values go to its library (userdb/).
  if (flags & UF_EXT_AUTH) return 0;
  Registry* registry = StoreOf(*this);
  if (registry == nullptr || userKey == nullptr) return 0;
  // One write of all the values (the SQLite store changes the user's row
  // once; elsewhere each value is written, every one even when one before
  // it failed).
  unsigned char flagBytes[4];
  unsigned char maxFilesBytes[4];
  PutNumber(flags, flagBytes);
  PutNumber(static_cast<uint32_t>(maxFiles), maxFilesBytes);
  char space[kDecimalSize];
  FormatText(space, sizeof space, "%" PRIu64, maxSpace);
  RegValueWrite values[kStoredValueCount];
  size_t count = 0;
  if (!(flags & UF_NT_ACCOUNT)) {
    values[count++] = TextValue(kValueFullName, fullName);
    values[count++] = TextValue(kValuePassword, password);
  }
  values[count++] = {kValueFlags, kRegDword, flagBytes, sizeof flagBytes};
  values[count++] = {kValueMaxFiles, kRegDword, maxFilesBytes,
                     sizeof maxFilesBytes};
  values[count++] = TextValue(kValueMaxSpace, space);
  const bool ok = registry->SetValues(userKey, values, count) == kRegSuccess;
  return ok ? 1 : 0;
}

namespace {

// Fills a buffer piece by piece. Once a piece does not fit, nothing more is
// added and the text is left empty: the whole text or none of it.
class WholeText {
 public:
  WholeText(char* out, size_t size) : out_(out), room_(size - 1) {}

  void Append(const char* text, size_t length) {
    if (!fits_ || length > room_ - used_) {
      fits_ = false;
      return;
    }
    std::memcpy(out_ + used_, text, length);
    used_ += length;
  }
  void Append(char c) { Append(&c, 1); }
  // Terminates the text; false (and an empty text) when it did not fit.
  bool Finish() {
    out_[fits_ ? used_ : 0] = '\0';
    return fits_;
  }

 private:
  char* out_;
  size_t room_;
  size_t used_ = 0;
  bool fits_ = true;
};

constexpr char kUsersDirectory[] = "users";

}  // namespace

bool UserDirectoryPath(const HostConfig* host, const char* name, char* out,
                       size_t size) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  if (host == nullptr) return false;
  if (name == nullptr) name = "";
  const char* top = host->topDirectory;
  size_t length = strnlen(top, sizeof host->topDirectory);
  bool endsWithSeparator = length > 0 && IsPathSeparator(top[length - 1]);
  char sep = PathSeparator();
  // TOP[sep][users sep]NAME
  WholeText path(out, size);
  path.Append(top, length);
  if (!endsWithSeparator) path.Append(sep);
  if (!(host->flags & HF_FLAT_USER_DIRS)) {
    path.Append(kUsersDirectory, sizeof kUsersDirectory - 1);
    path.Append(sep);
  }
  // No more of the name than the buffer can take is read.
  path.Append(name, strnlen(name, size));
  return path.Finish();
}
