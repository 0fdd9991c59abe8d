// Power cuts: the file operations of a change are recorded (tests/helpers/file_op_recorder.c),
// every disk image that a cut at any moment could leave is built from them, and each image is
// settled as the next program would settle it. A change that ended with status 0 must be whole
// in MR.db and MRLOG on every image of a cut after its end; a cut before it leaves the state
// before the change, the whole change, or a database that the programs name as damaged (with
// MRLOG still holding every earlier record, so that tqRestore rebuilds it). Half a change never.
//
// Two models of the disk, each a pessimistic reading of a journalling file system:
// - ordered metadata (ext4 with data=ordered): creations, renames, removals and length changes
//   reach the disk in program order, and any fsync or fdatasync makes all of them up to it
//   durable; the data written since a file's last sync is on the disk or not, block by block
//   (an appended block may read as zeros under a length that got there); MR.db's pages, which
//   gdbm changes through its mapping, each reach the disk on their own until a sync of it.
// - directory sync only: names reach the disk in program order but are durable only once their
//   directory is synced, and a file's length and data only once the file is.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

constexpr long long PAGE = 4096;

// One recorded operation, as the recorder writes it.
struct file_op {
  char kind = 0;
  std::string name, to;
  long long offset = 0, length = 0;
  std::string bytes;
};

std::vector<file_op> parse_recording(const std::string& text) {
  std::vector<file_op> ops;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;
    std::vector<std::string> words;
    std::size_t w = pos;
    while (w < nl) {
      std::size_t blank = text.find(' ', w);
      if (blank == std::string::npos || blank > nl) blank = nl;
      words.push_back(text.substr(w, blank - w));
      w = blank + 1;
    }
    pos = nl + 1;
    file_op op;
    op.kind = words.at(0).at(0);
    switch (op.kind) {
      case 'C':
      case 'U':
      case 'S':
      case 'D':
        op.name = words.at(1);
        break;
      case 'R':
        op.name = words.at(1);
        op.to = words.at(2);
        break;
      case 'Z':
        op.name = words.at(1);
        op.length = std::stoll(words.at(2));
        break;
      case 'W':
        op.name = words.at(1);
        op.offset = std::stoll(words.at(2));
        op.length = std::stoll(words.at(3));
        op.bytes = text.substr(pos, op.length);
        pos += op.length;
        break;
      case 'B':
        op.name = "MR.db";
        op.length = std::stoll(words.at(1));
        op.bytes = text.substr(pos, op.length);
        pos += op.length;
        break;
      default:
        break;  // M, E
    }
    ops.push_back(op);
  }
  return ops;
}

enum class disk_model { ordered_metadata, directory_sync };

// What the disk may or may not hold at a cut: the recording as items on files ("inodes", which
// renames move between names).
struct item {
  enum kind_t { CREATE, RENAME, UNLINK, LENGTH, DATA, SYNC, SYNC_DIR, MSYNC, END } kind;
  int inode = -1;
  std::string name, to;
  long long offset = 0, length = 0;
  std::string bytes;
  bool in_stream = false;  // reaches the disk in program order with the other names
};

struct disk_file {
  std::string bytes;
};

using image = std::map<std::string, std::string>;  // name -> the bytes on the disk

class cut_simulation {
 public:
  cut_simulation(const image& pristine, const std::vector<file_op>& ops, disk_model model)
      : model_(model) {
    for (const auto& [name, bytes] : pristine) {
      names_[name] = static_cast<int>(initial_.size());
      initial_.push_back(bytes);
    }
    std::map<std::string, int> live = names_;
    std::string db = pristine.count("MR.db") ? pristine.at("MR.db") : std::string();
    int next = static_cast<int>(initial_.size());
    for (const file_op& op : ops) {
      item it;
      switch (op.kind) {
        case 'C':
          it.kind = item::CREATE;
          it.inode = next++;
          initial_.push_back(std::string());
          live[op.name] = it.inode;
          it.name = op.name;
          push(it);
          break;
        case 'R':
          it.kind = item::RENAME;
          it.name = op.name;
          it.to = op.to;
          live[op.to] = live.at(op.name);
          live.erase(op.name);
          push(it);
          break;
        case 'U':
          it.kind = item::UNLINK;
          it.name = op.name;
          live.erase(op.name);
          push(it);
          break;
        case 'Z':
          it.kind = item::LENGTH;
          it.inode = live.at(op.name);
          it.length = op.length;
          push(it);
          break;
        case 'W':
          // Block by block: each block of a write reaches the disk or not.
          for (long long at = op.offset; at < op.offset + op.length;) {
            const long long end = std::min(op.offset + op.length, (at / PAGE + 1) * PAGE);
            item piece;
            piece.kind = item::DATA;
            piece.inode = live.at(op.name);
            piece.offset = at;
            piece.bytes = op.bytes.substr(at - op.offset, end - at);
            push(piece);
            at = end;
          }
          break;
        case 'B': {
          // The pages gdbm changed through its mapping since the last look.
          const int inode = live.at("MR.db");
          for (long long page = 0; page * PAGE < static_cast<long long>(op.bytes.size()); ++page) {
            const std::string now = op.bytes.substr(page * PAGE, PAGE);
            const std::string before =
                page * PAGE < static_cast<long long>(db.size()) ? db.substr(page * PAGE, PAGE) : "";
            if (now == before) continue;
            item piece;
            piece.kind = item::DATA;
            piece.inode = inode;
            piece.offset = page * PAGE;
            piece.bytes = now;
            push(piece);
          }
          if (op.bytes.size() != db.size()) {
            it.kind = item::LENGTH;
            it.inode = inode;
            it.length = static_cast<long long>(op.bytes.size());
            push(it);
          }
          db = op.bytes;
          break;
        }
        case 'S':
        case 'D':
          if (op.name == ".") {
            it.kind = item::SYNC_DIR;
          } else {
            it.kind = item::SYNC;
            it.inode = live.at(op.name);
          }
          push(it);
          break;
        case 'M':
          it.kind = item::MSYNC;
          it.inode = live.at("MR.db");
          push(it);
          break;
        case 'E':
          it.kind = item::END;
          push(it);
          break;
      }
    }
  }

  std::size_t size() const { return items_.size(); }

  // Every image that a cut after the first k items could leave (a sample when there are very
  // many), each given to `visit`.
  void images_at(std::size_t k, std::mt19937* random,
                 const std::function<void(const image&)>& visit) const {
    std::size_t stream_min = 0, stream_all = 0;
    std::vector<std::size_t> free_items;
    for (std::size_t i = 0; i < k; ++i) {
      const item& it = items_[i];
      if (it.in_stream) ++stream_all;
      const bool all_names = model_ == disk_model::ordered_metadata
                                 ? it.kind == item::SYNC || it.kind == item::SYNC_DIR
                                 : it.kind == item::SYNC_DIR;
      if (all_names) stream_min = stream_all;
    }
    for (std::size_t i = 0; i < k; ++i)
      if (!items_[i].in_stream &&
          (items_[i].kind == item::DATA || items_[i].kind == item::LENGTH) && !forced(i, k))
        free_items.push_back(i);
    std::vector<std::vector<bool>> choices;
    const std::size_t n = free_items.size();
    if (n <= 10) {
      for (unsigned long mask = 0; mask < (1ul << n); ++mask) {
        std::vector<bool> c(n);
        for (std::size_t b = 0; b < n; ++b) c[b] = (mask >> b) & 1;
        choices.push_back(c);
      }
    } else {
      choices.push_back(std::vector<bool>(n, false));
      choices.push_back(std::vector<bool>(n, true));
      for (int s = 0; s < 1024; ++s) {
        std::vector<bool> c(n);
        for (std::size_t b = 0; b < n; ++b) c[b] = (*random)() & 1;
        choices.push_back(c);
      }
    }
    for (std::size_t m = stream_min; m <= stream_all; ++m) {
      for (const std::vector<bool>& c : choices) {
        std::vector<bool> applied(k, false);
        std::size_t stream_seen = 0;
        for (std::size_t i = 0; i < k; ++i)
          if (items_[i].in_stream) applied[i] = stream_seen++ < m;
        for (std::size_t i = 0; i < k; ++i)
          if (!items_[i].in_stream && forced(i, k)) applied[i] = true;
        for (std::size_t b = 0; b < n; ++b) applied[free_items[b]] = c[b];
        visit(build(k, applied));
      }
    }
  }

 private:
  void push(item it) {
    it.in_stream = it.kind == item::CREATE || it.kind == item::RENAME || it.kind == item::UNLINK ||
                   (it.kind == item::LENGTH && model_ == disk_model::ordered_metadata);
    items_.push_back(std::move(it));
  }

  // Whether a sync of the item's file between it and the cut made it durable.
  bool forced(std::size_t i, std::size_t k) const {
    for (std::size_t j = i + 1; j < k; ++j) {
      const item& s = items_[j];
      if ((s.kind == item::SYNC || s.kind == item::MSYNC) && s.inode == items_[i].inode)
        return true;
    }
    return false;
  }

  image build(std::size_t k, const std::vector<bool>& applied) const {
    std::map<std::string, int> names = names_;
    std::vector<std::string> bytes = initial_;
    std::vector<long long> length(initial_.size());
    for (std::size_t f = 0; f < initial_.size(); ++f) length[f] = initial_[f].size();
    for (std::size_t i = 0; i < k; ++i) {
      if (!applied[i]) continue;
      const item& it = items_[i];
      switch (it.kind) {
        case item::CREATE:
          names[it.name] = it.inode;
          break;
        case item::RENAME:
          if (names.count(it.name)) {
            names[it.to] = names[it.name];
            names.erase(it.name);
          }
          break;
        case item::UNLINK:
          names.erase(it.name);
          break;
        case item::LENGTH:
          length[it.inode] = it.length;
          break;
        case item::DATA: {
          std::string& b = bytes[it.inode];
          if (static_cast<long long>(b.size()) <
              it.offset + static_cast<long long>(it.bytes.size()))
            b.resize(it.offset + it.bytes.size(), '\0');
          b.replace(it.offset, it.bytes.size(), it.bytes);
          break;
        }
        default:
          break;
      }
    }
    image out;
    for (const auto& [name, inode] : names) {
      std::string b = bytes[inode];
      b.resize(length[inode], '\0');
      out[name] = b;
    }
    return out;
  }

  disk_model model_;
  std::map<std::string, int> names_;  // the pristine names
  std::vector<std::string> initial_;  // each inode's pristine bytes
  std::vector<item> items_;
};

using namespace acting_bob;

// What the next program finds after it settled an image: "damaged" when it cannot open the
// database, else every record, MRLOG, MRNUMBER and anything of the change left over.
std::string settle_and_read(const std::string& dir, const image& files) {
  remove_tree(dir);
  mkdir(dir.c_str(), 0755);
  for (const auto& [name, bytes] : files) write_file(dir + "/" + name, bytes);
  const std::string result = dir + "/.result";
  const pid_t pid = fork();
  if (pid == 0) {
    std::string out;
    {
      std::optional<db_handle> db = db_handle::open(GDBM_READER, (dir + "/MR.db").c_str());
      if (!db) {
        write_file(result, "damaged");
        _exit(0);
      }
      datum key = gdbm_firstkey(db->get());
      while (key.dptr) {
        datum value = gdbm_fetch(db->get(), key);
        if (!value.dptr) {
          write_file(result, "damaged");
          _exit(0);
        }
        out += std::string(key.dptr, key.dsize) + "=" + std::string(value.dptr, value.dsize) + ";";
        std::free(value.dptr);
        datum next = gdbm_nextkey(db->get(), key);
        std::free(key.dptr);
        key = next;
      }
      if (gdbm_last_errno(db->get()) != GDBM_ITEM_NOT_FOUND &&
          gdbm_last_errno(db->get()) != GDBM_NO_ERROR) {
        write_file(result, "damaged");
        _exit(0);
      }
    }
    // gdbm's order of keys depends on the file's history: sorted, the records compare alone.
    std::vector<std::string> records;
    for (std::size_t p = 0, q; (q = out.find(';', p)) != std::string::npos; p = q + 1)
      records.push_back(out.substr(p, q - p));
    std::sort(records.begin(), records.end());
    std::string state;
    for (const std::string& r : records) state += r + "\n";
    state += "MRLOG:" + read_file(dir + "/MRLOG") + "\n";
    state += access((dir + "/MRNUMBER").c_str(), F_OK) == 0
                 ? "MRNUMBER:" + read_file(dir + "/MRNUMBER")
                 : std::string("no MRNUMBER");
    for (const std::string& name : name_set(dir))
      if (name == "MR.undo" || name.compare(0, 9, "MRNUMBER.") == 0) state += "\nleft " + name;
    write_file(result, state);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the reader crashed";
  return read_file(result);
}

struct change_case {
  std::string program;
  std::vector<std::string> args;
  std::string input;
  bool logged;
  // The change's last sync fails (the disk lost the log record): the program undoes the change
  // and ends with 36, and a cut during or after that rollback must leave the state before.
  bool last_sync_fails = false;
};

class PowerCutTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    // Enough entries that gdbm has split its buckets and a change touches several pages.
    for (int i = 1; i <= 24; ++i)
      ASSERT_EQ(0, run_with("tqLodge", {"3", "entry " + std::to_string(i)}, kLogged,
                            std::string(40 * i, 'd') + "\n")
                       .status);
    ASSERT_EQ(0, run_with("tqAllot", {"2", "ann"}, kLogged).status);
    pristine_ = files_of(mr_);
  }

  static image files_of(const std::string& dir) {
    image files;
    for (const std::string& name : name_set(dir)) {
      const std::string path = dir + "/" + name;
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[name] = read_file(path);
    }
    return files;
  }

  // Records the change on the pristine project; returns its operations and the settled states
  // before the run, of the whole change, and after the run (the whole change, or the state
  // before when the change failed).
  std::vector<file_op> record(const change_case& c, std::string* before, std::string* whole,
                              std::string* after) {
    for (const auto& [name, bytes] : files_of(mr_))
      if (!pristine_.count(name)) unlink((mr_ + "/" + name).c_str());
    for (const auto& [name, bytes] : pristine_) write_file(mr_ + "/" + name, bytes);
    *before = settle_and_read(root_ + "/image", pristine_);
    char real[PATH_MAX];
    EXPECT_TRUE(realpath(mr_.c_str(), real));
    const std::string log = root_ + "/recording";
    unlink(log.c_str());
    env_changes env =
        merged(c.logged ? kLogged : kReplay, {{"LD_PRELOAD", preload_list({"file_op_recorder.so"})},
                                              {"TQREC_DIR", std::string(real)},
                                              {"TQREC_LOG", log}});
    if (c.last_sync_fails) {
      // Counted on a run of its own, the project put back after it.
      const std::string count = root_ + "/syncs";
      env_changes counting = env;
      counting["LD_PRELOAD"] = preload_list({"fault_shim.so"});
      counting["TQFAULT_SYNCS"] = "1";
      counting["TQFAULT_COUNT"] = count;
      EXPECT_EQ(0, run_with(c.program, c.args, counting, c.input).status);
      *whole = settle_and_read(root_ + "/image", files_of(mr_));
      for (const auto& [name, bytes] : pristine_) write_file(mr_ + "/" + name, bytes);
      unlink(log.c_str());
      env["LD_PRELOAD"] = preload_list({"file_op_recorder.so", "fault_shim.so"});
      env["TQFAULT_SYNCS"] = "1";
      env["TQFAULT_AT"] = std::to_string(std::stol(read_file(count)));
    }
    const run_result r = run_with(c.program, c.args, env, c.input);
    *after = settle_and_read(root_ + "/image", files_of(mr_));
    if (c.last_sync_fails) {
      EXPECT_EQ(EXIT_FAILED, r.status) << r.err;
      EXPECT_EQ(*before, *after) << "a failed change was kept";
    } else {
      EXPECT_EQ(0, r.status) << r.err;
      *whole = *after;
    }
    EXPECT_NE(*before, *whole) << "the change changes nothing";
    return parse_recording(read_file(log));
  }

  // Every image of every cut of one recorded run, under each model of the disk; failures are
  // counted and the first few named.
  void check_every_cut(const change_case& c) {
    std::string before, whole, after;
    const std::vector<file_op> ops = record(c, &before, &whole, &after);
    ASSERT_FALSE(ops.empty());
    ASSERT_EQ('E', ops.back().kind) << "the recording ends before the run";
    std::map<image, std::string> settled;  // each distinct image once, under either model
    for (disk_model model : {disk_model::ordered_metadata, disk_model::directory_sync})
      check_every_cut(c, ops, model, before, whole, after, &settled);
  }

  void check_every_cut(const change_case& c, const std::vector<file_op>& ops, disk_model model,
                       const std::string& before, const std::string& whole,
                       const std::string& after, std::map<image, std::string>* settled) {
    SCOPED_TRACE(model == disk_model::ordered_metadata ? "metadata in order"
                                                       : "directory synced apart");
    cut_simulation sim(pristine_, ops, model);
    // Every MR.db the program had at some moment: a cut that leaves one of them has torn nothing.
    std::set<std::string> whole_databases = {pristine_.at("MR.db")};
    for (const file_op& op : ops)
      if (op.kind == 'B') whole_databases.insert(op.bytes);
    std::mt19937 random(20261231);
    std::set<const image*> seen;  // the distinct images of this model
    int images = 0, damaged = 0, failures = 0;
    for (std::size_t k = 0; k <= sim.size(); ++k) {
      const bool ended = k == sim.size();  // the cut came after the run ended
      sim.images_at(k, &random, [&](const image& files) {
        auto found = settled->find(files);
        if (found == settled->end())
          found = settled->emplace(files, settle_and_read(root_ + "/image", files)).first;
        if (seen.insert(&found->first).second) {
          ++images;
          if (found->second == "damaged") ++damaged;
        }
        const std::string& state = found->second;
        // After the end, a logged change is whole (a failed one undone); before it, a change is
        // whole or none.
        const bool must_be_after = ended && (c.logged || c.last_sync_fails);
        std::string fault;
        if (state == "damaged") {
          const std::string log = files.count("MRLOG") ? files.at("MRLOG") : "";
          if (must_be_after)
            fault = "a damaged database after the run ended";
          else if (whole_databases.count(files.at("MR.db")))
            fault = "a database that no cut tore named damaged";
          else if (log.compare(0, pristine_.at("MRLOG").size(), pristine_.at("MRLOG")) != 0)
            fault = "a damaged database and a log without the earlier records";
        } else if (must_be_after && state != after) {
          fault = state == before ? "an acknowledged change lost" : "the run's outcome not kept";
        } else if (state != before && state != whole) {
          fault = "half a change";
        }
        if (!fault.empty() && ++failures <= 3)
          ADD_FAILURE() << c.program << ", cut after " << k << " of " << sim.size()
                        << " operations: " << fault << "\n"
                        << state;
      });
    }
    EXPECT_EQ(0, failures) << c.program << ": " << failures << " faulty images";
    std::printf("%s: %zu operations, %d distinct images, %d named damaged\n", c.program.c_str(),
                sim.size(), images, damaged);
  }

  image pristine_;
};

const change_case kMove = {"tqMove", {"2", "Closed", "done"}, "", true};
const change_case kLodge = {"tqLodge", {"4", "four"}, "a description\nof two lines\n", true};
// Logging off (as the escalation job changes a priority): no record, the same order otherwise.
const change_case kRerankUnlogged = {"tqRerank", {"2", "7"}, "", false};
const change_case kMoveLogLost = {"tqMove", {"2", "Closed", "done"}, "", true, true};

}  // namespace

TEST_F(PowerCutTest, ALoggedStateChangeIsDurableOnceAcknowledged) { check_every_cut(kMove); }

TEST_F(PowerCutTest, ARegistrationIsDurableOnceAcknowledged) { check_every_cut(kLodge); }

TEST_F(PowerCutTest, AnUnloggedChangeIsNeverHalfKept) { check_every_cut(kRerankUnlogged); }

TEST_F(PowerCutTest, ARollbackCutShortIsFinishedByTheNextProgram) { check_every_cut(kMoveLogLost); }

// A rebuild's files are made in a directory of its own, which a rename names done once they are
// whole; from then on the rebuild is acknowledged and the next program puts it in place. Where
// names reach the disk only with their directory's sync, the build directory's own names (its
// database and note) must be synced before the rename: a cut after it would otherwise find a
// done directory without its note or its database, and the acknowledged rebuild would be lost.
TEST_F(PowerCutTest, ARebuildsDirectoryIsSyncedBeforeItIsNamedDone) {
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(mr_.c_str(), real));
  const std::string log = root_ + "/recording";
  ASSERT_EQ(0, run_with("tqRestore", {},
                        {{"LD_PRELOAD", preload_list({"file_op_recorder.so"})},
                         {"TQREC_DIR", std::string(real)},
                         {"TQREC_LOG", log}})
                   .status);
  const std::vector<file_op> ops = parse_recording(read_file(log));
  std::set<std::string> synced;
  bool named_done = false;
  for (const file_op& op : ops) {
    if (op.kind == 'S' || op.kind == 'D') synced.insert(op.name);
    if (op.kind == 'R' && op.to == "rebuild.done") {
      named_done = true;
      EXPECT_TRUE(synced.count(op.name)) << op.name << " named done before it was synced";
    }
  }
  EXPECT_TRUE(named_done) << "no build directory was named done";
}
