#include "text_block.h"

#include <unistd.h>

#include "text_lines.h"
#include "transaction_log.h"

namespace {

// The width the acting user fills in a block header, cut or padded with blanks.
constexpr std::size_t HEADER_USER_WIDTH = 30;

}  // namespace

namespace {
bool is_seekable(std::FILE* in) { return ::lseek(fileno(in), 0, SEEK_CUR) != -1; }
}  // namespace

void keep_unread_input(std::FILE* in) {
  // A file keeps its buffer: after each block the offset is set back to the block's end (see
  // read_text_block). A pipe or terminal cannot be rewound, so it is read byte by byte.
  if (!is_seekable(in)) std::setvbuf(in, nullptr, _IONBF, 0);
}

std::optional<std::string> read_text_block(log_record* log, std::FILE* in) {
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
  // On a file, what the buffer fetched beyond the block is given back: the offset returns to
  // the end of the block and the buffer is dropped (a no-op on an unbuffered stream).
  if (is_seekable(in)) std::fflush(in);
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
