// tqReword: sets the title of one entry, replaces its newest description block and sets its
// custom fields, from the argument and one text block per item on standard input.
#include <cstdio>

#include "entry_changes.h"
#include "frame.h"
#include "text_block.h"

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, REWORD_FRAME);
  keep_unread_input(stdin);  // the caller's input after the last block stays unread
  return reword_change(cmd, stdin);
}
