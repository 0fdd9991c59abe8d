// The acting identity of a run: the user and the time stamp that its history lines and its log
// record carry, settled from mru, mrt and MRweb before anything is read, stored or logged.
#pragma once

#include <string>

// Filled by settle_acting_identity at the program's start.
extern std::string acting_user;
extern std::string acting_time;

// Fills acting_user and acting_time (mru/mrt, else USERNAME and the clock) and returns whether
// logging is on (mru unset, or MRweb set). Texts longer than the library's slots are cut.
// With logging on, an mru holding a blank, a tab or a newline ends the run with its one line
// and EXIT_REJECTED: call it before anything is read, stored or logged.
bool settle_acting_identity(bool year_first_time);
// The same from the given values of mru (null: unset), mrt (null: unset) and whether MRweb is
// set; the rebuild settles each record's identity this way, as its program would from them.
bool settle_acting_identity_as(const char* mru, const char* mrt, bool web, bool year_first_time);
