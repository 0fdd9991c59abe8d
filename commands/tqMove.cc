// tqMove: sets the state of one entry, keeping entry 1's per-state counters.
#include <string>

#include "entry_store.h"
#include "frame.h"
#include "groups.h"
#include "program_start.h"
#include "state_codes.h"
#include "status.h"
#include "text_lines.h"

namespace {

const frame_config kMove = {.usage = "<mr number> <status> \"Blurb\"",
                            .min_args = 3,
                            .max_args = 4,
                            .numbered_args = 1,
                            .needed_args = 3,
                            .existence_field = FIELD_STATE,
                            .wording = WORDING_MR,
                            .precondition = NEED_DATABASE,
                            .reads_groups = true};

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
bool dependencies_closed(db_handle& db, const changing_command& cmd) {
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

// Life.cycle is read once for the run's lookups, not again under the writing lock.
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

int main(int argc, char** argv) {
  changing_command cmd(argc, argv, kMove);
  const std::string new_state = cmd.arg(2);
  const bool has_remark = cmd.arg_count() > 3;
  const std::string remark = cmd.arg(3);
  if (cmd.logging_enabled() && states.code(new_state) == STATE_INVALID)
    return report(EXIT_REJECTED, "%s is not a valid state.\n", new_state.c_str());

  {
    std::optional<db_handle> db = cmd.open_database(GDBM_READER);
    if (!db) return cmd.status();
    // The dependencies are examined before the entry's own existence.
    if (new_state == "Closed" && !dependencies_closed(*db, cmd)) return EXIT_REJECTED;
    if (!cmd.require_entry(*db, cmd.arg(1))) return cmd.status();
  }  // closed: the lock is free between the check and the change

  std::optional<db_handle> db = cmd.open_database(GDBM_WRITER);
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
  return cmd.log(*db, {cmd.arg(1), new_state, has_remark ? remark : std::string(kDefaultRemark)});
}
