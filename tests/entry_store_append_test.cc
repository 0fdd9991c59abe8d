// Appending text fields onto a joined text, as the description chain is read.
#include <gtest/gtest.h>
#include <unistd.h>

#include "entry_store.h"
#include "harness.h"

namespace {

class AppendFieldTest : public TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    std::optional<db_handle> db = db_handle::open(GDBM_WRCREAT);
    ASSERT_TRUE(db);
    ASSERT_EQ(0, db_replace_field(*db, 1, FIELD_DESCRIPTION, "newest\n"));
    ASSERT_EQ(0, db_replace_field(*db, 1, FIELD_OLDER_DESCRIPTION, "older\n"));
    ASSERT_EQ(0, db_replace_field(*db, 1, FIELD_TITLE, ""));
  }
};

TEST_F(AppendFieldTest, AppendsWhatFitsAndTellsAbsentFromTooLong) {
  std::optional<db_handle> db = db_handle::open(GDBM_READER);
  ASSERT_TRUE(db);
  std::string joined = "x";
  bool too_long = true;
  EXPECT_TRUE(db_append_field(*db, 1, FIELD_DESCRIPTION, &joined, 8, &too_long));
  EXPECT_FALSE(too_long);
  EXPECT_EQ("xnewest\n", joined);  // exactly at the limit
  EXPECT_TRUE(db_append_field(*db, 1, FIELD_OLDER_DESCRIPTION, &joined, 13, &too_long));
  EXPECT_TRUE(too_long);  // one character over: nothing of it is taken
  EXPECT_EQ("xnewest\n", joined);
  EXPECT_FALSE(db_append_field(*db, 1, FIELD_OLDER_DESCRIPTION + 1, &joined, 100, &too_long));
  EXPECT_FALSE(too_long);
  EXPECT_TRUE(db_append_field(*db, 1, FIELD_TITLE, &joined, 100, &too_long));  // an empty text
  EXPECT_EQ("xnewest\n", joined);
  // The same answers as a fetch of each field.
  std::optional<std::string> text;
  db_fetch_field(*db, 1, FIELD_OLDER_DESCRIPTION, &text);
  ASSERT_TRUE(text);
  EXPECT_TRUE(db_append_field(*db, 1, FIELD_OLDER_DESCRIPTION, &joined, 100, &too_long));
  EXPECT_EQ("xnewest\n" + *text, joined);
}

}  // namespace
