// tqEnums: lists the project's enumerations with their values, or the one named.
#include <cstdio>
#include <cstdlib>

#include "program_start.h"
#include "project.h"
#include "status.h"
#include "util.h"

int main(int argc, char** argv) {
  check_usage(argc, argv, "[<enum type>]", EXIT_OK);
  set_up_project();
  // The listing does not depend on the directory; only a vmrd that cannot be entered stops it.
  if (int s = enter_entry_directory("Could not cd to mr directory")) return s;
  const char* only = argc == 2 ? argv[1] : nullptr;
  for (const schema_enum& e : schema_enums) {
    if (only && e.name != only) continue;
    std::printf("%s\n", e.name.c_str());
    for (const std::string& v : e.values) std::printf("   %s\n", v.c_str());
    std::printf("\n");
  }
  return EXIT_OK;
}
