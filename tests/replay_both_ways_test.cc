// The rebuild applies each logged record in its own process as the record's program would: one
// generated log, replayed by running each record's program (as the rebuild once did, with mru and
// mrt from the record and MRweb unset) and by tqRestore, gives the same database record for
// record, the same MRNUMBER and the same messages on each stream.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "log_replay.h"
#include "paths.h"
#include "process.h"
#include "text_lines.h"

namespace {

// A log that every replayed program appears in, with its refusals and odd cases.
class log_writer {
 public:
  // One record at the next time stamp (January 2026, so that no stamp is the clock's).
  void add(const std::string& user, const std::string& rest, const std::string& text = "") {
    ++n_;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "01/%02d/26 %02d:%02d:%02d", 1 + n_ / 3600 % 28,
                  n_ / 60 % 60, n_ % 60, n_ % 60);
    times_.insert(stamp);
    add_as(std::string(stamp) + " " + user + " " + rest, text);
  }
  // A header line written as it stands.
  void add_as(const std::string& header, const std::string& text = "") {
    log_ += header + "\n" + text;
  }
  const std::string& text() const { return log_; }
  const std::set<std::string>& times() const { return times_; }

 private:
  int n_ = 0;
  std::string log_;
  std::set<std::string> times_;
};

std::string generated_log(std::set<std::string>* times) {
  log_writer w;
  const std::string long_user(300, 'u');
  // Before the first registration: no database and no MRNUMBER yet.
  w.add("ann", "tqMove 1 Open early");
  w.add("ann", "tqRerank 1 4");
  w.add("ann", "tqAddon 1 ", "early text\n.\n");
  w.add("ann", "tqAllot -help");
  w.add("ann", "tqLink 1 2");
  w.add_as("   ");                                                    // a blank line
  w.add_as("01/01/26 00:00:01 ann tqLodge", "passed over\n_EOF_\n");  // incomplete headers
  w.add_as("01/01/26 00:00:02 ann tqMove 2");
  w.add("ann", "tqLodge 3 Printer  \"jams\" back\\slash 'q' \\n not a newline",
        "first line\n  100% \\n back\\slash \"quoted\"\n.\ndot above\r\nlast\n_EOF_\n");
  w.add("bob", "tqLodge 0 Zero priority", "refused\n_EOF_\n");
  w.add("bob", "tqLodge x5 Word priority", "refused\n_EOF_\n");
  w.add("bob", "tqLodge -help", "usage\n_EOF_\n");
  w.add_as("2026-01-02 10:00:00 carl tqLodge 2 Bad time", "clock\n_EOF_\n");
  w.add(long_user, "tqLodge 4 Long user", "_EOF_\n");
  w.add("dora", "tqLodge 1 Fourth", "four\n_EOF_\n");
  w.add("ed", "tqMove 1 Closed fixed \"roller\"; `touch y`");
  w.add("ed", "tqAllot 1 bob");  // closed
  w.add("ed", "tqMove 1 Open ");
  w.add("ed", "tqAllot 1 bob carl");
  w.add("ed", "tqAllot 1 bob dave");  // bob twice
  w.add("ed", "tqUnallot 1 erin bob");
  w.add("ed", "tqUnallot 1 nobody");
  w.add("fay", "tqRelies 2 1 3");
  w.add("fay", "tqMove 2 Closed");  // 1 and 3 are open
  w.add("fay", "tqMove 1 Closed");
  w.add("fay", "tqMove 3 Closed   two blanks");
  w.add("fay", "tqMove 2 Closed now");
  w.add("gus", "tqLink 2 1");
  w.add("gus", "tqLink 9 1");
  w.add("gus", "tqLink 1 099");
  w.add_as("2026-01-03 10:00:00 gus tqLink 3 2");  // the year-first clock
  w.add("hal", "tqRerank 2 7");
  w.add("hal", "tqRerank 99 3");
  w.add("hal", "tqRerank 2");  // too few
  w.add("ivy", "tqAddon 2 ", "more text\n  \"quoted\" \\ back\\slash\n.\n");
  w.add("ivy", "tqAddon 99 ", "not there\n.\n");
  w.add("ivy", "tqAddon -help", "x\n.\n");
  w.add("ivy", "tqAddon 4 ", "\"quoted\" \\n\n.\n");
  w.add("jo", "tqReword 1 New \"title\" with back\\slash",
        "new description\n.\nfield one\nline two\n.\n_EOF_\n");
  w.add("jo", "tqReword 4 Only title", ".\n_EOF_\n");
  w.add("jo", "tqReword 99 Missing", "x\n.\n_EOF_\n");
  w.add("kim", "tqMove 4 Assigned custom state");
  w.add("kim", "tqMove 4 Bogus not in Life.cycle");
  w.add_as("01/01/26 23:00:00 " + long_user + " tqMove 4 _SOLVED_ long user");
  w.add_as("not-a-time 23:00:00 kim tqMove 4 Open bad time");
  w.add("kim", "tqRelies 4");
  w.add("kim", "tqRelies 77 1");
  w.add("kim", "tqUnallot 4");
  // A bulk of changes over registered entries and some that are not there.
  unsigned seed = 7;
  const auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  static const char* const users[] = {"ann", "bob", "carl", "dora"};
  static const char* const states[] = {"Open", "Closed", "Assigned", "_SOLVED_", "_DELETED_"};
  for (int i = 0; i < 30; ++i)
    w.add(users[next(4)], "tqLodge " + std::to_string(1 + next(5)) + " Entry " + std::to_string(i),
          "text of " + std::to_string(i) + "\n_EOF_\n");
  for (int i = 0; i < 200; ++i) {
    const std::string user = users[next(4)];
    const std::string entry = std::to_string(1 + next(40));
    switch (next(8)) {
      case 0:
        w.add(user, "tqMove " + entry + " " + states[next(5)] + " round " + std::to_string(i));
        break;
      case 1:
        w.add(user, "tqAllot " + entry + " " + users[next(4)]);
        break;
      case 2:
        w.add(user, "tqUnallot " + entry + " " + users[next(4)]);
        break;
      case 3:
        w.add(user, "tqRerank " + entry + " " + std::to_string(1 + next(9)));
        break;
      case 4:
        w.add(user, "tqAddon " + entry + " ", "added " + std::to_string(i) + "\n.\n");
        break;
      case 5:
        w.add(user, "tqRelies " + entry + " " + std::to_string(1 + next(40)));
        break;
      case 6:
        w.add(user, "tqLink " + entry + " " + std::to_string(1 + next(40)));
        break;
      default:
        w.add(user, "tqReword " + entry + " Title " + std::to_string(i), "d\n.\nf\n.\n_EOF_\n");
        break;
    }
  }
  w.add("ann", "tqFrob 1");  // stops both
  w.add("ann", "tqMove 1 Open not applied");
  *times = w.times();
  return w.text();
}

// The stored texts with every time stamp that is not one of the log's (the clock's, taken for a
// record whose time is no stamp) made the same.
record_map without_clock(record_map records, const std::set<std::string>& times) {
  static const std::regex stamp(
      "[0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]");
  for (auto& [key, bytes] : records) {
    std::string out;
    auto last = bytes.cbegin();
    for (std::sregex_iterator m(bytes.begin(), bytes.end(), stamp), end; m != end; ++m) {
      out.append(last, bytes.cbegin() + m->position());
      out += times.count(m->str()) ? m->str() : std::string("<clock>");
      last = bytes.cbegin() + m->position() + m->length();
    }
    out.append(last, bytes.cend());
    bytes = out;
  }
  return records;
}

std::size_t count_lines(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line + "\n"); at != std::string::npos;
       at = text.find(line + "\n", at + 1))
    ++n;
  return n;
}

class ReplayBothWaysTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    write_mr_file("Schema", "Severity char\nArea char\n");
    write_mr_file("Life.cycle", "Assigned\nTesting\n");
    // A Groups file with an error: tqMove prints its message at every run.
    write_project_file("Groups", "stray\nteam: ann\n");
  }

  // Replays the generated log both ways and expects the same databases, MRNUMBER, status and
  // streams (tqRestore's after what its own start prints); returns tqRestore's run.
  run_result expect_the_same_both_ways(const std::string& own_start = "");

  // Runs every record's program as a child, as the rebuild once did, with this process's
  // standard output and error going to files; returns them.
  run_result replay_by_programs(const std::string& log_path) {
    for (const auto& [name, value] : env_) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("PATH", (std::string(TQ_BIN_DIR) + ":" + env_["PATH"]).c_str(), 1);
    ::unsetenv("MRweb");
    ::unsetenv("vmrd");
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string out_path = root_ + "/children.out", err_path = root_ + "/children.err";
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(out);
    ::close(err);
    int status = 0;
    unique_file log = unique_file::open(log_path, "r");
    for (std::string line; status == 0 && read_line(log.get(), &line);) {
      if (line.find_first_not_of(' ') == std::string::npos) continue;
      const replay_step step = parse_log_header(line);
      if (step.code == TRANSACTION_UNKNOWN) {
        std::fprintf(stderr, "Cannot rebuild transaction: %s\n", step.program.c_str());
        status = 1;
        break;
      }
      if (step.argv.empty()) {
        std::fprintf(stderr, "Incomplete transaction passed over: %s\n", line.c_str());
        copy_record_text(log.get(), nullptr, step.text);
        continue;
      }
      ::setenv("mru", step.user.c_str(), 1);
      ::setenv("mrt", step.time.c_str(), 1);
      if (step.text == TEXT_NONE) {
        run_program(step.argv);
      } else {
        std::optional<child_pipe> child = child_pipe::open(step.argv, child_pipe::TO_CHILD);
        copy_record_text(log.get(), child ? child->stream() : nullptr, step.text);
        if (child) child->close();
      }
    }
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    return {status, read_file(out_path), read_file(err_path)};
  }
};

}  // namespace

TEST_F(ReplayBothWaysTest, OneProcessGivesWhatEachRecordsProgramGives) {
  const run_result restored = expect_the_same_both_ways();
  // The cases are there: messages of refusals, usage lines, registrations, the Groups error.
  for (const char* expected :
       {"There are no MRs entered as of yet.", "There are no Vireoks entered as of yet.",
        "Syntax: tqAllot", "Syntax: tqLodge", "Syntax: tqAddon", "has been closed.",
        "has already been assigned to bob.", "has not been assigned to",
        "cannot be closed until MR 3 is closed.", "MR number 9 is not in the database.",
        "Vireok number 99 is not in the database.", "User name found before first group",
        "Incomplete transaction passed over: 01/01/26 00:00:02 ann tqMove 2",
        "Cannot rebuild transaction: tqFrob"})
    EXPECT_NE(std::string::npos, restored.err.find(expected)) << expected;
  for (const char* expected : {"There are no MRs to work on.", "MR number 1 registered.",
                               "MR number 34 registered.", "MR 2 set to priority 7"})
    EXPECT_NE(std::string::npos, restored.out.find(expected)) << expected;
}

// A Schema that cannot be read is said by every program at its start, and leaves tqReword
// without custom fields.
TEST_F(ReplayBothWaysTest, UnreadableSchemaIsSaidForEveryRecordAsByItsProgram) {
  ::unlink((mr_ + "/Schema").c_str());
  ASSERT_EQ(0, ::mkdir((mr_ + "/Schema").c_str(), 0755));
  const std::string unreadable = "Could not open the MR schema file";
  const run_result restored = expect_the_same_both_ways(unreadable + "\n");
  EXPECT_LT(100u, count_lines(restored.err, unreadable));
}

run_result ReplayBothWaysTest::expect_the_same_both_ways(const std::string& own_start) {
  std::set<std::string> times;
  const std::string log = generated_log(&times);
  const std::string log_path = root_ + "/MRLOG";
  write_file(log_path, log);
  ::signal(SIGPIPE, SIG_IGN);  // a child that reads no text must not end this test
  const run_result by_programs = replay_by_programs(log_path);
  if (!file_exists(mr_ + "/MR.db")) {
    ADD_FAILURE() << "no database: " << by_programs.err;
    return {};
  }
  const record_map programs_db = read_all_records();
  const std::string programs_number = read_file(mr_ + "/MRNUMBER");
  EXPECT_GT(programs_db.size(), 300u) << by_programs.err;

  // tqRestore of the same log in place of that database.
  write_mr_file("MR.db", "");
  ::unlink((mr_ + "/MRNUMBER").c_str());
  write_mr_file("MRLOG", log);
  const run_result restored = run("tqRestore", {});
  EXPECT_EQ(by_programs.status, restored.status);
  EXPECT_EQ(without_clock(programs_db, times), without_clock(read_all_records(), times));
  EXPECT_EQ(programs_number, read_file(mr_ + "/MRNUMBER"));
  EXPECT_EQ(by_programs.out, restored.out);
  EXPECT_EQ(own_start + by_programs.err, restored.err);
  // The record without a time stamp took the clock, in both ways.
  EXPECT_NE(programs_db, without_clock(programs_db, times));
  return restored;
}
