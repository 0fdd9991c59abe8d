#include "log_replay.h"

#include "text_lines.h"

transaction transaction_code(const std::string& program) {
  static const struct {
    const char* name;
    transaction code;
  } codes[] = {{"tqAllot", TRANSACTION_ALLOT},   {"tqReword", TRANSACTION_REWORD},
               {"tqRerank", TRANSACTION_RERANK}, {"tqMove", TRANSACTION_MOVE},
               {"tqLodge", TRANSACTION_LODGE},   {"tqUnallot", TRANSACTION_UNALLOT},
               {"tqRelies", TRANSACTION_RELIES}, {"tqAddon", TRANSACTION_ADDON},
               {"tqLink", TRANSACTION_LINK}};
  for (const auto& c : codes)
    if (program == c.name) return c.code;
  return TRANSACTION_UNKNOWN;
}

replay_form replay_form_of(transaction code) {
  switch (code) {
    case TRANSACTION_ALLOT:
    case TRANSACTION_UNALLOT:
    case TRANSACTION_RELIES:
    case TRANSACTION_LINK:
      return REPLAY_JOIN;
    case TRANSACTION_ADDON:
      return REPLAY_APPEND;
    case TRANSACTION_REWORD:
    case TRANSACTION_LODGE:
      return REPLAY_TEXT;
    case TRANSACTION_RERANK:
      return REPLAY_PRIORITY;
    case TRANSACTION_MOVE:
      return REPLAY_STATE;
    case TRANSACTION_UNKNOWN:
      break;
  }
  return REPLAY_NONE;
}

record_text record_text_of(replay_form form) {
  if (form == REPLAY_TEXT) return TEXT_TO_EOF;
  if (form == REPLAY_APPEND) return TEXT_TO_DOT;
  return TEXT_NONE;
}

namespace {

// The position just past word n (1-based), or npos when the line has fewer words.
std::size_t end_of_word(const std::string& line, int n) {
  std::size_t i = 0;
  for (int w = 0; w < n; ++w) {
    i = line.find_first_not_of(' ', i);
    if (i == std::string::npos) return std::string::npos;
    i = line.find(' ', i);
    if (i == std::string::npos) i = line.size();
  }
  return i;
}

}  // namespace

std::vector<std::string> header_words(const std::string& line) { return split_words(line, " "); }

std::string header_rest(const std::string& line, int n) {
  const std::size_t end = end_of_word(line, n);
  // Only the one blank that ends the word is a separator: a remark may begin with blanks.
  if (end == std::string::npos || end >= line.size()) return std::string();
  return line.substr(end + 1);
}

replay_step parse_log_header(const std::string& line) {
  replay_step step;
  const std::vector<std::string> words = header_words(line);
  if (words.size() < 4) return step;
  step.program = words[3];
  step.code = transaction_code(step.program);
  const replay_form form = replay_form_of(step.code);
  step.text = record_text_of(form);
  if (form == REPLAY_NONE) return step;
  step.user = words[2];
  step.time = words[0] + " " + words[1];
  if (words.size() < 5) return step;
  switch (form) {
    case REPLAY_JOIN:
      step.argv.assign(words.begin() + 3, words.end());
      break;
    case REPLAY_APPEND:
      step.argv = {words[3], words[4]};
      break;
    case REPLAY_TEXT:
      step.argv = {words[3], words[4], header_rest(line, 5)};
      break;
    case REPLAY_PRIORITY:
      if (words.size() >= 6) step.argv = {words[3], words[4], words[5]};
      break;
    case REPLAY_STATE:
      if (words.size() >= 6) step.argv = {words[3], words[4], words[5], header_rest(line, 6)};
      break;
    case REPLAY_NONE:
      break;
  }
  // The texts go on as they stand: the log cannot tell a newline it wrote as backslash and n
  // from those two characters typed in a title or remark (a path such as C:\new), and turning
  // them back would cut such a text in two.
  return step;
}

bool copy_record_text(std::FILE* log, std::FILE* out, record_text text) {
  if (text == TEXT_NONE) return true;
  bool written = true;
  std::string line;
  bool had_newline = false;
  while (read_line(log, &line, 0, &had_newline)) {
    // A terminator is a whole line; a last line without its newline still counts as one.
    if (text == TEXT_TO_EOF && line == "_EOF_") break;
    if (out && written) {
      if (std::fwrite(line.data(), 1, line.size(), out) != line.size() ||
          (had_newline && std::fputc('\n', out) == EOF))
        written = false;
    }
    if (text == TEXT_TO_DOT && line == ".") break;
  }
  return written;
}
