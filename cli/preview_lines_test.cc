// The lines of a dry run: how each stored form is shown, a password never,
// and a value written more than once as its first and last form.
#include "cli/preview_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

HeldChange Set(const char* name, bool hadOld, uint32_t oldType,
               const std::string& oldData, uint32_t type,
               const std::string& data) {
  HeldChange c;
  c.kind = HeldChange::Kind::kSetValue;
  c.key = "Users\\anna";
  c.value = name;
  c.hadOld = hadOld;
  c.oldType = oldType;
  c.oldData = oldData;
  c.newType = type;
  c.newData = data;
  return c;
}

const std::string kFour("\x04\0\0\0", 4);
const std::string kTen("\x0a\0\0\0", 4);
const std::string kBig("\x00\x02\x00\x80", 4);  // 2147484160 unsigned

TEST(PreviewLinesTest, EachFormIsShownAndAPasswordOnlyAsChanged) {
  HeldChange removed;
  removed.kind = HeldChange::Kind::kDeleteValue;
  removed.value = "Dir";
  removed.hadOld = true;
  removed.oldType = kRegSz;
  removed.oldData = std::string("/srv\0", 5);
  const std::vector<HeldChange> held = {
      Set("FullName", true, kRegSz, std::string("Anna\0", 5), kRegSz,
          std::string("Anna B\0", 7)),
      Set("password", true, kRegSz, std::string("AAold\0", 6), kRegSz,
          std::string("AAnew\0", 6)),
      Set("FtpFlags", false, kRegNone, "", kRegDword, kBig),
      Set("Blob", false, kRegNone, "", kRegBinary, std::string("\x01\xff", 2)),
      removed,
  };
  EXPECT_EQ(
      "  FullName: \"Anna\" -> \"Anna B\"\n"
      "  password: changed\n"
      "  FtpFlags: (none) -> 2147484160\n"
      "  Blob: (none) -> hex:01,ff\n"
      "  Dir: \"/srv\" -> (none)\n",
      PreviewLines(ValueChangesOf(held, 0)));
}

// Only the writes from `from` on count; a value written twice shows its
// first old and last new form, and one written back to its form none.
TEST(PreviewLinesTest, AValueWrittenTwiceShowsItsFirstAndLastForm) {
  const std::vector<HeldChange> held = {
      Set("FtpMaxFiles", true, kRegDword, kFour, kRegDword, kTen),
      Set("FtpMaxFiles", true, kRegDword, kTen, kRegDword, kFour),
      Set("FtpMaxSpace", false, kRegNone, "", kRegSz, std::string("5\0", 2)),
      Set("ftpmaxspace", true, kRegSz, std::string("5\0", 2), kRegSz,
          std::string("7\0", 2)),
  };
  EXPECT_EQ("  FtpMaxSpace: (none) -> \"7\"\n",
            PreviewLines(ValueChangesOf(held, 0)));
  EXPECT_EQ("  FtpMaxFiles: 10 -> 4\n  FtpMaxSpace: (none) -> \"7\"\n",
            PreviewLines(ValueChangesOf(held, 1)));
}

TEST(PreviewLinesTest, TheJsonMemberComesLastInTheObject) {
  const std::vector<HeldChange> held = {
      Set("Password", false, kRegNone, "", kRegSz, std::string("AAx\0", 4)),
      Set("FtpMaxFiles", true, kRegDword, kFour, kRegDword, kTen),
  };
  EXPECT_EQ(
      "{\"a\":1,\"changes\":[{\"value\":\"Password\",\"changed\":true},"
      "{\"value\":\"FtpMaxFiles\",\"old\":\"4\",\"new\":\"10\"}]}\n",
      WithJsonChanges("{\"a\":1}\n", ValueChangesOf(held, 0)));
}

}  // namespace
