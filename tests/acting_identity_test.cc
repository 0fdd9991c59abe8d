// Unit tests of the acting identity: who a run acts as, and whether it logs.
#include "acting_identity.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

TEST(ActingIdentity, WithoutMruOrUsernameTheLoginNameActs) {
  unsetenv("mru");
  unsetenv("USERNAME");
  EXPECT_TRUE(settle_acting_identity(false));
  const struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(nullptr, pw);
  EXPECT_EQ(pw->pw_name, acting_user);
  setenv("USERNAME", "carol", 1);
  settle_acting_identity(false);
  EXPECT_EQ("carol", acting_user);
  setenv("mru", "web", 1);
  setenv("mrt", "01/02/26 10:00:00", 1);
  unsetenv("MRweb");
  EXPECT_FALSE(settle_acting_identity(false));
  EXPECT_EQ("web", acting_user);
  EXPECT_EQ("01/02/26 10:00:00", acting_time);
}
