#include "scanner_actions.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "project.h"
#include "report_dates.h"
#include "report_tokens.h"
#include "state_codes.h"

std::string token_text;
int token_int = 0;
int token_field_index = 0;
int prev_counter = 0;

namespace {
// The specification being scanned; set_spec_text begins it afresh.
struct spec_input {
  std::string text;           // the specification, 0xFF at its end
  std::size_t read_pos = 0;   // where read_spec_char reads next
  std::size_t token_pos = 0;  // where the next match begins
};
spec_input input;
}  // namespace

void scanner_restart_buffer();  // spec_scanner.l: drops what the matcher has buffered

void set_spec_text(const std::string& text) {
  input = spec_input{text};
  token_text.clear();
  scanner_restart_buffer();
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

int read_spec_char() {
  if (input.read_pos >= input.text.size()) return -1;
  const signed char c = static_cast<signed char>(input.text[input.read_pos]);
  if (c == -1) return -1;  // stays at the end byte: nothing after it is read
  ++input.read_pos;
  return c;
}

int scan_at_end() { return 1; }

int scanner_fill(char* buffer, int size) {
  int n = 0;
  while (n < size) {
    const int c = read_spec_char();
    if (c == -1) break;
    buffer[n++] = (c < 0) ? 'a' : static_cast<char>(c);  // 0x80-0xFE read as negative
  }
  return n;
}

void token_take(int length) {
  token_text = input.text.substr(input.token_pos, length);
  input.token_pos += length;
}

int token_date() {
  // A date whose value does not fit 32 bits is no date the language can hold.
  return date_literal_value(token_text) ? DATE_LITERAL : OTHER;
}

int token_decimal() {
  // The parser takes the integer the text begins with; it must fit as an INTEGER does.
  errno = 0;
  const long long n = std::strtoll(token_text.c_str(), nullptr, 10);
  if (errno == ERANGE || n > INT_MAX || n < INT_MIN) return OTHER;
  return DECIMAL;
}

int token_integer() {
  errno = 0;
  const long long n = std::strtoll(token_text.c_str(), nullptr, 10);
  if (errno == ERANGE || n > INT_MAX || n < INT_MIN) return OTHER;
  token_int = static_cast<int>(n);
  return INTEGER;
}

int token_keyword(int code) { return code; }

int token_prev() {
  ++prev_counter;
  return KW_PREV;
}

int token_name() {
  switch (schema_field_type(token_text, &token_field_index)) {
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
  return state_code(token_text) != STATE_INVALID ? STATE_NAME : WORD;
}

int token_quoted() {
  token_text = token_text.substr(1, token_text.size() - 2);
  return WORD;
}

int token_punct(int code) { return code; }

void token_newline() { std::putchar('\n'); }

int token_end() {
  token_text.clear();
  return TOKEN_END;
}
