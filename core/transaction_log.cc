#include "transaction_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "acting_identity.h"
#include "file_bytes.h"
#include "status.h"
#include "text_lines.h"
#include "util.h"

std::string log_header(const std::string& program, const std::vector<std::string>& words) {
  std::string header =
      escape_newlines(acting_time) + ' ' + escape_newlines(acting_user) + ' ' + program;
  for (const std::string& word : words) {
    header += ' ';
    header += escape_newlines(word);
  }
  header += '\n';
  return header;
}

int check_log_access() {
  // Without O_TRUNC an existing log keeps its records; the test leaves at most a new, empty one.
  const int fd = ::open(LOG_FILE_NAME, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return report(EXIT_FAILED, "%s\n", "Can't access log");
  ::close(fd);
  return 0;
}

bool append_log_record(const std::string& path, const std::string& record) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write_once(fd, record) && sync_descriptor(fd, true);
  return ::close(fd) == 0 && written;
}

std::optional<std::string> read_log_tail(const std::string& path, long long offset,
                                         long long length) {
  std::string tail;
  if (length <= 0) return tail;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::optional<std::string>(tail) : std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // No more than the log holds there, whatever length the rollback file names.
  tail.resize(static_cast<std::size_t>(
      std::max<long long>(0, std::min<long long>(length, st.st_size - offset))));
  std::size_t got = 0;
  bool error = false;
  while (got < tail.size()) {
    const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got,
                              static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (error) return std::nullopt;
  tail.resize(got);
  return tail;
}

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

record_text_kind record_text_of(replay_form form) {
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

// Calls `take` with each text line of the record (without its newline) and whether it had one;
// counts every line read, the terminator too, into *lines_read when it is given.
template <typename Take>
void read_text_lines(std::FILE* log, record_text_kind text, Take take, long* lines_read = nullptr) {
  if (text == TEXT_NONE) return;
  std::string line;
  bool had_newline = false;
  while (read_line(log, &line, 0, &had_newline)) {
    if (lines_read) ++*lines_read;
    // A terminator is a whole line; a last line without its newline still counts as one.
    if (text == TEXT_TO_EOF && line == "_EOF_") break;
    take(line, had_newline);
    if (text == TEXT_TO_DOT && line == ".") break;
  }
}

}  // namespace

bool copy_record_text(std::FILE* log, std::FILE* out, record_text_kind text, long* lines_read) {
  bool written = true;
  const auto write = [&](const std::string& line, bool had_newline) {
    if (out && written) {
      if (std::fwrite(line.data(), 1, line.size(), out) != line.size() ||
          (had_newline && std::fputc('\n', out) == EOF))
        written = false;
    }
  };
  read_text_lines(log, text, write, lines_read);
  return written;
}

std::string read_record_text(std::FILE* log, record_text_kind text) {
  std::string out;
  read_text_lines(log, text, [&](const std::string& line, bool had_newline) {
    out += line;
    if (had_newline) out += '\n';
  });
  return out;
}
