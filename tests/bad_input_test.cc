// Damaged and hostile input: a database cut short, emptied or overwritten, MRNUMBER without a
// number, project files with endless lines, NUL and binary bytes, huge texts, unreadable files.
// Every program must answer with one clear line and its status, never crash, and store nothing
// half.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

using namespace acting_bob;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// One line of error text: ends with its newline and holds no other.
bool one_line(const std::string& text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

struct command {
  std::string program;
  std::vector<std::string> args;
  std::string input;
};

// Every program that opens the database, each on an entry that exists.
std::vector<command> every_database_program() {
  return {{"tqMove", {"2", "Closed", "done"}, ""},
          {"tqAllot", {"2", "carl"}, ""},
          {"tqUnallot", {"2", "carl"}, ""},
          {"tqRerank", {"2", "7"}, ""},
          {"tqLink", {"2", "1"}, ""},
          {"tqAddon", {"2"}, "more\n"},
          {"tqReword", {"2", "New title"}, "text\n"},
          {"tqRelies", {"3", "1"}, ""},
          {"tqLodge", {"3", "four"}, "text\n"},
          {"tqPeek", {"2", "0"}, ""},
          {"tqDossier", {"2"}, ""},
          {"tqReport", {}, ""},
          {"tqScan", {"-u"}, ""}};
}

struct db_damage {
  const char* name;
  std::string (*damage)(const std::string& original);
  bool opens = false;  // gdbm opens the file and fails only when it reads a record
};

const db_damage kDamages[] = {
    {"cut to half", [](const std::string& o) { return o.substr(0, o.size() / 2); }},
    {"cut one byte short", [](const std::string& o) { return o.substr(0, o.size() - 1); }},
    {"header only", [](const std::string& o) { return o.substr(0, 64); }},
    {"a few bytes", [](const std::string& o) { return o.substr(0, 5); }},
    {"random bytes", [](const std::string& o) { return random_bytes(o.size(), 7); }},
    {"header of random bytes",
     [](const std::string& o) { return random_bytes(512, 9) + o.substr(512); }},
    // Space past gdbm's used end, as a store left it that failed to extend the file.
    {"a tail past the used space", [](const std::string& o) { return o + std::string(4096, '\0'); },
     true},
    // The header and the hash directory are whole, so the file opens; the buckets and records
    // behind them are not, so gdbm fails the fetches. Every entry used to be "not in the
    // database", and a repair overwrote them.
    {"buckets of random bytes",
     [](const std::string& o) { return o.substr(0, 8192) + random_bytes(o.size() - 8192, 11); },
     true},
};

// What a program says of a database that gdbm cannot read: tqDossier's line is its summary's
// (tqReport fails first and ends it); tqScan names the way out.
std::string damage_message(const std::string& program) {
  if (program == "tqScan")
    return "Could not open database\nMR.db is damaged: tqRestore rebuilds it from MRLOG.\n";
  return "Could not open database\n";
}

class BadInputTest : public ProjectTest {
 protected:
  std::string db_path() const { return mr_ + "/MR.db"; }
  // Registered with logging on, so that the log can rebuild them.
  void register_three() {
    for (const char* title : {"one", "two", "three"}) {
      run_result r = run_with("tqLodge", {"3", title}, kLogged, "text\n");
      ASSERT_EQ(0, r.status) << r.err;
    }
  }
  // A process ended by a signal, or by a sanitizer, never ends with one of the system's
  // statuses; checking the status and the one-line message together shows both.
  // Every program that opens the database refuses it with its one line (tqScan's two) and
  // changes neither the database nor the log.
  void expect_every_program_refuses_the_database() {
    const std::string damaged = read_file(db_path()), log = mrlog();
    for (const command& c : every_database_program()) {
      SCOPED_TRACE(c.program);
      const run_result r = run_with(c.program, c.args, kLogged, c.input);
      EXPECT_EQ(EXIT_FAILED, r.status) << r.err;
      EXPECT_EQ(damage_message(c.program), r.err);
    }
    EXPECT_EQ(damaged, read_file(db_path()));
    EXPECT_EQ(log, mrlog());
  }
  void expect_clean_failure(const run_result& r, int status, const std::string& message) {
    EXPECT_EQ(status, r.status) << r.err;
    EXPECT_EQ(message, r.err);
  }
};

}  // namespace

// A database that lost its tail used to open and then answer "absent" to every fetch beyond the
// cut, so a command reported existing entries as missing and a repair overwrote them.
TEST_F(BadInputTest, DamagedDatabaseIsRefusedAndLeftAsItIs) {
  register_three();
  const std::string original = read_file(db_path());
  const std::string log = mrlog();
  for (const db_damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    const std::string damaged = d.damage(original);
    write_file(db_path(), damaged);
    if (!d.opens) {
      EXPECT_FALSE(db_handle::open(GDBM_READER, db_path().c_str()));
      EXPECT_FALSE(db_handle::open(GDBM_WRITER, db_path().c_str()));
    }
    expect_every_program_refuses_the_database();
    EXPECT_EQ(log, mrlog());
    EXPECT_EQ("3", read_file(mr_ + "/MRNUMBER").substr(0, 1));
  }
}

// A database that a kill inside gdbm's own update left damaged (kept from a kill test), with the
// rollback file of the change that was cut short: no program can put the change back, so each
// says so and changes nothing; tqRestore rebuilds the database from the log, which holds
// exactly the acknowledged changes.
TEST_F(BadInputTest, DatabaseDamagedByAKillIsNamedAndRebuiltFromTheLog) {
  const std::string fixture = std::string(TQ_SOURCE_DIR) + "/tests/fixtures/killed_inside_gdbm/";
  for (const char* name : {"MR.db", "MR.undo", "MRLOG", "MRNUMBER"})
    write_file(mr_ + "/" + name, read_file(fixture + name));
  const std::string log = mrlog();
  expect_every_program_refuses_the_database();

  const run_result restore = run("tqRestore", {});
  EXPECT_EQ(0, restore.status) << restore.err;
  EXPECT_NE(0, access((mr_ + "/MR.undo").c_str(), F_OK));
  EXPECT_EQ(log, mrlog());
  const run_result scan = run("tqScan", {});
  EXPECT_EQ(0, scan.status) << scan.err;
  EXPECT_NE(std::string::npos, scan.out.find("Number of bad/incomplete records: 0\n"));
  const int last = std::stoi(read_file(mr_ + "/MRNUMBER"));
  EXPECT_NE(std::string::npos,
            scan.out.find("Number of entries in this database: " + std::to_string(last) + "\n"));
  EXPECT_EQ(0, run_with("tqMove", {"2", "Closed", "done"}, kLogged).status);
}

// An empty file is an empty database: a reading open fails at once, a writing open (tqLink's,
// tqReport's) finds no entry. Either way one line, and no change is made or logged.
TEST_F(BadInputTest, EmptyDatabaseGivesOneLineAndChangesNothing) {
  register_three();
  const std::string log = mrlog();
  for (const command& c : every_database_program()) {
    if (c.program == "tqLodge" || c.program == "tqScan") continue;  // they create and repair
    SCOPED_TRACE(c.program);
    write_file(db_path(), "");
    const run_result r = run_with(c.program, c.args, kLogged, c.input);
    if (c.program == "tqReport") {
      // Nothing to list, said as for any database without entries.
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_NE(std::string::npos, r.out.find("Number of entries in this report: 0\n"));
    } else {
      EXPECT_TRUE(r.status == EXIT_REJECTED || r.status == EXIT_FAILED) << r.status << r.err;
      // tqDossier's summary, printed by tqReport first, is the one that finds nothing.
      if (c.program != "tqDossier") {
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_EQ("", r.out);
      }
    }
    EXPECT_TRUE(read_all_records().empty());
    EXPECT_EQ(log, mrlog());
  }
}

TEST_F(BadInputTest, DamagedDatabaseIsRebuiltFromTheLog) {
  register_three();
  ASSERT_EQ(0, run_with("tqMove", {"2", "Closed", "done"}, kLogged).status);
  const record_map before = read_all_records();
  write_file(db_path(), read_file(db_path()).substr(0, 100));
  run_result r = run("tqRestore", {});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(before, read_all_records());
}

TEST_F(BadInputTest, MrnumberWithoutANumberIsRefusedAndNothingRegistered) {
  register_three();
  const record_map before = read_all_records();
  const std::string log = mrlog();
  for (const char* content : {"", "\n", "abc\n", "-4\n", "99999999999999999999\n", "\x01\x02"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(content)));
    write_file(mr_ + "/MRNUMBER", content);
    run_result lodge = run_with("tqLodge", {"3", "four"}, kLogged, "text\n");
    EXPECT_EQ(EXIT_FAILED, lodge.status) << lodge.err;
    EXPECT_TRUE(one_line(lodge.err)) << lodge.err;
    run_result scan = run("tqScan", {"-u"});
    EXPECT_EQ(EXIT_FAILED, scan.status) << scan.err;
    EXPECT_TRUE(one_line(scan.err)) << scan.err;
    EXPECT_EQ(before, read_all_records());
    EXPECT_EQ(log, mrlog());
    EXPECT_EQ(content, read_file(mr_ + "/MRNUMBER"));
  }
}

namespace {

// Texts that a project file written outside the system may hold.
struct bad_text {
  const char* name;
  std::string text;
};

std::vector<bad_text> bad_texts() {
  return {
      {"a line of 100000 characters", std::string(100000, 'a') + "\n"},
      {"a word of 5000 characters", "w" + std::string(5000, 'x') + " int\n"},
      {"NUL bytes", std::string("lo\0w x\0y\n\0\0\n", 12)},
      {"binary bytes", random_bytes(4096, 3) + "\n"},
      {"no final newline", "last words"},
      {"CR LF lines", "one\r\ntwo\r\n"},
  };
}

bool ended_by_signal(const run_result& r) { return r.status >= 126; }

}  // namespace

TEST_F(BadInputTest, BadSchemaEndsTheRunWithOneLineOrLoads) {
  register_three();
  const record_map before = read_all_records();
  for (const bad_text& b : bad_texts()) {
    SCOPED_TRACE(b.name);
    write_mr_file("Schema", b.text);
    const run_result enums = run("tqEnums", {});
    EXPECT_FALSE(ended_by_signal(enums)) << enums.err;
    if (enums.status == EXIT_BAD_SCHEMA) {
      EXPECT_TRUE(one_line(enums.err)) << enums.err;
      EXPECT_EQ(0u, enums.err.find("* ERROR: ")) << enums.err;
      const run_result move = run_with("tqMove", {"2", "Closed", "done"}, kLogged);
      EXPECT_EQ(EXIT_BAD_SCHEMA, move.status);
      EXPECT_EQ(enums.err, move.err);
      EXPECT_EQ(before, read_all_records());
    } else {
      EXPECT_EQ(0, enums.status) << enums.err;
    }
  }
}

TEST_F(BadInputTest, BadLifeCycleStillFindsItsStates) {
  register_three();
  for (const bad_text& b : bad_texts()) {
    SCOPED_TRACE(b.name);
    // The bad text comes first; the state on the line after it must still be found.
    write_mr_file("Life.cycle", b.text + "\nAssigned\n");
    run_result r = run_with("tqMove", {"2", "Assigned", "r"}, kLogged);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ("Assigned", text_field(2, FIELD_STATE).value_or("-"));
    r = run_with("tqMove", {"2", "Nowhere", "r"}, kLogged);
    EXPECT_EQ(EXIT_REJECTED, r.status);
    EXPECT_EQ("Nowhere is not a valid state.\n", r.err);
  }
}

TEST_F(BadInputTest, BadGroupsAndPermissionsAreReportedAndTheMoveGoesOn) {
  register_three();
  const std::set<std::string> messages = {"", "Could not open the Groups file\n",
                                          "User name found before first group definition\n",
                                          "Invalid syntax\n", "Could not find group\n"};
  for (const bad_text& b : bad_texts()) {
    for (const bool in_groups : {true, false}) {
      SCOPED_TRACE(std::string(b.name) + (in_groups ? " in Groups" : " in Permissions"));
      write_project_file("Groups", in_groups ? b.text : "staff: ann bob\n");
      write_mr_file("Permissions", in_groups ? "staff from Open to Closed\n" : b.text);
      const run_result r = run_with("tqMove", {"2", "Open", "r"}, kLogged);
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_EQ(1u, messages.count(r.err)) << r.err;
    }
  }
}

TEST_F(BadInputTest, BadLogStopsTheReplayCleanly) {
  for (const bad_text& b : bad_texts()) {
    SCOPED_TRACE(b.name);
    write_mr_file("MR.db", "");
    write_mr_file("MRLOG", kTime + " ann tqLodge 3 Before\ntext\n_EOF_\n" + b.text + "\n" + kTime +
                               " ann tqLodge 3 After\ntext\n_EOF_\n");
    const run_result r = run("tqRestore", {});
    EXPECT_FALSE(ended_by_signal(r)) << r.err;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
    EXPECT_EQ("Before", text_field(1, FIELD_TITLE).value_or("-"));
    if (r.status == 1) {
      EXPECT_TRUE(one_line(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1))) << r.err;
      EXPECT_NE(std::string::npos, r.err.find("Cannot rebuild transaction: ")) << r.err;
    }
  }
}

TEST_F(BadInputTest, BadImportFileRegistersOnlyWholeRecords) {
  register_three();
  for (const bad_text& b : bad_texts()) {
    SCOPED_TRACE(b.name);
    write_file(root_ + "/import", b.text);
    const run_result r = run("tqImport", {project_, root_ + "/import"});
    EXPECT_FALSE(ended_by_signal(r)) << r.err;
    // A header it cannot use stops the import with its line, never silently.
    if (r.status != 0) {
      EXPECT_EQ(EXIT_FAILED, r.status) << r.err;
      const std::size_t last = r.err.rfind('\n', r.err.size() - 2) + 1;
      EXPECT_EQ(0u, r.err.find("The import stopped at line ", last)) << r.err;
      EXPECT_TRUE(one_line(r.err.substr(last))) << r.err;
    }
    // Every entry that a record registered is whole: title, priority, state, registration.
    const int last = std::atoi(read_file(mr_ + "/MRNUMBER").c_str());
    for (int e = 1; e <= last; ++e) {
      EXPECT_TRUE(text_field(e, FIELD_TITLE)) << e;
      EXPECT_NE(0, int_field(e, FIELD_PRIORITY)) << e;
      EXPECT_TRUE(text_field(e, FIELD_HISTORY_FIRST)) << e;
    }
  }
}

TEST_F(BadInputTest, BadProjectListIsPassedOver) {
  for (const bad_text& b : bad_texts()) {
    SCOPED_TRACE(b.name);
    write_file(install_ + "/etc/MRprojects", b.text);
    const run_result r = run("tqraise", {install_});
    EXPECT_FALSE(ended_by_signal(r)) << r.err;
    EXPECT_EQ(1, r.status) << r.err;
  }
}

// A directory where a file is expected cannot be read, even by root.
TEST_F(BadInputTest, UnreadableProjectFilesGiveOneLine) {
  register_three();
  const record_map before = read_all_records();
  ASSERT_EQ(0, mkdir((mr_ + "/Schema").c_str(), 0755));
  run_result r = run("tqEnums", {});
  EXPECT_FALSE(ended_by_signal(r)) << r.err;
  EXPECT_TRUE(r.err.empty() || one_line(r.err)) << r.err;
  rmdir((mr_ + "/Schema").c_str());
  // Permission bits stop everybody but root.
  if (::geteuid() != 0) {
    write_mr_file("Schema", "sev enum low high\n");
    ::chmod((mr_ + "/Schema").c_str(), 0);
    r = run("tqEnums", {});
    EXPECT_EQ("Could not open the MR schema file\n", r.err);
    ::unlink((mr_ + "/Schema").c_str());
  }

  ASSERT_EQ(0, mkdir((mr_ + "/Life.cycle").c_str(), 0755));
  r = run_with("tqMove", {"2", "Assigned", "r"}, kLogged);
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("Assigned is not a valid state.\n", r.err);
  rmdir((mr_ + "/Life.cycle").c_str());
  EXPECT_EQ(before, read_all_records());

  // Groups and Permissions are only reported on: the move is made all the same.
  ASSERT_EQ(0, mkdir((project_ + "/Groups").c_str(), 0755));
  ASSERT_EQ(0, mkdir((mr_ + "/Permissions").c_str(), 0755));
  r = run_with("tqMove", {"3", "Open", "r"}, kLogged);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Could not open the Groups file\n", r.err);
  rmdir((project_ + "/Groups").c_str());
  rmdir((mr_ + "/Permissions").c_str());
  const record_map after_move = read_all_records();

  ASSERT_EQ(0, mkdir((root_ + "/import").c_str(), 0755));
  r = run("tqImport", {project_, root_ + "/import"});
  EXPECT_FALSE(ended_by_signal(r)) << r.err;
  EXPECT_NE(0, r.status);
  EXPECT_TRUE(one_line(r.err)) << r.err;
  ASSERT_EQ(0, mkdir((install_ + "/etc/MRprojects").c_str(), 0755));
  r = run("tqraise", {install_});
  EXPECT_FALSE(ended_by_signal(r)) << r.err;
  EXPECT_EQ(after_move, read_all_records());

  const std::string log = mrlog();
  ::unlink((mr_ + "/MRLOG").c_str());
  ASSERT_EQ(0, mkdir((mr_ + "/MRLOG").c_str(), 0755));
  r = run_with("tqMove", {"2", "Closed", "done"}, kLogged);
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Can't access log\n", r.err);
  const record_map moved = read_all_records();  // the change stays stored without its record
  // It opened like a file and read as empty, after the database had been deleted.
  r = run("tqRestore", {});
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not open the log file\n", r.err);
  EXPECT_EQ(moved, read_all_records());
  rmdir((mr_ + "/MRLOG").c_str());
  write_file(mr_ + "/MRLOG", log);

  const std::string number = read_file(mr_ + "/MRNUMBER");
  ::unlink((mr_ + "/MRNUMBER").c_str());
  ASSERT_EQ(0, mkdir((mr_ + "/MRNUMBER").c_str(), 0755));
  r = run_with("tqLodge", {"3", "four"}, kLogged, "text\n");
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_TRUE(one_line(r.err)) << r.err;
  r = run("tqScan", {});
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_TRUE(one_line(r.err)) << r.err;
  rmdir((mr_ + "/MRNUMBER").c_str());
  write_file(mr_ + "/MRNUMBER", number);
}

// The largest texts that reach the programs: a description of 10 MB on standard input, a title
// or remark near the system's limit for one argument (128 KB), and larger ones through the
// files that the tools turn into arguments.
TEST_F(BadInputTest, HugeTextsAreStoredWholeOrRefusedWhole) {
  std::string description;
  while (description.size() < 10 * 1000 * 1000)
    description += std::string(99, static_cast<char>('a' + description.size() % 26)) + "\n";
  run_result r = run_with("tqLodge", {"3", "huge"}, kLogged, description);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(description.size() + 53 + 2, text_field(1, FIELD_DESCRIPTION).value_or("").size());
  EXPECT_EQ(0u, text_field(1, FIELD_DESCRIPTION)->find("<! " + kTime));
  EXPECT_EQ(0, text_field(1, FIELD_DESCRIPTION)->compare(55, std::string::npos, description));

  // tqAddon holds the lock while it reads: 10 MB on its standard input, then the chain push.
  r = run_with("tqAddon", {"1"}, kLogged, description);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(description.size() + 55, text_field(1, FIELD_DESCRIPTION).value_or("").size());
  EXPECT_EQ(description.size() + 55, text_field(1, FIELD_OLDER_DESCRIPTION).value_or("").size());

  const std::string title(100 * 1000, 't'), remark(100 * 1000, 'r');
  r = run_with("tqLodge", {"3", title}, kLogged, "text\n");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(title, text_field(2, FIELD_TITLE).value_or("-"));
  r = run_with("tqMove", {"2", "Open", remark}, kLogged);
  ASSERT_EQ(0, r.status) << r.err;
  const std::string history = text_field(2, 51).value_or("-");
  EXPECT_EQ(0u, history.find(kTime + " bob        Open rrrr"));
  EXPECT_GE(HISTORY_LINE_MAX, history.size());

  // Rebuilt from the log, the huge texts come back the same.
  const record_map before = read_all_records();
  r = run("tqRestore", {});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(before, read_all_records());

  // An import record whose title is past the limit for one argument registers nothing.
  write_file(root_ + "/import", "x|3|ann|" + std::string(1000 * 1000, 'T') + "|bob\ntext\n_EOF_\n");
  r = run("tqImport", {project_, root_ + "/import"});
  EXPECT_FALSE(ended_by_signal(r)) << r.err;
  EXPECT_NE(0, r.status);
  EXPECT_EQ(before, read_all_records());
  EXPECT_EQ("2", read_file(mr_ + "/MRNUMBER").substr(0, 1));

  // A log record past the limit for one argument is applied like any other: the replay
  // passes no arguments to another program.
  write_file(mr_ + "/MRLOG", mrlog() + kTime + " ann tqMove 1 Closed " +
                                 std::string(1000 * 1000, 'R') + "\n" + kTime +
                                 " ann tqMove 1 _SOLVED_ after\n");
  r = run("tqRestore", {});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0u, text_field(1, 52).value_or("").find(kTime + " ann        Closed RRRR"));
  EXPECT_EQ("_SOLVED_", text_field(1, FIELD_STATE).value_or("-"));
}

// Report specifications of 100 KB, near the limit of one argument: a listing or one line.
TEST_F(BadInputTest, HugeReportSpecificationsListOrGiveOneLine) {
  register_three();
  auto repeat = [](const std::string& piece, std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += piece;
    return s;
  };
  const std::string specs[] = {
      "where " + repeat("priority = 1 or ", 100000) + "priority = 2",
      "where " + repeat("(", 50000) + "priority = 1" + repeat(")", 50000),
      "where summary contains \"" + std::string(100000, 'a') + "\"",
      "where summary contains \"" + repeat("ab\n", 100000) + "\"",
      "where priority = " + std::string(100000, '9'),
      repeat("prev ", 100000) + "status = Open",
      repeat(" ", 100000),
      repeat("\n", 100000),
      "order by " + repeat("descending title ", 100000),
      random_bytes(100000, 5),
  };
  const record_map before = read_all_records();
  for (const std::string& spec : specs) {
    SCOPED_TRACE(spec.substr(0, 40));
    std::string arg = spec;
    arg.erase(std::remove(arg.begin(), arg.end(), '\0'), arg.end());  // no NUL in an argument
    const run_result r = run("tqReport", {arg});
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == EXIT_REJECTED) << r.status << r.err;
    if (r.status == EXIT_REJECTED) {
      EXPECT_TRUE(one_line(r.err)) << r.err.substr(0, 200);
      EXPECT_EQ("", r.out);
    } else {
      EXPECT_EQ("", r.err);
      EXPECT_NE(std::string::npos, r.out.find("Number of entries in this report: ")) << r.out;
    }
  }
  EXPECT_EQ(before, read_all_records());
}

// The standard output on a full device: every program that writes to it ends with the write
// error and EXIT_FAILED instead of the status of a complete run, and a change it made stays
// made. Each case is run once to a file first, to show that it does write to the output.
TEST_F(BadInputTest, StandardOutputOnAFullDeviceIsAWriteErrorAndAChangeStaysMade) {
  register_three();
  write_mr_file("Schema", "sev enum low high\n");  // for tqEnums to list
  const std::map<std::string, std::string> env = env_with(kLogged);
  const std::vector<command> writers = {
      {"tqReport", {}, ""},         {"tqReport", {"where priority = 3 urgent"}, ""},
      {"tqDossier", {"2"}, ""},     {"tqPeek", {"2", "0"}, ""},
      {"tqScan", {}, ""},           {"tqEnums", {}, ""},
      {"tqArgPack", {"a b"}, ""},   {"tqArgUnpack", {"a%20b"}, ""},
      {"tqRerank", {"2", "7"}, ""}, {"tqLodge", {"3", "five"}, "text\n"}};
  for (const command& c : writers) {
    SCOPED_TRACE(c.program + (c.args.empty() ? "" : " " + c.args[0]));
    const run_result plain = run_command(program_path(c.program), c.args, env, c.input);
    EXPECT_NE("", plain.out) << plain.err;
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full",
                                     program_path(c.program)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result full = run_command("/bin/sh", args, env, c.input);
    EXPECT_EQ(EXIT_FAILED, full.status) << full.err;
    EXPECT_EQ("write error: No space left on device\n", full.err);
  }
  EXPECT_EQ(1, int_field(3, FIELD_URGENT));
  EXPECT_EQ(7, int_field(2, FIELD_PRIORITY));
  EXPECT_EQ("five", text_field(5, FIELD_TITLE).value_or(""));  // the one the full run registered
  expect_change_settled();
}

// Permission bits stop every user but root, and the suite may run as root: the program is run
// as another user, to whom the project is open but the Schema is not.
TEST_F(BadInputTest, ASchemaThatMayNotBeReadGivesOneLineToAnyUser) {
  ASSERT_EQ(0, ::chmod(root_.c_str(), 0755));  // a temporary directory is its owner's alone
  write_mr_file("Schema", "sev enum low high\n");
  ASSERT_EQ(0, ::chmod((mr_ + "/Schema").c_str(), 0));
  const run_result r = run_as_other_user(program_path("tqEnums"), {}, env_);
  ::chmod((mr_ + "/Schema").c_str(), 0644);
  EXPECT_EQ("Could not open the MR schema file\n", r.err);
  EXPECT_FALSE(ended_by_signal(r)) << r.err;
}
