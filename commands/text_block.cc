#include "text_block.h"

#include "text_lines.h"

namespace {

// The width the acting user fills in a block header, cut or padded with blanks.
constexpr std::size_t HEADER_USER_WIDTH = 30;

}  // namespace

void keep_unread_input(std::FILE* in) { std::setvbuf(in, nullptr, _IONBF, 0); }

std::optional<std::string> read_text_block(log_writer* log, std::FILE* in) {
  std::optional<std::string> text;
  // Once the input has ended every further block is empty; a terminal is not asked again.
  if (!std::feof(in)) {
    // Piece size 0: a long line is one line, never split into two, which would change the text.
    for (std::string line; read_line(in, &line);) {
      if (line == ".") break;
      if (log) log->write_line(line);
      if (!text) text.emplace();
      *text += line;
      *text += '\n';
    }
  }
  if (log) log->end_block();
  return text;
}

std::string make_description_block(const std::string& text) {
  std::string user = acting_user.substr(0, HEADER_USER_WIDTH);
  user.resize(HEADER_USER_WIDTH, ' ');
  return "<! " + acting_time + " " + user + " >\n\n" + text;
}

void push_description_chain(db_handle& db, int entry, const std::string& block) {
  std::optional<std::string> carry;
  db_fetch_field(db, entry, FIELD_DESCRIPTION, &carry);
  if (!carry) carry.emplace();
  // Upward from 500: each field takes the block above it before its own moves on, and the first
  // absent field takes the last block and ends the chain.
  for (int field = FIELD_OLDER_DESCRIPTION;; ++field) {
    std::optional<std::string> old;
    db_fetch_field(db, entry, field, &old);
    db_replace_field(db, entry, field, *carry);
    if (!old) break;
    carry = std::move(old);
  }
  db_replace_field(db, entry, FIELD_DESCRIPTION, block);
}
