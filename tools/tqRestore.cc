// tqRestore: rebuilds the project's entry database by applying every logged change again, in
// this one process, as its program applies it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "change_frame.h"
#include "entry_store.h"
#include "groups.h"
#include "log_replay.h"
#include "paths.h"
#include "program_start.h"
#include "project.h"
#include "rebuild_dir.h"
#include "status.h"
#include "store_lock.h"
#include "text_lines.h"
#include "transaction_log.h"
#include "util.h"

namespace {

// The replay stops at a record of a program it does not know.
constexpr int EXIT_UNKNOWN_TRANSACTION = 1;

// Applies one record with its text. The program's answer is not ours to judge: a change that is
// refused in the replay was refused when it was logged too, or names an entry not yet rebuilt.
// A change that could not be stored (a full disk, a database that could not be opened) stops the
// rebuild: the rebuilt database would lack it.
int replay(const replay_step& step, std::FILE* log, replay_session& session) {
  const std::string text = read_record_text(log, step.text);
  apply_record(step, text, session);
  if (!session.db->failed()) return EXIT_OK;
  std::string change = step.time + " " + step.user;
  for (const std::string& word : step.argv) change += " " + word;
  return report(EXIT_FAILED, "Could not replay %s. Database not rebuilt.\n", change.c_str());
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

// MR.db and MRNUMBER are replaced by renames in this directory, which must be allowed.
int check_replaceable() {
  if (!writable_here())
    return report(EXIT_FAILED, "Could not write to %s. Database not rebuilt.\n",
                  current_dir().c_str());
  for (const char* name : {"MR.db", "MRNUMBER"})
    if (!removable(name))
      return report(EXIT_FAILED, "Could not remove %s. Database not rebuilt.\n", name);
  return EXIT_OK;
}

// MRLOG as far as it holds acknowledged changes, as a stream. A read error stays: every later
// read fails too, so that the error is seen at the end of the replay.
struct log_window {
  int fd;
  long long left;
  bool failed;
};

ssize_t read_window(void* cookie, char* buffer, std::size_t size) {
  log_window* w = static_cast<log_window*>(cookie);
  if (w->failed) {
    errno = EIO;
    return -1;
  }
  if (w->left <= 0) return 0;
  if (static_cast<long long>(size) > w->left) size = static_cast<std::size_t>(w->left);
  ssize_t n;
  do n = ::read(w->fd, buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    w->failed = true;
    return -1;
  }
  w->left -= n;
  return n;
}

int close_window(void* cookie) {
  log_window* w = static_cast<log_window*>(cookie);
  ::close(w->fd);
  delete w;
  return 0;
}

// Opens the log for the replay of its first `length` bytes; fails for anything but a file (a
// directory opens like a file and then reads as empty).
unique_file open_log(long long length) {
  const int fd = ::open(LOG_FILE_NAME, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return unique_file();
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unique_file();
  }
  cookie_io_functions_t io{};
  io.read = read_window;
  io.close = close_window;
  log_window* w = new log_window{fd, length, false};
  std::FILE* f = ::fopencookie(w, "r", io);
  if (!f) {
    ::close(fd);
    delete w;
  }
  return unique_file(f);
}

// Replays every record of the log into the session's database, the one in the build directory.
// Returns 0 when the log has been read to its end, EXIT_UNKNOWN_TRANSACTION when the replay
// stopped at a record of a program it does not know (the records before it are the rebuild),
// else the status that abandons the rebuild, its message printed.
int replay_log(std::FILE* log, replay_session& session) {
  for (std::string line; read_line(log, &line) && !std::ferror(log);) {
    // A blank line holds no record; passing over it loses nothing.
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    const replay_step step = parse_log_header(line);
    if (step.code == TRANSACTION_UNKNOWN)
      return report(EXIT_UNKNOWN_TRANSACTION, "Cannot rebuild transaction: %s\n",
                    step.program.c_str());
    if (step.argv.empty()) {
      std::fprintf(stderr, "Incomplete transaction passed over: %s\n", line.c_str());
      copy_record_text(log, nullptr, step.text);
      continue;
    }
    // The one place where a record is applied; nonzero stops the rebuild.
    if (int status = replay(step, log, session)) return status;
  }
  // A read error must not pass for the end of the log: the rebuild would lack the rest.
  if (std::ferror(log))
    return report(EXIT_FAILED, "%s\n", "Could not read the log file. Database not rebuilt.");
  return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  check_usage(argc, argv, "", EXIT_OK);
  set_up_project();
  // The log and the database always lie in the project's MR directory, whatever vmrd says.
  change_dir(master_path);
  change_dir("MR");
  if (!file_exists("MR.db")) return report(EXIT_REJECTED, "There are no MRs entered as of yet.\n");
  if (!file_exists(LOG_FILE_NAME))
    return report(EXIT_OK, "I can't open the log file. Database not rebuilt.\n");

  // The live database's lock is held for the whole run, whatever MR.db holds: every other
  // program waits as for any writer, and afterwards works on the rebuilt database.
  const int lock = lock_database();
  if (lock < 0) return report(EXIT_FAILED, "%s\n", "Could not open database");
  remove_unfinished_builds("");
  // A change that a killed program left without its whole record was never acknowledged: its
  // part of the log is not replayed, and goes when the rebuilt database is put in place.
  const std::optional<long long> acknowledged = acknowledged_log_length("");
  if (!acknowledged) return report(EXIT_FAILED, "%s\n", "Could not open database");
  unique_file log = open_log(*acknowledged);
  if (!log) return report(EXIT_FAILED, "%s\n", "Could not open the log file");
  if (int status = check_replaceable()) return status;

  // The new database is built beside the live one, which stays as it is until the switch.
  const std::optional<std::string> build = make_build_dir("");
  if (!build)
    return report(EXIT_FAILED, "Could not write to %s. Database not rebuilt.\n",
                  current_dir().c_str());

  // The records go into the build directory, applied in this process as their programs apply
  // them with logging off (nothing is logged); the live files are not touched.
  int ended = EXIT_OK;
  {
    rebuild_database db(current_dir() + "/" + *build + "MR.db");
    replay_session session;
    session.db = &db;
    // The project's files are read once: they stay as they are while the log is replayed. The
    // Schema was loaded at the start, and what its loading said is said again for every record.
    session.start_messages = schema_load_message();
    read_groups_file(&session.groups_messages);
    ended = replay_log(log.get(), session);
    if ((ended == EXIT_OK || ended == EXIT_UNKNOWN_TRANSACTION) && !db.finish())
      ended = report(EXIT_FAILED, "Could not write to %s. Database not rebuilt.\n",
                     current_dir().c_str());
  }
  if (ended != EXIT_OK && ended != EXIT_UNKNOWN_TRANSACTION) {
    remove_build_dir(*build);
    return ended;
  }
  if (!seal_build("", *build, *acknowledged))
    return report(EXIT_FAILED, "Could not write to %s. Database not rebuilt.\n",
                  current_dir().c_str());
  // Sealed: from here on the rebuilt database is the project's, put in place by this program or,
  // when that fails, by the next one that takes the lock.
  if (!put_rebuild_in_place("")) return report(EXIT_FAILED, "%s\n", "Could not update database");
  ::close(lock);
  return ended;
}
