// The report specification grammar: the three forms, grouping, the compiled steps in reading
// order, the settings, the sort pieces of every key, errors and the parse stack's limits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "grammar_actions.h"
#include "harness.h"
#include "project.h"
#include "report_program.h"
#include "report_readers.h"
#include "report_run.h"
#include "report_settings.h"
#include "report_tokens.h"
#include "scanner_actions.h"

namespace {

// Gives one compiled step a printable name for describe. The operation is looked up in three
// tables in turn, and a constant is handled after them. What stands beside the name depends on the
// table: nothing, the value of a constant in brackets, or the raw argument in square brackets.
std::string step_name(const report_run& run, const report_step& s) {
  const struct {
    step_operation op;
    const char* name;
  } names[] = {{op_greater, ">"},
               {op_greater_equal, ">="},
               {op_less, "<"},
               {op_less_equal, "<="},
               {op_not_equal, "!="},
               {op_equal, "="},
               {op_contains, "contains"},
               {op_is_empty, "is_empty"},
               {op_and, "and"},
               {op_or, "or"},
               {op_not, "not"},
               {op_auto_update, "auto_update"},
               {push_priority, "priority"},
               {push_assignee_count, "assignee_count"},
               {push_entry_age, "entry_age"},
               {push_entry_date, "entry_date"},
               {push_entry_day, "entry_day"},
               {push_originator, "originator"},
               {push_description, "description"},
               {push_summary, "summary"},
               {push_unassigned, "unassigned"},
               {push_has_dependencies, "has_dependencies"},
               {push_open_dependencies, "open_dependencies"},
               {op_assigned_to, "assigned_to"},
               {op_changed_by, "changed_by"},
               {op_depends_on, "depends_on"}};
  for (const auto& n : names)
    if (n.op == s.operation) return n.name;
  // The argument of a status step is the place of a constant, not the count of steps back in the
  // history, so it goes through constant_at. The printed number is that count: status(0) is the
  // current status, status(1) comes from "prev status" and status(2) from "prev prev status".
  const struct {
    step_operation op;
    const char* name;
  } status[] = {{push_status, "status"},
                {push_status_date, "status_date"},
                {push_status_day, "status_day"},
                {push_status_age, "status_age"}};
  for (const auto& n : status)
    if (n.op == s.operation)
      return std::string(n.name) + "(" + std::to_string(constant_at(run, s.argument).number) + ")";
  // Here the argument is itself the field's index, counted from 0 in the order SetUp fills
  // schema_fields. Cost is the fifth field there, so it prints as float_field[4].
  const struct {
    step_operation op;
    const char* name;
  } fields[] = {{push_int_field, "int_field"},
                {push_float_field, "float_field"},
                {push_date_field, "date_field"},
                {push_date_field_day, "date_field_day"},
                {push_text_field, "text_field"}};
  for (const auto& n : fields)
    if (n.op == s.operation) return std::string(n.name) + "[" + std::to_string(s.argument) + "]";
  // Text is quoted, so the text '7' cannot be mistaken for the number 7. Dates print as plain
  // numbers made of years since 1900, month, day and hour, two digits for each of the last three:
  // 5/6/07 is 107050600 and 12/31/97:23 is 97123123.
  if (s.operation == step_push_constant) {
    const report_value& c = constant_at(run, s.argument);
    if (c.type == TYPE_TEXT) return std::string("'") + c.text + "'";
    return std::to_string(c.number);
  }
  // An operation found in no table shows up as "?", which no expected text contains, so a new kind
  // of step fails the comparison until it is named here.
  return "?";
}

// Joins the step names with single spaces in the order the program stores them. It needs the same
// run the program was parsed into, because constant arguments are resolved there. A null program
// gives "(none)", which differs from the empty text of a program without steps.
std::string describe(const report_run& run, const report_program* program) {
  if (!program) return "(none)";
  std::string text;
  for (const report_step& s : program->steps) {
    if (!text.empty()) text += ' ';
    text += step_name(run, s);
  }
  return text;
}

// Gives each test a project directory of its own and a known schema, and keeps the run that parse
// fills and the tests then inspect. The schema and master_path are globals, so they are set before
// the first parse.
class GrammarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("tqgram");
    ASSERT_FALSE(dir_.empty());
    const std::string mr = dir_ + "/MR";
    ASSERT_EQ(0, mkdir(mr.c_str(), 0755));
    // The case tables also expect 1 for Open and 32000 for Closed, which need no line here.
    write_file(mr + "/Life.cycle", "Assigned\nTesting\n");  // codes 2 and 3
    master_path = dir_;
    clear_schema();
    // The order matters: the tables below name these fields by index, Hours 0 to Cost 4, so a new
    // field belongs at the end. The five types cover each of the field push steps; text and enum
    // fields share push_text_field.
    schema_fields = {{"Hours", TYPE_INT, {}, nullptr},
                     {"Due", TYPE_DATE, {}, nullptr},
                     {"Area", TYPE_TEXT, {}, nullptr},
                     {"Kind", TYPE_ENUM, {}, nullptr},
                     {"Cost", TYPE_FLOAT, {}, nullptr}};
  }
  void TearDown() override {
    // The schema is global and outlives the fixture, so it is emptied again for whatever test runs
    // next in the same process.
    clear_schema();
    remove_tree(dir_);
  }

  // Parses with the driver's defaults for 100 entries; returns the status, keeps the error.
  int parse(const std::string& spec) {
    // One run serves all the cases of a test, so the settings are put back before each parse. The
    // 100 is what the unset range end and page sizes show in the expected settings.
    reset_report_settings(run, 100);
    // The counter lives in the scanner's part of the run and is cleared on its own, so that each
    // specification starts counting its "prev" words from zero.
    run.scanner.prev_counter = 0;
    set_spec_text(run, spec + " \xff");
    // Only one capture of stderr can be active at a time, so nothing may return between this line
    // and the call that ends the capture.
    testing::internal::CaptureStderr();
    const int status = parse_report_spec(run);
    error_ = testing::internal::GetCapturedStderr();
    return status;
  }

  std::string dir_, error_;
  // Holds the settings, the compiled program and the constants its steps refer to. The next parse
  // replaces them, so a test must look at the results first.
  report_run run;
};

// Operands come before their operator. Chains group to the right, hence the "and and" at the end
// of a three-part condition. "not" takes in a whole "and" chain but stops at "or". Fractions are
// cut toward zero, so -2.9 becomes -2 and .5 becomes 0, even when compared with a float field.
// "not assigned" alone is a step of its own, without a "not".
TEST_F(GrammarTest, ConditionsCompileToPostfixSteps) {
  const struct {
    const char* spec;
    const char* steps;
  } cases[] = {
      {"where priority > 2 and prev status = Open", "priority 2 > status(1) 1 = and"},
      {"prev status = Closed", "status(1) 32000 ="},
      {"where prev status = Closed", "status(1) 32000 ="},
      {"prev status = Open and status = Closed", "status(1) 1 = status(0) 32000 = and"},
      {"prev prev status != Testing or previous status > Open", "status(2) 3 != status(1) 1 > or"},
      {"age of prev status > 24", "status_age(1) 24 >"},
      {"date of prev status > 1/1/97", "status_date(1) 97010100 >"},
      {"date_part(date of status) = 12/31/97:23", "status_day(0) 97123123 ="},
      {"entry date <= 1/2/1997", "entry_date 97010200 <="},
      {"date_part ( entry date ) = 1/2/26", "entry_day 126010200 ="},
      {"age of entry date >= 3", "entry_age 3 >="},
      {"priority > 2.9", "priority 2 >"},
      {"priority > -1", "priority -1 >"},
      {"priority < -2.9 or priority = .5", "priority -2 < priority 0 = or"},
      {"Cost > 2.5", "float_field[4] 2 >"},
      {"Hours = 3 and Due < 5/6/07 and Area contains \"x y\"",
       "int_field[0] 3 = date_field[1] 107050600 < text_field[2] 'x y' contains and and"},
      {"date_part(Due) is empty or Kind = \"b\"",
       "date_field_day[1] is_empty text_field[3] 'b' = or"},
      {"summary contains abc or description = \"\" or originator >= ann",
       "summary 'abc' contains description '' = originator 'ann' >= or or"},
      {"assigned to \"Open\" and changed by bob", "'Open' assigned_to 'bob' changed_by and"},
      {"assigned count > 1", "assignee_count 1 >"},
      {"not assigned and priority = 1", "unassigned priority 1 = and"},
      {"not assigned to ann", "'ann' assigned_to not"},
      {"not assigned count = 0", "assignee_count 0 = not"},
      {"with dependencies or with unclosed dependencies or depends on 7",
       "has_dependencies open_dependencies 7 depends_on or or"},
      {"not priority = 1 and priority = 2", "priority 1 = priority 2 = and not"},
      {"not priority = 1 or priority = 2", "priority 1 = not priority 2 = or"},
      {"priority = 2 and (priority > 1 or priority < 3)",
       "priority 2 = priority 1 > priority 3 < or and"},
      {"! (priority = 1)", "priority 1 = not"},
      {"status > Open", "status(0) 1 >"},
      {"where priority > 1 update newstate Closed urgent nocase",
       "priority 1 > 'Closed' auto_update"},
      {"1 to 9", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    // A failed parse ends the test here, since the program in the run would then say nothing about
    // this case.
    ASSERT_EQ(0, parse(c.spec)) << error_;
    EXPECT_EQ(c.steps, describe(run, run.settings.program.get()));
  }
}

TEST_F(GrammarTest, SettingsOfRangesPagingAndClauses) {
  // All members are int, so the struct has no padding and can be compared bytewise below. A member
  // of another type could bring in padding bytes with arbitrary content.
  struct expected {
    int range_first, range_last, page_first, page_last, page_skip, page_after, page_before,
        mark_urgent, nocase;
  };
  // The first row shows the defaults. A single number sets both ends of the range, a reversed
  // range such as "9 to 5" is kept as written, and "skip" goes to the same member after "first" as
  // after "last".
  const struct {
    const char* spec;
    expected e;
  } cases[] = {
      {"", {1, 100, 100, 100, 0, 0, 0, 0, 0}},
      {"   ", {1, 100, 100, 100, 0, 0, 0, 0, 0}},
      {"5", {5, 5, 100, 100, 0, 0, 0, 0, 0}},
      {"5 to 9", {5, 9, 100, 100, 0, 0, 0, 0, 0}},
      {"5 - 9", {5, 9, 100, 100, 0, 0, 0, 0, 0}},
      {"9 to 5", {9, 5, 100, 100, 0, 0, 0, 0, 0}},
      {"first 10 skip 5", {1, 100, 10, 100, 5, 0, 0, 0, 0}},
      {"first 0", {1, 100, 0, 100, 0, 0, 0, 0, 0}},
      {"last 10 skip 3", {1, 100, 100, 10, 3, 0, 0, 0, 0}},
      {"last 4", {1, 100, 100, 4, 0, 0, 0, 0, 0}},
      {"after 7", {1, 100, 100, 100, 0, 7, 0, 0, 0}},
      {"before 7", {1, 100, 100, 100, 0, 0, 7, 0, 0}},
      {"urgent", {1, 100, 100, 100, 0, 0, 0, 1, 0}},
      {"3 where priority = 1 urgent nocase", {3, 3, 100, 100, 0, 0, 0, 1, 1}},
      {"priority = 1 first 2 nocase", {1, 100, 2, 100, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    ASSERT_EQ(0, parse(c.spec)) << error_;
    // The values must stand in the order in which expected declares its members; swapping two
    // would compile and compare the wrong settings.
    const expected got{run.settings.range_first, run.settings.range_last,  run.settings.page_first,
                       run.settings.page_last,   run.settings.page_skip,   run.settings.page_after,
                       run.settings.page_before, run.settings.mark_urgent, run.settings.nocase};
    EXPECT_EQ(0, std::memcmp(&c.e, &got, sizeof got))
        << got.range_first << " " << got.range_last << " " << got.page_first << " " << got.page_last
        << " " << got.page_skip << " " << got.page_after << " " << got.page_before << " "
        << got.mark_urgent << " " << got.nocase;
  }
  // The last case of the table compiled a program, so a null pointer here also shows that a new
  // parse drops the previous one.
  ASSERT_EQ(0, parse(""));
  EXPECT_EQ(nullptr, run.settings.program);  // form 1 selects every entry
}

// Each key appends its piece in the order written, and repeated keys are not merged. A date key
// sorts on characters 6 and 7, the year of a mm/dd/yy text, before the month and day. A schema
// field moves the cut column from 7 to 12, or to 32 for text and enum, and sets the key's kind and
// index; with two such fields the last one wins, as in "order by Area descending Cost".
TEST_F(GrammarTest, SortPiecesOfEveryKey) {
  const struct {
    const char* spec;
    const char* options;
    int cut_column, kind, field;
  } cases[] = {
      {"order by mr", " +1 -2", 7, KEY_STATUS_ORDER, 0},
      {"order by descending priority", " -r +2 -3", 7, KEY_STATUS_ORDER, 0},
      {"order by ascending entry date", " -b +3.6 -3.8 +3.0 -3.6 +4 -5", 7, KEY_STATUS_ORDER, 0},
      {"order by descending entry date mr", " -b -r +3.6 -3.8 +3.0 -3.6 +4 -5 +1 -2", 7,
       KEY_STATUS_ORDER, 0},
      {"order by originator", " +5 -6", 7, KEY_STATUS_ORDER, 0},
      {"order by status", " +0 -1", 7, KEY_STATUS_ORDER, 0},
      {"order by descending date", " -b -r +7.6 -7.8 +7.0 -7.6 +8 -9", 7, KEY_STATUS_ORDER, 0},
      {"order by title", " -f +9 -10 +10 -11", 7, KEY_STATUS_ORDER, 0},
      {"order by descending title", " -f -r +9 -10 +10 -11", 7, KEY_STATUS_ORDER, 0},
      {"order by mr title", " +1 -2 -f +9 -10 +10 -11", 7, KEY_STATUS_ORDER, 0},
      {"order by mr mr", " +1 -2 +1 -2", 7, KEY_STATUS_ORDER, 0},
      {"order by descending Hours", " -r +0 -1", 12, TYPE_INT, 0},
      {"order by Area", " -d", 32, TYPE_TEXT, 2},
      {"order by Kind", " -d", 32, TYPE_TEXT, 3},
      {"order by descending Due", " -b -r +0.6 -0.8 +0.0", 12, TYPE_DATE, 1},
      {"order by Cost", "", 12, TYPE_FLOAT, 4},
      {"order by Area descending Cost", " -d -r", 12, TYPE_FLOAT, 4},
      {"where priority > 0 order by Hours status", " +0 -1 +0 -1", 12, TYPE_INT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    ASSERT_EQ(0, parse(c.spec)) << error_;
    EXPECT_EQ(c.options, run.settings.sort_options);
    EXPECT_EQ(c.cut_column, run.settings.cut_column);
    EXPECT_EQ(c.kind, run.settings.sort_key_kind);
    EXPECT_EQ(c.field, run.settings.sort_key_field);
  }
  // Options longer than any fixed buffer are held whole.
  std::string many = "order by";
  // One entry date piece is 29 characters long, so ten of them must give 290.
  for (int i = 0; i < 10; ++i) many += " entry date";
  ASSERT_EQ(0, parse(many));
  EXPECT_EQ(10 * std::string(" -b +3.6 -3.8 +3.0 -3.6 +4 -5").size(),
            run.settings.sort_options.size());
}

// The message names the token at which the parser gave up, or an empty text when the input ended
// too soon. "5-9" fails because "-9" is read as one signed number, while "5 - 9" is a range. A
// group in parentheses may end a chain but not be followed by "and". Unquoted Open is a status
// name and not a text, and a number too large for an int is refused.
TEST_F(GrammarTest, SyntaxErrorsShowTheLastToken) {
  const struct {
    const char* spec;
    const char* error;
  } cases[] = {
      {"5-9", "syntax error: '-9'\n"},
      {"where priority >", "syntax error: ''\n"},
      {"priority = 1 , 2", "syntax error: ','\n"},
      {"where priority > 1 nocase update newstate Closed", "syntax error: 'update'\n"},
      {"priority > 1 update newstate Closed", "syntax error: 'update'\n"},
      {"nocase", "syntax error: 'nocase'\n"},
      {"where priority > 1 nocase urgent", "syntax error: 'urgent'\n"},
      {"order by", "syntax error: ''\n"},
      {"first 5 last 3", "syntax error: 'last'\n"},
      {"after 5 skip 3", "syntax error: 'skip'\n"},
      {"(priority > 1 or priority < 3) and priority = 2", "syntax error: 'and'\n"},
      {"summary = Open", "syntax error: 'Open'\n"},
      {"assigned to Open", "syntax error: 'Open'\n"},
      {"status = 1", "syntax error: '1'\n"},
      {"status contains Open", "syntax error: 'contains'\n"},
      {"status is empty", "syntax error: 'is'\n"},
      {"depends on joe", "syntax error: 'joe'\n"},
      {"where priority = 1\r", "syntax error: '\r'\n"},
      {"priority = 99999999999", "syntax error: '99999999999'\n"},
      {"Hours = 1/2/97", "syntax error: '1/2/97'\n"},
      {"entry date = 5", "syntax error: '5'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(1, parse(c.spec));
    EXPECT_EQ(c.error, error_);
  }
  // Near relatives of two rejected cases: a status date can be empty though a status cannot, and
  // quotes turn a status name into ordinary text.
  EXPECT_EQ(0, parse("date of status is empty")) << error_;
  EXPECT_EQ(0, parse("assigned to \"Open\"")) << error_;
}

// Builds a condition of the given number of equal predicates with the joiner between them, so
// chain(2, " or ") is "priority = 1 or priority = 1".
std::string chain(int predicates, const char* joiner) {
  std::string text;
  for (int i = 0; i < predicates; ++i) text += std::string(i ? joiner : "") + "priority = 1";
  return text;
}

// Because chains group to the right, each predicate and its joiner wait on the stack until the end
// of the text. The limits fit three entries for each such pair and one for each open parenthesis:
// 48 waiting pairs fill as much as 144 parentheses, and both overflow at the same final '1'.
TEST_F(GrammarTest, TheParseStackHoldsOneHundredFiftyEntries) {
  for (const char* joiner : {" and ", " or "}) {
    SCOPED_TRACE(joiner);
    EXPECT_EQ(0, parse("where " + chain(48, joiner))) << error_;
    EXPECT_EQ(1, parse("where " + chain(49, joiner)));
    EXPECT_EQ("yacc stack overflow: '1'\n", error_);
    // Without "where" less lies beneath the chain, so one more predicate fits, and the overflow at
    // 50 comes at the '=' of the last predicate.
    EXPECT_EQ(0, parse(chain(49, joiner))) << error_;
    EXPECT_EQ(1, parse(chain(50, joiner)));
    EXPECT_EQ("yacc stack overflow: '='\n", error_);
  }
  // Each opening parenthesis stays on the stack until its partner is read, so the depth peaks at
  // the innermost predicate.
  auto nested = [](int n) {
    return "where " + std::string(n, '(') + "priority = 1" + std::string(n, ')');
  };
  EXPECT_EQ(0, parse(nested(143))) << error_;
  EXPECT_EQ(1, parse(nested(144)));
  EXPECT_EQ("yacc stack overflow: '1'\n", error_);
}

}  // namespace
