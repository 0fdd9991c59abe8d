// tqPeek: prints one field of one entry in a fixed plain form for scripts; for the description
// the exit status also tells the number of blocks, or the part that was asked for.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "entry_store.h"
#include "mrnumber.h"
#include "paths.h"
#include "program_start.h"
#include "project.h"
#include "status.h"
#include "util.h"

namespace {

const char* const kUsage = "<number> <field>";
constexpr int EXIT_PRINTED = 1;  // the status of every field but the description

void print_line(const std::optional<std::string>& text) {
  if (text) std::printf("%s\n", text->c_str());
}

// The description block that a part number names: 1 (and below) the newest, k the field 498 + k.
int part_field(int part) {
  if (part <= 1) return FIELD_DESCRIPTION;
  if (part > INT_MAX - (FIELD_OLDER_DESCRIPTION - 2)) return -1;  // no such field
  return FIELD_OLDER_DESCRIPTION - 2 + part;
}

// Returns the block count, or the part number when a part other than 0 was asked for.
int print_description(db_handle& db, int entry, const char* part_text) {
  int count = 1;  // the newest block counts whether or not it is there
  for (int field = FIELD_OLDER_DESCRIPTION;; ++field) {
    std::optional<std::string> block;
    db_fetch_field(db, entry, field, &block);
    if (!block) break;
    ++count;
  }
  std::optional<std::string> block;
  if (!part_text) {
    db_fetch_field(db, entry, FIELD_DESCRIPTION, &block);
    print_line(block);
    return count;
  }
  const int part = entry_number(part_text);
  if (part != 0) {
    if (part_field(part) >= 0) db_fetch_field(db, entry, part_field(part), &block);
    print_line(block);
    return part;
  }
  db_fetch_field(db, entry, FIELD_DESCRIPTION, &block);
  if (block) std::printf("%s\n\n", block->c_str());
  for (int field = FIELD_OLDER_DESCRIPTION;; ++field) {
    db_fetch_field(db, entry, field, &block);
    if (!block) break;
    std::printf("%s\n\n", block->c_str());
  }
  return count;
}

// One row per history line: the time stamp and user as the line begins, then the state (the
// first word of the text at offset 29) and the remark that follows it.
void print_history(db_handle& db, int entry) {
  constexpr std::size_t TEXT_OFFSET = 29;
  const char* const blanks = " \t\n\r\f\v";
  for (int field = FIELD_HISTORY_FIRST; field < FIELD_HISTORY_END; ++field) {
    std::optional<std::string> line;
    db_fetch_field(db, entry, field, &line);
    if (!line) break;
    // A line too short for its columns shows them empty.
    const std::string text = line->size() > TEXT_OFFSET ? line->substr(TEXT_OFFSET) : "";
    const std::size_t start = std::min(text.find_first_not_of(blanks), text.size());
    const std::size_t end = std::min(text.find_first_of(blanks, start), text.size());
    std::printf("%-28.28s %-9.9s %-40.40s\n", line->c_str(),
                text.substr(start, end - start).c_str(), text.substr(end).c_str());
  }
}

// Prints the field; returns the exit status.
int print_field(db_handle& db, int entry, int field, const char* part_text) {
  std::optional<std::string> text;
  int value = 0;
  switch (field) {
    case FIELD_TITLE:
    case FIELD_ASSIGNEES:
    case FIELD_DEPENDENCIES:
      // Every registered entry has them; a missing one prints as an empty line.
      db_fetch_field(db, entry, field, &text);
      std::printf("%s\n", text.value_or("").c_str());
      break;
    case FIELD_REFERENCE:
      db_fetch_field(db, entry, field, &text);
      print_line(text);
      break;
    case FIELD_DESCRIPTION:
      return print_description(db, entry, part_text);
    case FIELD_PRIORITY:
    case FIELD_URGENT:
      db_fetch_field(db, entry, field, &value);
      std::printf("%3d\n", value);
      break;
    case FIELD_COUNT_OPEN:
    case FIELD_COUNT_CLOSED:
    case FIELD_COUNT_DELETED:
    case FIELD_COUNT_SOLVED:
    case FIELD_COUNT_REQUEST: {
      // The counts live in entry 1, whatever entry was named.
      int counts[5] = {};
      for (int i = 0; i < 5; ++i) db_fetch_field(db, 1, FIELD_COUNT_OPEN + i, &counts[i]);
      std::printf("%8d %8d %8d %8d %8d\n", counts[0], counts[1], counts[2], counts[3], counts[4]);
      break;
    }
    case FIELD_HISTORY_FIRST:
      print_history(db, entry);
      break;
    default:
      break;  // any other field prints nothing
  }
  return EXIT_PRINTED;
}

}  // namespace

int main(int argc, char** argv) {
  check_usage(argc, argv, kUsage, EXIT_OK);
  set_up_project();
  // A missing MR directory shows as missing files next.
  if (int s = enter_entry_directory("Could not cd to directory")) return s;
  if (argc < 3 || argc > 4 || !is_short_number(argv[1]) || !is_short_number(argv[2]))
    check_usage(argc, argv, kUsage, EXIT_REJECTED);
  if (!file_exists(MRNUMBER_FILE)) {
    std::fputs("There are no entries to report on.\n", stdout);
    return EXIT_OK;
  }
  if (!file_exists("MR.db"))
    return report(EXIT_REJECTED, "There are no entries entered as of yet.\n");
  if (std::FILE* f = std::fopen(MRNUMBER_FILE, "r"))
    std::fclose(f);
  else
    return report(EXIT_FAILED, "%s\n", "Could not access problem");
  ignore_interrupts();

  const int entry = entry_number(argv[1]);
  std::optional<db_handle> db = db_handle::open(GDBM_READER);
  if (!db) return report(EXIT_FAILED, "%s\n", "Could not open database");
  std::optional<std::string> state;
  db_fetch_field(*db, entry, FIELD_STATE, &state);
  if (!state) return report(EXIT_REJECTED, "Entry number %s is not in the database.\n", argv[1]);
  // Only the low eight bits of a part number or block count reach the caller.
  return print_field(*db, entry, entry_number(argv[2]), argc > 3 ? argv[3] : nullptr);
}
