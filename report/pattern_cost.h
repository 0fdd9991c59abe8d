// What the GNU matcher builds for a contains pattern, found before it is asked to build it: a
// web user writes the pattern, and the scan holds the database lock while it compiles.
#pragma once

#include <cstddef>
#include <string>

struct pattern_plan {
  // What to compile: the pattern with each run of repetition operators replaced by the one it
  // equals ("x+++" by "x+", "x+?" by "x*"); the pattern as written when it has a
  // back-reference, whose groups the rewriting might change.
  std::string text;
  // An upper bound of the bytes that compiling `text` allocates, or a number above the budget
  // when the bound passes it (the reading stops there, so its own work stays within the budget).
  double bytes = 0;
  // A construct the matcher always rejects (a trailing backslash, an unterminated bracket, an
  // unbalanced group), or a group nesting deeper than any pattern of ordinary use.
  bool malformed = false;
};

// Reads the pattern as the matcher's default syntax reads it (the one re_comp uses): "\(",
// "\)" and "\|" group and alternate, "*", "+" and "?" repeat, "\{" and "|" are plain.
pattern_plan plan_pattern(const std::string& pattern, double budget);
