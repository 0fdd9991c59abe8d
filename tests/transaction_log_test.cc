// Unit tests of the transaction log's writer: the record header, the record's append at the
// commit of its change, and the check that the log can be opened.
#include "transaction_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

TEST(LogHeader, TimeUserProgramAndEachWordAfterABlank) {
  acting_time = "01/02/26 10:00:00";
  acting_user = "ann";
  EXPECT_EQ("01/02/26 10:00:00 ann tqAddon 5 \n", log_header("tqAddon", {"5", ""}));
  EXPECT_EQ("01/02/26 10:00:00 ann tqAllot 5 bob carol\n",
            log_header("tqAllot", {"5", "bob", "carol"}));
  // A newline anywhere would start a line that the replay reads as a record of its own.
  acting_user = "a\nb";
  EXPECT_EQ("01/02/26 10:00:00 a\\nb tqAllot 5 bob\\n01/02/26 10:00:00 x tqMove 3 Closed\n",
            log_header("tqAllot", {"5", "bob\n01/02/26 10:00:00 x tqMove 3 Closed"}));
}

class LogWriterTest : public TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    db_ = db_handle::open(GDBM_WRCREAT);
    ASSERT_TRUE(db_);
  }
  void TearDown() override {
    db_.reset();
    TempDirTest::TearDown();
  }
  std::optional<db_handle> db_;
};

TEST_F(LogWriterTest, ARecordIsAppendedWholeByTheCommitOfItsChange) {
  write_file("MRLOG", "older record\n");
  log_record record;
  record.write("header\n");
  record.write_line("first");
  record.end_block();
  record.end_record();
  db_->begin_change();
  db_insert_field(*db_, 2, FIELD_TITLE, "two");
  // Nothing reaches the log before the commit.
  EXPECT_EQ("older record\n", read_file("MRLOG"));
  EXPECT_EQ(COMMIT_DONE, db_->commit_change(record.text()));
  EXPECT_EQ("older record\nheader\nfirst\n.\n_EOF_\n", read_file("MRLOG"));
}

TEST_F(LogWriterTest, ALogThatCannotBeOpenedIsRefusedBeforeAnythingIsRead) {
  EXPECT_EQ(0, check_log_access());
  ASSERT_EQ(0, unlink("MRLOG"));
  ASSERT_EQ(0, mkdir("MRLOG", 0755));
  testing::internal::CaptureStderr();
  EXPECT_EQ(EXIT_FAILED, check_log_access());
  EXPECT_EQ("Can't access log\n", testing::internal::GetCapturedStderr());
}

TEST_F(LogWriterTest, AFullDiskUnderTheLogKeepsNothingOfTheChange) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(0, symlink("/dev/full", "MRLOG"));
  db_insert_field(*db_, 2, FIELD_TITLE, "before");
  db_->begin_change();
  db_replace_field(*db_, 2, FIELD_TITLE, "after");
  EXPECT_EQ(COMMIT_LOG_FAILED, db_->commit_change("lost\n"));
  db_.reset();
  EXPECT_EQ("before", record_text(read_records(dir_ + "/MR.db").at({2, FIELD_TITLE})));
  EXPECT_NE(0, access("MR.undo", F_OK));
}
