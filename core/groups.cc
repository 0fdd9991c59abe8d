#include "groups.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "paths.h"
#include "project.h"
#include "status.h"
#include "text_lines.h"

std::list<user_group> user_groups;

namespace {

// Permissions lines are read in pieces of this many characters; a longer line counts as several.
constexpr std::size_t PERMISSIONS_LINE_PIECE = 1023;
// Only the first six words of a Permissions line count.
constexpr std::size_t PERMISSIONS_WORDS = 6;

// Where the reading's messages go: the standard error stream, or a text that keeps them.
std::string* message_sink = nullptr;

void say(const char* message) {
  if (message_sink)
    *message_sink += std::string(message) + "\n";
  else
    report(EXIT_OK, "%s\n", message);
}

// Set when a Permissions file is there but cannot be read: its rules are unknown.
bool permissions_unreadable = false;

void permissions_unread() {
  say("Could not open the Permissions file");
  permissions_unreadable = true;
}

// Reads the whitespace-separated words of the Groups file into user_groups. False after an
// error that ends the reading.
bool read_group_words(std::FILE* in) {
  std::string line;
  while (read_line(in, &line)) {
    for (const std::string& word : split_words(line)) {
      if (word.back() == ':') {
        user_groups.push_front(user_group{word.substr(0, word.size() - 1), {}, {}});
      } else if (user_groups.empty()) {
        say("User name found before first group definition");
        return false;
      } else {
        user_groups.front().members.push_front(word);
      }
    }
  }
  // A directory of that name opens here like a file and fails at the first read.
  if (std::ferror(in)) {
    say("Could not open the Groups file");
    return false;
  }
  return true;
}

}  // namespace

void read_permissions_file() {
  unique_file in = unique_file::open("Permissions", "r");
  if (!in) {
    if (errno == ENOENT) return;  // no Permissions file is no error
    return permissions_unread();
  }
  std::string line;
  while (read_line(in.get(), &line, PERMISSIONS_LINE_PIECE)) {
    std::vector<std::string> words = split_words(line);
    if (words.empty()) continue;
    if (words.size() > PERMISSIONS_WORDS) words.resize(PERMISSIONS_WORDS);
    if (words.size() < 5 || words[1] != "from" || words[3] != "to") return say("Invalid syntax");
    const int mail = words.size() == 6 && words[5] == "nomail" ? 0 : 1;
    bool found = false;
    for (user_group& group : user_groups) {
      if (group.name != words[0]) continue;
      group.rules.push_front(permission_rule{words[2], words[4], mail});
      found = true;
    }
    if (!found) return say("Could not find group");
  }
  // A directory of that name opens here like a file and fails at the first read.
  if (std::ferror(in.get())) permissions_unread();
}

bool permission_rules_read() { return !permissions_unreadable; }

void read_groups_file(std::string* messages) {
  message_sink = messages;
  permissions_unreadable = false;
  // Every path below comes back here, so that the caller's later directory changes start
  // from where they would without these files.
  if (!push_dir(master_path)) {
    // push_dir has said why; the project's files cannot be read from elsewhere.
  } else if (file_exists("Groups")) {
    unique_file in = unique_file::open("Groups", "r");
    if (!in) {
      say("Could not open the Groups file");
    } else if (read_group_words(in.get())) {
      in.reset();
      if (change_dir("MR") != 0)
        say("Could not cd");
      else
        read_permissions_file();
    }
  } else if (change_dir("MR") != 0) {
    say("Could not cd");
  }
  pop_dir();
  message_sink = nullptr;
}

int user_in_group(const std::string& user, const std::string& group) {
  for (const user_group& g : user_groups) {
    if (g.name != group) continue;
    for (const std::string& member : g.members)
      if (member == user) return 1;
    return 0;
  }
  return 0;
}

bool may_change_state(const std::string& user, const std::string& from, const std::string& to) {
  bool named = false;
  for (const user_group& g : user_groups) {
    for (const permission_rule& rule : g.rules) {
      if (rule.from_state != from || rule.to_state != to) continue;
      if (user_in_group(user, g.name)) return true;
      named = true;
    }
  }
  return !named;
}
