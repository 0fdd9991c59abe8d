// tqUnallot: removes assignees from one entry.
#include <string>
#include <vector>

#include "assignee_list.h"
#include "entry_store.h"
#include "frame.h"
#include "status.h"
#include "util.h"

namespace {

const frame_config kUnallot = {.usage = "<mr number> <username> [<username> ...]",
                               .min_args = 3,
                               .max_args = NO_ARG_LIMIT,
                               .numbered_args = 1,
                               .needed_args = 2,
                               .existence_field = FIELD_HISTORY_FIRST};

}  // namespace

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, kUnallot);
  std::string list;
  {
    std::optional<db_handle> db = cmd.open_entry(GDBM_READER);
    if (!db) return cmd.status();
    if (refuses_unassigning(cmd.fetch_state(*db))) return report_entry_closed(cmd.arg(1));
    list = fetch_assignees(*db, cmd.entry());
  }  // closed: the lock is free while the names are sorted out
  // Every argument takes its place in the pass below; one that is not assigned as the empty
  // name, which removes nothing.
  std::vector<std::string> passes, removed;
  for (int i = 2; i < cmd.arg_count(); ++i) {
    const std::string name = cmd.arg(i);
    if (word_in_list(list, name)) {
      passes.push_back(name);
      removed.push_back(name);
    } else {
      report(EXIT_OK, "MR number %s has not been assigned to %s.\n", cmd.arg(1).c_str(),
             name.c_str());
      passes.emplace_back();
    }
  }
  if (removed.empty()) return EXIT_OK;  // nothing left to remove

  std::optional<db_handle> db = cmd.open_database(GDBM_WRITER);
  if (!db) return cmd.status();
  // Read again under the writing lock: a list from the check may have been changed since by
  // another command, whose names a store of the old list would bring back or lose; and the
  // entry may have been closed meanwhile, which the replay of the log would then refuse.
  const std::string state = cmd.fetch_state(*db);
  if (refuses_unassigning(state)) return report_entry_closed(cmd.arg(1));
  list = fetch_assignees(*db, cmd.entry());
  removed.clear();
  for (std::string& name : passes) {
    if (name.empty()) continue;
    if (word_in_list(list, name))
      removed.push_back(name);
    else
      name.clear();  // removed meanwhile
  }
  if (removed.empty()) return EXIT_OK;  // nothing left to remove
  for (const std::string& name : passes) list = remove_assignee(list, name);
  db_replace_field(*db, cmd.entry(), FIELD_ASSIGNEES, list);
  cmd.note_change(*db, state + " Unassigned user ");
  std::vector<std::string> words{cmd.arg(1)};
  words.insert(words.end(), removed.begin(), removed.end());
  return cmd.log(*db, words);
}
