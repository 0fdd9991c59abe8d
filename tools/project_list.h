// The escalation job's project list MRprojects: one line split into the project it names.
#pragma once

#include <string>

// The notification code WHO of a project line. From this number up, the recipients get one
// digest mail of the escalated entries.
constexpr int NOTIFY_DIGEST_FROM = 100;
// A code with any of these bits (binary 1010) mails the assignees of each escalated entry; the
// bits are tested, not the digits, so 2, 8 and 12 mail them too, and 1 or 101 do not.
constexpr int NOTIFY_ASSIGNEE_BITS = 10;

// What one line of MRprojects gives the escalation job.
struct project_entry {
  std::string directory;   // field 1, joined with field 2 when field 1 is a drive letter
  std::string name;        // the project name of the mails and the trace
  std::string recipients;  // field 6: line 1 of the digest mail
  std::string schedule;    // field 7 as written: "H WHO PRI"
  std::string hours;       // H, passed on as text
  std::string who_text;    // WHO and PRI as written
  std::string pri_text;
  int who = 0;            // notification code (see NOTIFY_DIGEST_FROM, NOTIFY_ASSIGNEE_BITS)
  int pri = 0;            // priority change; 0 leaves priorities alone
  bool relative = false;  // PRI began with a sign: added to the current priority
  std::string rule;       // field 8 without the line's newline (and CR)

  bool mails_digest() const { return who >= NOTIFY_DIGEST_FROM; }
  bool mails_assignees() const { return (who & NOTIFY_ASSIGNEE_BITS) != 0; }
};

// Splits one line as it was read, newline included. Appends the job's trace lines for the steps
// taken, in order, to `trace`. Returns true when the line names a project to escalate; false
// when it is a comment or empty line, lacks a field, has fewer than three words in field 7, an
// empty rule or an H of "0".
bool parse_project_line(const std::string& line, project_entry* entry, std::string* trace);

// The leading decimal integer of the text with an optional sign, as the job reads WHO, PRI and
// the numbers of a listing row: 0 when there is none, the nearest int when it overflows.
int leading_int(const std::string& text);
