// The entry database: one gdbm record per field of an entry, under an exclusive lock.
#pragma once

#include <gdbm.h>

#include <memory>
#include <optional>
#include <string>

#include "acting_identity.h"  // the identity that make_history_line stamps
#include "store_damage.h"     // how an open or a fetch says that the database is damaged

constexpr int FIELD_TITLE = 0;
constexpr int FIELD_HISTORY_SLOT = 1;
constexpr int FIELD_STATE = 2;
constexpr int FIELD_DESCRIPTION = 3;
constexpr int FIELD_PRIORITY = 4;
constexpr int FIELD_ASSIGNEES = 5;
constexpr int FIELD_SPARE = 6;
constexpr int FIELD_DEPENDENCIES = 7;
constexpr int FIELD_REFERENCE = 8;
constexpr int FIELD_URGENT = 9;
constexpr int FIELD_COUNT_OPEN = 15;
constexpr int FIELD_COUNT_CLOSED = 16;
constexpr int FIELD_COUNT_DELETED = 17;
constexpr int FIELD_COUNT_SOLVED = 18;
constexpr int FIELD_COUNT_REQUEST = 19;
constexpr int FIELD_CUSTOM_BASE = 20;
constexpr int MAX_CUSTOM_FIELDS = 30;  // fields 20 to 49
constexpr int FIELD_HISTORY_FIRST = 50;
constexpr int FIELD_HISTORY_END = 500;
constexpr int FIELD_OLDER_DESCRIPTION = 500;

// A history line never grows past this many characters; a longer text is cut.
constexpr std::size_t HISTORY_LINE_MAX = 4095;

// Kept for the library's interface: no program calls it.
// Fields 1, 4, 9 and 15 to 19 hold a 32-bit little-endian integer; all others text and a NUL.
bool is_integer_field(int field);

// "%s %-10.10s %s" of acting_time, acting_user and the text, cut to HISTORY_LINE_MAX.
std::string make_history_line(const std::string& text);

// What a change's commit ended with (see db_handle::commit_change).
enum commit_result {
  COMMIT_DONE = 0,
  COMMIT_STORE_FAILED,  // a store, the rollback file or the close failed; nothing is kept
  COMMIT_LOG_FAILED,    // the log record could not be appended; nothing is kept
};

struct pending_change;

// Owns the gdbm handle and the lock. Destruction releases both, on every path.
//
// A writer that calls begin_change makes one change, all of it or none: its stores are held
// (and read back by its fetches) until commit_change applies them under a rollback file, closes
// the database and appends the change's log record. A change left without its commit stores
// nothing. Every open first settles a change that a killed or failed program left behind.
class db_handle {
 public:
  // Opens the database (MR.db in the current directory unless named) with GDBM_READER,
  // GDBM_WRITER or GDBM_WRCREAT, taking the exclusive lock first: waits while another process
  // holds it and gives up about nine seconds after the first try. A reading open of an empty
  // file fails at once. GDBM_WRCREAT makes a missing database whole before it takes its name,
  // so a creation cut short leaves none. nullopt on failure; the caller prints its message.
  static std::optional<db_handle> open(int gdbm_mode, const char* name = "MR.db");
  db_handle(db_handle&& other) noexcept;
  db_handle& operator=(db_handle&& other) noexcept;
  db_handle(const db_handle&) = delete;
  db_handle& operator=(const db_handle&) = delete;
  ~db_handle();

  GDBM_FILE get() const { return dbf_; }
  // Closes now (a change without its commit is dropped); later use is an error. Safe to call
  // twice. Returns gdbm's close result (0 when nothing was open).
  int close();

  // From here on the stores of this writer form one change.
  void begin_change();
  bool in_change() const { return change_ != nullptr; }
  // The change also replaces MRNUMBER with this number.
  void change_mrnumber(int number);
  // Applies the change: writes the rollback file and syncs it and the directory, makes the
  // stores, closes the database (gdbm syncs it), appends the record to MRLOG with
  // one write and syncs it (an empty record appends nothing), then removes the rollback file:
  // a change that returns COMMIT_DONE with a record survives a power cut. On any failure
  // (a sync's included) what was done is undone before the return. The lock is held until the
  // handle goes. Prints nothing.
  commit_result commit_change(const std::string& log_record);
  // Drops the stores of a change without its commit; the handle stays open.
  void drop_change();

  // The rebuild's mode, for a database that nobody else sees until the whole rebuild has ended
  // (it replaces the live one only then): a commit makes its stores and keeps MRNUMBER's number
  // in memory, without a rollback file, a close or a log record (the replay logs nothing). A
  // store that fails ends the mode's use: the handle is left as it is and every later commit
  // fails too. finish_rebuild writes MRNUMBER and closes the database.
  void set_rebuild_mode() { rebuild_mode_ = true; }
  // The number of the last committed change that set MRNUMBER in the rebuild mode, if any.
  std::optional<int> rebuilt_mrnumber() const { return rebuilt_mrnumber_; }
  // COMMIT_DONE, or COMMIT_STORE_FAILED when MRNUMBER or the close failed (or a store before).
  commit_result finish_rebuild();

 private:
  db_handle(GDBM_FILE dbf, int lock_fd, std::string dir, std::string name);
  friend const std::string* held_record(const db_handle& db, int entry, int field);
  friend int store_record(db_handle& db, int entry, int field, std::string bytes, int flag);
  friend int db_read_mrnumber(const db_handle& db, int* number);
  commit_result commit_for_rebuild(const pending_change& change);

  GDBM_FILE dbf_ = nullptr;
  int lock_fd_ = -1;  // holds the lock; gdbm has a descriptor of its own
  std::string dir_;   // the database's directory with its separator, or empty
  std::string name_;
  std::unique_ptr<pending_change> change_;
  bool rebuild_mode_ = false;
  std::optional<int> rebuilt_mrnumber_;
};

// MRNUMBER's number beside the database (see read_mrnumber), or in the rebuild mode the number
// that the rebuild's registrations have set so far.
int db_read_mrnumber(const db_handle& db, int* number);

// The status of a commit for a program's return: 0, or EXIT_FAILED after "Could not update
// database" or, when the record could not be appended, "Can't access log".
int report_commit(commit_result result);

// The value of an integer field (0 when absent), or a copy of a text field (nullopt when absent).
// A fetch that gdbm cannot answer for another reason than an absent record (the file is damaged)
// ends the run: "Could not open database" and EXIT_FAILED, with nothing of a change stored.
void db_fetch_field(db_handle& db, int entry, int field, int* value);
void db_fetch_field(db_handle& db, int entry, int field, std::optional<std::string>* text);
// For readers that join text fields: appends the field's text to `out` when it is there and
// `out` then holds at most `limit` characters, without a copy of its own. Returns whether the
// field is there; a text that does not fit leaves `out` as it was and sets *too_long.
bool db_append_field(db_handle& db, int entry, int field, std::string* out, std::size_t limit,
                     bool* too_long);

// Stores an integer field, or a text field (a field 50 to 499 as a history line of the text).
// GDBM_INSERT falls back to GDBM_REPLACE; when that fails too, prints "Could not update
// database" and returns EXIT_FAILED. A replace returns gdbm's result without a message. In a
// change the store is held for the commit and succeeds.
int db_store_field(db_handle& db, int entry, int field, int value, int flag);
int db_store_field(db_handle& db, int entry, int field, const std::string& text, int flag);
inline int db_insert_field(db_handle& db, int entry, int field, int value) {
  return db_store_field(db, entry, field, value, GDBM_INSERT);
}
inline int db_insert_field(db_handle& db, int entry, int field, const std::string& text) {
  return db_store_field(db, entry, field, text, GDBM_INSERT);
}
inline int db_replace_field(db_handle& db, int entry, int field, int value) {
  return db_store_field(db, entry, field, value, GDBM_REPLACE);
}
inline int db_replace_field(db_handle& db, int entry, int field, const std::string& text) {
  return db_store_field(db, entry, field, text, GDBM_REPLACE);
}
