// Unit tests of the transaction log: its writer (the record header, the record's append at the
// commit of its change, the check that the log can be opened) and its reader (the program of a
// record, the argument vector of its header, the copy of its text).
#include "transaction_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

namespace {

using strings = std::vector<std::string>;

// Runs copy_record_text over the given log text; returns what was written and what is left.
struct copy_result {
  std::string written;
  std::string left;
};

copy_result copy_from(const std::string& log_text, record_text_kind text) {
  copy_result result;
  std::FILE* log = std::tmpfile();
  std::fwrite(log_text.data(), 1, log_text.size(), log);
  std::rewind(log);
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  EXPECT_TRUE(copy_record_text(log, out, text));
  std::fclose(out);
  result.written.assign(buffer, size);
  std::free(buffer);
  int c;
  while ((c = std::fgetc(log)) != EOF) result.left.push_back(static_cast<char>(c));
  std::fclose(log);
  return result;
}

}  // namespace

TEST(TransactionCode, KnownNamesExactlyAndEverythingElseUnknown) {
  const struct {
    const char* program;
    int code;
  } cases[] = {{"tqAllot", 0}, {"tqAddon", 1},    {"tqReword", 2},   {"tqRerank", 3},
               {"tqMove", 4},  {"tqLodge", 5},    {"tqUnallot", 6},  {"tqRelies", 7},
               {"tqLink", 8},  {"tqmove", 9},     {"tqMove.exe", 9}, {"", 9},
               {"tqLinks", 9}, {"/bin/tqMove", 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(c.code, transaction_code(c.program));
  }
}

TEST(HeaderRest, FollowsTheSingleBlankThatEndsTheWord) {
  const struct {
    const char* line;
    int word;
    const char* rest;
  } cases[] = {
      {"a b c d 5 Open the remark", 6, "the remark"},
      {"a b c d 5 Open  two blanks first", 6, " two blanks first"},
      {"a b c d 5 Open ", 6, ""},
      {"a b c d 5 Open", 6, ""},
      {"a b c d 5", 6, ""},
      {"a  b c   d 5 title \"quoted\" $(x)", 5, "title \"quoted\" $(x)"},
      {"  a b c d 5 x", 5, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.rest, header_rest(c.line, c.word));
  }
}

TEST(ParseLogHeader, EachFormGivesItsArgumentVector) {
  const struct {
    const char* line;
    strings argv;
    record_text_kind text;
  } cases[] = {
      {"01/02/26 10:00:00 ann tqAllot 3 bob carol", {"tqAllot", "3", "bob", "carol"}, TEXT_NONE},
      {"01/02/26 10:00:00 ann tqUnallot 3 bob", {"tqUnallot", "3", "bob"}, TEXT_NONE},
      {"26/01/02 10:00:00 ann tqLink 3 4", {"tqLink", "3", "4"}, TEXT_NONE},
      {"01/02/26 10:00:00 ann tqRelies 3 1 2", {"tqRelies", "3", "1", "2"}, TEXT_NONE},
      {"01/02/26 10:00:00 ann tqRerank 3 7 extra", {"tqRerank", "3", "7"}, TEXT_NONE},
      {"01/02/26 10:00:00 ann tqMove 3 Closed said \"no\" ; `x`",
       {"tqMove", "3", "Closed", "said \"no\" ; `x`"},
       TEXT_NONE},
      {"01/02/26 10:00:00 ann tqMove 3 Closed ", {"tqMove", "3", "Closed", ""}, TEXT_NONE},
      {"01/02/26 10:00:00 ann tqMove 3 Open see C:\\net\\share",
       {"tqMove", "3", "Open", "see C:\\net\\share"},
       TEXT_NONE},
      {"01/02/26 10:00:00 ann tqLodge 2 Printer  jams $(touch x)",
       {"tqLodge", "2", "Printer  jams $(touch x)"},
       TEXT_TO_EOF},
      {"01/02/26 10:00:00 ann tqReword 3 New title", {"tqReword", "3", "New title"}, TEXT_TO_EOF},
      {"01/02/26 10:00:00 ann tqAddon 3 ", {"tqAddon", "3"}, TEXT_TO_DOT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const replay_step step = parse_log_header(c.line);
    EXPECT_EQ(c.argv, step.argv);
    EXPECT_EQ(c.text, step.text);
    EXPECT_EQ("ann", step.user);
    EXPECT_EQ(c.argv[0], step.program);
  }
}

TEST(ParseLogHeader, TimeStampIsWordsOneAndTwo) {
  const replay_step step = parse_log_header("12/31/25   23:59:58  root tqRerank 9 1");
  EXPECT_EQ("12/31/25 23:59:58", step.time);
  EXPECT_EQ("root", step.user);
}

TEST(ParseLogHeader, ShortOrUnknownHeadersGiveNoArguments) {
  const struct {
    const char* line;
    int code;
    record_text_kind text;
  } cases[] = {
      {"", TRANSACTION_UNKNOWN, TEXT_NONE},
      {"01/02/26 10:00:00 ann", TRANSACTION_UNKNOWN, TEXT_NONE},
      {"01/02/26 10:00:00 ann tqFrobnicate 3", TRANSACTION_UNKNOWN, TEXT_NONE},
      {"01/02/26 10:00:00 ann tqAllot", 0, TEXT_NONE},
      {"01/02/26 10:00:00 ann tqMove 3", 4, TEXT_NONE},
      {"01/02/26 10:00:00 ann tqRerank 3", 3, TEXT_NONE},
      // The text is still known, so that it can be passed over rather than taken as headers.
      {"01/02/26 10:00:00 ann tqReword", 2, TEXT_TO_EOF},
      {"01/02/26 10:00:00 ann tqAddon ", 1, TEXT_TO_DOT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const replay_step step = parse_log_header(c.line);
    EXPECT_TRUE(step.argv.empty());
    EXPECT_EQ(c.code, step.code);
    EXPECT_EQ(c.text, step.text);
  }
}

TEST(CopyRecordText, StopsAtItsTerminator) {
  const struct {
    const char* name;
    const char* log;
    record_text_kind text;
    const char* written;
    const char* left;
  } cases[] = {
      {"eof not passed on", "one\n.\ntwo\n.\n_EOF_\nnext\n", TEXT_TO_EOF, "one\n.\ntwo\n.\n",
       "next\n"},
      {"dot passed on", "one\n%s \\n\n.\nnext\n", TEXT_TO_DOT, "one\n%s \\n\n.\n", "next\n"},
      {"eof inside an append is text", "_EOF_\n.\n", TEXT_TO_DOT, "_EOF_\n.\n", ""},
      {"end of log inside a text", "one\ntwo", TEXT_TO_EOF, "one\ntwo", ""},
      {"crlf lines lose their cr", "one\r\n_EOF_\r\nnext\n", TEXT_TO_EOF, "one\n", "next\n"},
      {"eof must be the whole line", "_EOF_ \n x_EOF_\n_EOF_\n", TEXT_TO_EOF, "_EOF_ \n x_EOF_\n",
       ""},
      {"no text", "next\n", TEXT_NONE, "", "next\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const copy_result r = copy_from(c.log, c.text);
    EXPECT_EQ(c.written, r.written);
    EXPECT_EQ(c.left, r.left);
  }
}

TEST(CopyRecordText, LongLinesPassWhole) {
  const std::string long_line(5000, 'x');
  const copy_result r = copy_from(long_line + "\n_EOF_\n", TEXT_TO_EOF);
  EXPECT_EQ(long_line + "\n", r.written);
}
