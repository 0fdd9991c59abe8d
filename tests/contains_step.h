// Test support for the report program's contains operator: the steps that a compiled condition
// runs for "text contains pattern".
#pragma once

#include "report_program.h"
#include "report_run.h"

// Pushes the text and the pattern's constant, runs op_contains and pops its answer (1 or 0).
inline int contains(report_run& run, const report_value& text, int pattern_constant) {
  push_value(run, text);
  step_push_constant(run, pattern_constant);
  op_contains(run, 0);
  return pop_value(run).number;
}
