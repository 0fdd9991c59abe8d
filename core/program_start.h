// The start of a program run: entering the project, the acting identity of the changes it
// makes (acting_identity.h), and the entry number of an argument, as every program reads them.
#pragma once

#include "acting_identity.h"  // settle_acting_identity, also a start step

// The entry number of an argument: its leading decimal digits after optional white space and
// a sign; no digit gives 0. A number past the int range is held at the range's end.
int entry_number(const char* text);

// Enters "/" and sets up the project of KXMASTER with its Schema; may end the run with
// EXIT_NO_MASTER or EXIT_BAD_SCHEMA (nothing is held yet).
void set_up_project();
// SIGINT and SIGTERM are ignored for the rest of the run.
void ignore_interrupts();
// set_up_project, then ignore_interrupts: the start of a program that changes entries.
void start_project_run();
