// tqAllot: adds assignees to one entry.
#include "entry_changes.h"
#include "frame.h"

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, ALLOT_FRAME);
  return allot_change(cmd);
}
