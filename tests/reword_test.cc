// End-to-end tests of the rewording command tqReword.
#include <sys/stat.h>

#include "entry_store.h"
#include "harness.h"
#include "shared_input.h"
#include "status.h"

namespace {

using namespace acting_bob;

const std::string kBlockHeader = block_header("bob", kTime);
const std::string kHistory = kTime + " bob        Open Change description ";

class RewordTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    // Two custom fields (20 and 21); the enumeration line defines no field of its own.
    write_mr_file("Schema", "Levels enum low high\nSeverity Levels\nPlatform char\n");
  }
  run_result reword(const std::vector<std::string>& args, const std::string& input,
                    const env_changes& env = kLogged) {
    return run_with("tqReword", args, env, input);
  }
  std::string usage() const {
    return usage_line(program_path("tqReword"), "<MR number> \"Blurb\"");
  }
};

}  // namespace

TEST_F(RewordTest, SetsTitleNewestBlockAndCustomFields) {
  register_entry("3", "Old title");
  store_field(1, FIELD_DESCRIPTION, std::string("B3"));
  store_field(1, 500, std::string("B2"));
  store_field(1, 501, std::string("B1"));
  store_field(1, 21, std::string("linux"));
  store_field(1, FIELD_URGENT, 1);
  run_result r = reword({"1", "New title"}, "line one\nline two\n.\nhigh\n.\n.\nnot read\n");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("New title", text_field(1, FIELD_TITLE));
  EXPECT_EQ(kBlockHeader + "line one\nline two\n", text_field(1, FIELD_DESCRIPTION));
  EXPECT_EQ("B2", text_field(1, 500));  // older blocks stay where they are
  EXPECT_EQ("B1", text_field(1, 501));
  EXPECT_EQ(std::nullopt, text_field(1, 502));
  EXPECT_EQ("high", text_field(1, 20));
  EXPECT_EQ("linux", text_field(1, 21));  // its block was empty
  EXPECT_EQ(kHistory, text_field(1, 51));
  EXPECT_EQ(52, int_field(1, FIELD_HISTORY_SLOT));
  EXPECT_EQ(0, int_field(1, FIELD_URGENT));
  EXPECT_EQ(kTime + " bob tqReword 1 New title\nline one\nline two\n.\nhigh\n.\n.\n_EOF_\n",
            mrlog());
}

TEST_F(RewordTest, BlockShapesAndTheirRecords) {
  register_entry("3", "one");
  const std::string registered = text_field(1, FIELD_DESCRIPTION).value();
  const struct {
    const char* name;
    std::string input;
    std::optional<std::string> description;  // under its header; nullopt: left as it was
    std::optional<std::string> severity, platform;
    std::string logged;
  } cases[] = {
      {"input ends after the description", "d1\nd2", "d1\nd2\n", std::nullopt, std::nullopt,
       "d1\nd2\n.\n.\n.\n_EOF_\n"},
      {"empty first block", ".\nlow\n.\nwin\n", std::nullopt, "low", "win",
       ".\nlow\n.\nwin\n.\n_EOF_\n"},
      {"two lines and one empty line", "d\n.\na\nb\n.\n\n.\n", "d\n", "a\nb", "",
       "d\n.\na\nb\n.\n\n.\n_EOF_\n"},
      {"_EOF_ is text", "_EOF_\n.\n", "_EOF_\n", std::nullopt, std::nullopt,
       "_EOF_\n.\n.\n.\n_EOF_\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_field(1, FIELD_DESCRIPTION, registered);
    store_field(1, 20, std::string("s0"));
    store_field(1, 21, std::string("p0"));
    const std::string before = mrlog();
    ASSERT_EQ(0, reword({"1", "T"}, c.input).status);
    EXPECT_EQ(c.description ? kBlockHeader + *c.description : registered,
              text_field(1, FIELD_DESCRIPTION));
    EXPECT_EQ(c.severity.value_or("s0"), text_field(1, 20));
    EXPECT_EQ(c.platform.value_or("p0"), text_field(1, 21));
    EXPECT_EQ(before + kTime + " bob tqReword 1 T\n" + c.logged, mrlog());
  }
  // Every run changed the title and wrote its history line, the empty first block too.
  EXPECT_EQ("T", text_field(1, FIELD_TITLE));
  EXPECT_EQ(kHistory, text_field(1, 54));
  EXPECT_EQ(std::nullopt, text_field(1, 500));
}

TEST_F(RewordTest, WithoutCustomFieldsOnlyTheDescriptionIsRead) {
  write_mr_file("Schema", "");
  register_entry("3", "one");
  shared_input_result r =
      run_sharing_input("tqReword", {"1", "two\nlines"}, env_with(kLogged), "d\n.\nrest\n");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(4, r.consumed);  // "d\n.\n"
  EXPECT_EQ("two\nlines", text_field(1, FIELD_TITLE));
  EXPECT_EQ(kTime + " bob tqReword 1 two\\nlines\nd\n.\n_EOF_\n", mrlog());
  EXPECT_EQ(std::nullopt, text_field(1, 20));
}

TEST_F(RewordTest, LoggingOffSkipsTheRecordAndTheArgumentCheck) {
  register_entry("3", "one");
  // With logging on the third argument would be refused; here it is ignored. The input also ends
  // without a dot, and "high" still counts as a complete block.
  run_result r = reword({"1", "Quiet", "extra"}, "q\n.\nhigh\n", kReplay);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Quiet", text_field(1, FIELD_TITLE));
  EXPECT_EQ(kBlockHeader + "q\n", text_field(1, FIELD_DESCRIPTION));
  EXPECT_EQ("high", text_field(1, 20));
  EXPECT_EQ(kHistory, text_field(1, 51));
  EXPECT_NE(0, access((mr_ + "/MRLOG").c_str(), F_OK));
  // A missing title is refused all the same: there is nothing to set.
  r = reword({"1"}, "q\n", kReplay);
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ(usage(), r.err);
}

TEST_F(RewordTest, RefusalsLeaveEverythingAsItWas) {
  run_result r = reword({"1", "T"}, "x\n");
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("There are no Vireoks entered as of yet.\n", r.err);
  register_entry("3", "one");
  const record_map before = read_all_records();
  const struct {
    std::vector<std::string> args;
    env_changes env;
    std::string err;
    int status;
  } cases[] = {
      {{"-help"}, kLogged, usage(), 0},
      {{"1"}, kLogged, usage(), EXIT_REJECTED},
      {{"1", "T", "extra"}, kLogged, usage(), EXIT_REJECTED},
      {{"x1", "T"}, kLogged, usage(), EXIT_REJECTED},
      {{"123456", "T"}, kLogged, usage(), EXIT_REJECTED},
      {{"8", "T"}, kLogged, "Vireok number 8 is not in the database.\n", EXIT_REJECTED},
      {{"1", "T"}, {{"vmrd", root_ + "/nowhere"}}, "Could not cd to mr directory\n", EXIT_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    r = reword(c.args, "x\n", c.env);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.status, r.status);
  }
  EXPECT_EQ(before, read_all_records());
  EXPECT_EQ("", mrlog());
}

TEST_F(RewordTest, LogThatCannotBeOpenedStopsBeforeInputAndStores) {
  register_entry("3", "one");
  const record_map before = read_all_records();
  ASSERT_EQ(0, mkdir((mr_ + "/MRLOG").c_str(), 0755));
  shared_input_result r =
      run_sharing_input("tqReword", {"1", "T"}, env_with(kLogged), "d\n.\nx\n.\n");
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Can't access log\n", r.err);
  EXPECT_EQ(0, r.consumed);
  EXPECT_EQ(before, read_all_records());
}
