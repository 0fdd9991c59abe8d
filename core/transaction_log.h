// The transaction log MRLOG: one record per change, appended under the database's lock once the
// change's stores are in MR.db and gdbm has closed it, and read back by the rebuild. The format
// is written and read here alone.
//
// A record is a header line of blank-separated words (the acting time stamp, the acting user,
// the program name, the program's arguments), and for the programs that read standard input
// the text lines they read, ended by "." after each block and "_EOF_" after the last one.
// tqRestore rebuilds the database by applying each record in its own process as the record's
// program applies its change (apply_record), so a record must hold exactly what repeats it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The transaction log, beside MR.db.
constexpr const char* LOG_FILE_NAME = "MRLOG";

// Writing a record.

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

// Appends a whole record to the log at `path` with one write and forces it to the disk (a log
// created here has its entry made durable by the directory sync of the change's commit). False
// when it did not all get there or the sync failed.
bool append_log_record(const std::string& path, const std::string& record);

// Reading the log back.

// The bytes of the log at `path` from `offset` on, at most `length` of them: where a change's
// record should be. Empty when the log is absent or ends before; nullopt when it cannot be read.
std::optional<std::string> read_log_tail(const std::string& path, long long offset,
                                         long long length);

// The replay code of each program the log records. The numbers are the log format's own.
enum transaction {
  TRANSACTION_ALLOT = 0,
  TRANSACTION_ADDON = 1,
  TRANSACTION_REWORD = 2,
  TRANSACTION_RERANK = 3,
  TRANSACTION_MOVE = 4,
  TRANSACTION_LODGE = 5,
  TRANSACTION_UNALLOT = 6,
  TRANSACTION_RELIES = 7,
  TRANSACTION_LINK = 8,
  TRANSACTION_UNKNOWN = 9,  // any other word
};
// The code of a logged program name, compared exactly (case and path included).
transaction transaction_code(const std::string& program);

// How a record's program is run again.
enum replay_form {
  REPLAY_JOIN,      // program, word 5 and every further word of the header, one argument each
  REPLAY_PRIORITY,  // program, entry, priority
  REPLAY_STATE,     // program, entry, state, remark (the rest after word 6)
  REPLAY_TEXT,      // program, word 5, the rest after word 5; text lines up to "_EOF_"
  REPLAY_APPEND,    // program, entry; text lines up to and including "."
  REPLAY_NONE,      // not a program the replay knows
};
replay_form replay_form_of(transaction code);

// What the text lines after a header are: none, a text ended by "_EOF_" (not passed on), or a
// text ended by "." (passed on).
enum record_text_kind { TEXT_NONE, TEXT_TO_EOF, TEXT_TO_DOT };
record_text_kind record_text_of(replay_form form);

// One header line of the log, taken apart. Words are separated by runs of blanks; word 1 and 2
// are the time stamp, word 3 the user, word 4 the program. The argument vector carries each
// logged argument as the replay applies it: a remark or title is taken as it stands, quotes,
// blanks and backslashes (also a backslash and n) included, so nothing in it is interpreted.
struct replay_step {
  transaction code = TRANSACTION_UNKNOWN;
  std::string program;                // word 4, empty when the line has fewer than four words
  std::string user;                   // the acting user, as the program takes it from mru
  std::string time;                   // words 1 and 2 joined by one blank, as from mrt
  std::vector<std::string> argv;      // program first; empty when the record cannot be replayed
  record_text_kind text = TEXT_NONE;  // the text lines that follow, to copy or to pass over
};

// The blank-separated words of a header line.
std::vector<std::string> header_words(const std::string& line);
// The text that follows the single blank ending word `n` (1-based), to the end of the line,
// inner and further blanks included; empty when word n ends the line or is missing.
std::string header_rest(const std::string& line, int n);

// Takes a header line (without its newline) apart. A known program whose header lacks a word
// that its form needs (word 5; word 6 for the state and priority forms) gives an empty argv
// with the code and text kind still set, so that its text can be passed over.
replay_step parse_log_header(const std::string& line);

// Reads the text lines of a record from the log and writes each to `out` exactly as read,
// newline included (null `out` reads them without writing). TEXT_TO_EOF stops at a line
// "_EOF_", which is not written; TEXT_TO_DOT writes the line "." and stops. The end of the log
// ends the text too. Returns false when a write to `out` failed. Every line read, the
// terminator too, is counted into *lines_read when it is given.
bool copy_record_text(std::FILE* log, std::FILE* out, record_text_kind text,
                      long* lines_read = nullptr);
// The same text as one string: exactly what copy_record_text writes.
std::string read_record_text(std::FILE* log, record_text_kind text);
