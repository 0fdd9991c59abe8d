// tqScan end to end: the report of a plain scan, the repair with its placeholder entries and
// the recount into entry 1.
#include <fcntl.h>
#include <gdbm.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

std::string int_bytes(int32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), 4);
}
std::string text_bytes(const std::string& text) { return text + '\0'; }

std::string key_bytes(int32_t entry, int32_t field) { return int_bytes(entry) + int_bytes(field); }

const env_changes kRoot = logged_as("root", "05/06/26 07:08:09");

class ScanTest : public ProjectTest {
 protected:
  // Changes MR.db behind the programs' backs, as a damaged database would be: stores the
  // record's bytes, or deletes the record.
  void poke_bytes(int entry, int field, const std::optional<std::string>& bytes) {
    GDBM_FILE dbf = gdbm_open((mr_ + "/MR.db").c_str(), 0, GDBM_WRITER | GDBM_NOLOCK, 0, nullptr);
    ASSERT_TRUE(dbf);
    std::string key = key_bytes(entry, field);
    datum k{key.data(), 8};
    if (bytes) {
      std::string copy = *bytes;
      datum value{copy.data(), static_cast<int>(copy.size())};
      gdbm_store(dbf, k, value, GDBM_REPLACE);
    } else {
      gdbm_delete(dbf, k);
    }
    gdbm_close(dbf);
  }
  void poke(int entry, int field, const std::string* text) {
    poke_bytes(entry, field,
               text ? std::optional<std::string>(text_bytes(*text)) : std::optional<std::string>());
  }
  void set_state(int entry, const std::string& state) { poke(entry, FIELD_STATE, &state); }

  // tqScan and tqScan -u on a damaged MR.db: the listing as far as it read, the messages, 36,
  // and the file left as it is, with no change begun.
  void expect_damage_named(const std::string& listing, const std::string& err) {
    const std::string damaged = read_file(mr_ + "/MR.db");
    for (const char* mode : {"", "-u"}) {
      SCOPED_TRACE(mode);
      const run_result r = run_with(
          "tqScan", *mode ? std::vector<std::string>{mode} : std::vector<std::string>{}, kRoot);
      EXPECT_EQ(EXIT_FAILED, r.status);
      EXPECT_EQ(banner() + listing, r.out);
      EXPECT_EQ(err, r.err);
      EXPECT_TRUE(damaged == read_file(mr_ + "/MR.db")) << "the damaged file was changed";
      EXPECT_NE(0, ::access((mr_ + "/MR.undo").c_str(), F_OK));
    }
  }

  // Changes one bucket element of MR.db in place: the element whose record has the key of
  // (entry, field). The layout is this gdbm's 64-bit one, as its file header gives it: the
  // directory's offset (8 bytes at 8) and size (4 bytes at 16), a bucket's size and number of
  // elements (at 24 and 28); a bucket holds its free-space table (112 bytes with the element
  // count at 108), then its elements of 24 bytes each: the hash value (4 bytes), the first
  // bytes of the key (4), the record's offset (8), the key's size and the value's (4 each).
  // `change` gets the element's bytes. False when no element has that key.
  bool damage_element(int entry, int field, const std::function<void(unsigned char*)>& change) {
    const int fd = ::open((mr_ + "/MR.db").c_str(), O_RDWR);
    if (fd < 0) return false;
    unsigned char header[32];
    int64_t dir_at = 0;
    int32_t dir_size = 0, bucket_size = 0, elements = 0;
    bool done = false;
    if (::pread(fd, header, sizeof header, 0) == sizeof header) {
      std::memcpy(&dir_at, header + 8, 8);
      std::memcpy(&dir_size, header + 16, 4);
      std::memcpy(&bucket_size, header + 24, 4);
      std::memcpy(&elements, header + 28, 4);
      std::vector<int64_t> dir(static_cast<std::size_t>(dir_size) / 8);
      ::pread(fd, dir.data(), dir.size() * 8, dir_at);
      const std::string wanted = key_bytes(entry, field);
      for (int64_t bucket_at : std::set<int64_t>(dir.begin(), dir.end())) {
        std::vector<unsigned char> bucket(static_cast<std::size_t>(bucket_size));
        ::pread(fd, bucket.data(), bucket.size(), bucket_at);
        for (int i = 0; i < elements && !done; ++i) {
          unsigned char* e = bucket.data() + 112 + 24 * i;
          int32_t hash, key_size;
          int64_t record_at;
          std::memcpy(&hash, e, 4);
          std::memcpy(&record_at, e + 8, 8);
          std::memcpy(&key_size, e + 16, 4);
          if (hash == -1 || key_size != 8) continue;
          std::string key(8, '\0');
          ::pread(fd, key.data(), 8, record_at);
          if (key != wanted) continue;
          change(e);
          done = ::pwrite(fd, e, 24, bucket_at + 112 + 24 * i) == 24;
        }
        if (done) break;
      }
    }
    ::close(fd);
    return done;
  }

  // Entries 1 to 8: one in each built-in state, one in a Life.cycle state, entry 3 without a
  // priority (it is Open), and entry 8 never written.
  void make_mixed_project() {
    // Waiting has to be listed here so that entry 6 is a good entry. It then raises none of the
    // five state counts.
    write_mr_file("Life.cycle", "Waiting\n");
    for (int i = 1; i <= 7; ++i) register_entry("3", "Entry " + std::to_string(i));
    set_state(2, "Closed");
    poke(3, FIELD_PRIORITY, nullptr);
    set_state(4, "_SOLVED_");
    set_state(5, "_REQUEST_");
    set_state(6, "Waiting");
    set_state(7, "_DELETED_");
    // MRNUMBER claims one entry more than was registered, so the scan goes on to entry 8 and finds
    // nothing stored there.
    write_mr_file("MRNUMBER", "8\n");
  }

  // Points the header's free-space table (this gdbm's 64-bit layout: its size and count, 4 bytes
  // each at 40, then the offset of the next block of the chain, 8 bytes at 48, 0 for none) at a
  // block far past the file's end.
  void break_free_space_chain() {
    const int fd = ::open((mr_ + "/MR.db").c_str(), O_RDWR);
    ASSERT_LE(0, fd);
    const int64_t far = int64_t{1} << 40;
    EXPECT_EQ(8, ::pwrite(fd, &far, 8, 48));
    ::close(fd);
  }

  std::string banner() const {
    return "VIREOKS SCAN UTILITY\n\nDatabase: " + project_ + "/MR/MR.db\n\n";
  }

  // The arguments stand in the order of the report's lines, with deleted before solved. All are
  // plain ints, so two swapped ones would still compile.
  static std::string counts(int bad, int open, int closed, int deleted, int solved, int request,
                            int entries) {
    return "Number of bad/incomplete records: " + std::to_string(bad) +
           "\nNumber of Open: " + std::to_string(open) +
           "\nNumber of Closed: " + std::to_string(closed) +
           "\nNumber of Deleted: " + std::to_string(deleted) +
           "\nNumber of Solved: " + std::to_string(solved) +
           "\nNumber of Request: " + std::to_string(request) +
           "\n\nNumber of entries in this database: " + std::to_string(entries) + "\n";
  }
};

}  // namespace

TEST_F(ScanTest, PlainScanReportsBadEntriesAndChangesNothing) {
  make_mixed_project();
  const record_map before = read_all_records();
  // Only a lone "-u" asks for a repair. With a further argument or as "-U" the program does the
  // same plain scan as with no argument.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-u", "extra"}, {"-U"}}) {
    SCOPED_TRACE(args.empty() ? "" : args[0]);
    const run_result r = run("tqScan", args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    // Entry 3 is Open but counts as bad only, so the one Open is entry 1. Two bad entries, five in
    // the built-in states and the Waiting one make up the 8.
    EXPECT_EQ(banner() + "Record 3 is bad...\n going on\nRecord 8 is bad...\n going on\n" +
                  counts(2, 1, 1, 1, 1, 1, 8),
              r.out);
    // The records include entry 1 with its stored counts, so a plain scan must not refresh those
    // either.
    EXPECT_EQ(before, read_all_records());
  }
}

TEST_F(ScanTest, RepairRebuildsBadEntriesAndRecountsIntoEntryOne) {
  make_mixed_project();
  const run_result r = run_with("tqScan", {"-u"}, replayed_as("root", "05/06/26 07:08:09"));
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  const std::string fixed = " fixing it...\nRecord rebuilt successfully\n";
  EXPECT_EQ(banner() + "Record 3 is bad...\n" + fixed + "Record 8 is bad...\n" + fixed +
                "Updating the active counts in record #1...\n\n" + counts(2, 1, 1, 3, 1, 1, 8),
            r.out);
  // Entry 8 had no records: it is the whole placeholder (what a repair keeps of an entry's
  // records is RepairKeepsWhatABadEntryHolds's).
  EXPECT_EQ("Entry 3", text_field(3, FIELD_TITLE).value_or("-"));
  EXPECT_EQ("Rebuilt record", text_field(8, FIELD_TITLE).value_or("-"));
  EXPECT_EQ(51, int_field(8, FIELD_HISTORY_SLOT));
  EXPECT_EQ("_DELETED_", text_field(8, FIELD_STATE).value_or("-"));
  EXPECT_EQ("Database rebuild ", text_field(8, FIELD_DESCRIPTION).value_or("-"));
  EXPECT_EQ(1, int_field(8, FIELD_PRIORITY));
  EXPECT_EQ("05/06/26 07:08:09 root       _DELETED_ for rebuild",
            text_field(8, FIELD_HISTORY_FIRST).value_or("-"));
  EXPECT_EQ(" ", text_field(8, FIELD_ASSIGNEES).value_or("-"));
  EXPECT_EQ(" ", text_field(8, FIELD_SPARE).value_or("-"));
  EXPECT_EQ(" ", text_field(8, FIELD_DEPENDENCIES).value_or("-"));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_OPEN));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_CLOSED));
  EXPECT_EQ(3, int_field(1, FIELD_COUNT_DELETED));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_SOLVED));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_REQUEST));

  // The rebuilt entries are good now.
  const run_result again = run("tqScan", {});
  EXPECT_EQ(banner() + counts(0, 1, 1, 3, 1, 1, 8), again.out);
}

TEST_F(ScanTest, RepairWithoutMruActsAsTheLoginUserNow) {
  register_entry("3", "One");
  // Entry 2 does not exist, so the repair has exactly one placeholder to write.
  write_mr_file("MRNUMBER", "2\n");
  const run_result r = run_with("tqScan", {"-u"}, {{"USERNAME", "admin"}});
  EXPECT_EQ(0, r.status) << r.err;
  const std::string line = text_field(2, FIELD_HISTORY_FIRST).value_or("-");
  // The parts are the time (17), a blank, the user padded to 10, a blank and the 21 characters of
  // "_DELETED_ for rebuild": 50 in all.
  ASSERT_EQ(17 + 1 + 10 + 1 + 21u, line.size()) << line;
  EXPECT_EQ(" admin      _DELETED_ for rebuild", line.substr(17));
  // The time is that of the run, so only its shape can be checked: a slash at index 2 and a colon
  // at index 11, as in "05/06/26 07:08:09".
  EXPECT_EQ('/', line[2]);
  EXPECT_EQ(':', line[11]);
}

TEST_F(ScanTest, NoEntriesGivesZeroCountsAndARepairZeroesEntryOne) {
  register_entry("3", "One");  // entry 1 counts itself as Open
  ASSERT_EQ(1, int_field(1, FIELD_COUNT_OPEN));
  // Entry 1 stays in MR.db but now lies outside the range that is scanned.
  write_mr_file("MRNUMBER", "0\n");
  run_result r = run("tqScan", {});
  EXPECT_EQ(banner() + counts(0, 0, 0, 0, 0, 0, 0), r.out);
  r = run("tqScan", {"-u"});
  EXPECT_EQ(
      banner() + "Updating the active counts in record #1...\n\n" + counts(0, 0, 0, 0, 0, 0, 0),
      r.out);
  // The repair writes its zero counts into entry 1 even though the scan never visited that entry.
  EXPECT_EQ(0, int_field(1, FIELD_COUNT_OPEN));
}

TEST_F(ScanTest, VmrdChoosesTheEntriesButTheReportNamesTheProject) {
  register_entry("3", "One");
  // The path leads to the same directory by another spelling, so the entry is found while the
  // banner still shows the project's own path.
  const run_result r = run_with("tqScan", {}, {{"vmrd", mr_ + "/../MR"}});
  EXPECT_EQ(banner() + counts(0, 1, 0, 0, 0, 0, 1), r.out);
}

TEST_F(ScanTest, MissingOrBrokenFilesEndTheScan) {
  run_result r = run("tqScan", {});
  EXPECT_EQ(0, r.status);
  // A project without entries is a normal end: status 0, with the message on standard output
  // rather than standard error.
  EXPECT_EQ("There are no entries to report on.\n", r.out);

  // MRNUMBER now promises an entry while there is still no database, which is rejected with a
  // message on standard error.
  write_mr_file("MRNUMBER", "1\n");
  r = run("tqScan", {});
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("There are no entries entered as of yet.\n", r.err);

  r = run_with("tqScan", {}, {{"vmrd", root_ + "/nowhere"}});
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not cd to project directory\n", r.err);

  register_entry("3", "One");
  write_mr_file("MRNUMBER", "none\n");
  const record_map before = read_all_records();
  r = run("tqScan", {"-u"});
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("MRNUMBER holds no entry number\n", r.err);
  // The number is read before the banner is printed, so a bad one leaves standard output empty
  // even under -u.
  EXPECT_EQ("", r.out);
  EXPECT_EQ(before, read_all_records());
}

TEST_F(ScanTest, HelpAndAnUnreadableDatabase) {
  run_result r = run("tqScan", {"-help"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(usage_line(program_path("tqScan"), "<Report specification>"), r.err);
  EXPECT_EQ("", r.out);

  write_mr_file("MRNUMBER", "1\n");
  write_mr_file("MR.db", "not a database");
  for (const char* mode : {"", "-u"}) {
    SCOPED_TRACE(mode);
    r = run("tqScan", *mode ? std::vector<std::string>{mode} : std::vector<std::string>{});
    EXPECT_EQ(EXIT_FAILED, r.status);
    EXPECT_EQ("Could not open database\nMR.db is damaged: tqRestore rebuilds it from MRLOG.\n",
              r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("not a database", read_file(mr_ + "/MR.db"));
  }
}

// A repair whose stores cannot be made (its first write fails as on a full disk) reports as
// usual, then says so and ends with 36, with nothing stored. The first counted call is the
// close of the whole-file check's own reading descriptor; the second the rollback file's write.
TEST_F(ScanTest, RepairThatCannotBeStoredEndsWithFailedAfterItsReport) {
  make_mixed_project();
  const record_map before = read_all_records();
  const run_result r = run_with(
      "tqScan", {"-u"}, {{"LD_PRELOAD", preload_list({"fault_shim.so"})}, {"TQFAULT_AT", "2"}});
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not update database\n", r.err);
  EXPECT_NE(std::string::npos, r.out.find("Record 3 is bad...\n fixing it...\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Number of entries in this database: 8\n")) << r.out;
  EXPECT_EQ(before, read_all_records());
}

// A bad entry keeps what it holds: the placeholder's fields go only where it has no record,
// the priority becomes 1, the state _DELETED_, and the rebuild's history line follows its last
// line by the slot's rule. The repaired entries are listed again and can be moved back.
TEST_F(ScanTest, RepairKeepsWhatABadEntryHolds) {
  for (int i = 1; i <= 5; ++i) register_entry("3", "Entry " + std::to_string(i));
  ASSERT_EQ(0, run_with("tqAllot", {"1", "carl"}, kRoot).status);
  ASSERT_EQ(0, run_with("tqRerank", {"1", "0"}, kRoot).status);  // accepted: entry 1 is bad
  ASSERT_EQ(0, run_with("tqMove", {"3", "_REQUEST_"}, kRoot).status);
  const record_map registered = read_all_records();
  for (int entry : {2, 3}) poke_bytes(entry, FIELD_PRIORITY, std::nullopt);
  poke_bytes(2, FIELD_HISTORY_SLOT, int_bytes(FIELD_HISTORY_END));
  poke_bytes(3, FIELD_HISTORY_SLOT, std::nullopt);
  for (const auto& [key, bytes] : registered) {
    if (key.first == 5 || (key.first == 4 && key.second != FIELD_TITLE))
      poke_bytes(key.first, key.second, std::nullopt);
  }
  const record_map before = read_all_records();
  ASSERT_EQ(53, record_int(before.at({1, FIELD_HISTORY_SLOT})));  // lines 51 and 52 are there

  const std::string rebuilt = "05/06/26 07:08:09 root       _DELETED_ for rebuild";
  // What each entry's repair changes, the rest staying as it was.
  const struct {
    int entry;
    std::map<int, std::string> stored;
  } cases[] = {
      // Every record kept (priority 0 from tqRerank), the line after its last one at 53.
      {1,
       {{FIELD_STATE, text_bytes("_DELETED_")},
        {FIELD_PRIORITY, int_bytes(1)},
        {FIELD_SPARE, text_bytes(" ")},
        {53, text_bytes(rebuilt)},
        {FIELD_HISTORY_SLOT, int_bytes(54)}}},
      // The slot at the end: no line, and it stays there.
      {2,
       {{FIELD_STATE, text_bytes("_DELETED_")},
        {FIELD_PRIORITY, int_bytes(1)},
        {FIELD_SPARE, text_bytes(" ")}}},
      // No slot: the line goes after the last of its lines (50 and 51).
      {3,
       {{FIELD_STATE, text_bytes("_DELETED_")},
        {FIELD_PRIORITY, int_bytes(1)},
        {FIELD_SPARE, text_bytes(" ")},
        {52, text_bytes(rebuilt)},
        {FIELD_HISTORY_SLOT, int_bytes(53)}}},
      // Only its title: the placeholder around it.
      {4,
       {{FIELD_HISTORY_SLOT, int_bytes(51)},
        {FIELD_STATE, text_bytes("_DELETED_")},
        {FIELD_DESCRIPTION, text_bytes("Database rebuild ")},
        {FIELD_PRIORITY, int_bytes(1)},
        {FIELD_ASSIGNEES, text_bytes(" ")},
        {FIELD_SPARE, text_bytes(" ")},
        {FIELD_DEPENDENCIES, text_bytes(" ")},
        {FIELD_HISTORY_FIRST, text_bytes(rebuilt)}}},
      // No record at all: the whole placeholder.
      {5,
       {{FIELD_TITLE, text_bytes("Rebuilt record")},
        {FIELD_HISTORY_SLOT, int_bytes(51)},
        {FIELD_STATE, text_bytes("_DELETED_")},
        {FIELD_DESCRIPTION, text_bytes("Database rebuild ")},
        {FIELD_PRIORITY, int_bytes(1)},
        {FIELD_ASSIGNEES, text_bytes(" ")},
        {FIELD_SPARE, text_bytes(" ")},
        {FIELD_DEPENDENCIES, text_bytes(" ")},
        {FIELD_HISTORY_FIRST, text_bytes(rebuilt)}}},
  };
  record_map expected = before;
  for (const auto& c : cases)
    for (const auto& [field, bytes] : c.stored) expected[{c.entry, field}] = bytes;
  // Entry 1's counters: every entry is a repaired one, in _DELETED_.
  const int counters[] = {0, 0, 5, 0, 0};
  for (int i = 0; i < 5; ++i) expected[{1, FIELD_COUNT_OPEN + i}] = int_bytes(counters[i]);

  const run_result r = run_with("tqScan", {"-u"}, kRoot);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find(counts(5, 0, 0, 5, 0, 0, 5))) << r.out;
  const record_map after = read_all_records();
  auto of_entry = [](const record_map& records, int entry) {
    std::map<int, std::string> fields;
    for (const auto& [key, bytes] : records)
      if (key.first == entry) fields[key.second] = bytes;
    return fields;
  };
  for (const auto& c : cases)
    EXPECT_EQ(of_entry(expected, c.entry), of_entry(after, c.entry)) << c.entry;
  EXPECT_EQ(expected, after);

  // Listed again, and entry 1 moves back with its history going on and the counts following.
  const run_result listing = run("tqReport", {});
  EXPECT_EQ(1, listing.status) << listing.err;
  for (int entry = 1; entry <= 5; ++entry)
    EXPECT_NE(std::string::npos, listing.out.find("\n       " + std::to_string(entry) + "   "))
        << entry << "\n"
        << listing.out;
  ASSERT_EQ(0, run_with("tqMove", {"1", "Open", "back"}, kRoot).status);
  EXPECT_EQ("Open", text_field(1, FIELD_STATE).value_or("-"));
  EXPECT_EQ("05/06/26 07:08:09 root       Open back", text_field(1, 54).value_or("-"));
  EXPECT_EQ(55, int_field(1, FIELD_HISTORY_SLOT));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_OPEN));
  EXPECT_EQ(4, int_field(1, FIELD_COUNT_DELETED));
}

// A bucket element damaged in place, as a killed gdbm update can leave it: a fetch by key
// never meets it (a changed hash value makes its record look absent), or meets it only at that
// record (a record offset past the file's end). Both modes list what the fetches read, say that
// the file is damaged and end with 36; the repair changes nothing, where it used to overwrite
// the record that the damage hides.
TEST_F(ScanTest, DamagedBucketIsReportedAndNothingIsRepaired) {
  const struct {
    const char* damage;
    std::function<void(unsigned char*)> change;
    std::string listing;  // after the banner
    std::string err;
  } cases[] = {
      {"hash value changed", [](unsigned char* e) { e[0] ^= 1; },
       "Record 2 is bad...\n going on\nRecord 3 is bad...\n going on\n" +
           counts(2, 1, 0, 0, 0, 0, 3),
       "MR.db is damaged: tqRestore rebuilds it from MRLOG.\n"},
      {"record offset past the end",
       [](unsigned char* e) {
         const int64_t far = int64_t{1} << 40;
         std::memcpy(e + 8, &far, 8);
       },
       "Record 2 is bad...\n going on\n",
       "Could not open database\nMR.db is damaged: tqRestore rebuilds it from MRLOG.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    for (const char* name : {"MR.db", "MRNUMBER", "MRLOG"}) ::unlink((mr_ + "/" + name).c_str());
    for (const char* title : {"one", "two", "three"}) register_entry("3", title);
    poke_bytes(2, FIELD_PRIORITY, std::nullopt);  // a bad entry, listed before the damage
    ASSERT_TRUE(damage_element(3, FIELD_PRIORITY, c.change));
    expect_damage_named(c.listing, c.err);
  }
}

// The chain of free-space blocks after the header's own table broken, as a killed gdbm update
// can leave it: every record still reads, but the next store that takes space from the chain
// would write over a record. The scan names the file damaged and repairs nothing.
TEST_F(ScanTest, BrokenFreeSpaceChainIsReportedAndNothingIsRepaired) {
  for (const char* title : {"one", "two", "three"}) register_entry("3", title);
  poke_bytes(2, FIELD_PRIORITY, std::nullopt);  // a bad entry, which a repair would fill
  ASSERT_NO_FATAL_FAILURE(break_free_space_chain());
  expect_damage_named("Record 2 is bad...\n going on\n" + counts(1, 2, 0, 0, 0, 0, 3),
                      "MR.db is damaged: tqRestore rebuilds it from MRLOG.\n");
}

// The listing of a damaged database is flushed before the damage is named, and nothing is
// printed after: an output that could not take the listing (a file that cannot grow past 20
// bytes, tests/helpers/with_file_limit) is a write error all the same, although the C library
// has dropped what it could not write and the close finds nothing left to write.
TEST_F(ScanTest, AListingOfADamagedDatabaseThatCouldNotBeWrittenIsAWriteError) {
  for (const char* title : {"one", "two"}) register_entry("3", title);
  ASSERT_NO_FATAL_FAILURE(break_free_space_chain());
  std::map<std::string, std::string> env = env_with(kRoot);
  env["OUT"] = root_ + "/out";
  const run_result r =
      run_command("/bin/sh",
                  {"-c",
                   // Standard error through a pipe, which the limit does not stop.
                   "{ \"$0\" 20 \"$@\" 2>&1 >\"$OUT\"; echo $? >\"$OUT.status\"; } | cat >&2; "
                   "exit $(cat \"$OUT.status\")",
                   helper_path("with_file_limit"), program_path("tqScan")},
                  env);
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ(
      "MR.db is damaged: tqRestore rebuilds it from MRLOG.\nwrite error: Input/output error\n",
      r.err);
  EXPECT_EQ(banner().substr(0, 20), read_file(root_ + "/out"));
}
