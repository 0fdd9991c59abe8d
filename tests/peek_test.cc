// End-to-end tests of the field printer tqPeek.
#include <sys/stat.h>

#include <algorithm>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

// Runs tqPeek as a program of its own on the project that ProjectTest sets up and compares its
// output, messages and exit status exactly. A test first fills the database, through
// register_entry and store_field or through a db_handle, and then hands a table of argument lists
// to check, which expects nothing on the standard error. Runs that are refused or need a changed
// environment call run or run_with themselves. Entries are numbered from 1 in the order they are
// registered; the status is a result too, such as a count of description parts.
struct peek_case {
  std::vector<std::string> args;
  std::string out;
  int status;
};

class PeekTest : public ProjectTest {
 protected:
  void check(const std::vector<peek_case>& cases) {
    for (const auto& c : cases) {
      // Brackets around each argument keep an empty one, or the leading blank of " +3", visible in
      // a failure.
      std::string trace;
      for (const std::string& a : c.args) trace += "[" + a + "]";
      SCOPED_TRACE(trace);
      run_result r = run("tqPeek", c.args);
      EXPECT_EQ(c.out, r.out);
      EXPECT_EQ("", r.err);
      EXPECT_EQ(c.status, r.status);
    }
  }
  std::string usage() const { return usage_line(program_path("tqPeek"), "<number> <field>"); }
};

}  // namespace

TEST_F(PeekTest, EachFieldInItsForm) {
  register_entry("3", "Printer jams");
  register_entry("12", "Second");
  store_field(2, FIELD_ASSIGNEES, std::string("ann bob"));
  store_field(2, FIELD_DEPENDENCIES, std::string("1 4"));
  // Entry 1 is left without a reference to show the difference from the assignees: an absent
  // reference prints nothing at all, not even a newline.
  store_field(2, FIELD_REFERENCE, std::string("1"));
  store_field(2, FIELD_URGENT, 1);
  // Stored so that the empty answer for field 20 below comes from a field that does hold a value.
  store_field(2, 20, std::string("custom"));
  store_field(1, FIELD_COUNT_CLOSED, 4);
  store_field(1, FIELD_COUNT_SOLVED, -3);
  // Nine digits overflow a count column, which is eight wide after a separating blank: the number
  // is printed whole and the line grows by one.
  store_field(1, FIELD_COUNT_REQUEST, 123456789);
  const std::string counts = "       2        4        0       -3 123456789\n";
  check({
      {{"1", "0"}, "Printer jams\n", 1},
      {{"1", "4"}, "  3\n", 1},
      {{"2", "4"}, " 12\n", 1},
      {{"1", "5"}, " \n", 1},  // nobody assigned: the single blank
      {{"2", "5"}, "ann bob\n", 1},
      {{"1", "7"}, " \n", 1},
      {{"2", "7"}, "1 4\n", 1},
      {{"1", "8"}, "", 1},  // no reference
      {{"2", "8"}, "1\n", 1},
      {{"1", "9"}, "  0\n", 1},
      {{"2", "9"}, "  1\n", 1},
      // The counts are entry 1's, whichever entry and count field was named.
      {{"2", "15"}, counts, 1},
      {{"2", "17"}, counts, 1},
      {{"1", "19"}, counts, 1},
      {{"1", "2"}, "", 1},
      {{"2", "20"}, "", 1},
      {{"1", "1"}, "", 1},
      {{"1", "51"}, "", 1},
      {{"1", "99999"}, "", 1},
      {{"01", "00"}, "Printer jams\n", 1},
  });
}

// Without a part number the newest block is printed and the status is the number of blocks; with a
// positive one the status is that number, even where no such block exists.
TEST_F(PeekTest, DescriptionPartsAndTheirStatuses) {
  register_entry("3", "one", "only\n");
  register_entry("3", "three");
  store_field(2, FIELD_DESCRIPTION, std::string("N"));
  store_field(2, 500, std::string("B"));
  store_field(2, 501, std::string("A"));
  // Field 502 is missing, so the walk ends there: fields 3, 500 and 501 make three parts, and this
  // text is neither printed nor counted.
  store_field(2, 503, std::string("beyond a gap"));
  // Read back from the database, so that the expected output holds whatever registration stored
  // around the text.
  const std::string one_block = text_field(1, FIELD_DESCRIPTION).value();
  check({
      {{"2", "3"}, "N\n", 3},
      {{"2", "3", "0"}, "N\n\nB\n\nA\n\n", 3},
      {{"2", "3", "all"}, "N\n\nB\n\nA\n\n", 3},  // no leading digit reads as part 0
      {{"2", "3", "1"}, "N\n", 1},
      {{"2", "3", "2"}, "B\n", 2},
      {{"2", "3", " +3"}, "A\n", 3},
      {{"2", "3", "4"}, "", 4},
      {{"2", "3", "7"}, "", 7},
      {{"2", "3", "-2"}, "N\n", 254},  // statuses arrive modulo 256
      {{"2", "3", "300"}, "", 300 % 256},
      {{"2", "3", "2147483647"}, "", 255},
      {{"1", "3"}, one_block + "\n", 1},
      {{"1", "3", "0"}, one_block + "\n\n", 1},
  });
}

TEST_F(PeekTest, MissingNewestBlockStillCounts) {
  register_entry("3", "one");
  // The older block keeps its place as part 2: the missing part 1 prints nothing, not even a blank
  // line under part 0, but the status is still 2.
  delete_field(1, FIELD_DESCRIPTION);
  store_field(1, 500, std::string("older"));
  check({{{"1", "3"}, "", 2}, {{"1", "3", "0"}, "older\n\n", 2}, {{"1", "3", "2"}, "older\n", 2}});
}

TEST_F(PeekTest, HistoryTableColumns) {
  register_entry("3", "one");
  {
    // The handle lives only in this block and is gone before tqPeek starts, since gdbm's lock
    // keeps readers out while a writer has the file open.
    std::optional<db_handle> db = db_handle::open(GDBM_WRITER, (mr_ + "/MR.db").c_str());
    ASSERT_TRUE(db);
    acting_time = "05/06/26 07:08:09";
    acting_user = "a_very_long_user";
    // Cuts every column: the user to 10 characters, the state to 9, and the remark to 40 with its
    // leading blank, so 39 of the 45 letters remain.
    db_insert_field(*db, 1, 51, "_SOLVED_LONGSTATE " + std::string(45, 'r'));
    acting_user = "bo";
    db_insert_field(*db, 1, 52, "  Closed");  // leading blanks, no remark
    acting_time = "";
    // With an empty time the row starts at the user, so "bo" and "Open" both fall within the 17
    // columns of the time, and the state and remark print as blanks.
    db_insert_field(*db, 1, 53, "Open");  // too short for the text columns
    acting_time = "05/06/26 07:08:09";
    // Field 54 is missing, which ends the table before this row.
    db_insert_field(*db, 1, 55, "after a gap");
  }
  check({{{"1", "50"},
          "01/02/26 10:00:00 ann        Open      " + std::string(" Registered") +
              std::string(29, ' ') + "\n" + "05/06/26 07:08:09 a_very_lon _SOLVED_L  " +
              std::string(39, 'r') + "\n" + "05/06/26 07:08:09 bo         Closed    " +
              std::string(40, ' ') + "\n" + " bo         Open             " + std::string(9, ' ') +
              " " + std::string(40, ' ') + "\n",
          1}});
}

TEST_F(PeekTest, HistoryStopsBeforeTheOlderBlocks) {
  register_entry("3", "one");
  {
    std::optional<db_handle> db = db_handle::open(GDBM_WRITER, (mr_ + "/MR.db").c_str());
    ASSERT_TRUE(db);
    acting_time = "05/06/26 07:08:09";
    acting_user = "bo";
    for (int field = 51; field < FIELD_HISTORY_END; ++field) db_insert_field(*db, 1, field, "Open");
    // Field 500 follows the last history row without a gap, so only the history's upper bound can
    // keep it out of the table.
    db_replace_field(*db, 1, 500, std::string("an older block"));
  }
  run_result r = run("tqPeek", {"1", "50"});
  EXPECT_EQ(1, r.status);
  // The registration's row in field 50 and the loop's 449 rows in fields 51 to 499.
  EXPECT_EQ(450, std::count(r.out.begin(), r.out.end(), '\n'));
  EXPECT_EQ(std::string::npos, r.out.find("older"));
}

TEST_F(PeekTest, RefusalsWithMessageAndStatus) {
  register_entry("3", "one");
  // Without time and user the text is 15 characters long and ends before the state column, which
  // starts after 29; entry 2 is then refused like one that was never registered.
  store_field(2, FIELD_HISTORY_FIRST, std::string("Open Registered"));  // registered, but no state
  // Numbers of up to five digits pass the argument check, so 00009 gets as far as the lookup and
  // is echoed as typed, while 123456 gets the usage line. -help ends with 0 only as the sole
  // argument.
  const struct {
    std::vector<std::string> args;
    std::string err;
    int status;
  } cases[] = {
      {{"-help"}, usage(), 0},
      {{"1"}, usage(), EXIT_REJECTED},
      {{"1", "3", "0", "x"}, usage(), EXIT_REJECTED},
      {{"1", "123456"}, usage(), EXIT_REJECTED},
      {{"123456", "0"}, usage(), EXIT_REJECTED},
      {{"1a", "0"}, usage(), EXIT_REJECTED},
      {{"1", "-3"}, usage(), EXIT_REJECTED},
      {{"-help", "0"}, usage(), EXIT_REJECTED},
      {{"9", "0"}, "Entry number 9 is not in the database.\n", EXIT_REJECTED},
      {{"2", "0"}, "Entry number 2 is not in the database.\n", EXIT_REJECTED},
      {{"", "0"}, "Entry number  is not in the database.\n", EXIT_REJECTED},
      {{"00009", "0"}, "Entry number 00009 is not in the database.\n", EXIT_REJECTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    run_result r = run("tqPeek", c.args);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.status, r.status);
  }
}

TEST_F(PeekTest, ProjectStatesBeforeTheEntry) {
  // No entries at all: a note on the standard output, status 0; checked after the arguments.
  run_result r = run("tqPeek", {"1", "0"});
  EXPECT_EQ("There are no entries to report on.\n", r.out);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(EXIT_REJECTED, run("tqPeek", {"1"}).status);

  // A number file without a database changes the answer: another message, now on the standard
  // error, and a refusal instead of status 0.
  write_mr_file("MRNUMBER", "1\n");
  r = run("tqPeek", {"1", "0"});
  EXPECT_EQ("", r.out);
  EXPECT_EQ("There are no entries entered as of yet.\n", r.err);
  EXPECT_EQ(EXIT_REJECTED, r.status);

  // MRNUMBER is still in place from the step above, yet the directory's message comes out: the
  // directory is entered before the entries are looked for.
  r = run_with("tqPeek", {"1", "0"}, {{"vmrd", root_ + "/nowhere"}});
  EXPECT_EQ("Could not cd to directory\n", r.err);
  EXPECT_EQ(EXIT_FAILED, r.status);

  r = run_with("tqPeek", {"1", "0"}, {{"KXMASTER", std::nullopt}});
  EXPECT_EQ(EXIT_NO_MASTER, r.status);
}

TEST_F(PeekTest, VmrdNamesTheEntryDirectory) {
  register_entry("3", "here");
  const std::string other = root_ + "/elsewhere";
  // The directory must exist, or the run would end at the failed cd instead of reporting no
  // entries.
  ASSERT_EQ(0, mkdir(other.c_str(), 0755));
  // Relative to the root, where the program starts.
  run_result r = run_with("tqPeek", {"1", "0"}, {{"vmrd", mr_.substr(1)}});
  EXPECT_EQ("here\n", r.out);
  EXPECT_EQ(1, r.status);
  // Entry 1 still exists in the usual directory, so finding no entries shows that vmrd is followed
  // with no falling back.
  r = run_with("tqPeek", {"1", "0"}, {{"vmrd", other}});
  EXPECT_EQ("There are no entries to report on.\n", r.out);
  EXPECT_EQ(0, r.status);
}
