// The project's Groups and Permissions files: groups of users and the state changes each group
// may make. tqMove reads them at its start and reports what is wrong in them, and holds a logged
// state change to the rules read. The messages never change its course or status, except that
// while a Permissions file cannot be read at all, it refuses every logged state change.
#pragma once

#include <list>
#include <string>

struct permission_rule {
  std::string from_state;
  std::string to_state;
  int mail = 1;  // 0 when the rule's line ends with "nomail"
};

struct user_group {
  std::string name;
  std::list<std::string> members;    // the member read last comes first
  std::list<permission_rule> rules;  // the rule read last comes first
};

// The groups of the Groups file, the group defined last first.
extern std::list<user_group> user_groups;

// Reads Groups (in the project directory) and, when it exists, Permissions (in the project's
// MR directory), building user_groups. Each error prints its one line and ends the reading of
// both files; what was built stays. The current directory is the same on return. With
// `messages`, the lines are added to it instead of being printed.
void read_groups_file(std::string* messages = nullptr);
// Adds the rules of "Permissions" in the current directory to the groups already built. A file
// that is there but cannot be read (a directory of that name, a failing open or read) is
// reported like the Groups file's errors, and leaves permission_rules_read false.
void read_permissions_file();
// False after the last read_groups_file met a Permissions file that it could not read: the
// rules are unknown, so a logged state change must be refused (fail closed).
bool permission_rules_read();

// 1 when the first group of that name has the user as a member, else 0. Exact comparisons.
int user_in_group(const std::string& user, const std::string& group);

// Whether the user may change a state from one name to another: always when no group has a
// rule naming that change (the rules restrict only the changes they name), else only for a
// member (user_in_group) of a group that has one.
bool may_change_state(const std::string& user, const std::string& from, const std::string& to);
