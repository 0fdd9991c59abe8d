// tqAddon: appends the text block on standard input to the description of one entry, as its
// newest description block.
#include <string>

#include "entry_store.h"
#include "frame.h"
#include "text_block.h"

namespace {

const frame_config kAddon = {.usage = "<MR number>",
                             .min_args = 2,
                             .max_args = 2,
                             .numbered_args = 1,
                             .needed_args = 2,
                             .existence_field = FIELD_HISTORY_FIRST,
                             .wording = WORDING_VIREOK,
                             .precondition = NEED_DATABASE};

}  // namespace

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, kAddon);
  keep_unread_input(stdin);  // the caller's input after the block stays unread
  {
    std::optional<db_handle> db = cmd.open_entry(GDBM_READER);
    if (!db) return cmd.status();
  }  // closed: no lock is held while a slow writer of standard input is read
  // A log that cannot be opened stops the run before standard input is read.
  if (int s = cmd.check_log()) return s;
  log_record record;
  record.write(cmd.log_header({cmd.arg(1), ""}));  // header "<number> \n"
  const std::optional<std::string> text = read_text_block(&record);

  std::optional<db_handle> db = cmd.open_database(GDBM_WRITER);
  if (!db) return cmd.status();
  cmd.note_change(*db, history_text(cmd.fetch_state(*db), "Append description "));
  // An empty block adds no block: the description stays as it was.
  if (text) push_description_chain(*db, cmd.entry(), make_description_block(*text));
  return cmd.commit(*db, record);
}
