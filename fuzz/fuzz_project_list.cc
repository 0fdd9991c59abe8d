// Fuzzes the escalation job's reading of MRprojects: each line split into the project, its
// schedule and its rule, with the numbers of WHO and PRI.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "project_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\n', start);
    end = end == std::string::npos ? input.size() : end + 1;  // the line keeps its newline
    const std::string line = input.substr(start, end - start);
    start = end;
    project_entry entry;
    std::string trace;
    if (!parse_project_line(line, &entry, &trace)) continue;
    // A project to escalate has every part the job needs; the rule holds no line end, which
    // would reach the report scanner inside the query.
    if (entry.directory.empty() || entry.name.empty() || entry.recipients.empty() ||
        entry.hours.empty() || entry.hours == "0" || entry.rule.empty() || entry.who_text.empty() ||
        entry.pri_text.empty())
      std::abort();
    if (entry.rule.find('\n') != std::string::npos) std::abort();
    if (line.find(entry.rule) == std::string::npos || line.find(entry.name) == std::string::npos)
      std::abort();
    if (entry.relative != (entry.pri_text[0] == '+' || entry.pri_text[0] == '-')) std::abort();
    if (entry.who != leading_int(entry.who_text) || entry.pri != leading_int(entry.pri_text))
      std::abort();
    if (trace.empty() || trace.back() != '\n') std::abort();
  }
  // Numbers of any length are held at the ends of the int range.
  const int n = leading_int(input);
  if (n < INT_MIN || n > INT_MAX) std::abort();
  return 0;
}
