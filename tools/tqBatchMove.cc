// tqBatchMove: sets one state on several entries, running tqMove once for each, left to right.
#include <string>
#include <vector>

#include "process.h"
#include "program_start.h"
#include "status.h"
#include "util.h"

namespace {
const char USAGE[] = "<status> <mrnumber> ....";
}

int main(int argc, char** argv) {
  check_usage(argc, argv, USAGE, EXIT_OK);
  ignore_interrupts();
  if (argc < 3) check_usage(argc, argv, USAGE, EXIT_REJECTED);
  const std::string state = argv[1];
  // The entry numbers are tqMove's to check; a refusal of one does not stop the others, but
  // the caller learns of it: the status is the last failing move's, 0 when none failed.
  int status = EXIT_OK;
  for (int i = 2; i < argc; ++i) {
    const int moved = run_program({"tqMove", argv[i], state});
    if (moved != EXIT_OK) status = moved;
  }
  return status;
}
