// tqScan: checks every record of the database, reports the entries that have no priority and
// counts the entries in each built-in state; with "-u" it makes the bad ones deleted entries
// that keep what they hold and puts the counts into entry 1. A damaged database is reported
// and left for a rebuild from the log.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "entry_store.h"
#include "gdbm_file.h"
#include "mrnumber.h"
#include "paths.h"
#include "program_start.h"
#include "project.h"
#include "record_key.h"
#include "state_codes.h"
#include "status.h"
#include "text_lines.h"
#include "util.h"

namespace {

struct state_counts {
  int bad = 0, open = 0, closed = 0, deleted = 0, solved = 0, request = 0;

  void count(int code) {
    switch (code) {
      case STATE_OPEN:
        ++open;
        break;
      case STATE_CLOSED:
        ++closed;
        break;
      case STATE_DELETED:
        ++deleted;
        break;
      case STATE_SOLVED:
        ++solved;
        break;
      case STATE_REQUEST:
        ++request;
        break;
      default:
        break;  // Life.cycle states and unknown names count nowhere
    }
  }
};

const char* const kDamagedNote = "MR.db is damaged: tqRestore rebuilds it from MRLOG.";
const char* const kRebuildLine = "_DELETED_ for rebuild";

// What the scan reads of entries 1 to the highest number: each one's priority and state. It
// grows with the entries that the file holds, whatever number MRNUMBER names.
class scanned_fields {
 public:
  int priority(int entry) const { return at(entry) ? priority_[entry] : 0; }
  const std::optional<std::string>& state(int entry) const {
    static const std::optional<std::string> none;
    return at(entry) ? state_[entry] : none;
  }
  void set_priority(int entry, int value) {
    grow(entry);
    priority_[entry] = value;
  }
  void set_state(int entry, std::string value) {
    grow(entry);
    state_[entry] = std::move(value);
  }

 private:
  bool at(int entry) const {
    return entry >= 0 && static_cast<std::size_t>(entry) < priority_.size();
  }
  void grow(int entry) {
    if (at(entry)) return;
    priority_.resize(static_cast<std::size_t>(entry) + 1, 0);
    state_.resize(static_cast<std::size_t>(entry) + 1);
  }
  std::vector<int> priority_;                      // 0 when absent
  std::vector<std::optional<std::string>> state_;  // nullopt when absent
};

// A fetch by key meets only the records that its key leads to: a record whose bucket element
// was damaged simply looks absent, and a repair would overwrite it. So the scan first walks
// every record of the file in gdbm's own order, on a reading handle of its own (under the
// caller's lock): gdbm reads every bucket and every record, key and value, and checks
// each element against its key; then it checks its lists of free space. The priorities and
// states are taken from the walk, in place of a fetch of each by key. nullopt when gdbm found the
// file damaged (the store's handle is left untouched, as gdbm refuses every later call on a handle
// that met damage).
std::optional<scanned_fields> walk_every_record(int last) {
  const int fd = ::open("MR.db", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  GDBM_FILE dbf = open_gdbm(fd, "MR.db", GDBM_READER);
  if (!dbf) return std::nullopt;
  // Each bucket is read once, in turn: a few buckets of cache are enough in place of the store's.
  std::size_t cache = 16;
  gdbm_setopt(dbf, GDBM_SETCACHESIZE, &cache, sizeof cache);
  scanned_fields found;
  bool whole = true;
  datum key = gdbm_firstkey(dbf);
  while (key.dptr) {
    if (key.dsize == 8) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(key.dptr);
      const int entry = get_le32(bytes), field = get_le32(bytes + 4);
      if (entry >= 1 && entry <= last && (field == FIELD_PRIORITY || field == FIELD_STATE)) {
        // gdbm has just read this record for the walk: the fetch takes it from its cache.
        datum value = gdbm_fetch(dbf, key);
        if (!value.dptr) {
          whole = false;
          break;
        }
        const std::size_t n = static_cast<std::size_t>(value.dsize);
        if (field == FIELD_PRIORITY)
          found.set_priority(
              entry, n >= 4 ? get_le32(reinterpret_cast<const unsigned char*>(value.dptr)) : 0);
        else
          found.set_state(entry, std::string(value.dptr, strnlen(value.dptr, n)));
        std::free(value.dptr);
      }
    }
    datum next = gdbm_nextkey(dbf, key);
    std::free(key.dptr);
    key = next;
  }
  // The walk ends with "not found" after the last key; anything else stopped it.
  if (whole && gdbm_last_errno(dbf) != GDBM_ITEM_NOT_FOUND) whole = false;
  if (whole && gdbm_avail_verify(dbf) != 0) whole = false;
  gdbm_close(dbf);
  if (!whole) return std::nullopt;
  return found;
}

bool has_text(db_handle& db, int entry, int field) {
  std::optional<std::string> text;
  db_fetch_field(db, entry, field, &text);
  return text.has_value();
}

// A bad entry becomes an ordinary deleted entry that later scans find good and reports list,
// keeping what it holds: a field of the placeholder goes only where the entry has no record,
// the priority becomes 1 and the state _DELETED_, and the history line goes after the entry's
// last one, by the history slot's rule (it advances only while below 500). An entry without a
// registration line gets the line there, and the slot only when it has none. An entry without
// any record becomes the whole placeholder. The stores are held for the commit at the end.
void repair_entry(db_handle& db, int entry) {
  const struct {
    int field;
    const char* text;
  } placeholders[] = {{FIELD_TITLE, "Rebuilt record"},
                      {FIELD_DESCRIPTION, "Database rebuild "},
                      {FIELD_ASSIGNEES, " "},
                      {FIELD_SPARE, " "},
                      {FIELD_DEPENDENCIES, " "}};
  for (const auto& p : placeholders)
    if (!has_text(db, entry, p.field)) db_insert_field(db, entry, p.field, std::string(p.text));
  db_insert_field(db, entry, FIELD_STATE, std::string("_DELETED_"));
  db_insert_field(db, entry, FIELD_PRIORITY, 1);

  int slot = 0;
  db_fetch_field(db, entry, FIELD_HISTORY_SLOT, &slot);
  const bool has_slot = slot > FIELD_HISTORY_FIRST && slot <= FIELD_HISTORY_END;
  if (!has_text(db, entry, FIELD_HISTORY_FIRST)) {
    db_insert_field(db, entry, FIELD_HISTORY_FIRST, std::string(kRebuildLine));
    if (!has_slot) db_insert_field(db, entry, FIELD_HISTORY_SLOT, FIELD_HISTORY_FIRST + 1);
    return;
  }
  if (!has_slot) {  // the lines end at the first field that has none
    slot = FIELD_HISTORY_FIRST + 1;
    while (slot < FIELD_HISTORY_END && has_text(db, entry, slot)) ++slot;
  }
  if (slot < FIELD_HISTORY_END) db_insert_field(db, entry, slot++, std::string(kRebuildLine));
  db_insert_field(db, entry, FIELD_HISTORY_SLOT, slot);
}

void store_counts(db_handle& db, const state_counts& n) {
  db_insert_field(db, 1, FIELD_COUNT_OPEN, n.open);
  db_insert_field(db, 1, FIELD_COUNT_CLOSED, n.closed);
  db_insert_field(db, 1, FIELD_COUNT_DELETED, n.deleted);
  db_insert_field(db, 1, FIELD_COUNT_SOLVED, n.solved);
  db_insert_field(db, 1, FIELD_COUNT_REQUEST, n.request);
}

// The listing of entries 1 to `last`, with the repair of each bad one when `repairing`: from
// the walk's fields, or, on a damaged file, from fetches by key (one that gdbm cannot answer
// ends the listing and the run, by the store's rule).
state_counts list_entries(db_handle& db, const std::optional<scanned_fields>& walked, int last,
                          bool repairing) {
  state_counts n;
  state_code_cache states;  // Life.cycle is read once, not once per entry
  for (int entry = 1; entry <= last; ++entry) {
    int priority = 0;
    std::optional<std::string> state;
    if (walked) {
      priority = walked->priority(entry);
      state = walked->state(entry);
    } else {
      db_fetch_field(db, entry, FIELD_PRIORITY, &priority);
      if (priority != 0) db_fetch_field(db, entry, FIELD_STATE, &state);
    }
    if (priority == 0) {
      std::printf("Record %d is bad...\n", entry);
      ++n.bad;
      if (!repairing) {
        std::printf(" going on\n");
        continue;
      }
      std::printf(" fixing it...\n");
      repair_entry(db, entry);
      std::printf("Record rebuilt successfully\n");
      state = "_DELETED_";
    }
    if (state) n.count(states.code(*state));
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  check_usage(argc, argv, "<Report specification>", EXIT_OK);
  start_project_run();
  // Any other arguments give a plain scan.
  const bool repair = argc == 2 && std::strcmp(argv[1], "-u") == 0;
  if (repair) settle_acting_identity(false);  // heads the placeholder's history line
  if (int s = enter_entry_directory("Could not cd to project directory")) return s;
  if (!file_exists(MRNUMBER_FILE)) {
    std::fputs("There are no entries to report on.\n", stdout);
    return EXIT_OK;
  }
  if (!file_exists("MR.db"))
    return report(EXIT_REJECTED, "There are no entries entered as of yet.\n");
  if (!unique_file::open(MRNUMBER_FILE, "r"))
    return report(EXIT_FAILED, "%s\n", "Could not access problem");
  int last = 0;
  // Without a number there is no telling which entries to scan, and a repair would put wrong
  // counts into entry 1.
  if (read_mrnumber(&last) != 0) return report(EXIT_FAILED, "MRNUMBER holds no entry number\n");

  // A database that gdbm cannot read is not scanned: every entry would look bad, and a repair
  // would overwrite what a rebuild from the log can still give back.
  set_damaged_database_note(kDamagedNote);
  std::optional<db_handle> db = db_handle::open(GDBM_WRITER);
  if (!db) {
    report(EXIT_FAILED, "%s\n", "Could not open database");
    if (last_open_found_damage()) report(EXIT_FAILED, "%s\n", kDamagedNote);
    return EXIT_FAILED;
  }
  // Read again under the lock: the open may have undone a registration cut short, whose number
  // a repair would otherwise fill with a placeholder.
  if (read_mrnumber(&last) != 0) return report(EXIT_FAILED, "MRNUMBER holds no entry number\n");

  const char* master = std::getenv("KXMASTER");
  std::printf("VIREOKS SCAN UTILITY\n\n");
  std::printf("Database: %s/MR/MR.db\n\n", master ? master : "");
  const std::optional<scanned_fields> walked = walk_every_record(last);
  // A damaged file is listed as far as its records can be fetched, and nothing is repaired:
  // a rebuild from the log gives back what the damage hides.
  const bool damaged = !walked;
  const bool repairing = repair && !damaged;
  if (repairing) db->begin_change();  // every repair and the counts, or none of them
  const state_counts n = list_entries(*db, walked, last, repairing);
  int status = EXIT_OK;
  if (repairing) {
    std::printf("Updating the active counts in record #1...\n\n");
    store_counts(*db, n);
    std::fflush(stdout);  // the failure's message comes after the line it belongs to
    status = report_commit(db->commit_change(""));
  }
  db->close();

  std::printf("Number of bad/incomplete records: %d\n", n.bad);
  std::printf("Number of Open: %d\n", n.open);
  std::printf("Number of Closed: %d\n", n.closed);
  std::printf("Number of Deleted: %d\n", n.deleted);
  std::printf("Number of Solved: %d\n", n.solved);
  std::printf("Number of Request: %d\n\n", n.request);
  std::printf("Number of entries in this database: %d\n", last < 1 ? 0 : last);
  if (damaged) {
    std::fflush(stdout);
    return report(EXIT_FAILED, "%s\n", kDamagedNote);
  }
  return status;
}
