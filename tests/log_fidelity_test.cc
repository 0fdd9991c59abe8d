// The transaction log rebuilds the database exactly: after a load of concurrent changes,
// replaying MRLOG with tqRestore in a copy of the project gives the same records, byte for byte,
// as the database the changes left.
#include "concurrent_load.h"
#include "entry_store.h"

namespace {

class LogFidelityTest : public ConcurrentLoadTest {};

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
                 logged_as(user, time));
        run_with(k % 3 ? "tqAllot" : "tqUnallot", {"3", name}, logged_as(user, time));
        run_with("tqRerank", {"4", std::to_string(1 + (w + k) % 9)}, logged_as(user, time));
        if (program_built("tqAddon"))
          run_with("tqAddon", {"5"}, logged_as(user, time), "from " + user + "\n");
      }
    });
  }
  for (std::thread& t : workers) t.join();
  expect_replay_rebuilds_the_database();
}
