// UserAccount: the record, its name rules, and its values in a user key.
#include "platform/secrets.h"
#include "users/user_account.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "config/host_config.h"
#include "config/server_config.h"
#include "platform/system.h"
#include "platform/text.h"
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
// A 32-bit number: a REG_DWORD's four bytes.
constexpr size_t kNumberValueSize = 4;
// A 64-bit number in decimal and its terminator.
constexpr size_t kDecimalSize = kMaxSpaceWrittenSize;
constexpr size_t kFullNameMax = kFullNameSize - 1;
constexpr size_t kPasswordMax = kPasswordSize - 1;

// What a read found stored: the value's type, size and bytes.
struct Found {
  uint32_t type = 0;
  uint32_t size = 0;
  const void* data = nullptr;
};

// Takes the text that `read` (into a buffer of the field's `size` bytes)
// found into `field`: only when the read succeeded and the text fits with
// its terminator; otherwise the field is left as it was. *found: what was
// stored (the read's buffer holds it).
bool TakeText(const RegValueRead& read, char* field, size_t size,
              Found* found) {
  if (read.result != kRegSuccess || read.size > size) return false;
  const char* buffer = static_cast<const char*>(read.data);
  *found = Found{read.type, read.size, buffer};
  // The text ends at its first terminator.
  const void* end = memchr(buffer, '\0', read.size);
  size_t textLength;
  if (end != nullptr) {
    textLength = static_cast<size_t>(static_cast<const char*>(end) - buffer);
  } else {
    // Stored without a terminator: taken when there is room to add one.
    if (read.size >= size) return false;
    textLength = read.size;
  }
  std::memcpy(field, buffer, textLength);
  field[textLength] = '\0';
  return true;
}

// Takes the 32-bit number (little-endian; fewer stored bytes are
// zero-extended) that `read`, into `bytes` zeroed before, found. Taken only
// when the read succeeded.
bool TakeNumber(const RegValueRead& read,
                const unsigned char (&bytes)[kNumberValueSize],
                uint32_t* field, Found* found) {
  if (read.result != kRegSuccess || read.size > sizeof bytes) return false;
  *found = Found{read.type, read.size, bytes};
  *field = static_cast<uint32_t>(bytes[0]) |
           static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 |
           static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

// A read of value `valueName` into `buffer`, as the reads of LoadValues are.
template <size_t N, typename Byte>
RegValueRead ReadInto(const char* valueName, Byte (&buffer)[N]) {
  static_assert(sizeof(Byte) == 1, "a buffer of bytes");
  return RegValueRead{valueName, buffer, static_cast<uint32_t>(N), 0,
                      kRegNotFound};
}

// The values of a user key, in the order of UserAccount::stored_.
enum StoredValue : size_t {
  kFormFullName,
  kFormPassword,
  kFormFlags,
  kFormMaxFiles,
  kFormMaxSpace,
};
static_assert(kFormMaxSpace + 1 == kUserValueCount, "one form per value");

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
// password as typed): wiped with the account, as are its stored forms.
UserAccount::~UserAccount() {
  WipeMemory(password, sizeof password);
  ForgetStoredForms();
}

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
  ForgetStoredForms();
  uint32_t result = 0;
  // A library account's values come from its library (userdb/).
  if (!(flags & UF_EXT_AUTH)) {
    Registry* registry = StoreOf(*this);
    if (registry != nullptr && userKey != nullptr) {
      // Each value is read into a buffer of its field's size, so a value
      // that would not fit its field is not read at all; all of them in one
      // call where the registry reads several values at once.
      char fullNameRead[kFullNameSize];
      char passwordRead[kPasswordSize];
      unsigned char flagBytes[kNumberValueSize] = {};
      unsigned char maxFilesBytes[kNumberValueSize] = {};
      char spaceRead[kMaxSpaceValueSize];
      const bool named = !(flags & UF_NT_ACCOUNT);
      RegValueRead reads[kUserValueCount];
      size_t count = 0;
      if (named) {
        reads[count++] = ReadInto(kValueFullName, fullNameRead);
        reads[count++] = ReadInto(kValuePassword, passwordRead);
      }
      const size_t numbersAt = count;  // FtpFlags, FtpMaxFiles, FtpMaxSpace
      reads[count++] = ReadInto(kValueFlags, flagBytes);
      reads[count++] = ReadInto(kValueMaxFiles, maxFilesBytes);
      reads[count++] = ReadInto(kValueMaxSpace, spaceRead);
      registry->QueryValues(userKey, reads, count);

      Found found;
      // What the read found stored is kept as the value's stored form.
      auto remember = [this, &found](StoredValue which) {
        const Found read = found;
        found = Found();
        size_t capacity = 0;
        unsigned char* data = FormData(which, &capacity);
        if (read.data == nullptr || read.size > capacity) return;
        stored_.known |= 1u << which;
        stored_.type[which] = read.type;
        stored_.size[which] = read.size;
        std::memcpy(data, read.data, read.size);
      };
      if (named) {
        if (TakeText(reads[0], fullName, sizeof fullName, &found)) {
          result |= kLoadedFullName;
        }
        remember(kFormFullName);
        if (TakeText(reads[1], password, sizeof password, &found)) {
          result |= kLoadedPassword;
        }
        remember(kFormPassword);
      }
      uint32_t number = 0;
      if (TakeNumber(reads[numbersAt], flagBytes, &number, &found)) {
        flags = number;
        result |= kLoadedFlags;
      }
      remember(kFormFlags);
      if (TakeNumber(reads[numbersAt + 1], maxFilesBytes, &number, &found)) {
        maxFiles = static_cast<int32_t>(number);
        result |= kLoadedMaxFiles;
      }
      remember(kFormMaxFiles);
      char space[kMaxSpaceValueSize];
      if (TakeText(reads[numbersAt + 2], space, sizeof space, &found)) {
        maxSpace = static_cast<uint64_t>(ParseDecimal64(space));
        result |= kLoadedMaxSpace;
      }
      remember(kFormMaxSpace);
      // It held the encoded password.
      WipeMemory(passwordRead, sizeof passwordRead);
    }
  }
  ApplyHostKind();
  return result;
}

unsigned char* UserAccount::FormData(size_t which, size_t* capacity) {
  switch (which) {
    case kFormFullName:
      *capacity = sizeof stored_.fullName;
      return stored_.fullName;
    case kFormPassword:
      *capacity = sizeof stored_.password;
      return stored_.password;
    case kFormFlags:
      *capacity = sizeof stored_.flags;
      return stored_.flags;
    case kFormMaxFiles:
      *capacity = sizeof stored_.maxFiles;
      return stored_.maxFiles;
    default:
      *capacity = sizeof stored_.maxSpace;
      return stored_.maxSpace;
  }
}

void UserAccount::ForgetStoredForms() {
  // Only the password's form is a secret: it alone is wiped (the system's
  // call, which the compiler keeps: a byte loop through a volatile pointer
  // cost a listing about 150 instructions per user).
  WipeMemory(stored_.password, stored_.size[kFormPassword]);
  stored_.size[kFormPassword] = 0;
  stored_.known = 0;
}

int UserAccount::StoreValues(RegTransaction* change) {
  ApplyHostKind();
  // A library account's values go to its library (userdb/).
  if (flags & UF_EXT_AUTH) return 0;
  Registry* registry = StoreOf(*this);
  if (registry == nullptr || userKey == nullptr) return 0;
  // One write of the values that differ from their stored forms (the SQLite
  // store changes the user's row once; elsewhere each value is written,
  // every one even when one before it failed).
  unsigned char flagBytes[4];
  unsigned char maxFilesBytes[4];
  PutNumber(flags, flagBytes);
  PutNumber(static_cast<uint32_t>(maxFiles), maxFilesBytes);
  // Written with std::to_chars, not through snprintf: 2% of an add.
  char space[kDecimalSize];
  const std::to_chars_result spaceEnd =
      std::to_chars(space, space + sizeof space - 1, maxSpace);
  *(spaceEnd.ec == std::errc() ? spaceEnd.ptr : space) = '\0';
  struct Candidate {
    StoredValue form;
    RegValueWrite value;
  };
  Candidate all[kUserValueCount];
  size_t candidates = 0;
  if (!(flags & UF_NT_ACCOUNT)) {
    all[candidates++] = {kFormFullName, TextValue(kValueFullName, fullName)};
    all[candidates++] = {kFormPassword, TextValue(kValuePassword, password)};
  }
  all[candidates++] = {kFormFlags, {kValueFlags, kRegDword, flagBytes,
                                    sizeof flagBytes}};
  all[candidates++] = {kFormMaxFiles, {kValueMaxFiles, kRegDword,
                                       maxFilesBytes, sizeof maxFilesBytes}};
  all[candidates++] = {kFormMaxSpace, TextValue(kValueMaxSpace, space)};

  RegValueWrite values[kUserValueCount];
  StoredValue written[kUserValueCount];
  size_t count = 0;
  for (size_t i = 0; i < candidates; ++i) {
    const StoredValue which = all[i].form;
    const RegValueWrite& value = all[i].value;
    size_t capacity = 0;
    const unsigned char* data = FormData(which, &capacity);
    const bool same = (stored_.known & (1u << which)) != 0 &&
                      stored_.type[which] == value.type &&
                      stored_.size[which] == value.size &&
                      std::memcmp(data, value.data, value.size) == 0;
    if (same) continue;
    written[count] = all[i].form;
    values[count++] = value;
  }
  if (count == 0) return 1;  // the key holds every value as it would be
  const bool ok =
      WriteValues(*registry, change, userKey, values, count) == kRegSuccess;
  for (size_t i = 0; i < count; ++i) {
    // A failed write may have written some of them: those are not known.
    const StoredValue which = written[i];
    size_t capacity = 0;
    unsigned char* data = FormData(which, &capacity);
    stored_.known &= ~(1u << which);
    if (!ok || values[i].size > capacity) continue;
    stored_.known |= 1u << which;
    stored_.type[which] = values[i].type;
    stored_.size[which] = values[i].size;
    std::memcpy(data, values[i].data, values[i].size);
  }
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
