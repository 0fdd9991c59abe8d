// End-to-end tests of the reference command tqLink and the priority command tqRerank.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

using namespace acting_eve;

class LinkRerankTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    register_entry("3", "one");
    register_entry("3", "two");
    store_field(1, FIELD_URGENT, 1);
  }
};

}  // namespace

TEST_F(LinkRerankTest, LinkStoresTheReferenceAsGivenAndNothingElse) {
  const record_map before = read_all_records();
  run_result r = run_with("tqLink", {"1", "02"}, kLogged);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out + r.err);
  record_map expected = before;
  expected[{1, FIELD_REFERENCE}] = std::string("02", 3);  // the text and its NUL
  EXPECT_EQ(expected, read_all_records());                // no history line; the urgent flag stays
  EXPECT_EQ(kTime + " eve tqLink 1 02\n", mrlog());

  // Argument 2 is not tested for its form: its leading digits name the entry, the text is kept.
  ASSERT_EQ(0, run_with("tqLink", {"2", "2abc", "ignored"}, kLogged).status);
  EXPECT_EQ("2abc", text_field(2, FIELD_REFERENCE));
  EXPECT_EQ(kTime + " eve tqLink 1 02\n" + kTime + " eve tqLink 2 2abc\n", mrlog());
  // Logging off, as the replay runs it: no number check for argument 1 either, and no record.
  const std::string logged = mrlog();
  ASSERT_EQ(0, run_with("tqLink", {"1x", "2y"}, kReplay).status);
  EXPECT_EQ("2y", text_field(1, FIELD_REFERENCE));
  EXPECT_EQ(logged, mrlog());
  // Nor for a newline, which the record carries as backslash and n on its one line.
  ASSERT_EQ(0, run_with("tqLink", {"2", "1\nx"}, kLogged).status);
  EXPECT_EQ("1\nx", text_field(2, FIELD_REFERENCE));
  EXPECT_EQ(kTime + " eve tqLink 1 02\n" + kTime + " eve tqLink 2 2abc\n" + kTime +
                " eve tqLink 2 1\\nx\n",
            mrlog());
}

TEST_F(LinkRerankTest, LinkTestsTheReferencedEntryFirst) {
  const record_map before = read_all_records();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {{{"8", "9"}, "MR number 9 is not in the database.\n"},
               {{"8", "1"}, "MR number 8 is not in the database.\n"}};
  for (const auto& c : cases) {
    run_result r = run_with("tqLink", c.args, kLogged);
    EXPECT_EQ(EXIT_REJECTED, r.status);
    EXPECT_EQ(c.message, r.err);
  }
  run_result r = run_with("tqLink", {"x1", "1"}, kLogged);
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ(usage_line(program_path("tqLink"), "<entry number> <dependent number> "), r.err);
  EXPECT_EQ(before, read_all_records());
  EXPECT_EQ("", mrlog());
}

TEST_F(LinkRerankTest, LinkAtTheCommandPromptStampsYearFirst) {
  run_result r = run_with("tqLink", {"2", "2"}, {{"USERNAME", "carol"}});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string log = mrlog();
  char year[8];
  const std::time_t now = std::time(nullptr);
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  EXPECT_EQ(std::string(year).substr(2) + "/", log.substr(0, 3));
  EXPECT_EQ(" carol tqLink 2 2\n", log.substr(17));
}

// A change without its record would be lost from a rebuild: it is not kept either.
TEST_F(LinkRerankTest, LinkLogFailureKeepsNoReference) {
  ASSERT_EQ(0, mkdir((mr_ + "/MRLOG").c_str(), 0755));
  run_result r = run_with("tqLink", {"1", "2"}, kLogged);
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Can't access log\n", r.err);
  EXPECT_FALSE(text_field(1, FIELD_REFERENCE));
}

TEST_F(LinkRerankTest, RerankSetsPriorityHistoryAndConfirms) {
  run_result r = run_with("tqRerank", {"1", "007"}, kLogged);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("MR 1 set to priority 007\n", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(7, int_field(1, FIELD_PRIORITY));
  EXPECT_EQ(kTime + " eve        Open Changed priority to  007", text_field(1, 51));
  EXPECT_EQ(52, int_field(1, FIELD_HISTORY_SLOT));
  EXPECT_EQ(0, int_field(1, FIELD_URGENT));
  EXPECT_EQ(kTime + " eve tqRerank 1 007\n", mrlog());

  // Priority 0 is accepted; as tqraise runs it (logging off) nothing is checked or logged.
  ASSERT_EQ(0, run_with("tqRerank", {"2", "0"}, kLogged).status);
  EXPECT_EQ(0, int_field(2, FIELD_PRIORITY));
  r = run_with("tqRerank", {"2", "12abc"}, kReplay);
  ASSERT_EQ(0, r.status);
  EXPECT_EQ("MR 2 set to priority 12abc\n", r.out);
  EXPECT_EQ(12, int_field(2, FIELD_PRIORITY));
  const std::string log = mrlog();
  EXPECT_EQ(2, std::count(log.begin(), log.end(), '\n'));
}

TEST_F(LinkRerankTest, RerankRefusals) {
  const std::string usage = usage_line(program_path("tqRerank"), "<mr number> <new priority>");
  const record_map before = read_all_records();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"1"}, {"1", "2", "3"}, {"1", "p"}, {"1", "123456"}, {"a", "1"}}) {
    run_result r = run_with("tqRerank", args, kLogged);
    EXPECT_EQ(EXIT_REJECTED, r.status);
    EXPECT_EQ(usage, r.err);
  }
  run_result r = run_with("tqRerank", {"5", "1"}, kLogged);
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("MR number 5 is not in the database.\n", r.err);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(before, read_all_records());

  // MRNUMBER is the precondition; without MR.db beside it the open fails.
  ASSERT_EQ(0, rename((mr_ + "/MR.db").c_str(), (mr_ + "/MR.db.away").c_str()));
  r = run_with("tqRerank", {"1", "1"}, kLogged);
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not open database\n", r.err);
  ASSERT_EQ(0, unlink((mr_ + "/MRNUMBER").c_str()));
  r = run_with("tqRerank", {"1", "1"}, kLogged);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("There are no MRs to work on.\n", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("", mrlog());
}

TEST_F(LinkRerankTest, RerankLogFailureKeepsNothingAndConfirmsNothing) {
  const record_map before = read_all_records();
  ASSERT_EQ(0, mkdir((mr_ + "/MRLOG").c_str(), 0755));
  run_result r = run_with("tqRerank", {"1", "9"}, kLogged);
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Can't access log\n", r.err);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(before, read_all_records());
}
