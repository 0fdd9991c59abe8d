// End-to-end tests of the state change command tqMove, and through it of the frame that every
// changing command shares (identity, logging switch, argument check, directories, history).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

using namespace acting_bob;

// The user name is padded to ten columns and followed by one blank, so the text starts at column
// 29: 17 + 1 + 10 + 1.
std::string history(const std::string& text) { return kTime + " bob        " + text; }

class MoveTest : public ProjectTest {
 protected:
  run_result move(const std::vector<std::string>& args, const env_changes& env = kLogged) {
    return run_with("tqMove", args, env);
  }
  void relies(const std::vector<std::string>& args) {
    run_result r = run_with("tqRelies", args, kReplay);
    ASSERT_EQ(0, r.status) << r.err;
  }
};

}  // namespace

TEST_F(MoveTest, StateChangeStoresHistoryCountersAndRecord) {
  register_entry("3", "one");
  register_entry("3", "two");
  store_field(2, FIELD_URGENT, 1);
  run_result r = move({"2", "Closed", "fixed it"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("Closed", text_field(2, FIELD_STATE));
  EXPECT_EQ(history("Closed fixed it"), text_field(2, 51));
  EXPECT_EQ(52, int_field(2, FIELD_HISTORY_SLOT));
  EXPECT_EQ(0, int_field(2, FIELD_URGENT));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_OPEN));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_CLOSED));
  EXPECT_EQ(kTime + " bob tqMove 2 Closed fixed it\n", mrlog());
}

// A missing and an empty remark give the same history text, but the record keeps them apart: the
// default text is logged for the first, nothing after the state for the second. A newline stays in
// the history and is logged as a backslash and an n, so that a record remains one line.
TEST_F(MoveTest, RemarkFormsOfHistoryAndRecord) {
  register_entry("3", "one");
  const struct {
    std::vector<std::string> args;
    std::string history_text;
    std::string record;
  } cases[] = {
      {{"1", "_SOLVED_"},
       "_SOLVED_ New state entered",
       " bob tqMove 1 _SOLVED_ New state entered\n"},
      {{"1", "Open", ""}, "Open New state entered", " bob tqMove 1 Open \n"},
      {{"1", "Open", "two\nlines"}, "Open two\nlines", " bob tqMove 1 Open two\\nlines\n"},
  };
  // The table runs on one entry, so its rows fill slots 51, 52 and 53 in order.
  int slot = 51;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.history_text);
    const std::string log_before = mrlog();
    run_result r = move(c.args);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(history(c.history_text), text_field(1, slot++));
    EXPECT_EQ(log_before + kTime + c.record, mrlog());
  }
  // Open -> _SOLVED_ -> Open -> Open: the same state again lowers and raises its counter.
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_OPEN));
  // The last row lowers the open count from 1 to 0 and raises it to 1 again.
  EXPECT_EQ(0, int_field(1, FIELD_COUNT_SOLVED));
}

TEST_F(MoveTest, LifeCycleStatesMoveOnlyTheBuiltInCounters) {
  write_mr_file("Life.cycle", "Testing\nReview\n");
  register_entry("3", "one");
  ASSERT_EQ(0, move({"1", "Testing"}).status);
  EXPECT_EQ(0, int_field(1, FIELD_COUNT_OPEN));
  ASSERT_EQ(0, move({"1", "_DELETED_"}).status);
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_DELETED));
  EXPECT_EQ(0, int_field(1, FIELD_COUNT_OPEN));
  ASSERT_EQ(0, move({"1", "Closed"}).status);
  // A counter that was never raised goes below zero when its state is left.
  ASSERT_EQ(0, move({"1", "_REQUEST_"}).status);
  EXPECT_EQ(0, int_field(1, FIELD_COUNT_CLOSED));
  store_field(1, FIELD_COUNT_REQUEST, 0);
  ASSERT_EQ(0, move({"1", "Open"}).status);
  EXPECT_EQ(-1, int_field(1, FIELD_COUNT_REQUEST));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_OPEN));
}

// State names are case sensitive, so "closed" is not Closed. With logging on the refusal leaves
// all records as they were. A replay stores the name as given, lowers the open count and raises no
// counter for the unknown state.
TEST_F(MoveTest, InvalidStateIsRefusedOnlyWithLoggingOn) {
  register_entry("3", "one");
  const record_map before = read_all_records();
  run_result r = move({"1", "closed"});
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("closed is not a valid state.\n", r.err);
  EXPECT_EQ(before, read_all_records());

  r = move({"1", "closed"}, kReplay);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("closed", text_field(1, FIELD_STATE));
  EXPECT_EQ(0, int_field(1, FIELD_COUNT_OPEN));
  EXPECT_EQ(0, int_field(1, FIELD_COUNT_CLOSED));
  // Still empty after both runs: the first was refused and the second ran with logging off.
  EXPECT_EQ("", mrlog());
}

TEST_F(MoveTest, CloseWaitsForEveryOpenDependency) {
  write_mr_file("Life.cycle", "Testing\n");
  for (int i = 1; i <= 8; ++i) register_entry("3", std::string("e").append(std::to_string(i)));
  ASSERT_EQ(0, move({"7", "Closed"}).status);
  relies({"2", "3", "7"});
  const record_map before = read_all_records();
  run_result r = move({"2", "Closed"});
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("* Error * MR 2 cannot be closed until MR 3 is closed.\n", r.err);
  EXPECT_EQ(before, read_all_records());

  // Other states are not held back; a missing dependency blocks the close as an open one does.
  relies({"4", "3", "9", "07"});
  r = move({"4", "Closed"});
  EXPECT_EQ(
      "* Error * MR 4 cannot be closed until MR 3 is closed.\n"
      "* Error * MR 4 cannot be closed until MR 9 is closed.\n",
      r.err);
  EXPECT_EQ(0, move({"2", "_SOLVED_"}).status);
  // Only Closed lets a close through: solved, deleted and project states hold it back too.
  ASSERT_EQ(0, move({"1", "_SOLVED_"}).status);
  ASSERT_EQ(0, move({"6", "_DELETED_"}).status);
  ASSERT_EQ(0, move({"8", "Testing"}).status);
  relies({"5", "1", "7", "6", "8"});
  r = move({"5", "Closed"});
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ(
      "* Error * MR 5 cannot be closed until MR 1 is closed.\n"
      "* Error * MR 5 cannot be closed until MR 6 is closed.\n"
      "* Error * MR 5 cannot be closed until MR 8 is closed.\n",
      r.err);

  ASSERT_EQ(0, move({"3", "Closed"}).status);
  EXPECT_EQ(0, move({"2", "Closed"}).status);
  EXPECT_EQ("Closed", text_field(2, FIELD_STATE));
  // A list of one blank has no members.
  relies({"5"});
  EXPECT_EQ(" ", text_field(5, FIELD_DEPENDENCIES));
  EXPECT_EQ(0, move({"5", "Closed"}).status);
}

// The dependency check finds nothing to report for an entry that is missing, so the refusal comes
// from the later lookup. An empty number gets past the argument check and is echoed as given,
// which leaves two blanks in the message.
TEST_F(MoveTest, DependenciesAreCheckedBeforeTheEntryExists) {
  register_entry("3", "one");
  run_result r = move({"9", "Closed"});
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("MR number 9 is not in the database.\n", r.err);
  r = move({"", "Open"});
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("MR number  is not in the database.\n", r.err);
}

TEST_F(MoveTest, FrameRefusalsAndTheirStatuses) {
  const std::string usage = usage_line(program_path("tqMove"), "<mr number> <status> \"Blurb\"");
  // No database yet.
  run_result r = move({"1", "Open"});
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("There are no MRs entered as of yet.\n", r.err);
  register_entry("3", "one");

  const std::vector<std::vector<std::string>> bad = {
      {"1"}, {"1", "Open", "r", "extra"}, {"1a", "Open"}, {"123456", "Open"}, {"-help", "Open"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0]);
    r = move(args);
    EXPECT_EQ(EXIT_REJECTED, r.status);
    EXPECT_EQ(usage, r.err);
  }
  r = move({"-help"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(usage, r.err);
  // With logging off the arguments are taken as given, as far as there are enough of them.
  EXPECT_EQ(0, move({"1", "Open", "r", "extra"}, kReplay).status);
  EXPECT_EQ(EXIT_REJECTED, move({"1"}, kReplay).status);

  r = run_with("tqMove", {"1", "Open"}, {{"vmrd", root_ + "/nowhere"}});
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not cd to mr directory\n", r.err);
  r = run_with("tqMove", {"1", "Open"}, {{"KXMASTER", std::nullopt}});
  EXPECT_EQ(EXIT_NO_MASTER, r.status);
  EXPECT_EQ("", mrlog());
}

// Dropping the leading slash makes the path relative. The environment is spelled out in full
// because it replaces kLogged instead of adding to it.
TEST_F(MoveTest, VmrdNamesTheEntryDirectoryRelativeToTheRoot) {
  register_entry("3", "one");
  // A relative vmrd is taken from "/", whatever directory the program was started in.
  run_result r =
      run_with("tqMove", {"1", "Closed"},
               {{"vmrd", mr_.substr(1)}, {"mru", "bob"}, {"mrt", kTime}, {"MRweb", "1"}});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Closed", text_field(1, FIELD_STATE));
}

// Without MRweb, mru and mrt the run still writes its record, taking the user from USERNAME. The
// time is not known beforehand, so its 17 characters are cut off and compared between history and
// log.
TEST_F(MoveTest, CommandPromptRunUsesUsernameAndTheClock) {
  register_entry("3", "one");
  run_result r = run_with("tqMove", {"1", "Closed"}, {{"USERNAME", "carol"}});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string line = text_field(1, 51).value_or("");
  // 29 columns of time and padded user, then 24 characters for "Closed New state entered".
  ASSERT_EQ(29u + 24u, line.size()) << line;
  EXPECT_EQ(" carol      Closed New state entered", line.substr(17));
  const std::string log = mrlog();
  // The record carries the same time stamp as the history line, but the user name without padding.
  EXPECT_EQ(line.substr(0, 17) + " carol tqMove 1 Closed New state entered\n", log);
  EXPECT_EQ('/', log[2]);  // month first: MM/DD/YY
}

TEST_F(MoveTest, HistoryStopsAtTheLastSlotAndNeverLeavesTheHistoryFields) {
  register_entry("3", "one");
  register_entry("3", "two");
  store_field(1, FIELD_HISTORY_SLOT, 499);
  ASSERT_EQ(0, move({"1", "Closed"}).status);
  EXPECT_EQ(history("Closed New state entered"), text_field(1, 499));
  EXPECT_EQ(500, int_field(1, FIELD_HISTORY_SLOT));
  ASSERT_EQ(0, move({"1", "Open"}).status);
  EXPECT_EQ(500, int_field(1, FIELD_HISTORY_SLOT));
  EXPECT_FALSE(text_field(1, 500));
  EXPECT_EQ("Open", text_field(1, FIELD_STATE));

  // A slot below the history fields would name the title, the state, ...: no line is written.
  store_field(2, FIELD_HISTORY_SLOT, FIELD_STATE);
  ASSERT_EQ(0, move({"2", "_SOLVED_"}).status);
  EXPECT_EQ("_SOLVED_", text_field(2, FIELD_STATE));
  EXPECT_EQ(FIELD_STATE, int_field(2, FIELD_HISTORY_SLOT));
  EXPECT_EQ("two", text_field(2, FIELD_TITLE));
}

// A change without its record would be lost from a rebuild: nothing of it is kept.
TEST_F(MoveTest, LogThatCannotBeOpenedKeepsNothingOfTheChange) {
  register_entry("3", "one");
  const record_map before = read_all_records();
  // A directory in place of the log makes opening it for writing fail for any user, root included,
  // which permission bits would not do.
  ASSERT_EQ(0, mkdir((mr_ + "/MRLOG").c_str(), 0755));
  run_result r = move({"1", "Closed"});
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Can't access log\n", r.err);
  // Compares all records, so state, history line, slot and counters must all be as before the
  // move.
  EXPECT_EQ(before, read_all_records());
}

// Trouble in Groups or Permissions gives a message on the standard error, while the move goes
// through with status 0. First a name stands before any group, then a rule names a group that
// Groups lacks.
TEST_F(MoveTest, GroupsFileErrorsAreReportedButChangeNothing) {
  register_entry("3", "one");
  write_project_file("Groups", "alice admins: bob\n");
  write_mr_file("Permissions", "admins from Open to Closed\n");
  run_result r = move({"1", "Closed"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("User name found before first group definition\n", r.err);
  EXPECT_EQ("Closed", text_field(1, FIELD_STATE));

  write_project_file("Groups", "admins: bob\n");
  write_mr_file("Permissions", "staff from Open to Closed\n");
  r = move({"1", "Open"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Could not find group\n", r.err);
}

TEST_F(MoveTest, PermissionsRulesHoldTheChangesTheyName) {
  register_entry("3", "one");
  write_project_file("Groups", "admins: alice\nstaff: carol\n");
  // The reading stops at the bad line: the rules before it hold, the one after it is unknown.
  write_mr_file("Permissions",
                "admins from Open to Closed\n"
                "staff from Closed to Open nomail\n"
                "bad line\n"
                "staff from Open to _SOLVED_\n");
  const struct {
    const char* user;
    const char* state;
    bool logged;
    int status;
    const char* refusal;
  } cases[] = {
      {"bob", "Closed", true, EXIT_REJECTED, "bob may not move MR 1 from Open to Closed.\n"},
      {"alice", "Closed", true, 0, ""},
      {"alice", "Open", true, EXIT_REJECTED, "alice may not move MR 1 from Closed to Open.\n"},
      {"carol", "Open", true, 0, ""},
      {"bob", "_SOLVED_", true, 0, ""},  // a change that no rule names is everyone's
      {"bob", "Open", true, 0, ""},
      {"bob", "Closed", false, 0, ""},  // a replay repeats what was accepted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " to " + c.state);
    const env_changes env = c.logged ? logged_as(c.user, kTime) : replayed_as(c.user, kTime);
    const record_map before = read_all_records();
    const std::string log_before = mrlog();
    run_result r = move({"1", c.state}, env);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(std::string("Invalid syntax\n") + c.refusal, r.err);
    if (c.status != 0) {
      EXPECT_EQ(before, read_all_records());
      EXPECT_EQ(log_before, mrlog());
    } else {
      EXPECT_EQ(c.state, text_field(1, FIELD_STATE));
    }
  }
}

// Rules that cannot be read are not the absence of rules: while Permissions cannot be read,
// no logged state change is made, even one that no rule could name; the replay goes on.
TEST_F(MoveTest, PermissionsThatCannotBeReadRefuseEveryLoggedChange) {
  register_entry("3", "one");
  write_project_file("Groups", "admins: bob\n");
  const std::string permissions = mr_ + "/Permissions";
  for (const bool as_directory : {true, false}) {
    SCOPED_TRACE(as_directory ? "a directory" : "a link to itself");
    ASSERT_EQ(0, as_directory ? mkdir(permissions.c_str(), 0755)
                              : symlink("Permissions", permissions.c_str()));
    const record_map before = read_all_records();
    const std::string log_before = mrlog();
    for (const char* state : {"Closed", "Open", "_SOLVED_"}) {
      SCOPED_TRACE(state);
      const run_result r = move({"1", state});
      EXPECT_EQ(EXIT_REJECTED, r.status);
      EXPECT_EQ(
          "Could not open the Permissions file\n"
          "bob may not move MR 1 while the Permissions file cannot be read.\n",
          r.err);
      EXPECT_EQ(before, read_all_records());
      EXPECT_EQ(log_before, mrlog());
    }
    const run_result replayed = move({"1", "_SOLVED_"}, kReplay);
    EXPECT_EQ(0, replayed.status);
    EXPECT_EQ("Could not open the Permissions file\n", replayed.err);
    EXPECT_EQ("_SOLVED_", text_field(1, FIELD_STATE));
    ASSERT_EQ(0, move({"1", "Open"}, kReplay).status);
    ASSERT_EQ(0, as_directory ? rmdir(permissions.c_str()) : unlink(permissions.c_str()));
  }
  const run_result r = move({"1", "Closed"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
}

// Each move must read and write the shared counters in entry 1 as one step. If both read an open
// count of 2 before either wrote, one decrement would be lost and the result would be 1 instead of
// 0.
TEST_F(MoveTest, TwoMovesAtOnceBothSucceedAndKeepTheCounters) {
  register_entry("3", "one");
  register_entry("3", "two");
  // A holder of the lock lines both runs up behind it, so that they really contend.
  run_result held;
  std::thread holder([&] {
    held = run_command(std::string(TQ_BIN_DIR) + "/../tests/hold_lock", {"300"}, {}, "", mr_);
  });
  // Gives the holder time to take the lock before the two moves start.
  usleep(100 * 1000);
  // Each result is written by one thread and read after its join, so they need no lock of their
  // own.
  run_result a, b;
  std::thread first([&] { a = move({"1", "Closed"}); });
  std::thread second([&] { b = move({"2", "_SOLVED_"}); });
  first.join();
  second.join();
  holder.join();
  EXPECT_EQ("locked\n", held.out);
  EXPECT_EQ(0, a.status) << a.err;
  EXPECT_EQ(0, b.status) << b.err;
  EXPECT_EQ(0, int_field(1, FIELD_COUNT_OPEN));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_CLOSED));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_SOLVED));
  const std::string log = mrlog();
  // Either move may get the lock first, so the records are searched for rather than compared in
  // order. The line count then rules out a duplicate or a split record.
  EXPECT_NE(std::string::npos, log.find(kTime + " bob tqMove 1 Closed New state entered\n"));
  EXPECT_NE(std::string::npos, log.find(kTime + " bob tqMove 2 _SOLVED_ New state entered\n"));
  EXPECT_EQ(2, std::count(log.begin(), log.end(), '\n'));
}

// The history text (state, blank, remark) holds at most 2047 characters: a longer remark is cut
// in the history line, by exactly what passes the limit, while the log record keeps it whole
// and a rebuild from the log gives the same lines.
TEST_F(MoveTest, ARemarkPastTheHistoryTextLimitIsCutThereAndLoggedWhole) {
  ASSERT_EQ(0, run_with("tqLodge", {"3", "one"}, kLogged, "text\n").status);
  int slot = 51;
  for (const std::size_t text_length : {2046u, 2047u, 2048u, 5000u}) {
    SCOPED_TRACE(text_length);
    const std::string remark(text_length - 5, 'r');  // after "Open "
    const std::string log_before = mrlog();
    const run_result r = move({"1", "Open", remark});
    ASSERT_EQ(0, r.status) << r.err;
    const std::string text = ("Open " + remark).substr(0, 2047);
    EXPECT_EQ(history(text), text_field(1, slot++));
    EXPECT_EQ(log_before + kTime + " bob tqMove 1 Open " + remark + "\n", mrlog());
  }
  const record_map before = read_all_records();
  const run_result r = run("tqRestore", {});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(before, read_all_records());
}
