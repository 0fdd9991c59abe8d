/*
 * Runs the echo_args helper through run_program and child_pipe and compares its exit status and
 * what it wrote with the expected text; the later tests check the lookup of programs, the removal
 * of variables and the tool paths of an installation. The working directory, PATH, KXI and kxi
 * belong to the whole test process and are not put back, so a test has to set what it depends on.
 */
#include "process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.h"
#include "install_paths.h"

namespace {
const std::string kEcho = std::string(TQ_BIN_DIR) + "/../tests/echo_args";
}

TEST(Process, ArgumentsReachTheChildUnchangedAndRunNothing) {
  const std::string dir = make_temp_dir("tqproc");
  // The touch commands in the payloads name relative files, so a shell that ran them would leave
  // the files here, where the checks below look.
  ASSERT_EQ(0, chdir(dir.c_str()));
  const std::vector<std::string> payloads = {"two words",
                                             "say \"hi\"",
                                             "$(touch made_by_dollar)",
                                             "`touch made_by_backquote`",
                                             "; touch made_by_semicolon",
                                             "\" ; touch made_by_quote ; \"",
                                             "",
                                             "back\\slash"};
  std::vector<std::string> argv{kEcho};
  argv.insert(argv.end(), payloads.begin(), payloads.end());
  spawn_options options;
  options.stdout_file = dir + "/out";
  EXPECT_EQ(0, run_program(argv, options));
  std::string expected;
  // echo_args prints each argument on a line of its own, so the empty payload must show up as an
  // empty line and a split one as an extra line.
  for (const std::string& p : payloads) expected += p + "\n";
  EXPECT_EQ(expected, read_file(dir + "/out"));
  for (const char* f :
       {"made_by_dollar", "made_by_backquote", "made_by_semicolon", "made_by_quote"})
    EXPECT_FALSE(access((dir + "/" + f).c_str(), F_OK) == 0) << f;
  remove_tree(dir);
}

TEST(Process, RedirectionsStatusesAndPipes) {
  const std::string dir = make_temp_dir("tqproc");
  write_file(dir + "/in", "from file\n");
  spawn_options options;
  options.stdin_file = dir + "/in";
  options.stdout_file = dir + "/out";
  EXPECT_EQ(0, run_program({kEcho, "-cat"}, options));
  options.stdout_append = true;
  // The child's own status 17 comes through, and appending keeps the two lines of the first run.
  EXPECT_EQ(17, run_program({kEcho, "-status"}, options));
  EXPECT_EQ("-cat\nfrom file\n-status\n", read_file(dir + "/out"));

  std::optional<child_pipe> to = child_pipe::open({kEcho, "-cat"}, child_pipe::TO_CHILD,
                                                  spawn_options{"", dir + "/piped", false});
  ASSERT_TRUE(to);
  std::fputs("through the pipe\n", to->stream());
  // Closing ends the child's input, which -cat reads to the end, so the file is compared only
  // afterwards.
  EXPECT_EQ(0, to->close());
  EXPECT_EQ("-cat\nthrough the pipe\n", read_file(dir + "/piped"));

  std::optional<child_pipe> from = child_pipe::open({kEcho, "a b"}, child_pipe::FROM_CHILD);
  ASSERT_TRUE(from);
  char line[64] = {};
  ASSERT_TRUE(fgets(line, sizeof line, from->stream()));
  EXPECT_STREQ("a b\n", line);
  EXPECT_EQ(0, from->close());

  testing::internal::CaptureStderr();
  EXPECT_EQ(127, run_program({dir + "/no_such_program"}));
  EXPECT_NE("", testing::internal::GetCapturedStderr());
  remove_tree(dir);
}

TEST(Process, BareNamesAreFoundOnThePath) {
  setenv("PATH", "/usr/bin:/bin", 1);
  EXPECT_EQ("/usr/bin/sort", find_program("sort"));
  // A name with a slash is returned as it stands, without a search.
  EXPECT_EQ("./x/y", find_program("./x/y"));
  EXPECT_EQ("no_such_program_anywhere", find_program("no_such_program_anywhere"));
}

TEST(Process, SetEnvWithNothingAfterTheEqualsSignRemoves) {
  set_env("TQ_PROBE", "1");
  EXPECT_STREQ("1", getenv("TQ_PROBE"));
  set_env("TQ_PROBE", "");
  EXPECT_EQ(nullptr, getenv("TQ_PROBE"));
}

TEST(InstallPaths, KxiThenKxiLowerThenTheDefault) {
  // These bare names hold only until init_install_paths first runs in this process.
  EXPECT_EQ("sort", tool_paths[TOOL_SORT]);
  EXPECT_EQ("cut", tool_paths[TOOL_CUT]);
  const struct {
    const char* kxi_upper;
    const char* kxi_lower;
    const char* sort;
  } cases[] = {{"/inst", "/other", "/inst/bin/sort"},
               {nullptr, "/x", "/x/bin/sort"},
               {nullptr, nullptr, "/vrkinst/bin/sort"},
               {"", nullptr, "/bin/sort"}};
  for (const auto& c : cases) {
    // An empty KXI counts as set: the last row gives "" + "/bin/sort", not the /vrkinst default.
    c.kxi_upper ? setenv("KXI", c.kxi_upper, 1) : unsetenv("KXI");
    c.kxi_lower ? setenv("kxi", c.kxi_lower, 1) : unsetenv("kxi");
    init_install_paths(0);
    EXPECT_EQ(c.sort, tool_paths[TOOL_SORT]);
  }
  EXPECT_EQ("/bin/cut", tool_paths[TOOL_CUT]);
}
