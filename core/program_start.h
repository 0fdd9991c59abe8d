// The start of a program run: entering the project, the acting identity of the changes it
// makes, and the entry number of an argument, as every program reads them.
#pragma once

// The entry number of an argument: its leading decimal digits after optional white space and
// a sign; no digit gives 0. A number past the int range is held at the range's end.
int entry_number(const char* text);

// Fills acting_user and acting_time (mru/mrt, else USERNAME and the clock) and returns whether
// logging is on (mru unset, or MRweb set). Texts longer than the library's slots are cut.
// With logging on, an mru holding a blank, a tab or a newline ends the run with its one line
// and EXIT_REJECTED: call it before anything is read, stored or logged.
bool settle_acting_identity(bool year_first_time);
// The same from the given values of mru (null: unset), mrt (null: unset) and whether MRweb is
// set; the rebuild settles each record's identity this way, as its program would from them.
bool settle_acting_identity_as(const char* mru, const char* mrt, bool web, bool year_first_time);

// Enters "/" and sets up the project of KXMASTER with its Schema; may end the run with
// EXIT_NO_MASTER or EXIT_BAD_SCHEMA (nothing is held yet).
void set_up_project();
// SIGINT and SIGTERM are ignored for the rest of the run.
void ignore_interrupts();
// set_up_project, then ignore_interrupts: the start of a program that changes entries.
void start_project_run();
