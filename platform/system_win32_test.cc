// Windows system services (run under Wine in the cross build).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/system.h"

namespace {

// GetTempPathA ends its result with a backslash, so the name is appended directly. The process id
// keeps test processes running at the same time apart. The caller must empty and remove the
// directory.
std::string MakeTempDir() {
  char base[kMaxPath];
  DWORD n = GetTempPathA(sizeof base, base);
  EXPECT_GT(n, 0u);
  std::string dir = std::string(base) + "dovrelin-test-" +
                    std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

// `context` must point to the map that receives the entries; a name reported twice would leave a
// single entry.
void Collect(const char* name, DirEntryKind kind, void* context) {
  (*static_cast<std::map<std::string, DirEntryKind>*>(context))[name] = kind;
}

TEST(SystemWin32Test, PathsUseBackslashAndAcceptSlash) {
  EXPECT_EQ('\\', PathSeparator());
  EXPECT_TRUE(IsPathSeparator('\\'));
  EXPECT_TRUE(IsPathSeparator('/'));
  EXPECT_FALSE(IsPathSeparator(':'));

  char buf[kMaxPath];
  // "x\.." cancels out and "." drops away, leaving the 10 characters of C:\ftp\pub. A result that
  // fits is counted without its terminator.
  ASSERT_EQ(std::strlen("C:\\ftp\\pub"), GetFullPath("C:\\ftp\\x\\..\\.\\pub", sizeof buf, buf));
  EXPECT_STREQ("C:\\ftp\\pub", buf);
  char small[4] = "xx";
  // When the buffer is too small the result is the size needed with the terminator, here 11
  // against 4, so a caller detects it by comparing the result with the size passed.
  EXPECT_EQ(std::strlen("C:\\ftp\\pub") + 1, GetFullPath("C:/ftp/pub", sizeof small, small));
  EXPECT_EQ(0u, GetFullPath("", sizeof buf, buf));

  size_t length = GetProgramPath(buf, sizeof buf);
  // Must stop the test on failure, since the next check reads four characters back from the end.
  ASSERT_GT(length, 4u);
  EXPECT_EQ(0, _stricmp(buf + length - 4, ".exe"));
  EXPECT_EQ(0u, GetProgramPath(buf, 3));
}

TEST(SystemWin32Test, PlatformAnswers) {
  EXPECT_EQ(kPlatformWindowsNt, GetPlatformId());
  // The status keeps its full value here; cut to eight bits, 300 would become 44.
  EXPECT_EQ(300, ExitStatusFor(300));
  EXPECT_EQ(0, ExitStatusFor(0));
  const unsigned char expected[4] = {10, 1, 2, 3};
  uint32_t address = InetAddr("10.1.2.3");
  // Compares bytes in memory, so the address must be in network order, 10 first, whatever the
  // host's byte order.
  EXPECT_EQ(0, std::memcmp(&address, expected, 4));
  EXPECT_EQ(kInaddrNone, InetAddr("host.example"));

  unsigned char random[64] = {};
  ASSERT_TRUE(SecureRandomBytes(random, sizeof random));
  int nonZero = 0;
  for (unsigned char c : random) nonZero += c != 0;
  EXPECT_GT(nonZero, 0);
}

TEST(SystemWin32Test, ConversionsStopAtTheBuffer) {
  uint16_t wide[4];
  // The capacity counts UTF-16 units including the terminator: 4 leaves room for "abc".
  EXPECT_EQ(3u, AnsiToUtf16("abcdef", wide, 4));
  EXPECT_EQ('c', wide[2]);
  EXPECT_EQ(0, wide[3]);
  char narrow[8];
  const uint16_t text[] = {'j', 'o', 'h', 'n', 0};
  EXPECT_EQ(4u, Utf16ToAnsi(text, narrow, sizeof narrow));
  EXPECT_STREQ("john", narrow);
  EXPECT_EQ(1u, Utf16ToAnsi(text, narrow, 2));
  EXPECT_STREQ("j", narrow);
  EXPECT_EQ(0u, AnsiToUtf16(nullptr, wide, 4));
  // wide[0] still held 'a' from the first conversion, so this shows that null input also writes a
  // terminator.
  EXPECT_EQ(0, wide[0]);
}

TEST(SystemWin32Test, ListsAndRemovesEntriesWithoutFollowingLinks) {
  std::string dir = MakeTempDir();
  std::string sub = dir + "\\sub";
  std::string file = dir + "\\file.txt";
  std::string target = dir + "\\target";
  std::string kept = target + "\\kept.txt";
  std::string link = dir + "\\link";
  ASSERT_TRUE(MakeDirectory(sub.c_str()));
  EXPECT_FALSE(MakeDirectory(sub.c_str()));
  ASSERT_TRUE(MakeDirectory(target.c_str()));
  for (const std::string& path : {file, kept}) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // The file was opened without sharing, so a handle left open would make the later removals
    // fail.
    CloseHandle(h);
  }
  // Wine answers success without making the link; the link part runs only
  // where links can be made (0x2: no elevation needed).
  bool haveLink = CreateSymbolicLinkA(link.c_str(), target.c_str(),
                                      SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2) != 0 &&
                  GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES;

  std::map<std::string, DirEntryKind> seen;
  ASSERT_TRUE(ListDirectory(dir.c_str(), Collect, &seen));
  EXPECT_EQ(DirEntryKind::kDirectory, seen["sub"]);
  EXPECT_EQ(DirEntryKind::kFile, seen["file.txt"]);
  EXPECT_EQ(DirEntryKind::kDirectory, seen["target"]);
  // Looking up seen[...] inserts a missing name, so without a link this count catches only extra
  // entries, such as ".", ".." or kept.txt from inside target.
  EXPECT_EQ(haveLink ? 4u : 3u, seen.size());
  if (haveLink) {
    EXPECT_EQ(DirEntryKind::kLink, seen["link"]);
    EXPECT_TRUE(RemoveFileOrLink(link.c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(link.c_str()));
    // Removing the link must leave the directory it points to, and its contents, in place.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(kept.c_str()));
  }

  // Refused while kept.txt is inside; the removals below therefore take files first, then their
  // directories.
  EXPECT_FALSE(RemoveEmptyDirectory(target.c_str()));
  EXPECT_TRUE(RemoveFileOrLink(kept.c_str()));
  EXPECT_TRUE(RemoveFileOrLink(file.c_str()));
  EXPECT_FALSE(RemoveFileOrLink(file.c_str()));
  EXPECT_TRUE(RemoveEmptyDirectory(target.c_str()));
  EXPECT_TRUE(RemoveEmptyDirectory(sub.c_str()));
  seen.clear();
  EXPECT_TRUE(ListDirectory(dir.c_str(), Collect, &seen));
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(RemoveEmptyDirectory(dir.c_str()));
  // A missing directory is a failure, whereas the empty one above listed successfully with no
  // entries.
  EXPECT_FALSE(ListDirectory(dir.c_str(), Collect, &seen));
}

}  // namespace
