/*
 * Checks that temp_file creates a "vk" file in the given directory, removes it at the end of its
 * scope unless renamed, and reports a missing directory through ok().
 */
#include "temp_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.h"

TEST(TempFile, MadeWithThePrefixRemovedAtTheEndOrRenamedWhole) {
  const std::string dir = make_temp_dir("tqtemp");
  std::string kept;
  {
    temp_file t(dir);
    ASSERT_TRUE(t.ok());
    kept = t.path();
    // The 3 covers the characters of "/vk".
    EXPECT_EQ(dir + "/vk", kept.substr(0, dir.size() + 3));
    EXPECT_EQ(0, access(kept.c_str(), F_OK));
  }
  EXPECT_NE(0, access(kept.c_str(), F_OK));
  {
    temp_file t(dir);
    ASSERT_EQ(2, write(t.descriptor(), "42", 2));
    EXPECT_TRUE(t.rename_to(dir + "/target"));
  }
  EXPECT_EQ("42", read_file(dir + "/target"));
  temp_file missing(dir + "/no/such/dir");
  EXPECT_FALSE(missing.ok());
  remove_tree(dir);
}
