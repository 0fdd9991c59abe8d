// tqReport's run: preconditions, the parse, the scan over the entry numbers, the temporary
// file with its external sort and cut, the paging or navigation, and the listing.
#pragma once

// Runs tqReport with its arguments; returns the exit status.
int run_report(int argc, char** argv);
