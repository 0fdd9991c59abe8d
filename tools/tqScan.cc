// tqScan: reports the entries that have no priority and counts the entries in each built-in
// state; with "-u" it rebuilds the bad ones as deleted placeholders and puts the counts into
// entry 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "entry_store.h"
#include "mrnumber.h"
#include "paths.h"
#include "program_start.h"
#include "project.h"
#include "state_codes.h"
#include "status.h"
#include "text_lines.h"
#include "util.h"

namespace {

struct state_counts {
  int bad = 0, open = 0, closed = 0, deleted = 0, solved = 0, request = 0;

  void count(int code) {
    switch (code) {
      case STATE_OPEN:
        ++open;
        break;
      case STATE_CLOSED:
        ++closed;
        break;
      case STATE_DELETED:
        ++deleted;
        break;
      case STATE_SOLVED:
        ++solved;
        break;
      case STATE_REQUEST:
        ++request;
        break;
      default:
        break;  // Life.cycle states and unknown names count nowhere
    }
  }
};

const char* const kDamagedNote = "MR.db is damaged: tqRestore rebuilds it from MRLOG.";

// A bad entry becomes an ordinary deleted entry that later scans find good. The stores are
// held for the commit at the end of the scan.
void store_placeholder(db_handle& db, int entry) {
  db_insert_field(db, entry, FIELD_TITLE, std::string("Rebuilt record"));
  db_insert_field(db, entry, FIELD_HISTORY_SLOT, FIELD_HISTORY_FIRST + 1);
  db_insert_field(db, entry, FIELD_STATE, std::string("_DELETED_"));
  db_insert_field(db, entry, FIELD_DESCRIPTION, std::string("Database rebuild "));
  db_insert_field(db, entry, FIELD_PRIORITY, 1);
  db_insert_field(db, entry, FIELD_HISTORY_FIRST, std::string("_DELETED_ for rebuild"));
  db_insert_field(db, entry, FIELD_ASSIGNEES, std::string(" "));
  db_insert_field(db, entry, FIELD_SPARE, std::string(" "));
  db_insert_field(db, entry, FIELD_DEPENDENCIES, std::string(" "));
}

void store_counts(db_handle& db, const state_counts& n) {
  db_insert_field(db, 1, FIELD_COUNT_OPEN, n.open);
  db_insert_field(db, 1, FIELD_COUNT_CLOSED, n.closed);
  db_insert_field(db, 1, FIELD_COUNT_DELETED, n.deleted);
  db_insert_field(db, 1, FIELD_COUNT_SOLVED, n.solved);
  db_insert_field(db, 1, FIELD_COUNT_REQUEST, n.request);
}

}  // namespace

int main(int argc, char** argv) {
  check_usage(argc, argv, "<Report specification>", EXIT_OK);
  start_project_run();
  // Any other arguments give a plain scan.
  const bool repair = argc == 2 && std::strcmp(argv[1], "-u") == 0;
  if (repair) settle_acting_identity(false);  // heads the placeholder's history line
  if (int s = enter_entry_directory("Could not cd to project directory")) return s;
  if (!file_exists(MRNUMBER_FILE)) {
    std::fputs("There are no entries to report on.\n", stdout);
    return EXIT_OK;
  }
  if (!file_exists("MR.db"))
    return report(EXIT_REJECTED, "There are no entries entered as of yet.\n");
  if (!unique_file::open(MRNUMBER_FILE, "r"))
    return report(EXIT_FAILED, "%s\n", "Could not access problem");
  int last = 0;
  // Without a number there is no telling which entries to scan, and a repair would put wrong
  // counts into entry 1.
  if (read_mrnumber(&last) != 0) return report(EXIT_FAILED, "MRNUMBER holds no entry number\n");

  // A database that gdbm cannot read is not scanned: every entry would look bad, and a repair
  // would overwrite what a rebuild from the log can still give back.
  set_damaged_database_note(kDamagedNote);
  std::optional<db_handle> db = db_handle::open(GDBM_WRITER);
  if (!db) {
    report(EXIT_FAILED, "%s\n", "Could not open database");
    if (last_open_found_damage()) report(EXIT_FAILED, "%s\n", kDamagedNote);
    return EXIT_FAILED;
  }
  // Read again under the lock: the open may have undone a registration cut short, whose number
  // a repair would otherwise fill with a placeholder.
  if (read_mrnumber(&last) != 0) return report(EXIT_FAILED, "MRNUMBER holds no entry number\n");
  if (repair) db->begin_change();  // every repair and the counts, or none of them

  const char* master = std::getenv("KXMASTER");
  std::printf("VIREOKS SCAN UTILITY\n\n");
  std::printf("Database: %s/MR/MR.db\n\n", master ? master : "");
  state_counts n;
  state_code_cache states;  // Life.cycle is read once, not once per entry
  for (int entry = 1; entry <= last; ++entry) {
    int priority = 0;
    db_fetch_field(*db, entry, FIELD_PRIORITY, &priority);
    if (priority == 0) {
      std::printf("Record %d is bad...\n", entry);
      ++n.bad;
      if (!repair) {
        std::printf(" going on\n");
        continue;
      }
      std::printf(" fixing it...\n");
      store_placeholder(*db, entry);
      std::printf("Record rebuilt successfully\n");
    }
    std::optional<std::string> state;
    db_fetch_field(*db, entry, FIELD_STATE, &state);
    if (state) n.count(states.code(*state));
  }
  int status = EXIT_OK;
  if (repair) {
    std::printf("Updating the active counts in record #1...\n\n");
    store_counts(*db, n);
    std::fflush(stdout);  // the failure's message comes after the line it belongs to
    status = report_commit(db->commit_change(""));
  }
  db->close();

  std::printf("Number of bad/incomplete records: %d\n", n.bad);
  std::printf("Number of Open: %d\n", n.open);
  std::printf("Number of Closed: %d\n", n.closed);
  std::printf("Number of Deleted: %d\n", n.deleted);
  std::printf("Number of Solved: %d\n", n.solved);
  std::printf("Number of Request: %d\n\n", n.request);
  std::printf("Number of entries in this database: %d\n", last < 1 ? 0 : last);
  return status;
}
