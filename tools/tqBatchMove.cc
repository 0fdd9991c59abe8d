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
  // The entry numbers are tqMove's to check; a refusal of one does not stop the others.
  for (int i = 2; i < argc; ++i) run_program({"tqMove", argv[i], state});
  return EXIT_OK;
}
