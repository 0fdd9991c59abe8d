// The check, at the end of every run, that all the program wrote to the standard output reached
// it: a full disk or a closed pipe would otherwise pass for a complete listing.
#pragma once

// From here on, the run's end (an exit, or the return from main) flushes and closes the
// standard output; when that or an earlier write failed, it prints "write error: <reason>" on
// the standard error stream and ends the run with EXIT_FAILED, whatever status was chosen.
// What the run changed stays changed. Calling it again does nothing.
void check_stdout_at_exit();
