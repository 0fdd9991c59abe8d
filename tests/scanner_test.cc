/*
 * Feeds specification text to the scanner and compares the tokens that come back. The fixture
 * builds a temporary project with its own Life.cycle file and five schema fields, since what a
 * word means depends on both. One report_run carries the text and the scanner's state from
 * set_spec_text through repeated scan_report_token calls until TOKEN_END. Most tests use scan()
 * for that loop; the one on parser values steps by hand, because the next token may change what it
 * reads. The joining of command arguments is tested without a project.
 */
#include <sys/stat.h>
// The report specification scanner: tokens, their texts and values, names resolved against the
// project, bytes from 0x80 on, the end byte and echoed newlines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "project.h"
#include "report_run.h"
#include "report_tokens.h"
#include "scanner_actions.h"

namespace {

struct token {
  int code;
  std::string text;
  // Text counts as well as code: "-" and "to" both scan as KW_TO and differ only here.
  bool operator==(const token& o) const { return code == o.code && text == o.text; }
};

// gtest finds this by argument-dependent lookup, so it must stay in token's namespace for failures
// to print readable tokens.
std::ostream& operator<<(std::ostream& out, const token& t) {
  return out << "{" << t.code << ", \"" << t.text << "\"}";
}

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("tqscan");
    // With an empty name the next path would be /MR at the root of the file system.
    ASSERT_FALSE(dir_.empty());
    std::string mr = dir_ + "/MR";
    ASSERT_EQ(0, mkdir(mr.c_str(), 0755));
    // The second line has several words; the tests expect only its first, Testing, to be a state
    // name.
    write_file(mr + "/Life.cycle", "Assigned\nTesting phase two\n");
    master_path = dir_;
    clear_schema();
    // Order matters: token_field_index is the position in this list, so Cost is 4. Open is also a
    // state name, and the tests expect the field to win.
    schema_fields = {{"Open", TYPE_INT, {}, nullptr},
                     {"Due", TYPE_DATE, {}, nullptr},
                     {"Area", TYPE_TEXT, {}, nullptr},
                     {"Kind", TYPE_ENUM, {}, nullptr},
                     {"Cost", TYPE_FLOAT, {}, nullptr}};
    run.scanner.prev_counter = 0;
  }
  void TearDown() override {
    // The schema outlives the fixture object, so fields left here would turn words of later tests
    // into field tokens.
    clear_schema();
    remove_tree(dir_);
  }

  // Every token up to the end, with its text; the end token is not listed.
  std::vector<token> scan(const std::string& text) {
    // The 0xff byte ends the specification. A text with its own 0xff ends there instead: "mr \xff
    // priority" gives just mr.
    set_spec_text(run, text + "\xff");
    std::vector<token> tokens;
    // The text is copied before the next call, which replaces token_text.
    for (int code = scan_report_token(run); code != TOKEN_END; code = scan_report_token(run))
      tokens.push_back({code, run.scanner.token_text});
    EXPECT_EQ("", run.scanner.token_text);  // the end leaves an empty token text
    return tokens;
  }

  std::string dir_;
  report_run run;
};

TEST_F(ScannerTest, TokensAndTheirTexts) {
  // Neighbouring cases show where a token stops. In "1-5" the sign joins the digit after it,
  // giving 1 and -5, while a lone "-" is KW_TO. "1/2" falls back to three tokens because a date
  // needs three parts, and "1/2/97:" gives up the colon when no hour follows. 2147483648 is one
  // past the 32-bit maximum and becomes OTHER. Byte 0xe1 without its top bit is 0x61, "a", so
  // "\xe1nd" matches "and" yet keeps its own bytes as text.
  const struct {
    const char* spec;
    std::vector<token> expected;
  } cases[] = {
      {"where", {{KW_WHERE, "where"}}},
      {"Where WHERE wherever", {{WORD, "Where"}, {WORD, "WHERE"}, {WORD, "wherever"}}},
      {"entry date", {{KW_ENTRY_DATE, "entry date"}}},
      {"entry  \t date", {{KW_ENTRY_DATE, "entry  \t date"}}},
      {"entry", {{WORD, "entry"}}},
      {"entry , date", {{WORD, "entry"}, {OTHER, ","}, {KW_DATE, "date"}}},
      {"1-5", {{INTEGER, "1"}, {INTEGER, "-5"}}},
      {"1 - 5", {{INTEGER, "1"}, {KW_TO, "-"}, {INTEGER, "5"}}},
      {"1 to 5", {{INTEGER, "1"}, {KW_TO, "to"}, {INTEGER, "5"}}},
      {"1 -5", {{INTEGER, "1"}, {INTEGER, "-5"}}},
      {"1/2/97 1/2/97:14", {{DATE_LITERAL, "1/2/97"}, {DATE_LITERAL, "1/2/97:14"}}},
      {"1/2", {{INTEGER, "1"}, {OTHER, "/"}, {INTEGER, "2"}}},
      {"1/2/97:", {{DATE_LITERAL, "1/2/97"}, {OTHER, ":"}}},
      {"2.5 .5 5. -.5 -5.",
       {{DECIMAL, "2.5"}, {DECIMAL, ".5"}, {DECIMAL, "5."}, {DECIMAL, "-.5"}, {DECIMAL, "-5."}}},
      {"1.2.3", {{DECIMAL, "1.2"}, {DECIMAL, ".3"}}},
      {"=> >= ! not <> != <= < > =",
       {{PUNCT_GE, "=>"},
        {PUNCT_GE, ">="},
        {KW_NOT, "!"},
        {KW_NOT, "not"},
        {PUNCT_LT, "<"},
        {PUNCT_GT, ">"},
        {PUNCT_NE, "!="},
        {PUNCT_LE, "<="},
        {PUNCT_LT, "<"},
        {PUNCT_GT, ">"},
        {PUNCT_EQ, "="}}},
      {"( )", {{PUNCT_LPAREN, "("}, {PUNCT_RPAREN, ")"}}},
      {"\"\" \"a b\"\"c\"", {{WORD, ""}, {WORD, "a b"}, {WORD, "c"}}},
      {"\"two\nlines\"", {{WORD, "two\nlines"}}},
      {"\"open", {{OTHER, "\""}, {WORD, "open"}}},
      {"-.x", {{KW_TO, "-"}, {OTHER, "."}, {WORD, "x"}}},
      {"a\rb", {{WORD, "a"}, {OTHER, "\r"}, {WORD, "b"}}},
      {"caf\xe9 \"\xe9t\xe9\"", {{WORD, "caf\xe9"}, {WORD, "\xe9t\xe9"}}},
      {"\xe1nd", {{KW_AND, "\xe1nd"}}},
      {"mr \xff priority", {{KW_MR, "mr"}}},
      {"Open Assigned Testing closed Closed",
       {{INT_FIELD, "Open"},
        {STATE_NAME, "Assigned"},
        {STATE_NAME, "Testing"},
        {WORD, "closed"},
        {STATE_NAME, "Closed"}}},
      {"Due Area Kind Cost status",
       {{DATE_FIELD, "Due"},
        {TEXT_FIELD, "Area"},
        {TEXT_FIELD, "Kind"},
        {FLOAT_FIELD, "Cost"},
        {KW_STATUS, "status"}}},
      {"previous prev prevs", {{KW_PREV, "previous"}, {KW_PREV, "prev"}, {WORD, "prevs"}}},
      {"order or ordered by",
       {{KW_ORDER, "order"}, {KW_OR, "or"}, {WORD, "ordered"}, {KW_BY, "by"}}},
      {"2147483647 -2147483648 2147483648",
       {{INTEGER, "2147483647"}, {INTEGER, "-2147483648"}, {OTHER, "2147483648"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(c.expected, scan(c.spec));
  }
}

TEST_F(ScannerTest, EveryKeywordHasItsCode) {
  const struct {
    const char* word;
    int code;
  } keywords[] = {{"update", KW_UPDATE},
                  {"newstate", KW_NEWSTATE},
                  {"empty", KW_EMPTY},
                  {"contains", KW_CONTAINS},
                  {"ascending", KW_ASCENDING},
                  {"date_part", KW_DATE_PART},
                  {"descending", KW_DESCENDING},
                  {"mr", KW_MR},
                  {"age", KW_AGE},
                  {"and", KW_AND},
                  {"to", KW_TO},
                  {"order", KW_ORDER},
                  {"or", KW_OR},
                  {"by", KW_BY},
                  {"priority", KW_PRIORITY},
                  {"date", KW_DATE},
                  {"of", KW_OF},
                  {"assigned", KW_ASSIGNED},
                  {"changed", KW_CHANGED},
                  {"is", KW_IS},
                  {"originator", KW_ORIGINATOR},
                  {"description", KW_DESCRIPTION},
                  {"summary", KW_SUMMARY},
                  {"status", KW_STATUS},
                  {"where", KW_WHERE},
                  {"not", KW_NOT},
                  {"count", KW_COUNT},
                  {"with", KW_WITH},
                  {"unclosed", KW_UNCLOSED},
                  {"dependencies", KW_DEPENDENCIES},
                  {"depends", KW_DEPENDS},
                  {"on", KW_ON},
                  {"first", KW_FIRST},
                  {"last", KW_LAST},
                  {"skip", KW_SKIP},
                  {"urgent", KW_URGENT},
                  {"before", KW_BEFORE},
                  {"after", KW_AFTER},
                  {"nocase", KW_NOCASE},
                  {"title", KW_TITLE}};
  for (const auto& k : keywords) {
    SCOPED_TRACE(k.word);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<token>{{k.code, k.word}}), scan(k.word));
    // With a capital it is a name (Assigned is a state of this project).
    std::string capital = k.word;
    // This needs a lower-case first letter: "mr" becomes "Mr". A schema field in SetUp named like
    // a capitalised keyword would give a field code and fail the next check.
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    EXPECT_EQ(capital == "Assigned" ? STATE_NAME : WORD, scan(capital).at(0).code);
  }
}

TEST_F(ScannerTest, ValuesLeftForTheParser) {
  set_spec_text(run, "-42 Cost prev previous Area\xff");
  EXPECT_EQ(INTEGER, scan_report_token(run));
  EXPECT_EQ(-42, run.scanner.token_int);
  EXPECT_EQ(FLOAT_FIELD, scan_report_token(run));
  EXPECT_EQ(4, run.scanner.token_field_index);
  EXPECT_EQ(KW_PREV, scan_report_token(run));
  EXPECT_EQ(1, run.scanner.prev_counter);
  EXPECT_EQ(KW_PREV, scan_report_token(run));
  // Both spellings add to the same counter, and it runs on across tokens.
  EXPECT_EQ(2, run.scanner.prev_counter);
  EXPECT_EQ(TEXT_FIELD, scan_report_token(run));
  EXPECT_EQ(2, run.scanner.token_field_index);
  EXPECT_EQ(TOKEN_END, scan_report_token(run));
  EXPECT_EQ(TOKEN_END, scan_report_token(run));  // stays at the end
}

TEST_F(ScannerTest, NewlinesOutsideStringsAreEchoed) {
  testing::internal::CaptureStdout();
  // Of the three newlines, the one inside the quotes stays in its token's text, so two are echoed.
  const std::vector<token> tokens = scan("mr\n\"a\nb\"\nmr");
  // The capture redirects the file descriptor, so echoed text still in the stdio buffer must be
  // flushed to reach it.
  std::fflush(stdout);
  EXPECT_EQ("\n\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ((std::vector<token>{{KW_MR, "mr"}, {WORD, "a\nb"}, {KW_MR, "mr"}}), tokens);
}

TEST_F(ScannerTest, LongTokensAreHeldWhole) {
  // The lengths would show a fixed-size token buffer by cutting or splitting the text; the quotes
  // do not count towards the second token.
  const std::string name(5000, 'x');
  const std::string quoted = "\"" + std::string(3000, 'y') + "\"";
  EXPECT_EQ((std::vector<token>{{WORD, name}, {WORD, std::string(3000, 'y')}}),
            scan(std::string(300, ' ') + name + " " + quoted));
}

TEST(JoinSpecArguments, EachArgumentThenABlankThenTheEndByte) {
  // Writable arrays, because argv holds char pointers and a string literal does not convert to
  // one.
  char a0[] = "tqReport", a1[] = "where", a2[] = "priority > 1";
  char* argv[] = {a0, a1, a2};
  EXPECT_EQ("where priority > 1 \xff", join_spec_arguments(3, argv));
  // With a count of 1 there is just the program name, which is skipped, so the end byte stands
  // alone without a blank.
  EXPECT_EQ("\xff", join_spec_arguments(1, argv));
}

}  // namespace
