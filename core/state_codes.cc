/*
 * Turns state names into codes, trying the built-in table first and then the lines of Life.cycle,
 * counted from STATE_CUSTOM_BASE. state_code reads the file again for a name that is not built in,
 * while state_code_cache keeps what its first successful reading found. Both must count lines in
 * the same way, or they would give one name two codes. master_path has to be set before either
 * needs the file.
 */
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

namespace {

// The match is exact, upper and lower case included. No built-in state has code 0, so callers can
// take STATE_INVALID as "not built in" in a plain condition.
int builtin_code(const std::string& name) {
  for (const auto& s : builtin_states)
    if (name == s.name) return s.code;
  return STATE_INVALID;
}

// Opens Life.cycle of the project, or returns null; EXIT_FAILED in *status after "Could not
// cd" when the MR directory cannot be entered. The current directory is as before.
unique_file open_life_cycle(int* status) {
  *status = 0;
  push_dir(master_path);
  if (change_dir("MR") != 0) {
    std::fprintf(stderr, "%s\n", "Could not cd");
    pop_dir();
    *status = EXIT_FAILED;
    return unique_file();
  }
  // The name is relative, so the file is opened before pop_dir leaves the directory; the open
  // stream is not affected by the change.
  unique_file f = unique_file::open("Life.cycle", "r");
  pop_dir();
  return f;
}

// The first word of a line, empty when it has none.
std::string first_word(const std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t\n\r\f\v");
  if (start == std::string::npos) return std::string();
  std::size_t end = line.find_first_of(" \t\n\r\f\v", start);
  if (end == std::string::npos) end = line.size();
  return line.substr(start, end - start);
}

}  // namespace

int state_code(const std::string& name) {
  if (const int code = builtin_code(name)) return code;
  int status;
  unique_file f = open_life_cycle(&status);
  if (status) return status;
  if (!f) return STATE_INVALID;
  std::string line;
  // Blank lines advance the code too: with the lines "New", "" and "Test", New is 2 and Test is 4.
  // Removing or inserting a line therefore changes the codes of the states after it.
  for (int code = STATE_CUSTOM_BASE; read_line(f.get(), &line, PROJECT_LINE_PIECE); ++code) {
    const std::string word = first_word(line);
    if (!word.empty() && word == name) return code;
  }
  return STATE_INVALID;
}

int state_code_cache::code(const std::string& name) {
  if (const int code = builtin_code(name)) return code;
  if (!loaded_) {
    int status;
    unique_file f = open_life_cycle(&status);
    if (status) return status;
    std::string line;
    for (int code = STATE_CUSTOM_BASE; f && read_line(f.get(), &line, PROJECT_LINE_PIECE); ++code) {
      std::string word = first_word(line);
      // emplace leaves an existing key alone, which matches state_code returning at the first line
      // that fits.
      if (!word.empty()) codes_.emplace(std::move(word), code);
    }
    // Also set when Life.cycle could not be opened: the map stays empty, and later custom names
    // are invalid without another try.
    loaded_ = true;
  }
  const auto found = codes_.find(name);
  return found == codes_.end() ? STATE_INVALID : found->second;
}
