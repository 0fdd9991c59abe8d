// State codes: the built-in states and the project's own from Life.cycle.
#pragma once

#include <string>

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

// The built-in state of a code (Open, Closed, _DELETED_, _SOLVED_, _REQUEST_), or null.
const char* builtin_state_name(int code);
