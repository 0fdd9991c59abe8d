// Unit tests of the start layer: entry numbers of arguments and the acting identity.
#include "program_start.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "entry_store.h"

// entry_number reads as far as the digits go and reports no error: "12abc" gives 12, text without
// leading digits gives 0, and values beyond int stop at INT_MAX or INT_MIN.
TEST(EntryNumber, LeadingDigitsAfterBlanksAndASign) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {{"12", 12},
               {"007", 7},
               {"", 0},
               {"abc", 0},
               {"12abc", 12},
               {" 4", 4},
               {"+5", 5},
               {"-3", -3},
               {"99999999999", INT_MAX},
               {"\t8x", 8},
               {"-99999999999", INT_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, entry_number(c.text));
  }
}

TEST(ActingIdentity, WithoutMruOrUsernameTheLoginNameActs) {
  unsetenv("mru");
  unsetenv("USERNAME");
  EXPECT_TRUE(settle_acting_identity(false));
  const struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(nullptr, pw);
  EXPECT_EQ(pw->pw_name, acting_user);
  // USERNAME takes precedence over the login name, and mru below over USERNAME.
  setenv("USERNAME", "carol", 1);
  settle_acting_identity(false);
  EXPECT_EQ("carol", acting_user);
  setenv("mru", "web", 1);
  setenv("mrt", "01/02/26 10:00:00", 1);
  unsetenv("MRweb");
  // With mru set and MRweb removed the result is false, yet acting_user and acting_time have been
  // taken from mru and mrt.
  EXPECT_FALSE(settle_acting_identity(false));
  EXPECT_EQ("web", acting_user);
  EXPECT_EQ("01/02/26 10:00:00", acting_time);
}
