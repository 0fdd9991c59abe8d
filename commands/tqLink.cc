// tqLink: records that one entry refers to another.
#include <string>

#include "entry_store.h"
#include "frame.h"

namespace {

const frame_config kLink = {.usage = "<entry number> <dependent number> ",
                            .min_args = 3,
                            .max_args = NO_ARG_LIMIT,
                            .numbered_args = 1,
                            .needed_args = 3,
                            .existence_field = FIELD_HISTORY_FIRST,
                            .wording = WORDING_MR,
                            .precondition = NEED_DATABASE,
                            .reads_groups = false,
                            .year_first_time = true};

}  // namespace

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, kLink);
  // One writing open holds both tests and the store: no history line, the urgent flag stays.
  std::optional<db_handle> db = cmd.open_database(GDBM_WRITER);
  if (!db) return cmd.status();
  if (!cmd.require_entry(*db, cmd.arg(2))) return cmd.status();
  if (!cmd.require_entry(*db, cmd.arg(1))) return cmd.status();
  // Stored as given: leading zeros stay.
  db_replace_field(*db, cmd.entry(), FIELD_REFERENCE, cmd.arg(2));
  return cmd.log(*db, {cmd.arg(1), cmd.arg(2)});
}
