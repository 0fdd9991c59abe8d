// State codes: the built-in states and the project's own from Life.cycle.
#pragma once

#include <string>
#include <unordered_map>

constexpr int STATE_INVALID = 0;
constexpr int STATE_OPEN = 1;
constexpr int STATE_CUSTOM_BASE = 2;
constexpr int STATE_CLOSED = 32000;
constexpr int STATE_DELETED = 32001;
constexpr int STATE_SOLVED = 32002;
constexpr int STATE_REQUEST = 32003;

// The code of a state name: a built-in name without reading anything, else 2 plus the line of
// Life.cycle (in the project's MR directory) whose first word is the name, else STATE_INVALID.
// EXIT_FAILED after "Could not cd" when the MR directory cannot be entered.
int state_code(const std::string& name);

// Kept for the library's interface: no program calls it.
// The built-in state of a code (Open, Closed, _DELETED_, _SOLVED_, _REQUEST_), or null.
const char* builtin_state_name(int code);

// State codes for one run of a program that looks up a name for every entry it reads (a
// report's sort key, a scan's counts): Life.cycle is read at the first name that is not built
// in and its codes are kept, so the answers are state_code's as long as the file does not
// change during the run. A failure to enter the MR directory is not kept: the next name tries
// again, with state_code's message and status.
class state_code_cache {
 public:
  int code(const std::string& name);

 private:
  bool loaded_ = false;
  std::unordered_map<std::string, int> codes_;  // the first line that names a state wins
};
