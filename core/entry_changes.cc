#include "entry_changes.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "assignee_list.h"
#include "entry_store.h"
#include "groups.h"
#include "mrnumber.h"
#include "program_start.h"
#include "project.h"
#include "state_codes.h"
#include "status.h"
#include "text_block.h"
#include "text_lines.h"
#include "util.h"

const frame_config ALLOT_FRAME = {.usage = "<mr number> <username> [<username> ...]",
                                  .min_args = 3,
                                  .max_args = NO_ARG_LIMIT,
                                  .numbered_args = 1,
                                  .needed_args = 2,
                                  .existence_field = FIELD_HISTORY_FIRST};

const frame_config UNALLOT_FRAME = {.usage = "<mr number> <username> [<username> ...]",
                                    .min_args = 3,
                                    .max_args = NO_ARG_LIMIT,
                                    .numbered_args = 1,
                                    .needed_args = 2,
                                    .existence_field = FIELD_HISTORY_FIRST};

const frame_config ADDON_FRAME = {.usage = "<MR number>",
                                  .min_args = 2,
                                  .max_args = 2,
                                  .numbered_args = 1,
                                  .needed_args = 2,
                                  .existence_field = FIELD_HISTORY_FIRST,
                                  .wording = WORDING_VIREOK,
                                  .precondition = NEED_DATABASE};

// A missing title is refused even with logging off: there would be nothing to set it to.
const frame_config REWORD_FRAME = {.usage = "<MR number> \"Blurb\"",
                                   .min_args = 3,
                                   .max_args = 3,
                                   .numbered_args = 1,
                                   .needed_args = 3,
                                   .existence_field = FIELD_HISTORY_FIRST,
                                   .wording = WORDING_VIREOK,
                                   .precondition = NEED_DATABASE};

const frame_config RERANK_FRAME = {.usage = "<mr number> <new priority>",
                                   .min_args = 3,
                                   .max_args = 3,
                                   .numbered_args = 2,
                                   .needed_args = 3,
                                   .existence_field = FIELD_HISTORY_FIRST,
                                   .wording = WORDING_MR,
                                   .precondition = NEED_MRNUMBER};

const frame_config MOVE_FRAME = {.usage = "<mr number> <status> \"Blurb\"",
                                 .min_args = 3,
                                 .max_args = 4,
                                 .numbered_args = 1,
                                 .needed_args = 3,
                                 .existence_field = FIELD_STATE,
                                 .wording = WORDING_MR,
                                 .precondition = NEED_DATABASE,
                                 .reads_groups = true};

// Every argument is an entry number, so every one is tested when logging is on.
const frame_config RELIES_FRAME = {.usage = "<entry> [<number> ...]",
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

const frame_config LINK_FRAME = {.usage = "<entry number> <dependent number> ",
                                 .min_args = 3,
                                 .max_args = NO_ARG_LIMIT,
                                 .numbered_args = 1,
                                 .needed_args = 3,
                                 .existence_field = FIELD_HISTORY_FIRST,
                                 .wording = WORDING_MR,
                                 .precondition = NEED_DATABASE,
                                 .reads_groups = false,
                                 .year_first_time = true};

namespace {

// The names that the stored list does not hold, in their order; each one it holds is said to be
// assigned already. Tested against the stored list only, so a name given twice is kept twice.
std::vector<std::string> not_yet_assigned(const entry_change& cmd, const std::string& stored,
                                          const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (word_in_list(stored, name))
      report(EXIT_OK, "MR number %s has already been assigned to %s.\n", cmd.arg(1).c_str(),
             name.c_str());
    else
      kept.push_back(name);
  }
  return kept;
}

// The names of `passes` that the list holds, in their order. Each other one is said not to be
// assigned and becomes the empty name, which removes nothing. After the first pass (`first`) an
// empty name stands for one said already and is passed over; in it, an empty argument is said
// like any other name that is not assigned.
std::vector<std::string> still_assigned(const entry_change& cmd, const std::string& list,
                                        std::vector<std::string>& passes, bool first) {
  std::vector<std::string> kept;
  for (std::string& name : passes) {
    if (name.empty() && !first) continue;
    if (word_in_list(list, name)) {
      kept.push_back(name);
    } else {
      report(EXIT_OK, "MR number %s has not been assigned to %s.\n", cmd.arg(1).c_str(),
             name.c_str());
      name.clear();
    }
  }
  return kept;
}

}  // namespace

int allot_change(entry_change& cmd) {
  std::string stored;
  {
    std::optional<db_lease> db = cmd.open_entry(GDBM_READER);
    if (!db) return cmd.status();
    if (refuses_new_assignees(cmd.fetch_state(*db))) return report_entry_closed(cmd.arg(1));
    stored = fetch_assignees(*db, cmd.entry());
  }  // closed: the lock is free while the names are sorted out
  std::vector<std::string> given;
  for (int i = 2; i < cmd.arg_count(); ++i)
    // An empty name would add only a blank, which the record could not carry to a replay.
    if (!cmd.arg(i).empty()) given.push_back(cmd.arg(i));
  std::vector<std::string> added = not_yet_assigned(cmd, stored, given);
  if (added.empty()) return EXIT_OK;  // nothing left to add

  std::optional<db_lease> db = cmd.open_database(GDBM_WRITER);
  if (!db) return cmd.status();
  // Read again under the writing lock: a list from the check may have been changed since by
  // another command, whose names a store of the old list would lose; and the entry may have
  // been closed meanwhile, which the replay of the log would then refuse.
  const std::string state = cmd.fetch_state(*db);
  if (refuses_new_assignees(state)) return report_entry_closed(cmd.arg(1));
  stored = fetch_assignees(*db, cmd.entry());
  // A name that another command assigned meanwhile is said as if this run had come after it.
  added = not_yet_assigned(cmd, stored, added);
  if (added.empty()) return EXIT_OK;  // assigned meanwhile: nothing left to add
  const std::string list = add_assignees(stored, added);
  db_replace_field(*db, cmd.entry(), FIELD_ASSIGNEES, list);
  cmd.note_change(*db, state + " New assignees:  " + list);
  std::vector<std::string> words{cmd.arg(1)};
  words.insert(words.end(), added.begin(), added.end());
  return cmd.commit_with_header(*db, words);
}

int unallot_change(entry_change& cmd) {
  std::string list;
  {
    std::optional<db_lease> db = cmd.open_entry(GDBM_READER);
    if (!db) return cmd.status();
    if (refuses_unassigning(cmd.fetch_state(*db))) return report_entry_closed(cmd.arg(1));
    list = fetch_assignees(*db, cmd.entry());
  }  // closed: the lock is free while the names are sorted out
  // Every argument takes its place in the passes, the empty name after one that is not assigned.
  std::vector<std::string> passes;
  for (int i = 2; i < cmd.arg_count(); ++i) passes.push_back(cmd.arg(i));
  std::vector<std::string> removed = still_assigned(cmd, list, passes, true);
  if (removed.empty()) return EXIT_OK;  // nothing left to remove

  std::optional<db_lease> db = cmd.open_database(GDBM_WRITER);
  if (!db) return cmd.status();
  // Read again under the writing lock: a list from the check may have been changed since by
  // another command, whose names a store of the old list would bring back or lose; and the
  // entry may have been closed meanwhile, which the replay of the log would then refuse.
  const std::string state = cmd.fetch_state(*db);
  if (refuses_unassigning(state)) return report_entry_closed(cmd.arg(1));
  list = fetch_assignees(*db, cmd.entry());
  // A name that another command removed meanwhile is said as if this run had come after it.
  removed = still_assigned(cmd, list, passes, false);
  if (removed.empty()) return EXIT_OK;  // nothing left to remove
  for (const std::string& name : passes) list = remove_assignee(list, name);
  db_replace_field(*db, cmd.entry(), FIELD_ASSIGNEES, list);
  cmd.note_change(*db, state + " Unassigned user ");
  std::vector<std::string> words{cmd.arg(1)};
  words.insert(words.end(), removed.begin(), removed.end());
  return cmd.commit_with_header(*db, words);
}

int addon_change(entry_change& cmd, std::FILE* in) {
  {
    std::optional<db_lease> db = cmd.open_entry(GDBM_READER);
    if (!db) return cmd.status();
  }  // closed: no lock is held while a slow writer of standard input is read
  // A log that cannot be opened stops the run before standard input is read.
  if (int s = cmd.check_log()) return s;
  log_record record;
  record.write(cmd.log_header({cmd.arg(1), ""}));  // header "<number> \n"
  const std::optional<std::string> text = read_text_block(&record, in);

  std::optional<db_lease> db = cmd.open_database(GDBM_WRITER);
  if (!db) return cmd.status();
  cmd.note_change(*db, history_text(cmd.fetch_state(*db), "Append description "));
  // An empty block adds no block: the description stays as it was.
  if (text) push_description_chain(*db, cmd.entry(), make_description_block(*text));
  return cmd.commit(*db, record);
}

int reword_change(entry_change& cmd, std::FILE* in) {
  {
    std::optional<db_lease> db = cmd.open_entry(GDBM_READER);
    if (!db) return cmd.status();
  }  // closed: no lock is held while a slow writer of standard input is read
  // A log that cannot be opened stops the run before standard input is read.
  if (int s = cmd.check_log()) return s;
  const std::string title = cmd.arg(2);
  log_record record;
  record.write(cmd.log_header({cmd.arg(1), title}));
  const std::optional<std::string> description = read_text_block(&record, in);
  // One block per custom field, in Schema order; a field's text is its lines joined by newlines.
  for (schema_field& field : schema_fields) {
    field.value = read_text_block(&record, in);
    if (field.value) field.value->pop_back();
  }
  record.end_record();

  std::optional<db_lease> db = cmd.open_database(GDBM_WRITER);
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

int rerank_change(entry_change& cmd) {
  std::optional<db_lease> db = cmd.open_for_change();
  if (!db) return cmd.status();
  db_replace_field(*db, cmd.entry(), FIELD_PRIORITY, entry_number(cmd.arg(2).c_str()));
  // The literal ends with a blank, so two blanks stand before the priority as given.
  cmd.note_change(*db, history_text(cmd.fetch_state(*db), "Changed priority to  " + cmd.arg(2)));
  if (int s = cmd.commit_with_header(*db, {cmd.arg(1), cmd.arg(2)})) return s;
  db->close();
  std::printf("MR %s set to priority %s\n", cmd.arg(1).c_str(), cmd.arg(2).c_str());
  return EXIT_OK;
}

namespace {

const char* const kDefaultRemark = "New state entered";

// The field of entry 1 that counts the entries in a state, or 0 for a state without one.
int counter_field(int code) {
  switch (code) {
    case STATE_OPEN:
      return FIELD_COUNT_OPEN;
    case STATE_CLOSED:
      return FIELD_COUNT_CLOSED;
    case STATE_DELETED:
      return FIELD_COUNT_DELETED;
    case STATE_SOLVED:
      return FIELD_COUNT_SOLVED;
    case STATE_REQUEST:
      return FIELD_COUNT_REQUEST;
    default:
      return 0;
  }
}

// Whether every entry that this one depends on is Closed; names each one that is not. Every
// member is examined, so the user sees all that block the close at once.
bool dependencies_closed(db_handle& db, const entry_change& cmd) {
  std::optional<std::string> list;
  db_fetch_field(db, cmd.entry(), FIELD_DEPENDENCIES, &list);
  bool closed = true;
  for (const std::string& number : split_words(list.value_or(""), " ")) {
    std::optional<std::string> state;
    db_fetch_field(db, entry_number(number.c_str()), FIELD_STATE, &state);
    if (state && *state == "Closed") continue;
    report(EXIT_REJECTED, "* Error * MR %s cannot be closed until MR %s is closed.\n",
           cmd.arg(1).c_str(), number.c_str());
    closed = false;
  }
  return closed;
}

// Life.cycle is read once for the lookups of a run (of all the records of a rebuild), not again
// under the writing lock.
state_code_cache states;

// Moves entry 1's counter of the state by the step; a state without a counter moves nothing.
void move_counter(db_handle& db, const std::string& state, int step) {
  const int field = counter_field(states.code(state));
  if (field == 0) return;
  int count = 0;
  db_fetch_field(db, 1, field, &count);
  db_replace_field(db, 1, field, count + step);
}

}  // namespace

int move_change(entry_change& cmd) {
  const std::string new_state = cmd.arg(2);
  const bool has_remark = cmd.arg_count() > 3;
  const std::string remark = cmd.arg(3);
  if (cmd.logging_enabled() && states.code(new_state) == STATE_INVALID)
    return report(EXIT_REJECTED, "%s is not a valid state.\n", new_state.c_str());

  {
    std::optional<db_lease> db = cmd.open_database(GDBM_READER);
    if (!db) return cmd.status();
    // The dependencies are examined before the entry's own existence.
    if (new_state == "Closed" && !dependencies_closed(*db, cmd)) return EXIT_REJECTED;
    if (!cmd.require_entry(*db, cmd.arg(1))) return cmd.status();
  }  // closed: the lock is free between the check and the change

  std::optional<db_lease> db = cmd.open_database(GDBM_WRITER);
  if (!db) return cmd.status();
  // A dependency may have been reopened since the check; the replay of the log would refuse
  // the close, so it is refused now.
  if (new_state == "Closed" && !dependencies_closed(*db, cmd)) return EXIT_REJECTED;
  // The old state is read under the writing lock: another command may have moved the entry
  // since the check, and a counter moved for a stale state would drift from the entries.
  const std::string old_state = cmd.fetch_state(*db);
  // The project's rules hold for a user's change; a replay (logging off) repeats what they let
  // through then, and must rebuild the same database. Rules that cannot be read allow nothing.
  if (cmd.logging_enabled() && !permission_rules_read())
    return report(EXIT_REJECTED,
                  "%s may not move MR %s while the Permissions file cannot be read.\n",
                  acting_user.c_str(), cmd.arg(1).c_str());
  if (cmd.logging_enabled() && !may_change_state(acting_user, old_state, new_state))
    return report(EXIT_REJECTED, "%s may not move MR %s from %s to %s.\n", acting_user.c_str(),
                  cmd.arg(1).c_str(), old_state.c_str(), new_state.c_str());
  cmd.note_change(*db,
                  history_text(new_state, has_remark && !remark.empty() ? remark : kDefaultRemark));
  db_replace_field(*db, cmd.entry(), FIELD_STATE, new_state);
  // Under the writing lock, so two runs at once never lose a count.
  move_counter(*db, old_state, -1);
  move_counter(*db, new_state, +1);
  return cmd.commit_with_header(
      *db, {cmd.arg(1), new_state, has_remark ? remark : std::string(kDefaultRemark)});
}

int relies_change(entry_change& cmd) {
  // Empty words would only add blanks to the list, and would vanish from a replayed header.
  std::vector<std::string> numbers;
  for (int i = 2; i < cmd.arg_count(); ++i)
    if (!cmd.arg(i).empty()) numbers.push_back(cmd.arg(i));
  std::string list;
  for (const std::string& number : numbers) list += (list.empty() ? "" : " ") + number;
  if (list.empty()) list.push_back(' ');  // nobody depended on

  std::optional<db_lease> db = cmd.open_entry(GDBM_WRITER);
  if (!db) return cmd.status();
  db_replace_field(*db, cmd.entry(), FIELD_DEPENDENCIES, list);
  std::vector<std::string> words{cmd.arg(1)};
  words.insert(words.end(), numbers.begin(), numbers.end());
  return cmd.commit_with_header(*db, words);
}

int link_change(entry_change& cmd) {
  // One writing open holds both tests and the store: no history line, the urgent flag stays.
  std::optional<db_lease> db = cmd.open_database(GDBM_WRITER);
  if (!db) return cmd.status();
  if (!cmd.require_entry(*db, cmd.arg(2))) return cmd.status();
  if (!cmd.require_entry(*db, cmd.arg(1))) return cmd.status();
  // Stored as given: leading zeros stay.
  db_replace_field(*db, cmd.entry(), FIELD_REFERENCE, cmd.arg(2));
  return cmd.commit_with_header(*db, {cmd.arg(1), cmd.arg(2)});
}

const char* const LODGE_USAGE = "<priority> <title> [<extra word>]";

namespace {

const char* const kInitialState = "Open";
const char* const kRegistrationRemark = "Registered";

// Decimal digits of a number from 1 up (the length is the logged form's rule, checked apart).
bool is_priority(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return entry_number(text.c_str()) >= 1;
}

}  // namespace

bool lodge_arguments_refused(const std::vector<std::string>& args, bool logging) {
  // A priority that is not a number from 1 up would make a bad entry that no report lists,
  // whoever registers it: a replayed record and tqCompose are refused like the web front end.
  const std::size_t argc = args.size();
  return argc < 3 || (logging && (argc > 4 || !is_short_number(args[1]))) || !is_priority(args[1]);
}

std::string read_registration(std::FILE* in, bool logging, const std::string& priority,
                              const std::string& title, log_record* record) {
  // The extra word is not stored, so it is not logged either: the replay hands the rest of the
  // header line to tqLodge as the title.
  if (logging) record->write(log_header("tqLodge", {priority, title}));
  std::string description;
  for (std::string line; read_line(in, &line);) {
    description += line + "\n";
    if (logging) record->write_line(line);
  }
  if (logging) record->end_record();
  return description;
}

int lodge_change(rebuild_database* rebuild, bool logging, const std::string& priority,
                 const std::string& title, const std::string& description,
                 const log_record& record) {
  std::optional<db_lease> db = open_lease(rebuild, GDBM_WRCREAT);
  if (!db) return open_failure(rebuild);
  // Checked before the number is taken: a log that cannot be written registers nothing.
  if (logging) {
    if (int s = check_log_access()) return s;
  }
  int last = 0;
  if (db_read_mrnumber(*db, &last) != 0 || last == INT32_MAX)
    return report(EXIT_FAILED, "%s\n", "Could not read MRNUMBER");
  const int entry = last + 1;
  // The number, the fields, entry 1's count and the record are one change: a registration cut
  // short leaves no number without its entry and record, which would renumber a rebuild.
  (*db)->change_mrnumber(entry);
  db_insert_field(*db, entry, FIELD_TITLE, title);
  db_insert_field(*db, entry, FIELD_PRIORITY, entry_number(priority.c_str()));
  db_insert_field(*db, entry, FIELD_STATE, std::string(kInitialState));
  db_insert_field(*db, entry, FIELD_DESCRIPTION, make_description_block(description));
  db_insert_field(*db, entry, FIELD_ASSIGNEES, std::string(" "));
  db_insert_field(*db, entry, FIELD_DEPENDENCIES, std::string(" "));
  db_insert_field(*db, entry, FIELD_HISTORY_FIRST,
                  std::string(kInitialState) + " " + kRegistrationRemark);
  db_insert_field(*db, entry, FIELD_HISTORY_SLOT, FIELD_HISTORY_FIRST + 1);
  // Entry 1 counts the entries per state; tqMove moves them between states.
  int open_count = 0;
  db_fetch_field(*db, 1, FIELD_COUNT_OPEN, &open_count);
  db_insert_field(*db, 1, FIELD_COUNT_OPEN, open_count + 1);

  if (int s = commit_status(rebuild, (*db)->commit_change(record.text()))) return s;
  db->close();
  std::printf("MR number %d registered.\n", entry);
  return EXIT_OK;
}
