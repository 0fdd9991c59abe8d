/*
 * Pushes attributes of the entry being scanned onto the value stack, taken either from what
 * run.entry already holds or from the database by field number. The status readers share one
 * lookup that counts back through the history, and the age readers push a date and let op_age turn
 * it into hours. Dates travel as plain integers with two digits each for month, day and hour. A
 * missing custom field is pushed as absent, while a date that cannot be valued becomes 0.
 */
#include "report_readers.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "project.h"
#include "report_dates.h"
#include "report_program.h"
#include "report_run.h"
#include "text_lines.h"
#include "util.h"

namespace {

// The number is stored even when present is false, so callers pass 0 for a missing value.
report_value int_value(int number, bool present = true) {
  report_value v;
  v.type = TYPE_INT;
  v.present = present ? 1 : 0;
  v.number = number;
  return v;
}

// Keeps only the pointer: the text must live in the entry, the constants or the scratch texts. A
// null text may still be marked present.
report_value text_value(const char* text) {
  report_value v;
  v.type = TYPE_TEXT;
  v.present = 1;
  v.text = text;
  return v;
}

// A field that the fetch does not fill comes back as nullopt, which is how the readers tell
// missing from empty.
std::optional<std::string> fetch_text(report_run& run, int entry, int field) {
  std::optional<std::string> text;
  db_fetch_field(*run.entry.db, entry, field, &text);
  return text;
}

// The history line n places before the latest, or nullopt when that lies before the
// registration line (the readers then push -1).
std::optional<std::string> status_line(report_run& run, int prev_constant) {
  int slot = 0;
  db_fetch_field(*run.entry.db, run.entry.number, FIELD_HISTORY_SLOT, &slot);
  // The slot is one past the latest line. With three lines it is FIELD_HISTORY_FIRST + 3, so a
  // count of 0 reads the third line, 2 the registration line, and 3 falls before it. The wider
  // type keeps a large count from overflowing.
  const long long k = static_cast<long long>(slot) - 1 - constant_at(run, prev_constant).number;
  if (k < FIELD_HISTORY_FIRST) return std::nullopt;
  // A slot that names a missing line reads as an empty line.
  return fetch_text(run, run.entry.number, static_cast<int>(k)).value_or("");
}

// Gives 0 for a line without a usable date, which stays distinct from the -1 for a line before the
// registration.
int line_date(const std::string& line, bool with_hour) {
  return date_value(read_date_text(line.c_str(), with_hour)).value_or(0);
}

// The driver has read it for the row already.
const std::string& registration_line(const report_run& run) { return run.entry.registration; }

// The leading decimal number of a text as "%d" reads it, 0 when there is none; held at the
// int range's ends.
int leading_int(const std::string& text) {
  const long n = std::strtol(text.c_str(), nullptr, 10);
  return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

// The words of a list separated by blanks only.
std::vector<std::string> blank_words(const std::string& list) { return split_words(list, " "); }

// A missing field reads as an empty list.
std::vector<std::string> dependency_words(report_run& run) {
  return blank_words(fetch_text(run, run.entry.number, FIELD_DEPENDENCIES).value_or(""));
}

}  // namespace

void push_status(report_run& run, int prev_constant) {
  const std::optional<std::string> line = status_line(run, prev_constant);
  if (!line) return push_value(run, int_value(-1));
  // The user name counts as the first word from offset 18; the state is the next one.
  const std::vector<std::string> words =
      split_words(line->size() > 18 ? line->substr(18) : std::string());
  // The size test above is needed because substr throws when the offset lies past the end. A line
  // with fewer than two words there gives STATE_INVALID.
  push_value(run, int_value(words.size() > 1 ? run.states.code(words[1]) : STATE_INVALID));
}

void push_status_date(report_run& run, int prev_constant) {
  const std::optional<std::string> line = status_line(run, prev_constant);
  push_value(run, int_value(line ? line_date(*line, true) : -1));
}

void push_status_day(report_run& run, int prev_constant) {
  const std::optional<std::string> line = status_line(run, prev_constant);
  push_value(run, int_value(line ? line_date(*line, false) : -1));
}

// op_age replaces the date just pushed, so the stack grows by one value only.
void push_status_age(report_run& run, int prev_constant) {
  push_status_date(run, prev_constant);
  op_age(run, 0);
}

// Works on the line held in run.entry, so it needs no fetch.
void push_entry_date(report_run& run, int) {
  push_value(run, int_value(line_date(registration_line(run), true)));
}
void push_entry_day(report_run& run, int) {
  push_value(run, int_value(line_date(registration_line(run), false)));
}

void push_entry_age(report_run& run, int) {
  push_entry_date(run, 0);
  op_age(run, 0);
}

// An existing field without digits is a present 0; only a missing field is absent.
void push_int_field(report_run& run, int index) {
  const std::optional<std::string> text =
      fetch_text(run, run.entry.number, FIELD_CUSTOM_BASE + index);
  push_value(run, int_value(text ? leading_int(*text) : 0, text.has_value()));
}

void push_float_field(report_run& run, int index) {
  const std::optional<std::string> text =
      fetch_text(run, run.entry.number, FIELD_CUSTOM_BASE + index);
  report_value v;
  v.type = TYPE_FLOAT;
  v.present = text ? 1 : 0;
  v.real = text ? std::strtod(text->c_str(), nullptr) : 0.0;
  push_value(run, v);
}

// A text too short for a full date counts as absent, not as 0.
void push_date_field(report_run& run, int index) {
  const std::optional<std::string> text =
      fetch_text(run, run.entry.number, FIELD_CUSTOM_BASE + index);
  if (!text || text->size() < 8) return push_value(run, int_value(0, false));
  // Eight or nine characters hold no hour; ten or more may.
  push_value(run, int_value(line_date(*text, text->size() >= 10)));
}

void push_date_field_day(report_run& run, int index) {
  const std::optional<std::string> text =
      fetch_text(run, run.entry.number, FIELD_CUSTOM_BASE + index);
  if (!text || text->empty()) return push_value(run, int_value(0, false));
  date_parts d = read_date_text(text->c_str(), true);
  // Dropping the hour makes all times of one day compare equal.
  d.hour = 0;
  push_value(run, int_value(date_value(d).value_or(0)));
}

void push_text_field(report_run& run, int index) {
  const std::optional<std::string> text =
      fetch_text(run, run.entry.number, FIELD_CUSTOM_BASE + index);
  if (!text) {
    report_value v = text_value(nullptr);
    v.present = 0;
    return push_value(run, v);
  }
  // Copied to the scratch texts because the fetched string ends with this function, while the
  // stack keeps only a pointer.
  push_value(run, text_value(keep_scratch_text(run, *text)));
}

void push_originator(report_run& run, int) {
  const std::string& o = run.entry.originator_text;
  // Without a blank, find returns npos and substr takes the whole text.
  push_value(run, text_value(keep_scratch_text(run, o.substr(0, o.find(' ')))));
}

// Points into run.entry, which must not change before the evaluation is over.
void push_description(report_run& run, int) {
  push_value(run, text_value(run.entry.joined_description.c_str()));
}

// Without a title the value is present but its text is null, so op_is_empty gives false, and so do
// comparisons and contains.
void push_summary(report_run& run, int) {
  push_value(run, text_value(run.entry.title ? run.entry.title->c_str() : nullptr));
}

void push_priority(report_run& run, int) { push_value(run, int_value(run.entry.priority)); }

void push_assignee_count(report_run& run, int) {
  push_value(run, int_value(static_cast<int>(blank_words(run.entry.assignees).size())));
}

// Only a list of exactly one blank counts as unassigned.
void push_unassigned(report_run& run, int) {
  push_value(run, int_value(run.entry.assignees == " " ? 1 : 0));
}

void push_has_dependencies(report_run& run, int) {
  push_value(run, int_value(dependency_words(run).empty() ? 0 : 1));
}

// Pushes 1 at the first dependency whose state is anything but "Closed"; an empty list gives 0.
void push_open_dependencies(report_run& run, int) {
  int open = 0;
  for (const std::string& word : dependency_words(run)) {
    const std::optional<std::string> state = fetch_text(run, leading_int(word), FIELD_STATE);
    if (!state) {
      std::fprintf(stderr, "%s\n", "Could not get state");
      break;
    }
    if (*state != "Closed") {
      open = 1;
      break;
    }
  }
  push_value(run, int_value(open));
}

namespace {
// A value without a text, such as a number, matches no assignee.
void assignee_test(report_run& run) {
  const report_value name = pop_value(run);
  push_value(run, int_value(name.text && word_in_list(run.entry.assignees, name.text) ? 1 : 0));
}
}  // namespace

void op_assigned_to(report_run& run, int) { assignee_test(run); }
// The same test as assigned to: the history is not looked at.
void op_changed_by(report_run& run, int) { assignee_test(run); }

// Words are compared as numbers, so "007" matches 7.
void op_depends_on(report_run& run, int) {
  const report_value number = pop_value(run);
  int found = 0;
  for (const std::string& word : dependency_words(run))
    if (leading_int(word) == number.number) found = 1;
  push_value(run, int_value(found));
}

// Splits the date by its decimal digits: 24051713 gives y = 24, m = 5, d = 17 and h = 13. Only
// number is replaced, so an absent date stays absent after the step.
void op_age(report_run& run, int) {
  report_value v = pop_value(run);
  const int value = v.number;
  const int y = value / 1000000;
  const int m = (value - y * 1000000) / 10000;
  const int d = (value % 10000) / 100;
  const int h = value % 100;
  v.number = hours_now() - date_to_hours(m, d, y, h);
  push_value(run, v);
}
