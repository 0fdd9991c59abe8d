#include "project_list.h"

#include <vector>

#include "program_start.h"
#include "text_lines.h"

namespace {

// The non-empty texts between the colons after the first one; the text before the first colon
// is not used. The last keeps the line's newline.
std::vector<std::string> colon_fields(const std::string& line, std::size_t first_colon) {
  std::vector<std::string> fields;
  std::size_t i = first_colon + 1;
  while (i <= line.size()) {
    std::size_t end = line.find(':', i);
    if (end == std::string::npos) end = line.size();
    if (end > i) fields.push_back(line.substr(i, end - i));
    i = end + 1;
  }
  return fields;
}

std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string long_trace_line(const project_entry& e) {
  return "m = " + e.directory + ", proj = " + e.name + ", name = " + e.recipients +
         ", hours = " + e.schedule + ", who = " + e.who_text + ", pri = " + e.pri_text +
         ", rule = " + e.rule + "\n";
}

}  // namespace

// The same reading as the entry commands give their numbers (atoi's, held at the int range).
int leading_int(const std::string& text) { return entry_number(text.c_str()); }

bool parse_project_line(const std::string& line, project_entry* entry, std::string* trace) {
  *entry = project_entry();
  if (line.empty() || line[0] == '#' || line[0] == ' ' || line[0] == '\n' || line[0] == '\t')
    return false;
  *trace += "got a real line\n";
  const std::size_t first_colon = line.find(':');
  if (first_colon == std::string::npos) return false;
  *trace += "first strtok done\n";

  const std::vector<std::string> fields = colon_fields(line, first_colon);
  std::size_t next = 0;
  if (next >= fields.size()) return false;
  entry->directory = fields[next++];
  *trace += "strcpy ...\n";
  if (entry->directory.size() == 1) {
    // A drive letter: the path is in the next field, and the rest shift by one.
    *trace += "got to here\n";
    if (next >= fields.size()) return false;
    entry->directory += ":" + fields[next++];
    *trace += "master = " + entry->directory + "\n";
  }
  if (next >= fields.size()) return false;
  entry->name = fields[next++];
  *trace += "proj = " + entry->name + "\n";
  next += 3;  // three fields that are there but not used
  if (next >= fields.size()) return false;
  entry->recipients = fields[next++];
  *trace += "name = " + entry->recipients + "\n";
  if (next >= fields.size()) return false;
  entry->schedule = fields[next++];
  *trace += "hours = " + entry->schedule + "\n";
  if (next >= fields.size()) return false;
  const std::string rule = fields[next];

  const std::vector<std::string> words = split_words(entry->schedule, " \t");
  if (words.size() < 3) return false;  // as if a field were missing
  entry->hours = words[0];
  entry->who_text = words[1];
  entry->pri_text = words[2];
  // The line's newline stays out of the rule: inside the query it would reach the report
  // scanner, which echoes it as a line ahead of the header.
  entry->rule = without_line_end(rule);
  *trace += long_trace_line(*entry);
  if (entry->rule.empty() || entry->hours == "0") return false;
  *trace += long_trace_line(*entry);
  entry->who = leading_int(entry->who_text);
  entry->pri = leading_int(entry->pri_text);
  entry->relative = entry->pri_text[0] == '+' || entry->pri_text[0] == '-';
  return true;
}
