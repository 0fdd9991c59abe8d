// The run-long state code table must answer exactly as state_code does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "paths.h"
#include "project.h"
#include "state_codes.h"
#include "status.h"

namespace {

// The MR directory is not made in SetUp, so that a test can begin without it; the others call
// make_mr() first.
class StateCodeCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("tqstatecache");
    master_path = root_;
    // Kept so that tests can check that a lookup, which changes directory to read Life.cycle,
    // comes back to where it started.
    start_ = current_dir();
  }
  void TearDown() override { remove_tree(root_); }
  void make_mr() { ASSERT_EQ(0, mkdir((root_ + "/MR").c_str(), 0755)); }
  std::string root_, start_;
};

TEST_F(StateCodeCacheTest, AnswersAsStateCodeDoes) {
  make_mr();
  // Doubled names, a built-in name, an empty line and a line in two pieces.
  write_file(root_ + "/MR/Life.cycle",
             "Assigned\nTesting phase two\n\n  Review extra\nclosed\nOpen\n"
             "Assigned\n" +
                 std::string(2047, 'x') + "Tail\nLast\n");
  state_code_cache cache;
  for (const char* name :
       {"Assigned", "Testing", "Review", "closed", "Open", "Closed", "_DELETED_", "_SOLVED_",
        "_REQUEST_", "Testing phase", "", "Nope", "Tail", "Last", "x"}) {
    SCOPED_TRACE(name);
    // state_code serves as the reference, so the two must agree on odd names as well, such as
    // "Tail" from the overlong line.
    EXPECT_EQ(state_code(name), cache.code(name));
  }
  EXPECT_EQ(5, cache.code("Review"));
  EXPECT_EQ(start_, current_dir());
  EXPECT_EQ(0, dir_stack_depth());
}

TEST_F(StateCodeCacheTest, ReadsLifeCycleOnceForTheRun) {
  make_mr();
  write_file(root_ + "/MR/Life.cycle", "Assigned\nReview\n");
  state_code_cache cache;
  EXPECT_EQ(STATE_OPEN, cache.code("Open"));  // built in: nothing read yet
  write_file(root_ + "/MR/Life.cycle", "Review\n");
  // Review is now on the first line and gets 2. Had the file been read at the Open lookup above,
  // the answer would be 3.
  EXPECT_EQ(2, cache.code("Review"));
  write_file(root_ + "/MR/Life.cycle", "Other\nAssigned\n");
  EXPECT_EQ(2, cache.code("Review"));  // kept from the first read
  EXPECT_EQ(STATE_INVALID, cache.code("Other"));
}

TEST_F(StateCodeCacheTest, NoLifeCycleMakesEveryOtherNameInvalid) {
  make_mr();
  state_code_cache cache;
  // A missing Life.cycle in an existing MR directory is no error: the name is just unknown, and
  // built-in names still work.
  EXPECT_EQ(STATE_INVALID, cache.code("Review"));
  EXPECT_EQ(STATE_CLOSED, cache.code("Closed"));
}

TEST_F(StateCodeCacheTest, MissingMrDirectoryFailsEachTimeUntilItExists) {
  state_code_cache cache;
  testing::internal::CaptureStderr();
  EXPECT_EQ(EXIT_FAILED, cache.code("Review"));
  // A failed read must not be remembered. The second call tries again and prints its own message,
  // and the lookup after make_mr() succeeds.
  EXPECT_EQ(EXIT_FAILED, cache.code("Review"));
  EXPECT_EQ("Could not cd\nCould not cd\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(start_, current_dir());
  EXPECT_EQ(0, dir_stack_depth());
  make_mr();
  write_file(root_ + "/MR/Life.cycle", "Review\n");
  EXPECT_EQ(2, cache.code("Review"));
}

}  // namespace
