// The transaction log rebuilds the database exactly: after a load of concurrent changes,
// replaying MRLOG with tqRestore in a copy of the project gives the same records, byte for byte,
// as the database the changes left.
#include "concurrent_load.h"
#include "entry_store.h"

namespace {

class LogFidelityTest : public ConcurrentLoadTest {
 protected:
  // Every record of a database as dump_db prints it, one line each, in key order.
  std::string dump(const std::string& db) {
    const run_result r = run_command(std::string(TQ_BIN_DIR) + "/../tests/dump_db", {db}, env_);
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
  }

  // Replays the project's log in a copy of the project; returns the copy's MR directory.
  std::string restore_copy() {
    const std::string copy = root_ + "/copy";
    const run_result cp = run_command("/bin/cp", {"-a", project_, copy}, env_);
    EXPECT_EQ(0, cp.status) << cp.err;
    std::map<std::string, std::string> env = env_;
    env["KXMASTER"] = copy;
    const run_result r = run_command(program_path("tqRestore"), {}, env);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    return copy + "/MR";
  }

  void expect_replay_rebuilds_the_database() {
    const std::string log = mrlog();
    const std::string copy = restore_copy();
    const std::string original = dump(mr_ + "/MR.db"), rebuilt = dump(copy + "/MR.db");
    EXPECT_LT(1000u, original.size());
    // The first differing line of the two dumps names the record.
    std::istringstream a(original), b(rebuilt);
    std::string la, lb;
    int line = 0;
    while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++line;
    EXPECT_EQ(original, rebuilt) << "first difference at line " << line << ":\n  " << la << "\n  "
                                 << lb;
    EXPECT_EQ(read_records(mr_ + "/MR.db"), read_records(copy + "/MR.db"));
    EXPECT_EQ(read_file(mr_ + "/MRNUMBER"), read_file(copy + "/MRNUMBER"));
    // The replay writes nothing to the log it reads.
    EXPECT_EQ(log, read_file(copy + "/MRLOG"));
  }
};

}  // namespace

TEST_F(LogFidelityTest, ReplayOfAConcurrentLoadGivesTheSameRecords) {
  run_load(101);
  expect_replay_rebuilds_the_database();
}

// Changes that crowd one entry are where a command could store what it read before another
// command's change; the log then holds changes that replay differently.
TEST_F(LogFidelityTest, ReplayOfCrowdedChangesOfOneEntryGivesTheSameRecords) {
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([this, w] {
      const std::string user = "user" + std::to_string(w), name = "name" + std::to_string(w % 5);
      for (int k = 0; k < 12; ++k) {
        const std::string time =
            "03/" + std::to_string(10 + w) + "/26 11:00:" + std::to_string(10 + k);
        static const char* const states[] = {"Open", "_SOLVED_", "Assigned", "Closed"};
        run_with("tqMove", {"2", states[(w + k) % 4], "round " + std::to_string(k)},
                 logged(user, time));
        run_with(k % 3 ? "tqAllot" : "tqUnallot", {"3", name}, logged(user, time));
        run_with("tqRerank", {"4", std::to_string(1 + (w + k) % 9)}, logged(user, time));
        if (program_built("tqAddon"))
          run_with("tqAddon", {"5"}, logged(user, time), "from " + user + "\n");
      }
    });
  }
  for (std::thread& t : workers) t.join();
  expect_replay_rebuilds_the_database();
}
