// The condition program: the relational operations with their absent-value rules and numeric
// coercion, contains with nocase folding, rejected patterns and the bound on matching time, and,
// or, not, the automatic update line, and programs that outgrow one chunk of steps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <random>
#include <string>

#include "contains_step.h"
#include "pattern_cost.h"
#include "project.h"
#include "report_program.h"
#include "report_run.h"

// The matcher's interface that the answers are to equal (glibc declares it only for the BSD
// compatibility builds).
extern "C" const char* re_comp(const char* pattern);
extern "C" int re_exec(const char* text);

namespace {

report_value int_v(int n, bool present = true) {
  report_value v;
  v.type = TYPE_INT;
  v.present = present;
  v.number = n;
  return v;
}

report_value float_v(double d, bool present = true) {
  report_value v;
  v.type = TYPE_FLOAT;
  v.present = present;
  v.real = d;
  return v;
}

report_value text_v(const char* t, bool present = true) {
  report_value v;
  v.type = TYPE_TEXT;
  v.present = present;
  v.text = t;
  return v;
}

int apply(report_run& run, step_operation op, const report_value& left, const report_value& right) {
  push_value(run, left);
  push_value(run, right);
  op(run, 0);
  const report_value r = pop_value(run);
  EXPECT_EQ(0u, stack_depth(run));
  EXPECT_EQ(TYPE_INT, r.type);
  EXPECT_EQ(1, r.present);
  return r.number;
}

// The value the program leaves; a program that underflows fails the test.
report_value evaluate(report_run& run, const report_program& program) {
  report_value result;
  EXPECT_EQ(condition_status::ok, evaluate_condition(run, program, &result));
  return result;
}

class ConditionTest : public ::testing::Test {
 protected:
  void SetUp() override { free_constants(run); }
  report_run run;
};

TEST_F(ConditionTest, RelationalOperationsOnNumbersAndTexts) {
  const struct {
    report_value left, right;
    int gt, ge, lt, le, ne, eq;
  } cases[] = {
      {int_v(3), int_v(2), 1, 1, 0, 0, 1, 0},
      {int_v(2), int_v(2), 0, 1, 0, 1, 0, 1},
      {int_v(-5), int_v(2), 0, 0, 1, 1, 1, 0},
      {float_v(2.5), int_v(2), 1, 1, 0, 0, 1, 0},  // the integer becomes 2.0
      {int_v(2), float_v(2.5), 0, 0, 1, 1, 1, 0},  // the left integer becomes 2.0
      {float_v(2.0), float_v(2.0), 0, 1, 0, 1, 0, 1},
      {text_v("abc"), text_v("abd"), 0, 0, 1, 1, 1, 0},
      {text_v("ab"), text_v("abc"), 0, 0, 1, 1, 1, 0},   // a beginning orders first
      {text_v("ABC"), text_v("abc"), 0, 0, 1, 1, 1, 0},  // case counts
      {text_v("\xe9"), text_v("z"), 1, 1, 0, 0, 1, 0},   // unsigned bytes
      {text_v("x"), text_v("x"), 0, 1, 0, 1, 0, 1},
      // Absent on either side, or a text that refers to nothing: false, "!=" too.
      {int_v(3, false), int_v(2), 0, 0, 0, 0, 0, 0},
      {int_v(3), int_v(2, false), 0, 0, 0, 0, 0, 0},
      {float_v(1, false), int_v(1), 0, 0, 0, 0, 0, 0},
      {text_v("a", false), text_v("a"), 0, 0, 0, 0, 0, 0},
      {text_v(nullptr), text_v("a"), 0, 0, 0, 0, 0, 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i++);
    EXPECT_EQ(c.gt, apply(run, op_greater, c.left, c.right));
    EXPECT_EQ(c.ge, apply(run, op_greater_equal, c.left, c.right));
    EXPECT_EQ(c.lt, apply(run, op_less, c.left, c.right));
    EXPECT_EQ(c.le, apply(run, op_less_equal, c.left, c.right));
    EXPECT_EQ(c.ne, apply(run, op_not_equal, c.left, c.right));
    EXPECT_EQ(c.eq, apply(run, op_equal, c.left, c.right));
  }
}

TEST_F(ConditionTest, AnIntegerConstantComparedWithAFloatStaysADouble) {
  const int two = make_int_constant(run, 2);
  push_value(run, float_v(2.5));
  step_push_constant(run, two);
  op_greater(run, 0);
  EXPECT_EQ(1, pop_value(run).number);
  EXPECT_EQ(TYPE_FLOAT, constant_at(run, two).type);
  EXPECT_EQ(2.0, constant_at(run, two).real);
  push_value(run, float_v(1.5));
  step_push_constant(run, two);
  op_greater(run, 0);
  EXPECT_EQ(0, pop_value(run).number);
}

TEST_F(ConditionTest, ContainsWithAndWithoutNocase) {
  const struct {
    const char* pattern;
    const char* text;
    int nocase, expected;
  } cases[] = {
      {"abc", "xxabcxx", 0, 1},
      {"abc", "xxABCxx", 0, 0},
      {"abc", "xxABCxx", 1, 1},
      {"ABC", "xxabcxx", 1, 1},
      {"[a]bc", "ABC", 1, 0},  // a bracket: used as written
      {"[a]bc", "abc", 1, 1},
      {"a.c", "xa-cx", 0, 1},
      {"^b", "a\nb", 0, 1},  // anchors match at newlines
      {"x\\(y\\)", "axyb", 0, 1},
      {"\\w", "W", 1, 0},  // the folded letter's class follows the backslash
      {"", "anything", 0, 1},
      {"", "", 0, 1},
      {"a{2}", "xa{2}x", 0, 1},  // braces, bars and parentheses are plain by default
      {"a|b(", "a|b(", 0, 1},
      {"a|b", "a", 0, 0},
      {"a+b", "aaab", 0, 1},
      {"\xe9t", "\xe9T", 1, 1},  // only ASCII letters fold
      {"\xe9", "\xc9", 1, 0},
      {"\\(", "a(b", 0, 0},  // rejected: matches nothing
      {"[z", "[z", 0, 0},
      // Patterns of ordinary use, many operators and all, get the matcher's answer.
      {"a.*b.*c.*d.*e.*f.*g.*h.*i.*j.*k.*l.*m.*n", "abcdefghijklmn", 0, 1},
      {"a.*b.*c.*d.*e.*f.*g.*h.*i.*j.*k.*l.*m.*n", "ABCDEFGHIJKLMN", 1, 1},
      {"a.*b.*c.*d.*e.*f.*g.*h.*i.*j.*k.*l.*m.*n", "abcdefghijklm", 0, 0},
      {"[0-9]+/[0-9]+/[0-9]+ [0-9]+:[0-9]+:[0-9]+ - [0-9]+/[0-9]+/[0-9]+ [0-9]+:[0-9]+:[0-9]+",
       "at 1/2/26 10:00:00 - 01/02/26 11:30:00", 0, 1},
      {"x+++++++++++++++++++++++++++++", "xx", 0, 1},  // a run of "+" is one "+"
      {"x+*+*+*+*+*+*+*+*+*+*", "", 0, 1},             // and a mixed run one "*"
      {"^*+", "**", 0, 1},       // a "*" with nothing to repeat is a plain byte
      {"x\\+\\+", "x++", 0, 1},  // so is an escaped "+"
      // Repetition over repetition doubles the compiled size each time: refused.
      {"\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(x+\\)+\\)+\\)+\\)+\\)+\\)"
       "+"
       "\\)+\\)+\\)+\\)+\\)+\\)+\\)+\\)+\\)+\\)+\\)+\\)+\\)+\\)+\\)+",
       "xx", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    run.settings.nocase = c.nocase;
    const int pattern = make_text_constant(run, c.pattern);
    EXPECT_EQ(c.expected, contains(run, text_v(c.text), pattern));
  }
}

// Patterns whose closure sets grow with the square of their length, without a "+" among them.
TEST_F(ConditionTest, PatternsThatWouldExhaustMemoryMatchNothing) {
  std::string nested;
  for (int i = 0; i < 10000; ++i) nested += "\\(";
  nested += "x";
  for (int i = 0; i < 10000; ++i) nested += "\\)";
  std::string stars;
  for (int i = 0; i < 20000; ++i) stars += "x*";
  for (const std::string& pattern : {nested, stars}) {
    const int constant = make_text_constant(run, pattern);
    EXPECT_EQ(0, contains(run, text_v("x"), constant));
  }
}

// One pattern of moderate cost is fine; a specification of many such uses up the run's budget.
TEST_F(ConditionTest, TheRunsPatternsShareOneBudget) {
  std::string costly = "x";
  for (int i = 0; i < 10; ++i) costly = "\\(" + costly + "\\)+";
  const double cost = plan_pattern(costly, 1e12).bytes;
  ASSERT_GT(cost, 1e6);
  const int fit = static_cast<int>(64.0 * 1024 * 1024 / cost);
  std::vector<int> results;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i <= fit; ++i) {
      const int constant = make_text_constant(run, costly + std::to_string(i));
      const std::string text = "xx" + std::to_string(i);
      results.push_back(contains(run, text_v(text.c_str()), constant));
    }
    EXPECT_EQ(std::vector<int>(fit, 1), std::vector<int>(results.begin(), results.end() - 1));
    EXPECT_EQ(0, results.back());  // the one past the budget
    results.clear();
    free_constants(run);  // a new run starts with the whole budget
  }
}

// Rewriting runs of operators must not change any answer: patterns made of the default
// syntax's pieces, compiled as written and as planned, against a set of texts.
TEST(PatternPlan, RewrittenPatternsMatchAsWritten) {
  const char* const pieces[] = {"a", "b", "*",    "+",    "?",   "\\(", "\\)", "\\|", "^",
                                "$", ".", "[ab]", "[]+]", "\\b", "\\<", "\\+", "\\1", "["};
  const char* const texts[] = {"", "a", "b", "ab", "ba", "aab b", "+*", "a+b", "]", "bba\nab"};
  std::mt19937 random(7);
  int compared = 0;
  for (int n = 0; n < 100000; ++n) {
    std::string pattern;
    const int length = 1 + static_cast<int>(random() % 9);
    for (int i = 0; i < length; ++i) pattern += pieces[random() % std::size(pieces)];
    const pattern_plan plan = plan_pattern(pattern, 1e9);
    re_pattern_buffer written{}, planned{};
    const bool written_ok = !re_compile_pattern(pattern.data(), pattern.size(), &written);
    SCOPED_TRACE(pattern + " as " + plan.text);
    if (plan.malformed) {
      EXPECT_FALSE(written_ok);
    }
    if (written_ok && !plan.malformed) {
      ASSERT_FALSE(re_compile_pattern(plan.text.data(), plan.text.size(), &planned));
      for (const char* text : texts) {
        const int size = static_cast<int>(std::strlen(text));
        EXPECT_EQ(re_search(&written, text, size, 0, size, nullptr) >= 0,
                  re_search(&planned, text, size, 0, size, nullptr) >= 0)
            << text;
      }
      regfree(&planned);
      ++compared;
    }
    regfree(&written);
  }
  EXPECT_GT(compared, 25000);  // the generator makes mostly valid patterns
}

TEST_F(ConditionTest, ARejectedPatternDoesNotMatchWithThePreviousOne) {
  const int good = make_text_constant(run, "needle");
  const int bad = make_text_constant(run, "needle\\(");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(1, contains(run, text_v("a needle"), good));
    EXPECT_EQ(0, contains(run, text_v("a needle"), bad));
  }
}

TEST_F(ConditionTest, ContainsOnAnAbsentTextOrNoTextIsFalse) {
  const int empty = make_text_constant(run, "");
  for (const report_value& text : {text_v("a", false), text_v(nullptr)}) {
    EXPECT_EQ(0, contains(run, text, empty));
  }
}

// A plain pattern is searched for in blocks of the text; a match may start or end anywhere
// in a block, across two blocks or in the short rest after the last whole block, and a place
// where only the first and last bytes agree is no match.
TEST_F(ConditionTest, APlainPatternIsFoundWhereverItsBytesAreAndNowhereElse) {
  const std::string needles[] = {
      "k", "ke", "kel", "kestrel", "kestrelkestrel_", "kk-kk", std::string(17, 'k') + "x"};
  for (const std::string& needle : needles) {
    const int pattern = make_text_constant(run, needle.c_str());
    std::string near_miss = needle;  // first and last bytes right, a middle one wrong
    if (near_miss.size() > 2) near_miss[near_miss.size() / 2] = '#';
    const std::string plantings[] = {needle, near_miss};
    for (std::size_t length = 0; length <= 70; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        for (const std::string& planted : plantings) {
          std::string text(length, 'k');  // the first byte everywhere: a candidate at each place
          for (std::size_t i = 0; i < length; i += 3) text[i] = 'e';
          text.replace(at, std::min(planted.size(), length - at), planted);
          text.resize(length);
          SCOPED_TRACE(needle + " in " + text);
          EXPECT_EQ(text.find(needle) != std::string::npos ? 1 : 0,
                    contains(run, text_v(text.c_str()), pattern));
        }
      }
    }
  }
}

TEST(FoldPatternCase, LettersBecomeBothCasesLowerFirst) {
  EXPECT_EQ("[aA][bB]1.[cC]\xe9", fold_pattern_case("Ab1.c\xe9"));
  EXPECT_EQ("", fold_pattern_case(""));
}

TEST_F(ConditionTest, LogicalOperationsAndEmptiness) {
  const struct {
    report_value left, right;
    int and_, or_;
  } cases[] = {
      {int_v(1), int_v(1), 1, 1},        {int_v(1), int_v(0), 0, 1},
      {int_v(0), int_v(0), 0, 0},        {int_v(7), int_v(-1), 1, 1},
      {int_v(1, false), int_v(1), 0, 0}, {int_v(1), int_v(1, false), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.and_, apply(run, op_and, c.left, c.right));
    EXPECT_EQ(c.or_, apply(run, op_or, c.left, c.right));
  }
  const struct {
    report_value operand;
    int not_, empty;
  } single[] = {
      {int_v(0), 1, 0}, {int_v(3), 0, 0}, {int_v(0, false), 0, 1}, {text_v("x", false), 0, 1}};
  for (const auto& c : single) {
    push_value(run, c.operand);
    op_not(run, 0);
    EXPECT_EQ(c.not_, pop_value(run).number);
    push_value(run, c.operand);
    op_is_empty(run, 0);
    EXPECT_EQ(c.empty, pop_value(run).number);
  }
}

TEST_F(ConditionTest, AutoUpdatePrintsForASelectedEntryAndKeepsTheResult) {
  const int state = make_text_constant(run, "Closed");
  run.entry.number = 42;
  testing::internal::CaptureStdout();
  for (int result : {1, 0}) {
    push_value(run, int_v(result));
    step_push_constant(run, state);
    op_auto_update(run, 0);
    EXPECT_EQ(result, pop_value(run).number);
  }
  std::fflush(stdout);
  EXPECT_EQ("tqMove 42 Closed 'automatic update'\n", testing::internal::GetCapturedStdout());
}

TEST_F(ConditionTest, ALongProgramRunsEveryStep) {
  std::unique_ptr<report_program> program = new_program();
  const int one = make_int_constant(run, 1);
  append_op(*program, step_push_constant, one);
  for (int i = 0; i < 150; ++i) {
    append_op(*program, step_push_constant, one);
    append_op(*program, op_and, 0);
  }
  append_op(*program, op_not, 0);  // the last step decides
  EXPECT_EQ(0, evaluate(run, *program).number);
  EXPECT_EQ(0u, stack_depth(run));
}

// The bound on matching time changes no answer: patterns of ordinary use, back-references
// among them, give what re_comp and re_exec give, also the costly forms over short texts.
TEST_F(ConditionTest, PatternsOfOrdinaryUseKeepTheMatchersAnswer) {
  const struct {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"\\(a\\)\\1", "xaax"},
      {"\\(a\\)\\1", "xaxa"},
      {"\\([a-z]\\)\\1", "a bookkeeper"},
      {"\\([a-z]\\)\\1", "abcdef"},
      {"\\<\\([a-z]+\\) \\1\\>", "it is the the end"},
      {"\\<\\([a-z]+\\) \\1\\>", "it is the theme"},
      {"\\(ab\\|cd\\)-\\1", "x cd-cd y"},
      {"\\(ab\\|cd\\)-\\1", "x ab-cd y"},
      {"\\(.\\)\\(.\\)\\2\\1", "level: abba"},
      {"\\(.\\)\\(.\\)\\2\\1", "abab"},
      {"\\(x*\\)y\\1z", "xxyxxz"},
      {"\\(x*\\)y\\1z", "xxyxz"},
      {"\\(a*\\)\\(a*\\)\\2\\1b", "aaaab"},
      {"\\(a*\\)\\(a*\\)\\2\\1b", "aaaaaaaaaaaaaaaaaaaa"},
      {".*\\(a\\)\\1b", "xyzaab"},
      {"\\(a\\|aa\\)*b", "aaaaaaaaab"},
      {"a.*b", "a long line without the other letter"},
      {"^\\(Re: \\)*\\(.*\\)$", "Re: Re: printer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    ASSERT_EQ(nullptr, re_comp(c.pattern));
    const int expected = re_exec(c.text);
    const int pattern = make_text_constant(run, c.pattern);
    EXPECT_EQ(expected, contains(run, text_v(c.text), pattern));
  }
}

// A search that would hold the scan far longer than the listing ends the run within the time
// budget: one line, EXIT_REJECTED, and the rows file removed. Forms whose time grows with a
// high power of the text's length (back-references after repetitions) and with its square.
TEST(ConditionDeathTest, ASearchPastTheTimeBudgetEndsTheRunWithOneLine) {
  const struct {
    const char* pattern;
    std::size_t length;  // of a text of letters "a"
  } cases[] = {
      {"\\(a*\\)\\(a*\\)\\2\\1b", 200},
      {".*\\(a\\)\\1b", 1000},
      {"\\(a\\|aa\\)*b", 100000},
      {"a.*b", 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::string text(c.length, 'a');
    char rows[] = "/tmp/condition_rowsXXXXXX";
    const int fd = mkstemp(rows);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EXIT(
        {
          report_run run;
          set_file_removed_when_abandoned(rows);
          const int pattern = make_text_constant(run, c.pattern);
          contains(run, text_v(text.c_str()), pattern);
          std::exit(0);
        },
        ::testing::ExitedWithCode(12),
        "^Pattern matching takes too long: the report is cancelled\n$");
    EXPECT_NE(0, ::access(rows, F_OK)) << "the rows file is left";
    ::unlink(rows);
  }
}

// The budget is the run's, not each search's: searches that each take a fraction of it end
// the run once together they have spent it. One search's processor time is measured first
// (unbounded, on a text of "a"s that grows until the search takes a tenth of a second or more).
TEST(ConditionDeathTest, SearchesOfOneRunShareTheTimeBudget) {
  const char* const pattern = "a.*b";
  re_pattern_buffer buffer{};
  ASSERT_EQ(nullptr, re_compile_pattern(pattern, std::strlen(pattern), &buffer));
  std::string text;
  double seconds = 0;
  for (std::size_t length = 1000; seconds < 0.1; length *= 2) {
    ASSERT_LT(length, 1u << 22) << "the search never takes long";
    text.assign(length, 'a');
    const std::clock_t start = std::clock();
    re_search(&buffer, text.c_str(), static_cast<int>(length), 0, static_cast<int>(length),
              nullptr);
    seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  }
  regfree(&buffer);
  ASSERT_LT(seconds, MATCH_TIME_BUDGET / 2) << "one search alone would spend the budget";
  const int searches = static_cast<int>(2 * MATCH_TIME_BUDGET / seconds) + 2;
  EXPECT_EXIT(
      {
        report_run run;
        const int constant = make_text_constant(run, pattern);
        for (int i = 0; i < searches; ++i) {
          contains(run, text_v(text.c_str()), constant);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(12),
      "^Pattern matching takes too long: the report is cancelled\n$");
}

// A program that pops more than it pushed stops at that step with the underflow status (the
// driver ends the run with status 1), says so once and leaves the stack empty.
TEST(ConditionUnderflow, AnEmptyStackStopsTheProgramWithItsStatus) {
  report_run run;
  std::unique_ptr<report_program> program = new_program();
  const int one = make_int_constant(run, 1);
  append_op(*program, step_push_constant, one);
  append_op(*program, op_and, 0);
  // Never reached: they would print an update line.
  append_op(*program, step_push_constant, one);
  append_op(*program, step_push_constant, make_text_constant(run, "Closed"));
  append_op(*program, op_auto_update, 0);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  report_value result = int_v(7);
  EXPECT_EQ(condition_status::stack_underflow, evaluate_condition(run, *program, &result));
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
  EXPECT_EQ("Stack underflow\n", ::testing::internal::GetCapturedStderr());
  EXPECT_EQ(7, result.number);
  EXPECT_EQ(0u, stack_depth(run));
}

}  // namespace
