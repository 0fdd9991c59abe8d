// End-to-end tests of the description append command tqAddon.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "entry_store.h"
#include "harness.h"
#include "shared_input.h"
#include "status.h"

namespace {

using namespace acting_bob;

class AddonTest : public ProjectTest {
 protected:
  run_result addon(const std::vector<std::string>& args, const std::string& input,
                   const env_changes& env = kLogged) {
    return run_with("tqAddon", args, env, input);
  }
  std::string usage() const { return usage_line(program_path("tqAddon"), "<MR number>"); }
};

}  // namespace

TEST_F(AddonTest, AppendStoresBlockHistoryAndRecord) {
  register_entry("3", "Printer jams");
  const std::string registered = text_field(1, FIELD_DESCRIPTION).value();
  store_field(1, FIELD_URGENT, 1);
  run_result r = addon({"1"}, "first\n\nsecond\n.\nignored\n");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(block_header("bob", kTime) + "first\n\nsecond\n", text_field(1, FIELD_DESCRIPTION));
  EXPECT_EQ(registered, text_field(1, 500));
  EXPECT_EQ(std::nullopt, text_field(1, 501));
  EXPECT_EQ(kTime + " bob        Open Append description ", text_field(1, 51));
  EXPECT_EQ(52, int_field(1, FIELD_HISTORY_SLOT));
  EXPECT_EQ(0, int_field(1, FIELD_URGENT));
  EXPECT_EQ("Open", text_field(1, FIELD_STATE));
  EXPECT_EQ(kTime + " bob tqAddon 1 \nfirst\n\nsecond\n.\n", mrlog());
}

TEST_F(AddonTest, EachAppendPushesTheChainOnePlaceDown) {
  register_entry("3", "one");
  store_field(1, FIELD_DESCRIPTION, std::string("B3"));
  store_field(1, 500, std::string("B2"));
  store_field(1, 501, std::string("B1"));
  ASSERT_EQ(0, addon({"1"}, "new\n").status);
  EXPECT_EQ(block_header("bob", kTime) + "new\n", text_field(1, FIELD_DESCRIPTION));
  EXPECT_EQ("B3", text_field(1, 500));
  EXPECT_EQ("B2", text_field(1, 501));
  EXPECT_EQ("B1", text_field(1, 502));
  EXPECT_EQ(std::nullopt, text_field(1, 503));
  ASSERT_EQ(0, addon({"1"}, "newer\n").status);
  EXPECT_EQ(block_header("bob", kTime) + "newer\n", text_field(1, FIELD_DESCRIPTION));
  EXPECT_EQ(block_header("bob", kTime) + "new\n", text_field(1, 500));
  EXPECT_EQ("B1", text_field(1, 503));
  EXPECT_EQ(53, int_field(1, FIELD_HISTORY_SLOT));
}

TEST_F(AddonTest, BlockTextAndItsRecord) {
  register_entry("3", "one");
  const struct {
    const char* name;
    std::string input;
    std::string text;    // the block's text under its header
    std::string logged;  // the record's lines after its header
  } cases[] = {
      {"ended by the end of input", "a\nb", "a\nb\n", "a\nb\n.\n"},
      {"near-dots and _EOF_ are text", " .\n. \n_EOF_\n.\n", " .\n. \n_EOF_\n",
       " .\n. \n_EOF_\n.\n"},
      {"CRLF lines", "x\r\n.\r\n", "x\n", "x\n.\n"},
      {"long line kept whole", std::string(3000, 'z') + "\n", std::string(3000, 'z') + "\n",
       std::string(3000, 'z') + "\n.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = mrlog();
    ASSERT_EQ(0, addon({"1"}, c.input).status);
    EXPECT_EQ(block_header("bob", kTime) + c.text, text_field(1, FIELD_DESCRIPTION));
    EXPECT_EQ(before + kTime + " bob tqAddon 1 \n" + c.logged, mrlog());
  }
}

TEST_F(AddonTest, HeaderUserIsCutOrPaddedTo30) {
  register_entry("3", "one");
  for (const std::string& user : {std::string("carol"), std::string(30, 'u') + "vwxyz"}) {
    SCOPED_TRACE(user);
    ASSERT_EQ(0, addon({"1"}, "t\n", logged_as(user, kTime)).status);
    EXPECT_EQ(block_header(user, kTime) + "t\n", text_field(1, FIELD_DESCRIPTION));
  }
  EXPECT_EQ("<! " + kTime + " carol" + std::string(25, ' ') + " >\n\nt\n", text_field(1, 500));
}

TEST_F(AddonTest, EmptyBlockChangesHistoryButNotTheDescription) {
  register_entry("3", "one");
  const std::string registered = text_field(1, FIELD_DESCRIPTION).value();
  for (const std::string input : {"", ".\nnot read\n"}) {
    SCOPED_TRACE(input);
    store_field(1, FIELD_URGENT, 1);
    ASSERT_EQ(0, addon({"1"}, input).status);
    EXPECT_EQ(registered, text_field(1, FIELD_DESCRIPTION));
    EXPECT_EQ(std::nullopt, text_field(1, 500));
    EXPECT_EQ(0, int_field(1, FIELD_URGENT));
  }
  EXPECT_EQ(kTime + " bob        Open Append description ", text_field(1, 52));
  EXPECT_EQ(kTime + " bob tqAddon 1 \n.\n" + kTime + " bob tqAddon 1 \n.\n", mrlog());
}

TEST_F(AddonTest, LoggingOffSkipsTheRecordAndTheArgumentCheck) {
  register_entry("3", "one");
  run_result r = addon({"1", "extra"}, "quiet\n", kReplay);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(block_header("bob", kTime) + "quiet\n", text_field(1, FIELD_DESCRIPTION));
  EXPECT_EQ(kTime + " bob        Open Append description ", text_field(1, 51));
  EXPECT_NE(0, access((mr_ + "/MRLOG").c_str(), F_OK));
  // Without an entry number there is nothing to act on, logging or not.
  r = addon({}, "x\n", kReplay);
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ(usage(), r.err);
}

TEST_F(AddonTest, RefusalsLeaveEverythingAsItWas) {
  run_result r = addon({"1"}, "x\n");
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("There are no Vireoks entered as of yet.\n", r.err);
  register_entry("3", "one");
  const record_map before = read_all_records();
  const struct {
    std::vector<std::string> args;
    env_changes env;
    std::string err;
    int status;
  } cases[] = {
      {{"-help"}, kLogged, usage(), 0},
      {{}, kLogged, usage(), EXIT_REJECTED},
      {{"1", "2"}, kLogged, usage(), EXIT_REJECTED},
      {{"1a"}, kLogged, usage(), EXIT_REJECTED},
      {{"123456"}, kLogged, usage(), EXIT_REJECTED},
      {{"7"}, kLogged, "Vireok number 7 is not in the database.\n", EXIT_REJECTED},
      {{""}, kLogged, "Vireok number  is not in the database.\n", EXIT_REJECTED},
      {{"1"}, {{"vmrd", root_ + "/nowhere"}}, "Could not cd to mr directory\n", EXIT_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    r = addon(c.args, "x\n", c.env);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.status, r.status);
  }
  EXPECT_EQ(before, read_all_records());
  EXPECT_EQ("", mrlog());
}

TEST_F(AddonTest, InputAfterTheBlockIsLeftUnread) {
  register_entry("3", "one");
  shared_input_result r = run_sharing_input("tqAddon", {"1"}, env_with(kLogged), "a\n.\nnext\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(4, r.consumed);  // "a\n.\n"
}

TEST_F(AddonTest, LogThatCannotBeOpenedStopsBeforeInputAndStores) {
  register_entry("3", "one");
  store_field(1, FIELD_URGENT, 1);
  const record_map before = read_all_records();
  ASSERT_EQ(0, mkdir((mr_ + "/MRLOG").c_str(), 0755));
  shared_input_result r = run_sharing_input("tqAddon", {"1"}, env_with(kLogged), "a\n.\n");
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Can't access log\n", r.err);
  EXPECT_EQ(0, r.consumed);
  EXPECT_EQ(before, read_all_records());
}

// A client whose input stalls holds up nobody: the text is read before the writing lock is
// taken, so another program changes the database meanwhile (it would wait nine seconds for
// the lock and give up otherwise), and the append then comes on top of that change.
TEST_F(AddonTest, StalledInputHoldsNoLock) {
  register_entry("3", "one");
  int in[2];
  ASSERT_EQ(0, pipe(in));
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env_with(kLogged)) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string path = program_path("tqAddon");
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("1"), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    execve(path.c_str(), argv, envp.data());
    _exit(127);
  }
  close(in[0]);
  ASSERT_EQ(5, write(in[1], "part\n", 5));
  usleep(200 * 1000);  // tqAddon is waiting for the rest of its input
  const run_result moved = run_with("tqMove", {"1", "Closed", "meanwhile"}, kLogged);
  EXPECT_EQ(0, moved.status) << moved.err;
  ASSERT_EQ(8, write(in[1], "rest\n.\n", 8));
  close(in[1]);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(block_header("bob", kTime) + "part\nrest\n", text_field(1, FIELD_DESCRIPTION));
  EXPECT_EQ(kTime + " bob        Closed Append description ", text_field(1, 52));
}

TEST_F(AddonTest, FullHistoryStillAppends) {
  register_entry("3", "one");
  const std::string registered = text_field(1, FIELD_DESCRIPTION).value();
  store_field(1, FIELD_HISTORY_SLOT, FIELD_HISTORY_END);
  ASSERT_EQ(0, addon({"1"}, "late\n").status);
  EXPECT_EQ(block_header("bob", kTime) + "late\n", text_field(1, FIELD_DESCRIPTION));
  // Field 500 is the older block, not a history line past the end.
  EXPECT_EQ(registered, text_field(1, 500));
  EXPECT_EQ(FIELD_HISTORY_END, int_field(1, FIELD_HISTORY_SLOT));
  EXPECT_EQ(std::nullopt, text_field(1, 51));
}

TEST_F(AddonTest, EntryWithoutStateOrDescription) {
  register_entry("3", "one");
  delete_field(1, FIELD_STATE);
  delete_field(1, FIELD_DESCRIPTION);
  ASSERT_EQ(0, addon({"1"}, "t\n").status);
  EXPECT_EQ(kTime + " bob         Append description ", text_field(1, 51));
  EXPECT_EQ(block_header("bob", kTime) + "t\n", text_field(1, FIELD_DESCRIPTION));
  EXPECT_EQ("", text_field(1, 500));  // the missing newest block moved down as an empty one
  EXPECT_EQ(std::nullopt, text_field(1, 501));
}
