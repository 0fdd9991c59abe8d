// scan_by_key: tqScan's plain scan as it was before it walked every record of the file: the
// same start, open and report, with each entry's priority and state fetched by key. The
// benchmark measures tqScan against it, to show what the whole-file check costs.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "entry_store.h"
#include "mrnumber.h"
#include "paths.h"
#include "program_start.h"
#include "project.h"
#include "state_codes.h"
#include "status.h"
#include "util.h"

int main() {
  start_project_run();
  if (int s = enter_entry_directory("Could not cd to project directory")) return s;
  if (!file_exists(MRNUMBER_FILE)) {
    std::fputs("There are no entries to report on.\n", stdout);
    return EXIT_OK;
  }
  int last = 0;
  if (read_mrnumber(&last) != 0) return report(EXIT_FAILED, "MRNUMBER holds no entry number\n");
  std::optional<db_handle> db = db_handle::open(GDBM_WRITER);
  if (!db) return report(EXIT_FAILED, "%s\n", "Could not open database");
  const char* master = std::getenv("KXMASTER");
  std::printf("VIREOKS SCAN UTILITY\n\n");
  std::printf("Database: %s/MR/MR.db\n\n", master ? master : "");
  int bad = 0, counted[5] = {0, 0, 0, 0, 0};
  state_code_cache states;
  for (int entry = 1; entry <= last; ++entry) {
    int priority = 0;
    db_fetch_field(*db, entry, FIELD_PRIORITY, &priority);
    if (priority == 0) {
      std::printf("Record %d is bad...\n going on\n", entry);
      ++bad;
      continue;
    }
    std::optional<std::string> state;
    db_fetch_field(*db, entry, FIELD_STATE, &state);
    const int code = state ? states.code(*state) : STATE_INVALID;
    if (code == STATE_OPEN) ++counted[0];
    if (code >= STATE_CLOSED && code <= STATE_REQUEST) ++counted[1 + code - STATE_CLOSED];
  }
  db->close();
  std::printf("Number of bad/incomplete records: %d\n", bad);
  const char* names[] = {"Open", "Closed", "Deleted", "Solved", "Request"};
  for (int i = 0; i < 5; ++i) std::printf("Number of %s: %d\n", names[i], counted[i]);
  std::printf("\nNumber of entries in this database: %d\n", last < 1 ? 0 : last);
  return EXIT_OK;
}
