#include "frame.h"

#include <cstdio>
#include <cstdlib>

#include "groups.h"
#include "paths.h"
#include "program_start.h"
#include "project.h"
#include "status.h"
#include "util.h"

namespace {

bool arguments_fit(int argc, char** argv, const frame_config& config) {
  if (argc < config.min_args) return false;
  if (config.max_args != NO_ARG_LIMIT && argc > config.max_args) return false;
  for (int i = 1; i <= config.numbered_args && i < argc; ++i)
    if (!is_short_number(argv[i])) return false;
  return true;
}

}  // namespace

std::string history_text(const std::string& state, const std::string& remark) {
  std::string text = state + " " + remark;
  if (text.size() > HISTORY_TEXT_MAX) text.resize(HISTORY_TEXT_MAX);
  return text;
}

changing_command::changing_command(int argc, char** argv, const frame_config& config)
    : config_(config), argc_(argc), argv_(argv) {
  check_usage(argc, argv, config.usage, EXIT_OK);
  // The replay starts the program by this word, whatever name this one was run under.
  program_ = config.record_program ? config.record_program : base_name(argc > 0 ? argv[0] : "");
  start_project_run();
  logging_ = settle_acting_identity(config.year_first_time);
  if (config.reads_groups) read_groups_file();
  if ((logging_ && !arguments_fit(argc, argv, config)) || argc < config.needed_args)
    check_usage(argc, argv, config.usage, EXIT_REJECTED);
  entry_ = entry_number(arg(1).c_str());
  if (int s = enter_entry_directory()) std::exit(s);
  if (config.precondition == NEED_MRNUMBER) {
    if (!file_exists("MRNUMBER")) {
      std::fputs("There are no MRs to work on.\n", stdout);
      std::exit(EXIT_OK);
    }
  } else if (!file_exists("MR.db")) {
    std::exit(report(EXIT_REJECTED, "There are no %s entered as of yet.\n",
                     config.wording == WORDING_VIREOK ? "Vireoks" : "MRs"));
  }
}

std::string changing_command::arg(int i) const {
  return i >= 0 && i < argc_ ? std::string(argv_[i]) : std::string();
}

std::optional<db_handle> changing_command::open_database(int gdbm_mode) {
  std::optional<db_handle> db = db_handle::open(gdbm_mode);
  if (!db)
    fail(report(EXIT_FAILED, "%s\n", "Could not open database"));
  else if ((gdbm_mode & GDBM_OPENMASK) != GDBM_READER)
    db->begin_change();
  return db;
}

bool changing_command::require_entry(db_handle& db, const std::string& number_text) {
  std::optional<std::string> present;
  db_fetch_field(db, entry_number(number_text.c_str()), config_.existence_field, &present);
  if (present) return true;
  fail(report(EXIT_REJECTED, "%s number %s is not in the database.\n",
              config_.wording == WORDING_VIREOK ? "Vireok" : "MR", number_text.c_str()));
  return false;
}

std::optional<db_handle> changing_command::open_entry(int gdbm_mode) {
  std::optional<db_handle> db = open_database(gdbm_mode);
  if (db && !require_entry(*db, arg(1))) return std::nullopt;  // closes the database
  return db;
}

std::optional<db_handle> changing_command::open_for_change() {
  if (!open_entry(GDBM_READER)) return std::nullopt;  // the check phase's open is closed here
  return open_database(GDBM_WRITER);
}

std::string changing_command::fetch_state(db_handle& db) const {
  std::optional<std::string> state;
  db_fetch_field(db, entry_, FIELD_STATE, &state);
  return state.value_or("");
}

void changing_command::history_step(db_handle& db, const std::string& text) {
  int slot = 0;
  db_fetch_field(db, entry_, FIELD_HISTORY_SLOT, &slot);
  if (slot < FIELD_HISTORY_FIRST || slot >= FIELD_HISTORY_END) return;
  db_insert_field(db, entry_, slot, text);
  db_replace_field(db, entry_, FIELD_HISTORY_SLOT, slot + 1);
}

void changing_command::clear_urgent(db_handle& db) {
  int urgent = 0;
  db_fetch_field(db, entry_, FIELD_URGENT, &urgent);
  if (urgent != 0) db_replace_field(db, entry_, FIELD_URGENT, 0);
}

std::string changing_command::log_header(const std::vector<std::string>& words) const {
  return ::log_header(program_, words);
}

int changing_command::log(db_handle& db, const std::vector<std::string>& words) {
  log_record record;
  if (logging_) record.write(log_header(words));
  return commit(db, record);
}

int changing_command::commit(db_handle& db, const log_record& record) {
  static const std::string no_record;
  return fail(report_commit(db.commit_change(logging_ ? record.text() : no_record)));
}

int changing_command::check_log() { return logging_ ? fail(check_log_access()) : EXIT_OK; }
