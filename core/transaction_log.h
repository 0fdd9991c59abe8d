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
#include "rollback_file.h"  // LOG_FILE_NAME

// "<acting_time> <acting_user> <program>" followed by " <word>" for each word, and a newline.
// An empty word still gets its blank, so {"5", ""} ends the line with "5 \n". A newline inside
// any of them is written as backslash and n: the header must stay one line, or the rest of a
// name or reference would be read back by the replay as a record of its own.
std::string log_header(const std::string& program, const std::vector<std::string>& words);

// A record being put together: the header and, for the programs that read standard input, the
// text they read. It goes to MRLOG whole, with one write, when the change is committed (see
// db_handle::commit_change), so that no kill or full disk leaves half a record that the replay
// would read into the records after it.
class log_record {
 public:
  // Appends the text as it is (a header from log_header carries its own newline).
  void write(const std::string& text) { text_ += text; }
  // Appends the text and a newline: one line of a text block.
  void write_line(const std::string& line) {
    text_ += line;
    text_ += '\n';
  }
  // The line "." that ends every text block.
  void end_block() { text_ += ".\n"; }
  // The line "_EOF_" that ends the records of tqReword and tqLodge.
  void end_record() { text_ += "_EOF_\n"; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Whether MRLOG in the current directory can be opened for appending (it is created when
// absent). Otherwise prints "Can't access log" and returns EXIT_FAILED; 0 when it can. The
// programs ask before they read standard input, so a log that cannot be written refuses the
// change before its text is taken.
int check_log_access();
