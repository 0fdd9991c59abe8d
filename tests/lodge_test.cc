// End-to-end tests of the register program tqLodge.
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

using namespace acting_ann;

}  // namespace

TEST_F(ProjectTest, FirstRegistrationCreatesTheDatabaseAndStoresEveryField) {
  run_result r = run_with("tqLodge", {"3", "Printer jams", "extra"}, kLogged, "paper\r\nstuck\n");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("MR number 1 registered.\n", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("1\n", read_file(mr_ + "/MRNUMBER"));

  const record_map records = read_all_records();
  std::map<int, std::string> texts;
  for (const auto& [key, bytes] : records)
    if (!is_integer_field(key.second)) texts[key.second] = record_text(bytes);
  const std::map<int, std::string> expected = {
      {FIELD_TITLE, "Printer jams"},
      {FIELD_STATE, "Open"},
      {FIELD_DESCRIPTION, block_header("ann", kTime) + "paper\nstuck\n"},
      {FIELD_ASSIGNEES, " "},
      {FIELD_DEPENDENCIES, " "},
      {FIELD_HISTORY_FIRST, kTime + " ann        Open Registered"}};
  EXPECT_EQ(expected, texts);
  EXPECT_EQ(3, int_field(1, FIELD_PRIORITY));
  EXPECT_EQ(51, int_field(1, FIELD_HISTORY_SLOT));
  EXPECT_EQ(1, int_field(1, FIELD_COUNT_OPEN));
  // Nine records: six texts, priority, slot and the Open counter; the extra word is not kept.
  EXPECT_EQ(9u, records.size());

  EXPECT_EQ(kTime + " ann tqLodge 3 Printer jams\npaper\nstuck\n_EOF_\n", mrlog());
}

TEST_F(ProjectTest, RegistrationsAreNumberedInTurnAndCountedAsOpen) {
  EXPECT_EQ(1, register_entry("3", "one"));
  EXPECT_EQ(2, register_entry("5", "two", ""));
  EXPECT_EQ(3, register_entry("1", "three"));
  EXPECT_EQ("3\n", read_file(mr_ + "/MRNUMBER"));
  EXPECT_EQ(3, int_field(1, FIELD_COUNT_OPEN));
  // An empty description is registered all the same: the block is its header alone.
  EXPECT_EQ(block_header("ann", kTime), text_field(2, FIELD_DESCRIPTION));
  EXPECT_EQ(5, int_field(2, FIELD_PRIORITY));
  // Logging off (mru set, MRweb unset): no record.
  EXPECT_EQ("", read_file(mr_ + "/MRLOG"));
}

TEST_F(ProjectTest, RegistrationFollowsAnExistingMrnumber) {
  write_mr_file("MRNUMBER", "41\n");
  EXPECT_EQ(42, register_entry("2", "next"));
  EXPECT_EQ("42\n", read_file(mr_ + "/MRNUMBER"));
}

TEST_F(ProjectTest, RefusedArgumentsRegisterNothing) {
  const std::vector<std::vector<std::string>> cases = {{"0", "zero priority"},
                                                       {"", "empty priority"},
                                                       {"12a", "letters"},
                                                       {"123456", "six digits"},
                                                       {"3"},
                                                       {"3", "t", "x", "y"}};
  // A priority that is not a number from 1 up is refused whatever the logging switch: with
  // logging off (a replay, tqCompose) it would make an entry that no report lists.
  for (const auto& args : cases) {
    for (const auto* env : {&kLogged, &kReplay}) {
      // The counts and the length are the logged form's rules.
      if (env == &kReplay && (args.size() != 2 || args[0].size() > 5)) continue;
      SCOPED_TRACE(args[0] + (env == &kReplay ? " (logging off)" : ""));
      run_result r = run_with("tqLodge", args, *env, "text\n");
      EXPECT_EQ(EXIT_REJECTED, r.status);
      EXPECT_NE(std::string::npos, r.err.find("Syntax: ")) << r.err;
      EXPECT_NE(std::string::npos, r.err.find(" <priority> <title> [<extra word>]\n")) << r.err;
      EXPECT_EQ("", r.out);
    }
  }
  EXPECT_EQ("", read_file(mr_ + "/MRNUMBER"));
  EXPECT_EQ("", read_file(mr_ + "/MRLOG"));
}

TEST_F(ProjectTest, TitleWithANewlineIsLoggedOnOneHeaderLine) {
  run_result r = run_with("tqLodge", {"4", "two\nlines"}, kLogged, "");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("two\nlines", text_field(1, FIELD_TITLE));
  EXPECT_EQ(kTime + " ann tqLodge 4 two\\nlines\n_EOF_\n", mrlog());
}

TEST_F(ProjectTest, UnreadableMrnumberRegistersNothing) {
  write_mr_file("MRNUMBER", "garbage\n");
  run_result r = run_with("tqLodge", {"3", "t"}, kLogged, "x\n");
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not read MRNUMBER\n", r.err);
  EXPECT_FALSE(text_field(1, FIELD_TITLE).has_value());
  EXPECT_EQ("garbage\n", read_file(mr_ + "/MRNUMBER"));
}

TEST_F(ProjectTest, LogThatCannotBeOpenedRegistersNothing) {
  ASSERT_EQ(0, mkdir((mr_ + "/MRLOG").c_str(), 0755));  // a directory cannot be appended to
  run_result r = run_with("tqLodge", {"3", "t"}, kLogged, "x\n");
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Can't access log\n", r.err);
  EXPECT_EQ("", read_file(mr_ + "/MRNUMBER"));
  EXPECT_FALSE(text_field(1, FIELD_TITLE).has_value());
}

TEST_F(ProjectTest, SimultaneousRegistrationsGetDistinctNumbers) {
  constexpr int kRuns = 8;
  std::vector<run_result> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i)
    threads.emplace_back([&, i] {
      // Appended: g++ 12 warns falsely (-Wrestrict) on a literal before a temporary.
      results[i] =
          run_with("tqLodge", {"3", std::string("t").append(std::to_string(i))}, kLogged, "x\n");
    });
  for (std::thread& t : threads) t.join();
  std::set<std::string> replies;
  for (const run_result& r : results) {
    EXPECT_EQ(0, r.status) << r.err;
    replies.insert(r.out);
  }
  EXPECT_EQ(static_cast<std::size_t>(kRuns), replies.size());
  EXPECT_EQ(std::to_string(kRuns) + "\n", read_file(mr_ + "/MRNUMBER"));
  EXPECT_EQ(kRuns, int_field(1, FIELD_COUNT_OPEN));
  for (int entry = 1; entry <= kRuns; ++entry) EXPECT_TRUE(text_field(entry, FIELD_TITLE));
}

TEST_F(ProjectTest, ProjectWithoutItsMrDirectoryRegistersNothing) {
  // A project directory without MR, and a KXMASTER that names nothing: the files that
  // tqLodge creates would land in the project directory or in the root.
  const std::string bare = root_ + "/bare";
  ASSERT_EQ(0, mkdir(bare.c_str(), 0755));
  for (const std::string& project : {bare, root_ + "/missing"}) {
    SCOPED_TRACE(project);
    env_changes env = kLogged;
    env["KXMASTER"] = project;
    run_result r = run_with("tqLodge", {"3", "stray"}, env, "x\n");
    EXPECT_EQ(EXIT_FAILED, r.status);
    // After the set-up's own notice of the missing directory.
    const std::string last = "Could not cd to mr directory\n";
    EXPECT_TRUE(r.err.size() >= last.size() &&
                r.err.compare(r.err.size() - last.size(), last.size(), last) == 0)
        << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_NE(0, access((bare + "/MR.db").c_str(), F_OK));
    EXPECT_NE(0, access((bare + "/MRNUMBER").c_str(), F_OK));
    EXPECT_NE(0, access("/MRNUMBER", F_OK));
  }
}

// The largest number that an entry number can hold: the next one would not fit, so nothing is
// registered, as for a number that cannot be read; one below it registers the last number.
TEST_F(ProjectTest, NoNumberFollowsTheLargestEntryNumber) {
  write_mr_file("MRNUMBER", "2147483647\n");
  run_result r = run_with("tqLodge", {"3", "t"}, kLogged, "x\n");
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not read MRNUMBER\n", r.err);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("2147483647\n", read_file(mr_ + "/MRNUMBER"));
  EXPECT_EQ("", mrlog());
  write_mr_file("MRNUMBER", "2147483646\n");
  r = run_with("tqLodge", {"3", "t"}, kLogged, "x\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("2147483647\n", read_file(mr_ + "/MRNUMBER"));
  EXPECT_EQ("t", text_field(2147483647, FIELD_TITLE));
}
