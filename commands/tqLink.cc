// tqLink: records that one entry refers to another.
#include "entry_changes.h"
#include "frame.h"

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, LINK_FRAME);
  return link_change(cmd);
}
