/*
 * Builds the condition program and the report options in the global `settings` while a
 * specification is parsed. Calls append steps in execution order: a reader goes first, then a
 * comparison pushes its literal and appends the operation that grammar_pending stored. Literals
 * travel as indexes into a list of texts that lasts one parse, so grammar_start has to run before
 * the first token. Sort clauses add option text for the sort utility and, for typed fields, the
 * key that the driver puts before each row.
 */
#include "grammar_actions.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "project.h"
#include "report_dates.h"
#include "report_readers.h"
#include "report_settings.h"
#include "report_tokens.h"
#include "scanner_actions.h"
#include "state_codes.h"

namespace {

// What the actions keep between the rules of one parse; grammar_start begins it afresh.
struct parse_state {
  // token_text_of hands out references into this list. A deque's push_back leaves them valid,
  // where a growing vector could move the strings.
  std::deque<std::string> token_texts;  // the texts of the literals read so far
  // There is one slot, so a comparison must be appended before the next operator overwrites it.
  step_operation pending = nullptr;     // the operation that the predicate's operator named
  std::string direction;                // "" or " -r"
};
parse_state parse;

// Creates the program on first use, so steps can be appended without grammar_begin_condition. A
// program that stays null makes the scan select entries without a condition.
report_program& program() {
  if (!settings.program) settings.program = new_program();
  return *settings.program;
}

void push_constant(int constant) { append_op(program(), step_push_constant, constant); }

}  // namespace

void report_parse_error(const char* message) {
  std::fprintf(stderr, "%s: '%s'\n", message, token_text.c_str());
}

spec_semantic token_semantic(int code) {
  spec_semantic v{0, 0, -1};
  switch (code) {
    case INTEGER:
      v.number = token_int;
      break;
    case INT_FIELD:
    case DATE_FIELD:
    case TEXT_FIELD:
    case FLOAT_FIELD:
      v.field = token_field_index;
      break;
    case WORD:
    case STATE_NAME:
    case DECIMAL:
    case DATE_LITERAL:
      parse.token_texts.push_back(token_text);
      // The index of the text just added: the first literal of a parse gets 0, the second 1.
      v.text = static_cast<int>(parse.token_texts.size()) - 1;
      break;
    default:
      break;
  }
  return v;
}

// A token without a text carries -1, which becomes a huge index, so at() throws std::out_of_range.
const std::string& token_text_of(const spec_semantic& value) {
  return parse.token_texts.at(value.text);
}

void grammar_start() { parse = parse_state(); }

void grammar_begin_condition(bool lookahead_is_prev) {
  settings.program = new_program();
  // Without "where" the condition's first word has already been scanned, and counted when it
  // was a "prev".
  prev_counter = lookahead_is_prev ? 1 : 0;
}

void grammar_reset_prev() { prev_counter = 0; }
void grammar_append(step_operation operation) { append_op(program(), operation, 0); }
void grammar_pending(step_operation operation) { parse.pending = operation; }

void grammar_reader(step_operation reader) { append_op(program(), reader, 0); }

void grammar_field_reader(step_operation reader, const spec_semantic& field) {
  append_op(program(), reader, field.field);
}

void grammar_status_reader(step_operation reader, const spec_semantic& reference) {
  append_op(program(), reader, make_int_constant(reference.number));
}

int grammar_prev_count() { return prev_counter; }

void grammar_compare_integer(const spec_semantic& number) {
  push_constant(make_int_constant(number.number));
  grammar_append(parse.pending);
}

void grammar_compare_decimal(const spec_semantic& decimal) {
  // The fraction is dropped: 2.9 compares as 2, -.5 as 0.
  push_constant(make_int_constant(
      static_cast<int>(std::strtol(token_text_of(decimal).c_str(), nullptr, 10))));
  grammar_append(parse.pending);
}

void grammar_compare_date(const spec_semantic& date) {
  // 3/15/05 pushes 105031500, as year 5 counts as 105. A literal that does not fit pushes 0.
  push_constant(make_int_constant(date_literal_value(token_text_of(date)).value_or(0)));
  grammar_append(parse.pending);
}

void grammar_compare_state(const spec_semantic& state) {
  push_constant(make_int_constant(state_code(token_text_of(state))));
  grammar_append(parse.pending);
}

void grammar_compare_word(const spec_semantic& word) {
  push_constant(make_text_constant(token_text_of(word)));
  grammar_append(parse.pending);
}

void grammar_word_test(step_operation operation, const spec_semantic& word) {
  push_constant(make_text_constant(token_text_of(word)));
  grammar_append(operation);
}

void grammar_number_test(step_operation operation, const spec_semantic& number) {
  push_constant(make_int_constant(number.number));
  grammar_append(operation);
}

// Pushes the state's name as text, where grammar_compare_state pushes its code.
void grammar_update(const spec_semantic& state) {
  push_constant(make_text_constant(token_text_of(state)));
  grammar_append(op_auto_update);
}

void grammar_range(const spec_semantic& first) {
  settings.range_first = settings.range_last = first.number;
}
void grammar_range_first(const spec_semantic& first) { settings.range_first = first.number; }
void grammar_range_last(const spec_semantic& last) { settings.range_last = last.number; }
void grammar_page_first(const spec_semantic& n) { settings.page_first = n.number; }
void grammar_page_last(const spec_semantic& n) { settings.page_last = n.number; }
// When page_last is below the row count, the skip counts from the end: of 100 rows, last 10 with
// skip 5 prints rows 91 to 95.
void grammar_page_skip(const spec_semantic& n) { settings.page_skip = n.number; }
void grammar_page_after(const spec_semantic& n) { settings.page_after = n.number; }
void grammar_page_before(const spec_semantic& n) { settings.page_before = n.number; }
void grammar_urgent() { settings.mark_urgent = 1; }
void grammar_nocase() { nocase_flag = 1; }

// Must precede the key it applies to, and stays in force for later keys until the next call.
void grammar_direction(bool descending) { parse.direction = descending ? " -r" : ""; }

namespace {

// The sort utility's options for each attribute, in the traditional positional key form over
// the blank-separated fields of a stored row; "D" stands where the direction piece goes.
struct sort_pieces {
  int token;
  // Pieces other than "D" start with a blank, because the driver splits the joined options at
  // blanks.
  std::vector<const char*> pieces;
  // The first column that cut keeps, one past the key prefix: "%10d " is 11 characters wide,
  // giving 12, and the 31 of a text key give 32. Change it together with the prefix format.
  int cut_column;  // 0: no typed key
  int kind;
};

const std::vector<sort_pieces>& sort_table() {
  // Fields count from 0, the key prefix, so " +1 -2" covers only the entry number. For a stamp
  // 03/15/99, " +3.6 -3.8" takes the 99 and " +3.0 -3.6" then takes 03/15/, ordering by year
  // before month and day.
  static const std::vector<sort_pieces> table = {
      {KW_MR, {"D", " +1", " -2"}, 0, 0},
      {KW_PRIORITY, {"D", " +2", " -3"}, 0, 0},
      {KW_ENTRY_DATE, {" -b", "D", " +3.6", " -3.8", " +3.0", " -3.6", " +4", " -5"}, 0, 0},
      {KW_ORIGINATOR, {"D", " +5", " -6"}, 0, 0},
      {KW_STATUS, {"D", " +0", " -1"}, 0, 0},
      {KW_DATE, {" -b", "D", " +7.6", " -7.8", " +7.0", " -7.6", " +8", " -9"}, 0, 0},
      {KW_TITLE, {" -f", "D", " +9", " -10", " +10", " -11"}, 0, 0},
      {INT_FIELD, {"D", " +0", " -1"}, 12, TYPE_INT},
      {TEXT_FIELD, {"D", " -d"}, 32, TYPE_TEXT},
      {DATE_FIELD, {" -b", "D", " +0.6", " -0.8", " +0.0"}, 12, TYPE_DATE},
      {FLOAT_FIELD, {"D"}, 12, TYPE_FLOAT},
  };
  return table;
}

void append_pieces(const sort_pieces& entry) {
  // Descending priority appends " -r +2 -3"; ascending leaves out the " -r".
  for (const char* piece : entry.pieces)
    settings.sort_options += (piece[0] == 'D') ? parse.direction.c_str() : piece;
}

}  // namespace

void grammar_sort_key(int attribute_token) {
  for (const sort_pieces& entry : sort_table())
    if (entry.token == attribute_token) append_pieces(entry);
}

void grammar_sort_field(int field_token, const spec_semantic& field) {
  for (const sort_pieces& entry : sort_table()) {
    if (entry.token != field_token) continue;
    append_pieces(entry);
    // One key prefix per row: a later field key replaces an earlier one's.
    settings.cut_column = entry.cut_column;
    // The kind picks the reader and format of the prefix, and the field index tells that reader
    // what to fetch, so the two must change together.
    settings.sort_key_kind = entry.kind;
    settings.sort_key_field = field.field;
  }
}
