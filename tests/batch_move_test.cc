// tqBatchMove: one tqMove per entry number, in argument order, whatever each of them ends with.
#include <gtest/gtest.h>
#include <unistd.h>

#include "entry_store.h"
#include "harness.h"
#include "helpers/standin.h"
#include "paths.h"
#include "status.h"

namespace {

// A tqBatchMove beside a stand-in tqMove that logs its arguments, refuses entry 9 and fails
// on entry 8.
class BatchMoveStandIn : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    bin_ = root_ + "/standin";
    batch_ = copy_program("tqBatchMove", bin_);
    log_ = root_ + "/moves";
    // Each call adds one line with every argument in its own brackets, so a split or joined
    // argument would show. The line is written before the exit, so refused and failed moves are in
    // the log too.
    write_script(bin_ + "/tqMove",
                 "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + log_ +
                     "'\necho >> '" + log_ +
                     "'\n[ \"$1\" = 9 ] && exit 12\n[ \"$1\" = 8 ] && exit 36\nexit 0\n");
  }
  run_result batch(const std::vector<std::string>& args) { return run_command(batch_, args, env_); }
  std::string bin_, batch_, log_;
};

}  // namespace

// Every move is tried; the status is the last failing move's, 0 when every move ended with 0.
TEST_F(BatchMoveStandIn, RunsEveryMoveInOrderAndEndsWithTheLastFailure) {
  // The order of the failures decides: 9 then 8 ends with EXIT_FAILED, 8 then 9 with
  // EXIT_REJECTED, and the successful move after them resets nothing.
  const struct {
    std::vector<std::string> numbers;
    int status;
  } cases[] = {{{"3", "1"}, EXIT_OK},
               {{"3", "9", "1"}, EXIT_REJECTED},
               {{"9", "8", "1"}, EXIT_FAILED},
               {{"8", "9", "2"}, EXIT_REJECTED}};
  // The script appends to its log, so each case removes the log first; otherwise it would also
  // read the moves of the case before.
  for (const auto& c : cases) {
    std::string expected_log;
    std::vector<std::string> args = {"Closed"};
    for (const std::string& n : c.numbers) {
      args.push_back(n);
      // tqBatchMove takes the state first, but tqMove gets the number first: "Closed 3 1" becomes
      // [3][Closed], then [1][Closed].
      expected_log += "[" + n + "][Closed]\n";
    }
    SCOPED_TRACE(expected_log);
    ::unlink(log_.c_str());
    const run_result r = batch(args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(expected_log, read_file(log_));
  }
}

// If a shell ever interpreted either argument, touch would create the marker file.
TEST_F(BatchMoveStandIn, StateAndNumbersReachTqMoveAsSingleArguments) {
  const std::string marker = root_ + "/pwned";
  const run_result r = batch({"New state; touch " + marker, "$(touch " + marker + ")"});
  EXPECT_EQ(EXIT_OK, r.status);
  EXPECT_EQ("[$(touch " + marker + ")][New state; touch " + marker + "]\n", read_file(log_));
  EXPECT_FALSE(file_exists(marker));
}

// Both usage cases print the same line on standard error and differ only in status. The log must
// not exist at the end, as even one started tqMove would have created it.
TEST_F(BatchMoveStandIn, WithoutAnEntryNumberPrintsTheUsageLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"Closed"}, std::vector<std::string>{}}) {
    const run_result r = batch(args);
    EXPECT_EQ(EXIT_REJECTED, r.status);
    EXPECT_EQ(usage_line(batch_, "<status> <mrnumber> ...."), r.err);
  }
  const run_result help = batch({"-help"});
  EXPECT_EQ(EXIT_OK, help.status);
  EXPECT_EQ(usage_line(batch_, "<status> <mrnumber> ...."), help.err);
  EXPECT_FALSE(file_exists(log_));
}

// Here the real tqMove runs. Entry 7 was never registered, so its move is refused between two good
// ones; entry 2 is not named and must keep its state.
TEST_F(ProjectTest, BatchMoveClosesEntriesAndGoesOnAfterARefusal) {
  register_entry("3", "Printer jams");
  register_entry("2", "Screen flickers");
  register_entry("1", "Mouse sticks");
  const run_result r =
      run_with("tqBatchMove", {"Closed", "3", "7", "1"}, replayed_as("bob", "02/03/26 11:00:00"));
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_NE("", r.err);  // tqMove's refusal of entry 7
  EXPECT_EQ("Closed", text_field(1, FIELD_STATE).value_or(""));
  EXPECT_EQ("Closed", text_field(3, FIELD_STATE).value_or(""));
  EXPECT_NE("Closed", text_field(2, FIELD_STATE).value_or(""));
}
