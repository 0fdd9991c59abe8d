// The readers that bring the entry's attributes onto the value stack, and the operations that
// test its assignee and dependency lists.
#pragma once

#include <optional>
#include <string>

#include "entry_store.h"
#include "state_codes.h"

struct report_run;

// What the driver has read of the entry at hand.
struct report_entry_values {
  db_handle* db = nullptr;  // MR.db, open for the scan
  int number = 0;           // the entry's number
  int priority = 0;
  std::string registration;          // the registration line (FIELD_HISTORY_FIRST)
  std::string originator_text;       // 30 characters of the registration line from offset 18
  std::string joined_description;    // the description chain, newest first
  std::optional<std::string> title;  // none when the entry has no title
  std::string assignees;
};
// Status readers; the argument is the index of the constant that holds the prev count.
void push_status(report_run& run, int prev_constant);
void push_status_date(report_run& run, int prev_constant);
void push_status_day(report_run& run, int prev_constant);
void push_status_age(report_run& run, int prev_constant);
// Registration line readers.
void push_entry_date(report_run& run, int);
void push_entry_day(report_run& run, int);
void push_entry_age(report_run& run, int);
// Custom field readers; the argument is the field's Schema index.
void push_int_field(report_run& run, int index);
void push_float_field(report_run& run, int index);
void push_date_field(report_run& run, int index);
void push_date_field_day(report_run& run, int index);
void push_text_field(report_run& run, int index);
// Readers of the driver's values.
void push_originator(report_run& run, int);
void push_description(report_run& run, int);
void push_summary(report_run& run, int);
void push_priority(report_run& run, int);
void push_assignee_count(report_run& run, int);
void push_unassigned(report_run& run, int);
void push_has_dependencies(report_run& run, int);
void push_open_dependencies(report_run& run, int);
// Pop a constant and test the entry's lists against it.
void op_assigned_to(report_run& run, int);
void op_changed_by(report_run& run, int);
void op_depends_on(report_run& run, int);
// Pops a date value and pushes the hours from it to now in the same record.
void op_age(report_run& run, int);
