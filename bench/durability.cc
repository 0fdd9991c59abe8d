// durability: what making a change durable costs. Times the logged changing programs of this
// build against the same programs of a build from before changes were synced, and a logged
// tqMove against its database work with the same syncs, on a generated project.
//
// Usage: durability <program dir> <program dir before> <data dir> <rounds>
//        durability --dbwork-synced <entry>
//   <data dir>  holds n10000/inst and n10000/proj, made by gen (bench/run makes them)
//
// --dbwork-synced: the database work of a state change (a reading open, a fetch, a writing
// open, a store, the close) and the syncs that a logged change makes around it: a small file
// written and fsynced, the directory fsynced, the database synced by gdbm's close, a line
// appended to a log and fdatasynced, the small file removed.
//
// Every round runs every case SHORT_REPEATS times in turn, the programs of before and after
// alternating, so that a slow moment of the machine falls on both.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "entry_store.h"
#include "status.h"

namespace {

constexpr int SHORT_REPEATS = 20;
constexpr int CONCURRENT = 16;
const std::string SIZE = "n10000";

bool write_and_sync(const char* path, const std::string& bytes, int flags, bool data_only) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = ok && (data_only ? ::fdatasync(fd) : ::fsync(fd)) == 0;
  return ::close(fd) == 0 && ok;
}

int synced_db_work(const char* entry_text) {
  const int entry = std::atoi(entry_text);
  if (const char* vmrd = std::getenv("vmrd"))
    if (::chdir(vmrd) != 0) return report(EXIT_FAILED, "%s\n", "Could not cd to mr directory");
  std::optional<std::string> state;
  std::optional<db_handle> db = open_after_reading_state(entry, &state);
  if (!db) return report(EXIT_FAILED, "%s\n", "Could not open database");
  const char* scratch = "MR.bench";
  if (!write_and_sync(scratch, std::string(120, 'u'), O_TRUNC, false))
    return report(EXIT_FAILED, "%s\n", "Could not write MR.bench");
  const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) return report(EXIT_FAILED, "%s\n", "Could not sync .");
  ::close(dir);
  db_replace_field(*db, entry, FIELD_STATE, state.value_or("Open"));
  // gdbm's close syncs the database.
  if (db->close() != 0) return report(EXIT_FAILED, "%s\n", "Could not close database");
  if (!write_and_sync("MRLOG.bench", "12/21/26 20:00:00 bench tqMove 1 Open a line\n", O_APPEND,
                      true))
    return report(EXIT_FAILED, "%s\n", "Could not append MRLOG.bench");
  ::unlink(scratch);
  return EXIT_OK;
}

// The seconds that the commands took, all at once or one after another; -1 when one failed.
double run(const std::vector<command>& cs, bool together) {
  const double t0 = now();
  bool failed = false;
  if (together) {
    std::vector<pid_t> pids;
    for (const command& c : cs) pids.push_back(start_command(c));
    for (pid_t p : pids) failed = finish(p) != 0 || failed;
  } else {
    for (const command& c : cs) failed = finish(start_command(c)) != 0 || failed;
  }
  return failed ? -1 : now() - t0;
}

struct bench_case {
  std::string name;
  std::string reference;  // "" for none
  double target = 0;      // the highest ratio to the reference allowed, 0 for none
  int repeats = SHORT_REPEATS;
  std::function<std::vector<command>(int)> commands;  // none: the runs of `same_as`
  std::string same_as;
  bool together = false;
  std::vector<double> seconds;
  int failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--dbwork-synced") == 0) return synced_db_work(argv[2]);
  if (argc != 5) {
    std::fprintf(stderr,
                 "Syntax: %s <program dir> <program dir before> <data dir> <rounds>\n"
                 "        %s --dbwork-synced <entry>\n",
                 argv[0], argv[0]);
    return EXIT_REJECTED;
  }
  const std::string after = argv[1], before = argv[2], root = std::string(argv[3]) + "/" + SIZE;
  const int rounds = std::max(1, std::atoi(argv[4]));
  const std::string self = argv[0];
  const std::string project = root + "/proj";
  std::map<std::string, std::string> web_env = {{"PATH", "/usr/bin:/bin"},
                                                {"KXMASTER", project},
                                                {"KXI", root + "/inst"},
                                                {"USERNAME", "bench"},
                                                {"mru", "bench"},
                                                {"mrt", "12/21/26 20:00:00"},
                                                {"MRweb", "1"}};
  changeable_entries changeable(root + "/changeable");
  if (changeable.empty())
    return report(EXIT_FAILED, "durability: no project in %s\n", root.c_str());
  const std::string description = root + "/lodge.txt";
  if (std::FILE* f = std::fopen(description.c_str(), "w")) {
    std::fputs("An entry registered by the benchmark.\nIts second line.\n", f);
    std::fclose(f);
  }
  auto entry = [&]() { return std::to_string(changeable.next()); };

  std::vector<bench_case> cases;
  auto add = [&](const std::string& name, const std::string& reference, double target,
                 std::function<std::vector<command>(int)> commands) {
    bench_case c;
    c.name = name;
    c.reference = reference;
    c.target = target;
    c.commands = std::move(commands);
    cases.push_back(std::move(c));
  };
  auto one = [](std::vector<std::string> args, const std::map<std::string, std::string>& env,
                const std::string& input = "") {
    command c;
    c.argv = std::move(args);
    c.env = env;
    c.input = input;
    return std::vector<command>{c};
  };
  for (const auto& [suffix, bin] :
       {std::pair<std::string, std::string>{"", after}, {" before", before}}) {
    const bool now_case = suffix.empty();
    const std::string b = bin;
    add("tqMove" + suffix, now_case ? "tqMove before" : "", now_case ? 1.5 : 0, [&, b](int n) {
      return one({b + "/tqMove", entry(), n % 2 ? "Review" : "Testing", "benchmark"}, web_env);
    });
    add("tqAllot" + suffix, now_case ? "tqAllot before" : "", 0, [&, b](int n) {
      return one({b + "/tqAllot", entry(), "bench" + std::to_string(n)}, web_env);
    });
    add("tqLodge" + suffix, now_case ? "tqLodge before" : "", 0, [&, b](int) {
      return one({b + "/tqLodge", "3", "Registered by the benchmark"}, web_env, description);
    });
    for (int together = 0; together < 2; ++together) {
      add(std::string(together ? "16 tqMove at once" : "16 tqMove one after another") + suffix,
          together ? "16 tqMove one after another" + suffix : "", together ? 1.5 : 0,
          [&, b](int n) {
            std::vector<command> cs;
            for (int i = 0; i < CONCURRENT; ++i)
              cs.push_back(
                  one({b + "/tqMove", entry(), (n + i) % 2 ? "Review" : "Testing", "benchmark"},
                      web_env)[0]);
            return cs;
          });
      cases.back().repeats = 3;
      cases.back().together = together;
    }
  }
  std::map<std::string, std::string> floor_env = web_env;
  floor_env["vmrd"] = project + "/MR";
  add("database work of a state change, synced", "", 0, [&](int) {
    return one({self, "--dbwork-synced", entry()}, floor_env);
  });
  // tqMove against it too: a row takes one reference, so a second row with tqMove's runs.
  add("tqMove (against the synced database work)", "database work of a state change, synced", 0,
      nullptr);
  cases.back().same_as = "tqMove";

  int run_number = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int repeat = 0; repeat < SHORT_REPEATS; ++repeat) {
      for (bench_case& c : cases) {
        if (repeat >= c.repeats || !c.commands) continue;
        const double s = run(c.commands(run_number++), c.together);
        if (s < 0)
          ++c.failures;
        else
          c.seconds.push_back(s);
      }
    }
  }

  for (bench_case& c : cases) {
    if (c.same_as.empty()) continue;
    for (const bench_case& r : cases) {
      if (r.name != c.same_as) continue;
      c.seconds = r.seconds;
    }
  }

  std::printf("| case | ms | ratio | to |\n|---|---:|---:|---|\n");
  std::vector<std::string> verdicts;
  for (const bench_case& c : cases) {
    const double m = median(c.seconds) * 1000;
    std::string ratio;
    if (!c.reference.empty()) {
      for (const bench_case& r : cases) {
        if (r.name != c.reference || r.seconds.empty()) continue;
        const double x = m / (median(r.seconds) * 1000);
        char text[32];
        std::snprintf(text, sizeof text, "%.2fx", x);
        ratio = text;
        if (c.target > 0) {
          char verdict[160];
          std::snprintf(verdict, sizeof verdict, "%s: %.2fx %s (target at most %.1fx)",
                        c.name.c_str(), x, c.reference.c_str(), c.target);
          verdicts.push_back(std::string(x <= c.target ? "met: " : "MISSED: ") + verdict);
        }
      }
    }
    std::printf("| %s | %.2f | %s | %s |\n", c.name.c_str(), m, ratio.c_str(), c.reference.c_str());
    if (c.failures) verdicts.push_back("FAILED RUNS: " + c.name + " " + std::to_string(c.failures));
  }
  std::printf("\n");
  for (const std::string& v : verdicts) std::printf("- %s\n", v.c_str());
  return 0;
}
