// tqAddon: appends the text block on standard input to the description of one entry, as its
// newest description block.
#include <cstdio>

#include "entry_changes.h"
#include "frame.h"
#include "text_block.h"

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, ADDON_FRAME);
  keep_unread_input(stdin);  // the caller's input after the last block stays unread
  return addon_change(cmd, stdin);
}
