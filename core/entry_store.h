// The entry database: one gdbm record per field of an entry, under an exclusive lock.
#pragma once

#include <gdbm.h>

#include <optional>
#include <string>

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

// Fields 1, 4, 9 and 15 to 19 hold a 32-bit little-endian integer; all others text and a NUL.
bool is_integer_field(int field);

// The acting identity that every history line carries; filled by the program first.
extern std::string acting_user;
extern std::string acting_time;

// "%s %-10.10s %s" of acting_time, acting_user and the text, cut to HISTORY_LINE_MAX.
std::string make_history_line(const std::string& text);

// Owns the gdbm handle and the lock. Destruction releases both, on every path.
class db_handle {
 public:
  // Opens the database (MR.db in the current directory unless named) with GDBM_READER,
  // GDBM_WRITER or GDBM_WRCREAT, taking the exclusive lock first: waits while another process
  // holds it and gives up about nine seconds after the first try. A reading open of an empty
  // file fails at once. nullopt on failure; the caller prints its message.
  static std::optional<db_handle> open(int gdbm_mode, const char* name = "MR.db");
  db_handle(db_handle&& other) noexcept;
  db_handle& operator=(db_handle&& other) noexcept;
  db_handle(const db_handle&) = delete;
  db_handle& operator=(const db_handle&) = delete;
  ~db_handle();

  GDBM_FILE get() const { return dbf_; }
  // Closes now; later use is an error. Safe to call twice.
  void close();

 private:
  explicit db_handle(GDBM_FILE dbf) : dbf_(dbf) {}
  GDBM_FILE dbf_ = nullptr;
};

// How long an open waits for the lock before it gives up, in milliseconds.
void set_lock_timeout_ms(int ms);

// The value of an integer field (0 when absent), or a copy of a text field (nullopt when absent).
void db_fetch_field(db_handle& db, int entry, int field, int* value);
void db_fetch_field(db_handle& db, int entry, int field, std::optional<std::string>* text);
// For readers that join text fields: appends the field's text to `out` when it is there and
// `out` then holds at most `limit` characters, without a copy of its own. Returns whether the
// field is there; a text that does not fit leaves `out` as it was and sets *too_long.
bool db_append_field(db_handle& db, int entry, int field, std::string* out, std::size_t limit,
                     bool* too_long);

// Stores an integer field, or a text field (a field 50 to 499 as a history line of the text).
// GDBM_INSERT falls back to GDBM_REPLACE; when that fails too, prints "Could not update
// database" and returns EXIT_FAILED. A replace returns gdbm's result without a message.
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
