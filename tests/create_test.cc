// tqCreate: a new project directory, its MR directory, and the welcome entry registered in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "entry_store.h"
#include "harness.h"
#include "helpers/standin.h"
#include "paths.h"
#include "status.h"

namespace {

class CreateTest : public ProjectTest {
 protected:
  run_result create(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::map<std::string, std::string> env = env_;
    env["mru"] = "admin";
    return run_command(program_path("tqCreate"), args, env, "", cwd);
  }
};

}  // namespace

TEST_F(CreateTest, NewProjectHoldsTheWelcomeEntryAndItsLogRecord) {
  const std::string dir = root_ + "/fresh";
  const run_result r = create({dir});
  EXPECT_EQ(EXIT_OK, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ("1", read_file(dir + "/MR/MRNUMBER").substr(0, 1));
  EXPECT_EQ(std::string::npos, read_file(dir + "/MR/MRNUMBER").find_first_not_of("1\n"));

  const record_map records = read_records(dir + "/MR/MR.db");
  ASSERT_TRUE(records.count({1, FIELD_TITLE}));
  EXPECT_EQ("Vireoks Important Information", record_text(records.at({1, FIELD_TITLE})));
  EXPECT_EQ(5, record_int(records.at({1, FIELD_PRIORITY})));
  const std::string description = record_text(records.at({1, FIELD_DESCRIPTION}));
  EXPECT_NE(std::string::npos, description.find("Welcome to Vireoks"));
  EXPECT_NE(std::string::npos, description.find("Thank you for keeping your entries up to date."));
  // Below the block's header: eleven lines of text, some of them followed by an empty line.
  std::istringstream lines(description);
  std::string line, previous;
  std::getline(lines, line);
  int text_lines = 0, empty_after_text = 0;
  for (; std::getline(lines, line); previous = line) {
    if (!line.empty())
      ++text_lines;
    else if (!previous.empty())
      ++empty_after_text;
  }
  EXPECT_EQ(11, text_lines) << description;
  EXPECT_GT(empty_after_text, 0);
  // The history line's user: mru as inherited.
  EXPECT_EQ("admin", record_text(records.at({1, FIELD_HISTORY_FIRST})).substr(18, 5));

  // MRweb is set, so the registration is logged, under the inherited mru.
  const std::string log = read_file(dir + "/MR/MRLOG");
  EXPECT_NE(std::string::npos, log.find(" admin tqLodge 5 Vireoks Important Information\n")) << log;
  EXPECT_NE(std::string::npos, log.find("Welcome to Vireoks"));
  EXPECT_EQ(0u, log.size() - log.rfind("_EOF_\n") - 6) << log;
  // The KXMASTER of the caller's environment is not the one the registration used.
  EXPECT_FALSE(file_exists(mr_ + "/MR.db"));
}

TEST_F(CreateTest, RelativeNameRegistersInTheNewDirectory) {
  const run_result r = create({"relative"}, root_);
  EXPECT_EQ(EXIT_OK, r.status) << r.err;
  EXPECT_TRUE(file_exists(root_ + "/relative/MR/MR.db"));
  EXPECT_EQ("Vireoks Important Information",
            record_text(read_records(root_ + "/relative/MR/MR.db")[{1, FIELD_TITLE}]));
  EXPECT_NE("", read_file(root_ + "/relative/MR/MRLOG"));
}

TEST_F(CreateTest, AnExistingNameIsRefusedAndLeftAlone) {
  write_file(root_ + "/plain", "not a directory");
  ASSERT_EQ(0, ::symlink((root_ + "/nowhere").c_str(), (root_ + "/dangling").c_str()));
  for (const std::string& name : {project_, root_ + "/plain", root_ + "/dangling"}) {
    SCOPED_TRACE(name);
    const record_map before = read_all_records();
    const run_result r = create({name});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Directory " + name + " exists\n", r.err);
    EXPECT_EQ(before, read_all_records());
  }
  EXPECT_EQ("not a directory", read_file(root_ + "/plain"));
  EXPECT_FALSE(file_exists(root_ + "/nowhere"));
  EXPECT_FALSE(file_exists(mr_ + "/MRLOG"));
}

TEST_F(CreateTest, FailuresAndWrongArguments) {
  run_result r = create({root_ + "/missing/below"});
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Can't create directory\n", r.err);

  // A directory that can be made but not entered stays, with nothing in it.
  ASSERT_EQ(0, ::mkdir((root_ + "/locked").c_str(), 0755));
  if (::geteuid() != 0) {
    ASSERT_EQ(0, ::chmod((root_ + "/locked").c_str(), 0300));
    r = create({root_ + "/locked/sub"});
    ::chmod((root_ + "/locked").c_str(), 0755);
    EXPECT_EQ(EXIT_FAILED, r.status);
    EXPECT_EQ("Can't cd to directory\n", r.err);
  }

  // Without a register program to start: the one line, and the directories stay.
  const std::string alone = copy_program("tqCreate", root_ + "/alone");
  r = run_command(alone, {root_ + "/unregistered"}, env_);
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not open pipe\n", r.err);
  EXPECT_TRUE(file_exists(root_ + "/unregistered/MR"));
  EXPECT_FALSE(file_exists(root_ + "/unregistered/MR/MR.db"));

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    r = create(args);
    EXPECT_EQ(EXIT_REJECTED, r.status);
    EXPECT_EQ(usage_line(program_path("tqCreate"), "<directory name>"), r.err);
  }
  EXPECT_FALSE(file_exists(root_ + "/a"));
}

// A directory that can be made but not entered (the mask takes its owner's search bit), for
// another user than root, whom permission bits do not stop: the directory stays, empty.
TEST_F(CreateTest, ADirectoryThatCannotBeEnteredIsRefusedForAnyUser) {
  ASSERT_EQ(0, ::chmod(root_.c_str(), 0755));  // a temporary directory is its owner's alone
  const std::string parent = root_ + "/parent";
  ASSERT_EQ(0, ::mkdir(parent.c_str(), 0755));
  ASSERT_TRUE(give_to_other_user(parent));
  std::map<std::string, std::string> env = env_;
  env["mru"] = "admin";
  const mode_t mask = ::umask(0177);
  const run_result r = run_as_other_user(program_path("tqCreate"), {parent + "/sub"}, env);
  ::umask(mask);
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Can't cd to directory\n", r.err);
  EXPECT_TRUE(file_exists(parent + "/sub"));
  ::chmod((parent + "/sub").c_str(), 0755);
  EXPECT_FALSE(file_exists(parent + "/sub/MR"));
}
