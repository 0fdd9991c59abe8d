#include "util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "status.h"

TEST(IsShortNumber, DigitsOnlyAndFewerThanSix) {
  // Five digits are the longest number accepted, and a sign or a blank counts as a non-digit.
  const struct {
    const char* text;
    int expected;
  } cases[] = {{"12345", 1}, {"123456", 0}, {"", 1},    {"-1", 0},
               {"+1", 0},    {" 1", 0},     {"12a", 0}, {"0", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, is_short_number(c.text));
  }
}

TEST(WordInList, ExactBlankSeparatedWords) {
  const struct {
    const char* list;
    const char* word;
    int expected;
  } cases[] = {{" ann  bob", "ann", 1}, {"ann bob ", "bob", 1}, {"ann bob", "Bob", 0},
               {"annie", "ann", 0},     {"ann", "", 0},         {"   ", "", 0},
               {"ann\tbob", "bob", 0},  {" ", "ann", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + "|" + c.word);
    EXPECT_EQ(c.expected, word_in_list(c.list, c.word));
  }
}

TEST(NewlineEscapes, RoundTripAndOtherBackslashesKept) {
  EXPECT_EQ("no newline", escape_newlines("no newline"));
  EXPECT_EQ("\\n", escape_newlines("\n"));
  EXPECT_EQ("a\\nb\\n", escape_newlines("a\nb\n"));
  EXPECT_EQ("\n", unescape_newlines("\\n"));
  EXPECT_EQ("a\\tb\\", unescape_newlines("a\\tb\\"));
  EXPECT_EQ("x\ny", unescape_newlines(escape_newlines("x\ny")));
}

TEST(DecodeWebText, HeaderLineAndTheSixReferences) {
  // A reference ends after its two digits: "&#321" gives a blank and then 1, and a semicolon after
  // a decoded reference stays. A header line goes together with its newline; one that has no
  // newline is kept whole.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"<! 01/02/03 no newline &#32;", "<! 01/02/03 no newline &#32;"},
      {"<! header\n", ""},
      {"<! header\n\nbody", "\nbody"},
      {"a&#32b", "a b"},
      {"a&#32;b", "a ;b"},
      {"&#34&#39&#60&#62&#96", "\"'<>`"},
      {"&#65;", "&#65;"},
      {"&&#32;", "&&#32;"},
      {"end&", "end&"},
      {"end&#3", "end&#3"},
      {"&#321", " 1"},
      {"&#3", "&#3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    EXPECT_EQ(c.out, decode_web_text(text));
    // The argument is rewritten in place as well as returned.
    EXPECT_EQ(c.out, text);
  }
}

TEST(CompareVersions, ComponentByComponent) {
  // The first differing component decides, by numeric difference: 2 - 10 = -8, where a text
  // comparison would put 1.10 first.
  EXPECT_EQ(2 - 10, compare_versions("1.2", "1.10"));
  // When one version runs out with its components all equal, the longer one is the greater.
  EXPECT_EQ(-1, compare_versions("1.2", "1.2.1"));
  EXPECT_EQ(1, compare_versions("1.2.1", "1.2"));
  EXPECT_EQ(0, compare_versions("3", "3"));
  EXPECT_EQ(-1, compare_versions("1.x", "1.1"));  // a component without digits counts as 0
}

TEST(SmallTextOperations, DotsUpperCaseShellEscapesAndNames) {
  EXPECT_EQ(3, count_dots("a.b.c.d"));
  EXPECT_EQ(1, has_even_dot_count(""));
  EXPECT_EQ(0, has_even_dot_count("a.b"));
  std::string text = "abc-XyZ1";
  to_upper_in_place(text);
  EXPECT_EQ("ABC-XYZ1", text);
  EXPECT_EQ("plain", escape_shell_chars("plain"));
  EXPECT_EQ("a\\\"b\\$c\\\\", escape_shell_chars("a\"b$c\\"));
  EXPECT_EQ(7, check_name_chars(""));
  // A name of 261 characters gets the same code as an empty one, while a blank inside a name gives
  // 8.
  EXPECT_EQ(7, check_name_chars(std::string(261, 'a')));
  EXPECT_EQ(0, check_name_chars("a_b.c-d+e=f"));
  EXPECT_EQ(8, check_name_chars("a b"));
  EXPECT_EQ(1, is_unusable_name("1abc"));
  EXPECT_EQ(0, is_unusable_name("abc1"));
  EXPECT_EQ(1, globals_equal());
}

TEST(SetTmpdir, NullLeavesItAsItWas) {
  setenv("TMPDIR", "/before", 1);
  set_tmpdir(nullptr);
  EXPECT_STREQ("/before", std::getenv("TMPDIR"));
  set_tmpdir("/after");
  EXPECT_STREQ("/after", std::getenv("TMPDIR"));
}

TEST(CheckUsage, HelpAloneOrAStatusPrintsTheUsageLine) {
  char prog[] = "./bin/tqThing", help[] = "-help", other[] = "x";
  char* help_alone[] = {prog, help, nullptr};
  EXPECT_EXIT(check_usage(2, help_alone, "<mr number>", 0), ::testing::ExitedWithCode(0),
              "^Syntax: \\./bin/tqThing <mr number>\n$");
  char* wrong[] = {prog, other, nullptr};
  EXPECT_EXIT(check_usage(2, wrong, "", EXIT_REJECTED), ::testing::ExitedWithCode(12),
              "^Syntax: \\./bin/tqThing \\*\\* There are no parameters to this command \\*\\*\n$");
  char* help_and_more[] = {prog, help, other, nullptr};
  check_usage(3, help_and_more, "<mr number>", 0);  // an ordinary argument: returns
  char long_help[] = "--help", other_help[] = "---help";
  char* long_alone[] = {prog, long_help, nullptr};
  EXPECT_EXIT(check_usage(2, long_alone, "<mr number>", 0), ::testing::ExitedWithCode(0),
              "^Syntax: \\./bin/tqThing <mr number>\n$");
  char* long_and_more[] = {prog, long_help, other, nullptr};
  check_usage(3, long_and_more, "<mr number>", 0);
  char* not_help[] = {prog, other_help, nullptr};
  check_usage(2, not_help, "<mr number>", 0);
  SUCCEED();
}

TEST(AskYesNo, AnswersAndTheEndOfInput) {
  const struct {
    const char* input;
    int expected;
  } cases[] = {{"yes\n", 1}, {"No\n", 0}, {"maybe\nY\n", 1}, {"", 0}, {"  \n", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    FILE* in = std::tmpfile();
    std::fputs(c.input, in);
    std::rewind(in);
    FILE* saved = stdin;
    // Assigning to stdin needs a C library where it is a modifiable variable, as in glibc.
    stdin = in;
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.expected, ask_yes_no("Go? "));
    testing::internal::GetCapturedStdout();
    // Restored before the close, so that stdin is not left pointing to a closed stream.
    stdin = saved;
    std::fclose(in);
  }
}
