// Unit tests of the start layer: entry numbers of arguments.
#include "program_start.h"

#include <gtest/gtest.h>

#include <climits>

// Text without leading digits gives 0, so "abc" and "" look the same to a caller as a typed 0.
// Values beyond int are clamped: 99999999999 gives INT_MAX, not a wrapped number.
TEST(EntryNumber, LeadingDigitsAfterBlanksAndASign) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {{"12", 12},
               {"007", 7},
               {"", 0},
               {"abc", 0},
               {"12abc", 12},
               {" 4", 4},
               {"+5", 5},
               {"-3", -3},
               {"99999999999", INT_MAX},
               {"\t8x", 8},
               {"-99999999999", INT_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, entry_number(c.text));
  }
}
