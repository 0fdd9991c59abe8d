/*
 * Builds the header line of a log record and appends text to MRLOG through a move-only owner of
 * the stdio stream. A failed write is remembered, not returned, so close is the call that tells
 * the caller whether the text got there. append_log_record runs the whole sequence: open, write,
 * close.
 */
#include "transaction_log.h"

#include "status.h"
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

std::optional<log_writer> log_writer::open(db_handle&) {
  std::FILE* f = std::fopen(LOG_FILE_NAME, "a");
  if (!f) {
    report(EXIT_FAILED, "%s\n", "Can't access log");
    return std::nullopt;
  }
  return log_writer(f);
}

log_writer::log_writer(log_writer&& other) noexcept : file_(other.file_), failed_(other.failed_) {
  // The emptied source no longer closes anything, so the stream is closed once.
  other.file_ = nullptr;
}

log_writer& log_writer::operator=(log_writer&& other) noexcept {
  if (this != &other) {
    if (file_) std::fclose(file_);
    file_ = other.file_;
    failed_ = other.failed_;
    other.file_ = nullptr;
  }
  return *this;
}

log_writer::~log_writer() {
  if (file_) std::fclose(file_);
}

void log_writer::write(const std::string& text) {
  if (!file_ || failed_) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
    failed_ = true;
}

int log_writer::close() {
  if (!file_) return 0;
  // Closed before failed_ is looked at, so the stream is released even after a failed write.
  const bool close_failed = std::fclose(file_) != 0;
  file_ = nullptr;
  if (failed_ || close_failed) return report(EXIT_FAILED, "%s\n", "Can't access log");
  return 0;
}

int append_log_record(db_handle& db, const std::string& record) {
  std::optional<log_writer> log = log_writer::open(db);
  if (!log) return EXIT_FAILED;
  log->write(record);
  return log->close();
}
