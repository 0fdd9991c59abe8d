// tqRestore: rebuilds the project's entry database by running every logged change again.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "log_replay.h"
#include "paths.h"
#include "process.h"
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

}  // namespace

int main(int argc, char** argv) {
  check_usage(argc, argv, "", EXIT_OK);
  change_dir("/");
  init_master_environment(0, 0);
  // A child that ends without reading its whole text must not end the replay with it.
  std::signal(SIGPIPE, SIG_IGN);
  // The log and the database always lie in the project's MR directory, whatever vmrd says;
  // the replayed commands follow vmrd themselves.
  change_dir(master_path);
  change_dir("MR");
  if (!file_exists("MR.db")) return report(EXIT_REJECTED, "There are no MRs entered as of yet.\n");
  if (!file_exists("MRLOG"))
    return report(EXIT_OK, "I can't open the log file. Database not rebuilt.\n");
  unique_file log = unique_file::open("MRLOG", "re");
  // A directory opens like a file and then reads as empty: the database would be deleted and
  // nothing rebuilt.
  struct stat st;
  if (!log || ::fstat(fileno(log.get()), &st) != 0 || !S_ISREG(st.st_mode))
    return report(EXIT_FAILED, "%s\n", "Could not open the log file");

  ::unlink("MR.db");
  ::unlink("MRNUMBER");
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
