// The rollback file of a change in progress: what the entry directory held before the change,
// so that a change cut short (a kill, a full disk) is undone by the next program that takes the
// database lock. It lies beside MR.db as MR.undo and exists only while a change is being made.
//
// A change writes it whole, with one write, and forces it to the disk before its first store;
// then it stores, forces the database to the disk, appends its log record with one write, forces
// that too and removes the file. A program that finds the file decides from MRLOG's tail whether
// the change got as far as its record: when MRLOG holds, from its old length on, bytes whose
// checksum is the record's, the change is complete and only the file goes; otherwise (no record,
// part of one, or a tail that a power cut left as zeros or garbage) the old values are put back,
// MRLOG is cut to its old length and MRNUMBER gets its old text.
//
// The format, one item a line, every line ended by a newline:
//
//   tq-undo 2                the version line
//   <log length>             MRLOG's length before the change; -1: there was no MRLOG
//   <record length>          the length of the record the change appends; 0: none
//   <record checksum>        16 lower-case hex digits: the record's 64-bit FNV-1a
//   <sets MRNUMBER>          1 when the change writes MRNUMBER, else 0
//   <value>                  MRNUMBER's text before the change
//   <count>                  the number of records below
//   <entry> <field> <value>  count times, each on lines of its own: a record the change
//                            stores or deletes, with its stored bytes before the change
//   end <checksum>           "end ", 16 lower-case hex digits: the 64-bit FNV-1a of every
//                            byte before this line
//
// A number is decimal with an optional '-', without leading zeros or "-0". A value is its
// length (-1: absent) on a line, then, when present, its bytes and a newline; the bytes may
// hold newlines and NULs. Nothing follows the checksum line; any other form is no rollback
// file (a file cut short or garbled while it was written, before anything was stored).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record_key.h"

constexpr const char* ROLLBACK_FILE_NAME = "MR.undo";

// A rollback file's content.
struct rollback_file {
  long long log_length = -1;            // MRLOG's length before the change; -1: there was no MRLOG
  long long record_length = 0;          // the length of the record the change appends; 0: none
  std::uint64_t record_sum = 0;         // record_checksum of that record
  bool sets_mrnumber = false;           // whether the change writes MRNUMBER
  std::optional<std::string> mrnumber;  // MRNUMBER's text before the change; nullopt: absent
  // Every record the change stores or deletes, with its stored bytes before the change
  // (nullopt: the record was absent).
  std::vector<std::pair<record_key, std::optional<std::string>>> old_values;
};

// The file's bytes. The last line carries a checksum of everything before it, so that a file
// cut short (a kill or a full disk while it was written, before anything was stored) is known
// as such.
std::string encode_rollback_file(const rollback_file& rollback);
// nullopt for bytes that are not one whole rollback file.
std::optional<rollback_file> decode_rollback_file(const std::string& bytes);

// The checksum of a log record that the file carries (64-bit FNV-1a).
std::uint64_t record_checksum(std::string_view bytes);

// Where the change's record would begin in MRLOG (0 when there was no MRLOG).
long long record_offset(const rollback_file& rollback);

// Whether the change that wrote the file was complete when it ended: it appends a record and
// `log_tail`, what MRLOG holds from record_offset on (empty when MRLOG is absent or shorter),
// begins with that whole record. A change that appends no record is never complete by this
// test: it is complete only once its file is gone.
bool change_reached_its_record(const rollback_file& rollback, std::string_view log_tail);

// A rollback file as a program finds it in `dir` (empty or ending with a separator).
struct left_change {
  bool found = false;                     // there is a rollback file
  std::optional<rollback_file> rollback;  // its content; nullopt: cut short or garbled
  bool reached_its_record = false;        // change_reached_its_record of MRLOG's tail
};
// Reads and decodes the rollback file and, when `check_log`, MRLOG's tail at its record_offset.
// nullopt when the file or MRLOG cannot be read. Call it under the database lock.
std::optional<left_change> read_left_change(const std::string& dir, bool check_log = true);

// What a program does with a rollback file that it finds in `dir` (empty or ending with a
// separator) beside the database `name`, under the lock it holds. Both return whether the
// directory is as one complete change or none left it (true when there is no rollback file);
// false leaves the file for a later try.
//
// A change whose whole log record is in MRLOG, as the file's checksum of it says, is complete
// and only the file goes; any other is undone. Every open calls it first.
bool recover_left_change(const std::string& dir, const std::string& name);
// The change is undone in every case: its commit failed after the file was written.
bool roll_back_change(const std::string& dir, const std::string& name);
