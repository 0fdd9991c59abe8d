// tqRelies: records the entries that one entry depends on (read by tqMove's close rule).
#include "entry_changes.h"
#include "frame.h"

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, RELIES_FRAME);
  return relies_change(cmd);
}
