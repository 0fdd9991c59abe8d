// tqCompose: a new entry's description written in an editor and registered through tqLodge,
// with the editor offered again for as long as tqLodge asks for it.
#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"
#include "program_start.h"
#include "status.h"
#include "temp_file.h"
#include "util.h"

namespace {

const char USAGE[] = "<priority> \"Blurb\"";
constexpr int EXIT_EDIT_AGAIN = 17;  // tqLodge's request to edit the text once more

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  check_usage(argc, argv, USAGE, EXIT_OK);
  start_project_run();  // stays in the root: tqLodge finds the project through KXMASTER
  if (argc != 3 || !is_short_number(argv[1])) check_usage(argc, argv, USAGE, EXIT_REJECTED);

  const std::string temp_dir = env_or("KXTEMP", "/tmp");
  set_tmpdir(temp_dir.c_str());
  temp_file file(temp_dir);  // removed when the program ends
  file.close_descriptor();   // the editor and tqLodge open it by its name
  if (!file.ok())
    return report(EXIT_FAILED, "Could not create a temporary file in %s\n", temp_dir.c_str());
  // EDITOR is a command by convention (it may carry options); the file name is never pasted
  // into it but passed to the shell as an argument of its own.
  const std::string editor = env_or("EDITOR", "vi");

  int status;
  do {
    run_program({"/bin/sh", "-c", editor + " \"$1\"", "sh", file.path()});
    spawn_options from_file;
    from_file.stdin_file = file.path();
    status = run_program({"tqLodge", argv[1], argv[2]}, from_file);
  } while (status == EXIT_EDIT_AGAIN);
  return status;
}
