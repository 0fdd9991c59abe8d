// tqDossier: prints everything about one entry: its row of the report listing (from tqReport),
// the newest description block, the assignees, every custom field and the history table. In
// mail mode (mrm set) the texts the web front end stored are decoded first. Reads only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "entry_store.h"
#include "mrnumber.h"
#include "paths.h"
#include "process.h"
#include "program_start.h"
#include "project.h"
#include "status.h"
#include "util.h"

namespace {

const char* const kUsage = "<number> [-m]";
constexpr std::size_t HISTORY_TEXT_OFFSET = 29;  // where the state name begins in a line

std::string shown(std::optional<std::string> text, bool mail) {
  std::string s = text.value_or("");
  if (mail) decode_web_text(s);
  return s;
}

// One history row: the time stamp and user as the line begins, the state word padded to 20,
// then everything after the state word with its own leading blank. A line too short for the
// state column shows it and the remark empty.
void print_history_line(const std::string& line) {
  std::string state, remark;
  if (line.size() > HISTORY_TEXT_OFFSET) {
    const std::string text = line.substr(HISTORY_TEXT_OFFSET);
    const std::size_t start = std::min(text.find_first_not_of(" \t\n\r\f\v"), text.size());
    const std::size_t end = std::min(text.find_first_of(" \t\n\r\f\v", start), text.size());
    state = text.substr(start, end - start);
    const std::size_t blanks = std::min(text.find_first_not_of(' '), text.size());
    remark = text.substr(std::min(blanks + state.size(), text.size()));
  }
  std::printf("%-28.28s %-20.20s %s\n", line.c_str(), state.c_str(), remark.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  check_usage(argc, argv, kUsage, EXIT_OK);
  set_up_project();
  if (int s = enter_entry_directory("Could not cd to project directory")) return s;
  const bool mail = std::getenv("mrm") != nullptr;
  if (argc != 2 || !is_short_number(argv[1])) check_usage(argc, argv, kUsage, EXIT_REJECTED);
  if (!file_exists(MRNUMBER_FILE)) {
    std::fputs("There are no entries to report on.\n", stdout);
    return EXIT_OK;
  }
  if (std::FILE* f = std::fopen(MRNUMBER_FILE, "r"))
    std::fclose(f);
  else
    return report(EXIT_FAILED, "%s\n", "Could not access Vireok number");
  ignore_interrupts();

  // The summary row first, before this program takes the database: tqReport opens it too.
  if (mail) set_env("mrm", "1");
  std::vector<std::string> summary = {"tqReport"};
  if (*argv[1]) summary.push_back(argv[1]);  // an empty argument is no word of the command
  std::fflush(stdout);
  // tqReport ends with 1 after its row and 0 when it lists nothing (priority 0, no such
  // entry): the details follow either way. Any other status means the summary is missing,
  // and tqReport (or the process module) has said why.
  const int listed = run_program(summary);
  if (listed != 0 && listed != 1) return EXIT_FAILED;

  std::optional<db_handle> db = db_handle::open(GDBM_READER);
  if (!db) return report(EXIT_FAILED, "%s\n", "Could not open database");
  const int entry = entry_number(argv[1]);
  std::optional<std::string> registration;
  db_fetch_field(*db, entry, FIELD_HISTORY_FIRST, &registration);
  if (!registration)
    return report(EXIT_REJECTED, "Entry number %s is not in the database.\n", argv[1]);

  std::optional<std::string> text;
  db_fetch_field(*db, entry, FIELD_DESCRIPTION, &text);
  std::printf("\n\nDESCRIPTION:\n%s\n", shown(text, mail).c_str());
  db_fetch_field(*db, entry, FIELD_ASSIGNEES, &text);
  std::printf("\n\nCURRENT LIST OF ASSIGNEES:\n%s\n", text.value_or("").c_str());
  for (std::size_t i = 0; i < schema_fields.size(); ++i) {
    std::printf("\n\n%s: ", schema_fields[i].name.c_str());
    db_fetch_field(*db, entry, FIELD_CUSTOM_BASE + static_cast<int>(i), &text);
    if (text)
      std::printf("%s\n", shown(text, mail).c_str());
    else
      std::fputs("* not present *\n", stdout);
  }
  std::fputs("\nHISTORY:\nDate              User       State     Remarks\n", stdout);
  for (int field = FIELD_HISTORY_FIRST; field < FIELD_HISTORY_END; ++field) {
    db_fetch_field(*db, entry, field, &text);
    if (!text) break;  // the table ends at the first missing line
    print_history_line(shown(text, mail));
  }
  return EXIT_OK;
}
