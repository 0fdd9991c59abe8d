/*
 * Gives two slots of the tool path table bare command names during static initialisation;
 * init_install_paths later overwrites them with full paths under the installation directory.
 */
#include "install_paths.h"

#include <cstdlib>

namespace {
std::string* init_table(std::string* table) {
  table[TOOL_SORT] = "sort";
  table[TOOL_CUT] = "cut";
  return table;
}
}  // namespace

std::string tool_paths[TOOL_COUNT];
// Has to stay below tool_paths: statics of one file are built in order of definition.
static const std::string* const tool_paths_ready = init_table(tool_paths);

std::string installation_dir() {
  if (const char* v = std::getenv("KXI")) return v;
  if (const char* v = std::getenv("kxi")) return v;
  return "/vrkinst";
}

void init_install_paths(int) {
  (void)tool_paths_ready;
  const std::string dir = installation_dir();
  tool_paths[TOOL_SORT] = dir + "/bin/sort";
  tool_paths[TOOL_CUT] = dir + "/bin/cut";
}
