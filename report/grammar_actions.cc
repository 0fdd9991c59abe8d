/*
 * Turns the rules of a report specification into two results in the run: steps appended to the
 * condition program, and plain values in run.settings. A literal's text is copied into run.parse
 * when its token is read and is reached later through an index, so grammar_start must come before
 * the first token. A comparison operator waits in run.parse.pending until its literal has been
 * pushed as a constant, which puts the operation after its operand. Sort keys are appended to one
 * option string in the order of the calls.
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
#include "report_run.h"
#include "report_settings.h"
#include "report_tokens.h"
#include "scanner_actions.h"
#include "state_codes.h"

namespace {

// Creates the program on first use, so a step can be appended even when no condition was begun. Do
// not keep the reference across grammar_begin_condition, which installs a new program.
report_program& program(report_run& run) {
  if (!run.settings.program) run.settings.program = new_program();
  return *run.settings.program;
}

// The argument is what make_int_constant or make_text_constant returned, not the literal's own
// value.
void push_constant(report_run& run, int constant) {
  append_op(program(run), step_push_constant, constant);
}

}  // namespace

void report_parse_error(report_run& run, const char* message) {
  std::fprintf(stderr, "%s: '%s'\n", message, run.scanner.token_text.c_str());
}

spec_semantic token_semantic(report_run& run, int code) {
  // A text of -1 means that the token has none; token_text_of then throws std::out_of_range, since
  // -1 converts to a huge index.
  spec_semantic v{0, 0, -1};
  switch (code) {
    case INTEGER:
      v.number = run.scanner.token_int;
      break;
    case INT_FIELD:
    case DATE_FIELD:
    case TEXT_FIELD:
    case FLOAT_FIELD:
      v.field = run.scanner.token_field_index;
      break;
    case WORD:
    case STATE_NAME:
    case DECIMAL:
    case DATE_LITERAL:
      // The index is taken right after the push: the first literal of a parse gets 0, the third
      // gets 2.
      run.parse.token_texts.push_back(run.scanner.token_text);
      v.text = static_cast<int>(run.parse.token_texts.size()) - 1;
      break;
    default:
      break;
  }
  return v;
}

// The reference stays good while more literals are read, because push_back on a deque does not
// move its elements. It ends when grammar_start replaces run.parse.
const std::string& token_text_of(report_run& run, const spec_semantic& value) {
  return run.parse.token_texts.at(value.text);
}

// Also resets the pending operation to null and the direction to ascending; run.settings is left
// as it is.
void grammar_start(report_run& run) { run.parse = spec_parse(); }

void grammar_begin_condition(report_run& run, bool lookahead_is_prev) {
  run.settings.program = new_program();
  // Without "where" the condition's first word has already been scanned, and counted when it
  // was a "prev".
  run.scanner.prev_counter = lookahead_is_prev ? 1 : 0;
}

void grammar_reset_prev(report_run& run) { run.scanner.prev_counter = 0; }
void grammar_append(report_run& run, step_operation operation) {
  append_op(program(run), operation, 0);
}
// The operation is not cleared after use, so each comparison relies on its own operator having
// been set first.
void grammar_pending(report_run& run, step_operation operation) { run.parse.pending = operation; }

void grammar_reader(report_run& run, step_operation reader) { append_op(program(run), reader, 0); }

// The field's index goes into the step directly, while grammar_status_reader wraps its prev count
// in a constant.
void grammar_field_reader(report_run& run, step_operation reader, const spec_semantic& field) {
  append_op(program(run), reader, field.field);
}

void grammar_status_reader(report_run& run, step_operation reader, const spec_semantic& reference) {
  append_op(program(run), reader, make_int_constant(run, reference.number));
}

int grammar_prev_count(report_run& run) { return run.scanner.prev_counter; }

void grammar_compare_integer(report_run& run, const spec_semantic& number) {
  push_constant(run, make_int_constant(run, number.number));
  grammar_append(run, run.parse.pending);
}

void grammar_compare_decimal(report_run& run, const spec_semantic& decimal) {
  // The fraction is dropped: 2.9 compares as 2, -.5 as 0.
  push_constant(
      run, make_int_constant(run, static_cast<int>(std::strtol(token_text_of(run, decimal).c_str(),
                                                               nullptr, 10))));
  grammar_append(run, run.parse.pending);
}

// A literal for which date_literal_value yields nothing is compared as 0; the parse goes on.
void grammar_compare_date(report_run& run, const spec_semantic& date) {
  push_constant(run,
                make_int_constant(run, date_literal_value(token_text_of(run, date)).value_or(0)));
  grammar_append(run, run.parse.pending);
}

// States are compared by their integer code, whereas grammar_update pushes the state's name as
// text.
void grammar_compare_state(report_run& run, const spec_semantic& state) {
  push_constant(run, make_int_constant(run, state_code(token_text_of(run, state))));
  grammar_append(run, run.parse.pending);
}

void grammar_compare_word(report_run& run, const spec_semantic& word) {
  push_constant(run, make_text_constant(run, token_text_of(run, word)));
  grammar_append(run, run.parse.pending);
}

// Takes its operation from the caller and leaves the pending one untouched.
void grammar_word_test(report_run& run, step_operation operation, const spec_semantic& word) {
  push_constant(run, make_text_constant(run, token_text_of(run, word)));
  grammar_append(run, operation);
}

void grammar_number_test(report_run& run, step_operation operation, const spec_semantic& number) {
  push_constant(run, make_int_constant(run, number.number));
  grammar_append(run, operation);
}

void grammar_update(report_run& run, const spec_semantic& state) {
  push_constant(run, make_text_constant(run, token_text_of(run, state)));
  grammar_append(run, op_auto_update);
}

// A single number is both ends of the range: 120 selects 120 to 120.
void grammar_range(report_run& run, const spec_semantic& first) {
  run.settings.range_first = run.settings.range_last = first.number;
}
void grammar_range_first(report_run& run, const spec_semantic& first) {
  run.settings.range_first = first.number;
}
void grammar_range_last(report_run& run, const spec_semantic& last) {
  run.settings.range_last = last.number;
}
void grammar_page_first(report_run& run, const spec_semantic& n) {
  run.settings.page_first = n.number;
}
void grammar_page_last(report_run& run, const spec_semantic& n) {
  run.settings.page_last = n.number;
}
void grammar_page_skip(report_run& run, const spec_semantic& n) {
  run.settings.page_skip = n.number;
}
void grammar_page_after(report_run& run, const spec_semantic& n) {
  run.settings.page_after = n.number;
}
void grammar_page_before(report_run& run, const spec_semantic& n) {
  run.settings.page_before = n.number;
}
void grammar_urgent(report_run& run) { run.settings.mark_urgent = 1; }
void grammar_nocase(report_run& run) { run.settings.nocase = 1; }

// Stays in force for every later key until the next call, so it has to run before the key it
// belongs to.
void grammar_direction(report_run& run, bool descending) {
  run.parse.direction = descending ? " -r" : "";
}

namespace {

// The sort utility's options for each attribute, in the traditional positional key form over
// the blank-separated fields of a stored row; "D" stands where the direction piece goes.
struct sort_pieces {
  int token;
  std::vector<const char*> pieces;
  int cut_column;  // 0: no typed key
  // The TYPE_ value of a custom field's key, 0 for the built-in attributes.
  int kind;
};

// Positions count from zero, so "+1 -2" is the second field alone. The date rows rank characters 7
// and 8 of the field (+3.6 -3.8) before its first six (+3.0 -3.6).
const std::vector<sort_pieces>& sort_table() {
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

void append_pieces(report_run& run, const sort_pieces& entry) {
  // Testing the first character is enough, as the other pieces begin with a blank. Priority
  // descending adds " -r +2 -3", ascending " +2 -3".
  for (const char* piece : entry.pieces)
    run.settings.sort_options += (piece[0] == 'D') ? run.parse.direction.c_str() : piece;
}

}  // namespace

// A token without a row in the table adds nothing.
void grammar_sort_key(report_run& run, int attribute_token) {
  for (const sort_pieces& entry : sort_table())
    if (entry.token == attribute_token) append_pieces(run, entry);
}

void grammar_sort_field(report_run& run, int field_token, const spec_semantic& field) {
  for (const sort_pieces& entry : sort_table()) {
    if (entry.token != field_token) continue;
    append_pieces(run, entry);
    // One key prefix per row: a later field key replaces an earlier one's.
    run.settings.cut_column = entry.cut_column;
    // Kind, field and cut column describe the same key prefix and must change together; a date
    // field gives TYPE_DATE with column 12.
    run.settings.sort_key_kind = entry.kind;
    run.settings.sort_key_field = field.field;
  }
}
