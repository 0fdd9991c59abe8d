// tqAllot: adds assignees to one entry.
#include <string>
#include <vector>

#include "assignee_list.h"
#include "entry_store.h"
#include "frame.h"
#include "status.h"
#include "util.h"

namespace {

const frame_config kAllot = {.usage = "<mr number> <username> [<username> ...]",
                             .min_args = 3,
                             .max_args = NO_ARG_LIMIT,
                             .numbered_args = 1,
                             .needed_args = 2,
                             .existence_field = FIELD_HISTORY_FIRST};

}  // namespace

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, kAllot);
  std::string stored;
  std::vector<std::string> added;
  {
    std::optional<db_handle> db = cmd.open_entry(GDBM_READER);
    if (!db) return cmd.status();
    if (refuses_new_assignees(cmd.fetch_state(*db))) return report_entry_closed(cmd.arg(1));
    stored = fetch_assignees(*db, cmd.entry());
  }  // closed: the lock is free while the names are sorted out
  for (int i = 2; i < cmd.arg_count(); ++i) {
    const std::string name = cmd.arg(i);
    // An empty name would add only a blank, which the record could not carry to a replay.
    if (name.empty()) continue;
    // Tested against the stored list only, so a name given twice is added twice.
    if (word_in_list(stored, name))
      report(EXIT_OK, "MR number %s has already been assigned to %s.\n", cmd.arg(1).c_str(),
             name.c_str());
    else
      added.push_back(name);
  }
  if (added.empty()) return EXIT_OK;  // nothing left to add

  std::optional<db_handle> db = cmd.open_database(GDBM_WRITER);
  if (!db) return cmd.status();
  // Read again under the writing lock: a list from the check may have been changed since by
  // another command, whose names a store of the old list would lose; and the entry may have
  // been closed meanwhile, which the replay of the log would then refuse.
  const std::string state = cmd.fetch_state(*db);
  if (refuses_new_assignees(state)) return report_entry_closed(cmd.arg(1));
  stored = fetch_assignees(*db, cmd.entry());
  std::vector<std::string> still_new;
  for (const std::string& name : added)
    if (!word_in_list(stored, name)) still_new.push_back(name);
  added = still_new;
  if (added.empty()) return EXIT_OK;  // assigned meanwhile: nothing left to add
  const std::string list = add_assignees(stored, added);
  db_replace_field(*db, cmd.entry(), FIELD_ASSIGNEES, list);
  cmd.note_change(*db, state + " New assignees:  " + list);
  std::vector<std::string> words{cmd.arg(1)};
  words.insert(words.end(), added.begin(), added.end());
  return cmd.log(*db, words);
}
