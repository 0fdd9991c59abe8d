// tqReword: sets the title of one entry, replaces its newest description block and sets its
// custom fields, from the argument and one text block per item on standard input.
#include <string>

#include "entry_store.h"
#include "frame.h"
#include "project.h"
#include "text_block.h"

namespace {

// A missing title is refused even with logging off: there would be nothing to set it to.
const frame_config kReword = {.usage = "<MR number> \"Blurb\"",
                              .min_args = 3,
                              .max_args = 3,
                              .numbered_args = 1,
                              .needed_args = 3,
                              .existence_field = FIELD_HISTORY_FIRST,
                              .wording = WORDING_VIREOK,
                              .precondition = NEED_DATABASE};

}  // namespace

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, kReword);
  keep_unread_input(stdin);  // the caller's input after the last block stays unread
  {
    std::optional<db_handle> db = cmd.open_entry(GDBM_READER);
    if (!db) return cmd.status();
  }  // closed: no lock is held while a slow writer of standard input is read
  // A log that cannot be opened stops the run before standard input is read.
  if (int s = cmd.check_log()) return s;
  const std::string title = cmd.arg(2);
  log_record record;
  record.write(cmd.log_header({cmd.arg(1), title}));
  const std::optional<std::string> description = read_text_block(&record);
  // One block per custom field, in Schema order; a field's text is its lines joined by newlines.
  for (schema_field& field : schema_fields) {
    field.value = read_text_block(&record);
    if (field.value) field.value->pop_back();
  }
  record.end_record();

  std::optional<db_handle> db = cmd.open_database(GDBM_WRITER);
  if (!db) return cmd.status();
  db_replace_field(*db, cmd.entry(), FIELD_TITLE, title);
  // Only the newest block is replaced; the older ones stay where they are.
  if (description)
    db_replace_field(*db, cmd.entry(), FIELD_DESCRIPTION, make_description_block(*description));
  cmd.note_change(*db, history_text(cmd.fetch_state(*db), "Change description "));
  // The Schema reader admits no more custom fields than fields 20 to 49 can hold.
  for (std::size_t i = 0; i < schema_fields.size(); ++i)
    if (schema_fields[i].value)
      db_replace_field(*db, cmd.entry(), FIELD_CUSTOM_BASE + static_cast<int>(i),
                       *schema_fields[i].value);
  return cmd.commit(*db, record);
}
