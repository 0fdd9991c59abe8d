// tqReport: lists the entries that a report specification selects, sorted and paged as it says.
#include "report_driver.h"

int main(int argc, char** argv) { return run_report(argc, argv); }
