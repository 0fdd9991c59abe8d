// The condition program of a report: steps in postfix order over one value stack, with the
// constants of the specification and the operations that do not read the entry.
#pragma once

#include <regex.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pattern_cost.h"

struct report_run;

// One value on the stack. A truth value is a present TYPE_INT value.
struct report_value {
  int type = 0;                // TYPE_INT, TYPE_FLOAT or TYPE_TEXT (TYPE_ENUM counts as text)
  int present = 0;             // 0: the entry has no such value
  int number = 0;              // TYPE_INT
  double real = 0;             // TYPE_FLOAT
  const char* text = nullptr;  // TYPE_TEXT; referred to, never owned; null: no text at all
  int temporary = 1;           // 0 for a constant
  int constant = -1;           // the constant's index in the constants table, -1 for the others
};

using step_operation = void (*)(report_run& run, int argument);

struct report_step {
  step_operation operation = nullptr;  // null: the empty step after the last
  int argument = 0;  // push_value and the status readers: a constant's index; field readers:
                     // the custom field's index; unused by the others
};

// The steps of one condition; it always ends in an empty step.
struct report_program {
  std::vector<report_step> steps;
};

std::unique_ptr<report_program> new_program();
void append_op(report_program& program, step_operation operation, int argument);
// Whether any step runs the operation (the driver leaves out fetches that nothing reads).
bool program_uses(const report_program& program, step_operation operation);

// A contains pattern compiled once for the run: the result is the same for every entry. The
// GNU matcher's own interface, so that several patterns can stay compiled at once; it compiles
// and searches exactly as re_comp and re_exec do (default syntax, anchors at newlines).
// A pattern without any of the default syntax's special characters matches exactly where its
// bytes occur (the program never sets a locale, so the matcher works on bytes), so it is
// searched for as plain text; folded by nocase, as ASCII letters of either case.
struct compiled_pattern {
  enum kind_type { REJECTED, REGEX, LITERAL, LITERAL_NOCASE } kind = REJECTED;
  re_pattern_buffer buffer{};
  std::string needle;
  compiled_pattern() = default;
  compiled_pattern(const compiled_pattern&) = delete;
  compiled_pattern& operator=(const compiled_pattern&) = delete;
  ~compiled_pattern();
};

// What the run's patterns may cost the matcher to compile, all together: a web user writes
// them, and the scan holds the database lock. A pattern of ordinary use costs kilobytes; one
// that would take the rest is refused like one the matcher rejects, before it is compiled.
constexpr double PATTERN_COMPILE_BUDGET = 64.0 * 1024 * 1024;

// The condition program's state over a run: the value stack, the constants of the
// specification, the readers' texts for the entry at hand and the compiled patterns.
struct condition_state {
  std::vector<report_value> stack;
  bool underflow = false;              // a step popped the empty stack
  std::deque<report_value> constants;  // a deque: a constant's text stays where it is
  std::deque<std::string> constant_texts;
  std::deque<std::string> scratch_texts;
  std::map<std::pair<std::string, bool>, compiled_pattern> patterns;
  double pattern_budget_left = PATTERN_COMPILE_BUDGET;
  long long match_budget_left_us = MATCH_BUDGET_US;  // the processor time its searches have left
};

// The value stack.
void push_value(report_run& run, const report_value& value);
// Removes and returns the top value. On an empty stack it prints "Stack underflow", marks the
// run's condition as underflowed and returns an absent value; evaluate_condition then stops.
report_value pop_value(report_run& run);
std::size_t stack_depth(const report_run& run);

// A constant: TYPE_INT or TYPE_TEXT, present, not temporary, its text copied. Returns its index.
int make_constant(report_run& run, const report_value& value);
int make_int_constant(report_run& run, int number);
int make_text_constant(report_run& run, const std::string& text);
const report_value& constant_at(const report_run& run, int index);
void free_constants(report_run& run);

// A text that lives until the next clear_scratch_texts: the readers' copies for one entry.
const char* keep_scratch_text(report_run& run, std::string text);
void clear_scratch_texts(report_run& run);

enum class condition_status {
  ok,
  stack_underflow,  // a step found the stack empty ("Stack underflow" is printed)
};

// Runs the steps over the run's entry; on ok, *result is the value they leave. A program that
// the parser builds never underflows.
condition_status evaluate_condition(report_run& run, const report_program& program,
                                    report_value* result);

// Step operations (the argument is not used).
void step_push_constant(report_run& run, int constant);  // push_value as a step: the constant
void op_greater(report_run& run, int);
void op_greater_equal(report_run& run, int);
void op_less(report_run& run, int);
void op_less_equal(report_run& run, int);
void op_not_equal(report_run& run, int);
void op_equal(report_run& run, int);
void op_contains(report_run& run, int);  // folds by the settings' nocase flag
void op_is_empty(report_run& run, int);
void op_and(report_run& run, int);
void op_or(report_run& run, int);
void op_not(report_run& run, int);
void op_auto_update(report_run& run, int);  // prints the line for the run's entry

// Changes the operands in place: an integer beside a float becomes a double.
void coerce_numeric(report_run& run, report_value& left, report_value& right);
// Every ASCII letter becomes "[" lower upper "]"; every other byte stays.
std::string fold_pattern_case(const std::string& pattern);
