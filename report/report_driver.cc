#include "report_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "entry_store.h"
#include "grammar_actions.h"
#include "install_paths.h"
#include "listing_layout.h"
#include "paths.h"
#include "pattern_cost.h"
#include "process.h"
#include "program_start.h"
#include "project.h"
#include "report_program.h"
#include "report_readers.h"
#include "report_run.h"
#include "report_settings.h"
#include "report_tokens.h"
#include "scanner_actions.h"
#include "status.h"
#include "temp_file.h"
#include "text_lines.h"
#include "util.h"

namespace {

const char* const kUsage = "<Report specification>";
constexpr std::size_t JOINED_DESCRIPTION_MAX = 99999;
constexpr int EXIT_ROWS_PRINTED = 1;
constexpr int EXIT_STACK_UNDERFLOW = 1;

// The handler only notes the signal; the scan loop ends the run at the next entry, where it
// can close the database and remove the temporary file safely.
volatile std::sig_atomic_t interrupted = 0;
extern "C" void on_interrupt(int) { interrupted = 1; }

void set_signals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a write of the update lines finishes; the flag waits for it
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// The highest entry number: MRNUMBER's leading decimal number, 0 when it holds none.
int read_highest(std::FILE* f) {
  std::string line;
  read_line(f, &line);
  const long n = std::strtol(line.c_str(), nullptr, 10);
  return n > INT_MAX ? INT_MAX : n < 0 ? 0 : static_cast<int>(n);
}

std::optional<std::string> fetch(db_handle& db, int entry, int field) {
  std::optional<std::string> text;
  db_fetch_field(db, entry, field, &text);
  return text;
}

// Joins into the text kept from the previous entry, so that its room is reused and each block
// is copied once, straight from the record.
void join_description(db_handle& db, int entry, std::string* joined) {
  joined->clear();
  bool too_long = false;
  // The first block that would not fit ends the joining.
  if (!db_append_field(db, entry, FIELD_DESCRIPTION, joined, JOINED_DESCRIPTION_MAX, &too_long))
    return;
  for (int field = FIELD_OLDER_DESCRIPTION; !too_long; ++field)
    if (!db_append_field(db, entry, field, joined, JOINED_DESCRIPTION_MAX, &too_long)) return;
}

// What the condition program reads, so that the scan fetches nothing else for it.
struct program_needs {
  bool description = false, title = false, assignees = false;
};

program_needs needs_of(const report_program* program) {
  program_needs n;
  if (!program) return n;
  n.description = program_uses(*program, push_description);
  n.title = program_uses(*program, push_summary);
  for (step_operation op : {push_assignee_count, push_unassigned, op_assigned_to, op_changed_by})
    n.assignees = n.assignees || program_uses(*program, op);
  return n;
}

// The key prefix that the sort utility addresses as field 0.
std::string key_prefix(report_run& run, const std::string& state) {
  const report_settings& spec = run.settings;
  clear_scratch_texts(run);
  switch (spec.sort_key_kind) {
    case TYPE_INT:
      push_int_field(run, spec.sort_key_field);
      return format_text("%10d ", pop_value(run).number);
    case TYPE_DATE:
      push_date_field(run, spec.sort_key_field);
      return format_text("%10d ", pop_value(run).number);
    case TYPE_TEXT: {
      push_text_field(run, spec.sort_key_field);
      const report_value v = pop_value(run);
      return format_text("%-30.30s ", v.present && v.text ? v.text : " ");
    }
    case TYPE_FLOAT:
      push_float_field(run, spec.sort_key_field);
      return format_text("%10.3f ", pop_value(run).real);
    default:
      return format_text("%05d ", run.states.code(state));
  }
}

// Whether the rows go through the sort utility. An ascending float key appends no option at
// all, yet the rows must still be sorted by its prefix (a plain sort of the whole row, which
// begins with it), or the order clause would be silently ignored.
bool rows_sorted(const report_settings& spec) {
  return !spec.sort_options.empty() || spec.sort_key_kind != KEY_STATUS_ORDER;
}

struct scan_result {
  bool interrupted = false;
  bool underflow = false;  // the condition program found its stack empty
  int rows = 0;
  int by_width = 3;
};

// Scans the clamped range, writing the selected rows; returns early when interrupted.
scan_result scan_entries(report_run& run, db_handle& db, std::FILE* rows, const listing_layout& how,
                         int first, int last) {
  scan_result result;
  const report_settings& spec = run.settings;
  report_entry_values& report_entry = run.entry;
  report_entry = report_entry_values();
  report_entry.db = &db;
  const report_program* program = spec.program.get();
  const program_needs needs = needs_of(program);
  const bool sorted = rows_sorted(spec);
  const bool typed_key = spec.sort_key_kind != KEY_STATUS_ORDER;
  const int step = last < first ? -1 : 1;
  for (long long entry = first; step > 0 ? entry <= last : entry >= last; entry += step) {
    if (interrupted) {
      result.interrupted = true;
      return result;
    }
    report_entry.number = static_cast<int>(entry);
    const int current_entry = report_entry.number;
    int priority = 0;
    db_fetch_field(db, current_entry, FIELD_PRIORITY, &priority);
    if (priority == 0) continue;
    report_entry.priority = priority;
    // A field that the writers always store with the priority reads as empty when missing.
    report_entry.registration = fetch(db, current_entry, FIELD_HISTORY_FIRST).value_or("");
    const std::string& registration = report_entry.registration;
    report_entry.originator_text = registration.size() > 18 ? registration.substr(18, 30) : "";
    const std::size_t blank = report_entry.originator_text.find(' ');
    if (blank != std::string::npos)
      result.by_width = std::max(result.by_width, static_cast<int>(blank) + 1);

    if (needs.description) join_description(db, current_entry, &report_entry.joined_description);
    if (needs.assignees)
      report_entry.assignees = fetch(db, current_entry, FIELD_ASSIGNEES).value_or("");
    bool have_title = false;
    auto read_title = [&]() {
      report_entry.title = fetch(db, current_entry, FIELD_TITLE);
      if (how.mail && report_entry.title) decode_web_text(*report_entry.title);
      have_title = true;
    };
    if (needs.title) read_title();
    if (program) {
      clear_scratch_texts(run);
      report_value value;
      if (evaluate_condition(run, *program, &value) != condition_status::ok) {
        result.underflow = true;
        return result;
      }
      if (value.number == 0) continue;
    }
    if (!have_title) read_title();

    listing_entry shown;
    shown.number = current_entry;
    shown.priority = priority;
    shown.registration = registration;
    const std::string state = fetch(db, current_entry, FIELD_STATE).value_or("");
    shown.state = state;
    std::string latest;
    if (!how.mail) {
      int slot = 0;
      db_fetch_field(db, current_entry, FIELD_HISTORY_SLOT, &slot);
      if (slot > INT_MIN) latest = fetch(db, current_entry, slot - 1).value_or("");
    }
    shown.latest = latest;
    if (report_entry.title) shown.title = *report_entry.title;
    int urgent = 0;
    if (how.web || spec.mark_urgent) db_fetch_field(db, current_entry, FIELD_URGENT, &urgent);
    // The marker shows the flag as it was before this run's urgent clause.
    shown.urgent = urgent != 0;
    const std::string row = listing_row(how, shown);

    std::string line;
    if (sorted) {
      const std::string prefix = key_prefix(run, state);
      line = prefix + row + (typed_key ? ":::" + prefix : std::string()) + "\n";
    } else {
      line = row + "\n";
    }
    std::fwrite(line.data(), 1, line.size(), rows);
    ++result.rows;
    if (spec.mark_urgent && urgent == 0) db_replace_field(db, current_entry, FIELD_URGENT, 1);
  }
  return result;
}

// The next stored row with its newline; false at the end. Rows are taken whole.
bool next_row(std::FILE* in, std::string* row) {
  char* buffer = nullptr;
  std::size_t size = 0;
  const ssize_t n = ::getline(&buffer, &size, in);
  if (n >= 0) row->assign(buffer, static_cast<std::size_t>(n));
  std::free(buffer);
  return n >= 0;
}

int row_entry(const std::string& row) {
  const long n = std::strtol(row.c_str(), nullptr, 10);
  return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

// The neighbouring entry number of navigation, which becomes the exit status.
int navigate(const report_settings& spec, std::FILE* in) {
  std::string row;
  int previous = 0;
  bool any = false;
  while (next_row(in, &row)) {
    const int entry = row_entry(row);
    if (spec.page_after && entry == spec.page_after)
      return next_row(in, &row) ? row_entry(row) : entry;
    if (!spec.page_after && entry == spec.page_before) return any ? previous : 0;
    previous = entry;
    any = true;
  }
  return spec.page_after ? 0 : previous;
}

int print_page(const report_settings& spec, std::FILE* in, const listing_layout& how, int w,
               int rows_written) {
  const std::string row_format = listing_row_format(how, w);
  long long start, end;
  const long long rows = rows_written;
  if (spec.page_last < rows) {
    start = rows - spec.page_last;
    end = rows - std::max(spec.page_skip, 0);
  } else {
    start = spec.page_skip;
    end = spec.page_first;
  }
  int printed = 0;
  std::string row;
  for (long long position = 0; position < end && next_row(in, &row); ++position) {
    if (position < start) continue;
    print_listing_row(how, row_format, row);
    ++printed;
  }
  return printed;
}

void sort_and_cut(const report_settings& spec, const std::string& rows_path,
                  const std::string& tmp_dir) {
  temp_file sorted(tmp_dir);
  sorted.close_descriptor();
  std::vector<std::string> sort_argv = {tool_paths[TOOL_SORT]};
  for (std::string& option : split_words(spec.sort_options, " "))
    sort_argv.push_back(std::move(option));
  spawn_options to_sorted;
  to_sorted.stdin_file = rows_path;
  to_sorted.stdout_file = sorted.path();
  // Neither status is looked at: the listing then shows what the file holds.
  run_program(sort_argv, to_sorted);
  spawn_options to_rows;
  to_rows.stdin_file = sorted.path();
  to_rows.stdout_file = rows_path;
  run_program({tool_paths[TOOL_CUT], "-c" + std::to_string(spec.cut_column) + "-"}, to_rows);
}  // the sorted file is removed here

}  // namespace

int run_report(int argc, char** argv) {
  check_usage(argc, argv, kUsage, EXIT_OK);
  set_up_project();
  init_install_paths(0);
  ignore_interrupts();
  // A missing MR directory is not reported: the tests below then run where the process is.
  if (int s = enter_entry_directory("Could not cd to project directory")) return s;
  if (!file_exists("MRNUMBER")) {
    std::fputs("There are no entries to report on.\n", stdout);
    return EXIT_OK;
  }
  if (!file_exists("MR.db"))
    return report(EXIT_REJECTED, "There are no entries entered as of yet.\n");
  listing_layout how;
  how.mail = std::getenv("mrm") != nullptr;
  how.web = std::getenv("MRweb") != nullptr;
  int highest = 0;
  {
    unique_file number = unique_file::open("MRNUMBER", "r");
    if (!number) return report(EXIT_FAILED, "%s\n", "Could not access problem");
    highest = read_highest(number.get());
  }
  report_run run;
  reset_report_settings(run, highest);
  if (argc > 1) {
    set_spec_text(run, join_spec_arguments(argc, argv));
    if (parse_report_spec(run) != 0) return EXIT_REJECTED;
  }
  // What the parse set; nothing changes it from here on.
  const report_settings& spec = run.settings;

  std::optional<db_handle> db = db_handle::open(GDBM_WRITER);
  if (!db) return report(EXIT_FAILED, "%s\n", "Could not open database");
  std::fflush(stdout);

  int first = std::max(spec.range_first, 1);
  int last = std::max(spec.range_last, 1);
  if (highest < first)
    first = last = highest;
  else
    last = std::min(last, highest);

  const std::string tmp_dir = installation_dir() + PATH_SEP + "html" + PATH_SEP + "tmp";
  set_tmpdir(tmp_dir.c_str());
  set_env("TMP", "");
  temp_file rows_file(tmp_dir);
  if (!rows_file.ok()) return report(EXIT_FAILED, "%s\n", "Could not write to temp file");
  unique_file rows(rows_file.stream("w"));
  if (!rows) return report(EXIT_FAILED, "%s\n", "Could not write to temp file");

  set_file_removed_when_abandoned(rows_file.path().c_str());
  interrupted = 0;
  set_signals(on_interrupt);
  // The urgent marks of one run are one change: all of them reach the database, or none.
  if (spec.mark_urgent) db->begin_change();
  const scan_result scanned = scan_entries(run, *db, rows.get(), how, first, last);
  ignore_interrupts();
  set_file_removed_when_abandoned(nullptr);
  // A condition that found its stack empty ends the run at once: no urgent mark is kept.
  if (scanned.underflow) return EXIT_STACK_UNDERFLOW;
  // The urgent marks made so far are kept, interrupted or not, as one change.
  if (int s = report_commit(db->commit_change(""))) return s;
  // Interrupted: the rows are lost, the update lines printed so far stay, the file goes.
  if (scanned.interrupted || interrupted) return EXIT_OK;
  db->close();

  // A rows file short of some rows (a full disk) ends the run before anything of the listing
  // is printed: the flush shows the failure of the last buffered rows too.
  const bool written = std::fflush(rows.get()) == 0 && !std::ferror(rows.get());
  if (rows.reset() != 0 || !written)
    return report(EXIT_FAILED, "%s\n", "Could not write to temp file");
  print_listing_header(how, scanned.by_width);
  if (rows_sorted(spec)) sort_and_cut(spec, rows_file.path(), tmp_dir);

  unique_file back = unique_file::open(rows_file.path(), "r");
  if (!back) return report(EXIT_FAILED, "%s\n", "Could not open temp file");
  if (spec.page_after || spec.page_before) return navigate(spec, back.get());
  const int printed = print_page(spec, back.get(), how, scanned.by_width, scanned.rows);
  back.reset();
  print_listing_count(how, printed);
  return printed > 0 ? EXIT_ROWS_PRINTED : EXIT_OK;
}
