#include "entry_store.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "harness.h"
#include "paths.h"
#include "process.h"
#include "store_lock.h"

using StoreTest = TempDirTest;

TEST_F(StoreTest, HistoryFieldsGetTheHistoryLineLayout) {
  acting_time = "03/05/07 08:07:09";
  acting_user = "robert";
  {
    std::optional<db_handle> db = db_handle::open(GDBM_WRCREAT);
    ASSERT_TRUE(db);
    EXPECT_EQ(0, db_insert_field(*db, 2, 51, "Closed fixed"));
    // Changed while the handle is open: the user is taken at each insert, not at the open.
    acting_user = "a_very_long_user";
    EXPECT_EQ(0, db_insert_field(*db, 2, 52, "Open"));
    // Fields 49 and 500 lie just outside the history range of 50 to 499 and must be stored without
    // time and user.
    EXPECT_EQ(0, db_insert_field(*db, 2, 49, "custom"));
    EXPECT_EQ(0, db_insert_field(*db, 2, 500, "older block"));
    EXPECT_EQ(0, db_insert_field(*db, 2, 499, std::string(5000, 'x')));
  }
  const record_map r = read_records(dir_ + "/MR.db");
  // Texts are stored with their terminating zero byte, which the raw record still has.
  EXPECT_EQ(std::string("03/05/07 08:07:09 robert     Closed fixed") + '\0', r.at({2, 51}));
  EXPECT_EQ(std::string("03/05/07 08:07:09 a_very_lon Open") + '\0', r.at({2, 52}));
  EXPECT_EQ(std::string("custom") + '\0', r.at({2, 49}));
  EXPECT_EQ(std::string("older block") + '\0', r.at({2, 500}));
  // The 5000 characters are cut to HISTORY_LINE_MAX, and the terminator comes on top.
  EXPECT_EQ(HISTORY_LINE_MAX + 1, r.at({2, 499}).size());
  // 17 characters of time, a blank, the user padded or cut to 10 and another blank put the text at
  // offset 29.
  EXPECT_EQ(29u, record_text(r.at({2, 51})).find("Closed"));
}

TEST_F(StoreTest, IntegersTextsInsertFallbackAndAbsentFields) {
  {
    std::optional<db_handle> db = db_handle::open(GDBM_WRCREAT);
    ASSERT_TRUE(db);
    EXPECT_EQ(0, db_insert_field(*db, 1, FIELD_PRIORITY, 3));
    EXPECT_EQ(0, db_insert_field(*db, 1, FIELD_PRIORITY, -2));  // falls back to replace
    EXPECT_EQ(0, db_replace_field(*db, 1, FIELD_TITLE, "Printer jams"));
    EXPECT_EQ(0, db_replace_field(*db, 1, FIELD_TITLE, "Printer"));
  }
  std::optional<db_handle> db = db_handle::open(GDBM_READER);
  ASSERT_TRUE(db);
  // Starts at a value that is never stored, so a fetch that left it untouched would show.
  int value = 99;
  db_fetch_field(*db, 1, FIELD_PRIORITY, &value);
  EXPECT_EQ(-2, value);
  db_fetch_field(*db, 1, FIELD_URGENT, &value);
  // An absent integer is set to 0; the -2 of the previous fetch must not remain.
  EXPECT_EQ(0, value);
  std::optional<std::string> text;
  db_fetch_field(*db, 1, FIELD_TITLE, &text);
  EXPECT_EQ("Printer", text.value_or("?"));
  db_fetch_field(*db, 1, FIELD_STATE, &text);
  // The variable still held "Printer", so an absent field has to clear it.
  EXPECT_FALSE(text);
  db.reset();
  const record_map r = read_records(dir_ + "/MR.db");
  EXPECT_EQ(std::string("\xfe\xff\xff\xff", 4), r.at({1, FIELD_PRIORITY}));  // little-endian
}

TEST_F(StoreTest, OpensThatFindNothingFailAtOnce) {
  EXPECT_FALSE(db_handle::open(GDBM_READER));  // missing
  EXPECT_FALSE(db_handle::open(GDBM_WRITER));
  write_file("MR.db", "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db_handle::open(GDBM_READER));  // empty
  // A file that is no database must not be treated like a locked one, for which an open keeps
  // waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  write_file("MR.db", std::string(4096, 'z'));
  EXPECT_FALSE(db_handle::open(GDBM_READER));  // not a database
}

namespace {
// Starts a helper that holds the lock of MR.db in `dir` for `ms` milliseconds and returns once
// it says it holds it.
std::optional<child_pipe> hold_lock(const std::string& dir, int ms, const char* mode) {
  // The child inherits the working directory and looks for MR.db there, so the caller must already
  // be in it and have created the database.
  std::optional<child_pipe> holder =
      child_pipe::open({std::string(TQ_BIN_DIR) + "/../tests/hold_lock", std::to_string(ms), mode},
                       child_pipe::FROM_CHILD);
  if (!holder) return holder;
  char line[32] = {};
  // Blocks until the helper reports the lock. Without this the timed open could get in first and
  // measure nothing.
  if (!fgets(line, sizeof line, holder->stream()) || std::string(line) != "locked\n")
    return std::nullopt;
  (void)dir;
  return holder;
}
}  // namespace

TEST_F(StoreTest, AWaitingOpenProceedsAsSoonAsTheHolderCloses) {
  { ASSERT_TRUE(db_handle::open(GDBM_WRCREAT)); }
  std::optional<child_pipe> holder = hold_lock(dir_, 300, "write");
  ASSERT_TRUE(holder);
  const auto start = std::chrono::steady_clock::now();
  std::optional<db_handle> db = db_handle::open(GDBM_WRITER);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(db);
  // Less than the 300 ms of the hold, because part of it may have passed before the clock was
  // started. The upper bound shows that the waiter notices the release soon.
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::milliseconds(800));
  EXPECT_EQ(0, holder->close());
}

TEST_F(StoreTest, ASecondReaderWaitsForTheFirst) {
  {
    std::optional<db_handle> db = db_handle::open(GDBM_WRCREAT);
    ASSERT_TRUE(db);
    db_insert_field(*db, 1, FIELD_TITLE, "x");
  }
  std::optional<child_pipe> holder = hold_lock(dir_, 300, "read");
  ASSERT_TRUE(holder);
  const auto start = std::chrono::steady_clock::now();
  std::optional<db_handle> db = db_handle::open(GDBM_READER);
  ASSERT_TRUE(db);
  // GDBM itself lets readers share a file; this lower bound shows that the store's open still
  // waits for another reader.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  holder->close();
}

TEST_F(StoreTest, AnOpenGivesUpAtItsDeadline) {
  { ASSERT_TRUE(db_handle::open(GDBM_WRCREAT)); }
  std::optional<child_pipe> holder = hold_lock(dir_, 1500, "write");
  ASSERT_TRUE(holder);
  // Well below the 1500 ms of the hold, so the open ends because of its deadline and not because
  // the lock came free.
  set_lock_timeout_ms(400);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db_handle::open(GDBM_WRITER));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  holder->close();
}

// The wait is measured on the monotonic clock across its seconds: an open that starts late in
// one second and whose deadline falls early in the next gives up at the deadline all the same.
TEST_F(StoreTest, AnOpenGivesUpAtItsDeadlineAcrossASecondOfTheClock) {
  { ASSERT_TRUE(db_handle::open(GDBM_WRCREAT)); }
  std::optional<child_pipe> holder = hold_lock(dir_, 2500, "write");
  ASSERT_TRUE(holder);
  set_lock_timeout_ms(500);
  // Into the last 400 ms of a second of the clock, so that the deadline lies in the next one.
  for (struct timespec now;;) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_nsec >= 600000000 && now.tv_nsec < 650000000) break;
    usleep(1000);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db_handle::open(GDBM_WRITER));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_LT(waited, std::chrono::milliseconds(950));  // a slip to the next second: 1000 or more
  set_lock_timeout_ms(9000);
  holder->close();
}

// The rebuild's mode: a change is still applied whole by its commit, but without a rollback
// file, a close or a log record, and MRNUMBER's number waits in memory for finish_rebuild.
TEST_F(StoreTest, RebuildModeCommitsInPlaceAndWritesMrnumberAtTheFinish) {
  acting_time = "03/05/07 08:07:09";
  acting_user = "robert";
  std::optional<db_handle> db = db_handle::open(GDBM_WRCREAT);
  ASSERT_TRUE(db);
  db->set_rebuild_mode();
  for (int entry = 1; entry <= 2; ++entry) {
    db->change_mrnumber(entry);
    EXPECT_EQ(0, db_insert_field(*db, entry, FIELD_TITLE, "title " + std::to_string(entry)));
    EXPECT_EQ(COMMIT_DONE, db->commit_change(""));
    EXPECT_FALSE(file_exists(dir_ + "/MR.undo"));
    EXPECT_FALSE(file_exists(dir_ + "/MRNUMBER"));
    int number = 0;
    EXPECT_EQ(0, db_read_mrnumber(*db, &number));
    EXPECT_EQ(entry, number);
  }
  // A change without its commit stores nothing; the handle stays open for the next one.
  db->begin_change();
  EXPECT_EQ(0, db_replace_field(*db, 1, FIELD_TITLE, "dropped"));
  db->drop_change();
  std::optional<std::string> title;
  db_fetch_field(*db, 1, FIELD_TITLE, &title);
  EXPECT_EQ("title 1", title.value_or("-"));
  EXPECT_EQ(COMMIT_DONE, db->finish_rebuild());
  EXPECT_EQ("2\n", read_file(dir_ + "/MRNUMBER"));
  EXPECT_FALSE(file_exists(dir_ + "/MRLOG"));
  const record_map r = read_records(dir_ + "/MR.db");
  EXPECT_EQ(2u, r.size());
  EXPECT_EQ("title 2", record_text(r.at({2, FIELD_TITLE})));
}
