// tqCreate: makes a new project directory with its MR directory and registers the welcome entry.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "paths.h"
#include "process.h"
#include "project.h"
#include "status.h"
#include "timestamp.h"
#include "util.h"

namespace {

constexpr int EXIT_EXISTS = 1;  // the directory is there already

// The description of entry 1: eleven lines, some followed by an empty line.
const char WELCOME_TEXT[] =
    "Welcome to Vireoks, the problem-tracking and help-desk system of this project.\n"
    "\n"
    "Every problem, question or request is kept here as a numbered entry.\n"
    "An entry has a title, a state, a priority, assignees and a dated description.\n"
    "Every change to an entry is recorded with the name of its author and the time.\n"
    "\n"
    "Register a new entry for every problem you find, one problem per entry.\n"
    "Add to an entry's description whenever you learn something new about it.\n"
    "\n"
    "Entries that wait too long without a change are escalated automatically.\n"
    "The people assigned to an entry are told by mail when that happens.\n"
    "\n"
    "For help with this system, turn to the administrator of your installation.\n"
    "Please do not close or delete this entry: it tells newcomers where to begin.\n"
    "\n"
    "Thank you for keeping your entries up to date.\n";

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "<directory name>";
  check_usage(argc, argv, usage, EXIT_OK);
  if (argc != 2) check_usage(argc, argv, usage, EXIT_REJECTED);
  startup_hook();
  const std::string directory = argv[1];

  // Anything of that name counts, a link that leads nowhere too (stat would not see it).
  struct stat existing;
  if (::lstat(directory.c_str(), &existing) == 0)
    return report(EXIT_EXISTS, "Directory %s exists\n", argv[1]);
  if (::mkdir(directory.c_str(), 0777) != 0) return report(EXIT_FAILED, "Can't create directory\n");
  if (change_dir(directory) != 0) return report(EXIT_FAILED, "Can't cd to directory\n");
  if (::mkdir("MR", 0777) != 0) return report(EXIT_FAILED, "Can't create MR directory\n");

  set_env("MRweb", "1");
  // The absolute path, not the argument: tqLodge enters the root first, where a relative name
  // would find no project and the registration would be lost.
  set_env("KXMASTER", current_dir());
  set_env("mrt", timestamp_mdy());

  spawn_options quiet;
  quiet.quiet_start = true;  // the failure is this program's one line below
  std::optional<child_pipe> lodge = child_pipe::open(
      {"tqLodge", "5", "Vireoks Important Information"}, child_pipe::TO_CHILD, quiet);
  if (!lodge) return report(EXIT_FAILED, "Could not open pipe\n");
  // A register program that ends early must not take this program down with it.
  std::signal(SIGPIPE, SIG_IGN);
  std::fputs(WELCOME_TEXT, lodge->stream());
  lodge->close();  // waits for the registration; its status is not ours
  return EXIT_OK;
}
