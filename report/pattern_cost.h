// What the GNU matcher builds for a contains pattern, found before it is asked to build it, and
// the processor time its searches may take: a web user writes the pattern, and the scan holds
// the database lock while it compiles and matches.
#pragma once

#include <regex.h>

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

// Matching has a bound of its own: the GNU matcher needs time that grows with a high power of
// the text's length for some patterns ("\(a*\)\(a*\)\2\1b" takes 30 s over 200 letters, a
// back-reference after a repetition the same), and for others ("a.*b", "\(a\|aa\)*b") with
// the square of it, while the scan holds the database lock. All the searches of a run together
// get MATCH_TIME_BUDGET seconds of processor time and MATCH_TIME_PER_SEARCH more for each search,
// so that the bound grows with the project as a plain listing's time does: a pattern of ordinary
// use does not come near it (about a fifth of it over the benchmark's 100,000 entries), and no
// pattern keeps a scan more than a few times as long as the listing. A search that would pass
// it ends the run at once:
// kMatchTooSlow on the standard error stream, status EXIT_REJECTED, nothing of the run's changes
// stored, the database freed by the end of the process.
constexpr double MATCH_TIME_BUDGET = 2.0;
constexpr double MATCH_TIME_PER_SEARCH = 50e-6;
// A new run's whole budget, in microseconds.
constexpr long long MATCH_BUDGET_US = static_cast<long long>(MATCH_TIME_BUDGET * 1e6);
extern const char kMatchTooSlow[];

// re_search over the whole text under the run's budget, what is left of it in microseconds,
// which the search adds its own share to and then takes its time from; the same answer as
// re_search.
int bounded_search(re_pattern_buffer* buffer, const char* text, int length,
                   long long& budget_left_us);
// A file that an ended run removes (the scan's rows); null or "" for none.
void set_file_removed_when_abandoned(const char* path);
