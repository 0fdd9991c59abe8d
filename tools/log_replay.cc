#include "log_replay.h"

#include <cstdio>

#include "change_frame.h"
#include "entry_changes.h"
#include "program_start.h"
#include "status.h"
#include "text_lines.h"
#include "util.h"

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

namespace {

// Calls `take` with each text line of the record (without its newline) and whether it had one.
template <typename Take>
void read_text_lines(std::FILE* log, record_text text, Take take) {
  if (text == TEXT_NONE) return;
  std::string line;
  bool had_newline = false;
  while (read_line(log, &line, 0, &had_newline)) {
    // A terminator is a whole line; a last line without its newline still counts as one.
    if (text == TEXT_TO_EOF && line == "_EOF_") break;
    take(line, had_newline);
    if (text == TEXT_TO_DOT && line == ".") break;
  }
}

}  // namespace

bool copy_record_text(std::FILE* log, std::FILE* out, record_text text) {
  bool written = true;
  read_text_lines(log, text, [&](const std::string& line, bool had_newline) {
    if (out && written) {
      if (std::fwrite(line.data(), 1, line.size(), out) != line.size() ||
          (had_newline && std::fputc('\n', out) == EOF))
        written = false;
    }
  });
  return written;
}

std::string read_record_text(std::FILE* log, record_text text) {
  std::string out;
  read_text_lines(log, text, [&](const std::string& line, bool had_newline) {
    out += line;
    if (had_newline) out += '\n';
  });
  return out;
}

namespace {

// The changing command of a record and its change.
struct frame_change {
  const frame_config* config;
  int (*change)(entry_change&);
  int (*change_reading)(entry_change&, std::FILE*);  // for the commands that read a text
};

frame_change frame_change_of(transaction code) {
  switch (code) {
    case TRANSACTION_ALLOT:
      return {&ALLOT_FRAME, allot_change, nullptr};
    case TRANSACTION_ADDON:
      return {&ADDON_FRAME, nullptr, addon_change};
    case TRANSACTION_REWORD:
      return {&REWORD_FRAME, nullptr, reword_change};
    case TRANSACTION_RERANK:
      return {&RERANK_FRAME, rerank_change, nullptr};
    case TRANSACTION_MOVE:
      return {&MOVE_FRAME, move_change, nullptr};
    case TRANSACTION_UNALLOT:
      return {&UNALLOT_FRAME, unallot_change, nullptr};
    case TRANSACTION_RELIES:
      return {&RELIES_FRAME, relies_change, nullptr};
    case TRANSACTION_LINK:
      return {&LINK_FRAME, link_change, nullptr};
    case TRANSACTION_LODGE:
    case TRANSACTION_UNKNOWN:
      break;
  }
  return {nullptr, nullptr, nullptr};
}

bool help_only(const std::vector<std::string>& args) {
  return args.size() == 2 && args[1] == "-help";
}

// The program's usage line and the status it ends with.
int usage(const replay_step& step, const char* text, int status) {
  print_usage(step.argv[0].c_str(), text);
  return status;
}

// The record's text as a stream, as the program finds it on its standard input.
unique_file text_stream(const std::string& text) {
  return unique_file(fmemopen(const_cast<char*>(text.data()), text.size(), "r"));
}

// A stream that cannot be had for want of memory stops the rebuild like a failed store.
int out_of_memory(replay_session& s) {
  s.db->note_failure();
  return EXIT_FAILED;
}

int apply_registration(const replay_step& step, const std::string& text, replay_session& s) {
  if (help_only(step.argv)) return usage(step, LODGE_USAGE, EXIT_OK);
  std::fputs(s.start_messages.c_str(), stderr);
  const bool logging =
      settle_acting_identity_as(step.user.c_str(), step.time.c_str(), false, false);
  if (lodge_arguments_refused(step.argv, logging)) return usage(step, LODGE_USAGE, EXIT_REJECTED);
  const unique_file in = text_stream(text);
  if (!in) return out_of_memory(s);
  log_record record;
  const std::string description =
      read_registration(in.get(), logging, step.argv[1], step.argv[2], &record);
  return lodge_change(s.db, logging, step.argv[1], step.argv[2], description, record);
}

}  // namespace

int apply_record(const replay_step& step, const std::string& text, replay_session& s) {
  if (step.code == TRANSACTION_LODGE) return apply_registration(step, text, s);
  const frame_change f = frame_change_of(step.code);
  if (!f.config) return EXIT_OK;
  const frame_config& config = *f.config;
  entry_change cmd(config, step.argv, s.db);
  if (cmd.help_requested()) return usage(step, config.usage, EXIT_OK);
  std::fputs(s.start_messages.c_str(), stderr);
  if (config.reads_groups) std::fputs(s.groups_messages.c_str(), stderr);
  cmd.set_logging(settle_acting_identity_as(step.user.c_str(), step.time.c_str(), false,
                                            config.year_first_time));
  if (cmd.arguments_refused()) return usage(step, config.usage, EXIT_REJECTED);
  if (std::optional<int> status = cmd.precondition_failure()) return *status;
  if (f.change) return f.change(cmd);
  const unique_file in = text_stream(text);
  if (!in) return out_of_memory(s);
  return f.change_reading(cmd, in.get());
}
