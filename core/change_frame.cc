/*
 * Carries out the steps that the changing commands share, for a program or for a rebuild: argument
 * tests, opens, the existence test, the history line and the commit. A lease from open_lease hides
 * whether the database is its own or the rebuild's shared one. A writing open begins a change, the
 * stores follow, and a commit ends it; a lease that goes first drops them. An open or existence
 * test that fails leaves its result in status_, which the command then returns.
 */
#include "change_frame.h"

#include <cstdio>

#include "file_bytes.h"
#include "mrnumber.h"
#include "paths.h"
#include "program_start.h"
#include "status.h"
#include "util.h"

std::string history_text(const std::string& state, const std::string& remark) {
  std::string text = state + " " + remark;
  // The cut falls on the whole text: after "Open" and the blank, 2042 characters of the remark
  // remain.
  if (text.size() > HISTORY_TEXT_MAX) text.resize(HISTORY_TEXT_MAX);
  return text;
}

db_handle* rebuild_database::open(int gdbm_mode) {
  // The mode no longer matters once the database is open: a GDBM_READER open gets the same writing
  // handle.
  if (db_) return &*db_;
  if (failed_) return nullptr;
  // Until the first creating open the database is absent, as a program finds it before the
  // first registration: an open that would not create it fails.
  if ((gdbm_mode & GDBM_OPENMASK) != GDBM_WRCREAT) return nullptr;
  db_ = db_handle::open(GDBM_WRCREAT | GDBM_NOMMAP, name_.c_str());
  if (!db_) {
    note_failure();
    return nullptr;
  }
  db_->set_rebuild_mode();
  return &*db_;
}

bool rebuild_database::database_exists() const { return db_.has_value(); }

bool rebuild_database::mrnumber_exists() const { return db_ && db_->rebuilt_mrnumber(); }

bool rebuild_database::finish() {
  if (failed_) return false;
  // No creating open took place, so there is nothing to write, and that counts as success.
  if (!db_) return true;
  const bool finished = db_->finish_rebuild() == COMMIT_DONE;
  db_.reset();
  return finished;
}

db_lease::db_lease(db_lease&& other) noexcept : owned_(std::move(other.owned_)), db_(other.db_) {
  // The handle now lies inside this lease, while the copied pointer still leads into the other
  // one.
  if (owned_) db_ = &*owned_;
  // A moved-from optional still holds a value, so without the reset the other lease's destructor
  // would call close on the emptied handle.
  other.owned_.reset();
  // For a shared database, a pointer left here would make the other lease's destructor drop the
  // change that this lease carries on.
  other.db_ = nullptr;
}

void db_lease::close() {
  if (owned_)
    owned_->close();
  else if (db_)
    db_->drop_change();
  // After this a second close cannot drop a change that a later lease has begun on the shared
  // database.
  db_ = nullptr;
}

std::optional<db_lease> open_lease(rebuild_database* rebuild, int gdbm_mode) {
  if (rebuild) {
    db_handle* shared = rebuild->open(gdbm_mode);
    if (!shared) return std::nullopt;
    return db_lease(shared);
  }
  std::optional<db_handle> db = db_handle::open(gdbm_mode);
  if (!db) return std::nullopt;
  return db_lease(std::move(*db));
}

int open_failure(rebuild_database* rebuild) {
  if (rebuild && rebuild->failed()) return EXIT_FAILED;
  return report(EXIT_FAILED, "%s\n", "Could not open database");
}

bool help_requested(const std::vector<std::string>& args) {
  return args.size() == 2 && args[1] == "-help";
}

int commit_status(rebuild_database* rebuild, commit_result result) {
  if (!rebuild || result == COMMIT_DONE) return report_commit(result);
  // Makes finish return false instead of writing MRNUMBER.
  rebuild->note_failure();
  return EXIT_FAILED;
}

// Only a reference to the configuration is kept, so it must outlive this object.
entry_change::entry_change(const frame_config& config, std::vector<std::string> args,
                           rebuild_database* rebuild)
    : config_(config), args_(std::move(args)), rebuild_(rebuild) {
  // The replay starts the program by this word, whatever name this one was run under.
  program_ = config.record_program ? config.record_program : base_name(arg(0).c_str());
  entry_ = entry_number(arg(1).c_str());
}

std::string entry_change::arg(int i) const {
  return i >= 0 && i < arg_count() ? args_[i] : std::string();
}

bool entry_change::arguments_refused() const {
  const int argc = arg_count();
  bool fit =
      argc >= config_.min_args && (config_.max_args == NO_ARG_LIMIT || argc <= config_.max_args);
  // Stops at the last argument given, so the INT_MAX of RELIES_FRAME tests them all.
  for (int i = 1; fit && i <= config_.numbered_args && i < argc; ++i)
    fit = is_short_number(args_[i]);
  // With ALLOT_FRAME (min_args 3, needed_args 2) an argc of 2 is refused with logging on but
  // passes with it off.
  return (logging_ && !fit) || argc < config_.needed_args;
}

std::optional<int> entry_change::precondition_failure() const {
  if (config_.precondition == NEED_MRNUMBER) {
    // A rebuild asks its own database, as MRNUMBER is not written before finish.
    if (rebuild_ ? rebuild_->mrnumber_exists() : file_exists(MRNUMBER_FILE)) return std::nullopt;
    std::fputs("There are no MRs to work on.\n", stdout);
    return EXIT_OK;
  }
  if (rebuild_ ? rebuild_->database_exists() : file_exists("MR.db")) return std::nullopt;
  return report(EXIT_REJECTED, "There are no %s entered as of yet.\n",
                config_.wording == WORDING_VIREOK ? "Vireoks" : "MRs");
}

std::optional<db_lease> entry_change::open_database(int gdbm_mode) {
  std::optional<db_lease> db = open_lease(rebuild_, gdbm_mode);
  if (!db) {
    fail(open_failure(rebuild_));
  } else if ((gdbm_mode & GDBM_OPENMASK) != GDBM_READER) {
    (*db)->begin_change();
  }
  return db;
}

bool entry_change::require_entry(db_handle& db, const std::string& number_text) {
  std::optional<std::string> present;
  // Works from the text rather than entry_, so that tqLink can test its second number too.
  db_fetch_field(db, entry_number(number_text.c_str()), config_.existence_field, &present);
  if (present) return true;
  fail(report(EXIT_REJECTED, "%s number %s is not in the database.\n",
              config_.wording == WORDING_VIREOK ? "Vireok" : "MR", number_text.c_str()));
  return false;
}

std::optional<db_lease> entry_change::open_entry(int gdbm_mode) {
  std::optional<db_lease> db = open_database(gdbm_mode);
  if (db && !require_entry(*db, arg(1))) return std::nullopt;  // closes the database
  return db;
}

std::optional<db_lease> entry_change::open_for_change() {
  // The lease is a temporary that dies with this condition; a named one would still hold the
  // database during the writing open.
  if (!open_entry(GDBM_READER)) return std::nullopt;  // the check phase's open is closed here
  return open_database(GDBM_WRITER);
}

std::string entry_change::fetch_state(db_handle& db) const {
  std::optional<std::string> state;
  db_fetch_field(db, entry_, FIELD_STATE, &state);
  return state.value_or("");
}

void entry_change::history_step(db_handle& db, const std::string& text) {
  int slot = 0;
  db_fetch_field(db, entry_, FIELD_HISTORY_SLOT, &slot);
  // The last history field still takes its line; the slot then stands at FIELD_HISTORY_END and
  // later lines are left out.
  if (slot < FIELD_HISTORY_FIRST || slot >= FIELD_HISTORY_END) return;
  db_insert_field(db, entry_, slot, text);
  db_replace_field(db, entry_, FIELD_HISTORY_SLOT, slot + 1);
}

void entry_change::clear_urgent(db_handle& db) {
  int urgent = 0;
  db_fetch_field(db, entry_, FIELD_URGENT, &urgent);
  if (urgent != 0) db_replace_field(db, entry_, FIELD_URGENT, 0);
}

std::string entry_change::log_header(const std::vector<std::string>& words) const {
  // The leading colons choose the free function; the bare name would find this method.
  return ::log_header(program_, words);
}

int entry_change::commit_with_header(db_handle& db, const std::vector<std::string>& words) {
  log_record record;
  if (logging_) record.write(log_header(words));
  return commit(db, record);
}

int entry_change::commit(db_handle& db, const log_record& record) {
  static const std::string no_record;
  // The record is passed over here when logging is off, so tqAddon and tqReword may fill theirs
  // either way.
  return fail(commit_status(rebuild_, db.commit_change(logging_ ? record.text() : no_record)));
}

int entry_change::check_log() { return logging_ ? fail(check_log_access()) : EXIT_OK; }
