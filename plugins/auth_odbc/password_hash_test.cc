// The PBKDF2 password hashes: the system's derivation against published
// test vectors, the text form against hashes made by another tool, and
// texts that are no such hash. Run on both platforms, so a hash made on one
// is known to verify on the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "password_hash.h"
#include "pbkdf2.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

TEST(Pbkdf2Test, MatchesThePublishedVectors) {
  // PBKDF2-HMAC-SHA-256 test vectors of RFC 7914, section 11.
  struct Vector {
    const char* password;
    const char* salt;
    uint32_t iterations;
    const char* key;
  } vectors[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const Vector& v : vectors) {
    uint8_t key[64];
    ASSERT_EQ(1, AuthPbkdf2Sha256(v.password, std::strlen(v.password),
                                  reinterpret_cast<const uint8_t*>(v.salt),
                                  std::strlen(v.salt), v.iterations, key,
                                  sizeof key));
    EXPECT_EQ(v.key, Hex(key, sizeof key)) << v.password;
  }
}

// Made by another PBKDF2 implementation (Python's hashlib) in the same text
// form.
constexpr const char* kFixedHash =
    "$pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw$"
    "yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ";
// Salt and key use '.' and '/', the password 8-bit characters.
constexpr const char* kFixedHash8Bit =
    "$pbkdf2-sha256$600000$..................../w$"
    "pT6cNx3J.rc9yRaz5/SOHuu.fZLTBKGkoI0yvWW9Lco";

TEST(PasswordHashTest, WritesAndReadsTheCommonTextForm) {
  unsigned char salt[16];
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<unsigned char>(i);
  char hash[PASSWORD_HASH_TEXT_SIZE];
  ASSERT_EQ(1, MakePasswordHashWith("correct horse", salt, sizeof salt, 1000,
                                    hash));
  EXPECT_STREQ(kFixedHash, hash);

  EXPECT_EQ(1, CheckPasswordHash("correct horse", kFixedHash));
  EXPECT_EQ(0, CheckPasswordHash("correct horsf", kFixedHash));
  EXPECT_EQ(0, CheckPasswordHash("", kFixedHash));
  EXPECT_EQ(1, CheckPasswordHash("p\xe4ss w\xf6rd!", kFixedHash8Bit));
  EXPECT_EQ(0, CheckPasswordHash("p\xe4ss w\xf6rd", kFixedHash8Bit));
}

TEST(PasswordHashTest, NewHashesHaveTheirOwnSaltAndFullCost) {
  char first[PASSWORD_HASH_TEXT_SIZE];
  char second[PASSWORD_HASH_TEXT_SIZE];
  ASSERT_EQ(1, MakePasswordHash("same", first));
  ASSERT_EQ(1, MakePasswordHash("same", second));
  EXPECT_NE(std::string(first), std::string(second));
  EXPECT_EQ(0u, std::string(first).rfind("$pbkdf2-sha256$600000$", 0)) << first;
  // (That they verify is checked through the library: each costs seconds
  // under Wine.)
}

TEST(PasswordHashTest, RefusesTextsThatAreNoSuchHash) {
  const std::string key = "$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ";
  const std::string salt = "$AAECAwQFBgcICQoLDA0ODw";
  const std::vector<std::string> texts = {
      "",
      "correct horse",
      "$pbkdf2-sha512$1000" + salt + key,
      "$pbkdf2-sha256$" + salt + key,                     // no iterations
      "$pbkdf2-sha256$0" + salt + key,                    // none at all
      "$pbkdf2-sha256$01000" + salt + key,                // leading zero
      "$pbkdf2-sha256$99999999999" + salt + key,          // beyond 10 digits
      "$pbkdf2-sha256$10000001" + salt + key,             // above the bound
      "$pbkdf2-sha256$1000" + key,                        // no salt
      "$pbkdf2-sha256$1000" + salt,                       // no key
      "$pbkdf2-sha256$1000" + salt + "$yRTMTwbMbo9G0Vfj", // key cut short
      "$pbkdf2-sha256$1000$AAEC+wQFBgcICQoLDA0ODw" + key, // '+' is no digit
      "$pbkdf2-sha256$1000$A" + key,                      // a lone digit
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(0, CheckPasswordHash("correct horse", text.c_str())) << text;
  }
}

// An iteration count outside 1..10,000,000 never verifies, however it is
// written. Each key is the right one for the count a careless reader would
// take (the digits modulo 2^32, or without their sign), so a parser that
// wraps or skips a sign lets the text through.
TEST(PasswordHashTest, RefusesIterationCountsOutsideTheBounds) {
  unsigned char salt[16];
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<unsigned char>(i);
  struct Case {
    const char* count;  // the iteration field as stored
    unsigned wrapped;   // the count it would wrap to (0: none)
  } cases[] = {
      {"4294977296", 10000},           // 2^32 + 10,000
      {"4294967297", 1},               // 2^32 + 1
      {"18446744073709551617", 1},     // 2^64 + 1
      {"8589944592", 10000},           // 2^33 + 10,000
      {"+1000", 1000},
      {"-1000", 1000},
      {"", 0},
      {"0", 0},
      {"10000001", 0},                 // just above the bound
      {"99999999999999999999999", 0},
  };
  for (const Case& c : cases) {
    char made[PASSWORD_HASH_TEXT_SIZE];
    ASSERT_EQ(1, MakePasswordHashWith("correct horse", salt, sizeof salt,
                                      c.wrapped != 0 ? c.wrapped : 1, made));
    // "$pbkdf2-sha256$N$SALT$KEY" with N replaced by the case's count.
    std::string text = made;
    size_t start = std::strlen("$pbkdf2-sha256$");
    text.replace(start, text.find('$', start) - start, c.count);
    EXPECT_EQ(0, CheckPasswordHash("correct horse", text.c_str())) << text;
  }
  // A count within the bounds, written plainly, still verifies.
  char bound[PASSWORD_HASH_TEXT_SIZE];
  ASSERT_EQ(1, MakePasswordHashWith("x", salt, sizeof salt, 10000, bound));
  EXPECT_EQ(1, CheckPasswordHash("x", bound));
}

}  // namespace
