// floor: the least a listing of every entry can cost when it is made the listing's own way.
// It makes the start of a report run and exactly the fetches of the report's entry steps for
// every entry, writes the rows to a temporary file, optionally sorts and cuts it with the
// installation's utilities, and prints the header, the rows and the count line. It parses no
// specification and evaluates no condition.
//
// Its database is opened through the store (the lock and the checks that every open makes),
// but it then sets gdbm's bucket cache itself, large enough for every bucket of the file, so
// that the floor is the least this file format allows and not the store's choice of cache.
//
//   floor                    the rows in entry order (the listing of a run without arguments)
//   floor --sort             with the state-order key prefix, sorted as "order by title" sorts
//   floor --no-description   either form without joining the description chain
//   floor --least            only the fetches of a listing without specification, in its
//                            order: priority, registration line, title, state, history slot
//                            and latest line (and the urgent flag under MRweb)
//   floor --dbwork <entry>   only a state change's database work: a reading open, a fetch,
//                            a writing open, a store and a close
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "entry_store.h"
#include "install_paths.h"
#include "listing_layout.h"
#include "paths.h"
#include "process.h"
#include "project.h"
#include "state_codes.h"
#include "status.h"
#include "text_lines.h"
#include "util.h"

namespace {

// The options that "order by title" gives the sort utility.
const char* const TITLE_SORT_OPTIONS = " -f +9 -10 +10 -11";
constexpr std::size_t JOINED_DESCRIPTION_MAX = 99999;

int db_work(const char* entry_text) {
  const int entry = std::atoi(entry_text);
  if (const char* vmrd = std::getenv("vmrd")) change_dir(vmrd);
  std::optional<std::string> state;
  std::optional<db_handle> db = open_after_reading_state(entry, &state);
  if (!db) return report(EXIT_FAILED, "%s\n", "Could not open database");
  db_replace_field(*db, entry, FIELD_STATE, state.value_or("Open"));
  return EXIT_OK;
}

// Room for every bucket of the file, so that each bucket is read from the map once per run.
// gdbm's automatic cache, which grows to the same size, measured as fast or slower.
void hold_every_bucket(GDBM_FILE dbf) {
  std::size_t buckets = 0;
  if (gdbm_bucket_count(dbf, &buckets) != 0 || buckets == 0) return;
  gdbm_setopt(dbf, GDBM_SETCACHESIZE, &buckets, sizeof buckets);
}

}  // namespace

int main(int argc, char** argv) {
  bool sorted = false, join_description = true, least = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sort") == 0) {
      sorted = true;
    } else if (std::strcmp(argv[i], "--no-description") == 0) {
      join_description = false;
    } else if (std::strcmp(argv[i], "--least") == 0) {
      least = true;
      join_description = false;
    } else if (std::strcmp(argv[i], "--dbwork") == 0 && i + 1 < argc) {
      return db_work(argv[i + 1]);
    } else {
      return report(EXIT_REJECTED,
                    "Syntax: %s [--sort] [--no-description | --least] | --dbwork <entry>\n",
                    argv[0]);
    }
  }

  change_dir("/");
  init_master_environment(0, 0);
  init_install_paths(0);
  if (const char* vmrd = std::getenv("vmrd")) {
    if (change_dir(vmrd) != 0)
      return report(EXIT_FAILED, "%s\n", "Could not cd to project directory");
  } else {
    change_dir(master_path);
    change_dir("MR");
  }
  if (!file_exists("MRNUMBER")) {
    std::printf("There are no entries to report on.\n");
    return EXIT_OK;
  }
  if (!file_exists("MR.db"))
    return report(EXIT_REJECTED, "There are no entries entered as of yet.\n");
  int highest = 0;
  {
    unique_file number = unique_file::open("MRNUMBER", "r");
    if (!number) return report(EXIT_FAILED, "%s\n", "Could not access problem");
    if (std::fscanf(number.get(), "%d", &highest) != 1) highest = 0;
  }
  listing_layout how;
  how.mail = std::getenv("mrm") != nullptr;
  how.web = std::getenv("MRweb") != nullptr;

  std::optional<db_handle> db = db_handle::open(GDBM_WRITER);
  if (!db) return report(EXIT_FAILED, "%s\n", "Could not open database");
  hold_every_bucket(db->get());
  std::fflush(stdout);

  const std::string tmp_dir = installation_dir() + "/html/tmp";
  set_tmpdir(tmp_dir.c_str());
  set_env("TMP", "");
  std::string rows_name = tmp_dir + "/vkXXXXXX", sorted_name = tmp_dir + "/vkXXXXXX";
  const int rows_fd = ::mkstemp(&rows_name[0]);
  const int sorted_fd = ::mkstemp(&sorted_name[0]);
  if (rows_fd < 0 || sorted_fd < 0)
    return report(EXIT_FAILED, "%s\n", "Could not write to temp file");
  ::close(sorted_fd);
  unique_file rows(::fdopen(rows_fd, "w"));
  if (!rows) return report(EXIT_FAILED, "%s\n", "Could not write to temp file");

  // The scan: the entry steps with one fetch per field they name, one row at a time.
  int by_width = 3;
  std::string joined;
  joined.reserve(JOINED_DESCRIPTION_MAX + 1);
  std::optional<std::string> text, assignees;
  std::string registration, state, latest, title;  // what the row's views show
  for (int entry = 1; entry <= highest; ++entry) {
    int priority = 0;
    db_fetch_field(*db, entry, FIELD_PRIORITY, &priority);
    if (priority == 0) continue;
    listing_entry shown;
    shown.number = entry;
    shown.priority = priority;

    db_fetch_field(*db, entry, FIELD_HISTORY_FIRST, &text);
    registration = text.value_or("");
    shown.registration = registration;
    const std::string originator = registration.size() > 18 ? registration.substr(18, 30) : "";
    const std::size_t blank = originator.find(' ');
    if (blank != std::string::npos) by_width = std::max(by_width, static_cast<int>(blank) + 1);
    auto fetch_title = [&]() {
      db_fetch_field(*db, entry, FIELD_TITLE, &text);
      title = text.value_or("");
      if (how.mail) decode_web_text(title);
      shown.title = title;
    };
    if (least) fetch_title();

    if (join_description) {
      joined.clear();
      db_fetch_field(*db, entry, FIELD_DESCRIPTION, &text);
      if (text) joined = *text;
      for (int field = FIELD_OLDER_DESCRIPTION;; ++field) {
        db_fetch_field(*db, entry, field, &text);
        if (!text || joined.size() + text->size() > JOINED_DESCRIPTION_MAX) break;
        joined += *text;
      }
    }

    db_fetch_field(*db, entry, FIELD_STATE, &text);
    state = text.value_or("");
    shown.state = state;
    std::string prefix;
    if (sorted) prefix = format_text("%05d ", state_code(state));

    if (!least) db_fetch_field(*db, entry, FIELD_ASSIGNEES, &assignees);

    if (!how.mail) {
      int slot = 0;
      db_fetch_field(*db, entry, FIELD_HISTORY_SLOT, &slot);
      db_fetch_field(*db, entry, slot - 1, &text);
      latest = text.value_or("");
      shown.latest = latest;
    }
    if (!least) fetch_title();
    int urgent = 0;
    if (!least || how.web) db_fetch_field(*db, entry, FIELD_URGENT, &urgent);
    shown.urgent = urgent != 0;

    const std::string line = prefix + listing_row(how, shown) + "\n";
    std::fwrite(line.data(), 1, line.size(), rows.get());
  }
  db->close();

  print_listing_header(how, by_width);
  if (rows.reset() != 0) return report(EXIT_FAILED, "%s\n", "Could not write to temp file");

  if (sorted) {
    std::vector<std::string> sort_argv = {tool_paths[TOOL_SORT]};
    for (const std::string& option : split_words(TITLE_SORT_OPTIONS)) sort_argv.push_back(option);
    spawn_options to_sorted;
    to_sorted.stdin_file = rows_name;
    to_sorted.stdout_file = sorted_name;
    run_program(sort_argv, to_sorted);
    spawn_options to_rows;
    to_rows.stdin_file = sorted_name;
    to_rows.stdout_file = rows_name;
    run_program({tool_paths[TOOL_CUT], "-c7-"}, to_rows);
  }
  ::unlink(sorted_name.c_str());

  unique_file back = unique_file::open(rows_name, "r");
  if (!back) return report(EXIT_FAILED, "%s\n", "Could not open temp file");
  const std::string row_format = listing_row_format(how, by_width);
  int printed = 0;
  char buffer[2048];
  while (std::fgets(buffer, sizeof buffer, back.get())) {
    print_listing_row(how, row_format, buffer);
    ++printed;
  }
  back.reset();
  ::unlink(rows_name.c_str());
  print_listing_count(how, printed);
  return printed > 0 ? 1 : 0;
}
