// The transaction log MRLOG: one record per change, appended while MR.db is open for writing.
//
// A record is a header line of blank-separated words (the acting time stamp, the acting user,
// the program name, the program's arguments), and for the programs that read standard input
// the text lines they read, ended by "." after each block and "_EOF_" after the last one.
// tqRestore rebuilds the database by running the logged programs again, so a record must hold
// exactly what repeats the change.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "entry_store.h"

// The log's file name; it lies in the entry directory, which is the current directory.
constexpr const char* LOG_FILE_NAME = "MRLOG";

// "<acting_time> <acting_user> <program>" followed by " <word>" for each word, and a newline.
// An empty word still gets its blank, so {"5", ""} ends the line with "5 \n". A newline inside
// any of them is written as backslash and n: the header must stay one line, or the rest of a
// name or reference would be read back by the replay as a record of its own.
std::string log_header(const std::string& program, const std::vector<std::string>& words);

// An open append to MRLOG. Taking the open database is what keeps the rule that the log is
// written only under the writing lock of MR.db: the lock orders the records of concurrent
// commands. Every line goes out as it is written, so a reader of standard input that copies each
// line at once (tqAddon, tqReword, tqLodge) needs no buffer of its own.
class log_writer {
 public:
  // Opens MRLOG in the current directory for appending (created by the first append). On
  // failure prints "Can't access log" and returns nullopt; the caller ends with EXIT_FAILED.
  static std::optional<log_writer> open(db_handle& db);
  log_writer(log_writer&& other) noexcept;
  log_writer& operator=(log_writer&& other) noexcept;
  log_writer(const log_writer&) = delete;
  ~log_writer();

  // Writes the text as it is (a header from log_header carries its own newline).
  void write(const std::string& text);
  // Writes the text and a newline: one line of a text block.
  void write_line(const std::string& line) { write(line + "\n"); }
  // The line "." that ends every text block.
  void end_block() { write(".\n"); }
  // The line "_EOF_" that ends the records of tqReword and tqLodge.
  void end_record() { write("_EOF_\n"); }

  // Closes the log. Returns 0, or EXIT_FAILED after "Can't access log" when a write or the
  // close failed (the record is then incomplete, and the caller must not report success).
  int close();

 private:
  explicit log_writer(std::FILE* f) : file_(f) {}
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// Appends a whole record with one open of the log. 0, or EXIT_FAILED after "Can't access log".
int append_log_record(db_handle& db, const std::string& record);
