// A project under load: about fifty entries, then sixteen workers at once, each running fifty
// random changing commands one after the other with logging on, as the web front end does for
// many users. Shared by the concurrency test, which checks the database and the log the load
// leaves, and the log fidelity test, which rebuilds the database from that log.
#pragma once

#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

// One command of the load, as it was started and as it ended. Every command has a time stamp
// and user of its own, so that its log record and its history line can be told apart.
struct load_change {
  std::string program;
  std::vector<std::string> args;
  std::string input;
  std::string user;
  std::string time;
  run_result result;
};

// One MRLOG record: the header line's words, the header line, and the text lines that follow
// it (without the terminating "." or "_EOF_" line).
struct log_record {
  std::string header;
  std::vector<std::string> words;
  std::vector<std::string> text;
  bool terminated = true;
};

inline std::vector<std::string> split_blanks(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; std::getline(in, w, ' ');)
    if (!w.empty()) words.push_back(w);
  return words;
}

// Splits a log into records by the record formats: tqAddon's text ends with ".", tqLodge's
// and tqReword's with "_EOF_"; every other record is its header alone.
inline std::vector<log_record> parse_mrlog(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<log_record> records;
  for (std::size_t i = 0; i < lines.size();) {
    log_record r;
    r.header = lines[i++];
    r.words = split_blanks(r.header);
    const std::string program = r.words.size() > 3 ? r.words[3] : "";
    const char* end = program == "tqAddon"                            ? "."
                      : program == "tqLodge" || program == "tqReword" ? "_EOF_"
                                                                      : nullptr;
    if (end) {
      r.terminated = false;
      while (i < lines.size()) {
        const std::string line = lines[i++];
        if (line == end) {
          r.terminated = true;
          break;
        }
        r.text.push_back(line);
      }
    }
    records.push_back(std::move(r));
  }
  return records;
}

inline bool program_built(const std::string& program) {
  return ::access(program_path(program).c_str(), X_OK) == 0;
}

class ConcurrentLoadTest : public ProjectTest {
 protected:
  static constexpr int kWorkers = 16;
  static constexpr int kChangesEach = 50;
  static constexpr int kEntries = 50;
  static constexpr const char* kSetupTime = "01/01/26 09:00:00";

  void SetUp() override {
    ProjectTest::SetUp();
    write_mr_file("Life.cycle", "Assigned\nTesting\n");
    for (int i = 1; i <= kEntries; ++i) {
      const run_result r =
          run_with("tqLodge", {std::to_string(1 + i % 5), "Entry " + std::to_string(i)},
                   logged_as("setup", kSetupTime), "Registered for the load\n");
      ASSERT_EQ(0, r.status) << r.err;
    }
  }

  // The changing commands the load runs; those not built yet are left out of it.
  static std::vector<std::string> load_programs() {
    std::vector<std::string> programs;
    for (const char* p :
         {"tqMove", "tqAllot", "tqUnallot", "tqRerank", "tqAddon", "tqLink", "tqRelies", "tqLodge"})
      if (program_built(p)) programs.push_back(p);
    return programs;
  }

  // A random change for worker w's k-th command: a registered entry, real states, a few
  // names, remarks with blanks and quotes.
  static load_change make_change(std::mt19937& gen, const std::vector<std::string>& programs, int w,
                                 int k) {
    static const char* const states[] = {"Open",      "Closed",   "_SOLVED_", "_REQUEST_",
                                         "_DELETED_", "Assigned", "Testing"};
    static const char* const names[] = {"amy", "ben", "cal", "dee", "eve"};
    auto pick = [&gen](int n) { return static_cast<int>(gen() % static_cast<unsigned>(n)); };
    auto entry = [&] { return std::to_string(1 + pick(kEntries)); };
    load_change c;
    c.program = programs[pick(static_cast<int>(programs.size()))];
    c.user = "user" + std::to_string(w);
    auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    c.time = "02/" + two(1 + w) + "/26 10:" + two(k / 60) + ":" + two(k % 60);
    // Appended, not prefixed: g++ 12 warns falsely (-Wrestrict) on a literal before a temporary.
    std::string tag = "w";
    tag += std::to_string(w);
    tag += "c";
    tag += std::to_string(k);
    if (c.program == "tqMove") {
      c.args = {entry(), states[pick(7)]};
      if (pick(3) != 0) c.args.push_back(pick(2) ? "moved by " + tag : "said \"ok\" for " + tag);
    } else if (c.program == "tqAllot") {
      c.args = {entry(), names[pick(5)]};
      if (pick(2)) c.args.push_back(names[pick(5)]);
    } else if (c.program == "tqUnallot") {
      c.args = {entry(), names[pick(5)]};
    } else if (c.program == "tqRerank") {
      c.args = {entry(), std::to_string(1 + pick(9))};
    } else if (c.program == "tqAddon") {
      c.args = {entry()};
      c.input = "note " + tag + "\n\n  indented line of " + tag + "\n";
      if (pick(2)) c.input += ".\n";
    } else if (c.program == "tqLink") {
      c.args = {entry(), entry()};
    } else if (c.program == "tqRelies") {
      c.args = {entry()};
      for (int n = pick(3); n > 0; --n) c.args.push_back(entry());
    } else {  // tqLodge
      c.args = {std::to_string(1 + pick(5)), "Title of " + tag};
      c.input = "Description of " + tag + "\nsecond line\n";
    }
    return c;
  }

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

  // Runs the whole load and returns every command with its result, worker by worker.
  std::vector<load_change> run_load(unsigned seed) {
    const std::vector<std::string> programs = load_programs();
    std::vector<std::vector<load_change>> done(kWorkers);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([this, w, seed, &programs, &done] {
        std::mt19937 gen(seed + static_cast<unsigned>(w));
        for (int k = 0; k < kChangesEach; ++k) {
          load_change c = make_change(gen, programs, w, k);
          c.result = run_with(c.program, c.args, logged_as(c.user, c.time), c.input);
          done[w].push_back(std::move(c));
        }
      });
    }
    for (std::thread& t : workers) t.join();
    std::vector<load_change> all;
    for (auto& list : done)
      for (auto& c : list) all.push_back(std::move(c));
    return all;
  }
};
