// The actions of the report specification grammar. The rules are the table in
// spec_grammar.y; every action there is a call into this module, which builds the settings
// and the condition program.
#pragma once

#include "report_program.h"

// The semantic value of a token, taken from the scanner's values when the token is scanned,
// so that an action always sees its own token's values.
struct spec_semantic {
  int number;  // INTEGER: token_int; a status reference: its prev count
  int field;   // names: token_field_index
  int text;    // WORD, STATE_NAME, DECIMAL, DATE_LITERAL: see token_text_of
};

// Parses the specification set with set_spec_text into `settings`. 0 when it fits the
// grammar; 1 after "syntax error" or "yacc stack overflow" (printed with report_parse_error).
int parse_report_spec();
// Prints "%s: '%s'\n" with the message and the text of the token scanned last.
void report_parse_error(const char* message);

spec_semantic token_semantic(int code);
const std::string& token_text_of(const spec_semantic& value);

void grammar_start();  // before the first token: forgets the texts of an earlier parse
void grammar_begin_condition(bool lookahead_is_prev);
void grammar_reset_prev();
void grammar_append(step_operation operation);
void grammar_pending(step_operation operation);

// Readers of attributes.
void grammar_reader(step_operation reader);
void grammar_field_reader(step_operation reader, const spec_semantic& field);
void grammar_status_reader(step_operation reader, const spec_semantic& reference);
int grammar_prev_count();  // the prev count of a status reference that ends now

// A literal pushed as a constant, then the pending operation.
void grammar_compare_integer(const spec_semantic& number);
void grammar_compare_decimal(const spec_semantic& decimal);
void grammar_compare_date(const spec_semantic& date);
void grammar_compare_state(const spec_semantic& state);
void grammar_compare_word(const spec_semantic& word);
// A literal pushed as a constant, then the given operation.
void grammar_word_test(step_operation operation, const spec_semantic& word);
void grammar_number_test(step_operation operation, const spec_semantic& number);
void grammar_update(const spec_semantic& state);

// Settings.
void grammar_range(const spec_semantic& first);
void grammar_range_first(const spec_semantic& first);
void grammar_range_last(const spec_semantic& last);
void grammar_page_first(const spec_semantic& n);
void grammar_page_last(const spec_semantic& n);
void grammar_page_skip(const spec_semantic& n);
void grammar_page_after(const spec_semantic& n);
void grammar_page_before(const spec_semantic& n);
void grammar_urgent();
void grammar_nocase();

// Sort keys: the direction piece, then the attribute's pieces.
void grammar_direction(bool descending);
void grammar_sort_key(int attribute_token);
void grammar_sort_field(int field_token, const spec_semantic& field);
