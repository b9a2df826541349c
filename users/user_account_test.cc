#include "users/user_account.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "config/host_config.h"
#include "config/server_config.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/forwarding_registry.h"
#include "platform/testing/faulty_registry.h"
#include "platform/testing/memory_registry.h"
#include "platform/text.h"

namespace {

// Expected paths are built with the platform's own separator, so the directory tests hold on
// systems that use either one.
std::string Sep() { return std::string(1, PathSeparator()); }

// ---------------------------------------------------------------- names

struct NameCase {
  const char* given;
  const char* expected;
};

class UserNameTest : public ::testing::TestWithParam<NameCase> {};

// Each case runs through the constructor and through SetName, so the two ways of naming a record
// cannot drift apart.
TEST_P(UserNameTest, SanitisesTheName) {
  UserAccount user(GetParam().given);
  EXPECT_STREQ(GetParam().expected, user.name);
  // SetName on an existing record follows the same rules.
  UserAccount other("someone");
  other.SetName(GetParam().given);
  EXPECT_STREQ(GetParam().expected, other.name);
}

// Position decides what happens to a character. In "../x'y" the first three characters are skipped
// as leading junk and the quote further in becomes "_", giving "x_y". A dollar sign or dot after
// the first kept character stays, as in "a$b" and "joe.".
INSTANTIATE_TEST_SUITE_P(
    Names, UserNameTest,
    ::testing::Values(NameCase{"joe", "joe"}, NameCase{"$$joe", "joe"},
                      NameCase{"a$b", "a$b"}, NameCase{"a.b", "a.b"},
                      NameCase{"../x'y", "x_y"}, NameCase{"@", "invalid_name"},
                      NameCase{"./\\@$\"'", "invalid_name"},
                      NameCase{"a/b\\c\"d'e@f", "a_b_c_d_e_f"},
                      NameCase{"\"'.joe.", "joe."}));

TEST(UserNameTest, KeepsAtMost255Characters) {
  std::string longName(300, 'n');
  UserAccount user(longName.c_str());
  EXPECT_EQ(std::string(255, 'n'), user.name);
}

TEST(UserNameTest, LeadingJunkCountsAgainstThe255Characters) {
  // The name comes from the first 255 characters given: junk skipped at
  // the front leaves that many fewer for the name.
  std::string given = ".." + std::string(300, 'n');
  UserAccount user(given.c_str());
  EXPECT_EQ(std::string(253, 'n'), user.name);
  // The 255 dots use up the whole window, so "tail" is not reached and the name counts as empty.
  user.SetName((std::string(255, '.') + "tail").c_str());
  EXPECT_STREQ("invalid_name", user.name);
}

TEST(UserNameTest, NullOrEmptyLeavesTheNameAlone) {
  UserAccount user("joe");
  user.SetName(nullptr);
  EXPECT_STREQ("joe", user.name);
  user.SetName("");
  EXPECT_STREQ("joe", user.name);
}

// The match ignores case but needs the whole name, which is why "ftpuser" gets no flag. The full
// name keeps the spelling given even though the account name is replaced.
TEST(UserAccountTest, FtpAndAnonymousAreTheAnonymousAccount) {
  for (const char* given : {"FTP", "ftp", "Anonymous"}) {
    UserAccount user(given);
    EXPECT_STREQ("anonymous", user.name) << given;
    EXPECT_EQ(UF_ANONYMOUS, user.flags) << given;
    EXPECT_STREQ(given, user.fullName) << given;
  }
  UserAccount plain("ftpuser");
  EXPECT_EQ(0u, plain.flags);
}

TEST(UserAccountTest, ConstructorDefaults) {
  // 101 characters with a leading "$": the full name keeps that "$" and 79 of the f's, 80
  // characters in its 81-byte field.
  std::string given = "$" + std::string(100, 'f');
  UserAccount user(given.c_str());
  EXPECT_EQ(kKindUserAccount, user.kindTag);
  EXPECT_EQ(nullptr, user.parent);
  EXPECT_EQ(given.substr(0, 80), user.fullName);  // as given, not sanitised
  EXPECT_STREQ(kPasswordPlaceholder, user.password);
  EXPECT_STREQ("", user.homeDirectory);
  EXPECT_EQ(0, user.maxFiles);
  EXPECT_EQ(0u, user.maxSpace);
}

TEST(UserAccountTest, TextSettersCutAndIgnoreNull) {
  UserAccount user("joe");
  user.SetFullName(std::string(100, 'x').c_str());
  EXPECT_EQ(std::string(80, 'x'), user.fullName);
  // Null leaves the text as it was, whereas the empty string below is a real value and clears it.
  user.SetFullName(nullptr);
  EXPECT_EQ(std::string(80, 'x'), user.fullName);
  user.SetFullName("");
  EXPECT_STREQ("", user.fullName);
  user.SetHomeDirectory(std::string(300, 'd').c_str());
  EXPECT_EQ(std::string(256, 'd'), user.homeDirectory);
}

// ---------------------------------------------------------------- passwords

// Undoes the native shift for a character that did not wrap (s < 128).
std::string UnshiftNative(const std::string& stored) {
  std::string plain;
  for (size_t i = 2; i < stored.size(); ++i) {
    // The first two stored characters are the salts. The text starts at index 2 and takes them in
    // turn, the first salt for even offsets and the second for odd ones.
    char salt = ((i - 2) % 2 == 0) ? stored[0] : stored[1];
    plain += static_cast<char>(stored[i] - salt);
  }
  return plain;
}

struct NativeCase {
  const char* text;
  char salt1;
  char salt2;
  const char* expected;
};

class NativeEncodingTest : public ::testing::TestWithParam<NativeCase> {};

TEST_P(NativeEncodingTest, GivenSaltsGiveAFixedText) {
  UserAccount user("joe");
  char out[kPasswordSize];
  // A non-zero fill means the comparison below succeeds only if the encoder writes its own
  // terminator.
  std::memset(out, 0x55, sizeof out);
  ASSERT_EQ(1, user.EncodePassword(out, GetParam().text, sizeof out,
                                   GetParam().salt1, GetParam().salt2));
  EXPECT_STREQ(GetParam().expected, out);
}

// In the first case 'a' (97) plus 'A' (65) is 162, past 127, so 96 comes off and 66, 'B', is
// stored. The padding starts at table position 3, '#': 35 plus 'B' (66) is 101, 'e', which needs
// no wrap. These texts are the stored format, so a change that alters them makes existing
// passwords stop matching.
INSTANTIATE_TEST_SUITE_P(
    Known, NativeEncodingTest,
    ::testing::Values(
        // Short: padded from the table at its own length.
        NativeCase{"abc", 'A', 'B', "ABBDDe-Myg;Rsh"},
        // Empty: the whole table.
        NativeCase{"", 'K', 'M', "KM=d p7X#rE]}s"},
        // Ten characters: not padded.
        NativeCase{"0123456789", 'Q', 'Z', "QZ!+#-%/'1)3"},
        // Forty: only 28 characters are encoded.
        NativeCase{"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 'Z', 'Z',
                   "ZZrrrrrrrrrrrrrrrrrrrrrrrrrrrr"}));

TEST(NativeEncodingTest, ShortPasswordsArePaddedFromTheTable) {
  // Salt 1 keeps every printable character below 128, so the shift can be
  // undone and the padding read back.
  UserAccount user("joe");
  char out[kPasswordSize];
  ASSERT_EQ(1, user.EncodePassword(out, "", sizeof out, 1, 1));
  EXPECT_EQ(kPasswordPadding, UnshiftNative(out));
  ASSERT_EQ(1, user.EncodePassword(out, "pass", sizeof out, 1, 1));
  // "pass" has 4 characters, so the padding is the table from position 4 on, 8 characters, which
  // brings it to 12.
  EXPECT_EQ(std::string("pass") + (kPasswordPadding + 4), UnshiftNative(out));
  // The table itself is 12 printable characters.
  ASSERT_EQ(kPasswordPaddingLength, std::strlen(kPasswordPadding));
  for (size_t i = 0; i < kPasswordPaddingLength; ++i) {
    EXPECT_TRUE(kPasswordPadding[i] > ' ' && kPasswordPadding[i] < 127);
  }
}

// Stored length is two salts plus the encoded text. Nine typed characters are padded to 12 and
// give 14, while ten are left alone and give only 12, so the length does not grow steadily. From
// 28 typed characters on it stays at 30.
TEST(NativeEncodingTest, StoredLengthsAndFreshUpperCaseSalts) {
  struct {
    size_t typed;
    size_t stored;
  } cases[] = {{0, 14}, {3, 14}, {9, 14}, {10, 12}, {11, 13}, {28, 30},
               {40, 30}};
  for (const auto& c : cases) {
    UserAccount user("joe");
    user.SetPassword(std::string(c.typed, 'p').c_str());
    EXPECT_EQ(c.stored, std::strlen(user.password)) << c.typed;
    // SetPassword takes no salts, so these letters are drawn afresh on each call. Only their range
    // can be checked, not the text itself.
    EXPECT_TRUE(user.password[0] >= 'A' && user.password[0] <= 'Z');
    EXPECT_TRUE(user.password[1] >= 'A' && user.password[1] <= 'Z');
  }
}

TEST(NativeEncodingTest, PlaceholderIsNotEncoded) {
  UserAccount user("joe");
  // The old content must survive, because a caller may pass a buffer that already holds a password
  // worth keeping.
  char out[kPasswordSize] = "untouched";
  EXPECT_EQ(0, user.EncodePassword(out, kPasswordPlaceholder, sizeof out, 'A',
                                   'B'));
  EXPECT_STREQ("untouched", out);
}

TEST(NativeEncodingTest, NeverWritesPastTheOutputSize) {
  UserAccount user("joe");
  // Ten characters need 13 bytes with salts and terminator, so every size tried here forces a cut.
  // Size 1 leaves room for the terminator alone.
  for (size_t size = 1; size <= 12; ++size) {
    char out[16];
    std::memset(out, 0x7E, sizeof out);
    ASSERT_EQ(1, user.EncodePassword(out, "abcdefghij", size, 'A', 'B'));
    EXPECT_LT(std::strlen(out), size);
    // Bytes from `size` on must still hold the fill. Together with the length check above, this
    // places the terminator inside the allowed part.
    for (size_t i = size; i < sizeof out; ++i) EXPECT_EQ(0x7E, out[i]);
  }
}

struct MailCase {
  const char* name;
  const char* text;
  const char* expected;
};

class MailEncodingTest : public ::testing::TestWithParam<MailCase> {};

TEST_P(MailEncodingTest, EncodesWithTheLowerCasedName) {
  UserAccount user(GetParam().name);
  // The flag has to be set before encoding, since it is what selects the mail form over the native
  // one.
  user.flags |= UF_MAIL_ACCOUNT;
  char out[kPasswordSize];
  std::memset(out, 0x55, sizeof out);
  ASSERT_EQ(1, user.EncodePassword(out, GetParam().text, sizeof out, 0, 0));
  EXPECT_STREQ(GetParam().expected, out);
}

// Each byte is added to the matching byte of the lower-cased name, which repeats when it runs out,
// and the sum is written as two hex digits. For "joe" and "secret", 's' (0x73) plus 'j' (0x6A)
// gives DD, 'e' plus 'o' gives D4, 'c' plus 'e' gives C8, and 'r' starts again at 'j' with DC.
// There is no salt, so equal input gives equal output.
INSTANTIATE_TEST_SUITE_P(
    Known, MailEncodingTest,
    ::testing::Values(
        MailCase{"joe", "secret", "DDD4C8DCD4D9"},
        MailCase{"JOE", "secret", "DDD4C8DCD4D9"},  // the key is lower-cased
        MailCase{"joe", "", ""},
        // Bytes of 128 and above: two digits each, low 8 bits of the sum.
        MailCase{"Joe", "\xFF\x80" "a", "69EFC6"},
        MailCase{"\xF0\xF0", "\x7F\x7F", "6F6F"},
        // Twenty characters: the first fifteen, 30 digits.
        MailCase{"joe", "abcdefghijklmnopqrst",
                 "CBD1C8CED4CBD1D7CED4DAD1D7DDD4"}));

TEST(MailEncodingTest, PlaceholderIsEncodedLikeAnyText) {
  UserAccount user("joe");
  user.flags |= UF_MAIL_ACCOUNT;
  char out[kPasswordSize];
  EXPECT_EQ(1, user.EncodePassword(out, kPasswordPlaceholder, sizeof out, 0, 0));
  // Six characters at two digits each. The refusal of the placeholder belongs to the native form
  // alone.
  EXPECT_EQ(12u, std::strlen(out));
}

TEST(MailEncodingTest, NeverWritesPastTheOutputSize) {
  UserAccount user("joe");
  user.flags |= UF_MAIL_ACCOUNT;
  for (size_t size = 1; size <= 8; ++size) {
    char out[12];
    std::memset(out, 0x7E, sizeof out);
    ASSERT_EQ(1, user.EncodePassword(out, "secret", size, 0, 0));
    EXPECT_LT(std::strlen(out), size);
    // A cut falls between digit pairs, so half a byte is not left behind. With size 6 there is
    // room for five characters, but at most four digits may be written.
    EXPECT_EQ(0u, std::strlen(out) % 2);
    for (size_t i = size; i < sizeof out; ++i) EXPECT_EQ(0x7E, out[i]);
  }
}

TEST(SetPasswordTest, PlaceholderKeepsTheStoredPassword) {
  UserAccount user("joe");
  user.SetPassword("secret");
  std::string stored = user.password;
  // Makes sure the first call really changed the password. Otherwise the comparisons below would
  // pass even if nothing had ever been stored.
  ASSERT_NE(kPasswordPlaceholder, stored);
  user.SetPassword(kPasswordPlaceholder);
  EXPECT_EQ(stored, user.password);
  user.SetPassword(nullptr);
  EXPECT_EQ(stored, user.password);
}

TEST(SetPasswordTest, MailAccountStoresTheMailForm) {
  UserAccount user("joe");
  user.flags |= UF_MAIL_ACCOUNT;
  user.SetPassword("secret");
  EXPECT_STREQ("DDD4C8DCD4D9", user.password);
}

// With UF_EXT_AUTH the text is kept unencoded, cut to the 31 characters the field can hold. The
// placeholder is stored like other text here, where the other kinds of account would keep their
// old password.
TEST(SetPasswordTest, ExternalLibraryAccountKeepsTheTypedText) {
  UserAccount user("joe");
  user.flags |= UF_EXT_AUTH;
  user.SetPassword("Secret");
  EXPECT_STREQ("Secret", user.password);
  user.SetPassword(std::string(40, 'q').c_str());
  EXPECT_EQ(std::string(31, 'q'), user.password);
  user.SetPassword(kPasswordPlaceholder);
  EXPECT_STREQ(kPasswordPlaceholder, user.password);
}

// ---------------------------------------------------------------- directories

struct DirectoryCase {
  const char* top;
  uint32_t hostFlags;
  std::string expected;
};

TEST(UserDirectoryPathTest, FourFormats) {
  const std::string s = Sep();
  // Two choices make the four formats: whether a separator must be added after the top directory,
  // and whether a "users" level comes before the name. A separator already in the top directory is
  // kept as written, while added ones are the platform's, so "C:\ftp\" can yield mixed separators
  // on some systems.
  const DirectoryCase cases[] = {
      {"/ftp/", 0, "/ftp/users" + s + "joe"},
      {"/ftp", 0, "/ftp" + s + "users" + s + "joe"},
      {"/ftp/", HF_FLAT_USER_DIRS, "/ftp/joe"},
      {"/ftp", HF_FLAT_USER_DIRS, "/ftp" + s + "joe"},
      // Either separator ends a top directory.
      {"C:\\ftp\\", 0, "C:\\ftp\\users" + s + "joe"},
      {"C:\\ftp\\", HF_FLAT_USER_DIRS, "C:\\ftp\\joe"},
      // Empty: counts as not ending in a separator.
      {"", 0, s + "users" + s + "joe"},
      {"", HF_FLAT_USER_DIRS, s + "joe"},
  };
  MemoryRegistry reg;
  ServerConfig server(reg);
  for (const auto& c : cases) {
    HostConfig host("sales", &server);
    CopyText(host.topDirectory, sizeof host.topDirectory, c.top);
    host.flags = c.hostFlags;
    char out[kHomeDirectorySize];
    UserDirectoryPath(&host, "joe", out, sizeof out);
    EXPECT_EQ(c.expected, out) << c.top << " " << c.hostFlags;
  }
}

TEST(UserDirectoryPathTest, APathThatDoesNotFitIsLeftEmptyNotCut) {
  // "/ftp/users/joe" has 14 characters. Cut, it would name another
  // directory ("/ftp/users/jo", "/ftp/use"), so it is all or nothing.
  MemoryRegistry reg;
  ServerConfig server(reg);
  HostConfig host("sales", &server);
  CopyText(host.topDirectory, sizeof host.topDirectory, "/ftp/");
  const std::string whole = "/ftp/users" + Sep() + "joe";
  // 14 characters and a terminator need 15 bytes, so 15 is the smallest size that fits and 14 the
  // largest that fails. Size 1 still has room for the empty result.
  const struct {
    size_t size;
    bool fits;
  } cases[] = {{15, true}, {16, true}, {14, false}, {9, false}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char out[20];
    std::memset(out, 0x7E, sizeof out);
    EXPECT_EQ(c.fits, UserDirectoryPath(&host, "joe", out, c.size));
    EXPECT_EQ(c.fits ? whole : "", out);
    for (size_t i = c.size; i < sizeof out; ++i) EXPECT_EQ(0x7E, out[i]);
  }
  // The longest top directory with the longest name does not fit a user
  // record's field: the record gets no directory.
  std::string top(kTopDirectorySize - 1, 't');
  CopyText(host.topDirectory, sizeof host.topDirectory, top.c_str());
  UserAccount user(std::string(255, 'n').c_str());
  // Fills the field with text first, so that the empty result can only come from the call. The
  // last byte is left at its initial zero to keep the field terminated.
  std::memset(user.homeDirectory, 'h', sizeof user.homeDirectory - 1);
  EXPECT_FALSE(UserDirectoryPath(&host, user.name, user.homeDirectory,
                                 sizeof user.homeDirectory));
  EXPECT_STREQ("", user.homeDirectory);
}

// ---------------------------------------------------------------- values

class UserValuesTest : public ::testing::Test {
 protected:
  UserValuesTest() : server_(reg_), host_("sales", &server_) {
    CopyText(host_.topDirectory, sizeof host_.topDirectory, "/ftp");
    EXPECT_EQ(kRegSuccess,
              reg_.CreateKey(reg_.Root(), "Test\\joe", keyHolder_.Receive(reg_),
                             nullptr));
    key_ = keyHolder_.get();
  }

  // The stored size includes the terminator, so a text of 81 characters makes a value of 82 bytes.
  // The size limits in the tests count this way.
  void SetText(const char* name, const char* text) {
    reg_.SetValue(key_, name, kRegSz, text,
                  static_cast<uint32_t>(std::strlen(text) + 1));
  }
  void SetNumber(const char* name, uint32_t value) {
    reg_.SetValue(key_, name, kRegDword, &value, sizeof value);
  }
  // Returns the raw stored bytes, terminator included, so expected strings are one character
  // longer than the text they show. False means the query failed, which is how tests check that a
  // value is absent.
  bool GetText(const char* name, std::string* text, uint32_t* type) {
    char buf[512];
    uint32_t size = sizeof buf;
    if (reg_.QueryValue(key_, name, type, buf, &size) != kRegSuccess) {
      return false;
    }
    *text = std::string(buf, size);
    return true;
  }
  uint32_t GetNumber(const char* name) {
    uint32_t value = 0, size = sizeof value, type = 0;
    EXPECT_EQ(kRegSuccess, reg_.QueryValue(key_, name, &type, &value, &size));
    EXPECT_EQ(kRegDword, type);
    return value;
  }
  void StoreAll() {
    SetText("FullName", "Joe Smith");
    SetText("Password", "ABxyz");
    // 0x40000 is not one of the flags declared for users. It is there to show that unknown bits
    // survive loading and storing.
    SetNumber("FtpFlags", UF_DISABLED | UF_HOSTADM | 0x40000);
    SetNumber("FtpMaxFiles", 77);
    // Space is stored as decimal text because 6000000000 would not fit a 32-bit number value.
    SetText("FtpMaxSpace", "6000000000");
  }

  // The order of these members matters: the server is built on the registry and the host on the
  // server, and destruction runs the other way, so each outlives what refers to it.
  MemoryRegistry reg_;
  ServerConfig server_;
  HostConfig host_;
  ScopedKey keyHolder_;
  RegKey key_ = nullptr;
};

TEST_F(UserValuesTest, LoadsEveryValueOfARegistryAccount) {
  StoreAll();
  UserAccount user("joe");
  user.parent = &host_;
  user.userKey = key_;
  EXPECT_EQ(kLoadedFullName | kLoadedPassword | kLoadedFlags |
                kLoadedMaxFiles | kLoadedMaxSpace,
            user.LoadValues());
  EXPECT_STREQ("Joe Smith", user.fullName);
  EXPECT_STREQ("ABxyz", user.password);
  EXPECT_EQ(UF_DISABLED | UF_HOSTADM | 0x40000u, user.flags);
  EXPECT_EQ(77, user.maxFiles);
  EXPECT_EQ(6000000000u, user.maxSpace);
}

TEST_F(UserValuesTest, MissingOrOversizedValuesKeepTheFields) {
  // A value too big for its field is skipped whole rather than cut, so the full name set by the
  // constructor remains and its bit is missing from the result.
  SetText("FullName", std::string(81, 'f').c_str());  // 82 bytes: too long
  SetText("Password", std::string(31, 'p').c_str());  // 32 bytes: fits
  UserAccount user("anonymous");
  user.parent = &host_;
  user.userKey = key_;
  EXPECT_EQ(kLoadedPassword, user.LoadValues());
  EXPECT_STREQ("anonymous", user.fullName);
  EXPECT_EQ(std::string(31, 'p'), user.password);
  EXPECT_EQ(UF_ANONYMOUS, user.flags);  // no "FtpFlags": kept
}

TEST_F(UserValuesTest, StoredFlagsReplaceEverythingButTheKindBits) {
  // On a plain host a stored 0x20 is dropped; the anonymous bit is replaced.
  SetNumber("FtpFlags", UF_EXT_AUTH | UF_NT_ACCOUNT | UF_SYSADM);
  UserAccount user("ftp");
  user.parent = &host_;
  user.userKey = key_;
  user.LoadValues();
  EXPECT_EQ(UF_SYSADM, user.flags);

  // On a mail host the mail bit is added whatever was stored.
  host_.flags = HF_MAIL_USERS;
  UserAccount mail("joe");
  mail.parent = &host_;
  mail.userKey = key_;
  mail.LoadValues();
  EXPECT_EQ(UF_SYSADM | UF_MAIL_ACCOUNT, mail.flags);
}

// The key holds all five values, yet the name and password keep their constructor defaults and
// their bits stay out of the result. The host's flag alone brings this about, as the record starts
// without UF_NT_ACCOUNT.
TEST_F(UserValuesTest, NtAccountReadsOnlyTheServerValues) {
  StoreAll();
  host_.flags = HF_NT_USERS;
  UserAccount user("joe");
  user.parent = &host_;
  user.userKey = key_;
  EXPECT_EQ(kLoadedFlags | kLoadedMaxFiles | kLoadedMaxSpace,
            user.LoadValues());
  EXPECT_STREQ("joe", user.fullName);
  EXPECT_STREQ(kPasswordPlaceholder, user.password);
  EXPECT_EQ(UF_DISABLED | UF_HOSTADM | 0x40000u | UF_NT_ACCOUNT, user.flags);
}

// Counts the reads made through it: single values, and calls that read
// several (with the names they asked for).
class ReadWatcher : public ForwardingRegistry {
 public:
  explicit ReadWatcher(Registry& inner) : ForwardingRegistry(inner) {}
  long QueryValue(RegKey key, const char* name, uint32_t* type, void* data,
                  uint32_t* size) override {
    ++singleReads;
    return inner().QueryValue(key, name, type, data, size);
  }
  long QueryValues(RegKey key, RegValueRead* reads, size_t count) override {
    ++severalReads;
    for (size_t i = 0; i < count; ++i) {
      asked += std::string(reads[i].name) + " ";
    }
    return inner().QueryValues(key, reads, count);
  }
  int singleReads = 0;
  int severalReads = 0;
  std::string asked;
};

// A user's values are read with one call of the registry, which the
// Windows registry answers in one call instead of one per value (a listing
// reads every user so).
TEST_F(UserValuesTest, AUsersValuesAreReadInOneCall) {
  StoreAll();
  ReadWatcher watcher(reg_);
  ServerConfig server(watcher);
  HostConfig host("sales", &server);
  const struct {
    uint32_t hostFlags;
    const char* asked;
  } cases[] = {
      {0, "FullName Password FtpFlags FtpMaxFiles FtpMaxSpace "},
      {HF_NT_USERS, "FtpFlags FtpMaxFiles FtpMaxSpace "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    host.flags = c.hostFlags;
    watcher.singleReads = watcher.severalReads = 0;
    watcher.asked.clear();
    UserAccount user("joe");
    user.parent = &host;
    user.userKey = key_;
    EXPECT_NE(0u, user.LoadValues() & kLoadedMaxSpace);
    EXPECT_EQ(6000000000u, user.maxSpace);
    EXPECT_EQ(1, watcher.severalReads);
    EXPECT_EQ(0, watcher.singleReads);
    EXPECT_EQ(c.asked, watcher.asked);
  }
}

TEST_F(UserValuesTest, StoresTheFiveValues) {
  UserAccount user("joe");
  user.parent = &host_;
  user.userKey = key_;
  user.SetFullName("Joe Smith");
  user.SetPassword("secret");
  user.flags = UF_DISABLED | UF_MAIL_ACCOUNT | 0x40000;  // kind bit: cleared
  user.maxFiles = -1;
  user.maxSpace = 10000000000000000000u;
  EXPECT_EQ(1, user.StoreValues(nullptr));

  std::string text;
  uint32_t type = 0;
  ASSERT_TRUE(GetText("FullName", &text, &type));
  EXPECT_EQ(std::string("Joe Smith", 10), text);
  EXPECT_EQ(kRegSz, type);
  ASSERT_TRUE(GetText("Password", &text, &type));
  EXPECT_EQ(std::string(user.password, std::strlen(user.password) + 1), text);
  EXPECT_EQ(UF_DISABLED | 0x40000u, GetNumber("FtpFlags"));
  EXPECT_EQ(0xFFFFFFFFu, GetNumber("FtpMaxFiles"));
  ASSERT_TRUE(GetText("FtpMaxSpace", &text, &type));
  EXPECT_EQ(std::string("10000000000000000000", 21), text);
  EXPECT_EQ(kRegSz, type);

  // And they load back as they were.
  UserAccount back("joe");
  back.parent = &host_;
  back.userKey = key_;
  back.LoadValues();
  EXPECT_STREQ(user.fullName, back.fullName);
  EXPECT_STREQ(user.password, back.password);
  EXPECT_EQ(user.flags, back.flags);
  EXPECT_EQ(-1, back.maxFiles);
  // Read back as a signed number: beyond its range it stops at the limit.
  EXPECT_EQ(9223372036854775807u, back.maxSpace);
}

// Counts the values written through it, by name.
class WriteWatcher : public ForwardingRegistry {
 public:
  explicit WriteWatcher(Registry& inner) : ForwardingRegistry(inner) {}
  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override {
    written += std::string(name) + " ";
    return inner().SetValue(key, name, type, data, size);
  }
  std::string written;
};

// Every value of `key`: name, type and bytes.
std::string DumpValues(Registry& reg, RegKey key) {
  std::string dump;
  for (uint32_t i = 0;; ++i) {
    char name[64];
    uint32_t nameSize = sizeof name;
    unsigned char data[512];
    uint32_t dataSize = sizeof data;
    uint32_t type = 0;
    if (reg.EnumValue(key, i, name, &nameSize, &type, data, &dataSize) !=
        kRegSuccess) {
      break;
    }
    dump += std::string(name) + ":" + std::to_string(type) + ":" +
            std::string(reinterpret_cast<char*>(data), dataSize) + ";";
  }
  return dump;
}

TEST_F(UserValuesTest, OnlyValuesWhoseStoredFormDiffersAreWritten) {
  struct Case {
    const char* what;
    std::function<void()> stored;  // after StoreAll
    std::function<void(UserAccount&)> change;
    const char* written;
  };
  const unsigned char files77[4] = {77, 0, 0, 0};
  const Case cases[] = {
      {"nothing changed", nullptr, nullptr, ""},
      {"one value changed", nullptr,
       [](UserAccount& u) { u.SetMaxFiles(5); }, "FtpMaxFiles "},
      {"changed back to what is stored", nullptr,
       [](UserAccount& u) {
         u.SetMaxFiles(5);
         u.SetMaxFiles(77);
       },
       ""},
      {"same bytes, another type",
       [&] {
         reg_.SetValue(key_, "FtpMaxFiles", kRegBinary, files77, 4);
       },
       nullptr, "FtpMaxFiles "},
      {"a number stored in fewer bytes",
       [&] {
         reg_.SetValue(key_, "FtpMaxFiles", kRegDword, files77, 1);
       },
       nullptr, "FtpMaxFiles "},
      {"a text stored without its terminator",
       [this] {
         reg_.SetValue(key_, "FtpMaxSpace", kRegSz, "6000000000", 10);
       },
       nullptr, "FtpMaxSpace "},
      {"a value missing",
       [this] { reg_.DeleteValue(key_, "FullName"); },
       nullptr, "FullName "},
      {"a text too long to be read",
       [this] {
         SetText("FullName", std::string(100, 'f').c_str());
       },
       nullptr, "FullName "},
      {"a kind bit the host does not have",
       [this] { SetNumber("FtpFlags", UF_EXT_AUTH); },
       nullptr, "FtpFlags "},
  };
  for (const Case& c : cases) {
    // The same start in two keys: one stored as the change does now, one
    // with every value written (as every change did before).
    std::string dumps[2];
    std::string written;
    for (int full = 0; full < 2; ++full) {
      reg_.DeleteKey(reg_.Root(), "Test\\joe");
      ASSERT_EQ(kRegSuccess, reg_.CreateKey(reg_.Root(), "Test\\joe",
                                            keyHolder_.Receive(reg_), nullptr));
      key_ = keyHolder_.get();
      StoreAll();
      if (c.stored) c.stored();
      WriteWatcher watcher(reg_);
      ServerConfig server(watcher);
      HostConfig host("sales", &server);
      UserAccount user("joe");
      user.parent = &host;
      user.userKey = key_;
      user.LoadValues();
      if (c.change) c.change(user);
      if (full == 1) user.ForgetStoredForms();
      EXPECT_EQ(1, user.StoreValues(nullptr)) << c.what;
      if (full == 0) written = watcher.written;
      dumps[full] = DumpValues(reg_, key_);
    }
    EXPECT_EQ(c.written, written) << c.what;
    EXPECT_EQ(dumps[1], dumps[0]) << c.what;  // the key ends the same
  }
}

TEST_F(UserValuesTest, AValueChangedByAnotherProcessAfterTheReadIsKept) {
  StoreAll();
  UserAccount user("joe");
  user.parent = &host_;
  user.userKey = key_;
  user.LoadValues();
  SetText("Password", "CDother");  // another process resets the password
  user.SetMaxFiles(5);
  EXPECT_EQ(1, user.StoreValues(nullptr));
  std::string text;
  uint32_t type = 0;
  ASSERT_TRUE(GetText("Password", &text, &type));
  EXPECT_EQ(std::string("CDother", 8), text);
  EXPECT_EQ(5u, GetNumber("FtpMaxFiles"));
  // Once stored, the record writes nothing again until it changes.
  SetNumber("FtpMaxFiles", 6);
  EXPECT_EQ(1, user.StoreValues(nullptr));
  EXPECT_EQ(6u, GetNumber("FtpMaxFiles"));
}

TEST_F(UserValuesTest, NtAccountStoresOnlyTheServerValues) {
  host_.flags = HF_NT_USERS;
  UserAccount user("joe");
  user.parent = &host_;
  user.userKey = key_;
  EXPECT_EQ(1, user.StoreValues(nullptr));
  std::string text;
  uint32_t type = 0;
  EXPECT_FALSE(GetText("FullName", &text, &type));
  EXPECT_FALSE(GetText("Password", &text, &type));
  EXPECT_EQ(UF_NT_ACCOUNT, GetNumber("FtpFlags"));
  EXPECT_TRUE(GetText("FtpMaxSpace", &text, &type));
}

TEST_F(UserValuesTest, RefusedWritesAreReported) {
  UserAccount user("joe");
  user.parent = &host_;
  user.userKey = key_;
  reg_.SetRefuseWrites(true);
  EXPECT_EQ(0, user.StoreValues(nullptr));
  reg_.SetRefuseWrites(false);

  // One failed write among five still reports 0, and the others are made.
  FaultyRegistry faulty(reg_);
  ServerConfig faultyServer(faulty);
  HostConfig faultyHost("sales", &faultyServer);
  user.parent = &faultyHost;
  faulty.SetFailAfter(4);
  EXPECT_EQ(0, user.StoreValues(nullptr));
  EXPECT_EQ(0u, GetNumber("FtpMaxFiles"));
}

TEST_F(UserValuesTest, WithoutAKeyOrAHostNothingIsReadOrWritten) {
  UserAccount orphan("joe");
  orphan.userKey = key_;
  orphan.flags = UF_MAIL_ACCOUNT;
  EXPECT_EQ(0u, orphan.LoadValues());
  EXPECT_EQ(UF_MAIL_ACCOUNT, orphan.flags);  // no host: bits kept
  EXPECT_EQ(0, orphan.StoreValues(nullptr));

  UserAccount keyless("joe");
  keyless.parent = &host_;
  EXPECT_EQ(0u, keyless.LoadValues());
  EXPECT_EQ(0, keyless.StoreValues(nullptr));
}

}  // namespace
