/*
 * Checks the value readers of config/reg_values.h at the edges of their buffers: text, 32-bit
 * numbers, text lists and the test for a usable address. Each registry table stores raw bytes in a
 * fresh MemoryRegistry, opens the key and reads the value into a destination with known contents.
 * The checks then cover both the returned result and what the destination holds, since a refused
 * value must leave a field as it was.
 */
#include "config/reg_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/registry_fixture.h"
#include "platform/testing/memory_registry.h"

namespace {

constexpr char kKey[] = "Software\\Orvane\\Kestrix\\Global";

// Opens kKey of `reg` for reading.
ScopedKey OpenTestKey(MemoryRegistry& reg) {
  // Creates the key when a case stored nothing, so a missing value is tested on an open key and
  // not on a null one. Values written earlier stay readable.
  fixture::MakeKey(reg, kKey);
  ScopedKey key;
  reg.OpenKey(reg.Root(), kKey, RegAccess::kRead, key.Receive(reg));
  return key;
}

struct TextCase {
  const char* label;
  std::string stored;  // bytes stored as they are (no NUL added)
  bool present;
  size_t fieldSize;
  bool taken;
  std::string expected;  // the field afterwards
};

// With a field of 8 bytes, "abcdefg" and its NUL fit exactly. "abcdefgh" without a NUL also reads
// 8 bytes but leaves no room for the terminator, so it is refused and not cut.
TEST(ReadTextValueTest, Table) {
  const TextCase cases[] = {
      {"text with its terminator", std::string("abc", 4), true, 8, true,
       "abc"},
      {"terminator on the field's last byte", std::string("abcdefg", 8), true,
       8, true, "abcdefg"},
      {"one byte too long", std::string("abcdefgh", 9), true, 8, false,
       "old"},
      {"no terminator, room for one", "abc", true, 8, true, "abc"},
      {"no terminator, field full", "abcdefgh", true, 8, false, "old"},
      {"empty value", "", true, 8, true, ""},
      {"missing value", "", false, 8, false, "old"},
  };
  for (const TextCase& c : cases) {
    MemoryRegistry reg;
    // A missing value and an empty one differ: the first fails and keeps "old", the second
    // succeeds with 0 bytes and makes the field empty.
    if (c.present) {
      fixture::SetBytes(reg, kKey, "V", kRegSz, c.stored.data(),
                        c.stored.size());
    }
    ScopedKey key = OpenTestKey(reg);
    // One byte more than the reader is told about; the 'Z' in it must survive, which shows that
    // nothing was written past the field.
    std::vector<char> field(c.fieldSize + 1, 'Z');
    std::string old = "old";
    std::copy(old.c_str(), old.c_str() + old.size() + 1, field.begin());
    EXPECT_EQ(c.taken, ReadTextValue(reg, key.get(), "V", field.data(), c.fieldSize))
        << c.label;
    EXPECT_EQ(c.expected, std::string(field.data())) << c.label;
    EXPECT_EQ('Z', field[c.fieldSize]) << c.label;
  }
}

struct NumberCase {
  const char* label;
  std::vector<unsigned char> stored;
  uint32_t type;
  bool taken;
  uint32_t expected;
};

TEST(ReadNumberValueTest, Table) {
  const NumberCase cases[] = {
      {"four bytes, little-endian", {0x78, 0x56, 0x34, 0x12}, kRegDword, true,
       0x12345678},
      {"type not examined", {'A', 'B', 0, 0}, kRegSz, true, 0x4241},
      {"two bytes zero-extended", {0x01, 0x80}, kRegBinary, true, 0x8001},
      {"eight bytes do not fit", {1, 0, 0, 0, 0, 0, 0, 0}, kRegQword, false,
       7},
  };
  for (const NumberCase& c : cases) {
    MemoryRegistry reg;
    fixture::SetBytes(reg, kKey, "N", c.type, c.stored.data(),
                      c.stored.size());
    ScopedKey key = OpenTestKey(reg);
    // The refused 8-byte value starts with 1, so a read that kept only its low 4 bytes would leave
    // 1 here instead of 7.
    uint32_t field = 7;
    EXPECT_EQ(c.taken, ReadNumberValue(reg, key.get(), "N", &field)) << c.label;
    EXPECT_EQ(c.expected, field) << c.label;
  }
  MemoryRegistry reg;
  ScopedKey key = OpenTestKey(reg);
  uint32_t field = 7;
  EXPECT_FALSE(ReadNumberValue(reg, key.get(), "missing", &field));
  EXPECT_EQ(7u, field);
}

struct ListCase {
  const char* label;
  std::string stored;
  size_t bufferSize;
  bool taken;
  std::vector<std::string> entries;
};

TEST(MultiStringValueTest, Table) {
  using std::string;
  // The lengths are given because a string built from a bare literal would stop at the first NUL.
  // The literals are split after "a\0" because "\010" would be read as one octal escape,
  // swallowing the first digits of the address.
  const ListCase cases[] = {
      {"entries and the closing empty one", string("10.0.0.1\0a\0\0", 13), 64,
       true, {"10.0.0.1", "a"}},
      {"no closing empty entry", string("10.0.0.1\0a\0", 11), 64, true,
       {"10.0.0.1", "a"}},
      {"an empty entry ends the list", string("a\0\0b\0\0", 6), 64, true,
       {"a"}},
      {"empty value", string(), 64, true, {}},
      {"last entry unterminated, room after it", string("a\0" "10.1.2.30", 11),
       64, true, {"a", "10.1.2.30"}},
      {"fills the buffer exactly, terminated", string("a\0" "10.1.2.30\0", 12),
       12, true, {"a", "10.1.2.30"}},
      // Its terminator does not fit: cutting the last entry would make
      // 10.1.2.30 read as 10.1.2.3, another address.
      {"fills the buffer, last entry unterminated",
       string("a\0" "10.1.2.30", 11), 11, false, {}},
      {"larger than the buffer", string("a\0" "10.1.2.30\0\0", 13), 12, false,
       {}},
  };
  for (const ListCase& c : cases) {
    MemoryRegistry reg;
    fixture::SetBytes(reg, kKey, "L", kRegMultiSz, c.stored.data(),
                      c.stored.size());
    ScopedKey key = OpenTestKey(reg);
    // The buffer has exactly the size passed to Read, so 11 unterminated bytes in 11 fail while 12
    // terminated bytes in 12 succeed.
    std::vector<char> buffer(c.bufferSize);
    MultiStringValue list;
    EXPECT_EQ(c.taken, list.Read(reg, key.get(), "L", buffer.data(), buffer.size()))
        << c.label;
    std::vector<string> got;
    // Runs after a failed Read too: Read drops its buffer first, so Next returns null at once and
    // the list stays empty.
    for (const char* e = list.Next(); e != nullptr; e = list.Next()) {
      got.push_back(e);
    }
    EXPECT_EQ(c.entries, got) << c.label;
  }
}

TEST(IsUsableAddressTest, Table) {
  const struct {
    const char* entry;
    bool usable;
  } cases[] = {
      {"10.1.2.3", true}, {"1.2.3.4", true},  {"0.0.0.0", false},
      {"1.2.34", false},  {"", false},        {nullptr, false},
      {"0.0.0.00", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.usable, IsUsableAddress(c.entry))
        << (c.entry ? c.entry : "(null)");
  }
}

}  // namespace
