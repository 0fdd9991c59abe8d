// The actions of the report specification grammar. The rules are the table in
// spec_grammar.y; every action there is a call into this module, which builds the settings
// and the condition program.
#pragma once

#include <deque>
#include <string>

#include "report_program.h"

struct report_run;

// What the actions keep between the rules of one parse; grammar_start begins it afresh.
struct spec_parse {
  std::deque<std::string> token_texts;  // the texts of the literals read so far
  step_operation pending = nullptr;     // the operation that the predicate's operator named
  std::string direction;                // "" or " -r"
};

// The semantic value of a token, taken from the scanner's values when the token is scanned,
// so that an action always sees its own token's values.
struct spec_semantic {
  int number;  // INTEGER: token_int; a status reference: its prev count
  int field;   // names: token_field_index
  int text;    // WORD, STATE_NAME, DECIMAL, DATE_LITERAL: see token_text_of
};

// Parses the specification set with set_spec_text into the run's settings. 0 when it fits the
// grammar; 1 after "syntax error" or "yacc stack overflow" (printed with report_parse_error).
int parse_report_spec(report_run& run);
// Prints "%s: '%s'\n" with the message and the text of the token scanned last.
void report_parse_error(report_run& run, const char* message);

spec_semantic token_semantic(report_run& run, int code);
const std::string& token_text_of(report_run& run, const spec_semantic& value);

void grammar_start(
    report_run& run);  // before the first token: forgets the texts of an earlier parse
void grammar_begin_condition(report_run& run, bool lookahead_is_prev);
void grammar_reset_prev(report_run& run);
void grammar_append(report_run& run, step_operation operation);
void grammar_pending(report_run& run, step_operation operation);

// Readers of attributes.
void grammar_reader(report_run& run, step_operation reader);
void grammar_field_reader(report_run& run, step_operation reader, const spec_semantic& field);
void grammar_status_reader(report_run& run, step_operation reader, const spec_semantic& reference);
int grammar_prev_count(report_run& run);  // the prev count of a status reference that ends now

// A literal pushed as a constant, then the pending operation.
void grammar_compare_integer(report_run& run, const spec_semantic& number);
void grammar_compare_decimal(report_run& run, const spec_semantic& decimal);
void grammar_compare_date(report_run& run, const spec_semantic& date);
void grammar_compare_state(report_run& run, const spec_semantic& state);
void grammar_compare_word(report_run& run, const spec_semantic& word);
// A literal pushed as a constant, then the given operation.
void grammar_word_test(report_run& run, step_operation operation, const spec_semantic& word);
void grammar_number_test(report_run& run, step_operation operation, const spec_semantic& number);
void grammar_update(report_run& run, const spec_semantic& state);

// Settings.
void grammar_range(report_run& run, const spec_semantic& first);
void grammar_range_first(report_run& run, const spec_semantic& first);
void grammar_range_last(report_run& run, const spec_semantic& last);
void grammar_page_first(report_run& run, const spec_semantic& n);
void grammar_page_last(report_run& run, const spec_semantic& n);
void grammar_page_skip(report_run& run, const spec_semantic& n);
void grammar_page_after(report_run& run, const spec_semantic& n);
void grammar_page_before(report_run& run, const spec_semantic& n);
void grammar_urgent(report_run& run);
void grammar_nocase(report_run& run);

// Sort keys: the direction piece, then the attribute's pieces.
void grammar_direction(report_run& run, bool descending);
void grammar_sort_key(report_run& run, int attribute_token);
void grammar_sort_field(report_run& run, int field_token, const spec_semantic& field);
