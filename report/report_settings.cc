/*
 * Drops any earlier settings, the program included, then selects entries 1 to highest and pages at
 * highest alone.
 */
#include "report_settings.h"

#include "report_run.h"
#include "report_tokens.h"

void reset_report_settings(report_run& run, int highest) {
  report_settings& settings = run.settings;
  settings = report_settings();
  settings.range_first = 1;
  settings.range_last = highest;
  settings.page_first = highest;
  settings.page_last = highest;
  settings.sort_key_kind = KEY_STATUS_ORDER;
}
