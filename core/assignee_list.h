// The assignee list of an entry: blank-separated user names, a single blank for nobody.
#pragma once

#include <string>
#include <vector>

#include "entry_store.h"

constexpr const char* NOBODY_ASSIGNED = " ";

// FIELD_ASSIGNEES of the entry, or the empty text for an entry without one.
std::string fetch_assignees(db_handle& db, int entry);

// The stored list with the names appended, each after a blank; a list of nobody (the single
// blank, or no list at all) becomes the names alone, separated by blanks.
std::string add_assignees(const std::string& stored, const std::vector<std::string>& names);

// The list without the name: the single blank when the whole list is the name; otherwise the
// list rebuilt from its words with each kept word followed by a blank, and the single blank
// when none is kept. An empty name removes nothing but still rebuilds the list.
std::string remove_assignee(const std::string& list, const std::string& name);

// Whether the state keeps the program from changing assignees (tqAllot refuses every
// finished state, tqUnallot only Closed).
bool refuses_new_assignees(const std::string& state);
bool refuses_unassigning(const std::string& state);

// Prints the refusal of a closed entry and returns EXIT_REJECTED.
int report_entry_closed(const std::string& number_text);
