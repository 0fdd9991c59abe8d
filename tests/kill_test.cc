// Writers killed at random moments while others run, as a web server that times requests out
// kills them: afterwards the database, the log and MRNUMBER are one consistent whole, every
// change acknowledged with status 0 is in both, the log's records are whole, entry 1's counters
// match the entries, and the log rebuilds the database record for record.
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "concurrent_load.h"
#include "entry_store.h"
#include "status.h"

namespace {

class KillTest : public ConcurrentLoadTest {
 protected:
  // The changes, each killed after a random moment of its run (or left to finish), by eight
  // workers for a bounded time.
  std::vector<load_change> run_killed_load(unsigned seed, std::chrono::milliseconds length) {
    const std::vector<std::string> programs = load_programs();
    const auto end = std::chrono::steady_clock::now() + length;
    std::vector<load_change> all;
    std::mutex all_mutex;
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
      workers.emplace_back([&, w] {
        std::mt19937 gen(seed + static_cast<unsigned>(w));
        for (int k = 0; k < 3600 && std::chrono::steady_clock::now() < end; ++k) {
          load_change c = make_change(gen, programs, w, k);
          const std::map<std::string, std::string> env = env_with(logged_as(c.user, c.time));
          // Most runs take a few milliseconds: a kill within 6 ms falls anywhere in them.
          const int kill_after = gen() % 4 == 0 ? -1 : static_cast<int>(gen() % 6000);
          c.result = run_command(program_path(c.program), c.args, env, c.input, "", kill_after);
          std::lock_guard<std::mutex> hold(all_mutex);
          all.push_back(std::move(c));
        }
      });
    }
    for (std::thread& t : workers) t.join();
    return all;
  }

  // "Number of <name>: <n>" of tqScan's report.
  static int scan_count(const std::string& report, const std::string& name) {
    const std::string label = "Number of " + name + ": ";
    const std::size_t at = report.find(label);
    return at == std::string::npos ? -1 : std::stoi(report.substr(at + label.size()));
  }
};

}  // namespace

TEST_F(KillTest, WritersKilledAtRandomLoseNoAcknowledgedChangeAndLeaveNoHalfChange) {
  const std::vector<load_change> changes = run_killed_load(7, std::chrono::milliseconds(3000));

  // The next program to open the database settles whatever the last kill left.
  expect_change_settled();

  const std::vector<log_record> records = parse_mrlog(mrlog());
  std::set<std::string> headers;
  for (const log_record& r : records) {
    EXPECT_TRUE(r.terminated) << r.header;
    // Time stamp (two words), user and program: one change's own.
    if (r.words.size() >= 4)
      headers.insert(r.words[0] + " " + r.words[1] + " " + r.words[2] + " " + r.words[3]);
  }

  int killed = 0, acknowledged = 0;
  for (const load_change& c : changes) {
    if (c.result.status == 128 + SIGKILL) ++killed;
    if (c.result.status != 0) continue;
    ++acknowledged;
    // These log every change they acknowledge (tqAllot and tqUnallot may have nothing to do).
    if (c.program == "tqAllot" || c.program == "tqUnallot") continue;
    SCOPED_TRACE(c.program + " by " + c.user + " at " + c.time);
    EXPECT_EQ(1u, headers.count(c.time + " " + c.user + " " + c.program))
        << "acknowledged, not logged";
    if (c.program == "tqLodge") {
      std::istringstream words(c.result.out);
      std::string mr, number, n;
      words >> mr >> number >> n;
      EXPECT_EQ(c.args[1], text_field(std::stoi(n), FIELD_TITLE));
    }
  }
  EXPECT_LT(10, killed);
  EXPECT_LT(10, acknowledged);

  // Entry 1's counters moved with every change that moved an entry, and only with those.
  const run_result scan = run("tqScan", {});
  ASSERT_EQ(0, scan.status) << scan.err;
  EXPECT_EQ(0, scan_count(scan.out, "bad/incomplete records"));
  EXPECT_EQ(int_field(1, FIELD_COUNT_OPEN), scan_count(scan.out, "Open"));
  EXPECT_EQ(int_field(1, FIELD_COUNT_CLOSED), scan_count(scan.out, "Closed"));
  EXPECT_EQ(int_field(1, FIELD_COUNT_DELETED), scan_count(scan.out, "Deleted"));
  EXPECT_EQ(int_field(1, FIELD_COUNT_SOLVED), scan_count(scan.out, "Solved"));
  EXPECT_EQ(int_field(1, FIELD_COUNT_REQUEST), scan_count(scan.out, "Request"));

  expect_replay_rebuilds_the_database();
}

namespace {

using namespace acting_ann;

// tqRestore killed, or one of its writes failing, at each of its counted calls in turn, on a
// project whose rebuild differs from its database and whose rollback file is of a change cut
// short (its record only partly in the log).
class RestoreKillTest : public ProjectTest {
 protected:
  // Entries registered beyond the first three: a longer replay.
  virtual int more_entries() const { return 0; }

  void SetUp() override {
    ProjectTest::SetUp();
    for (const char* title : {"First", "Second", "Third"})
      ASSERT_EQ(0, run_with("tqLodge", {"3", title}, kLogged, "text\n").status);
    for (int i = 0; i < more_entries(); ++i)
      ASSERT_EQ(0, run_with("tqLodge", {"2", "More"}, kLogged, "text\n").status);
    ASSERT_EQ(0, run_with("tqMove", {"2", "Closed", "done"}, kLogged).status);
    // Not logged: the rebuild does not have it.
    ASSERT_EQ(0, run_with("tqRerank", {"3", "9"}, replayed_as("bob", "01/03/26 10:00:00")).status);
    leave_record_cut_short();
    pristine_ = snapshot({"MR.db", "MRLOG", "MRNUMBER", "MR.undo"});
  }

  void restore_pristine() {
    remove_rebuilds();
    put_back(pristine_);
  }

  std::vector<std::string> rebuilds() const {
    std::vector<std::string> names;
    for (const std::string& name : name_set(mr_))
      if (name.rfind("rebuild.", 0) == 0) names.push_back(name);
    return names;
  }
  void remove_rebuilds() {
    for (const std::string& name : rebuilds()) remove_tree(mr_ + "/" + name);
  }

  // The project as the next program to open the database finds it.
  std::string settled_state() {
    const project_state settled = ProjectTest::settled_state();
    std::string state = settled.log + "|" + settled.mrnumber.value_or("-");
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on a literal before a
    // temporary.
    for (const auto& [key, bytes] : settled.records) {
      state += "|";
      state += std::to_string(key.first);
      state += ".";
      state += std::to_string(key.second);
      state += "=";
      state += bytes;
    }
    for (const std::string& name : rebuilds()) EXPECT_NE("rebuild.done", name);
    return state;
  }

  run_result restore_faulted(long at, const char* mode, const std::string& count) {
    env_changes env = {{"LD_PRELOAD", preload_list({"fault_shim.so"})},
                       {"TQFAULT_MODE", mode},
                       {"TQFAULT_SELF_ONLY", "1"}};
    if (at > 0) env["TQFAULT_AT"] = std::to_string(at);
    if (!count.empty()) env["TQFAULT_COUNT"] = count;
    return run_with("tqRestore", {}, env);
  }

  mr_files pristine_;
};

}  // namespace

TEST_F(RestoreKillTest, KilledOrFailingAtAnyStepLeavesTheOldDatabaseOrTheNewNeverAMix) {
  const std::string old_state = settled_state();
  ASSERT_NE(std::string::npos, old_state.find("Old title"));  // the rollback was applied
  restore_pristine();
  const std::string count_file = root_ + "/count";
  const run_result clean = restore_faulted(0, "kill", count_file);
  ASSERT_EQ(0, clean.status) << clean.err;
  const std::string new_state = settled_state();
  ASSERT_NE(old_state, new_state);
  ASSERT_EQ(std::string::npos, new_state.find("Old title"));
  ASSERT_EQ(std::string::npos, new_state.find("Half"));
  const long calls = std::stol(read_file(count_file));
  ASSERT_LT(4, calls);
  for (long at = 1; at <= calls; ++at) {
    for (const char* mode : {"kill", "enospc"}) {
      SCOPED_TRACE(std::string(mode) + " at call " + std::to_string(at));
      restore_pristine();
      const run_result r = restore_faulted(at, mode, "");
      const std::string now = settled_state();
      if (r.status == 0) {
        EXPECT_TRUE(now == new_state) << "acknowledged but not in place";
      } else if (r.status == 128 + SIGKILL) {
        EXPECT_TRUE(now == old_state || now == new_state) << "a mix of the two";
      } else {
        EXPECT_EQ(EXIT_FAILED, r.status) << r.err;
        ASSERT_FALSE(r.err.empty());
        // A failure after the rebuild was sealed leaves its switch to the next program.
        const bool sealed = r.err == "Could not update database\n";
        EXPECT_TRUE(now == (sealed ? new_state : old_state)) << r.err;
      }
      // The next rebuild starts from whatever was left and leaves nothing behind.
      const run_result again = run("tqRestore", {});
      EXPECT_EQ(0, again.status) << again.err;
      EXPECT_TRUE(settled_state() == new_state);
      EXPECT_TRUE(rebuilds().empty());
    }
  }
}

namespace {

class RestoreKilledInTheReplayTest : public RestoreKillTest {
 protected:
  int more_entries() const override { return 40; }
};

}  // namespace

// Killed at random moments of a replay: the live files are untouched until the switch.
TEST_F(RestoreKilledInTheReplayTest, KilledAtRandomMomentsLeavesTheOldDatabaseOrTheNew) {
  const std::string old_state = settled_state();
  restore_pristine();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, run("tqRestore", {}).status);
  const int replay_us = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
  const std::string new_state = settled_state();
  std::mt19937 gen(3);
  int killed = 0;
  // Twelve runs, and more (up to forty) while fewer than four were killed: a load on the
  // machine that slowed the clean run lets some runs end before their moment.
  for (int run_number = 0; run_number < 12 || (killed < 4 && run_number < 40); ++run_number) {
    // Within the first half of a clean run's time, so that most runs are killed however the
    // machine's load stretches or shortens this one.
    const int kill_after = static_cast<int>(gen() % static_cast<unsigned>(replay_us / 2 + 1));
    SCOPED_TRACE("killed after " + std::to_string(kill_after) + " us");
    restore_pristine();
    const run_result r = run_command(program_path("tqRestore"), {}, env_, "", "", kill_after);
    if (r.status == 128 + SIGKILL) ++killed;
    const std::string now = settled_state();
    EXPECT_TRUE(now == (r.status == 0 ? new_state : old_state) ||
                (r.status == 128 + SIGKILL && now == new_state))
        << r.status << " " << r.err;
    const run_result again = run("tqRestore", {});
    EXPECT_EQ(0, again.status) << again.err;
    EXPECT_TRUE(settled_state() == new_state);
    EXPECT_TRUE(rebuilds().empty());
  }
  EXPECT_LE(4, killed);  // the moments fell inside the replay, not after it
}
