// Unit tests of the Groups and Permissions reader.
#include "groups.h"

#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "paths.h"
#include "project.h"

// Gives a test its own project directory with an empty MR in it. The globals master_path and
// user_groups outlive a test, so SetUp sets both anew; groups left by one test would otherwise
// show up in the next.
class GroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("tqgroups");
    ASSERT_EQ(0, mkdir((dir_ + "/MR").c_str(), 0755));
    master_path = dir_;
    user_groups.clear();
    // A fixed starting directory lets read() check that the reader came back, and keeps the
    // process out of the tree that TearDown removes.
    ASSERT_EQ(0, chdir("/"));
  }
  void TearDown() override { remove_tree(dir_); }
  // Reads both files; returns what was printed.
  std::string read(const std::string& groups, const std::optional<std::string>& permissions) {
    // An empty string writes no Groups file, so whatever already has that name, such as a
    // directory, stays in place. For Permissions, nullopt does this; an empty string would write
    // an empty file.
    if (!groups.empty()) write_file(dir_ + "/Groups", groups);
    if (permissions) write_file(dir_ + "/MR/Permissions", *permissions);
    testing::internal::CaptureStderr();
    read_groups_file();
    EXPECT_EQ("/", current_dir());  // back where it started
    return testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> group_names() const {
    std::vector<std::string> names;
    for (const user_group& g : user_groups) names.push_back(g.name);
    return names;
  }
  std::string dir_;
};

TEST_F(GroupsTest, GroupsRunFromTheLastDefinedAndMembersFromTheLastRead) {
  EXPECT_EQ("", read("admins: alice\n\tbob staff:\ncarol", std::nullopt));
  ASSERT_EQ((std::vector<std::string>{"staff", "admins"}), group_names());
  // A line break is plain white space here: carol stands on a new line but still belongs to staff.
  EXPECT_EQ((std::list<std::string>{"carol"}), user_groups.front().members);
  EXPECT_EQ((std::list<std::string>{"bob", "alice"}), user_groups.back().members);
  EXPECT_EQ(1, user_in_group("alice", "admins"));
  EXPECT_EQ(0, user_in_group("carol", "admins"));
  EXPECT_EQ(0, user_in_group("alice", "nobody"));
  EXPECT_EQ(0, user_in_group("Alice", "admins"));
}

TEST_F(GroupsTest, ColonsAndGroupsOfTheSameName) {
  EXPECT_EQ("", read(": x a:b ops: y ops: z\n", std::string("ops from Open to Closed\n")));
  // A lone colon defines a group with an empty name, a second ops: starts another group instead of
  // extending the first, and a:b, with its colon inside the word, is a member.
  ASSERT_EQ((std::vector<std::string>{"ops", "ops", ""}), group_names());
  EXPECT_EQ((std::list<std::string>{"a:b", "x"}), user_groups.back().members);
  // Members go to the later group only, a rule to both; the test looks at the later one.
  EXPECT_EQ(1, user_in_group("z", "ops"));
  // y is in the earlier ops, which stands second in the list and is not reached.
  EXPECT_EQ(0, user_in_group("y", "ops"));
  for (const user_group& g : user_groups)
    EXPECT_EQ(g.name == "ops" ? 1u : 0u, g.rules.size()) << g.name;
}

TEST_F(GroupsTest, MemberBeforeAnyGroupEndsTheReading) {
  // The message must be the whole output, so the bad Permissions line draws no second one.
  EXPECT_EQ("User name found before first group definition\n",
            read("alice admins: bob\n", std::string("nonsense\n")));
  EXPECT_TRUE(user_groups.empty());
}

TEST_F(GroupsTest, PermissionsLinesAndTheirErrors) {
  const std::string groups = "admins: alice\n";
  // A bad line stops the reading but keeps the rules before it: in the last case staff is unknown,
  // so the third line adds nothing and admins has {1}, not {1, 1}. Blank lines are skipped, nomail
  // as the sixth word gives 0, and other extra words leave the flag at 1.
  const struct {
    std::string permissions;
    std::string message;
    std::vector<int> mail_flags;  // the rules of admins, last read first
  } cases[] = {
      {"admins from Open to Closed\n\n  \nadmins from A to B nomail\n", "", {0, 1}},
      {"admins from Open to Closed other seventh\n", "", {1}},
      {"admins from Open to Closed\nadmins to Open from Closed\n", "Invalid syntax\n", {1}},
      {"admins from Open to\n", "Invalid syntax\n", {}},
      {"admins from Open to Closed\nstaff from Open to Closed\nadmins from A to B\n",
       "Could not find group\n",
       {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.permissions);
    user_groups.clear();
    EXPECT_EQ(c.message, read(groups, c.permissions));
    ASSERT_EQ(1u, user_groups.size());
    std::vector<int> flags;
    for (const permission_rule& rule : user_groups.front().rules) flags.push_back(rule.mail);
    EXPECT_EQ(c.mail_flags, flags);
  }
  user_groups.clear();
  read(groups, std::string("admins from Open to Closed\n"));
  const permission_rule& rule = user_groups.front().rules.front();
  EXPECT_EQ("Open", rule.from_state);
  EXPECT_EQ("Closed", rule.to_state);
}

TEST_F(GroupsTest, GroupsThatCannotBeReadEndsTheReading) {
  // A directory under this name defeats reading even for root, whom permission bits would not
  // stop.
  ASSERT_EQ(0, mkdir((dir_ + "/Groups").c_str(), 0755));
  EXPECT_EQ("Could not open the Groups file\n", read("", std::string("nonsense\n")));
  EXPECT_TRUE(user_groups.empty());
}

// Unknown rules are not the absence of rules: the reader says so and the caller is told.
TEST_F(GroupsTest, PermissionsThatCannotBeReadIsReportedAndLeavesTheRulesUnknown) {
  // A missing Permissions file is a normal state, with no message and the rules counted as read.
  EXPECT_EQ("", read("admins: alice\n", std::nullopt));
  EXPECT_TRUE(permission_rules_read());
  const std::string permissions = dir_ + "/MR/Permissions";
  // The link's relative target resolves inside MR to the link itself, so following it fails with a
  // loop error.
  for (const bool as_directory : {true, false}) {
    SCOPED_TRACE(as_directory ? "a directory" : "a link to itself");
    ASSERT_EQ(0, as_directory ? mkdir(permissions.c_str(), 0755)
                              : symlink("Permissions", permissions.c_str()));
    user_groups.clear();
    EXPECT_EQ("Could not open the Permissions file\n", read("admins: alice\n", std::nullopt));
    EXPECT_FALSE(permission_rules_read());
    EXPECT_TRUE(user_groups.front().rules.empty());
    remove_tree(permissions);
  }
  user_groups.clear();
  EXPECT_EQ("", read("admins: alice\n", std::string("admins from Open to Closed\n")));
  EXPECT_TRUE(permission_rules_read());  // each reading starts afresh
}

TEST_F(GroupsTest, PermissionsWithoutGroupsIsNotRead) {
  EXPECT_EQ("", read("", std::string("nonsense\n")));
  EXPECT_TRUE(user_groups.empty());
  // A missing MR directory is reported all the same.
  remove_tree(dir_ + "/MR");
  EXPECT_EQ("Could not cd\n", read("", std::nullopt));
}
