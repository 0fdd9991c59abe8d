// tqRestore: rebuilds the project's entry database by running every logged change again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "entry_store.h"
#include "log_replay.h"
#include "paths.h"
#include "process.h"
#include "program_start.h"
#include "project.h"
#include "status.h"
#include "text_lines.h"
#include "util.h"

namespace {

// The replay stops at a record of a program it does not know.
constexpr int EXIT_UNKNOWN_TRANSACTION = 1;

// Runs one record's program with its arguments; the text of the record, when it has one, is
// fed to the program's standard input. The program's status is not ours to judge: a change
// that fails in the replay failed when it was logged too, or names an entry not yet rebuilt.
int replay(const replay_step& step, std::FILE* log) {
  if (step.text == TEXT_NONE) {
    run_program(step.argv);
    return EXIT_OK;
  }
  spawn_options quiet;
  quiet.quiet_start = true;  // the failure is this program's one line below
  std::optional<child_pipe> child = child_pipe::open(step.argv, child_pipe::TO_CHILD, quiet);
  if (!child) {
    // The record's text is passed over, not read as headers, before the run ends.
    copy_record_text(log, nullptr, step.text);
    return report(EXIT_FAILED, "%s\n", "Could not open pipe");
  }
  copy_record_text(log, child->stream(), step.text);
  child->close();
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
  // A child that ends without reading its whole text must not end the replay with it.
  std::signal(SIGPIPE, SIG_IGN);
  // The log and the database always lie in the project's MR directory, whatever vmrd says;
  // the replayed commands follow vmrd themselves.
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
  // With mru set and MRweb unset the commands neither check their arguments nor log: the log
  // being read stays as it is.
  ::unsetenv("MRweb");

  for (std::string line; read_line(log.get(), &line);) {
    // A blank line holds no record; passing over it loses nothing.
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    const replay_step step = parse_log_header(line);
    if (step.code == TRANSACTION_UNKNOWN)
      return report(EXIT_UNKNOWN_TRANSACTION, "Cannot rebuild transaction: %s\n",
                    step.program.c_str());
    if (step.argv.empty()) {
      std::fprintf(stderr, "Incomplete transaction passed over: %s\n", line.c_str());
      copy_record_text(log.get(), nullptr, step.text);
      continue;
    }
    ::setenv("mru", step.user.c_str(), 1);
    ::setenv("mrt", step.time.c_str(), 1);
    if (int status = replay(step, log.get())) return status;
  }
  return EXIT_OK;
}
