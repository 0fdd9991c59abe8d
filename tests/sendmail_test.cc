// The mail script tqsend.pl: promote.txt handed to sendmail, with a stand-in that records it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "harness.h"
#include "helpers/standin.h"
#include "paths.h"

namespace {

class SendMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("tqsend");
    ASSERT_FALSE(root_.empty());
    install_ = root_ + "/inst";
    std::filesystem::create_directories(install_ + "/html/tmp");
    std::filesystem::create_directories(install_ + "/cgi");
    script_ = install_ + "/cgi/tqsend.pl";
    // The script must sit in cgi beside html, because without KXI it has to find promote.txt from
    // its own place.
    std::filesystem::copy_file(std::string(TQ_SOURCE_DIR) + "/install/tqsend.pl", script_);
    sendmail_ = root_ + "/sendmail";
    write_script(sendmail_, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" +
                                root_ + "/args'\ncat > '" + root_ + "/message'\n");
    env_ = {{"PATH", "/usr/bin:/bin"}, {"KXI", install_}, {"TQ_SENDMAIL", sendmail_}};
  }
  void TearDown() override {
    // A failed test keeps its directory, so the recorded files can be looked at.
    if (!HasFailure()) remove_tree(root_);
  }
  void promote(const std::string& text) { write_file(install_ + "/html/tmp/promote.txt", text); }
  run_result send() { return run_command("/usr/bin/perl", {script_}, env_); }
  std::string root_, install_, script_, sendmail_;
  std::map<std::string, std::string> env_;
};

}  // namespace

TEST_F(SendMailTest, EntryMailGoesToTheAssigneesOfItsFirstLine) {
  promote("ann bob\nVireok urgent notification for project: Demo\nEntry # 4 has been escalated\n");
  const run_result r = send();
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // -oi keeps a line with a lone dot from ending the message, and -- ends the options, so what
  // follows can only be an address.
  EXPECT_EQ("[-oi][--][ann][bob]", read_file(root_ + "/args"));
  // The second line of the file serves twice, as the subject and as the first line of the body.
  EXPECT_EQ(
      "To: ann, bob\nSubject: Vireok urgent notification for project: Demo\n\n"
      "Vireok urgent notification for project: Demo\nEntry # 4 has been escalated\n",
      read_file(root_ + "/message"));
}

TEST_F(SendMailTest, DigestRecipientsMayBeCommaSeparatedAndStayRecipients) {
  // Commas and blanks both separate recipients, and the carriage returns are dropped. "-oQ/tmp"
  // looks like a sendmail option but comes after -- and is treated as an address like the others.
  promote(
      "ops@example.org, -oQ/tmp lead@example.org\r\nVireok urgent notification for Project: "
      "Web\r\n    Entry  Pri\r\n");
  const run_result r = send();
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("[-oi][--][ops@example.org][-oQ/tmp][lead@example.org]", read_file(root_ + "/args"));
  EXPECT_EQ(
      "To: ops@example.org, -oQ/tmp, lead@example.org\n"
      "Subject: Vireok urgent notification for Project: Web\n\n"
      "Vireok urgent notification for Project: Web\n    Entry  Pri\n",
      read_file(root_ + "/message"));
}

TEST_F(SendMailTest, FindsItsInstallationWithoutKxi) {
  env_.erase("KXI");
  promote("ann\nVireok urgent notification for project: Demo\n");
  EXPECT_EQ(0, send().status);
  EXPECT_EQ("[-oi][--][ann]", read_file(root_ + "/args"));
}

TEST_F(SendMailTest, FailuresPrintOneLineAndANonZeroStatus) {
  promote("ann\nVireok urgent notification for project: Demo\n");
  env_["TQ_SENDMAIL"] = root_ + "/no-such-sendmail";
  run_result r = send();
  EXPECT_NE(0, r.status);
  EXPECT_EQ("tqsend: no sendmail at " + root_ + "/no-such-sendmail\n", r.err);

  env_["TQ_SENDMAIL"] = sendmail_;
  // An empty first line means that there is nobody to send to, even though there is text below it.
  promote("\nno recipients\n");
  r = send();
  EXPECT_NE(0, r.status);
  // Counting newlines checks that the message is a single line without fixing its wording.
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n'));

  ::unlink((install_ + "/html/tmp/promote.txt").c_str());
  r = send();
  EXPECT_NE(0, r.status);
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n'));
  EXPECT_FALSE(file_exists(root_ + "/args"));

  write_script(sendmail_, "#!/bin/sh\ncat > /dev/null\nexit 75\n");
  promote("ann\ntext\n");
  r = send();
  EXPECT_NE(0, r.status);
  EXPECT_EQ("tqsend: " + sendmail_ + " ended with status 75\n", r.err);
}

// html/tmp is writable by the web server: a link planted as promote.txt is not followed, so the
// file it points to is never mailed.
TEST_F(SendMailTest, PlantedLinkIsNotFollowed) {
  const std::string secret = root_ + "/secret";
  // The target has the form of a proper promote.txt, so it would be mailed to ann if the link were
  // followed.
  write_file(secret, "ann\nsecret text\n");
  ASSERT_EQ(0, ::symlink(secret.c_str(), (install_ + "/html/tmp/promote.txt").c_str()));
  const run_result r = send();
  EXPECT_NE(0, r.status);
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  EXPECT_FALSE(file_exists(root_ + "/args"));
}
