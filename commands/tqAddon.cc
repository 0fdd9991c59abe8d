// tqAddon: appends the text block on standard input to the description of one entry, as its
// newest description block.
#include <string>

#include "entry_store.h"
#include "frame.h"
#include "text_block.h"

namespace {

const frame_config kAddon = {"<MR number>", 2, 2, 1, 2, FIELD_HISTORY_FIRST, WORDING_VIREOK,
                             NEED_DATABASE};

}  // namespace

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, kAddon);
  keep_unread_input(stdin);  // the caller's input after the block stays unread
  {
    std::optional<db_handle> db = cmd.open_entry(GDBM_READER);
    if (!db) return cmd.status();
  }  // closed: the lock is free between the check and the change

  std::optional<db_handle> db = cmd.open_database(GDBM_WRITER);
  if (!db) return cmd.status();
  // The record is complete before anything is stored; a log that cannot be opened stops the
  // run before standard input is read.
  std::optional<log_writer> log = cmd.open_log(*db);
  if (cmd.status() != 0) return cmd.status();
  if (log) log->write(cmd.log_header({cmd.arg(1), ""}));  // the header ends "<number> \n"
  const std::optional<std::string> text = read_text_block(log ? &*log : nullptr);
  if (log) {
    if (int s = log->close()) return s;
  }

  std::optional<std::string> state;
  db_fetch_field(*db, cmd.entry(), FIELD_STATE, &state);
  std::string history = state.value_or("") + " Append description ";
  if (history.size() > HISTORY_TEXT_MAX) history.resize(HISTORY_TEXT_MAX);
  cmd.note_change(*db, history);
  // An empty block adds no block: the description stays as it was.
  if (text) push_description_chain(*db, cmd.entry(), make_description_block(*text));
  return 0;
}
