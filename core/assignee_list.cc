/*
 * Treats the assignee field as one text that is read, extended or rebuilt here and stored by the
 * calling command. A list left without names becomes the single blank, so neither editing function
 * returns an empty text.
 */
#include "assignee_list.h"

#include "status.h"
#include "text_lines.h"

std::string fetch_assignees(db_handle& db, int entry) {
  std::optional<std::string> list;
  db_fetch_field(db, entry, FIELD_ASSIGNEES, &list);
  return list.value_or("");
}

std::string add_assignees(const std::string& stored, const std::vector<std::string>& names) {
  std::string list = stored == NOBODY_ASSIGNED ? std::string() : stored;
  for (const std::string& name : names) {
    // Looks at the list built so far, so the first name after nobody gets no leading blank.
    if (!list.empty()) list += ' ';
    list += name;
  }
  return list.empty() ? std::string(NOBODY_ASSIGNED) : list;
}

std::string remove_assignee(const std::string& list, const std::string& name) {
  if (list == name) return NOBODY_ASSIGNED;
  std::string rebuilt;
  // Each occurrence of the name goes: "ann bob ann" without "ann" becomes "bob ".
  for (const std::string& word : split_words(list, " "))
    if (word != name) rebuilt += word + " ";
  return rebuilt.empty() ? std::string(NOBODY_ASSIGNED) : rebuilt;
}

bool refuses_new_assignees(const std::string& state) {
  return state == "Closed" || state == "_DELETED_" || state == "_SOLVED_";
}

bool refuses_unassigning(const std::string& state) { return state == "Closed"; }

int report_entry_closed(const std::string& number_text) {
  return report(EXIT_REJECTED,
                "MR number %s has been closed.\nPlease reopen it if more work needs to be done "
                "on it.\n",
                number_text.c_str());
}
