// The escalation job's project list MRprojects: one line split into the project it names.
#pragma once

#include <string>

// What one line of MRprojects gives the escalation job.
struct project_entry {
  std::string directory;   // field 1, joined with field 2 when field 1 is a drive letter
  std::string name;        // the project name of the mails and the trace
  std::string recipients;  // field 6: line 1 of the digest mail
  std::string schedule;    // field 7 as written: "H WHO PRI"
  std::string hours;       // H, passed on as text
  std::string who_text;    // WHO and PRI as written
  std::string pri_text;
  int who = 0;            // notification code: >= 100 digest mail, AND 10 entry mails
  int pri = 0;            // priority change; 0 leaves priorities alone
  bool relative = false;  // PRI began with a sign: added to the current priority
  std::string rule;       // field 8 without the line's newline (and CR)
};

// Splits one line as it was read, newline included. Appends the job's trace lines for the steps
// taken, in order, to `trace`. Returns true when the line names a project to escalate; false
// when it is a comment or empty line, lacks a field, has fewer than three words in field 7, an
// empty rule or an H of "0".
bool parse_project_line(const std::string& line, project_entry* entry, std::string* trace);

// The leading decimal integer of the text with an optional sign, as the job reads WHO, PRI and
// the numbers of a listing row: 0 when there is none, the nearest int when it overflows.
int leading_int(const std::string& text);
