// The change of one entry as the changing commands make it (tqLink, tqMove, tqAddon, tqReword,
// tqAllot, tqUnallot, tqRerank, tqRelies), and where its opens of MR.db come from: a program
// opens the database for each phase and closes it again; the rebuild from the log holds one
// database open for all the records it applies.
//
// A change reads as its command's own algorithm:
//
//   { auto db = cmd.open_entry(GDBM_READER);         // check phase: open + existence test
//     if (!db) return cmd.status(); ... own checks ... }   // closed here: the lock is free
//   auto db = cmd.open_database(GDBM_WRITER);         // change phase (open_for_change() when
//                                                     // the existence test is the only check)
//   if (!db) return cmd.status();
//   ... own stores ...; cmd.note_change(*db, history_text);
//   return cmd.commit_with_header(*db, {cmd.arg(1), cmd.arg(2)});  // the change and its record
//
// The writing open begins one change: its stores are held until cmd.commit_with_header (or
// cmd.commit) applies them all with the record, or none of them. tqAddon and tqReword, which log
// the text they read from standard input, check the log with cmd.check_log() and read their input
// into a log_record before they take the writing lock, then commit that record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "entry_store.h"
#include "transaction_log.h"

// A history text (state name, blank, remark) is formed in a buffer of this many characters
// plus its NUL; a longer one is cut.
constexpr std::size_t HISTORY_TEXT_MAX = 2047;

// "%s %s" of the state name and the remark, cut to HISTORY_TEXT_MAX.
std::string history_text(const std::string& state, const std::string& remark);

// Whose wording the shared messages take: "MR" for most commands, "Vireok" for tqAddon and
// tqReword ("There are no Vireoks entered as of yet.", "Vireok number %s is not ...").
enum frame_wording { WORDING_MR, WORDING_VIREOK };

// What must exist in the entry directory before the check phase.
enum frame_precondition {
  NEED_DATABASE,  // MR.db, else "There are no MRs entered as of yet." and EXIT_REJECTED
  NEED_MRNUMBER,  // MRNUMBER, else "There are no MRs to work on." on standard output and 0
};

// A frame_config's max_args when any number of further arguments is taken.
constexpr int NO_ARG_LIMIT = -1;

// A command's configuration names each value it sets (designated initialisers, in this order).
struct frame_config {
  const char* usage = "";  // the usage text after the program name
  int min_args = 0;        // argument counts include argument 0 (checked with logging on)
  int max_args = NO_ARG_LIMIT;
  int numbered_args = 0;  // arguments 1..n must pass is_short_number (logging on)
  int needed_args = 0;    // fewer is refused even with logging off (nothing to act on)
  int existence_field = FIELD_HISTORY_FIRST;  // or FIELD_STATE for tqMove
  frame_wording wording = WORDING_MR;
  frame_precondition precondition = NEED_DATABASE;
  bool reads_groups = false;     // tqMove reads Groups and Permissions after ignoring signals
  bool year_first_time = false;  // tqLink stamps with the year-first clock time
  const char* record_program = nullptr;  // the record's program word; null: argument 0's name
};

// The one database of a rebuild, opened at its first use and held for every record (see
// db_handle's rebuild mode). `name` is MR.db in a new directory of its own (the build
// directory), where nothing but this database writes its files: the database is there from the
// first creating open on, held open until finish, which alone writes MRNUMBER.
class rebuild_database {
 public:
  explicit rebuild_database(std::string name) : name_(std::move(name)) {}
  // The handle for an open of this mode: the database is created and opened for writing at the
  // first GDBM_WRCREAT open; an open of another mode before it finds no database. Null when it
  // cannot be opened; the failure of a creating open is then kept (see failed).
  db_handle* open(int gdbm_mode);
  // Whether MR.db, or MRNUMBER, is there as a program would find it at its start.
  bool database_exists() const;
  bool mrnumber_exists() const;
  // A commit or open that failed for want of a resource: the rebuild cannot go on.
  void note_failure() { failed_ = true; }
  bool failed() const { return failed_; }
  // Writes MRNUMBER and closes the database; false when that failed.
  bool finish();

 private:
  std::string name_;
  std::optional<db_handle> db_;
  bool failed_ = false;
};

// What an open of a change gives: a database of its own, closed with the lease, or the rebuild's
// shared one, whose uncommitted change goes with the lease.
class db_lease {
 public:
  explicit db_lease(db_handle owned) : owned_(std::move(owned)), db_(&*owned_) {}
  explicit db_lease(db_handle* shared) : db_(shared) {}
  db_lease(db_lease&& other) noexcept;
  db_lease& operator=(db_lease&&) = delete;
  db_lease(const db_lease&) = delete;
  ~db_lease() { close(); }
  db_handle& operator*() const { return *db_; }
  db_handle* operator->() const { return db_; }
  operator db_handle&() const { return *db_; }
  // Closes the database of its own (a change without its commit is dropped), or drops the
  // shared one's uncommitted change. Safe to call twice.
  void close();

 private:
  std::optional<db_handle> owned_;
  db_handle* db_ = nullptr;
};

// Opens MR.db with the mode for a program, or the rebuild's database when there is one.
std::optional<db_lease> open_lease(rebuild_database* rebuild, int gdbm_mode);
// After an open_lease that failed: EXIT_FAILED, after "Could not open database" unless the
// rebuild's database has failed (the rebuild stops and says so once).
int open_failure(rebuild_database* rebuild);
// The status of a commit: report_commit's for a program; in a rebuild a failure is kept for
// the rebuild to stop at, and nothing is printed.
int commit_status(rebuild_database* rebuild, commit_result result);

// "-help" as the only argument after argument 0 (the program), which a changing command and
// tqLodge answer with their usage line.
bool help_requested(const std::vector<std::string>& args);

// One run of a changing command on its arguments: the steps that a program and the rebuild
// share. The program's own steps (start-up, identity, entry directory) are the frame's.
class entry_change {
 public:
  // `args` holds argument 0 (the program) first. `rebuild` is null for a program.
  entry_change(const frame_config& config, std::vector<std::string> args,
               rebuild_database* rebuild = nullptr);

  // Argument i as given; an argument that is not there reads as the empty text.
  std::string arg(int i) const;
  int arg_count() const { return static_cast<int>(args_.size()); }
  // The entry named by argument 1.
  int entry() const { return entry_; }
  bool logging_enabled() const { return logging_; }
  void set_logging(bool logging) { logging_ = logging; }
  // The status of the last failure of the methods below (0 while nothing failed).
  int status() const { return status_; }

  // Whether the arguments are refused: with logging on when they do not fit the
  // configuration, and in every case when fewer than its needed ones are given.
  bool arguments_refused() const;
  // The precondition's message and status when it does not hold (the refusal, or 0 after "There
  // are no MRs to work on."); nullopt when it holds.
  std::optional<int> precondition_failure() const;

  // Opens MR.db with GDBM_READER or GDBM_WRITER; nullopt after "Could not open database"
  // (status EXIT_FAILED). A writing open begins the change that commit_with_header or commit makes.
  std::optional<db_lease> open_database(int gdbm_mode);
  // Whether the entry named by the text holds the existence field; otherwise prints "MR number
  // %s is not in the database." (in the program's wording) with the text and sets
  // EXIT_REJECTED.
  bool require_entry(db_handle& db, const std::string& number_text);
  // open_database, then require_entry for argument 1; the database is closed on a refusal.
  std::optional<db_lease> open_entry(int gdbm_mode);
  // For a command whose check phase is the existence test alone: open_entry for reading,
  // closed again so that the lock is free between the phases, then the writing open of the
  // change phase. nullopt after the message of the step that failed.
  std::optional<db_lease> open_for_change();
  // FIELD_STATE of the entry, or the empty text for an entry without one.
  std::string fetch_state(db_handle& db) const;

  // The history step: the text goes into the field that FIELD_HISTORY_SLOT names and the slot
  // moves on, while the slot is a history field below 500; otherwise no line is written (a slot
  // that is absent or below FIELD_HISTORY_FIRST would name a field that is not history).
  void history_step(db_handle& db, const std::string& text);
  // Clears FIELD_URGENT when it is set; a flag already 0 is not written.
  void clear_urgent(db_handle& db);
  // The history step followed by the urgent clearing, as every command but tqLink does.
  void note_change(db_handle& db, const std::string& history_text) {
    history_step(db, history_text);
    clear_urgent(db);
  }

  // The header line of this program's record (see log_header).
  std::string log_header(const std::vector<std::string>& words) const;
  // Commits the change with the one-line record of these words (no record when logging is
  // off). Returns 0, or EXIT_FAILED after "Could not update database" or "Can't access log"
  // with nothing of the change kept (also kept as status()).
  int commit_with_header(db_handle& db, const std::vector<std::string>& words);
  // The same with a whole record (header and text) that the program put together.
  int commit(db_handle& db, const log_record& record);
  // For the commands that log what they read: with logging on, whether the log can be
  // appended to, else "Can't access log" and EXIT_FAILED (also kept as status()).
  int check_log();

 private:
  int fail(int status) { return status_ = status; }

  const frame_config& config_;
  std::vector<std::string> args_;
  rebuild_database* rebuild_;
  // The program's name for its record: argument 0 after its last separator, unless the
  // configuration names it.
  std::string program_;
  bool logging_ = true;
  int entry_ = 0;
  int status_ = 0;
};
