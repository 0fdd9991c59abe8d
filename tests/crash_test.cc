// Changes cut short: every write of a changing program made to fail as on a full disk, or the
// program killed there, and files that cannot grow. Whatever happens, the next program that
// opens the database finds the entry directory as it was before the change or as the whole
// change left it (MR.db, MRLOG and MRNUMBER together), and a status of 0 means the whole change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "entry_store.h"
#include "harness.h"

namespace {

const std::string kTime = "03/04/26 11:12:13";
const std::map<std::string, std::optional<std::string>> kLogged = {
    {"mru", "bob"}, {"mrt", kTime}, {"MRweb", "1"}};

// What a change may alter, as the next program that opens the database sees it.
struct directory_state {
  record_map records;
  std::string log;
  std::optional<std::string> mrnumber;
  bool operator==(const directory_state& o) const {
    return records == o.records && log == o.log && mrnumber == o.mrnumber;
  }
};

std::optional<std::string> file_text(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) return std::nullopt;
  return read_file(path);
}

struct change_case {
  std::string program;
  std::vector<std::string> args;
  std::string input;
};

// Every changing program, on a project where each one changes something.
const change_case kChanges[] = {
    {"tqLink", {"1", "2"}, ""},
    {"tqMove", {"2", "Closed", "done"}, ""},
    {"tqAddon", {"2"}, "more text\nand more\n"},
    {"tqReword", {"2", "New title"}, "new text\n.\n"},
    {"tqAllot", {"2", "carl", "dora"}, ""},
    {"tqUnallot", {"2", "ann"}, ""},
    {"tqRerank", {"2", "7"}, ""},
    {"tqLodge", {"4", "four"}, "a description\nof two lines\n"},
    {"tqRelies", {"2", "1"}, ""},
    {"tqScan", {"-u"}, ""},
};

class CrashTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    for (const char* title : {"one", "two", "three"})
      ASSERT_EQ(0, run_with("tqLodge", {"3", title}, kLogged, "text\n").status);
    ASSERT_EQ(0, run_with("tqAllot", {"2", "ann"}, kLogged).status);
    // A bad entry for tqScan -u to rebuild.
    {
      std::optional<db_handle> db = db_handle::open(GDBM_WRITER, db_path().c_str());
      ASSERT_TRUE(db);
      db_replace_field(*db, 3, FIELD_PRIORITY, 0);
    }
    pristine_ = files();
  }

  std::string db_path() const { return mr_ + "/MR.db"; }

  // The three files byte for byte, to put the project back between runs.
  std::vector<std::optional<std::string>> files() const {
    return {file_text(db_path()), file_text(mr_ + "/MRLOG"), file_text(mr_ + "/MRNUMBER")};
  }
  void restore_pristine() {
    const char* names[] = {"MR.db", "MRLOG", "MRNUMBER"};
    for (int i = 0; i < 3; ++i) {
      const std::string path = mr_ + "/" + names[i];
      if (pristine_[i])
        write_file(path, *pristine_[i]);
      else
        unlink(path.c_str());
    }
    unlink((mr_ + "/MR.undo").c_str());
  }

  // Opens the database as the next program would, which settles a change cut short, and reads
  // the directory. Nothing of a change in progress may be left over.
  directory_state settled_state() {
    expect_change_settled();
    return {read_all_records(), mrlog(), file_text(mr_ + "/MRNUMBER")};
  }

  run_result run_faulted(const change_case& c, long at, const char* mode,
                         const std::string& count) {
    std::map<std::string, std::optional<std::string>> env = kLogged;
    env["LD_PRELOAD"] = helper_path("fault_shim.so");
    if (at > 0) env["TQFAULT_AT"] = std::to_string(at);
    env["TQFAULT_MODE"] = mode;
    if (!count.empty()) env["TQFAULT_COUNT"] = count;
    return run_with(c.program, c.args, env, c.input);
  }

  std::vector<std::optional<std::string>> pristine_;
};

}  // namespace

// For every counted write of every changing program: that write fails with ENOSPC, or the
// program is killed there.
TEST_F(CrashTest, EveryWriteFailingOrKilledLeavesTheChangeWholeOrNone) {
#ifdef TQ_SANITIZED
  GTEST_SKIP() << "the sanitizer's runtime must come first in the preload list";
#endif
  for (const change_case& c : kChanges) {
    SCOPED_TRACE(c.program);
    restore_pristine();
    const directory_state before = settled_state();
    const std::string count_file = root_ + "/count";
    const run_result clean = run_faulted(c, 0, "enospc", count_file);
    ASSERT_EQ(0, clean.status) << clean.err;
    const directory_state after = settled_state();
    ASSERT_FALSE(before == after) << "the change changes nothing";
    const long writes = std::stol(read_file(count_file));
    ASSERT_LT(2, writes);
    for (long at = 1; at <= writes; ++at) {
      for (const char* mode : {"enospc", "kill"}) {
        SCOPED_TRACE(std::string(mode) + " at write " + std::to_string(at));
        restore_pristine();
        const run_result r = run_faulted(c, at, mode, "");
        const directory_state now = settled_state();
        if (r.status == 0) {
          EXPECT_TRUE(now == after) << "acknowledged but not whole";
        } else if (r.status == 128 + SIGKILL) {
          EXPECT_TRUE(now == before || now == after) << "half a change";
        } else {
          EXPECT_EQ(36, r.status) << r.err;
          EXPECT_TRUE(now == before) << "a failed change left something: " << r.err;
          EXPECT_FALSE(r.err.empty());
        }
      }
    }
  }
}

// Files that cannot grow past a size, as on a full disk: each run either stores its names and
// logs them, with status 0, or stores and logs nothing, with 36.
TEST_F(CrashTest, AFullDiskNeverAcknowledgesAChangeThatIsNotStored) {
  struct stat db_st, log_st;
  ASSERT_EQ(0, stat(db_path().c_str(), &db_st));
  ASSERT_EQ(0, stat((mr_ + "/MRLOG").c_str(), &log_st));
  // Room for a few changes in the larger file and none to spare in the smaller one's growth.
  const long limit = std::max<long>(db_st.st_size, log_st.st_size) + 600;
  int stored = 0, refused = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "name" + std::to_string(i) + std::string(120, 'x');
    const run_result r = run_command(helper_path("with_file_limit"),
                                     {std::to_string(limit), program_path("tqAllot"), "1", name},
                                     {{"PATH", "/usr/bin:/bin"},
                                      {"KXMASTER", project_},
                                      {"KXI", install_},
                                      {"mru", "bob"},
                                      {"mrt", kTime},
                                      {"MRweb", "1"}});
    const directory_state now = settled_state();
    const bool in_db =
        record_text(now.records.at({1, FIELD_ASSIGNEES})).find(name) != std::string::npos;
    const bool in_log = now.log.find(name) != std::string::npos;
    if (r.status == 0) {
      ++stored;
      EXPECT_TRUE(in_db && in_log) << i;
    } else {
      ++refused;
      EXPECT_EQ(36, r.status) << r.err;
      EXPECT_FALSE(in_db || in_log) << i;
    }
  }
  EXPECT_LT(0, stored);
  EXPECT_LT(0, refused);
}

// A registration killed after it renamed MRNUMBER: tqScan reads the number again once its open
// has undone the registration, so a repair makes no placeholder for the number given back.
TEST_F(CrashTest, ScanAfterAKilledRegistrationRepairsOnlyRegisteredEntries) {
#ifdef TQ_SANITIZED
  GTEST_SKIP() << "the sanitizer's runtime must come first in the preload list";
#endif
  const change_case lodge = kChanges[7];
  ASSERT_EQ("tqLodge", lodge.program);
  const std::string count_file = root_ + "/count";
  ASSERT_EQ(0, run_faulted(lodge, 0, "enospc", count_file).status);
  const long writes = std::stol(read_file(count_file));
  bool found = false;
  for (long at = 1; at <= writes && !found; ++at) {
    restore_pristine();
    run_faulted(lodge, at, "kill", "");
    found = access((mr_ + "/MR.undo").c_str(), F_OK) == 0 && read_file(mr_ + "/MRNUMBER") == "4\n";
  }
  ASSERT_TRUE(found) << "no kill left the new number behind";
  const run_result r = run_with("tqScan", {"-u"}, kLogged);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Number of entries in this database: 3\n")) << r.out;
  EXPECT_EQ("3\n", read_file(mr_ + "/MRNUMBER"));
  EXPECT_FALSE(text_field(4, FIELD_TITLE));
}
