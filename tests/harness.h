// The test harness: the helpers the tests share (identities, files, records, usage lines), a
// temporary directory for a unit test, and the end-to-end fixture (a temporary installation and
// project, and a runner for the programs).
#pragma once

#include <gdbm.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

// (entry, field) -> the stored bytes, exactly as in MR.db.
using record_map = std::map<std::pair<int, int>, std::string>;

// Changes to a test's environment for one run of a program: a value sets the variable, an empty
// optional removes it.
using env_changes = std::map<std::string, std::optional<std::string>>;
// The base with the extra changes made over it (an extra one wins).
env_changes merged(env_changes base, const env_changes& extra);

// Acting as the user at the time (mru, mrt) with logging on (MRweb), as the web front end runs a
// program: the argument check, the log record.
env_changes logged_as(const std::string& user, const std::string& time);
// The same identity with logging off, as tqRestore replays: no argument check, no record.
env_changes replayed_as(const std::string& user, const std::string& time);

// The identities the tests act as, each a user at a fixed time. A test file takes one with a
// using-directive (`using namespace acting_bob;`) and has its kTime, kLogged and kReplay.
namespace acting_ann {  // register_entry's default identity
inline const std::string kTime = "01/02/26 10:00:00";
inline const env_changes kLogged = logged_as("ann", kTime);
inline const env_changes kReplay = replayed_as("ann", kTime);
}  // namespace acting_ann
namespace acting_bob {
inline const std::string kTime = "03/04/26 11:12:13";
inline const env_changes kLogged = logged_as("bob", kTime);
inline const env_changes kReplay = replayed_as("bob", kTime);
}  // namespace acting_bob
namespace acting_eve {
inline const std::string kTime = "05/06/26 07:08:09";
inline const env_changes kLogged = logged_as("eve", kTime);
inline const env_changes kReplay = replayed_as("eve", kTime);
}  // namespace acting_eve

// The opening of a block of text that a program stores for the user at the time (a
// description's, an addition's): the user's name padded or cut to 30 characters.
std::string block_header(const std::string& user, const std::string& time);

// The usage line that the program at the path prints: "Syntax: <path> <arguments>".
std::string usage_line(const std::string& path, const std::string& arguments);

// Reads every record of a gdbm file without taking the program's lock.
record_map read_records(const std::string& db_path);
// Decodes an integer record; text records lose their terminating NUL.
int record_int(const std::string& bytes);
std::string record_text(const std::string& bytes);

std::string read_file(const std::string& path);
// The file's bytes, or nothing when there is no such file.
std::optional<std::string> file_text(const std::string& path);
// The text's lines, without their newlines.
std::vector<std::string> lines_of(const std::string& text);
void write_file(const std::string& path, const std::string& content);
// The names in the directory, without "." and "..", in order (the store's names_in, sorted).
std::set<std::string> name_set(const std::string& dir);
std::string make_temp_dir(const std::string& prefix);
void remove_tree(const std::string& path);

// Runs a program with exactly the given environment, standard input and arguments; with
// kill_after_us, kills it with SIGKILL that many microseconds after its start (status 137 when
// it had not ended by then).
run_result run_command(const std::string& path, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& input = "",
                       const std::string& cwd = "", int kill_after_us = -1);

// A unit test that runs in a temporary directory of its own: made and entered before the test,
// left for the directory the test started in and removed after it.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string start_;  // where the test started
  std::string dir_;    // the temporary directory
};

// What a change may alter in the MR directory, as the next program that opens the database sees
// it: MR.db's records, MRLOG (empty when there is none) and MRNUMBER.
struct project_state {
  record_map records;
  std::string log;
  std::optional<std::string> mrnumber;
  bool operator==(const project_state& o) const {
    return records == o.records && log == o.log && mrnumber == o.mrnumber;
  }
  bool operator!=(const project_state& o) const { return !(*this == o); }
};
void PrintTo(const project_state& state, std::ostream* out);

// Files of the MR directory by name: their bytes, or nothing for a file that is not there.
using mr_files = std::map<std::string, std::optional<std::string>>;

class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs a program of the build with env_ (KXMASTER, KXI, PATH and what the test put there).
  run_result run(const std::string& program, const std::vector<std::string>& args,
                 const std::string& input = "");
  // As run, with some variables set for this run only (an empty optional removes one).
  run_result run_with(const std::string& program, const std::vector<std::string>& args,
                      const env_changes& changes, const std::string& input = "");
  // env_ with the changes made, for run_command.
  std::map<std::string, std::string> env_with(const env_changes& changes) const;

  // Writes a file of the project's MR directory (Schema, Life.cycle, ...).
  void write_mr_file(const std::string& name, const std::string& content);
  void write_project_file(const std::string& name, const std::string& content);

  // Registers an entry through tqLodge acting as `user` at `time`; returns its number.
  int register_entry(const std::string& priority, const std::string& title,
                     const std::string& description = "text\n", const std::string& user = "ann",
                     const std::string& time = acting_ann::kTime);

  // Opens the database as the next program would (as a reader, or as a registration opens it),
  // which settles a change that a killed or failed program left, and expects nothing of it left
  // over: no rollback file, no temporary MRNUMBER file.
  void expect_change_settled(int open_mode = GDBM_READER);
  // The MR directory as it is, and as it is once expect_change_settled has settled it.
  project_state current_state() const;
  project_state settled_state(int open_mode = GDBM_READER);

  // The named files of the MR directory as they are now, and put back as they were: each
  // written, or removed when it was not there, and MR.undo removed unless it is one of them.
  mr_files snapshot(const std::vector<std::string>& names) const;
  void put_back(const mr_files& files);

  // Leaves the project as a registration killed part-way through its log record leaves it: the
  // start of the record after MRLOG's acknowledged text, and the rollback file that expects the
  // whole record. Returns MRLOG as it was before.
  std::string leave_record_cut_short();

  // Store a field of MR.db, or delete it, through the store as the programs open it (under its
  // lock, with nothing logged), so that a test can give an entry any shape.
  void store_field(int entry, int field, int value);
  void store_field(int entry, int field, const std::string& text);
  void delete_field(int entry, int field);

  record_map read_all_records() const;
  std::optional<std::string> text_field(int entry, int field) const;
  int int_field(int entry, int field) const;
  std::string mrlog() const;

  std::string root_;     // everything below is inside it
  std::string install_;  // KXI: bin (sort, cut), html/tmp, cgi, etc, db
  std::string project_;  // KXMASTER
  std::string mr_;       // the project's MR directory
  std::map<std::string, std::string> env_;
};

std::string program_path(const std::string& program);
// A test helper of the build (tests/helpers): a stand-in program, the fault shim, ...
std::string helper_path(const std::string& name);

// For the checks of files a program may not read or write, which root passes: runs the program
// as nobody when the suite runs as root (tests/helpers/as_nobody), else as the suite's user.
run_result run_as_other_user(const std::string& path, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::string& input = "", const std::string& cwd = "");
// Makes the path that user's (when the suite runs as root; else it is the suite's user's
// already), so that its permission bits are what stops that user. Returns whether it could.
bool give_to_other_user(const std::string& path);

// The value of LD_PRELOAD for these libraries of the build's tests (fault_shim.so, ...): in the
// sanitizer build the sanitizer's runtime comes first, as it must.
std::string preload_list(const std::vector<std::string>& libraries);
