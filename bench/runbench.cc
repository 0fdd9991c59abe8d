// runbench: times the programs on generated projects and prints medians, ratios to their
// floors, entries per second and the report's peak heap, then checks the targets.
//
// Every listing is also given against the least listing, the floor program making only the
// fetches of a listing without specification with every bucket of the file cached: the least
// that this file format allows, whatever cache the store chooses.
//
// The rebuild, tqRestore of the log that gen writes beside each project (n<size>/rebuild), is
// given against rebuild_floor, which makes the same stores from the same log in one open
// without reading the database; after the rounds, the two databases that the last round left
// are checked to be the same.
//
// Usage: runbench <program dir> <bench dir> <data dir> <rounds> <size> [<size> ...]
//   <program dir>  where tqReport, tqMove, ... are
//   <bench dir>    where floor, rebuild_floor, nothing and heap_probe.so are
//   <data dir>     holds n<size>/inst, n<size>/proj and n<size>/rebuild for every size, made by
//                  gen
//
// Every round runs every case of every size once (the short ones several times), so that a
// slow moment of the machine spreads over all cases and sizes instead of spoiling one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "entry_store.h"

namespace {

const char* const WORD = "kestrel";
constexpr int SHORT_REPEATS = 20;  // runs of each short case per round
constexpr int CONCURRENT = 16;
const char* const LEAST = "least listing (floor --least)";
const char* const LISTING = "tqReport (no specification)";
const char* const SCAN_BY_KEY = "scan by key (tqScan before its whole-file check)";
const char* const REBUILD_FLOOR = "rebuild floor (rebuild_floor)";
const char* const RESTORE = "tqRestore of the log";
// A listing's peak heap may not pass this at any size: the bucket cache bounds it.
constexpr double PEAK_HEAP_MAX = 64.0 * 1024 * 1024;
// A listing's time may grow at most this much faster than the number of entries.
constexpr double GROWTH_SLACK = 1.1;
// The listings and floors of a project pass as many times a round as its entries go into this
// number: 10 times at 10,000 entries, once from 100,000 on.
constexpr int LISTING_PASS_ENTRIES = 100000;
std::string error_file = "/tmp/runbench.err";  // the standard error of every run

struct outcome {
  double seconds = 0;
  int status = -1;
};

outcome run(const command& c) {
  outcome o;
  const double t0 = now();
  o.status = finish(start_command(c, error_file));
  o.seconds = now() - t0;
  return o;
}

// Starts all at once and waits for all; the status is the first bad one, else 0.
outcome run_together(const std::vector<command>& cs) {
  outcome o;
  o.status = 0;
  const double t0 = now();
  std::vector<pid_t> pids;
  for (const command& c : cs) pids.push_back(start_command(c, error_file));
  for (pid_t p : pids) {
    const int s = finish(p);
    if (s != 0 && o.status == 0) o.status = s;
  }
  o.seconds = now() - t0;
  return o;
}

outcome run_in_turn(const std::vector<command>& cs) {
  outcome o;
  o.status = 0;
  const double t0 = now();
  for (const command& c : cs) {
    const int s = run(c).status;
    if (s != 0 && o.status == 0) o.status = s;
  }
  o.seconds = now() - t0;
  return o;
}

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

struct bench_case {
  std::string name;
  std::string reference;  // the case it is measured against ("" for none)
  double target = 0;      // the highest ratio allowed, 0 for none
  int expected_status = 0;
  int repeats = 1;
  bool per_entry = false;     // entries per second make sense
  bool once_a_round = false;  // a long case: not in a round's further listing passes
  std::string program;        // must exist for the case to run
  // The run'th run of this case; runs that change entries take a new entry each time.
  std::function<outcome(int run)> body;
  std::vector<std::string> args;  // a report case's command, run once more for its heap
  std::vector<double> seconds;
  int failures = 0;
  int last_bad_status = 0;
  std::optional<double> peak_heap;
};

std::string read_file(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

int read_highest(const std::string& project) {
  return std::atoi(read_file(project + "/MR/MRNUMBER").c_str());
}

struct size_results {
  int entries;
  std::vector<bench_case> cases;
  std::vector<std::string> checks;
};

const bench_case* find_case(const size_results& r, const std::string& name) {
  for (const bench_case& c : r.cases)
    if (c.name == name) return &c;
  return nullptr;
}

double ms(double seconds) { return seconds * 1000; }

// The number of records of a database and a digest of them that does not depend on their
// order, read under the store's lock; nullopt when it cannot be opened.
std::optional<std::pair<long, unsigned long long>> records_digest(const std::string& path) {
  std::optional<db_handle> db = db_handle::open(GDBM_READER, path.c_str());
  if (!db) return std::nullopt;
  long count = 0;
  unsigned long long sum = 0;
  for (datum key = gdbm_firstkey(db->get()); key.dptr;) {
    datum value = gdbm_fetch(db->get(), key);
    std::string bytes(key.dptr, key.dsize);
    bytes += '\0';
    if (value.dptr) bytes.append(value.dptr, value.dsize);
    std::free(value.dptr);
    sum += std::hash<std::string>()(bytes) * 0x9e3779b97f4a7c15ULL;
    ++count;
    datum next = gdbm_nextkey(db->get(), key);
    std::free(key.dptr);
    key = next;
  }
  return std::make_pair(count, sum);
}

// What the cases of one size use from round to round; it lives until the end of the run, as
// the rounds of all sizes are interleaved.
struct size_state {
  std::string root;
  std::map<std::string, std::string> base_env, web_env;
  std::string input, mr_dir;
  changeable_entries changeable;
  std::string rebuild;            // n<size>/rebuild
  std::size_t rebuild_check = 0;  // the place of the rebuild's line among the checks
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "Syntax: %s <program dir> <bench dir> <data dir> <rounds> <size>...\n",
                 argv[0]);
    return 12;
  }
  const std::string bin = argv[1], bench = argv[2], data = argv[3];
  const int rounds = std::max(1, std::atoi(argv[4]));
  std::vector<int> sizes;
  for (int i = 5; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  error_file = data + "/runbench.err";
  ::unlink(error_file.c_str());

  std::vector<size_results> all;
  std::vector<std::unique_ptr<size_state>> states;
  for (int size : sizes) {
    states.push_back(std::make_unique<size_state>());
    size_state* const st = states.back().get();
    st->root = data + "/n" + std::to_string(size);
    const std::string& root = st->root;
    const std::string project = root + "/proj";
    const int highest = read_highest(project);
    if (highest <= 0) {
      std::fprintf(stderr, "runbench: no project in %s\n", root.c_str());
      return 36;
    }
    st->base_env = {{"PATH", "/usr/bin:/bin"},
                    {"KXMASTER", project},
                    {"KXI", root + "/inst"},
                    {"USERNAME", "bench"}};
    const std::map<std::string, std::string>& base_env = st->base_env;
    // As the web front end runs the changing commands: its user and time, logging on.
    std::map<std::string, std::string>& web_env = st->web_env;
    web_env = base_env;
    web_env["mru"] = "bench";
    web_env["mrt"] = "12/21/26 20:00:00";
    web_env["MRweb"] = "1";
    st->input = root + "/addon.txt";
    const std::string& input = st->input;
    if (std::FILE* f = std::fopen(input.c_str(), "w")) {
      std::fputs("A line appended by the benchmark.\n.\n", f);
      std::fclose(f);
    }
    st->changeable = changeable_entries(root + "/changeable");
    if (st->changeable.empty()) {
      std::fprintf(stderr, "runbench: no entry to change in %s/changeable\n", root.c_str());
      return 36;
    }

    size_results results;
    results.entries = highest;
    // Every program timed is built: bench/run builds them all first.
    auto add = [&](bench_case c) {
      if (!executable(c.program)) {
        std::fprintf(stderr, "runbench: %s is not built\n", c.program.c_str());
        std::exit(36);
      }
      results.cases.push_back(std::move(c));
    };
    auto simple = [&](const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
      return [args, env](int) { return run(command{args, env, "", ""}); };
    };
    const std::string report = bin + "/tqReport", floor = bench + "/floor";
    auto report_case = [&](const std::string& name, const std::vector<std::string>& spec,
                           const std::string& reference, double target) {
      std::vector<std::string> args = {report};
      args.insert(args.end(), spec.begin(), spec.end());
      bench_case c;
      c.name = name;
      c.reference = reference;
      c.target = target;
      c.expected_status = 1;
      c.per_entry = true;
      c.program = report;
      c.body = simple(args, base_env);
      c.args = args;
      return c;
    };
    {
      bench_case c;
      c.name = LEAST;
      c.expected_status = 1;
      c.per_entry = true;
      c.program = floor;
      c.body = simple({floor, "--least"}, base_env);
      add(std::move(c));
    }
    add(report_case(LISTING, {}, LEAST, 1.2));
    add(report_case("tqReport order by title", {"order", "by", "title"}, "floor with sort", 1.0));
    add(report_case("tqReport where description contains " + std::string(WORD),
                    {"where", "description", "contains", WORD}, LISTING, 1.1));
    // A pattern that goes to the matcher, each search under the run's time budget.
    add(report_case("tqReport where description contains \"kes.rel\"",
                    {"where", "description", "contains", "\"kes.rel\""}, LISTING, 0));
    add(report_case("tqReport where age of status > 24 and priority > 2",
                    {"where", "age", "of", "status", ">", "24", "and", "priority", ">", "2"},
                    "floor with sort", 0));
    add(report_case("tqReport where summary contains " + std::string(WORD) + " nocase",
                    {"where", "summary", "contains", WORD, "nocase"}, LISTING, 1.1));
    const struct {
      const char* name;
      std::vector<std::string> options;
    } floors[] = {{"floor with sort", {"--sort"}},
                  {"floor without sort", {}},
                  {"floor with sort, no description", {"--sort", "--no-description"}},
                  {"floor without sort, no description", {"--no-description"}}};
    for (const auto& f : floors) {
      std::vector<std::string> args = {floor};
      args.insert(args.end(), f.options.begin(), f.options.end());
      bench_case c;
      c.name = f.name;
      c.reference = std::string(f.name) == "floor with sort" ? "" : "floor with sort";
      c.expected_status = 1;
      c.per_entry = true;
      c.program = floor;
      c.body = simple(args, base_env);
      add(std::move(c));
    }

    // tqScan against the scan it was before it walked every record of the file.
    const std::string scan = bin + "/tqScan", by_key = bench + "/scan_by_key";
    for (const bool whole : {false, true}) {
      bench_case c;
      c.name = whole ? "tqScan" : SCAN_BY_KEY;
      c.reference = whole ? SCAN_BY_KEY : "";
      c.per_entry = true;
      c.program = whole ? scan : by_key;
      c.body = simple({c.program}, base_env);
      add(std::move(c));
    }
    {
      const std::string a = root + "/check-scan.txt", b = root + "/check-by-key.txt";
      run(command{{scan}, base_env, "", a});
      run(command{{by_key}, base_env, "", b});
      const bool same = read_file(a) == read_file(b);
      results.checks.push_back(std::string(same ? "identical: " : "DIFFERENT: ") +
                               "tqScan = scan by key");
      ::unlink(a.c_str());
      ::unlink(b.c_str());
    }

    auto short_case = [&](const std::string& name, const std::string& program,
                          const std::string& reference, double target,
                          std::function<outcome(int)> body) {
      bench_case c;
      c.name = name;
      c.reference = reference;
      c.target = target;
      c.repeats = SHORT_REPEATS;
      c.program = program;
      c.body = std::move(body);
      add(std::move(c));
    };
    st->mr_dir = project + "/MR";
    short_case("do-nothing program", bench + "/nothing", "", 0,
               simple({bench + "/nothing"}, base_env));
    short_case("tqEnums", bin + "/tqEnums", "do-nothing program", 1.3,
               simple({bin + "/tqEnums"}, base_env));
    short_case("database work of a state change", floor, "", 0, [st, floor](int) {
      std::map<std::string, std::string> env = st->base_env;
      env["vmrd"] = st->mr_dir;
      return run(command{{floor, "--dbwork", std::to_string(st->changeable.next())}, env, "", ""});
    });
    auto move_command = [st, bin](int run_number) {
      return command{{bin + "/tqMove", std::to_string(st->changeable.next()),
                      run_number % 2 ? "Review" : "Testing", "moved by the benchmark"},
                     st->web_env,
                     "",
                     ""};
    };
    short_case("tqMove", bin + "/tqMove", "database work of a state change", 1.3,
               [move_command](int n) { return run(move_command(n)); });
    short_case("tqAllot", bin + "/tqAllot", "database work of a state change", 1.3,
               [st, bin](int n) {
                 return run(command{{bin + "/tqAllot", std::to_string(st->changeable.next()),
                                     "bench" + std::to_string(n)},
                                    st->web_env,
                                    "",
                                    ""});
               });
    short_case("tqAddon", bin + "/tqAddon", "database work of a state change", 1.3, [st, bin](int) {
      return run(command{
          {bin + "/tqAddon", std::to_string(st->changeable.next())}, st->web_env, st->input, ""});
    });
    short_case(
        "tqDossier", bin + "/tqDossier", "database work of a state change", 0, [st, bin](int) {
          return run(command{
              {bin + "/tqDossier", std::to_string(st->changeable.next())}, st->base_env, "", ""});
        });
    for (int together = 0; together < 2; ++together) {
      bench_case c;
      c.name = together ? "16 tqMove at once" : "16 tqMove one after another";
      c.reference = together ? "16 tqMove one after another" : "";
      c.target = together ? 1.5 : 0;
      c.repeats = 3;
      c.program = bin + "/tqMove";
      c.body = [move_command, together](int n) {
        std::vector<command> cs;
        for (int i = 0; i < CONCURRENT; ++i) cs.push_back(move_command(n + i));
        return together ? run_together(cs) : run_in_turn(cs);
      };
      add(std::move(c));
    }

    // The rebuild: tqRestore of the log against the same stores made without reading.
    {
      const std::string rebuild = root + "/rebuild", floor_dir = rebuild + "/floor";
      const std::string log = rebuild + "/proj/MR/MRLOG", restore = bin + "/tqRestore";
      ::mkdir(floor_dir.c_str(), 0755);
      std::map<std::string, std::string> env = base_env;
      env["KXMASTER"] = rebuild + "/proj";
      bench_case f;
      f.name = REBUILD_FLOOR;
      f.per_entry = true;
      f.once_a_round = true;
      f.program = bench + "/rebuild_floor";
      f.body = simple({f.program, log, floor_dir}, base_env);
      bench_case c;
      c.name = RESTORE;
      c.reference = REBUILD_FLOOR;
      c.target = 3.0;
      c.per_entry = true;
      c.once_a_round = true;
      c.program = restore;
      // tqRestore rebuilds only a database that is there: the first run finds a placeholder.
      const std::string placeholder = rebuild + "/proj/MR/MR.db";
      c.body = [restore, env, placeholder](int) {
        if (::access(placeholder.c_str(), F_OK) != 0)
          std::fclose(std::fopen(placeholder.c_str(), "w"));
        return run(command{{restore}, env, "", ""});
      };
      // Checked after the rounds, on what the last one left; its line keeps this place.
      st->rebuild = rebuild;
      st->rebuild_check = results.checks.size();
      results.checks.emplace_back();
      add(std::move(f));
      add(std::move(c));
    }

    // The listings must be those of the floor, byte for byte.
    {
      const std::string a = root + "/check-report.txt", b = root + "/check-floor.txt";
      const struct {
        std::vector<std::string> spec, floor_options;
        const char* what;
      } pairs[] = {
          {{}, {"--least"}, "tqReport (no specification) = least listing"},
          {{}, {}, "tqReport (no specification) = floor without sort"},
          {{"order", "by", "title"}, {"--sort"}, "tqReport order by title = floor with sort"}};
      for (const auto& p : pairs) {
        std::vector<std::string> ra = {report}, fa = {floor};
        ra.insert(ra.end(), p.spec.begin(), p.spec.end());
        fa.insert(fa.end(), p.floor_options.begin(), p.floor_options.end());
        run(command{ra, base_env, "", a});
        run(command{fa, base_env, "", b});
        const bool same = read_file(a) == read_file(b);
        results.checks.push_back(std::string(same ? "identical: " : "DIFFERENT: ") + p.what);
        ::unlink(a.c_str());
        ::unlink(b.c_str());
      }
    }

    all.push_back(std::move(results));
  }

  // The rounds of all sizes are interleaved too, so that the growth from one size to the next
  // is measured under the same load of the machine.
  for (int round = 0; round < rounds; ++round) {
    for (size_results& results : all) {
      // A listing of a small project takes a few tens of milliseconds, so a moment of load on
      // the machine moves its median far: its listings pass several times a round, in turn.
      const int passes = std::max(1, LISTING_PASS_ENTRIES / results.entries);
      for (int pass = 0; pass < passes; ++pass) {
        for (bench_case& c : results.cases) {
          if (pass > 0 && (!c.per_entry || c.once_a_round)) continue;
          for (int i = 0; i < c.repeats; ++i) {
            const outcome o = c.body(round * c.repeats + i);
            c.seconds.push_back(o.seconds);
            if (o.status != c.expected_status) {
              ++c.failures;
              c.last_bad_status = o.status;
            }
          }
        }
      }
    }
    std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
  }

  // The rebuild: the databases and MRNUMBER that tqRestore and its floor made in the last round
  // must be the same.
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& rebuild = states[i]->rebuild;
    const std::string floor_dir = rebuild + "/floor";
    const auto a = records_digest(rebuild + "/proj/MR/MR.db"),
               b = records_digest(floor_dir + "/MR.db");
    const bool same =
        a && b && *a == *b &&
        read_file(rebuild + "/proj/MR/MRNUMBER") == read_file(floor_dir + "/MRNUMBER");
    all[i].checks[states[i]->rebuild_check] =
        std::string(same ? "identical: " : "DIFFERENT: ") +
        "tqRestore's database and MRNUMBER = the rebuild floor's (" +
        std::to_string(a ? a->first : 0) + " records)";
  }

  // Peak heap of each report case, in a run of its own with the counting allocator.
  for (std::size_t i = 0; i < all.size(); ++i) {
    const size_state& st = *states[i];
    const std::string probe = bench + "/heap_probe.so", probe_out = st.root + "/heap.txt";
    for (bench_case& c : all[i].cases) {
      if (c.args.empty()) continue;
      ::unlink(probe_out.c_str());
      std::map<std::string, std::string> env = st.base_env;
      env["LD_PRELOAD"] = probe;
      env["TQ_HEAP_PROBE"] = probe_out;
      command cmd{c.args, env, "", ""};
      run(cmd);
      const std::string text = read_file(probe_out);
      std::size_t at = text.find("tqReport ");
      if (at != std::string::npos) c.peak_heap = std::atof(text.c_str() + at + 9);
    }
  }

  // The tables.
  std::vector<std::string> verdicts;
  for (const size_results& r : all) {
    std::printf(
        "\n### %d entries (medians of %d interleaved rounds; listings %d times a round)\n\n",
        r.entries, rounds, std::max(1, LISTING_PASS_ENTRIES / r.entries));
    for (const std::string& check : r.checks) std::printf("- %s\n", check.c_str());
    if (!r.checks.empty()) std::printf("\n");
    std::printf(
        "| case | median ms | ratio | to | to least listing | entries/s | peak heap KiB | failed "
        "runs |\n");
    std::printf("|---|---:|---:|---|---:|---:|---:|---:|\n");
    const bench_case* least = find_case(r, LEAST);
    for (const bench_case& c : r.cases) {
      const double m = median(c.seconds);
      std::string ratio, to_least, per_second, heap, failed = "0";
      if (!c.args.empty() && least && !least->seconds.empty()) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2fx", m / median(least->seconds));
        to_least = buffer;
      }
      if (const bench_case* ref = c.reference.empty() ? nullptr : find_case(r, c.reference)) {
        if (!ref->seconds.empty()) {
          const double x = m / median(ref->seconds);
          char buffer[64];
          std::snprintf(buffer, sizeof buffer, "%.2fx", x);
          ratio = buffer;
          if (c.target > 0) {
            char verdict[512];
            std::snprintf(verdict, sizeof verdict,
                          "%s at %d: %.2fx of %s (target at most %.1fx): %s", c.name.c_str(),
                          r.entries, x, c.reference.c_str(), c.target,
                          x <= c.target ? "met" : "NOT MET");
            verdicts.push_back(verdict);
          }
        }
      }
      if (c.per_entry) per_second = std::to_string(static_cast<long>(r.entries / m));
      if (c.peak_heap) {
        heap = std::to_string(static_cast<long>(*c.peak_heap / 1024));
        char verdict[512];
        std::snprintf(verdict, sizeof verdict,
                      "%s at %d: peak heap %.1f MiB (target at most %.0f MiB): %s", c.name.c_str(),
                      r.entries, *c.peak_heap / 1048576, PEAK_HEAP_MAX / 1048576,
                      *c.peak_heap <= PEAK_HEAP_MAX ? "met" : "NOT MET");
        verdicts.push_back(verdict);
      }
      if (c.failures)
        failed = std::to_string(c.failures) + " (status " + std::to_string(c.last_bad_status) + ")";
      std::printf("| %s | %.1f | %s | %s | %s | %s | %s | %s |\n", c.name.c_str(), ms(m),
                  ratio.c_str(), c.reference.c_str(), to_least.c_str(), per_second.c_str(),
                  heap.c_str(), failed.c_str());
      if (c.name.find("at once") != std::string::npos) {
        char verdict[256];
        std::snprintf(verdict, sizeof verdict, "16 tqMove at once at %d: %s", r.entries,
                      c.failures ? "some runs FAILED" : "no run failed");
        verdicts.push_back(verdict);
      }
    }
  }

  // Growth with the number of entries.
  for (std::size_t i = 1; i < all.size(); ++i) {
    const size_results &small = all[i - 1], &large = all[i];
    std::printf("\n### Growth from %d to %d entries (%.1fx the entries)\n\n", small.entries,
                large.entries, static_cast<double>(large.entries) / small.entries);
    std::printf("| case | time ratio | peak heap ratio |\n|---|---:|---:|\n");
    for (const bench_case& c : large.cases) {
      const bench_case* s = find_case(small, c.name);
      if (!c.per_entry || !s || s->seconds.empty() || c.seconds.empty()) continue;
      const double t = median(c.seconds) / median(s->seconds);
      std::string heap;
      if (c.peak_heap && s->peak_heap && *s->peak_heap > 0) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.2fx", *c.peak_heap / *s->peak_heap);
        heap = buffer;
      }
      std::printf("| %s | %.2fx | %s |\n", c.name.c_str(), t, heap.c_str());
      const double growth = static_cast<double>(large.entries) / small.entries;
      if (c.name == LISTING || c.name == RESTORE) {
        char verdict[256];
        std::snprintf(verdict, sizeof verdict,
                      "%s at %d: %.2fx the time at %d (target at most %.1fx): %s", c.name.c_str(),
                      large.entries, t, small.entries, growth * GROWTH_SLACK,
                      t <= growth * GROWTH_SLACK ? "met" : "NOT MET");
        verdicts.push_back(verdict);
      }
    }
  }
  std::printf("\n### Targets\n\n");
  for (const std::string& v : verdicts) std::printf("- %s\n", v.c_str());
  const std::string errors = read_file(error_file);
  if (!errors.empty())
    std::printf("\nStandard error of the runs (first lines):\n\n    %s\n",
                errors.substr(0, 600).c_str());
  return 0;
}
