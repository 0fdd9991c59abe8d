// A sync that fails (the disk reports a write it lost) or a kill at a sync: a change whose data
// may not be on the disk is never acknowledged. A failing sync undoes the change and ends with
// 36 and the store's or the log's message; a kill leaves the change whole or none.
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

using namespace acting_bob;

struct change_case {
  std::string program;
  std::vector<std::string> args;
  std::string input;
};

class SyncFailureTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    for (const char* title : {"one", "two", "three"})
      ASSERT_EQ(0, run_with("tqLodge", {"3", title}, kLogged, "text\n").status);
    store_field(3, FIELD_PRIORITY, 0);  // a bad entry for tqScan -u
    pristine_ = snapshot({"MR.db", "MRLOG", "MRNUMBER"});
  }

  run_result run_faulted(const change_case& c, long at, const char* mode,
                         const std::string& count) {
    env_changes env = kLogged;
    env["LD_PRELOAD"] = preload_list({"fault_shim.so"});
    env["TQFAULT_SYNCS"] = std::string("1");
    env["TQFAULT_MODE"] = mode;
    if (at > 0) env["TQFAULT_AT"] = std::to_string(at);
    if (!count.empty()) env["TQFAULT_COUNT"] = count;
    return run_with(c.program, c.args, env, c.input);
  }

  mr_files pristine_;
};

}  // namespace

TEST_F(SyncFailureTest, EverySyncFailingOrKilledLeavesTheChangeNoneOrWhole) {
  const change_case cases[] = {
      {"tqMove", {"2", "Closed", "done"}, ""},
      {"tqLodge", {"4", "four"}, "a description\n"},
      {"tqScan", {"-u"}, ""},  // logging off: no record, the same order otherwise
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.program);
    put_back(pristine_);
    const project_state before = settled_state();
    const std::string count_file = root_ + "/count";
    ASSERT_EQ(0, run_faulted(c, 0, "enospc", count_file).status);
    const project_state after = settled_state();
    ASSERT_NE(before, after);
    const long syncs = std::stol(read_file(count_file));
    ASSERT_LE(2, syncs) << "the change syncs too little";
    for (long at = 1; at <= syncs; ++at) {
      SCOPED_TRACE("sync " + std::to_string(at));
      put_back(pristine_);
      const run_result failed = run_faulted(c, at, "enospc", "");
      EXPECT_EQ(EXIT_FAILED, failed.status);
      EXPECT_TRUE(failed.err == "Could not update database\n" || failed.err == "Can't access log\n")
          << failed.err;
      EXPECT_EQ(before, settled_state()) << "a change whose sync failed was kept";
      put_back(pristine_);
      const run_result killed = run_faulted(c, at, "kill", "");
      EXPECT_EQ(128 + SIGKILL, killed.status);
      const project_state now = settled_state();
      EXPECT_TRUE(now == before || now == after) << "half a change";
    }
  }
}
