// UserAccount: one user of one host, in memory. A host makes one whenever a
// user is looked up, prepared or enumerated; the operations change it through
// its setters and hand it back to the host to be stored.
#ifndef DOVRELIN_USERS_USER_ACCOUNT_H_
#define DOVRELIN_USERS_USER_ACCOUNT_H_

#include <cstddef>
#include <cstdint>

#include "config/config_item.h"
#include "platform/registry.h"

class HostConfig;
class RegTransaction;

// User flags.
constexpr uint32_t UF_DISABLED = 0x1;
constexpr uint32_t UF_NO_CHGPASS = 0x4;
constexpr uint32_t UF_NT_ACCOUNT = 0x10;
constexpr uint32_t UF_EXT_AUTH = 0x20;
constexpr uint32_t UF_HOSTADM = 0x100;
constexpr uint32_t UF_SYSADM = 0x200;
constexpr uint32_t UF_MAIL_ACCOUNT = 0x8000;
constexpr uint32_t UF_ANONYMOUS = 0x1000000;

// Field sizes, terminator included.
constexpr size_t kFullNameSize = 81;
constexpr size_t kPasswordSize = 32;
constexpr size_t kHomeDirectorySize = 257;

// Stands for "no password given".
constexpr char kPasswordPlaceholder[] = "K#5079";

// The native encoding lengthens a password of fewer than 10 characters with
// the characters of this table from the position equal to its length on, so
// that it has 12. Part of the stored format: every program that makes or
// checks native passwords uses this same table.
constexpr size_t kPasswordPaddingLength = 12;
constexpr char kPasswordPadding[kPasswordPaddingLength + 1] = "Rw5#Lk8%Zp2&";

// Longest user name an external library can take (its entry's name field
// holds 32 bytes). Longer names are never handed to a library.
constexpr size_t kEntryNameMax = 31;

// The values a user key holds for a record (FullName, Password, FtpFlags,
// FtpMaxFiles, FtpMaxSpace).
constexpr size_t kUserValueCount = 5;
// The longest "FtpMaxSpace" text StoreValues writes: a 64-bit number in
// decimal and its terminator.
constexpr size_t kMaxSpaceWrittenSize = 24;

// Bits of the LoadValues result.
constexpr uint32_t kLoadedFullName = 0x10;
constexpr uint32_t kLoadedPassword = 0x20;
constexpr uint32_t kLoadedFlags = 0x40;
constexpr uint32_t kLoadedMaxFiles = 0x100;
constexpr uint32_t kLoadedMaxSpace = 0x200;

class UserAccount : public ConfigItem {
 public:
  // A record for `name` (sanitised; "anonymous"/"ftp" become the anonymous
  // account), full name = the name as given, password = the placeholder.
  explicit UserAccount(const char* name);
  ~UserAccount() override;

  // Stores a sanitised name (leading . / \ @ $ " ' removed; / \ " ' @
  // replaced by "_"; empty result: "invalid_name"). Null/empty: unchanged.
  void SetName(const char* text) override;

  HostConfig* Host() const;

  void SetFullName(const char* text);
  void SetHomeDirectory(const char* text);
  void SetPassword(const char* text);
  // The most characters of a password the stored form keeps for this
  // record's kind (SetPassword drops the rest): a library's form as typed,
  // the mail server's two hexadecimal digits per character, or the native
  // encoding.
  size_t PasswordLengthKept() const;
  void SetMaxFiles(int32_t value);
  void SetMaxSpace(uint64_t value);

  // Writes the stored form of `text` into `output` (`size` bytes): the mail
  // server's encoding when UF_MAIL_ACCOUNT is set, else the native one with
  // salt letters `salt1`, `salt2` (0: fresh ones). 1, or 0 when the native
  // encoding is given the placeholder.
  int EncodePassword(char* output, const char* text, size_t size, char salt1,
                     char salt2);

  // The three kind bits (UF_EXT_AUTH, UF_MAIL_ACCOUNT, UF_NT_ACCOUNT) set
  // as the host's flags say; a record without a host keeps its own.
  void ApplyHostKind();

  // Reads the values from `userKey`; returns the kLoaded* bits of the values
  // read. A library account's values come from its library
  // (userdb/library_users.h): nothing is read here (0).
  uint32_t LoadValues();
  // Writes the values to `userKey`. 1 when every write reached the store,
  // else 0 (and 0 for a library account, whose values go to its library).
  // Only the values whose stored form (type, size and bytes, as LoadValues
  // found them) differs from what is to be written are written; a value
  // that was missing, stored with another type or size, or not read counts
  // as different. So the key ends as if every value had been written, and a
  // value another process changed after this record was read is left as it
  // stored it unless this record changes that value too. The values go
  // through `change`, the transaction the write belongs to, in one write of
  // the key (null: one write per value).
  int StoreValues(RegTransaction* change);
  // Forgets the stored forms: the next StoreValues writes every value (a
  // key just made holds none of them).
  void ForgetStoredForms();

  RegKey userKey = nullptr;
  int32_t maxFiles = 0;
  uint64_t maxSpace = 0;
  char fullName[kFullNameSize] = {};
  char password[kPasswordSize] = {};
  char homeDirectory[kHomeDirectorySize] = {};

 private:
  // The values as LoadValues found them stored, or as StoreValues last
  // wrote them: the type, size and bytes of each of the kUserValueCount
  // values, in their order. A value stored larger than StoreValues ever
  // writes it never equals what is written, so no more is kept. (Kept
  // small: a listing makes one record per user.)
  struct StoredForms {
    uint32_t known = 0;  // one bit per value
    uint32_t type[kUserValueCount] = {};
    uint32_t size[kUserValueCount] = {};
    unsigned char fullName[kFullNameSize];
    unsigned char password[kPasswordSize];  // wiped with the record
    unsigned char flags[4];
    unsigned char maxFiles[4];
    unsigned char maxSpace[kMaxSpaceWrittenSize];
  };
  // The bytes kept for value `which`, and how many they may be.
  unsigned char* FormData(size_t which, size_t* capacity);

  StoredForms stored_;
};

// The path of a user's directory below the host's top directory, into `out`
// (`size` bytes, never overrun). A path that does not fit is left empty
// rather than cut, since a cut path names another directory; false then.
bool UserDirectoryPath(const HostConfig* host, const char* name, char* out,
                       size_t size);

// Removes a directory tree; links inside it are removed as links, never
// followed. 1 when the directory itself was removed.
int DeleteDirectoryTree(const char* path);

#endif  // DOVRELIN_USERS_USER_ACCOUNT_H_
