// Writers killed at random moments while others run, as a web server that times requests out
// kills them: afterwards the database, the log and MRNUMBER are one consistent whole, every
// change acknowledged with status 0 is in both, the log's records are whole, entry 1's counters
// match the entries, and the log rebuilds the database record for record.
#include <chrono>
#include <mutex>

#include "concurrent_load.h"
#include "entry_store.h"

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
          std::map<std::string, std::string> env = env_;
          for (const auto& [name, value] : logged(c.user, c.time)) env[name] = *value;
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
