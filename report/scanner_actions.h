// The report specification scanner's values and the actions of its rules. The rules themselves
// are the table in spec_scanner.l; every action is a call into this module.
#pragma once

#include <string>

// Values left for the parser after each token.
extern std::string token_text;  // the token's bytes; a quoted string without its quotes
extern int token_int;           // INTEGER tokens: the value, minus sign included
extern int token_field_index;   // names: the Schema index schema_field_type reported
extern int prev_counter;        // +1 for every "prev" or "previous"; only the parser resets it

// Makes the text the specification that scan_report_token reads from its start: the bytes up
// to the first 0xFF (the driver puts one at the end). Resets the scanner's buffer too.
void set_spec_text(const std::string& text);
// The arguments joined, each followed by one blank, and the end byte 0xFF.
std::string join_spec_arguments(int argc, char** argv);

// The next token's code, 0 at the end of the text. Generated from spec_scanner.l.
int scan_report_token();

// The next byte of the specification as a signed character; 0xFF (and the end) read as -1.
int read_spec_char();
// Asked when the input has ended: no further text follows.
int scan_at_end();
// Fills the matcher's buffer from read_spec_char; every byte from 0x80 to 0xFE is handed on as
// the letter a, so it matches wherever that letter does. Returns the count, 0 at the end.
int scanner_fill(char* buffer, int size);

// Rule actions. token_take runs before every rule with the length of its match, so that the
// token text holds the bytes as written (the matcher sees bytes 0x80-0xFE as the letter a).
void token_take(int length);
int token_date();
int token_decimal();
int token_integer();
int token_keyword(int code);
int token_prev();
int token_name();
int token_quoted();
int token_punct(int code);
void token_newline();
int token_end();
