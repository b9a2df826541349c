#include "config/key_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/registry_fixture.h"
#include "config/server_config.h"
#include "platform/registry.h"
#include "platform/testing/memory_registry.h"

namespace {

// The path has 48 characters, so it needs a capacity of 49 with its terminator. The two boundary
// cases of the table derive their capacities from its size.
const std::string kUserPath =
    "Software\\Orvane\\Kestrix\\Domains\\sales\\Users\\anna";

// The names go to BuildKeyPath as they stand, null included. An empty expected text means that the
// path was refused as a whole.
struct PathCase {
  const char* label;
  RegPathKind kind;
  const char* first;
  const char* second;
  size_t capacity;
  std::string expected;
};

// The kinds are plain numbers, so a constant changed in key_paths.h fails its case here instead of
// moving along with it. Only the low 12 bits choose the template: 0x7043 & 0xFFF is 0x43, and with
// 0x8000 clear the path stays in the Kestrix hive.
TEST(BuildKeyPathTest, Table) {
  const PathCase cases[] = {
      {"user key", 0x43, "sales", "anna", 512, kUserPath},
      {"user key, mail hive", 0x8043, "sales", "anna", 512,
       "Software\\Orvane\\Vessa\\Domains\\sales\\Users\\anna"},
      {"global", 0x10, nullptr, nullptr, 512,
       "Software\\Orvane\\Kestrix\\Global"},
      {"bits 0x1000..0x4000 ignored", 0x1010, nullptr, nullptr, 512,
       "Software\\Orvane\\Kestrix\\Global"},
      {"all ignored bits", 0x7043, "sales", "anna", 512, kUserPath},
      {"host list", 0x20, nullptr, nullptr, 512,
       "Software\\Orvane\\Kestrix\\Domains"},
      {"host key", 0x21, "sales", nullptr, 512,
       "Software\\Orvane\\Kestrix\\Domains\\sales"},
      {"user list", 0x41, "sales", nullptr, 512,
       "Software\\Orvane\\Kestrix\\Domains\\sales\\Users"},
      {"address list", 0x80, nullptr, nullptr, 512,
       "Software\\Orvane\\Kestrix\\Address"},
      {"address key", 0x81, "10.0.0.1", nullptr, 512,
       "Software\\Orvane\\Kestrix\\Address\\10.0.0.1"},
      {"dirs", 0x101, "h", nullptr, 512,
       "Software\\Orvane\\Kestrix\\Domains\\h\\Dirs"},
      {"dir", 0x103, "h", "d", 512,
       "Software\\Orvane\\Kestrix\\Domains\\h\\Dirs\\d"},
      {"groups", 0x201, "h", nullptr, 512,
       "Software\\Orvane\\Kestrix\\Domains\\h\\Groups"},
      {"group", 0x203, "h", "g", 512,
       "Software\\Orvane\\Kestrix\\Domains\\h\\Groups\\g"},
      {"commands", 0x401, "h", nullptr, 512,
       "Software\\Orvane\\Kestrix\\Domains\\h\\Commands"},
      {"command", 0x403, "h", "c", 512,
       "Software\\Orvane\\Kestrix\\Domains\\h\\Commands\\c"},
      {"unknown kind: hive key", 0x55, "x", "y", 512,
       "Software\\Orvane\\Kestrix"},
      {"unknown kind, mail hive", 0x8055, nullptr, nullptr, 512,
       "Software\\Orvane\\Vessa"},
      {"null host", 0x41, nullptr, nullptr, 512, ""},
      {"null user", 0x43, "sales", nullptr, 512, ""},
      {"null host with user", 0x43, nullptr, "anna", 512, ""},
      {"capacity equal to length", 0x43, "sales", "anna", kUserPath.size(),
       ""},
      {"one byte more", 0x43, "sales", "anna", kUserPath.size() + 1,
       kUserPath},
      {"capacity 1", 0x10, nullptr, nullptr, 1, ""},
      {"names inserted unchanged", 0x43, "a\\b%s", "%d..", 512,
       "Software\\Orvane\\Kestrix\\Domains\\a\\b%s\\Users\\%d.."},
      {"second name ignored by a one-name kind", 0x21, "h", "ignored", 512,
       "Software\\Orvane\\Kestrix\\Domains\\h"},
  };
  for (const PathCase& c : cases) {
    // Larger than the highest capacity in the table, 512, so the byte checked at index c.capacity
    // lies inside the array.
    char buffer[600];
    // The filler tells a refused path from an untouched buffer: the first reads as an empty text,
    // the second as a run of Z.
    std::memset(buffer, 'Z', sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    EXPECT_EQ(buffer, BuildKeyPath(buffer, c.kind, c.first, c.second,
                                   c.capacity))
        << c.label;
    EXPECT_EQ(c.expected, std::string(buffer)) << c.label;
    // Nothing beyond the capacity is written.
    EXPECT_EQ('Z', buffer[c.capacity]) << c.label;
  }
}

// With capacity 0 even the terminator has no room, so the byte must keep its value although the
// buffer is still returned.
TEST(BuildKeyPathTest, NullBufferAndZeroCapacity) {
  EXPECT_EQ(nullptr, BuildKeyPath(nullptr, 0x10, nullptr, nullptr, 512));
  char one = 'Z';
  EXPECT_EQ(&one, BuildKeyPath(&one, 0x10, nullptr, nullptr, 0));
  EXPECT_EQ('Z', one);
}

// A user's key lies below kServerKeyPath, the only key user deletion may
// work in.
TEST(BuildKeyPathTest, UserKeysLieBelowTheServerKey) {
  char buffer[512];
  BuildKeyPath(buffer, kPathUser, "sales", "joe", sizeof buffer);
  const std::string prefix = std::string(kServerKeyPath) + "\\";
  EXPECT_EQ(prefix, std::string(buffer).substr(0, prefix.size())) << buffer;
}

class OpenerTest : public ::testing::Test {
 protected:
  // Must stay declared before server_, which is built on it: members are constructed in
  // declaration order and destroyed in reverse.
  MemoryRegistry reg_;
  ServerConfig server_{reg_};

  std::string Marker(RegKey key) {
    char text[64] = {};
    uint32_t size = sizeof text;
    if (reg_.QueryValue(key, "Marker", nullptr, text, &size) != kRegSuccess) {
      return "<none>";
    }
    return text;
  }
};

TEST_F(OpenerTest, InvalidRequestsAreRefusedWithoutTouchingTheRegistry) {
  // Starts out holding the root key, so the check for an empty key below proves that a refused
  // request also drops what the caller held: OpenPath calls Receive before it looks at the path.
  ScopedKey key(reg_, reg_.Root());
  EXPECT_EQ(13, server_.OpenUserKey(&key, "sales", "anna", 2));
  EXPECT_FALSE(key);
  // The hive bit is masked off first, so 0x8002 is refused as 2. Codes are compared whole, not bit
  // by bit: 17 does not mean create plus full access.
  EXPECT_EQ(13, server_.OpenUserKey(&key, "sales", "anna", 0x8002));
  EXPECT_EQ(13, server_.OpenUserKey(&key, "sales", "anna", 17));
  EXPECT_EQ(13, server_.OpenUserKey(&key, "sales", "anna", 0x7FFF));
  // A missing name gives an empty path, which OpenPath refuses before it looks at the access code,
  // so create access cannot make a key from half a path.
  EXPECT_EQ(13, server_.OpenUserKey(&key, "sales", nullptr, kAccessCreate));
  EXPECT_EQ(13, server_.OpenUserKey(&key, nullptr, "anna", kAccessCreate));
  EXPECT_EQ(13, server_.OpenHostKey(&key, nullptr, kAccessCreate));
  EXPECT_EQ(13, server_.OpenAddressKey(&key, nullptr, kAccessCreate));
  EXPECT_EQ(13, server_.OpenPath("", kAccessCreate, &key));
  EXPECT_EQ(13, server_.OpenPath(nullptr, kAccessCreate, &key));
  // Nothing was created by any of them.
  ScopedKey software;
  // Create access also makes missing parents, so a single request that got through would have left
  // this key behind.
  EXPECT_EQ(kRegNotFound, reg_.OpenKey(reg_.Root(), "Software",
                                       RegAccess::kRead,
                                       software.Receive(reg_)));
}

TEST_F(OpenerTest, PathsOfFiveHundredTwelveCharactersCannotBeComposed) {
  // "Software\Orvane\Kestrix\Domains\" is 32 characters.
  ScopedKey key;
  // 32 + 479 characters and the terminator fill the 512 bytes exactly. "Not found" shows that the
  // path was composed and reached the registry.
  EXPECT_EQ(kRegNotFound,
            server_.OpenHostKey(&key, std::string(479, 'h').c_str(), 0));
  // One character more no longer fits, and the path comes back empty rather than cut, so create
  // access cannot make a key under a shortened name.
  EXPECT_EQ(13, server_.OpenHostKey(&key, std::string(480, 'h').c_str(), 0));
  EXPECT_EQ(13, server_.OpenHostKey(&key, std::string(480, 'h').c_str(),
                                    kAccessCreate));
}

TEST_F(OpenerTest, MissingKeysAreNotFound) {
  ScopedKey key;
  EXPECT_EQ(kRegNotFound, server_.OpenGlobalKey(&key, kAccessRead));
  EXPECT_EQ(kRegNotFound, server_.OpenHostKey(&key, "sales", kAccessFull));
  EXPECT_EQ(kRegNotFound, server_.OpenUserKey(&key, "sales", "anna", 0));
  EXPECT_EQ(kRegNotFound, server_.OpenAddressKey(&key, "10.0.0.1", 0));
}

TEST_F(OpenerTest, CreateMakesEveryMissingKeyOnTheWay) {
  ScopedKey key;
  ASSERT_EQ(kRegSuccess,
            server_.OpenUserKey(&key, "sales", "anna", kAccessCreate));
  // Created with full access.
  EXPECT_EQ(kRegSuccess, reg_.SetValue(key.get(), "Marker", kRegSz, "u", 2));
  // Key names match without regard to case, so this opens the key just created, as its marker
  // shows.
  ASSERT_EQ(kRegSuccess, server_.OpenUserKey(&key, "SALES", "Anna", 0));
  EXPECT_EQ("u", Marker(key.get()));
  // Only the user key was asked for; its host key exists because it was made on the way.
  ASSERT_EQ(kRegSuccess, server_.OpenHostKey(&key, "sales", kAccessRead));

  // The same in the mail-server hive.
  ASSERT_EQ(kRegSuccess, server_.OpenUserKey(&key, "sales", "anna",
                                             kAccessCreate | kMailHiveBit));
  ScopedKey mail;
  // Opened by its literal path, not through an opener, so an error in composing the path cannot
  // hide itself.
  EXPECT_EQ(kRegSuccess,
            reg_.OpenKey(reg_.Root(),
                         "Software\\Orvane\\Vessa\\Domains\\sales\\Users\\anna",
                         RegAccess::kRead, mail.Receive(reg_)));
}

TEST_F(OpenerTest, ReadAccessCannotWriteFullAccessCan) {
  fixture::MakeKey(reg_, fixture::kGlobal);
  ScopedKey key;
  ASSERT_EQ(kRegSuccess, server_.OpenGlobalKey(&key, kAccessRead));
  EXPECT_EQ(kRegAccessDenied,
            reg_.SetValue(key.get(), "Marker", kRegSz, "g", 2));
  ASSERT_EQ(kRegSuccess, server_.OpenGlobalKey(&key, kAccessFull));
  EXPECT_EQ(kRegSuccess, reg_.SetValue(key.get(), "Marker", kRegSz, "g", 2));
}

// The same address is a key in three places, each with its own marker, so a wrong hive or a wrong
// parent key shows up as the wrong text.
TEST_F(OpenerTest, HiveBitSelectsTheMailServerHive) {
  fixture::SetText(reg_, fixture::AddressPath("10.0.0.1"), "Marker", "addr");
  fixture::SetText(reg_, "Software\\Orvane\\Vessa\\Domains\\10.0.0.1",
                   "Marker", "mail");
  fixture::SetText(reg_, "Software\\Orvane\\Vessa\\Global", "Marker",
                   "mail global");
  fixture::SetText(reg_, fixture::HostPath("10.0.0.1"), "Marker", "host");

  ScopedKey key;
  ASSERT_EQ(kRegSuccess, server_.OpenAddressKey(&key, "10.0.0.1", 0));
  EXPECT_EQ("addr", Marker(key.get()));
  ASSERT_EQ(kRegSuccess,
            server_.OpenAddressKey(&key, "10.0.0.1", kMailHiveBit));
  EXPECT_EQ("mail", Marker(key.get()));
  ASSERT_EQ(kRegSuccess, server_.OpenGlobalKey(&key, kMailHiveBit));
  EXPECT_EQ("mail global", Marker(key.get()));
  ASSERT_EQ(kRegSuccess, server_.OpenHostKey(&key, "10.0.0.1", 0));
  EXPECT_EQ("host", Marker(key.get()));
}

}  // namespace
