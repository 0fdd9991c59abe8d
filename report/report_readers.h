// The readers that bring the entry's attributes onto the value stack, and the operations that
// test its assignee and dependency lists.
#pragma once

#include <optional>
#include <string>

#include "entry_store.h"
#include "state_codes.h"

// What the driver has read of the entry at hand (current_entry is the program module's).
struct report_entry_values {
  db_handle* db = nullptr;  // MR.db, open for the scan
  int priority = 0;
  std::string registration;          // the registration line (FIELD_HISTORY_FIRST)
  std::string originator_text;       // 30 characters of the registration line from offset 18
  std::string joined_description;    // the description chain, newest first
  std::optional<std::string> title;  // none when the entry has no title
  std::string assignees;
};
extern report_entry_values report_entry;

// State codes for the run: the status readers and the sort key look one up for every entry.
extern state_code_cache report_states;

// Status readers; the argument is the index of the constant that holds the prev count.
void push_status(int prev_constant);
void push_status_date(int prev_constant);
void push_status_day(int prev_constant);
void push_status_age(int prev_constant);
// Registration line readers.
void push_entry_date(int);
void push_entry_day(int);
void push_entry_age(int);
// Custom field readers; the argument is the field's Schema index.
void push_int_field(int index);
void push_float_field(int index);
void push_date_field(int index);
void push_date_field_day(int index);
void push_text_field(int index);
// Readers of the driver's values.
void push_originator(int);
void push_description(int);
void push_summary(int);
void push_priority(int);
void push_assignee_count(int);
void push_unassigned(int);
void push_has_dependencies(int);
void push_open_dependencies(int);
// Pop a constant and test the entry's lists against it.
void op_assigned_to(int);
void op_changed_by(int);
void op_depends_on(int);
// Pops a date value and pushes the hours from it to now in the same record.
void op_age(int);
