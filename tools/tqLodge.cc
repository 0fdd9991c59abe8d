// tqLodge: registers a new entry with the description read from standard input, and answers
// with its number.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "entry_store.h"
#include "mrnumber.h"
#include "program_start.h"
#include "project.h"
#include "status.h"
#include "text_block.h"
#include "text_lines.h"
#include "transaction_log.h"
#include "util.h"

namespace {

const char* const kUsage = "<priority> <title> [<extra word>]";
const char* const kInitialState = "Open";
const char* const kRegistrationRemark = "Registered";

// Decimal digits of a number from 1 up (the length is the logged form's rule, checked apart).
bool is_priority(const char* text) {
  if (!*text) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return entry_number(text) >= 1;
}

}  // namespace

int main(int argc, char** argv) {
  check_usage(argc, argv, kUsage, EXIT_OK);
  start_project_run();
  const bool logging = settle_acting_identity(false);
  // A priority that is not a number from 1 up would make a bad entry that no report lists,
  // whoever registers it: a replayed record and tqCompose are refused like the web front end.
  if (argc < 3 || (logging && (argc > 4 || !is_short_number(argv[1]))) || !is_priority(argv[1]))
    check_usage(argc, argv, kUsage, EXIT_REJECTED);
  // MR.db and MRNUMBER are created when absent, so the directory itself must be there.
  if (int s = enter_entry_directory("Could not cd to mr directory", MR_DIR_REQUIRED)) return s;

  // The whole description, and with it the record, is read before the lock is taken, so a
  // slow writer of standard input never holds up the other programs of the project. The extra
  // word is not stored, so it is not logged either: the replay hands the rest of the header
  // line to tqLodge as the title.
  log_record record;
  if (logging) record.write(log_header("tqLodge", {argv[1], argv[2]}));
  std::string description;
  for (std::string line; read_line(stdin, &line);) {
    description += line + "\n";
    if (logging) record.write_line(line);
  }
  if (logging) record.end_record();

  std::optional<db_handle> db = db_handle::open(GDBM_WRCREAT);
  if (!db) return report(EXIT_FAILED, "%s\n", "Could not open database");
  // Checked before the number is taken: a log that cannot be written registers nothing.
  if (logging) {
    if (int s = check_log_access()) return s;
  }
  int last = 0;
  if (read_mrnumber(&last) != 0 || last == INT32_MAX)
    return report(EXIT_FAILED, "%s\n", "Could not read MRNUMBER");
  const int entry = last + 1;
  // The number, the fields, entry 1's count and the record are one change: a registration cut
  // short leaves no number without its entry and record, which would renumber a rebuild.
  db->change_mrnumber(entry);
  db_insert_field(*db, entry, FIELD_TITLE, std::string(argv[2]));
  db_insert_field(*db, entry, FIELD_PRIORITY, entry_number(argv[1]));
  db_insert_field(*db, entry, FIELD_STATE, std::string(kInitialState));
  db_insert_field(*db, entry, FIELD_DESCRIPTION, make_description_block(description));
  db_insert_field(*db, entry, FIELD_ASSIGNEES, std::string(" "));
  db_insert_field(*db, entry, FIELD_DEPENDENCIES, std::string(" "));
  db_insert_field(*db, entry, FIELD_HISTORY_FIRST,
                  std::string(kInitialState) + " " + kRegistrationRemark);
  db_insert_field(*db, entry, FIELD_HISTORY_SLOT, FIELD_HISTORY_FIRST + 1);
  // Entry 1 counts the entries per state; tqMove moves them between states.
  int open_count = 0;
  db_fetch_field(*db, 1, FIELD_COUNT_OPEN, &open_count);
  db_insert_field(*db, 1, FIELD_COUNT_OPEN, open_count + 1);

  if (int s = report_commit(db->commit_change(record.text()))) return s;
  db->close();
  std::printf("MR number %d registered.\n", entry);
  return EXIT_OK;
}
