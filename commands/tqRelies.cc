// tqRelies: records the entries that one entry depends on (read by tqMove's close rule).
#include <climits>
#include <string>
#include <vector>

#include "entry_store.h"
#include "frame.h"

namespace {

// Every argument is an entry number, so every one is tested when logging is on.
const frame_config kRelies = {.usage = "<entry> [<number> ...]",
                              .min_args = 2,
                              .max_args = NO_ARG_LIMIT,
                              .numbered_args = INT_MAX,
                              .needed_args = 2,
                              .existence_field = FIELD_HISTORY_FIRST,
                              .wording = WORDING_MR,
                              .precondition = NEED_DATABASE,
                              .reads_groups = false,
                              .year_first_time = false,
                              .record_program = "tqRelies"};

}  // namespace

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, kRelies);
  // Empty words would only add blanks to the list, and would vanish from a replayed header.
  std::vector<std::string> numbers;
  for (int i = 2; i < cmd.arg_count(); ++i)
    if (!cmd.arg(i).empty()) numbers.push_back(cmd.arg(i));
  std::string list;
  for (const std::string& number : numbers) list += (list.empty() ? "" : " ") + number;
  if (list.empty()) list.push_back(' ');  // nobody depended on

  std::optional<db_handle> db = cmd.open_entry(GDBM_WRITER);
  if (!db) return cmd.status();
  db_replace_field(*db, cmd.entry(), FIELD_DEPENDENCIES, list);
  std::vector<std::string> words{cmd.arg(1)};
  words.insert(words.end(), numbers.begin(), numbers.end());
  return cmd.log(*db, words);
}
