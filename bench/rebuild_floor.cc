// rebuild_floor: the least a rebuild of the database from the log of bench/gen can cost. It reads
// the log and makes exactly the stores that the replay of its records makes, with one open of
// the database through the store, but it knows what each record changes without reading the
// database: it keeps each entry's state, assignees, history slot and description chain, and
// entry 1's counters, in memory. It handles only the records that bench/gen writes (tqLodge,
// tqMove, tqAllot, tqRerank, tqAddon, every one accepted), and ends with MRNUMBER and the close.
// Usage: rebuild_floor <log> <directory for MR.db and MRNUMBER>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "entry_store.h"
#include "mrnumber.h"
#include "program_start.h"
#include "status.h"
#include "text_block.h"
#include "text_lines.h"
#include "transaction_log.h"

namespace {

struct entry_state {
  std::string state;
  std::string assignees;
  int slot = 0;
  std::vector<std::string> chain;  // field 3 first, then 500, 501, ...
};

// The lines of tqAddon's text up to the line ".", each with its newline: what the program
// reads, where the log's own reading keeps the ".".
std::string read_addon_text(std::FILE* log) {
  std::string text;
  for (std::string line; read_line(log, &line) && line != ".";) text += line + "\n";
  return text;
}

class floor_store {
 public:
  explicit floor_store(db_handle& db) : db_(db) {}

  void lodge(const std::string& priority, const std::string& title,
             const std::string& description) {
    entries_.push_back({std::string("Open"),
                        std::string(" "),
                        FIELD_HISTORY_FIRST + 1,
                        {make_description_block(description)}});
    const entry_state& e = entries_.back();
    const int n = static_cast<int>(entries_.size());
    db_replace_field(db_, n, FIELD_TITLE, title);
    db_replace_field(db_, n, FIELD_PRIORITY, entry_number(priority.c_str()));
    db_replace_field(db_, n, FIELD_STATE, e.state);
    db_replace_field(db_, n, FIELD_DESCRIPTION, e.chain[0]);
    db_replace_field(db_, n, FIELD_ASSIGNEES, e.assignees);
    db_replace_field(db_, n, FIELD_DEPENDENCIES, std::string(" "));
    db_replace_field(db_, n, FIELD_HISTORY_FIRST, std::string("Open Registered"));
    db_replace_field(db_, n, FIELD_HISTORY_SLOT, e.slot);
    count(FIELD_COUNT_OPEN, +1);
  }

  void move(int n, const std::string& state, const std::string& remark) {
    entry_state& e = entries_[n - 1];
    history(n, e, state + " " + (remark.empty() ? "New state entered" : remark));
    const std::string old = e.state;
    e.state = state;
    db_replace_field(db_, n, FIELD_STATE, state);
    if (const int field = state_counter_field(old)) count(field, -1);
    if (const int field = state_counter_field(state)) count(field, +1);
  }

  void allot(int n, const std::string& name) {
    entry_state& e = entries_[n - 1];
    e.assignees = e.assignees == " " ? name : e.assignees + " " + name;
    db_replace_field(db_, n, FIELD_ASSIGNEES, e.assignees);
    history(n, e, e.state + " New assignees:  " + e.assignees);
  }

  void rerank(int n, const std::string& priority) {
    entry_state& e = entries_[n - 1];
    db_replace_field(db_, n, FIELD_PRIORITY, entry_number(priority.c_str()));
    history(n, e, e.state + " Changed priority to  " + priority);
  }

  void addon(int n, const std::string& text) {
    entry_state& e = entries_[n - 1];
    history(n, e, e.state + " Append description ");
    e.chain.insert(e.chain.begin(), make_description_block(text));
    for (std::size_t i = 1; i < e.chain.size(); ++i)
      db_replace_field(db_, n, FIELD_OLDER_DESCRIPTION + static_cast<int>(i) - 1, e.chain[i]);
    db_replace_field(db_, n, FIELD_DESCRIPTION, e.chain[0]);
  }

  int entries() const { return static_cast<int>(entries_.size()); }

 private:
  void history(int n, entry_state& e, const std::string& text) {
    if (e.slot >= FIELD_HISTORY_END) return;
    db_replace_field(db_, n, e.slot, text.substr(0, 2047));
    db_replace_field(db_, n, FIELD_HISTORY_SLOT, ++e.slot);
  }
  void count(int field, int step) {
    counts_[field] += step;
    db_replace_field(db_, 1, field, counts_[field]);
  }

  db_handle& db_;
  std::vector<entry_state> entries_;
  int counts_[FIELD_COUNT_REQUEST + 1] = {};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return report(EXIT_REJECTED, "Syntax: %s <log> <directory>\n", argv[0]);
  std::FILE* log = std::fopen(argv[1], "r");
  if (!log) return report(EXIT_FAILED, "Could not open %s\n", argv[1]);
  const std::string dir = argv[2];
  ::unlink((dir + "/MR.db").c_str());
  ::unlink((dir + "/MRNUMBER").c_str());
  std::optional<db_handle> db =
      db_handle::open(GDBM_WRCREAT | GDBM_NOMMAP, (dir + "/MR.db").c_str());
  if (!db) return report(EXIT_FAILED, "Could not open database\n");
  floor_store store(*db);
  for (std::string line; read_line(log, &line);) {
    const std::vector<std::string> w = header_words(line);
    if (w.size() < 5) return report(EXIT_FAILED, "Not a record of bench/gen: %s\n", line.c_str());
    acting_time = w[0] + " " + w[1];
    acting_user = w[2];
    const int n = entry_number(w[4].c_str());
    if (w[3] == "tqLodge") {
      store.lodge(w[4], header_rest(line, 5), read_record_text(log, TEXT_TO_EOF));
      continue;
    }
    if (n < 1 || n > store.entries() || (w.size() < 6 && w[3] != "tqAddon"))
      return report(EXIT_FAILED, "Not a record of bench/gen: %s\n", line.c_str());
    if (w[3] == "tqMove")
      store.move(n, w[5], header_rest(line, 6));
    else if (w[3] == "tqAllot")
      store.allot(n, w[5]);
    else if (w[3] == "tqRerank")
      store.rerank(n, w[5]);
    else if (w[3] == "tqAddon")
      store.addon(n, read_addon_text(log));
    else
      return report(EXIT_FAILED, "Not a record of bench/gen: %s\n", line.c_str());
  }
  std::fclose(log);
  if (write_mrnumber(store.entries(), dir + "/MRNUMBER") != 0 || db->close() != 0)
    return report(EXIT_FAILED, "Could not update database\n");
  return EXIT_OK;
}
