// The condition program of a report: steps in postfix order over one value stack, with the
// constants of the specification and the operations that do not read the entry.
#pragma once

#include <regex.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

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

using step_operation = void (*)(int argument);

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

// The value stack.
void push_value(const report_value& value);
// Removes and returns the top value; "Stack underflow" and status 1 when there is none.
report_value pop_value();
std::size_t stack_depth();

// A constant: TYPE_INT or TYPE_TEXT, present, not temporary, its text copied. Returns its index.
int make_constant(const report_value& value);
int make_int_constant(int number);
int make_text_constant(const std::string& text);
const report_value& constant_at(int index);
void free_constants();

// A text that lives until the next clear_scratch_texts: the readers' copies for one entry.
const char* keep_scratch_text(std::string text);
void clear_scratch_texts();

// Runs the steps and returns the value they leave.
report_value run_program(const report_program& program);

// Step operations (the argument is not used).
void step_push_constant(int constant);  // push_value as a step: the constant itself
void op_greater(int);
void op_greater_equal(int);
void op_less(int);
void op_less_equal(int);
void op_not_equal(int);
void op_equal(int);
void op_contains(int);
void op_is_empty(int);
void op_and(int);
void op_or(int);
void op_not(int);
void op_auto_update(int);

// Changes the operands in place: an integer beside a float becomes a double.
void coerce_numeric(report_value& left, report_value& right);
// Every ASCII letter becomes "[" lower upper "]"; every other byte stays.
std::string fold_pattern_case(const std::string& pattern);

// The nocase flag of the specification; only "contains" reads it.
extern int nocase_flag;
// The entry whose automatic update line op_auto_update prints.
extern int current_entry;
