#include "state_codes.h"

#include <cstdio>

#include "paths.h"
#include "project.h"
#include "status.h"
#include "text_lines.h"

namespace {
const struct {
  const char* name;
  int code;
} builtin_states[] = {{"Open", STATE_OPEN},
                      {"Closed", STATE_CLOSED},
                      {"_DELETED_", STATE_DELETED},
                      {"_SOLVED_", STATE_SOLVED},
                      {"_REQUEST_", STATE_REQUEST}};
}  // namespace

const char* builtin_state_name(int code) {
  for (const auto& s : builtin_states)
    if (s.code == code) return s.name;
  return nullptr;
}

int state_code(const std::string& name) {
  for (const auto& s : builtin_states)
    if (name == s.name) return s.code;
  push_dir(master_path);
  if (change_dir("MR") != 0) {
    std::fprintf(stderr, "%s\n", "Could not cd");
    pop_dir();
    return EXIT_FAILED;
  }
  unique_file f = unique_file::open("Life.cycle", "r");
  pop_dir();
  if (!f) return STATE_INVALID;
  std::string line;
  for (int code = STATE_CUSTOM_BASE; read_line(f.get(), &line, PROJECT_LINE_PIECE); ++code) {
    const std::size_t start = line.find_first_not_of(" \t\n\r\f\v");
    if (start == std::string::npos) continue;
    std::size_t end = line.find_first_of(" \t\n\r\f\v", start);
    if (end == std::string::npos) end = line.size();
    if (line.compare(start, end - start, name) == 0) return code;
  }
  return STATE_INVALID;
}
