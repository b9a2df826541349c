// Links inside a user's directory, made with the POSIX calls (this file is
// built on POSIX systems only).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "users/user_account.h"

namespace {

// Each test gets a fresh base directory with two siblings: "joe", the tree to delete, and
// "outside", which the links point to and which must survive.
class DeleteTreeLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "dovrelin_links_XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs the string's own buffer, and base_
    // is copied only afterwards.
    ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
    base_ = pattern;
    outside_ = base_ + "/outside";
    tree_ = base_ + "/joe";
    ASSERT_EQ(0, mkdir(outside_.c_str(), 0700));
    ASSERT_EQ(0, mkdir((outside_ + "/inner").c_str(), 0700));
    Write(outside_ + "/keep.txt");
    Write(outside_ + "/inner/keep2.txt");
    ASSERT_EQ(0, mkdir(tree_.c_str(), 0700));
    ASSERT_EQ(0, mkdir((tree_ + "/sub").c_str(), 0700));
    Write(tree_ + "/a.txt");
  }
  // Cleans up with the function under test, so a test must leave everything below base_ removable.
  void TearDown() override { DeleteDirectoryTree(base_.c_str()); }

  static void Write(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    // A failure here returns from Write only; the calling test records it and runs on.
    ASSERT_NE(nullptr, f);
    std::fputs("data", f);
    std::fclose(f);
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a dangling link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
  }
  void ExpectOutsideIntact() {
    EXPECT_TRUE(Exists(outside_ + "/keep.txt"));
    EXPECT_TRUE(Exists(outside_ + "/inner/keep2.txt"));
  }

  std::string base_, outside_, tree_;
};

TEST_F(DeleteTreeLinkTest, LinksInsideAreRemovedNotFollowed) {
  // Four cases: a directory link at the top, one a level down, a file link, and a link without a
  // target.
  ASSERT_EQ(0, symlink(outside_.c_str(), (tree_ + "/dirlink").c_str()));
  ASSERT_EQ(0, symlink(outside_.c_str(), (tree_ + "/sub/deeplink").c_str()));
  ASSERT_EQ(0, symlink((outside_ + "/keep.txt").c_str(),
                       (tree_ + "/filelink").c_str()));
  ASSERT_EQ(0, symlink("/nonexistent/target", (tree_ + "/dangling").c_str()));
  // The result is 1 only if the emptied directory itself could be removed, so no link may be left
  // in it.
  EXPECT_EQ(1, DeleteDirectoryTree(tree_.c_str()));
  EXPECT_FALSE(Exists(tree_));
  ExpectOutsideIntact();
}

TEST_F(DeleteTreeLinkTest, ALinkAsTheDirectoryItselfIsRemovedAsALink) {
  std::string link = base_ + "/linked";
  ASSERT_EQ(0, symlink(outside_.c_str(), link.c_str()));
  EXPECT_EQ(1, DeleteDirectoryTree(link.c_str()));
  EXPECT_FALSE(Exists(link));
  ExpectOutsideIntact();
  // Also when the path ends in a separator.
  ASSERT_EQ(0, symlink(outside_.c_str(), link.c_str()));
  // IsLink strips the trailing separator first; with it, the system would resolve the path to the
  // target directory.
  EXPECT_EQ(1, DeleteDirectoryTree((link + "/").c_str()));
  EXPECT_FALSE(Exists(link));
  ExpectOutsideIntact();
}

TEST_F(DeleteTreeLinkTest, AnEntryThatCannotGoKeepsTheDirectory) {
  // A read-only subdirectory's file cannot be removed (unless running as
  // root, where the removal simply succeeds).
  if (geteuid() == 0) GTEST_SKIP() << "root removes anything";
  Write(tree_ + "/sub/locked.txt");
  // Mode 0500 still lets the directory be listed, but nothing in it can be unlinked.
  ASSERT_EQ(0, chmod((tree_ + "/sub").c_str(), 0500));
  // "sub" stays because it is not empty, which in turn keeps "joe", hence 0.
  EXPECT_EQ(0, DeleteDirectoryTree(tree_.c_str()));
  EXPECT_TRUE(Exists(tree_ + "/sub/locked.txt"));
  EXPECT_FALSE(Exists(tree_ + "/a.txt"));  // the rest went on
  // Gives back write permission so that TearDown can remove the rest.
  chmod((tree_ + "/sub").c_str(), 0700);
}

}  // namespace
