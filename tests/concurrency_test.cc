// Many users changing one project at once: every command must end with its own status and
// message (no lock timeout), entry 1's state counters must match a recount, every change must
// leave its history line and exactly one whole log record, in the order the changes were made.
#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <set>

#include "concurrent_load.h"
#include "entry_store.h"
#include "status.h"

namespace {

// Whether every line of the text matches the pattern (an empty text has no lines).
bool every_line(const std::string& text, const std::string& pattern) {
  if (!text.empty() && text.back() != '\n') return false;
  const std::regex re(pattern);
  for (const std::string& line : lines_of(text))
    if (!std::regex_match(line, re)) return false;
  return true;
}

std::string quoted(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The names of a tqAllot or tqUnallot that its messages say it left alone.
std::multiset<std::string> names_left(const load_change& c) {
  std::multiset<std::string> left;
  const std::regex re(R"(MR number \S+ has (?:already|not) been assigned to (.*)\.)");
  for (const std::string& line : lines_of(c.result.err)) {
    std::smatch m;
    if (std::regex_match(line, m, re)) left.insert(m[1]);
  }
  return left;
}

// The ending a command may have under load: its own success, or one of its own refusals.
std::string judge_outcome(const load_change& c) {
  const run_result& r = c.result;
  const std::string e = c.args.empty() ? "" : quoted(c.args[0]);
  const std::string closed = "MR number " + e +
                             " has been closed\\.\nPlease reopen it if more work needs to be "
                             "done on it\\.\n";
  bool ok = false;
  if (c.program == "tqMove") {
    ok = (r.status == 0 && r.err.empty()) ||
         (r.status == EXIT_REJECTED && c.args[1] == "Closed" && !r.err.empty() &&
          every_line(r.err,
                     "\\* Error \\* MR " + e + " cannot be closed until MR \\d+ is closed\\."));
  } else if (c.program == "tqAllot" || c.program == "tqUnallot") {
    const std::string word = c.program == "tqAllot" ? "already" : "not";
    ok = (r.status == 0 &&
          every_line(r.err, "MR number " + e + " has " + word + " been assigned to \\S+\\.")) ||
         (r.status == EXIT_REJECTED && std::regex_match(r.err, std::regex(closed)));
  } else if (c.program == "tqRerank") {
    ok = r.status == 0 && r.err.empty() &&
         r.out == "MR " + c.args[0] + " set to priority " + c.args[1] + "\n";
  } else if (c.program == "tqLodge") {
    ok = r.status == 0 && r.err.empty() && split_blanks(r.out).size() >= 3;
  } else {
    ok = r.status == 0 && r.err.empty();
  }
  if (ok) return "";
  return c.program + " " + testing::PrintToString(c.args) + " ended with " +
         std::to_string(r.status) + ": " + r.err + r.out;
}

// The header line that the change's record must have, and the text lines after it; nullopt
// when the change may not leave a record.
std::optional<log_record> expected_record(const load_change& c) {
  if (c.result.status != 0) return std::nullopt;
  std::vector<std::string> words = c.args;
  if (c.program == "tqMove" && words.size() == 2) words.push_back("New state entered");
  if (c.program == "tqAllot" || c.program == "tqUnallot") {
    const std::multiset<std::string> left = names_left(c);
    words = {c.args[0]};
    for (std::size_t i = 1; i < c.args.size(); ++i)
      if (!left.count(c.args[i])) words.push_back(c.args[i]);
    if (words.size() == 1) return std::nullopt;  // nothing changed, nothing logged
  }
  log_record r;
  r.header = c.time + " " + c.user + " " + c.program;
  for (const std::string& w : words) r.header += " " + w;
  if (c.program == "tqAddon") r.header += " ";
  r.words = split_blanks(r.header);
  if (c.program == "tqAddon" || c.program == "tqLodge")
    for (const std::string& line : lines_of(c.input))
      if (line != ".") r.text.push_back(line);
  return r;
}

bool writes_history(const std::string& program) {
  return program == "tqMove" || program == "tqAllot" || program == "tqUnallot" ||
         program == "tqRerank" || program == "tqAddon" || program == "tqReword";
}

std::map<std::string, int> scan_counts(const std::string& out) {
  std::map<std::string, int> counts;
  const std::regex re(R"(Number of (Open|Closed|Deleted|Solved|Request): (-?\d+))");
  for (const std::string& line : lines_of(out)) {
    std::smatch m;
    if (std::regex_match(line, m, re)) counts[m[1]] = std::stoi(m[2]);
  }
  return counts;
}

class ConcurrencyTest : public ConcurrentLoadTest {};

}  // namespace

TEST_F(ConcurrencyTest, SixteenWritersLoseNothingAndLogEveryChangeWhole) {
  const std::vector<load_change> changes = run_load(1);
  ASSERT_EQ(static_cast<std::size_t>(kWorkers * kChangesEach), changes.size());

  // Every command ended with its own status and message: none gave up waiting for the lock.
  int failures = 0;
  for (const load_change& c : changes) {
    const std::string verdict = judge_outcome(c);
    if (!verdict.empty() && ++failures <= 10) ADD_FAILURE() << verdict;
  }
  EXPECT_EQ(0, failures);

  // One whole record per logged change, matched by its own time stamp and user.
  const std::vector<log_record> records = parse_mrlog(mrlog());
  std::map<std::string, const log_record*> by_key;
  for (const log_record& r : records) {
    ASSERT_TRUE(r.terminated) << r.header;
    ASSERT_GE(r.words.size(), 5u) << r.header;
    if (r.words[2] == "setup") continue;
    const std::string key = r.words[0] + " " + r.words[1] + " " + r.words[2];
    EXPECT_TRUE(by_key.emplace(key, &r).second) << "two records of one change: " << r.header;
  }
  std::size_t logged_changes = 0;
  for (const load_change& c : changes) {
    SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args));
    const std::optional<log_record> want = expected_record(c);
    const auto it = by_key.find(c.time + " " + c.user);
    if (!want) {
      EXPECT_TRUE(it == by_key.end()) << it->second->header;
      continue;
    }
    ++logged_changes;
    ASSERT_TRUE(it != by_key.end()) << "no record of " << want->header;
    EXPECT_EQ(want->header, it->second->header);
    EXPECT_EQ(want->text, it->second->text);
  }
  EXPECT_EQ(logged_changes + kEntries, records.size());

  // Entry 1's counters equal the database scan's recount.
  const run_result scan = run("tqScan", {});
  ASSERT_EQ(0, scan.status) << scan.err;
  const std::map<std::string, int> counts = scan_counts(scan.out);
  ASSERT_EQ(5u, counts.size()) << scan.out;
  EXPECT_EQ(counts.at("Open"), int_field(1, FIELD_COUNT_OPEN));
  EXPECT_EQ(counts.at("Closed"), int_field(1, FIELD_COUNT_CLOSED));
  EXPECT_EQ(counts.at("Deleted"), int_field(1, FIELD_COUNT_DELETED));
  EXPECT_EQ(counts.at("Solved"), int_field(1, FIELD_COUNT_SOLVED));
  EXPECT_EQ(counts.at("Request"), int_field(1, FIELD_COUNT_REQUEST));

  // Every history slot is 51 plus the entry's history-writing changes, and the history lines
  // stand in the order of the log, each with its change's time stamp and user.
  std::map<int, std::vector<const log_record*>> history_of;
  for (const log_record& r : records)
    if (writes_history(r.words[3])) history_of[std::atoi(r.words[4].c_str())].push_back(&r);
  const record_map db = read_all_records();
  const int last = std::atoi(read_file(mr_ + "/MRNUMBER").c_str());
  EXPECT_LE(kEntries, last);
  for (int entry = 1; entry <= last; ++entry) {
    SCOPED_TRACE("entry " + std::to_string(entry));
    const std::vector<const log_record*>& lines = history_of[entry];
    const auto slot = db.find({entry, FIELD_HISTORY_SLOT});
    ASSERT_TRUE(slot != db.end());
    EXPECT_EQ(FIELD_HISTORY_FIRST + 1 + static_cast<int>(lines.size()), record_int(slot->second));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto line = db.find({entry, FIELD_HISTORY_FIRST + 1 + static_cast<int>(i)});
      ASSERT_TRUE(line != db.end()) << i;
      std::string user = lines[i]->words[2];
      user.resize(10, ' ');
      EXPECT_EQ(0u, record_text(line->second)
                        .find(lines[i]->words[0] + " " + lines[i]->words[1] + " " + user + " "))
          << record_text(line->second);
    }
  }
}

// All workers on one entry: the window between a command's check and its change is where a
// state read for the counters, or an assignee list read for the new list, can go stale.
TEST_F(ConcurrencyTest, ChangesOfOneEntryAtOnceKeepCountersAndAssignees) {
  constexpr int kRounds = 20;
  static const char* const states[] = {"Open", "_SOLVED_", "_REQUEST_", "Assigned", "Closed"};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([this, w] {
      const std::string user = "user" + std::to_string(w), name = "name" + std::to_string(w);
      for (int k = 0; k < kRounds; ++k) {
        const std::string time =
            "03/" + std::to_string(10 + w) + "/26 11:00:" + std::to_string(10 + k);
        run_with("tqMove", {"2", states[(w + k) % 5]}, logged_as(user, time));
        run_with(k % 2 ? "tqUnallot" : "tqAllot", {"3", name}, logged_as(user, time));
      }
    });
  }
  for (std::thread& t : workers) t.join();

  const std::map<std::string, int> counts = scan_counts(run("tqScan", {}).out);
  ASSERT_EQ(5u, counts.size());
  EXPECT_EQ(counts.at("Open"), int_field(1, FIELD_COUNT_OPEN));
  EXPECT_EQ(counts.at("Closed"), int_field(1, FIELD_COUNT_CLOSED));
  EXPECT_EQ(counts.at("Solved"), int_field(1, FIELD_COUNT_SOLVED));
  EXPECT_EQ(counts.at("Request"), int_field(1, FIELD_COUNT_REQUEST));

  // Every worker's last round removed its name again: the list holds nobody, and the log
  // holds one allot and one unallot per round of each worker.
  EXPECT_EQ(" ", text_field(3, FIELD_ASSIGNEES).value_or("-"));
  int allots = 0, unallots = 0;
  for (const log_record& r : parse_mrlog(mrlog())) {
    allots += r.words[3] == "tqAllot";
    unallots += r.words[3] == "tqUnallot";
  }
  EXPECT_EQ(kWorkers * kRounds / 2, allots);
  EXPECT_EQ(kWorkers * kRounds / 2, unallots);
  EXPECT_EQ(FIELD_HISTORY_FIRST + 1 + kWorkers * kRounds, int_field(3, FIELD_HISTORY_SLOT));
}

// Writers at work while tqRestore rebuilds the database, several times over: each writer waits
// for a rebuild as for any other writer and then works on the rebuilt database, so nothing it
// acknowledged is lost or renumbered, and the log still rebuilds the database record for record.
TEST_F(ConcurrencyTest, WritersDuringRebuildsWaitAndLoseNothing) {
  constexpr int kWriters = 8, kEach = 30, kRebuilds = 3;
  const std::vector<std::string> programs = load_programs();
  std::vector<std::vector<load_change>> done(kWriters);
  std::atomic<int> writing{kWriters};
  std::vector<run_result> rebuilds;
  std::thread rebuilder([&] {
    while (writing > 0 && rebuilds.size() < kRebuilds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      rebuilds.push_back(run("tqRestore", {}));
    }
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < kWriters; ++w) {
    workers.emplace_back([&, w] {
      std::mt19937 gen(40 + static_cast<unsigned>(w));
      for (int k = 0; k < kEach; ++k) {
        load_change c = make_change(gen, programs, w, k);
        c.result = run_with(c.program, c.args, logged_as(c.user, c.time), c.input);
        done[w].push_back(std::move(c));
      }
      --writing;
    });
  }
  for (std::thread& t : workers) t.join();
  rebuilder.join();
  ASSERT_FALSE(rebuilds.empty());
  for (const run_result& r : rebuilds) {
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
  }

  std::set<std::string> logged_keys;
  for (const log_record& r : parse_mrlog(mrlog())) {
    ASSERT_TRUE(r.terminated) << r.header;
    ASSERT_GE(r.words.size(), 5u) << r.header;
    logged_keys.insert(r.words[0] + " " + r.words[1] + " " + r.words[2]);
  }
  int failures = 0;
  for (const auto& list : done) {
    for (const load_change& c : list) {
      SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args));
      // A writer may give up after the usual wait for the lock, and then has done nothing.
      if (c.result.status == EXIT_FAILED && c.result.err == "Could not open database\n") continue;
      const std::string verdict = judge_outcome(c);
      if (!verdict.empty() && ++failures <= 10) ADD_FAILURE() << verdict;
      if (!expected_record(c)) continue;
      EXPECT_EQ(1u, logged_keys.count(c.time + " " + c.user)) << "acknowledged, not logged";
      if (c.program == "tqLodge") {
        // "MR number <n> registered.": the number stays the entry's.
        const std::vector<std::string> words = split_blanks(c.result.out);
        ASSERT_LE(3u, words.size()) << c.result.out;
        EXPECT_EQ(c.args[1], text_field(std::stoi(words[2]), FIELD_TITLE).value_or("-"));
      }
    }
  }
  EXPECT_EQ(0, failures);
  expect_replay_rebuilds_the_database();
}
