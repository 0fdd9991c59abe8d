// The rollback file: its bytes read back as written, and nothing else read as one; and the
// decision of the settle, whether a change left behind reached its log record and is kept, or
// did not and is undone.
#include "rollback_file.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "entry_store.h"
#include "harness.h"

namespace {

bool same(const rollback_file& a, const rollback_file& b) {
  return a.log_length == b.log_length && a.record_length == b.record_length &&
         a.record_sum == b.record_sum && a.sets_mrnumber == b.sets_mrnumber &&
         a.mrnumber == b.mrnumber && a.old_values == b.old_values;
}

rollback_file sample() {
  rollback_file u;
  u.log_length = 907;
  u.record_length = 42;
  u.record_sum = record_checksum("03/04/26 11:12:13 bob tqMove 2 Closed ok\n");
  u.sets_mrnumber = true;
  u.mrnumber = "3\n";
  u.old_values = {{{2, FIELD_STATE}, std::string("Open\0", 5)},
                  {{2, 51}, std::nullopt},
                  {{1, FIELD_COUNT_OPEN}, std::string("\x03\0\0\0", 4)}};
  return u;
}

// A file with the given body (everything after the first line) and a checksum that fits it, as
// a change would write it: only the reader's own checks stand between it and a decode.
std::string forged(const std::string& body, const std::string& first_line = "tq-undo 2\n") {
  const std::string all = first_line + body;
  char sum[32];
  std::snprintf(sum, sizeof sum, "end %016llx\n",
                static_cast<unsigned long long>(record_checksum(all)));
  return all + sum;
}

}  // namespace

TEST(RollbackFile, EveryKindOfChangeReadsBackAsWritten) {
  rollback_file no_log;  // a first change: no MRLOG, no MRNUMBER, nothing stored before
  no_log.log_length = -1;
  no_log.sets_mrnumber = true;
  rollback_file unlogged = sample();  // logging off: no record
  unlogged.record_length = 0;
  unlogged.record_sum = 0;
  unlogged.sets_mrnumber = false;
  unlogged.mrnumber.reset();
  rollback_file odd = sample();  // texts with newlines, NULs and digits; keys at the limits
  odd.record_sum = ~0ull;
  odd.mrnumber = "12\n\n7";
  odd.old_values = {{{INT_MIN, INT_MAX}, std::string("1\n2\n\0end 0\n", 11)},
                    {{0, -1}, std::string()},
                    {{INT_MAX, INT_MIN}, std::nullopt}};
  for (const rollback_file& u : {sample(), no_log, unlogged, odd}) {
    const std::string bytes = encode_rollback_file(u);
    SCOPED_TRACE(bytes);
    const std::optional<rollback_file> back = decode_rollback_file(bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(same(u, *back));
  }
}

// A kill or a power cut while the file was written leaves a part of it, or its bytes garbled.
TEST(RollbackFile, AFileCutShortOrGarbledAnywhereIsNoRollbackFile) {
  const std::string bytes = encode_rollback_file(sample());
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(decode_rollback_file(bytes.substr(0, n))) << "cut to " << n;
  EXPECT_FALSE(decode_rollback_file(bytes + "\n"));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (const char c : {'\0', '0', '\n', static_cast<char>(bytes[i] ^ 0x01)}) {
      if (c == bytes[i]) continue;
      std::string garbled = bytes;
      garbled[i] = c;
      EXPECT_FALSE(decode_rollback_file(garbled))
          << "byte " << i << " made " << static_cast<int>(c);
    }
  }
  EXPECT_FALSE(decode_rollback_file(std::string(bytes.size(), '\0')));  // a length without its data
}

// Every field wrong in its own way, behind a checksum that fits: the reader's checks alone.
TEST(RollbackFile, AFieldOutOfItsFormIsRefusedEvenUnderAFittingChecksum) {
  // log length, record length, record checksum, sets MRNUMBER, MRNUMBER, count, then per record
  // entry, field, value.
  const std::string good = "907\n42\n00000000000000ff\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n";
  ASSERT_TRUE(decode_rollback_file(forged(good)));
  const struct {
    const char* what;
    std::string body;
    std::string first_line = "tq-undo 2\n";
  } cases[] = {
      {"another version", good, "tq-undo 1\n"},
      {"no first line", good, ""},
      {"log length not a number", "90x\n42\n00000000000000ff\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"log length below -1", "-2\n42\n00000000000000ff\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"log length with a sign", "+907\n42\n00000000000000ff\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"log length after a blank", " 907\n42\n00000000000000ff\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"log length with a leading zero",
       "0907\n42\n00000000000000ff\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"entry minus zero", "907\n42\n00000000000000ff\n1\n2\n3\n\n1\n-0\n1\n5\nOpen!\n"},
      {"log length empty", "\n42\n00000000000000ff\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"log length past 64 bits",
       "99999999999999999999\n42\n00000000000000ff\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"record length negative", "907\n-1\n00000000000000ff\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"record checksum short", "907\n42\n0000000000000ff\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"record checksum long", "907\n42\n000000000000000ff\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"record checksum not hex", "907\n42\n00000000000000fg\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"record checksum upper case", "907\n42\n00000000000000FF\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"MRNUMBER switch 2", "907\n42\n00000000000000ff\n2\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"MRNUMBER longer than the file",
       "907\n42\n00000000000000ff\n1\n99\n3\n\n1\n2\n1\n5\nOpen!\n"},
      {"MRNUMBER without its newline", "907\n42\n00000000000000ff\n1\n2\n3\nx1\n2\n1\n5\nOpen!\n"},
      {"MRNUMBER length below -1", "907\n42\n00000000000000ff\n1\n-2\n1\n2\n1\n5\nOpen!\n"},
      {"count beyond the records", "907\n42\n00000000000000ff\n1\n2\n3\n\n2\n2\n1\n5\nOpen!\n"},
      {"count negative", "907\n42\n00000000000000ff\n1\n2\n3\n\n-1\n"},
      {"entry past an int", "907\n42\n00000000000000ff\n1\n2\n3\n\n1\n2147483648\n1\n5\nOpen!\n"},
      {"field past an int", "907\n42\n00000000000000ff\n1\n2\n3\n\n1\n2\n-2147483649\n5\nOpen!\n"},
      {"value longer than the file", "907\n42\n00000000000000ff\n1\n2\n3\n\n1\n2\n1\n50\nOpen!\n"},
      {"value shorter than its bytes", "907\n42\n00000000000000ff\n1\n2\n3\n\n1\n2\n1\n4\nOpen!\n"},
      {"bytes after the last record",
       "907\n42\n00000000000000ff\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\nx\n"},
      {"a field missing", "907\n42\n1\n2\n3\n\n1\n2\n1\n5\nOpen!\n"},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(decode_rollback_file(forged(c.body, c.first_line))) << c.what;
}

TEST(RollbackFile, AChangeReachedItsRecordOnlyWhenTheTailBeginsWithAllOfIt) {
  const std::string record = "03/04/26 11:12:13 bob tqMove 2 Closed ok\n";
  rollback_file u;
  u.log_length = 907;
  u.record_length = static_cast<long long>(record.size());
  u.record_sum = record_checksum(record);
  std::string other = record;
  other[record.size() / 2] ^= 0x20;
  const struct {
    const char* what;
    std::string tail;
    bool reached;
  } cases[] = {
      {"the record exactly", record, true},
      {"one byte past it (the log runs on)", record + "x", true},
      {"one byte short", record.substr(0, record.size() - 1), false},
      {"nothing (no log, or none of the record)", "", false},
      {"zeros where a cut left the length but not the data", std::string(record.size(), '\0'),
       false},
      {"a record of the same length that is not this one", other, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reached, change_reached_its_record(u, c.tail)) << c.what;

  rollback_file unlogged = u;  // logging off: nothing to find, the change is undone
  unlogged.record_length = 0;
  unlogged.record_sum = record_checksum("");
  EXPECT_FALSE(change_reached_its_record(unlogged, ""));
  EXPECT_FALSE(change_reached_its_record(unlogged, record));

  EXPECT_EQ(907, record_offset(u));
  u.log_length = -1;  // there was no MRLOG: the record would begin the new one
  EXPECT_EQ(0, record_offset(u));
}

namespace {

// A change left behind in a directory: MR.db holds its new value, MRLOG what a cut left of its
// record, MR.undo the old value. The next open settles it.
class SettleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("tqsettle");
    ASSERT_FALSE(dir_.empty());
    db_ = dir_ + "/MR.db";
    std::optional<db_handle> db = db_handle::open(GDBM_WRCREAT, db_.c_str());
    ASSERT_TRUE(db);
    db_replace_field(*db, 2, FIELD_TITLE, "old title");
  }
  void TearDown() override { remove_tree(dir_); }

  // Leaves the change as a cut would: the new value stored, the undo in place, the log as given.
  void leave_change(const std::optional<std::string>& log, long long log_length_before,
                    const std::string& record) {
    {
      std::optional<db_handle> db = db_handle::open(GDBM_WRITER, db_.c_str());
      ASSERT_TRUE(db);
      db_replace_field(*db, 2, FIELD_TITLE, "new title");
    }
    rollback_file u;
    u.log_length = log_length_before;
    u.record_length = static_cast<long long>(record.size());
    u.record_sum = record_checksum(record);
    u.old_values = {{{2, FIELD_TITLE}, std::string("old title\0", 10)}};
    write_file(dir_ + "/MR.undo", encode_rollback_file(u));
    if (log)
      write_file(dir_ + "/MRLOG", *log);
    else
      unlink((dir_ + "/MRLOG").c_str());
  }

  // The title after the next open, and MRLOG after it (nullopt when absent).
  std::pair<std::string, std::optional<std::string>> settled() {
    std::optional<std::string> title;
    {
      std::optional<db_handle> db = db_handle::open(GDBM_READER, db_.c_str());
      EXPECT_TRUE(db);
      if (db) db_fetch_field(*db, 2, FIELD_TITLE, &title);
    }
    EXPECT_NE(0, access((dir_ + "/MR.undo").c_str(), F_OK)) << "the rollback file stays";
    std::optional<std::string> log;
    if (access((dir_ + "/MRLOG").c_str(), F_OK) == 0) log = read_file(dir_ + "/MRLOG");
    return {title.value_or("(none)"), log};
  }

  std::string dir_, db_;
};

}  // namespace

TEST_F(SettleTest, KeepsAChangeWhoseWholeRecordFollowsTheOldLogAndUndoesAnyOther) {
  const std::string earlier = "01/02/26 10:00:00 ann tqLodge 3 one\ntext\n_EOF_\n";
  const std::string record = "03/04/26 11:12:13 bob tqRerank 2 7\n";
  std::string garbled = record;
  garbled[5] = 'x';
  const struct {
    const char* what;
    std::optional<std::string> log;
    long long before;
    std::string record;
    bool kept;
  } cases[] = {
      {"the record exactly reached", earlier + record, 0, record, true},
      {"one byte past it", earlier + record + "\n", 0, record, true},
      {"one byte short", earlier + record.substr(0, record.size() - 1), 0, record, false},
      {"no record appended yet", earlier, 0, record, false},
      {"zeros after a cut", earlier + std::string(record.size(), '\0'), 0, record, false},
      {"a checksum that does not match", earlier + garbled, 0, record, false},
      {"a first record, the log created by the change", record, -1, record, true},
      {"a first record, no log on the disk", std::nullopt, -1, record, false},
      {"a change that writes no record (logging off)", earlier, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long long before = c.before < 0 ? -1 : static_cast<long long>(earlier.size());
    leave_change(c.log, before, c.record);
    const auto [title, log] = settled();
    if (c.kept) {
      EXPECT_EQ("new title", title);
      EXPECT_EQ(c.log, log);
    } else {
      EXPECT_EQ("old title", title);
      EXPECT_EQ(before < 0 ? std::nullopt : std::optional<std::string>(earlier), log);
    }
  }
}
