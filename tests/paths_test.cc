/*
 * Checks path clean-up, the tracked working directory, the directory stack and small file queries
 * against a real temporary tree. The working directory belongs to the whole process, so the
 * fixture notes it at the start and returns to it at the end. Tests that use the stack pop as
 * often as they push and finish at depth 0, because the next test in the same process would
 * otherwise inherit the rest.
 */
#include "paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "status.h"

// The result always starts with a slash, and ".." at the root stays there, so "/a/../../b" gives
// "/b". A leading "/temp" is dropped when something follows it; alone, or in capitals, it is kept.
TEST(NormalizePath, ComponentsDotsAndTheTempRule) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/./b/../d", "/a/d"}, {"/..", "/"},           {"//x//y/", "/x/y"}, {"", "/"},
      {"/temp/x", "/x"},       {"/TEMP/x", "/TEMP/x"}, {"/temp", "/temp"},  {"a/b", "/a/b"},
      {"/a/../../b", "/b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, normalize_path(c.in));
  }
}

class DirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = current_dir();
    root_ = make_temp_dir("tqpaths");
    ASSERT_FALSE(root_.empty());
  }
  // The process must leave the temporary tree before it is removed, and the next test must not
  // start in a deleted directory.
  void TearDown() override {
    ASSERT_EQ(0, chdir(start_.c_str()));
    remove_tree(root_);
  }
  std::string start_, root_;
};

// A failed change leaves the tracked path as it was, so it keeps naming the directory the process
// is really in.
TEST_F(DirTest, ChangeDirTracksAbsoluteAndRelativeEntries) {
  EXPECT_EQ(0, change_dir(static_cast<const char*>(nullptr)));
  EXPECT_EQ("", tracked_dir());
  ASSERT_EQ(0, mkdir((root_ + "/MR").c_str(), 0755));
  EXPECT_EQ(0, change_dir(root_));
  EXPECT_EQ(normalize_path(root_), tracked_dir());
  EXPECT_EQ(0, change_dir("MR"));
  EXPECT_EQ(normalize_path(root_) + "/MR", tracked_dir());
  EXPECT_EQ(-1, change_dir("missing"));
  EXPECT_EQ(normalize_path(root_) + "/MR", tracked_dir());
  EXPECT_EQ(0, change_dir(""));  // re-enters the tracked directory
  EXPECT_EQ(0, change_dir("/"));
  EXPECT_EQ("/", tracked_dir());
  EXPECT_EQ("/", current_dir());
}

// Pushes past the limit report an error and stay put, but they still count, so callers can pop
// once for each push without checking the result.
TEST_F(DirTest, StackEnters99DirectoriesAndThe100thOverflows) {
  ASSERT_EQ(0, change_dir(root_));
  std::string path = root_;
  for (int i = 0; i < 100; ++i) {
    path += "/d";
    ASSERT_EQ(0, mkdir(path.c_str(), 0755));
  }
  // Taken from current_dir, as is the value it is compared with at the end, so both have the same
  // form.
  const std::string real_root = current_dir();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 99; ++i) push_dir("d");
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  const std::string deepest = current_dir();
  testing::internal::CaptureStderr();
  push_dir("d");
  EXPECT_EQ("Directory stack overflow\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(deepest, current_dir());
  push_dir("d");  // past a full stack: still paired with one pop
  EXPECT_EQ(101, dir_stack_depth());
  // These two pops belong to the two pushes that did not fit, so the directory does not change.
  // The 99 after them walk back to the start.
  pop_dir();
  pop_dir();
  EXPECT_EQ(deepest, current_dir());
  for (int i = 0; i < 99; ++i) pop_dir();
  EXPECT_EQ(real_root, current_dir());
  EXPECT_EQ(0, dir_stack_depth());
}

// Popping an empty stack reports the error and leaves the depth at 0, as the depth of 1 after the
// failed push shows. That push needs its pop although no directory was entered.
TEST_F(DirTest, UnderflowAndAFailedPushStayPaired) {
  ASSERT_EQ(0, change_dir(root_));
  const std::string here = current_dir();
  testing::internal::CaptureStderr();
  pop_dir();
  EXPECT_EQ("Directory stack underflow\n", testing::internal::GetCapturedStderr());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(push_dir("nowhere"));
  EXPECT_EQ("Could not cd to nowhere\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(1, dir_stack_depth());
  pop_dir();
  EXPECT_EQ(here, current_dir());
  EXPECT_EQ(0, dir_stack_depth());
}

// A name that does not exist is still joined to the current directory. relative_path keeps the
// leading slash of the remainder and gives an empty string when the first path does not lie below
// the second.
TEST_F(DirTest, AbsolutePathLeavesDirectoryAndStackAsTheyWere) {
  ASSERT_EQ(0, mkdir((root_ + "/sub").c_str(), 0755));
  write_file(root_ + "/sub/file", "x");
  ASSERT_EQ(0, change_dir(root_));
  const std::string here = current_dir();
  EXPECT_EQ(here + "/sub", absolute_path("sub"));
  EXPECT_EQ(here + "/sub/file", absolute_path("sub/file"));
  EXPECT_EQ(here + "/loose", absolute_path("loose"));
  EXPECT_EQ("/etc", absolute_path("/etc"));
  EXPECT_EQ(here, current_dir());
  EXPECT_EQ(0, dir_stack_depth());
  EXPECT_EQ(here + "/sub", absolute_dir("sub/file"));
  EXPECT_EQ("/file", relative_path("sub/file", "sub"));
  EXPECT_EQ("", relative_path("sub", "sub/file"));
}

TEST(BaseName, AfterTheLastSeparator) {
  EXPECT_STREQ("name", base_name("name"));
  EXPECT_STREQ("", base_name("/a/b/"));
  EXPECT_STREQ("tqMove", base_name("/usr/local/bin/tqMove"));
}

TEST_F(DirTest, FileKindsExistenceAndComparison) {
  write_file(root_ + "/a", "same");
  write_file(root_ + "/b", "same");
  // Same length as the other two and different in the last byte, so a comparison by size or by the
  // first bytes would not tell them apart.
  write_file(root_ + "/c", "samE");
  EXPECT_EQ(0, file_kind(root_ + "/missing"));
  // These are the file type bits of st_mode: directory, regular file and character device; a
  // missing file gives 0.
  EXPECT_EQ(0x4000, file_kind(root_));
  EXPECT_EQ(0x8000, file_kind(root_ + "/a"));
  EXPECT_EQ(0x2000, file_kind("/dev/null"));
  EXPECT_EQ(1, file_exists(root_));
  EXPECT_EQ(0, file_exists(root_ + "/missing"));
  EXPECT_EQ(1, files_identical(root_ + "/a", root_ + "/b"));
  EXPECT_EQ(0, files_identical(root_ + "/a", root_ + "/c"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(EXIT_FAILED, files_identical(root_ + "/a", root_ + "/missing"));
  EXPECT_EQ("Can't open\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(1, is_reserved_name("MR"));
  EXPECT_EQ(0, is_reserved_name("mr"));
}

TEST_F(DirTest, PermissionRoutinesChangeTheBits) {
  const std::string f = root_ + "/f";
  write_file(f, "x");
  // Sets the mode outright, so the umask has no part in the result.
  ASSERT_EQ(0, chmod(f.c_str(), 0644));
  struct stat st;
  make_read_only(f);
  ASSERT_EQ(0, stat(f.c_str(), &st));
  EXPECT_EQ(0444, st.st_mode & 0777);
  make_writable(f);
  ASSERT_EQ(0, stat(f.c_str(), &st));
  // Write permission is given to owner, group and others, so the file does not go back to its
  // earlier 0644.
  EXPECT_EQ(0666, st.st_mode & 0777);
  testing::internal::CaptureStderr();
  add_read_permission(root_ + "/missing");
  EXPECT_EQ("Could not stat file\n", testing::internal::GetCapturedStderr());
}
