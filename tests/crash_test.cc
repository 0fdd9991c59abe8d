// Changes cut short: every write of a changing program made to fail as on a full disk, or the
// program killed there, and files that cannot grow. Whatever happens, the next program that
// opens the database finds the entry directory as it was before the change or as the whole
// change left it (MR.db, MRLOG and MRNUMBER together), and a status of 0 means the whole change.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "entry_store.h"
#include "harness.h"

namespace {

using namespace acting_bob;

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
    // The three files byte for byte, to put the project back between runs.
    pristine_ = snapshot({"MR.db", "MRLOG", "MRNUMBER"});
  }

  std::string db_path() const { return mr_ + "/MR.db"; }
  void restore_pristine() { put_back(pristine_); }

  // A run that failed or was killed at some write: acknowledged means the whole change, a kill
  // leaves all or nothing of it, and a failure (36, with its message) leaves nothing.
  void expect_whole_or_none(const run_result& r, const project_state& before,
                            const project_state& after) {
    const project_state now = settled_state();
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

  run_result run_faulted(const change_case& c, long at, const char* mode,
                         const std::string& count) {
    env_changes env = kLogged;
    env["LD_PRELOAD"] = preload_list({"fault_shim.so"});
    if (at > 0) env["TQFAULT_AT"] = std::to_string(at);
    env["TQFAULT_MODE"] = mode;
    if (!count.empty()) env["TQFAULT_COUNT"] = count;
    return run_with(c.program, c.args, env, c.input);
  }

  mr_files pristine_;
};

}  // namespace

// For every counted write of every changing program: that write fails with ENOSPC, or the
// program is killed there.
TEST_F(CrashTest, EveryWriteFailingOrKilledLeavesTheChangeWholeOrNone) {
  for (const change_case& c : kChanges) {
    SCOPED_TRACE(c.program);
    restore_pristine();
    const project_state before = settled_state();
    const std::string count_file = root_ + "/count";
    const run_result clean = run_faulted(c, 0, "enospc", count_file);
    ASSERT_EQ(0, clean.status) << clean.err;
    const project_state after = settled_state();
    ASSERT_FALSE(before == after) << "the change changes nothing";
    const long writes = std::stol(read_file(count_file));
    ASSERT_LT(2, writes);
    for (long at = 1; at <= writes; ++at) {
      for (const char* mode : {"enospc", "kill"}) {
        SCOPED_TRACE(std::string(mode) + " at write " + std::to_string(at));
        restore_pristine();
        const run_result r = run_faulted(c, at, mode, "");
        expect_whole_or_none(r, before, after);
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
    const run_result r =
        run_command(helper_path("with_file_limit"),
                    {std::to_string(limit), program_path("tqAllot"), "1", name}, env_with(kLogged));
    const project_state now = settled_state();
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

// The moments of a change that no write call marks: gdbm writes through its memory mapping, so
// the fault shim alone never stops a change between two of its stores. The store shim counts
// gdbm's stores, makes gdbm write without the mapping, and fails the database's close or an
// open of MRNUMBER.
namespace {

class StoreCrashTest : public CrashTest {
 protected:
  run_result run_shimmed(const change_case& c, const env_changes& extra,
                         bool with_fault_shim = false) {
    env_changes env = kLogged;
    env["LD_PRELOAD"] = with_fault_shim ? preload_list({"fault_shim.so", "store_shim.so"})
                                        : preload_list({"store_shim.so"});
    return run_with(c.program, c.args, merged(env, extra), c.input);
  }

  // The number of gdbm stores of a whole run of the change, from the pristine project.
  long store_count(const change_case& c) {
    restore_pristine();
    const std::string count_file = root_ + "/stores";
    const run_result r = run_shimmed(c, {{"TQSTORE_COUNT", count_file}});
    EXPECT_EQ(0, r.status) << r.err;
    return std::stol(read_file(count_file));
  }
};

}  // namespace

// Killed right after each store of each change: the next program finds the whole change or
// none of it. tqLodge, tqScan -u and tqAllot with two names store several records.
TEST_F(StoreCrashTest, AChangeKilledBetweenTwoOfItsStoresIsUndoneWhole) {
  for (const change_case& c : kChanges) {
    SCOPED_TRACE(c.program);
    restore_pristine();
    const project_state before = settled_state();
    const long stores = store_count(c);
    const project_state after = settled_state();
    ASSERT_LT(0, stores);
    if (c.program == "tqLodge" || c.program == "tqScan" || c.program == "tqAllot") {
      EXPECT_LT(1, stores) << "a change of several records";
    }
    for (long at = 1; at <= stores; ++at) {
      SCOPED_TRACE("killed after store " + std::to_string(at));
      restore_pristine();
      const run_result r = run_shimmed(c, {{"TQSTORE_KILL_AT", std::to_string(at)}});
      ASSERT_EQ(128 + SIGKILL, r.status) << r.err;
      EXPECT_TRUE(access((mr_ + "/MR.undo").c_str(), F_OK) == 0) << "stored without a rollback";
      const project_state now = settled_state();
      // The log record comes after the last store, so no kill here completes the change.
      EXPECT_TRUE(now == before) << (now == after ? "kept without its log record" : "half");
    }
  }
}

// gdbm made to write without its mapping: every write of its stores (buckets, directory,
// header) is a counted call, each one failing or killed in turn.
TEST_F(StoreCrashTest, EveryWriteOfGdbmWithoutItsMappingFailingOrKilledLeavesTheChangeWholeOrNone) {
  for (const change_case& c : kChanges) {
    SCOPED_TRACE(c.program);
    restore_pristine();
    const project_state before = settled_state();
    const std::string count_file = root_ + "/count";
    const run_result clean =
        run_shimmed(c, {{"TQSTORE_NOMMAP", "1"}, {"TQFAULT_COUNT", count_file}}, true);
    ASSERT_EQ(0, clean.status) << clean.err;
    const project_state after = settled_state();
    const long writes = std::stol(read_file(count_file));
    for (long at = 1; at <= writes; ++at) {
      for (const char* mode : {"enospc", "kill"}) {
        SCOPED_TRACE(std::string(mode) + " at write " + std::to_string(at));
        restore_pristine();
        const run_result r = run_shimmed(
            c,
            {{"TQSTORE_NOMMAP", "1"}, {"TQFAULT_AT", std::to_string(at)}, {"TQFAULT_MODE", mode}},
            true);
        expect_whole_or_none(r, before, after);
      }
    }
  }
}

// A close of the database that reports a failure may have lost stores: the change is undone
// and refused, never acknowledged.
TEST_F(StoreCrashTest, AFailedCloseOfTheDatabaseUndoesAndRefusesTheChange) {
  for (const change_case& c : kChanges) {
    SCOPED_TRACE(c.program);
    restore_pristine();
    const project_state before = settled_state();
    const run_result r = run_shimmed(c, {{"TQSTORE_CLOSE_FAIL", "1"}});
    EXPECT_EQ(36, r.status) << r.err;
    EXPECT_EQ("Could not update database\n", r.err);
    EXPECT_NE(0, access((mr_ + "/MR.undo").c_str(), F_OK)) << "rollback left for later";
    EXPECT_TRUE(settled_state() == before);
  }
}

// MRNUMBER that cannot be read when the registration writes its rollback file: the old text
// could not be put back, so nothing is stored.
TEST_F(StoreCrashTest, AnMrnumberUnreadableAtTheCommitRefusesTheRegistration) {
  const change_case lodge = kChanges[7];
  ASSERT_EQ("tqLodge", lodge.program);
  const project_state before = settled_state();
  const run_result r = run_shimmed(lodge, {{"TQSTORE_OPEN_FAIL", "MRNUMBER:1"}});
  EXPECT_EQ(36, r.status) << r.err;
  EXPECT_EQ("Could not update database\n", r.err);
  EXPECT_EQ("", r.out);
  EXPECT_TRUE(settled_state() == before);
}

// The log record cut short at every length, as when the disk fills during its one write: the
// change is undone and refused, MRLOG cut back to where it was; a whole record keeps it.
TEST_F(CrashTest, ALogRecordCutShortAtAnyLengthUndoesTheChange) {
  const change_case rerank = kChanges[6];
  ASSERT_EQ("tqRerank", rerank.program);
  const project_state before = settled_state();
  ASSERT_EQ(0, run_with(rerank.program, rerank.args, kLogged).status);
  const project_state after = settled_state();
  ASSERT_LT(before.log.size(), after.log.size());
  int refused = 0;
  for (std::size_t limit = before.log.size(); limit <= after.log.size(); ++limit) {
    SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes");
    restore_pristine();
    std::vector<std::string> args = {std::to_string(limit), program_path(rerank.program)};
    args.insert(args.end(), rerank.args.begin(), rerank.args.end());
    const run_result r = run_command(helper_path("with_file_limit"), args, env_with(kLogged));
    const project_state now = settled_state();
    if (r.status == 0) {
      EXPECT_TRUE(now == after) << "acknowledged but not whole";
    } else {
      ++refused;
      EXPECT_EQ(36, r.status) << r.err;
      EXPECT_TRUE(now == before) << "a cut record left something: " << r.err;
    }
  }
  EXPECT_EQ(static_cast<int>(after.log.size() - before.log.size()), refused);
}
