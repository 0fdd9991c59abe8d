// tqLodge: registers a new entry with the description read from standard input, and answers
// with its number.
#include <cstdio>
#include <string>
#include <vector>

#include "entry_changes.h"
#include "program_start.h"
#include "project.h"
#include "status.h"
#include "transaction_log.h"
#include "util.h"

int main(int argc, char** argv) {
  check_usage(argc, argv, LODGE_USAGE, EXIT_OK);
  start_project_run();
  const bool logging = settle_acting_identity(false);
  if (lodge_arguments_refused({argv, argv + argc}, logging))
    check_usage(argc, argv, LODGE_USAGE, EXIT_REJECTED);
  // MR.db and MRNUMBER are created when absent, so the directory itself must be there.
  if (int s = enter_entry_directory("Could not cd to mr directory", MR_DIR_REQUIRED)) return s;

  // The whole description, and with it the record, is read before the lock is taken, so a
  // slow writer of standard input never holds up the other programs of the project.
  log_record record;
  const std::string description = read_registration(stdin, logging, argv[1], argv[2], &record);
  return lodge_change(nullptr, logging, argv[1], argv[2], description, record);
}
