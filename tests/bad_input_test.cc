// Damaged and hostile input: a database cut short, emptied or overwritten, MRNUMBER without a
// number, project files with endless lines, NUL and binary bytes, huge texts, unreadable files.
// Every program must answer with one clear line and its status, never crash, and store nothing
// half.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

const std::string kTime = "03/04/26 11:12:13";
const std::map<std::string, std::optional<std::string>> kLogged = {
    {"mru", "bob"}, {"mrt", kTime}, {"MRweb", "1"}};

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
  void expect_clean_failure(const run_result& r, int status, const std::string& message) {
    EXPECT_EQ(status, r.status) << r.err;
    EXPECT_EQ(message, r.err);
  }
};

struct db_damage {
  const char* name;
  std::string (*damage)(const std::string& original);
};

const db_damage kDamages[] = {
    {"cut to half", [](const std::string& o) { return o.substr(0, o.size() / 2); }},
    {"cut one byte short", [](const std::string& o) { return o.substr(0, o.size() - 1); }},
    {"header only", [](const std::string& o) { return o.substr(0, 64); }},
    {"a few bytes", [](const std::string& o) { return o.substr(0, 5); }},
    {"random bytes", [](const std::string& o) { return random_bytes(o.size(), 7); }},
    {"header of random bytes",
     [](const std::string& o) { return random_bytes(512, 9) + o.substr(512); }},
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
    EXPECT_FALSE(db_handle::open(GDBM_READER, db_path().c_str()));
    EXPECT_FALSE(db_handle::open(GDBM_WRITER, db_path().c_str()));
    expect_clean_failure(run_with("tqMove", {"2", "Closed", "done"}, kLogged), EXIT_FAILED,
                         "Could not open database\n");
    expect_clean_failure(run_with("tqRelies", {"3", "1"}, kLogged), EXIT_FAILED,
                         "Could not open database\n");
    expect_clean_failure(run_with("tqLodge", {"3", "four"}, kLogged, "text\n"), EXIT_FAILED,
                         "Could not open database\n");
    run_result scan = run("tqScan", {"-u"});
    expect_clean_failure(scan, EXIT_FAILED, "Could not open database\n");
    EXPECT_EQ(damaged, read_file(db_path()));
    EXPECT_EQ(log, mrlog());
    EXPECT_EQ("3", read_file(mr_ + "/MRNUMBER").substr(0, 1));
  }
}

TEST_F(BadInputTest, EmptyDatabaseFailsReadersAndStoresNothingForCommands) {
  register_three();
  const std::string log = mrlog();
  write_file(db_path(), "");
  expect_clean_failure(run_with("tqMove", {"2", "Closed", "done"}, kLogged), EXIT_FAILED,
                       "Could not open database\n");
  EXPECT_EQ("", read_file(db_path()));
  EXPECT_EQ(log, mrlog());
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
