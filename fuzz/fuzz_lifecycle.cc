// Fuzzes the Life.cycle reader behind state_code: the input's first line is the state name to
// look up, the rest is the project's Life.cycle.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "paths.h"
#include "project.h"
#include "state_codes.h"
#include "text_lines.h"

namespace {
const char* const kBlanks = " \t\n\r\f\v";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_messages();
  master_path = fuzz::scratch_dir();
  if (mkdir((master_path + "/MR").c_str(), 0755) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string name = input.substr(0, nl);
  const std::string cycle = nl == std::string::npos ? std::string() : input.substr(nl + 1);
  fuzz::write_whole_file(master_path + "/MR/Life.cycle",
                         reinterpret_cast<const std::uint8_t*>(cycle.data()), cycle.size());
  const std::string before = current_dir();
  const int depth = dir_stack_depth();

  const int code = state_code(name);
  if (code != STATE_INVALID && code < STATE_CUSTOM_BASE && !builtin_state_name(code)) std::abort();
  if (current_dir() != before || dir_stack_depth() != depth) std::abort();

  // The first word of a short first line is the first project state, unless it is built in.
  const std::size_t end_of_first = cycle.find('\n');
  const std::string first = cycle.substr(0, end_of_first);
  const std::size_t start = first.find_first_not_of(kBlanks);
  if (first.size() < PROJECT_LINE_PIECE && first.find('\r') == std::string::npos &&
      start != std::string::npos) {
    const std::size_t stop = first.find_first_of(kBlanks, start);
    const std::string word = first.substr(start, stop == std::string::npos ? stop : stop - start);
    const int expected =
        builtin_state_name(state_code(word)) ? state_code(word) : STATE_CUSTOM_BASE;
    if (state_code(word) != expected) std::abort();
  }
  return 0;
}
