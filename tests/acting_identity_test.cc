// Unit tests of the acting identity: who a run acts as, and whether it logs.
#include "acting_identity.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

// The acting user is kept to the 271 characters that the library's slot holds, whether it came
// from mru or from USERNAME: the log record and the history lines carry that many.
TEST(ActingIdentity, ALongUserNameIsCutTo271Characters) {
  for (const std::size_t length : {270u, 271u, 272u, 400u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'u');
    const std::string kept = name.substr(0, 271);
    settle_acting_identity_as(name.c_str(), "01/02/26 10:00:00", true, false);
    EXPECT_EQ(kept, acting_user);
    setenv("USERNAME", name.c_str(), 1);
    settle_acting_identity_as(nullptr, nullptr, false, false);
    EXPECT_EQ(kept, acting_user);
  }
  unsetenv("USERNAME");
}
