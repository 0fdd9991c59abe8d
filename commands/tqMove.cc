// tqMove: sets the state of one entry, keeping entry 1's per-state counters.
#include "entry_changes.h"
#include "frame.h"

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, MOVE_FRAME);
  return move_change(cmd);
}
