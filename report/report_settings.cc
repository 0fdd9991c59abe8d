/*
 * Holds the run's one settings object; a reset replaces it whole, dropping any selection program
 * set before.
 */
#include "report_settings.h"

#include "report_tokens.h"

report_settings settings;

void reset_report_settings(int highest) {
  settings = report_settings();
  settings.range_first = 1;
  settings.range_last = highest;
  settings.page_first = highest;
  settings.page_last = highest;
  settings.sort_key_kind = KEY_STATUS_ORDER;
  nocase_flag = 0;
}
