#include "scanner_actions.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "project.h"
#include "report_dates.h"
#include "report_run.h"
#include "report_tokens.h"
#include "state_codes.h"

void scanner_restart_buffer(report_run& run);  // spec_scanner.l: drops what it has buffered

void set_spec_text(report_run& run, const std::string& text) {
  spec_scanner& s = run.scanner;
  s.text = text;
  s.read_pos = 0;
  s.token_pos = 0;
  s.token_text.clear();
  scanner_restart_buffer(run);
}

std::string join_spec_arguments(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    text += argv[i];
    text += ' ';
  }
  text += '\xff';
  return text;
}

int read_spec_char(report_run& run) {
  spec_scanner& input = run.scanner;
  if (input.read_pos >= input.text.size()) return -1;
  const signed char c = static_cast<signed char>(input.text[input.read_pos]);
  if (c == -1) return -1;  // stays at the end byte: nothing after it is read
  ++input.read_pos;
  return c;
}

int scan_at_end() { return 1; }

int scanner_fill(report_run& run, char* buffer, int size) {
  int n = 0;
  while (n < size) {
    const int c = read_spec_char(run);
    if (c == -1) break;
    buffer[n++] = (c < 0) ? 'a' : static_cast<char>(c);  // 0x80-0xFE read as negative
  }
  return n;
}

void token_take(report_run& run, int length) {
  spec_scanner& input = run.scanner;
  input.token_text = input.text.substr(input.token_pos, length);
  input.token_pos += length;
}

int token_date(report_run& run) {
  spec_scanner& s = run.scanner;
  // A date whose value does not fit 32 bits is no date the language can hold.
  return date_literal_value(s.token_text) ? DATE_LITERAL : OTHER;
}

int token_decimal(report_run& run) {
  spec_scanner& s = run.scanner;
  // The parser takes the integer the text begins with; it must fit as an INTEGER does.
  errno = 0;
  const long long n = std::strtoll(s.token_text.c_str(), nullptr, 10);
  if (errno == ERANGE || n > INT_MAX || n < INT_MIN) return OTHER;
  return DECIMAL;
}

int token_integer(report_run& run) {
  spec_scanner& s = run.scanner;
  errno = 0;
  const long long n = std::strtoll(s.token_text.c_str(), nullptr, 10);
  if (errno == ERANGE || n > INT_MAX || n < INT_MIN) return OTHER;
  s.token_int = static_cast<int>(n);
  return INTEGER;
}

int token_keyword(int code) { return code; }

int token_prev(report_run& run) {
  spec_scanner& s = run.scanner;
  ++s.prev_counter;
  return KW_PREV;
}

int token_name(report_run& run) {
  spec_scanner& s = run.scanner;
  switch (schema_field_type(s.token_text, &s.token_field_index)) {
    case TYPE_INT:
      return INT_FIELD;
    case TYPE_DATE:
      return DATE_FIELD;
    case TYPE_TEXT:
    case TYPE_ENUM:
      return TEXT_FIELD;
    case TYPE_FLOAT:
      return FLOAT_FIELD;
    default:
      break;
  }
  // Every other name costs a state lookup; the scan runs once, before the database opens.
  return state_code(s.token_text) != STATE_INVALID ? STATE_NAME : WORD;
}

int token_quoted(report_run& run) {
  spec_scanner& s = run.scanner;
  s.token_text = s.token_text.substr(1, s.token_text.size() - 2);
  return WORD;
}

int token_punct(int code) { return code; }

void token_newline() { std::putchar('\n'); }

int token_end(report_run& run) {
  spec_scanner& s = run.scanner;
  s.token_text.clear();
  return TOKEN_END;
}
