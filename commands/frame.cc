/*
 * Runs the steps before a change inside the constructor, so a main that gets its object back can
 * proceed.
 */
#include "frame.h"

#include <cstdlib>

#include "groups.h"
#include "program_start.h"
#include "project.h"
#include "status.h"
#include "util.h"

namespace {

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace

changing_command::changing_command(int argc, char** argv, const frame_config& config)
    : entry_change(config, arguments(argc, argv)) {
  check_usage(argc, argv, config.usage, EXIT_OK);
  start_project_run();
  // Yields false, turning logging off, when mru is set but MRweb is not.
  set_logging(settle_acting_identity(config.year_first_time));
  if (config.reads_groups) read_groups_file();
  if (arguments_refused()) check_usage(argc, argv, config.usage, EXIT_REJECTED);
  if (int s = enter_entry_directory()) std::exit(s);
  // Tests presence, not value: a held 0 also ends the run.
  if (std::optional<int> s = precondition_failure()) std::exit(*s);
}
