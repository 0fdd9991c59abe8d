// Fuzzes the report language end to end: a specification scanned, parsed and compiled into a
// condition program, which is then run on a small entry of an in-memory-sized database, as
// tqReport does for each entry of its range.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "entry_store.h"
#include "fuzz_support.h"
#include "grammar_actions.h"
#include "paths.h"
#include "project.h"
#include "report_program.h"
#include "report_readers.h"
#include "report_run.h"
#include "report_settings.h"
#include "scanner_actions.h"

namespace {

std::optional<db_handle> database;

const char kSchema[] =
    "cost int\nsev enum low medium high\nseverity sev\ndue date\nnote char\nweight float\n";

// Entry 1: every kind of field the readers look at, a few history lines, a description chain.
void store_entry(db_handle& db) {
  acting_user = "ann";
  acting_time = "01/02/26 10:00:00";
  db_insert_field(db, 1, FIELD_TITLE, std::string("Printer &#34;jams&#34;"));
  db_insert_field(db, 1, FIELD_STATE, std::string("Assigned"));
  db_insert_field(db, 1, FIELD_PRIORITY, 3);
  db_insert_field(db, 1, FIELD_ASSIGNEES, std::string("bob carl"));
  db_insert_field(db, 1, FIELD_DEPENDENCIES, std::string("1 2 x"));
  db_insert_field(db, 1, FIELD_DESCRIPTION, std::string("<! 01/02/26 10:00:00 ann >\n\nnew\n"));
  db_insert_field(db, 1, FIELD_OLDER_DESCRIPTION,
                  std::string("<! 01/01/26 10:00:00 ann >\n\nold\n"));
  db_insert_field(db, 1, FIELD_HISTORY_FIRST, std::string("Open Registered"));
  acting_time = "01/03/26 11:00:00";
  db_insert_field(db, 1, FIELD_HISTORY_FIRST + 1, std::string("Assigned New state entered"));
  db_insert_field(db, 1, FIELD_HISTORY_SLOT, FIELD_HISTORY_FIRST + 2);
  db_insert_field(db, 1, FIELD_CUSTOM_BASE + 0, std::string("42"));
  db_insert_field(db, 1, FIELD_CUSTOM_BASE + 1, std::string("medium"));
  db_insert_field(db, 1, FIELD_CUSTOM_BASE + 2, std::string("03/04/26"));
  db_insert_field(db, 1, FIELD_CUSTOM_BASE + 3, std::string("a note"));
  db_insert_field(db, 1, FIELD_CUSTOM_BASE + 4, std::string("2.5"));
  db_insert_field(db, 2, FIELD_STATE, std::string("Closed"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_messages();
  // Automatic update lines go to the standard output; nobody reads them here.
  if (!std::getenv("TQ_FUZZ_VERBOSE") && !std::freopen("/dev/null", "w", stdout)) std::abort();
  master_path = fuzz::scratch_dir();
  const std::string mr = master_path + "/MR";
  if (::mkdir(mr.c_str(), 0755) != 0 || ::chdir(mr.c_str()) != 0) std::abort();
  fuzz::write_whole_file("Life.cycle", reinterpret_cast<const std::uint8_t*>("Assigned\nTesting\n"),
                         17);
  std::FILE* schema =
      fuzz::as_stream(reinterpret_cast<const std::uint8_t*>(kSchema), sizeof kSchema - 1);
  if (parse_schema_file(schema) != 0) std::abort();
  std::fclose(schema);
  {
    std::optional<db_handle> db = db_handle::open(GDBM_WRCREAT);
    if (!db) std::abort();
    store_entry(*db);
  }
  database = db_handle::open(GDBM_READER);
  if (!database) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string spec(reinterpret_cast<const char*>(data), size);
  // The driver ends the text at the first end byte, as join_spec_arguments marks it.
  spec = spec.substr(0, spec.find('\xff')) + '\xff';
  // A run of its own for every input, as tqReport makes one.
  report_run run;
  reset_report_settings(run, 2);
  set_spec_text(run, spec);
  const int parsed = parse_report_spec(run);
  if (parsed != 0 && parsed != 1) std::abort();
  if (parsed == 0) {
    if (run.settings.program) {
      // The scan's set-up for one entry, as the driver makes it.
      report_entry_values& report_entry = run.entry;
      report_entry = report_entry_values();
      report_entry.db = &*database;
      report_entry.number = 1;
      report_entry.priority = 3;
      report_entry.registration = "01/02/26 10:00:00 ann        Open Registered";
      report_entry.originator_text = report_entry.registration.substr(18, 30);
      report_entry.joined_description = "<! new >\n\nnew\n<! old >\n\nold\n";
      report_entry.title = std::string("Printer \"jams\"");
      report_entry.assignees = "bob carl";
      clear_scratch_texts(run);
      const std::size_t depth = stack_depth(run);
      report_value result;
      // A program that the parser builds never underflows.
      if (evaluate_condition(run, *run.settings.program, &result) != condition_status::ok)
        std::abort();
      // A condition leaves one value, and nothing else behind on the stack.
      if (stack_depth(run) != depth) std::abort();
      if (result.type != TYPE_INT && result.type != TYPE_FLOAT && result.type != TYPE_TEXT &&
          result.type != TYPE_ENUM && result.type != TYPE_DATE)
        std::abort();
      clear_scratch_texts(run);
    }
  }
  free_constants(run);
  return 0;
}
