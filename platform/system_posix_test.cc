// Tests of the POSIX system services that the other tests do not reach:
// the mode of a file written for its user alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/system.h"
#include "tests/unique_temp_path.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// Whatever the umask, and whatever mode a file of that name had: 0600,
// holding exactly the bytes, and nothing left beside it.
TEST(WritePrivateFile, IsForItsUserAloneWhateverWasThere) {
  const std::string dir = UniqueTempPath("private");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  const std::string path = dir + "/secrets.reg";
  std::FILE* old = std::fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, old);
  std::fputs("an older and longer text", old);
  std::fclose(old);
  ASSERT_EQ(0, chmod(path.c_str(), 0666));

  const mode_t umaskBefore = umask(0);
  std::string why;
  const bool written =
      WritePrivateFile(path.c_str(), "new\n", FileContent::kText, &why);
  umask(umaskBefore);
  ASSERT_TRUE(written) << why;
  EXPECT_EQ(0600u, ModeOf(path));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  char buf[64] = {};
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ("new\n", std::string(buf, n));

  // Into a directory that is not there: false with the reason, nothing made.
  EXPECT_FALSE(WritePrivateFile((dir + "/no/such.reg").c_str(), "x",
                                FileContent::kBinary, &why));
  EXPECT_EQ("no such file or directory", why);

  std::remove(path.c_str());
  EXPECT_EQ(0, rmdir(dir.c_str())) << "something was left in the directory";
}

}  // namespace
