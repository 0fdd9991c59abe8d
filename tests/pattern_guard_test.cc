// The guard before a contains pattern is compiled: how deep groups may nest, that a pattern
// with a back-reference is compiled as written, and which characters make a pattern one for the
// matcher rather than plain text.
#include <gtest/gtest.h>
#include <regex.h>

#include <cstring>
#include <string>

#include "contains_step.h"
#include "pattern_cost.h"
#include "project.h"
#include "report_program.h"
#include "report_run.h"

namespace {

std::string nested(int depth, const std::string& inside = "x") {
  std::string p;
  for (int i = 0; i < depth; ++i) p += "\\(";
  p += inside;
  for (int i = 0; i < depth; ++i) p += "\\)";
  return p;
}

// What the matcher itself answers for the pattern as written.
bool matcher_finds(const std::string& pattern, const std::string& text) {
  re_pattern_buffer buffer{};
  EXPECT_EQ(nullptr, re_compile_pattern(pattern.data(), pattern.size(), &buffer)) << pattern;
  const int n = static_cast<int>(text.size());
  const bool found = re_search(&buffer, text.c_str(), n, 0, n, nullptr) >= 0;
  regfree(&buffer);
  return found;
}

class PatternGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { free_constants(run_); }
  void TearDown() override { free_constants(run_); }

  // op_contains of the pattern over the text, with nocase as given.
  int contains(const std::string& pattern, const std::string& text, int nocase = 0) {
    run_.settings.nocase = nocase;
    report_value v;
    v.type = TYPE_TEXT;
    v.present = 1;
    v.text = text.c_str();
    const int result = ::contains(run_, v, make_text_constant(run_, pattern));
    run_.settings.nocase = 0;
    return result;
  }

  report_run run_;
};

}  // namespace

// The matcher's parser recurses once per group level: the guard lets a thousand levels through
// and refuses the next, and its own reading of a far deeper pattern ends without exhausting
// the stack.
TEST_F(PatternGuardTest, GroupsNestUpToTheLimitAndNotOneLevelDeeper) {
  const pattern_plan at_limit = plan_pattern(nested(1000), 1e12);
  EXPECT_FALSE(at_limit.malformed);
  EXPECT_EQ(nested(1000), at_limit.text);
  EXPECT_TRUE(plan_pattern(nested(1001), 1e12).malformed);
  EXPECT_TRUE(plan_pattern(nested(1001, "\\1"), 1e12).malformed);  // read as written too
  EXPECT_EQ(1, contains(nested(1000), "axb"));
  EXPECT_EQ(0, contains(nested(1001), "axb"));
  // Unclosed and closed, a million levels: refused, not a crash.
  std::string opened;
  for (int i = 0; i < 1000000; ++i) opened += "\\(";
  EXPECT_TRUE(plan_pattern(opened, 1e12).malformed);
  EXPECT_TRUE(plan_pattern(nested(1000000), 1e12).malformed);
}

// Runs of operators are rewritten to the one they equal, except in a pattern with a
// back-reference, whose groups' matches the rewriting may change: that one is compiled exactly
// as written and answers as the matcher does.
TEST_F(PatternGuardTest, APatternWithABackReferenceIsCompiledAsWritten) {
  const struct {
    const char* pattern;
    const char* planned;
  } cases[] = {
      {"a++b", "a+b"},
      {"\\(a\\)**b", "\\(a\\)*b"},
      {"\\(a\\)**\\1", "\\(a\\)**\\1"},
      {"\\(a*\\)+*\\1b", "\\(a*\\)+*\\1b"},
      {"x??\\(y\\)\\|\\1++", "x??\\(y\\)\\|\\1++"},
      {"\\(a\\)\\9**", "\\(a\\)\\9**"},
      {"[\\1]++", "[\\1]+"},    // in brackets, a backslash and a digit
      {"a\\\\1++", "a\\\\1+"},  // an escaped backslash, then a plain digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const pattern_plan plan = plan_pattern(c.pattern, 1e12);
    EXPECT_FALSE(plan.malformed);
    EXPECT_EQ(c.planned, plan.text);
  }
  for (const std::string pattern : {"\\(a*\\)**\\1c", "\\(ab\\|a\\)++\\1", "\\(a\\)\\1++"}) {
    for (const std::string text : {"c", "aac", "aaaac", "abab", "aba", "aa", "aaa", "a"}) {
      SCOPED_TRACE(pattern + " / " + text);
      EXPECT_EQ(matcher_finds(pattern, text) ? 1 : 0, contains(pattern, text));
    }
  }
}

// Each character that the matcher's default syntax treats specially sends the pattern to the
// matcher; without any of them the pattern is searched for as its bytes, which these cases
// would not find.
TEST_F(PatternGuardTest, EveryCharacterThatIsNotPlainSendsThePatternToTheMatcher) {
  const struct {
    const char* pattern;
    const char* text;
    int nocase;
  } cases[] = {
      {"a.c", "abc", 0},    {"ab*c", "ac", 0},  {"ab+c", "abbc", 0}, {"ab?c", "ac", 0},
      {"a[bx]c", "abc", 0}, {"^abc", "abc", 0}, {"abc$", "abc", 0},  {"a\\(b\\)c", "abc", 0},
      {"\\<abc", "abc", 0}, {"A.C", "abc", 1},  {"AB*C", "ac", 1},   {"^ABC", "abc", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(1, contains(c.pattern, c.text, c.nocase));
  }
  // Those that the default syntax takes as themselves stay plain bytes.
  for (const char* plain : {"a{1}", "a|b", "(a)", "a}", "a]"}) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(1, contains(plain, std::string("x") + plain + "x"));
    EXPECT_EQ(0, contains(plain, "a"));
  }
}
