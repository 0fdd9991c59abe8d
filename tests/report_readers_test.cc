// The entry attribute readers over a real entry database: status lines and their prev counts,
// dates and ages (two-digit years included), custom fields, the driver's texts, assignees and
// dependencies.
#include "report_readers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <ctime>
#include <string>

#include "entry_store.h"
#include "harness.h"
#include "project.h"
#include "report_dates.h"
#include "report_program.h"
#include "report_run.h"
#include "timestamp.h"

namespace {

// Each test gets its own temporary project and works on one report_run: add_entry stores an entry
// and makes it the current one, a reader pushes its value on the run's stack, and read takes it
// off again.
class ReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("tqread");
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(0, mkdir((dir_ + "/MR").c_str(), 0755));
    write_file(dir_ + "/MR/Life.cycle", "Assigned\nTesting\n");  // codes 2 and 3
    master_path = dir_;
    db_ = db_handle::open(GDBM_WRCREAT, (dir_ + "/MR/MR.db").c_str());
    ASSERT_TRUE(db_);
    // The entry values are reset before the database pointer is set; in the other order the reset
    // would wipe the pointer.
    run.entry = report_entry_values();
    run.entry.db = &*db_;
    free_constants(run);
  }
  void TearDown() override {
    // The handle goes before the directory that holds its file.
    db_.reset();
    remove_tree(dir_);
  }

  // An entry with its registration line and the later history lines, each "time user text".
  void add_entry(int entry, const std::vector<std::array<std::string, 3>>& lines) {
    // The slot number runs on through the loop and ends one past the last line. With two lines
    // FIELD_HISTORY_SLOT gets FIELD_HISTORY_FIRST + 2, and status lines are counted back from
    // there.
    int field = FIELD_HISTORY_FIRST;
    for (const auto& l : lines) {
      // The insert is handed the text alone, so the time and user of the line have to be in these
      // globals before the call.
      acting_time = l[0];
      acting_user = l[1];
      ASSERT_EQ(0, db_insert_field(*db_, entry, field++, l[2]));
    }
    ASSERT_EQ(0, db_insert_field(*db_, entry, FIELD_HISTORY_SLOT, field));
    run.entry.number = entry;
    // The registration line is read back rather than built from the arguments, so the run holds it
    // in its stored form. If the fetch gives nothing, it is empty.
    std::optional<std::string> registration;
    db_fetch_field(*db_, entry, FIELD_HISTORY_FIRST, &registration);
    run.entry.registration = registration.value_or("");
  }

  // The depth check after the pop holds for operations that take an operand too: one that left its
  // operand on the stack would fail here.
  report_value read(step_operation reader, int argument = 0) {
    reader(run, argument);
    const report_value v = pop_value(run);
    EXPECT_EQ(0u, stack_depth(run));
    return v;
  }

  // The status readers don't get prev itself as their argument but what make_int_constant returns
  // for it, so the number has to be made a constant of the run first.
  int status_with(step_operation reader, int prev) {
    return read(reader, make_int_constant(run, prev)).number;
  }

  std::string dir_;
  // run.entry.db points at the handle inside this optional, so a test that reopens the database
  // sets the pointer again.
  std::optional<db_handle> db_;
  report_run run;
};

TEST_F(ReadersTest, StatusLinesCountBackFromTheLatest) {
  add_entry(3, {{"01/02/26 10:00:00", "ann", "Open Registered"},
                {"03/04/99 23:15:00", "bob", "Testing moved along"}});
  // With prev 0 the latest line counts, here Testing, the second state in Life.cycle, code 3. Prev
  // 1 reaches the registration line (Open, code 1), and anything further back gives -1.
  EXPECT_EQ(3, status_with(push_status, 0));
  EXPECT_EQ(1, status_with(push_status, 1));
  EXPECT_EQ(-1, status_with(push_status, 2));
  // A date is one number: year from 1900, then two digits each for month, day and hour. 03/04/99
  // 23:15 becomes 99 03 04 23, without its minutes; the day form has 00 for the hour.
  EXPECT_EQ(99030423, status_with(push_status_date, 0));
  EXPECT_EQ(99030400, status_with(push_status_day, 0));
  EXPECT_EQ(126010210, status_with(push_status_date, 1));
  EXPECT_EQ(-1, status_with(push_status_date, 2));
  EXPECT_EQ(-1, status_with(push_status_day, 5));

  add_entry(4, {{"01/02/26 10:00:00", "ann", "Unknown Registered"}});
  EXPECT_EQ(0, status_with(push_status, 0));  // a word that names no state
  // A status line before the registration line ages from month 0, day 0, year 0, hour -1.
  EXPECT_EQ(hours_now() - date_to_hours(0, 0, 0, -1), status_with(push_status_age, 1));
}

TEST_F(ReadersTest, EntryDatesAndTwoDigitYears) {
  add_entry(5, {{"12/31/99 23:59:59", "ann", "Open x"}});
  EXPECT_EQ(99123123, read(push_entry_date).number);
  EXPECT_EQ(99123100, read(push_entry_day).number);
  add_entry(6, {{"01/01/00 00:00:00", "ann", "Open x"}});
  // Year 00 counts as 100, so the number grows past 99123123 and dates still compare in order
  // across the century.
  EXPECT_EQ(100010100, read(push_entry_date).number);
  // The day after comes one day (24 hours) later on the count.
  EXPECT_EQ(1, date_to_hours(1, 1, 100, 0) - date_to_hours(12, 31, 99, 23));
  EXPECT_EQ(24 * 366, date_to_hours(1, 1, 101, 0) - date_to_hours(1, 1, 100, 0));  // 2000 leaps
  EXPECT_EQ(24 * 365, date_to_hours(1, 1, 78, 0) - date_to_hours(1, 1, 77, 0));
  // The count is in hours, and its zero lies one day before 1 January 1977.
  EXPECT_EQ(24, date_to_hours(1, 1, 77, 0));  // day 1 is 1 January 1977
}

TEST(ReportDates, TheLeapDayCountsFromMarchOfALeapYear) {
  const struct {
    int month1, day1, month2, day2, year, hours;
  } cases[] = {
      {1, 31, 2, 1, 80, 24},       {2, 28, 3, 1, 80, 48},
      {2, 29, 3, 1, 100, 24},      {1, 1, 3, 1, 124, (31 + 29) * 24},
      {2, 1, 2, 28, 124, 27 * 24}, {2, 28, 3, 1, 101, 24},  // 2001 has no leap day
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.month1) + "/" + std::to_string(c.day1) + " to " +
                 std::to_string(c.month2) + "/" + std::to_string(c.day2) + "/" +
                 std::to_string(c.year));
    // Both dates use hour 5, so the hour cancels out and whole days remain: 1 January to 1 March
    // 2024 is 60 days, or 1440 hours.
    EXPECT_EQ(c.hours, date_to_hours(c.month2, c.day2, c.year, 5) -
                           date_to_hours(c.month1, c.day1, c.year, 5));
  }
}

TEST_F(ReadersTest, AnEntryStampedAnHourAgoIsOneHourOld) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::time_t now = std::time(nullptr);
    free_constants(run);
    // Every attempt starts from an empty database, since an earlier one has already stored entry
    // 7.
    db_->close();
    db_.reset();
    remove_tree(dir_ + "/MR/MR.db");
    db_ = db_handle::open(GDBM_WRCREAT, (dir_ + "/MR/MR.db").c_str());
    run.entry.db = &*db_;
    // The two stamps differ so that the ages can be told apart: the entry's age comes from the
    // registration line, one hour back, the status age from the latest line, two hours back.
    add_entry(7, {{timestamp_mdy_at(now - 3600), "ann", "Open x"},
                  {timestamp_mdy_at(now - 7200), "bob", "Open y"}});
    const int entry_age = read(push_entry_age).number;
    const int status_age = status_with(push_status_age, 0);
    // Ages are differences of whole hours. If the clock passed into a new hour after now was
    // taken, both could be one too high, so the attempt is repeated.
    if (std::time(nullptr) / 3600 != now / 3600) continue;  // an hour began meanwhile
    EXPECT_EQ(1, entry_age);
    EXPECT_EQ(2, status_age);
    return;
  }
}

TEST_F(ReadersTest, CustomFields) {
  add_entry(8, {{"01/02/26 10:00:00", "ann", "Open x"}});
  const struct {
    const char* text;  // null: the field is missing
    step_operation reader;
    int present, number;
  } cases[] = {
      {"12abc", push_int_field, 1, 12},
      {"abc", push_int_field, 1, 0},
      {" -7", push_int_field, 1, -7},
      {nullptr, push_int_field, 0, 0},
      {"1/2/97", push_date_field, 0, 0},
      {"1/2/97", push_date_field_day, 1, 97010200},
      {"01/02/26", push_date_field, 1, 126010200},
      {"12/31/1997", push_date_field, 1, 97123100},
      {"12/31/97 14:05:00", push_date_field, 1, 97123114},
      {"12/31/97 14:05:00", push_date_field_day, 1, 97123100},
      {"", push_date_field_day, 0, 0},
      {nullptr, push_date_field, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(missing)");
    if (c.text) {
      // The reader's argument n stands for the field FIELD_CUSTOM_BASE + n. Field 1 is overwritten
      // for each text, so the cases don't depend on each other.
      ASSERT_EQ(0, db_replace_field(*db_, 8, FIELD_CUSTOM_BASE + 1, std::string(c.text)));
    }
    // A missing field: custom field 2 of entry 8 is never written.
    const report_value v = read(c.reader, c.text ? 1 : 2);
    // A missing value still carries its type; present tells it from a real 0, such as the one
    // "abc" gives.
    EXPECT_EQ(TYPE_INT, v.type);
    EXPECT_EQ(c.present, v.present);
    if (c.present) {
      EXPECT_EQ(c.number, v.number);
    }
  }
  ASSERT_EQ(0, db_replace_field(*db_, 8, FIELD_CUSTOM_BASE + 3, std::string("2.5kg")));
  report_value f = read(push_float_field, 3);
  EXPECT_EQ(TYPE_FLOAT, f.type);
  EXPECT_EQ(2.5, f.real);
  EXPECT_EQ(0, read(push_float_field, 4).present);
  ASSERT_EQ(0, db_replace_field(*db_, 8, FIELD_CUSTOM_BASE + 3, std::string("north")));
  f = read(push_text_field, 3);
  EXPECT_EQ(TYPE_TEXT, f.type);
  EXPECT_STREQ("north", f.text);
  EXPECT_EQ(0, read(push_text_field, 4).present);
}

TEST_F(ReadersTest, TextsOfTheDriver) {
  run.entry.originator_text = "ann        Open x";
  EXPECT_STREQ("ann", read(push_originator).text);
  run.entry.originator_text = "ann";
  EXPECT_STREQ("ann", read(push_originator).text);
  run.entry.joined_description = "one two";
  EXPECT_STREQ("one two", read(push_description).text);
  run.entry.title = std::nullopt;
  // A missing title differs from a missing custom text: it counts as present and its text pointer
  // is null, so present alone doesn't show that there is a text to read.
  const report_value none = read(push_summary);
  EXPECT_EQ(1, none.present);
  EXPECT_EQ(nullptr, none.text);
  run.entry.priority = 4;
  EXPECT_EQ(4, read(push_priority).number);
}

TEST_F(ReadersTest, AssigneeLists) {
  const struct {
    const char* list;
    int count, unassigned, to_bob;
  } cases[] = {{" ", 0, 1, 0}, {"", 0, 0, 0}, {"ann  bob ", 2, 0, 1}, {"bobby", 1, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    run.entry.assignees = c.list;
    // A list of one blank means unassigned, while an empty list is neither assigned nor
    // unassigned. Doubled and trailing blanks add no names, and "bobby" doesn't match "bob".
    EXPECT_EQ(c.count, read(push_assignee_count).number);
    EXPECT_EQ(c.unassigned, read(push_unassigned).number);
    const int bob = make_text_constant(run, "bob");
    for (step_operation op : {op_assigned_to, op_changed_by}) {
      // The name is pushed again for each operation because the operation takes it off the stack.
      step_push_constant(run, bob);
      EXPECT_EQ(c.to_bob, read(op).number);
    }
  }
}

TEST_F(ReadersTest, DependencyLists) {
  add_entry(9, {{"01/02/26 10:00:00", "ann", "Open x"}});
  // These entries have a state and nothing else. Entries 7, 12, 17 and 99 have none: the first
  // such number ends the search with one message and the result 0, so in "20 99 21" the open entry
  // 21 doesn't count.
  ASSERT_EQ(0, db_insert_field(*db_, 20, FIELD_STATE, std::string("Closed")));
  ASSERT_EQ(0, db_insert_field(*db_, 21, FIELD_STATE, std::string("Open")));
  ASSERT_EQ(0, db_insert_field(*db_, 22, FIELD_STATE, std::string("_SOLVED_")));
  ASSERT_EQ(0, db_insert_field(*db_, 23, FIELD_STATE, std::string("_DELETED_")));
  ASSERT_EQ(0, db_insert_field(*db_, 24, FIELD_STATE, std::string("Assigned")));
  const struct {
    const char* list;  // null: missing
    int has, depends_on_7, open;
    const char* error;
  } cases[] = {
      {"7 12", 1, 1, 0, "Could not get state\n"},
      {"17", 1, 0, 0, "Could not get state\n"},
      {" ", 0, 0, 0, ""},
      {nullptr, 0, 0, 0, ""},
      {"20 21", 1, 0, 1, ""},
      {"20 20", 1, 0, 0, ""},
      // Every state but exactly Closed is unclosed: solved, deleted, a project state.
      {"20 22", 1, 0, 1, ""},
      {"23 20", 1, 0, 1, ""},
      {"24", 1, 0, 1, ""},
      {"20 99 21", 1, 0, 0, "Could not get state\n"},
  };
  const int seven = make_int_constant(run, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list ? c.list : "(missing)");
    if (c.list) {
      ASSERT_EQ(0, db_replace_field(*db_, 9, FIELD_DEPENDENCIES, std::string(c.list)));
    } else {
      // Entry 9 still holds the list of the case before, so the missing field is read from another
      // entry.
      run.entry.number = 10;  // an entry without the field
    }
    EXPECT_EQ(c.has, read(push_has_dependencies).number);
    step_push_constant(run, seven);
    EXPECT_EQ(c.depends_on_7, read(op_depends_on).number);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.open, read(push_open_dependencies).number);
    EXPECT_EQ(c.error, testing::internal::GetCapturedStderr());
    // The next case writes its list to entry 9 and must read it there.
    run.entry.number = 9;
  }
}

TEST(ReportDates, DateTextsAndLiterals) {
  EXPECT_EQ(97010200, date_literal_value("1/2/97").value());
  EXPECT_EQ(97123123, date_literal_value("12/31/97:23").value());
  EXPECT_EQ(97010200, date_literal_value("1/2/1997").value());
  EXPECT_EQ(126010200, date_literal_value("1/2/2026").value());
  EXPECT_EQ(126010200, date_literal_value("1/2/26").value());
  EXPECT_LT(date_literal_value("12/31/99").value(), date_literal_value("1/1/00").value());
  // Neither literal has a value: a year of 99999 would make a number far beyond a 32-bit int, and
  // the month of the second is beyond one by itself.
  EXPECT_FALSE(date_literal_value("1/2/99999"));
  EXPECT_FALSE(date_literal_value("99999999999/2/97"));
  const date_parts unread = read_date_text("abc", true);
  // A year 0 that was really read becomes 100, as in "1/2/0"; were that done here, the value would
  // be 100000000.
  EXPECT_EQ(0, date_value(unread).value());  // no year read: nothing adjusted
}

}  // namespace

// Two-digit years below 77 are the years from 2000 (counted from 1900, as 100 and up); 77 to
// 99 and four-digit years stay where they are.
TEST(ReportDates, TheTwoDigitYearsTurnAtSeventySeven) {
  // Years from 1900 to 1999 written in full lose 1900, so 1976 gives 76 where a bare 76 gives 176.
  // For 1900 the year part is 0 and 10200 is left; 1899 is kept whole.
  const struct {
    const char* literal;
    int value;
  } cases[] = {
      {"1/2/76", 176010200}, {"1/2/77", 77010200},     {"1/2/0", 100010200},
      {"1/2/99", 99010200},  {"1/2/100", 100010200},   {"1/2/1976", 76010200},
      {"1/2/1900", 10200},   {"1/2/1899", 1899010200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    // No expected value is negative, so a literal that can't be read shows up as a mismatch with
    // -1.
    EXPECT_EQ(c.value, date_literal_value(c.literal).value_or(-1));
  }
  EXPECT_EQ(176, read_date_text("12/31/76 23:59:59", true).year);
  EXPECT_EQ(77, read_date_text("01/01/77 00:00:00", true).year);
  // 1/1/76 means 2076 and so comes after the end of 1999.
  EXPECT_LT(date_literal_value("12/31/99").value(), date_literal_value("1/1/76").value());
  EXPECT_LT(date_literal_value("1/1/77").value(), date_literal_value("12/31/99").value());
}
