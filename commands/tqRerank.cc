// tqRerank: sets the priority of one entry and confirms it on standard output.
#include <cstdio>
#include <string>

#include "entry_store.h"
#include "frame.h"
#include "program_start.h"
#include "status.h"

namespace {

const frame_config kRerank = {.usage = "<mr number> <new priority>",
                              .min_args = 3,
                              .max_args = 3,
                              .numbered_args = 2,
                              .needed_args = 3,
                              .existence_field = FIELD_HISTORY_FIRST,
                              .wording = WORDING_MR,
                              .precondition = NEED_MRNUMBER};

}  // namespace

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, kRerank);
  std::optional<db_handle> db = cmd.open_for_change();
  if (!db) return cmd.status();
  db_replace_field(*db, cmd.entry(), FIELD_PRIORITY, entry_number(cmd.arg(2).c_str()));
  // The literal ends with a blank, so two blanks stand before the priority as given.
  cmd.note_change(*db, history_text(cmd.fetch_state(*db), "Changed priority to  " + cmd.arg(2)));
  if (int s = cmd.log(*db, {cmd.arg(1), cmd.arg(2)})) return s;
  db->close();
  std::printf("MR %s set to priority %s\n", cmd.arg(1).c_str(), cmd.arg(2).c_str());
  return EXIT_OK;
}
