// Reading MRLOG back: a record's header turned into the program to apply and its arguments, the
// record's text lines read, and the record applied to the rebuild's database as its program
// applies its change with logging off.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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
enum record_text { TEXT_NONE, TEXT_TO_EOF, TEXT_TO_DOT };
record_text record_text_of(replay_form form);

// One header line of the log, taken apart. Words are separated by runs of blanks; word 1 and 2
// are the time stamp, word 3 the user, word 4 the program. The argument vector carries each
// logged argument as the child receives it: a remark or title is passed as it stands, quotes,
// blanks and backslashes (also a backslash and n) included, so nothing in it is interpreted.
struct replay_step {
  transaction code = TRANSACTION_UNKNOWN;
  std::string program;            // word 4, empty when the line has fewer than four words
  std::string user;               // for mru
  std::string time;               // for mrt: words 1 and 2 joined by one blank
  std::vector<std::string> argv;  // program first; empty when the record cannot be replayed
  record_text text = TEXT_NONE;   // the text lines that follow, to copy or to pass over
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
// ends the text too. Returns false when a write to `out` failed.
bool copy_record_text(std::FILE* log, std::FILE* out, record_text text);
// The same text as one string: exactly what copy_record_text writes.
std::string read_record_text(std::FILE* log, record_text text);

class rebuild_database;

// What the replay of a log keeps from one record to the next.
struct replay_session {
  rebuild_database* db = nullptr;
  // What every program prints as it loads the project at its start (a Schema that cannot be
  // read), read once like the files below.
  std::string start_messages;
  // What tqMove's reading of Groups and Permissions prints (read once: the files stay as they
  // are while the log is replayed); every replayed tqMove prints it again, as the program does.
  std::string groups_messages;
};

// Applies one record whose argument vector is there, as its program run with the record's
// identity as mru and mrt and logging off applies it to the session's database, with the same
// messages on the same streams: the usage line for "-help" or too few arguments, the refusals,
// tqLodge's "MR number N registered." and tqRerank's confirmation. The record's text (from
// read_record_text) is the program's standard input. Returns the program's status; a failure to
// open or store the database is kept in the database (rebuild_database::failed), unprinted.
int apply_record(const replay_step& step, const std::string& text, replay_session& session);
