// tqRerank: sets the priority of one entry and confirms it on standard output.
#include <cstdio>
#include <string>

#include "entry_store.h"
#include "frame.h"
#include "status.h"

namespace {

const frame_config kRerank = {
    "<mr number> <new priority>", 3, 3, 2, 3, FIELD_HISTORY_FIRST, WORDING_MR, NEED_MRNUMBER};

}  // namespace

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, kRerank);
  {
    std::optional<db_handle> db = cmd.open_entry(GDBM_READER);
    if (!db) return cmd.status();
  }
  std::optional<db_handle> db = cmd.open_database(GDBM_WRITER);
  if (!db) return cmd.status();
  db_replace_field(*db, cmd.entry(), FIELD_PRIORITY, entry_number(cmd.arg(2).c_str()));
  std::optional<std::string> state;
  db_fetch_field(*db, cmd.entry(), FIELD_STATE, &state);
  // The literal ends with a blank, so two blanks stand before the priority as given.
  std::string history = state.value_or("") + " Changed priority to  " + cmd.arg(2);
  if (history.size() > HISTORY_TEXT_MAX) history.resize(HISTORY_TEXT_MAX);
  cmd.note_change(*db, history);
  if (int s = cmd.log(*db, {cmd.arg(1), cmd.arg(2)})) return s;
  db->close();
  std::printf("MR %s set to priority %s\n", cmd.arg(1).c_str(), cmd.arg(2).c_str());
  return EXIT_OK;
}
