// tqUnallot: removes assignees from one entry.
#include "entry_changes.h"
#include "frame.h"

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, UNALLOT_FRAME);
  return unallot_change(cmd);
}
