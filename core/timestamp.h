// The two fixed-width time stamps of the system, both 17 characters.
#pragma once

#include <ctime>
#include <string>

// MM/DD/YY hh:mm:ss of the current local time: heads history lines, blocks and log records.
std::string timestamp_mdy();
// YY/MM/DD hh:mm:ss of the current local time.
std::string timestamp_ymd();
// The same forms of a given moment.
std::string timestamp_mdy_at(std::time_t when);
std::string timestamp_ymd_at(std::time_t when);
// Kept for the library's interface: no program calls it.
// While KX_TIMINGS is set, prints the year-first time stamp and the text on standard error.
void trace_timing(const char* text);
