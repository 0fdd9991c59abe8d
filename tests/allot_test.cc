// End-to-end tests of the assignee commands tqAllot and tqUnallot.
#include <sys/stat.h>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

using namespace acting_eve;

class AllotTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    register_entry("3", "one");
  }
};

// One row for either command. The record column also tells whether anything changed: when it is
// empty, the urgent flag, the history and the log must all stay as they were.
struct list_case {
  std::string stored;
  std::vector<std::string> names;
  std::string list;      // afterwards
  std::string warnings;  // on standard error
  std::string record;    // the names after the entry number; empty: no record, nothing stored
};

}  // namespace

TEST_F(AllotTest, AllotListCases) {
  const std::string warn = "MR number 1 has already been assigned to ";
  const list_case cases[] = {
      {" ", {"bob", "carol"}, "bob carol", "", " bob carol"},
      {"alice", {"alice", "bob"}, "alice bob", warn + "alice.\n", " bob"},
      {" ", {"bob", "bob"}, "bob bob", "", " bob bob"},
      {"alice bob carol ", {"dave"}, "alice bob carol  dave", "", " dave"},
      {" ", {"", "bob"}, "bob", "", " bob"},
      {" ", {"x\ny"}, "x\ny", "", " x\\ny"},  // the record stays one line
      {"alice bob", {"bob", "alice"}, "alice bob", warn + "bob.\n" + warn + "alice.\n", ""},
  };
  for (const list_case& c : cases) {
    SCOPED_TRACE(c.stored + "+" + c.names[0]);
    store_field(1, FIELD_ASSIGNEES, c.stored);
    store_field(1, FIELD_URGENT, 1);
    const int slot = int_field(1, FIELD_HISTORY_SLOT);
    const std::string log = mrlog();
    std::vector<std::string> args{"1"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    run_result r = run_with("tqAllot", args, kLogged);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.warnings, r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.list, text_field(1, FIELD_ASSIGNEES));
    // The urgent flag is cleared by a change only, as the history line is written.
    EXPECT_EQ(c.record.empty() ? 1 : 0, int_field(1, FIELD_URGENT));
    if (c.record.empty()) {
      EXPECT_EQ(slot, int_field(1, FIELD_HISTORY_SLOT));
      EXPECT_EQ(log, mrlog());
      continue;
    }
    EXPECT_EQ(kTime + " eve        Open New assignees:  " + c.list, text_field(1, slot));
    EXPECT_EQ(slot + 1, int_field(1, FIELD_HISTORY_SLOT));
    EXPECT_EQ(log + kTime + " eve tqAllot 1" + c.record + "\n", mrlog());
  }
}

TEST_F(AllotTest, UnallotListCases) {
  const std::string warn = "MR number 1 has not been assigned to ";
  const list_case cases[] = {
      {"alice bob carol", {"bob"}, "alice carol ", "", " bob"},
      {"alice", {"alice"}, " ", "", " alice"},
      {"alice bob", {"alice", "bob"}, " ", "", " alice bob"},
      {"alice bob", {"zed", "bob"}, "alice ", warn + "zed.\n", " bob"},
      {" ", {"alice", ""}, " ", warn + "alice.\n" + warn + ".\n", ""},
      {"x\ny z", {"x\ny"}, "z ", "", " x\\ny"},
  };
  for (const list_case& c : cases) {
    SCOPED_TRACE(c.stored + "-" + c.names[0]);
    store_field(1, FIELD_ASSIGNEES, c.stored);
    store_field(1, FIELD_URGENT, 1);
    const int slot = int_field(1, FIELD_HISTORY_SLOT);
    const std::string log = mrlog();
    std::vector<std::string> args{"1"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    run_result r = run_with("tqUnallot", args, kLogged);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.warnings, r.err);
    EXPECT_EQ(c.list, text_field(1, FIELD_ASSIGNEES));
    // The urgent flag is cleared by a change only, as the history line is written.
    EXPECT_EQ(c.record.empty() ? 1 : 0, int_field(1, FIELD_URGENT));
    if (c.record.empty()) {
      EXPECT_EQ(slot, int_field(1, FIELD_HISTORY_SLOT));
      EXPECT_EQ(log, mrlog());
      continue;
    }
    EXPECT_EQ(kTime + " eve        Open Unassigned user ", text_field(1, slot));
    EXPECT_EQ(log + kTime + " eve tqUnallot 1" + c.record + "\n", mrlog());
  }
}

TEST_F(AllotTest, UnallotThenAllotLeavesTwoBlanksBeforeTheNewName) {
  ASSERT_EQ(0, run_with("tqAllot", {"1", "alice", "bob", "carol"}, kLogged).status);
  ASSERT_EQ(0, run_with("tqUnallot", {"1", "bob"}, kLogged).status);
  ASSERT_EQ(0, run_with("tqAllot", {"1", "dave"}, kLogged).status);
  // The removal left "alice carol " with its trailing blank, and tqAllot adds its own before dave.
  EXPECT_EQ("alice carol  dave", text_field(1, FIELD_ASSIGNEES));
}

TEST_F(AllotTest, StatesThatEachCommandRefuses) {
  const std::string closed =
      "MR number 1 has been closed.\nPlease reopen it if more work needs to be done on it.\n";
  const struct {
    const char* state;
    bool allot_refused;
    bool unallot_refused;
  } cases[] = {{"Closed", true, true},
               {"_DELETED_", true, false},
               {"_SOLVED_", true, false},
               {"_REQUEST_", false, false},
               {"closed", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    store_field(1, FIELD_STATE, c.state);
    store_field(1, FIELD_ASSIGNEES, "alice");
    const record_map before = read_all_records();
    run_result r = run_with("tqAllot", {"1", "bob"}, kLogged);
    EXPECT_EQ(c.allot_refused ? EXIT_REJECTED : 0, r.status);
    EXPECT_EQ(c.allot_refused ? closed : "", r.err);
    if (c.allot_refused) {
      EXPECT_EQ(before, read_all_records());
    }
    store_field(1, FIELD_ASSIGNEES, "alice");
    const record_map before_unallot = read_all_records();
    r = run_with("tqUnallot", {"1", "alice"}, kLogged);
    EXPECT_EQ(c.unallot_refused ? EXIT_REJECTED : 0, r.status);
    EXPECT_EQ(c.unallot_refused ? closed : "", r.err);
    if (c.unallot_refused) {
      EXPECT_EQ(before_unallot, read_all_records());
    } else {
      EXPECT_EQ(" ", text_field(1, FIELD_ASSIGNEES));
    }
  }
}

TEST_F(AllotTest, FrameBehaviourOfBothCommands) {
  for (const char* program : {"tqAllot", "tqUnallot"}) {
    SCOPED_TRACE(program);
    run_result r = run_with(program, {"9", "bob"}, kLogged);
    EXPECT_EQ(EXIT_REJECTED, r.status);
    EXPECT_EQ("MR number 9 is not in the database.\n", r.err);
    r = run_with(program, {"1"}, kLogged);
    EXPECT_EQ(EXIT_REJECTED, r.status);
    EXPECT_EQ(usage_line(program_path(program), "<mr number> <username> [<username> ...]"), r.err);
    // Logging off: no argument check, no record.
    EXPECT_EQ(0, run_with(program, {"1"}, kReplay).status);
    EXPECT_EQ(0, run_with(program, {"01", "bob"}, kReplay).status);
  }
  EXPECT_EQ(" ", text_field(1, FIELD_ASSIGNEES));
  EXPECT_EQ("", mrlog());
}

TEST_F(AllotTest, LogThatCannotBeOpenedKeepsNothingOfTheChange) {
  store_field(1, FIELD_ASSIGNEES, "alice");
  store_field(1, FIELD_URGENT, 1);
  const record_map before = read_all_records();
  ASSERT_EQ(0, mkdir((mr_ + "/MRLOG").c_str(), 0755));
  for (const char* program : {"tqAllot", "tqUnallot"}) {
    SCOPED_TRACE(program);
    run_result r =
        run_with(program, {"1", program == std::string("tqAllot") ? "bob" : "alice"}, kLogged);
    EXPECT_EQ(EXIT_FAILED, r.status);
    EXPECT_EQ("Can't access log\n", r.err);
    EXPECT_EQ(before, read_all_records());
  }
}

TEST_F(AllotTest, EntryWithoutStateOrAssigneesIsTreatedAsEmpty) {
  delete_field(1, FIELD_STATE);
  delete_field(1, FIELD_ASSIGNEES);
  run_result r = run_with("tqAllot", {"1", "bob"}, kLogged);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("bob", text_field(1, FIELD_ASSIGNEES));
  EXPECT_EQ(kTime + " eve         New assignees:  bob", text_field(1, 51));
  delete_field(1, FIELD_ASSIGNEES);
  r = run_with("tqUnallot", {"1", "bob"}, kLogged);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("MR number 1 has not been assigned to bob.\n", r.err);
}

// Another command that changes the list between this run's check and its writing open: a name
// it assigned or removed meanwhile is said as if this run had come after it, and only the
// names this run changes are stored and logged.
TEST_F(AllotTest, ANameChangedMeanwhileIsSaidAsAfterTheOtherCommand) {
  const struct {
    const char* program;
    std::string stored;
    std::vector<std::string> names;
    std::string other;     // the names the other command of the same program changes
    std::string warnings;  // of this run
    std::string record;    // this run's names after the entry number; empty: no record
    std::string list;      // afterwards
  } cases[] = {
      {"tqUnallot",
       "alice bob",
       {"alice", "bob"},
       "alice",
       "MR number 1 has not been assigned to alice.\n",
       " bob",
       " "},
      {"tqUnallot",
       "alice",
       {"alice"},
       "alice",
       "MR number 1 has not been assigned to alice.\n",
       "",
       " "},
      {"tqAllot",
       " ",
       {"bob"},
       "bob",
       "MR number 1 has already been assigned to bob.\n",
       "",
       "bob"},
      {"tqAllot",
       " ",
       {"bob", "carol"},
       "bob",
       "MR number 1 has already been assigned to bob.\n",
       " carol",
       "bob carol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.names[0]);
    store_field(1, FIELD_ASSIGNEES, c.stored);
    const std::string log = mrlog();
    std::vector<std::string> args{"1"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    env_changes env = kLogged;
    env["LD_PRELOAD"] = preload_list({"store_shim.so"});
    env["TQSTORE_BEFORE_LOCK"] = "2";  // the writing open, after the check's reading one
    env["TQSTORE_BEFORE_LOCK_RUN"] = program_path(c.program) + " 1 " + c.other;
    const run_result r = run_with(c.program, args, env);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.warnings, r.err);
    const std::string others = kTime + " eve " + c.program + " 1 " + c.other + "\n";
    const std::string ours =
        c.record.empty() ? "" : kTime + " eve " + c.program + " 1" + c.record + "\n";
    EXPECT_EQ(log + others + ours, mrlog());
    EXPECT_EQ(c.list, text_field(1, FIELD_ASSIGNEES));
  }
}
