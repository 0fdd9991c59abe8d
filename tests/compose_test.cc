// tqCompose: the editor, the registration of the edited file, the loop on status 17.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "entry_store.h"
#include "harness.h"
#include "helpers/standin.h"
#include "paths.h"
#include "status.h"

namespace {

// Gives tqCompose a scripted editor and a temporary directory of its own. That directory starts
// empty, so a test can check afterwards that nothing was left in it.
class ComposeTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    temp_ = root_ + "/ktemp";
    ASSERT_EQ(0, ::mkdir(temp_.c_str(), 0755));
    editor_log_ = root_ + "/edits";
    // The editor appends a line to the file it is given and notes the file's name.
    write_script(root_ + "/editor.sh",
                 "#!/bin/sh\necho \"$1\" >> '" + editor_log_ + "'\necho 'edited line' >> \"$1\"\n");
    // run_command receives env_ at each call, so a test can still change or erase a variable after
    // SetUp.
    env_["KXTEMP"] = temp_;
    env_["EDITOR"] = root_ + "/editor.sh";
  }
  std::string temp_, editor_log_;
};

// tqCompose beside a stand-in tqLodge that logs each call and asks for the editor again while
// fewer than `again` calls were made; then it ends with `last`.
class ComposeStandIn : public ComposeTest {
 protected:
  // Call this before compose(), which needs compose_ set. The script logs its call before it
  // counts the log's lines, so the count includes the current call: with again = 3, calls 1 to 3
  // end with 17 and call 4 ends with last; with again = 0 the first call already does. The lines=
  // value counts what arrives on standard input.
  void stand_in(int again, int last) {
    bin_ = root_ + "/standin";
    compose_ = copy_program("tqCompose", bin_);
    calls_ = root_ + "/calls";
    write_script(bin_ + "/tqLodge",
                 "#!/bin/sh\nlog='" + calls_ +
                     "'\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> $log\n"
                     "printf ' TMPDIR=%s lines=%s\\n' \"$TMPDIR\" \"$(wc -l)\" >> $log\n"
                     "[ $(wc -l < $log) -le " +
                     std::to_string(again) + " ] && exit 17\nexit " + std::to_string(last) + "\n");
  }
  run_result compose(const std::vector<std::string>& args) {
    return run_command(compose_, args, env_);
  }
  std::string bin_, compose_, calls_;
};

}  // namespace

// Three answers of 17 and a final 0 make four registrations, each after an edit of its own.
TEST_F(ComposeStandIn, EditsTheSameFileAgainWhileTqLodgeEndsWith17) {
  stand_in(3, 0);
  const run_result r = compose({"3", "Disk full"});
  EXPECT_EQ(EXIT_OK, r.status) << r.err;
  const std::vector<std::string> edits = lines_of(read_file(editor_log_));
  ASSERT_EQ(4u, edits.size());
  for (const std::string& e : edits) EXPECT_EQ(edits[0], e);
  // The three characters after temp_ are "/vk", the fixed start of the file name; the rest of the
  // name is left unchecked.
  EXPECT_EQ(temp_ + "/vk", edits[0].substr(0, temp_.size() + 3));
  // Each registration read the file as the editor left it, one line more every time.
  EXPECT_EQ(std::vector<std::string>({"[3][Disk full] TMPDIR=" + temp_ + " lines=1",
                                      "[3][Disk full] TMPDIR=" + temp_ + " lines=2",
                                      "[3][Disk full] TMPDIR=" + temp_ + " lines=3",
                                      "[3][Disk full] TMPDIR=" + temp_ + " lines=4"}),
            lines_of(read_file(calls_)));
  // The file has to survive every round of the loop and be gone once the loop ends.
  EXPECT_FALSE(file_exists(edits[0]));
  EXPECT_TRUE(std::filesystem::is_empty(temp_));
}

// Any status but 17 ends the loop, so 5 comes back unchanged after a single edit.
TEST_F(ComposeStandIn, EndsWithTheLastRegistrationStatus) {
  stand_in(0, 5);
  const run_result r = compose({"2", "Fan noise"});
  EXPECT_EQ(5, r.status);
  EXPECT_EQ(1u, lines_of(read_file(editor_log_)).size());
  EXPECT_TRUE(std::filesystem::is_empty(temp_));
}

// The title holds a command substitution, backticks, quotes and a semicolon. It must arrive
// unchanged in one pair of brackets, and the marker file appears only if a shell ran part of it.
TEST_F(ComposeStandIn, TitleReachesTqLodgeAsOneArgumentAndRunsNothing) {
  stand_in(0, 0);
  const std::string marker = root_ + "/pwned";
  const std::string title = "$(touch " + marker + ") \"quoted\"; `touch " + marker + "`";
  const run_result r = compose({"1", title});
  EXPECT_EQ(EXIT_OK, r.status);
  EXPECT_EQ("[1][" + title + "] TMPDIR=" + temp_ + " lines=1\n", read_file(calls_));
  EXPECT_FALSE(file_exists(marker));
}

// Covers a priority that is not a number, is too long or is negative, and too few or too many
// arguments. The missing logs prove that neither the editor nor tqLodge was started.
TEST_F(ComposeStandIn, BadArgumentsEndItBeforeTheEditor) {
  stand_in(0, 0);
  const std::string usage = usage_line(compose_, "<priority> \"Blurb\"");
  const std::vector<std::string> cases[] = {
      {"abc", "title"}, {"123456", "title"}, {"-1", "title"}, {"3"}, {"3", "a", "b"}, {}};
  for (const auto& args : cases) {
    const run_result r = compose(args);
    EXPECT_EQ(EXIT_REJECTED, r.status);
    EXPECT_EQ(usage, r.err);
  }
  // The arguments are valid here, so the status can only come from the missing variable.
  env_.erase("KXMASTER");
  EXPECT_EQ(EXIT_NO_MASTER, compose({"3", "title"}).status);
  EXPECT_FALSE(file_exists(editor_log_));
  EXPECT_FALSE(file_exists(calls_));
}

// The directory is never created, so making the temporary file fails, and the message names the
// directory taken from KXTEMP.
TEST_F(ComposeStandIn, TemporaryDirectoryThatTakesNoFileStopsBeforeTheEditor) {
  stand_in(0, 0);
  env_["KXTEMP"] = root_ + "/missing";
  const run_result r = compose({"3", "title"});
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not create a temporary file in " + root_ + "/missing\n", r.err);
  EXPECT_FALSE(file_exists(editor_log_));
  EXPECT_FALSE(file_exists(calls_));
}

TEST_F(ComposeTest, RegistersTheEditedTextAsTheDescription) {
  const run_result r =
      run_with("tqCompose", {"4", "Disk \"sda\" full"}, replayed_as("carol", "03/04/26 09:30:00"));
  EXPECT_EQ(EXIT_OK, r.status) << r.err;
  EXPECT_EQ("Disk \"sda\" full", text_field(1, FIELD_TITLE).value_or(""));
  EXPECT_EQ(4, int_field(1, FIELD_PRIORITY));
  EXPECT_NE(std::string::npos, text_field(1, FIELD_DESCRIPTION).value_or("").find("edited line"));
  EXPECT_TRUE(std::filesystem::is_empty(temp_));
}
