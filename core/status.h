// Exit statuses shared by the programs, and the one-line error reporter.
#pragma once

constexpr int EXIT_OK = 0;
constexpr int EXIT_NO_MASTER = 9;         // KXMASTER is not set
constexpr int EXIT_REJECTED = 12;         // wrong arguments or a refused request
constexpr int EXIT_BAD_SCHEMA = 13;       // a Schema the set-up cannot accept
constexpr int EXIT_NO_WORKING_COPY = 15;  // load_working_copy_release: no such working copy
constexpr int EXIT_FAILED = 36;           // a file, directory, pipe or the database cannot be used

// Prints the formatted message on the standard error stream and returns the status, so that a
// caller can write `return report(EXIT_FAILED, "Could not open database\n");`.
int report(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
