// MRNUMBER: the number of the last registered entry, as decimal text beside MR.db.
#pragma once

#include <string>

constexpr const char* MRNUMBER_FILE = "MRNUMBER";
// A new MRNUMBER is written as MRNUMBER.XXXXXX beside it and renamed over it.
constexpr const char* MRNUMBER_TEMP_SUFFIX = ".";

// Reads the number from the file (MRNUMBER in the current directory unless named). Returns 0
// with *number set, 0 with *number 0 when the file is absent, or EXIT_FAILED when the file is
// there but holds no number (prints nothing; the caller says so).
int read_mrnumber(int* number, const std::string& path = MRNUMBER_FILE);

// Replaces the file with the number: written to a temporary file of the same directory and
// renamed over it, so a reader sees the old number or the new one, never a part. Returns 0,
// or EXIT_FAILED (prints nothing).
int write_mrnumber(int number, const std::string& path = MRNUMBER_FILE);
// The same with the file's whole text as given (a rollback puts back the text that was there).
int write_mrnumber_text(const std::string& text, const std::string& path = MRNUMBER_FILE);
// Removes the temporary MRNUMBER files that a killed change left in `dir` (empty or ending with a
// separator).
void remove_mrnumber_leftovers(const std::string& dir);
