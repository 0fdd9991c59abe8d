// The rollback file of a change in progress: what the entry directory held before the change,
// so that a change cut short (a kill, a full disk) is undone by the next program that takes the
// database lock. It lies beside MR.db as MR.undo and exists only while a change is being made.
//
// A change writes it whole, with one write, before its first store; then it stores, closes the
// database, appends its log record with one write and removes the file. A program that finds
// the file decides from MRLOG's length whether the change got as far as its record: when the
// whole record is there the change is complete and only the file goes; otherwise the old values
// are put back, MRLOG is cut to its old length and MRNUMBER gets its old text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

constexpr const char* UNDO_FILE_NAME = "MR.undo";
// The transaction log, beside MR.db.
constexpr const char* LOG_FILE_NAME = "MRLOG";

// A record of MR.db by entry and field.
using record_key = std::pair<int, int>;

struct change_undo {
  long long log_length = -1;            // MRLOG's length before the change; -1: there was no MRLOG
  long long record_length = 0;          // the length of the record the change appends; 0: none
  bool sets_mrnumber = false;           // whether the change writes MRNUMBER
  std::optional<std::string> mrnumber;  // MRNUMBER's text before the change; nullopt: absent
  // Every record the change stores or deletes, with its stored bytes before the change
  // (nullopt: the record was absent).
  std::vector<std::pair<record_key, std::optional<std::string>>> old_values;
};

// The file's bytes. The last line carries a checksum of everything before it, so that a file
// cut short (a kill or a full disk while it was written, before anything was stored) is known
// as such.
std::string encode_undo(const change_undo& undo);
// nullopt for bytes that are not one whole rollback file.
std::optional<change_undo> decode_undo(const std::string& bytes);

// Whether the change that wrote the file was complete when it ended: it appended a record and
// MRLOG holds all of it.
bool change_reached_its_record(const change_undo& undo, long long log_length_now);
