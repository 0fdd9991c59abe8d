// tqRerank: sets the priority of one entry and confirms it on standard output.
#include "entry_changes.h"
#include "frame.h"

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, RERANK_FRAME);
  return rerank_change(cmd);
}
