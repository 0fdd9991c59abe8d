#include "text_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "harness.h"
#include "transaction_log.h"

namespace {

// A stream that reads the text, as standard input would.
std::FILE* input(const std::string& text) {
  // tmpfile gives a file that vanishes when it is closed, so the caller only has to fclose the
  // stream.
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  // Besides going back to the start, this is the step the C library requires between writing and
  // reading the same stream.
  std::rewind(f);
  return f;
}

// Reads this many blocks from the text; "<none>" stands for an empty block.
std::vector<std::string> blocks(const std::string& text, int count) {
  std::FILE* in = input(text);
  std::vector<std::string> result;
  // The stream stays open between calls, so each block starts where the last one ended. No block
  // at all differs from a block of one empty line, which comes back as "\n".
  for (int i = 0; i < count; ++i) result.push_back(read_text_block(nullptr, in).value_or("<none>"));
  std::fclose(in);
  return result;
}

// A temporary entry directory with an MR.db, entered for the test.
class ChainTest : public TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    db_ = db_handle::open(GDBM_WRCREAT);
    ASSERT_TRUE(db_);
    acting_time = "03/14/97 10:22:05";
    acting_user = "carol";
  }
  void TearDown() override {
    db_.reset();
    TempDirTest::TearDown();
  }
  std::optional<std::string> text(int entry, int field) {
    std::optional<std::string> value;
    db_fetch_field(*db_, entry, field, &value);
    return value;
  }
  std::optional<db_handle> db_;
};

}  // namespace

TEST(ReadTextBlock, LinesUpToALoneFullStop) {
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> expected;  // two blocks read
  } cases[] = {
      {"stops at the dot", "first\n\nsecond\n.\nignored\n", {"first\n\nsecond\n", "ignored\n"}},
      {"end of input without newline", "a\nb", {"a\nb\n", "<none>"}},
      {"near-dots and _EOF_ are text", " .\n. \n_EOF_\n..\n.\n", {" .\n. \n_EOF_\n..\n", "<none>"}},
      {"CR before newline dropped", "a\r\nb\r\n.\r\nc", {"a\nb\n", "c\n"}},
      {"a CR elsewhere is kept", "a\rb\n", {"a\rb\n", "<none>"}},
      {"one empty line is not an empty block", "\n.\n.\n", {"\n", "<none>"}},
      {"dot first gives an empty block", ".\nx\n", {"<none>", "x\n"}},
      {"empty input", "", {"<none>", "<none>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading a second block shows what the first one left behind: "ignored" after the dot is
    // still there, while at the end of the input nothing is.
    EXPECT_EQ(c.expected, blocks(c.input, 2));
  }
}

TEST(ReadTextBlock, LongLineIsKeptWhole) {
  const std::string line(5000, 'x');
  // Split at 2047 characters, the pieces would become two lines and a lone "." piece could
  // even end the block early.
  const std::string dotted = std::string(2047, 'y') + ".";
  EXPECT_EQ((std::vector<std::string>{line + "\n" + dotted + "\n", "<none>"}),
            blocks(line + "\n" + dotted + "\n.\n", 2));
}

TEST(ReadTextBlock, LeavesTheRestOfASharedInputUnread) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const std::string data = "one\n.\nrest of the input\n";
  // The text is far smaller than a pipe's buffer, so the write cannot block although nobody is
  // reading yet.
  ASSERT_EQ(static_cast<ssize_t>(data.size()), write(fds[1], data.data(), data.size()));
  close(fds[1]);
  const int reader = dup(fds[0]);  // the caller's view of the same pipe
  std::FILE* in = fdopen(fds[0], "r");
  // This must come before the first read. A stream that reads ahead would take the whole pipe, and
  // the rest could not be given back.
  keep_unread_input(in);
  EXPECT_EQ("one\n", read_text_block(nullptr, in));
  char buf[64];
  const ssize_t n = read(reader, buf, sizeof buf);
  EXPECT_EQ("rest of the input\n", std::string(buf, n > 0 ? n : 0));
  std::fclose(in);
  close(reader);
}

TEST(ReadTextBlock, LeavesTheRestOfASharedFileUnreadBlockByBlock) {
  std::FILE* in = std::tmpfile();
  const std::string data = "one\n.\ntwo\n.\nrest of the input\n";
  std::fputs(data.c_str(), in);
  std::rewind(in);
  const int reader = dup(fileno(in));  // shares the offset, as a caller's descriptor does
  keep_unread_input(in);
  EXPECT_EQ("one\n", read_text_block(nullptr, in));
  // The offset stands right after the dot line: 4 bytes for "one\n" and 2 for ".\n".
  EXPECT_EQ(6, lseek(reader, 0, SEEK_CUR));
  EXPECT_EQ("two\n", read_text_block(nullptr, in));
  char buf[64];
  const ssize_t n = read(reader, buf, sizeof buf);
  EXPECT_EQ("rest of the input\n", std::string(buf, n > 0 ? n : 0));
  std::fclose(in);
  close(reader);
}

TEST_F(ChainTest, LogGetsEveryKeptLineAndADotPerBlock) {
  std::FILE* in = input("a\n.\n\nb\n");
  log_record log;
  EXPECT_EQ("a\n", read_text_block(&log, in));
  EXPECT_EQ("\nb\n", read_text_block(&log, in));  // ended by the end of input
  EXPECT_EQ(std::nullopt, read_text_block(&log, in));
  std::fclose(in);
  // Each of the three calls adds its own dot line, including the one that the end of input stopped
  // and the one that found nothing.
  EXPECT_EQ("a\n.\n\nb\n.\n.\n", log.text());
}

TEST_F(ChainTest, DescriptionBlockHeaderCutsOrPadsTheUserTo30) {
  // "carol" has 5 characters and is followed by 25 blanks, which makes the column 30 wide. An
  // empty line separates the header from the text.
  EXPECT_EQ("<! 03/14/97 10:22:05 carol" + std::string(25, ' ') + " >\n\nline\n",
            make_description_block("line\n"));
  // With 35 characters the last five are cut off. An empty text still gets its header.
  acting_user = std::string(30, 'u') + "vwxyz";
  EXPECT_EQ("<! 03/14/97 10:22:05 " + std::string(30, 'u') + " >\n\n", make_description_block(""));
}

TEST_F(ChainTest, PushMovesEveryBlockOnePlaceDown) {
  db_replace_field(*db_, 2, FIELD_DESCRIPTION, "B1");
  db_replace_field(*db_, 3, FIELD_DESCRIPTION, "B3");
  db_replace_field(*db_, 3, 500, "B2");
  db_replace_field(*db_, 3, 501, "B1");
  db_replace_field(*db_, 4, 500, "other");  // entry 3's neighbour keeps its chain

  push_description_chain(*db_, 2, "N");
  EXPECT_EQ("N", text(2, FIELD_DESCRIPTION));
  EXPECT_EQ("B1", text(2, 500));
  EXPECT_EQ(std::nullopt, text(2, 501));

  // Before the push the chain is B3, B2, B1 and afterwards N, B3, B2, B1, so B1 moves from field
  // 501 to 502 and nothing is lost.
  push_description_chain(*db_, 3, "N");
  EXPECT_EQ("N", text(3, FIELD_DESCRIPTION));
  EXPECT_EQ("B3", text(3, 500));
  EXPECT_EQ("B2", text(3, 501));
  EXPECT_EQ("B1", text(3, 502));
  EXPECT_EQ(std::nullopt, text(3, 503));
  EXPECT_EQ("other", text(4, 500));
  EXPECT_EQ(std::nullopt, text(4, FIELD_DESCRIPTION));
}

TEST_F(ChainTest, PushOverAMissingNewestBlockKeepsItsPlace) {
  // Entry 5 has an older block but no newest one, a gap at the head of the chain.
  db_replace_field(*db_, 5, 500, "older");
  push_description_chain(*db_, 5, "N");
  EXPECT_EQ("N", text(5, FIELD_DESCRIPTION));
  // The gap moves down as an empty text. If it were skipped, field 500 would be missing and the
  // chain would break off before "older".
  EXPECT_EQ("", text(5, 500));
  EXPECT_EQ("older", text(5, 501));
  EXPECT_EQ(std::nullopt, text(5, 502));
}
