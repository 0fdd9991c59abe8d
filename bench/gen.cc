// gen: writes a benchmark installation and project of N entries, the same bytes for the same
// seed. Layout under the target directory:
//   inst/bin/{sort,cut}   links to the system's utilities; inst/html/tmp for the report's files
//   proj/MR/              Schema, Life.cycle, MRNUMBER and MR.db
//   changeable            the entries that the changing commands can take, one a line
//   rebuild/proj/MR/      Schema, Life.cycle and the MRLOG of a project of the same number of
//                         entries for tqRestore to replay (made apart from MR.db above)
// Usage: gen <directory> <entries> [<seed>]
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "entry_store.h"
#include "status.h"

namespace {

// The word that about one entry in ten holds in its description, and one in ten in its title
// (in mixed case there); the vocabulary never contains it.
const char* const SELECTIVE_WORD = "kestrel";

// splitmix64: the standard distributions differ between library versions; this does not.
struct rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int between(int lo, int hi) { return lo + static_cast<int>(next() % (hi - lo + 1)); }
  bool chance(int percent) { return between(1, 100) <= percent; }
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[next() % v.size()];
  }
};

const std::vector<std::string> VOCABULARY = {
    "printer",  "jams",     "when",      "the",      "queue",    "is",       "full",     "login",
    "fails",    "after",    "update",    "screen",   "flickers", "on",       "resume",   "report",
    "shows",    "wrong",    "totals",    "for",      "march",    "invoice",  "export",   "drops",
    "last",     "column",   "server",    "restarts", "under",    "load",     "memory",   "grows",
    "slowly",   "until",    "crash",     "button",   "does",     "nothing",  "in",       "dialog",
    "network",  "timeout",  "while",     "saving",   "large",    "files",    "customer", "cannot",
    "reset",    "password", "mail",      "arrives",  "twice",    "with",     "empty",    "subject",
    "backup",   "job",      "stops",     "at",       "midnight", "disk",     "quota",    "exceeded",
    "without",  "warning",  "search",    "returns",  "stale",    "results",  "page",     "loads",
    "slow",     "over",     "vpn",       "keyboard", "layout",   "switches", "randomly", "font",
    "renders",  "blurry",   "scaled",    "display",  "sync",     "conflict", "between",  "devices",
    "calendar", "shifts",   "by",        "one",      "hour",     "daylight", "saving",   "time",
    "change",   "label",    "truncated", "german",   "locale",   "upload",   "limit",    "too",
    "small",    "audit",    "log",       "missing",  "entries",  "after",    "rotation", "service",
    "account",  "locked",   "out",       "nightly",  "import",   "skips",    "rows"};

const std::vector<std::string> USERS = {
    "ann",       "bob",     "carol",    "dave",      "erin",     "frank",   "grace",
    "heidi",     "ivan",    "judy",     "mallory",   "niaj",     "olivia",  "peggy",
    "rupert",    "sybil",   "trent",    "victor",    "walter",   "xavier",  "yolanda",
    "zoe",       "aldous",  "beatrix",  "cornelius", "dorothea", "ezekiel", "fenella",
    "gwendolyn", "horatio", "isadora",  "jeremiah",  "kimberly", "leopold", "marguerite",
    "nathaniel", "octavia", "penelope", "quentin",   "rosalind"};

const std::vector<std::string> CUSTOM_STATES = {"Triage", "InProgress", "Review", "Testing"};
const std::vector<std::string> SEVERITIES = {"low", "medium", "high", "critical"};
const std::vector<std::string> PLATFORMS = {"linux-x86", "linux-arm", "windows", "macos",
                                            "android",   "ios",       "web"};

struct clock_time {
  int year, month, day, hour, minute, second;
};

std::string stamp(const clock_time& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d %02d:%02d:%02d", t.month, t.day,
                t.year % 100, t.hour, t.minute, t.second);
  return buffer;
}

// Moves the time forward by up to `max_hours` hours; months have 28 days here.
void advance(clock_time* t, rng& r, int max_hours) {
  int minutes = r.between(1, max_hours * 60);
  t->second = r.between(0, 59);
  t->minute += minutes % 60;
  t->hour += minutes / 60 + t->minute / 60;
  t->minute %= 60;
  t->day += t->hour / 24;
  t->hour %= 24;
  while (t->day > 28) {
    t->day -= 28;
    if (++t->month > 12) {
      t->month = 1;
      ++t->year;
    }
  }
}

// Words of the vocabulary up to about `length` characters, cut to `length` at most.
std::string words(rng& r, int length, bool with_newlines) {
  std::string text;
  int line = 0;
  while (static_cast<int>(text.size()) < length) {
    const std::string& w = r.pick(VOCABULARY);
    if (!text.empty()) {
      if (with_newlines && line > 60) {
        text += '\n';
        line = 0;
      } else {
        text += ' ';
        ++line;
      }
    }
    text += w;
    line += static_cast<int>(w.size());
  }
  text.resize(length);
  return text;
}

// Puts the word somewhere among the words of the text, in place of the text after a blank.
void plant_word(rng& r, std::string* text, const std::string& word) {
  std::size_t at = text->size() > word.size() ? r.next() % (text->size() - word.size()) : 0;
  const std::size_t blank = text->find(' ', at);
  at = blank == std::string::npos ? 0 : blank + 1;
  text->replace(at, std::min(word.size(), text->size() - at), word);
}

std::string description_block(const std::string& time, const std::string& user,
                              const std::string& text) {
  char header[128];
  std::snprintf(header, sizeof header, "<! %s %-30.30s >\n\n", time.c_str(), user.c_str());
  return header + text + "\n";
}

bool write_text_file(const std::string& path, const std::string& content) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  return std::fclose(f) == 0 && ok;
}

// Makes the directory and any missing parent.
bool make_dir(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !make_dir(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool make_link(const char* target, const std::string& path) {
  ::unlink(path.c_str());
  return ::symlink(target, path.c_str()) == 0;
}

std::string final_state(rng& r) {
  const int roll = r.between(1, 100);
  if (roll <= 30) return "Open";
  if (roll <= 60) return "Closed";
  if (roll <= 92) return r.pick(CUSTOM_STATES);
  if (roll <= 97) return "_SOLVED_";
  return "_REQUEST_";
}

// Every store of one entry; `counts` gathers the built-in states for entry 1's counters.
// Returns the entry's state.
std::string write_entry(db_handle& db, rng& r, int entry, int counts[FIELD_COUNT_REQUEST + 1]) {
  clock_time t{r.between(2023, 2026), r.between(1, 12), r.between(1, 28),
               r.between(0, 23),      r.between(0, 59), r.between(0, 59)};
  const std::string& submitter = r.pick(USERS);

  std::string title = words(r, r.between(20, 80), false);
  if (r.chance(10)) {
    static const char* const forms[] = {"kestrel", "Kestrel", "KESTREL", "KesTrel"};
    plant_word(r, &title, forms[r.next() % 4]);
  }
  db_replace_field(db, entry, FIELD_TITLE, title);
  // A few entries of priority 0: no report lists them.
  db_replace_field(db, entry, FIELD_PRIORITY, r.chance(1) ? 0 : r.between(1, 5));

  // The description chain: the newest block in field 3, older ones from field 500 on.
  const int blocks = 1 + r.between(0, 3);
  const int word_block = r.chance(10) ? r.between(0, blocks - 1) : -1;
  const std::string registered = stamp(t);
  std::vector<std::string> chain;  // oldest first
  clock_time block_time = t;
  for (int b = 0; b < blocks; ++b) {
    std::string text = words(r, r.between(200, 2000), true);
    if (b == word_block) plant_word(r, &text, SELECTIVE_WORD);
    chain.push_back(description_block(stamp(block_time), b == 0 ? submitter : r.pick(USERS), text));
    advance(&block_time, r, 96);
  }
  db_replace_field(db, entry, FIELD_DESCRIPTION, chain.back());
  for (int k = 0; k + 1 < blocks; ++k)
    db_replace_field(db, entry, FIELD_OLDER_DESCRIPTION + k, chain[blocks - 2 - k]);

  std::string assignees = " ";
  if (!r.chance(30)) {
    assignees.clear();
    for (int i = r.between(1, 3); i > 0; --i)
      assignees += (assignees.empty() ? "" : " ") + r.pick(USERS);
  }
  db_replace_field(db, entry, FIELD_ASSIGNEES, assignees);
  if (entry > 3 && r.chance(10)) {
    std::string dependencies;
    for (int i = r.between(1, 3); i > 0; --i)
      dependencies += (dependencies.empty() ? "" : " ") + std::to_string(r.between(1, entry - 1));
    db_replace_field(db, entry, FIELD_DEPENDENCIES, dependencies);
  }

  // The history: the registration line, then one line per change; the last names the state.
  const std::string state = final_state(r);
  const int lines = state == "Open" ? r.between(1, 4) : r.between(2, 10);
  acting_time = registered;
  acting_user = submitter;
  db_replace_field(db, entry, FIELD_HISTORY_FIRST, "Open New entry registered");
  for (int i = 1; i < lines; ++i) {
    advance(&t, r, 200);
    acting_time = stamp(t);
    acting_user = r.pick(USERS);
    const std::string step = i + 1 == lines ? state : r.pick(CUSTOM_STATES);
    db_replace_field(db, entry, FIELD_HISTORY_FIRST + i, step + " New state entered");
  }
  db_replace_field(db, entry, FIELD_HISTORY_SLOT, FIELD_HISTORY_FIRST + lines);
  db_replace_field(db, entry, FIELD_STATE, state);
  if (lines > 1) db_replace_field(db, entry, FIELD_URGENT, r.chance(2) ? 1 : 0);
  if (const int counter = state_counter_field(state)) ++counts[counter];

  // Two to four of the four custom fields.
  const int custom = r.between(2, 4);
  for (int i = 0; i < 4; ++i) {
    if (i >= custom) break;
    std::string value;
    switch (i) {
      case 0:
        value = r.pick(SEVERITIES);
        break;
      case 1:
        value = r.pick(PLATFORMS);
        break;
      case 2: {
        char date[32];
        std::snprintf(date, sizeof date, "%02d/%02d/%02d %02d", r.between(1, 12), r.between(1, 28),
                      r.between(24, 27), r.between(0, 23));
        value = date;
        break;
      }
      default:
        value = std::to_string(r.between(0, 50000));
        break;
    }
    db_replace_field(db, entry, FIELD_CUSTOM_BASE + i, value);
  }
  return state;
}

// The log of a project's life: each registration followed by about four changes of entries
// registered so far (state changes, assignees, priorities, added description blocks), every one
// a record that its program accepts, so that a replay stores each.
class log_maker {
 public:
  explicit log_maker(std::uint64_t seed) : r_{seed} {}

  std::string make(int entries) {
    for (int entry = 1; entry <= entries; ++entry) {
      lodge();
      for (int changes = r_.between(3, 5); changes > 0; --changes) change();
    }
    return log_;
  }

 private:
  struct entry_state {
    std::string state = "Open";
    std::vector<std::string> assignees;
  };

  void header(const std::string& user, const std::string& rest) {
    advance(&t_, r_, 2);
    log_ += stamp(t_) + " " + user + " " + rest + "\n";
  }

  void lodge() {
    header(r_.pick(USERS), "tqLodge " + std::to_string(r_.between(1, 5)) + " " +
                               words(r_, r_.between(20, 80), false));
    log_ += words(r_, r_.between(200, 2000), true) + "\n_EOF_\n";
    entries_.emplace_back();
  }

  void change() {
    const int n = 1 + static_cast<int>(r_.next() % entries_.size());
    entry_state& e = entries_[n - 1];
    const std::string entry = std::to_string(n), user = r_.pick(USERS);
    const int roll = r_.between(1, 100);
    const bool finished = e.state == "Closed" || e.state == "_DELETED_" || e.state == "_SOLVED_";
    if (roll <= 45 || (roll <= 65 && finished)) {
      const int to = r_.between(1, 100);
      e.state = to <= 50   ? r_.pick(CUSTOM_STATES)
                : to <= 75 ? "Closed"
                : to <= 90 ? "Open"
                           : "_SOLVED_";
      header(user, "tqMove " + entry + " " + e.state + " " + words(r_, r_.between(5, 40), false));
    } else if (roll <= 65) {
      std::string name = r_.pick(USERS);
      for (const std::string& a : e.assignees)
        if (a == name) return;  // already there: no record
      e.assignees.push_back(name);
      header(user, "tqAllot " + entry + " " + name);
    } else if (roll <= 85) {
      header(user, "tqRerank " + entry + " " + std::to_string(r_.between(1, 5)));
    } else {
      header(user, "tqAddon " + entry + " ");
      log_ += words(r_, r_.between(200, 1000), true) + "\n.\n";
    }
  }

  rng r_;
  clock_time t_{2024, 1, 1, 8, 0, 0};
  std::vector<entry_state> entries_;
  std::string log_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4)
    return report(EXIT_REJECTED, "Syntax: %s <directory> <entries> [<seed>]\n", argv[0]);
  const std::string root = argv[1];
  char* end = nullptr;
  const long entries = std::strtol(argv[2], &end, 10);
  if (*end || entries < 1 || entries > 10000000)
    return report(EXIT_REJECTED, "%s: not a number of entries\n", argv[2]);
  const std::uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;

  const std::string inst = root + "/inst", proj = root + "/proj", mr = proj + "/MR";
  for (const std::string& d :
       {root, inst, inst + "/bin", inst + "/html", inst + "/html/tmp", proj, mr})
    if (!make_dir(d)) return report(EXIT_FAILED, "Could not create %s\n", d.c_str());
  if (!make_link("/usr/bin/sort", inst + "/bin/sort") ||
      !make_link("/usr/bin/cut", inst + "/bin/cut"))
    return report(EXIT_FAILED, "Could not link the sort and cut utilities\n");

  const std::string schema =
      "sevtype enum low medium high critical\n"
      "Severity sevtype\n"
      "Platform char\n"
      "Due date\n"
      "Cost int\n";
  std::string life_cycle;
  for (const std::string& s : CUSTOM_STATES) life_cycle += s + "\n";
  if (!write_text_file(mr + "/Schema", schema) || !write_text_file(mr + "/Life.cycle", life_cycle))
    return report(EXIT_FAILED, "Could not write the project files\n");

  const std::string db_path = mr + "/MR.db";
  ::unlink(db_path.c_str());
  ::unlink((mr + "/MRLOG").c_str());
  std::optional<db_handle> db = db_handle::open(GDBM_WRCREAT, db_path.c_str());
  if (!db) return report(EXIT_FAILED, "Could not open database\n");
  int cache = 4096;
  gdbm_setopt(db->get(), GDBM_SETCACHESIZE, &cache, sizeof cache);

  rng r{seed};
  int counts[FIELD_COUNT_REQUEST + 1] = {};
  // The entries that every changing command accepts: not finished (an assignee cannot be added
  // to those), and a number of at most five digits (a longer one fails the argument check).
  std::string changeable;
  for (int entry = 1; entry <= entries; ++entry) {
    const std::string state = write_entry(*db, r, entry, counts);
    if (state != "Closed" && state != "_DELETED_" && state != "_SOLVED_" && entry > 1 &&
        entry < 100000)
      changeable += std::to_string(entry) + "\n";
  }
  for (int field = FIELD_COUNT_OPEN; field <= FIELD_COUNT_REQUEST; ++field)
    db_replace_field(*db, 1, field, counts[field]);
  db->close();

  if (!write_text_file(mr + "/MRNUMBER", std::to_string(entries) + "\n") ||
      !write_text_file(root + "/changeable", changeable))
    return report(EXIT_FAILED, "Could not write MRNUMBER\n");

  // The log to rebuild from, with a seed of its own: the database above stays as it was.
  const std::string rebuild_mr = root + "/rebuild/proj/MR";
  if (!make_dir(rebuild_mr) || !write_text_file(rebuild_mr + "/Schema", schema) ||
      !write_text_file(rebuild_mr + "/Life.cycle", life_cycle) ||
      !write_text_file(rebuild_mr + "/MRLOG", log_maker(seed + 1).make(entries)))
    return report(EXIT_FAILED, "Could not write the log to rebuild from\n");
  return EXIT_OK;
}
