// One run of the report generator: the settings that the parse fills, the scanner's and the
// parser's state, the entry being scanned and the condition program's value stack and
// constants. The driver makes one and hands it to the parse, the scan and every step.
#pragma once

#include "grammar_actions.h"
#include "report_program.h"
#include "report_readers.h"
#include "report_settings.h"
#include "scanner_actions.h"

struct report_run {
  report_settings settings;
  spec_scanner scanner;
  spec_parse parse;
  report_entry_values entry;
  state_code_cache states;  // state codes for the status readers and the sort key
  condition_state condition;

  report_run() = default;
  report_run(const report_run&) = delete;
  report_run& operator=(const report_run&) = delete;
};
