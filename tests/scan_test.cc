// tqScan end to end: the report of a plain scan, the repair with its placeholder entries and
// the recount into entry 1.
#include <gdbm.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

class ScanTest : public ProjectTest {
 protected:
  // Changes MR.db behind the programs' backs, as a damaged database would be.
  void poke(int entry, int field, const std::string* text) {
    GDBM_FILE dbf = gdbm_open((mr_ + "/MR.db").c_str(), 0, GDBM_WRITER | GDBM_NOLOCK, 0, nullptr);
    ASSERT_TRUE(dbf);
    int32_t key_parts[2] = {entry, field};
    datum key{reinterpret_cast<char*>(key_parts), sizeof key_parts};
    if (text) {
      std::string bytes = *text + '\0';
      datum value{bytes.data(), static_cast<int>(bytes.size())};
      gdbm_store(dbf, key, value, GDBM_REPLACE);
    } else {
      gdbm_delete(dbf, key);
    }
    gdbm_close(dbf);
  }
  void set_state(int entry, const std::string& state) { poke(entry, FIELD_STATE, &state); }

  // Entries 1 to 8: one in each built-in state, one in a Life.cycle state, entry 3 without a
  // priority (it is Open), and entry 8 never written.
  void make_mixed_project() {
    write_mr_file("Life.cycle", "Waiting\n");
    for (int i = 1; i <= 7; ++i) register_entry("3", "Entry " + std::to_string(i));
    set_state(2, "Closed");
    poke(3, FIELD_PRIORITY, nullptr);
    set_state(4, "_SOLVED_");
    set_state(5, "_REQUEST_");
    set_state(6, "Waiting");
    set_state(7, "_DELETED_");
    write_mr_file("MRNUMBER", "8\n");
  }

  std::string banner() const {
    return "VIREOKS SCAN UTILITY\n\nDatabase: " + project_ + "/MR/MR.db\n\n";
  }

  static std::string counts(int bad, int open, int closed, int deleted, int solved, int request,
                            int entries) {
    return "Number of bad/incomplete records: " + std::to_string(bad) +
           "\nNumber of Open: " + std::to_string(open) +
           "\nNumber of Closed: " + std::to_string(closed) +
           "\nNumber of Deleted: " + std::to_string(deleted) +
           "\nNumber of Solved: " + std::to_string(solved) +
           "\nNumber of Request: " + std::to_string(request) +
           "\n\nNumber of entries in this database: " + std::to_string(entries) + "\n";
  }
};

}  // namespace

TEST_F(ScanTest, PlainScanReportsBadEntriesAndChangesNothing) {
  make_mixed_project();
  const record_map before = read_all_records();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-u", "extra"}, {"-U"}}) {
    SCOPED_TRACE(args.empty() ? "" : args[0]);
    const run_result r = run("tqScan", args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(banner() + "Record 3 is bad...\n going on\nRecord 8 is bad...\n going on\n" +
                  counts(2, 1, 1, 1, 1, 1, 8),
              r.out);
    EXPECT_EQ(before, read_all_records());
  }
}

TEST_F(ScanTest, RepairRebuildsBadEntriesAndRecountsIntoEntryOne) {
  make_mixed_project();
  const run_result r = run_with("tqScan", {"-u"}, {{"mru", "root"}, {"mrt", "05/06/26 07:08:09"}});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  const std::string fixed = " fixing it...\nRecord rebuilt successfully\n";
  EXPECT_EQ(banner() + "Record 3 is bad...\n" + fixed + "Record 8 is bad...\n" + fixed +
                "Updating the active counts in record #1...\n\n" + counts(2, 1, 1, 3, 1, 1, 8),
            r.out);
  for (int entry : {3, 8}) {
    SCOPED_TRACE(entry);
    EXPECT_EQ("Rebuilt record", text_field(entry, FIELD_TITLE).value_or("-"));
    EXPECT_EQ(51, int_field(entry, FIELD_HISTORY_SLOT));
    EXPECT_EQ("_DELETED_", text_field(entry, FIELD_STATE).value_or("-"));
    EXPECT_EQ("Database rebuild ", text_field(entry, FIELD_DESCRIPTION).value_or("-"));
    EXPECT_EQ(1, int_field(entry, FIELD_PRIORITY));
    EXPECT_EQ("05/06/26 07:08:09 root       _DELETED_ for rebuild",
              text_field(entry, FIELD_HISTORY_FIRST).value_or("-"));
    EXPECT_EQ(" ", text_field(entry, FIELD_ASSIGNEES).value_or("-"));
    EXPECT_EQ(" ", text_field(entry, FIELD_SPARE).value_or("-"));
    EXPECT_EQ(" ", text_field(entry, FIELD_DEPENDENCIES).value_or("-"));
  }
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_OPEN));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_CLOSED));
  EXPECT_EQ(3, int_field(1, FIELD_COUNT_DELETED));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_SOLVED));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_REQUEST));

  // The rebuilt entries are good now.
  const run_result again = run("tqScan", {});
  EXPECT_EQ(banner() + counts(0, 1, 1, 3, 1, 1, 8), again.out);
}

TEST_F(ScanTest, RepairWithoutMruActsAsTheLoginUserNow) {
  register_entry("3", "One");
  write_mr_file("MRNUMBER", "2\n");
  const run_result r = run_with("tqScan", {"-u"}, {{"USERNAME", "admin"}});
  EXPECT_EQ(0, r.status) << r.err;
  const std::string line = text_field(2, FIELD_HISTORY_FIRST).value_or("-");
  ASSERT_EQ(17 + 1 + 10 + 1 + 21u, line.size()) << line;
  EXPECT_EQ(" admin      _DELETED_ for rebuild", line.substr(17));
  EXPECT_EQ('/', line[2]);
  EXPECT_EQ(':', line[11]);
}

TEST_F(ScanTest, NoEntriesGivesZeroCountsAndARepairZeroesEntryOne) {
  register_entry("3", "One");  // entry 1 counts itself as Open
  ASSERT_EQ(1, int_field(1, FIELD_COUNT_OPEN));
  write_mr_file("MRNUMBER", "0\n");
  run_result r = run("tqScan", {});
  EXPECT_EQ(banner() + counts(0, 0, 0, 0, 0, 0, 0), r.out);
  r = run("tqScan", {"-u"});
  EXPECT_EQ(
      banner() + "Updating the active counts in record #1...\n\n" + counts(0, 0, 0, 0, 0, 0, 0),
      r.out);
  EXPECT_EQ(0, int_field(1, FIELD_COUNT_OPEN));
}

TEST_F(ScanTest, VmrdChoosesTheEntriesButTheReportNamesTheProject) {
  register_entry("3", "One");
  const run_result r = run_with("tqScan", {}, {{"vmrd", mr_ + "/../MR"}});
  EXPECT_EQ(banner() + counts(0, 1, 0, 0, 0, 0, 1), r.out);
}

TEST_F(ScanTest, MissingOrBrokenFilesEndTheScan) {
  run_result r = run("tqScan", {});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("There are no entries to report on.\n", r.out);

  write_mr_file("MRNUMBER", "1\n");
  r = run("tqScan", {});
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("There are no entries entered as of yet.\n", r.err);

  r = run_with("tqScan", {}, {{"vmrd", root_ + "/nowhere"}});
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not cd to project directory\n", r.err);

  register_entry("3", "One");
  write_mr_file("MRNUMBER", "none\n");
  const record_map before = read_all_records();
  r = run("tqScan", {"-u"});
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("MRNUMBER holds no entry number\n", r.err);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(before, read_all_records());
}

TEST_F(ScanTest, HelpAndAnUnreadableDatabase) {
  run_result r = run("tqScan", {"-help"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Syntax: " + program_path("tqScan") + " <Report specification>\n", r.err);
  EXPECT_EQ("", r.out);

  write_mr_file("MRNUMBER", "1\n");
  write_mr_file("MR.db", "not a database");
  for (const char* mode : {"", "-u"}) {
    SCOPED_TRACE(mode);
    r = run("tqScan", *mode ? std::vector<std::string>{mode} : std::vector<std::string>{});
    EXPECT_EQ(EXIT_FAILED, r.status);
    EXPECT_EQ("Could not open database\nMR.db is damaged: tqRestore rebuilds it from MRLOG.\n",
              r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("not a database", read_file(mr_ + "/MR.db"));
  }
}

// A repair whose stores cannot be made (its first write fails as on a full disk) reports as
// usual, then says so and ends with 36, with nothing stored.
TEST_F(ScanTest, RepairThatCannotBeStoredEndsWithFailedAfterItsReport) {
  make_mixed_project();
  const record_map before = read_all_records();
  const run_result r = run_with(
      "tqScan", {"-u"}, {{"LD_PRELOAD", preload_list({"fault_shim.so"})}, {"TQFAULT_AT", "1"}});
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not update database\n", r.err);
  EXPECT_NE(std::string::npos, r.out.find("Record 3 is bad...\n fixing it...\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Number of entries in this database: 8\n")) << r.out;
  EXPECT_EQ(before, read_all_records());
}
