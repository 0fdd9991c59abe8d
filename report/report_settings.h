// The report settings: given their defaults by the driver, set by the parser, acted on by the
// driver after the parse.
#pragma once

#include <memory>
#include <string>

#include "report_program.h"

struct report_settings {
  int range_first = 1;
  int range_last = 0;
  int page_first = 0;
  int page_last = 0;
  int page_skip = 0;
  int page_after = 0;   // navigation to the row after this entry; 0: none
  int page_before = 0;  // navigation to the row before this entry; 0: none
  int mark_urgent = 0;
  int nocase = 0;                           // "nocase": only "contains" reads it
  std::string sort_options;                 // options of the sort utility, each after one blank
  int cut_column = 7;                       // the key prefix's width plus 1
  int sort_key_kind = 0;                    // KEY_STATUS_ORDER or the type code of a custom field
  int sort_key_field = 0;                   // Schema index of the custom field of a typed key
  std::unique_ptr<report_program> program;  // none: every entry of the range is selected
};

struct report_run;

// The run's settings set to the defaults before a parse, with the highest entry number.
void reset_report_settings(report_run& run, int highest);
