// The report specification scanner's values and the actions of its rules. The rules themselves
// are the table in spec_scanner.l; every action is a call into this module.
#pragma once

#include <cstddef>
#include <string>

struct report_run;

// The specification being scanned and the values left for the parser after each token.
struct spec_scanner {
  std::string text;           // the specification, 0xFF at its end
  std::size_t read_pos = 0;   // where read_spec_char reads next
  std::size_t token_pos = 0;  // where the next match begins
  std::string token_text;     // the token's bytes; a quoted string without its quotes
  int token_int = 0;          // INTEGER tokens: the value, minus sign included
  int token_field_index = 0;  // names: the Schema index schema_field_type reported
  int prev_counter = 0;       // +1 for every "prev" or "previous"; only the parser resets it
  void* matcher = nullptr;    // the generated matcher's own state, made at the first token

  spec_scanner() = default;
  spec_scanner(const spec_scanner&) = delete;
  spec_scanner& operator=(const spec_scanner&) = delete;
  ~spec_scanner();
};

// Makes the text the specification that scan_report_token reads from its start: the bytes up
// to the first 0xFF (the driver puts one at the end). Resets the matcher's buffer too.
void set_spec_text(report_run& run, const std::string& text);
// The arguments joined, each followed by one blank, and the end byte 0xFF.
std::string join_spec_arguments(int argc, char** argv);

// The next token's code, 0 at the end of the text. Generated from spec_scanner.l.
int scan_report_token(report_run& run);

// The next byte of the specification as a signed character; 0xFF (and the end) read as -1.
int read_spec_char(report_run& run);
// Asked when the input has ended: no further text follows.
int scan_at_end();
// Fills the matcher's buffer from read_spec_char; every byte from 0x80 to 0xFE is handed on as
// the letter a, so it matches wherever that letter does. Returns the count, 0 at the end.
int scanner_fill(report_run& run, char* buffer, int size);

// Rule actions. token_take runs before every rule with the length of its match, so that the
// token text holds the bytes as written (the matcher sees bytes 0x80-0xFE as the letter a).
void token_take(report_run& run, int length);
int token_date(report_run& run);
int token_decimal(report_run& run);
int token_integer(report_run& run);
int token_keyword(int code);
int token_prev(report_run& run);
int token_name(report_run& run);
int token_quoted(report_run& run);
int token_punct(int code);
void token_newline();
int token_end(report_run& run);
