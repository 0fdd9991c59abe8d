// tqRestore: rebuilds the project's entry database by applying every logged change again, in
// this one process, as its program applies it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "change_frame.h"
#include "entry_store.h"
#include "groups.h"
#include "log_replay.h"
#include "paths.h"
#include "program_start.h"
#include "project.h"
#include "status.h"
#include "text_lines.h"
#include "util.h"

namespace {

// The replay stops at a record of a program it does not know.
constexpr int EXIT_UNKNOWN_TRANSACTION = 1;

// Applies one record with its text. The program's status is not ours to judge: a change that is
// refused in the replay was refused when it was logged too, or names an entry not yet rebuilt.
// A change that could not be stored stops the rebuild.
int replay(const replay_step& step, std::FILE* log, replay_session& session) {
  const std::string text = read_record_text(log, step.text);
  apply_record(step, text, session);
  if (session.db->failed()) return report(EXIT_FAILED, "%s\n", "Could not update database");
  return EXIT_OK;
}

// Whether this process can create files in the current directory.
bool writable_here() { return ::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) == 0; }

// Whether the named file of the current directory can be removed: nothing there, or a file
// (not a directory) in a writable directory, and, when the directory is sticky, one that this
// process owns or whose directory it owns.
bool removable(const char* name) {
  struct stat file, dir;
  if (::lstat(name, &file) != 0) return errno == ENOENT;
  if (S_ISDIR(file.st_mode) || !writable_here() || ::stat(".", &dir) != 0) return false;
  const uid_t me = ::geteuid();
  return !(dir.st_mode & S_ISVTX) || me == 0 || me == file.st_uid || me == dir.st_uid;
}

// Whether the replayed commands can create MR.db where they will: they enter the root and
// then vmrd when it is set, else the project's MR directory, which is where this program is.
bool rebuild_dir_writable(std::string* dir) {
  const char* vmrd = std::getenv("vmrd");
  if (!vmrd) {
    *dir = current_dir();
    return writable_here();
  }
  push_dir("/");
  const bool entered = change_dir(vmrd) == 0;
  *dir = entered ? current_dir() : vmrd;
  const bool writable = entered && writable_here();
  pop_dir();
  return writable;
}

// The database is deleted only when it can be rebuilt in its place: a replay into commands
// that all fail would leave the project without its entries and still end with success.
int prepare_rebuild() {
  std::string dir;
  if (!rebuild_dir_writable(&dir))
    return report(EXIT_FAILED, "Could not write to %s. Database not rebuilt.\n", dir.c_str());
  for (const char* name : {"MR.db", "MRNUMBER"})
    if (!removable(name))
      return report(EXIT_FAILED, "Could not remove %s. Database not rebuilt.\n", name);
  for (const char* name : {"MRNUMBER", "MR.db"})
    if (::unlink(name) != 0 && errno != ENOENT)
      return report(EXIT_FAILED, "Could not remove %s. Database not rebuilt.\n", name);
  return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  check_usage(argc, argv, "", EXIT_OK);
  set_up_project();
  // The log and the database always lie in the project's MR directory, whatever vmrd says;
  // the records are applied as their programs follow vmrd.
  change_dir(master_path);
  change_dir("MR");
  if (!file_exists("MR.db")) return report(EXIT_REJECTED, "There are no MRs entered as of yet.\n");
  if (!file_exists("MRLOG"))
    return report(EXIT_OK, "I can't open the log file. Database not rebuilt.\n");
  // A change that a killed program left half made is not rebuilt: it was never acknowledged,
  // and its record may be cut short.
  if (!settle_change_for_rebuild()) return report(EXIT_FAILED, "%s\n", "Could not open database");
  unique_file log = unique_file::open("MRLOG", "re");
  // A directory opens like a file and then reads as empty: the database would be deleted and
  // nothing rebuilt.
  struct stat st;
  if (!log || ::fstat(fileno(log.get()), &st) != 0 || !S_ISREG(st.st_mode))
    return report(EXIT_FAILED, "%s\n", "Could not open the log file");

  if (int status = prepare_rebuild()) return status;
  // The records are applied where their programs would apply them: in vmrd when it is set.
  change_dir("/");
  if (int status = enter_entry_directory()) return status;
  rebuild_database db("MR.db");
  replay_session session;
  session.db = &db;
  clear_schema();
  load_schema(&session.start_messages);
  read_groups_file(&session.groups_messages);

  int status = EXIT_OK;
  for (std::string line; read_line(log.get(), &line);) {
    // A blank line holds no record; passing over it loses nothing.
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    const replay_step step = parse_log_header(line);
    // The records before it are kept.
    if (step.code == TRANSACTION_UNKNOWN) {
      status = report(EXIT_UNKNOWN_TRANSACTION, "Cannot rebuild transaction: %s\n",
                      step.program.c_str());
      break;
    }
    if (step.argv.empty()) {
      std::fprintf(stderr, "Incomplete transaction passed over: %s\n", line.c_str());
      copy_record_text(log.get(), nullptr, step.text);
      continue;
    }
    if (int failed = replay(step, log.get(), session)) return failed;
  }
  if (!db.finish()) return report(EXIT_FAILED, "%s\n", "Could not update database");
  return status;
}
