// The installation laid out by `cmake --install`: its directories, the coreutils links, the mail
// script and the project list, and programs that find one another in its bin.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "entry_store.h"
#include "harness.h"
#include "paths.h"

namespace {

// Gives each test a fresh installation of its own, so edits to its etc or projects created in its
// db cannot reach another test. SetUp installs the build into inst_, and the tests then run
// programs from inst_/bin through run_installed and inspect the files left behind.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("tqinstall");
    ASSERT_FALSE(root_.empty());
    inst_ = root_ + "/inst";
    // The build tree is the parent of TQ_BIN_DIR: /b/bin gives /b. A trailing slash would break
    // this, since parent_path of /b/bin/ is /b/bin.
    const std::string build = std::filesystem::path(TQ_BIN_DIR).parent_path().string();
    const run_result r = install(build);
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(0, r.status) << r.out << r.err;
  }
  void TearDown() override {
    // A failed test keeps its tree for inspection. This also covers an empty root_, which has
    // already failed SetUp and so never reaches remove_tree.
    if (!HasFailure()) remove_tree(root_);
  }
  run_result install(const std::string& build) {
    return run_command("/usr/bin/env", {"cmake", "--install", build, "--prefix", inst_},
                       {{"PATH", "/usr/local/bin:/usr/bin:/bin"}});
  }
  // Runs an installed program with no PATH at all: it must find its partners in bin.
  run_result run_installed(const std::string& program, const std::vector<std::string>& args,
                           std::map<std::string, std::string> env = {}) {
    // Set last, so it overrides any KXI the caller passed.
    env["KXI"] = inst_;
    return run_command(inst_ + "/bin/" + program, args, env);
  }
  std::string root_, inst_;
};

}  // namespace

TEST_F(InstallTest, LaysOutTheInstallationDirectory) {
  for (const char* dir : {"bin", "html/tmp", "cgi", "etc", "db"})
    EXPECT_TRUE(std::filesystem::is_directory(inst_ + "/" + dir)) << dir;
  for (const char* tool : {"sort", "cut"}) {
    const std::filesystem::path link = inst_ + "/bin/" + tool;
    ASSERT_TRUE(std::filesystem::is_symlink(link)) << tool;
    // Only the file name is compared, because the directory holding the real tool differs between
    // systems.
    EXPECT_EQ(std::string(tool), std::filesystem::read_symlink(link).filename().string());
    EXPECT_TRUE(can_execute(link.string()));
  }
  for (const char* program : {"tqCreate", "tqraise", "tqArgPack", "tqBatchMove", "tqCompose"})
    EXPECT_TRUE(can_execute(inst_ + "/bin/" + program)) << program;
  // Every program of the build is there, and nothing of the tests.
  for (const auto& built : std::filesystem::directory_iterator(TQ_BIN_DIR))
    EXPECT_TRUE(file_exists(inst_ + "/bin/" + built.path().filename().string()))
        << built.path().filename();
  EXPECT_FALSE(file_exists(inst_ + "/bin/raise_test"));
  EXPECT_EQ(read_file(std::string(TQ_SOURCE_DIR) + "/install/tqsend.pl"),
            read_file(inst_ + "/cgi/tqsend.pl"));
  EXPECT_TRUE(can_execute(inst_ + "/cgi/tqsend.pl"));
}

TEST_F(InstallTest, ExampleProjectListIsAllCommentsAndAnEditedOneIsKept) {
  const std::string list = read_file(inst_ + "/etc/MRprojects");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(read_file(std::string(TQ_SOURCE_DIR) + "/install/MRprojects.example"), list);
  // Blank lines count too, but a final newline adds none: "# a\n\n# b\n" gives 3, and tqraise must
  // then print GOT A LINE three times.
  std::istringstream lines(list);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    EXPECT_TRUE(line.empty() || line[0] == '#') << line;

  const run_result r = run_installed("tqraise", {inst_});
  // Status 1 is the expected end of this run, not an error; the escalation test expects it even
  // after mail has gone out.
  EXPECT_EQ(1, r.status) << r.err;
  std::string expected = "cd to etc\nopened mrprojects\n";
  for (int i = 0; i < count; ++i) expected += "GOT A LINE\n";
  EXPECT_EQ(expected, r.out);

  // The text must differ from the example, or an overwrite by the second install would go
  // unnoticed.
  write_file(inst_ + "/etc/MRprojects", "# ours\n");
  ASSERT_EQ(0, install(std::filesystem::path(TQ_BIN_DIR).parent_path().string()).status);
  EXPECT_EQ("# ours\n", read_file(inst_ + "/etc/MRprojects"));
}

TEST_F(InstallTest, InstalledProgramsFindOneAnother) {
  const std::string project = inst_ + "/db/first";
  run_result r = run_installed("tqCreate", {project}, {{"mru", "admin"}});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Vireoks Important Information",
            record_text(read_records(project + "/MR/MR.db")[{1, FIELD_TITLE}]));

  // tqReport sorts through the installation's bin/sort and bin/cut.
  r = run_installed("tqReport", {"order by priority"}, {{"KXMASTER", project}});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Vireoks Important Information"));
  EXPECT_NE(std::string::npos, r.out.find("Number of entries in this report: 1\n"));
}

TEST_F(InstallTest, EscalationMailReachesSendmailThroughTheInstalledScript) {
  const std::string project = inst_ + "/db/web";
  ASSERT_EQ(0, run_installed("tqCreate", {project}).status);
  // tqCreate has already stored entry 1, so this becomes entry 2, whose urgent flag is read at the
  // end.
  run_result r =
      run_installed("tqLodge", {"3", "Printer jams"},
                    {{"KXMASTER", project}, {"mru", "ann"}, {"mrt", "01/02/26 10:00:00"}});
  ASSERT_EQ(0, r.status) << r.err;
  // Replaces the installed example list. The condition matches "Printer jams" but not entry 1's
  // title, hence the report of one entry.
  write_file(inst_ + "/etc/MRprojects",
             "x:" + project + ":Web:a:b:c:ops@example.org:1 100 0:summary contains \"jams\"\n");
  const std::string sendmail = root_ + "/sendmail";
  // Records the arguments and the message in separate files; echo supplies the newline expected
  // after the address.
  write_file(sendmail,
             "#!/bin/sh\necho \"$@\" > '" + root_ + "/args'\ncat > '" + root_ + "/message'\n");
  ::chmod(sendmail.c_str(), 0755);

  r = run_installed("tqraise", {inst_}, {{"TQ_SENDMAIL", sendmail}});
  EXPECT_EQ(1, r.status) << r.err;
  // With -oi a line holding a single dot does not end the message, and -- keeps an address from
  // being read as an option.
  EXPECT_EQ("-oi -- ops@example.org\n", read_file(root_ + "/args"));
  const std::string message = read_file(root_ + "/message");
  // Position 0 means that nothing may precede the headers; the empty line after Subject ends them.
  EXPECT_EQ(0u, message.find("To: ops@example.org\n"
                             "Subject: Vireok urgent notification for Project: Web\n\n"
                             "Vireok urgent notification for Project: Web\n"))
      << message;
  EXPECT_NE(std::string::npos, message.find("Printer jams"));
  EXPECT_NE(std::string::npos, message.find("Number of entries in this report: 1\n"));
  EXPECT_FALSE(file_exists(inst_ + "/html/tmp/promote.txt"));
  EXPECT_EQ(1, record_int(read_records(project + "/MR/MR.db")[{2, FIELD_URGENT}]));
}
