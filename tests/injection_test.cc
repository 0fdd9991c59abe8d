// Nothing in the data runs anything: shell syntax in titles, remarks, user names, assignee
// names, import fields, log records and compose titles reaches the programs as plain text, is
// stored or passed on as given, and no command named in it is ever run.
#include <sys/stat.h>
#include <unistd.h>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

using namespace acting_bob;

// A payload as a user name of mru: without the blanks, tabs and newlines that the log could
// not carry and that a logged run therefore refuses.
std::string as_user(const std::string& payload) {
  std::string user;
  for (char c : payload)
    if (c != ' ' && c != '\t' && c != '\n') user.push_back(c);
  return user;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string user_slot(const std::string& user) {
  std::string u = user.substr(0, 10);
  u.resize(10, ' ');
  return u;
}

class InjectionTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    // Wherever a shell would have run, a relative "touch PWNED" would leave the file there.
    places_ = {"/",      cwd, root_, install_, install_ + "/html/tmp", install_ + "/bin",
               project_, mr_, "/tmp"};
    for (const std::string& dir : places_)
      ASSERT_FALSE(exists(dir + "/PWNED")) << dir << "/PWNED is there before the test";
    const std::string marker = root_ + "/PWNED";
    payloads_ = {"$(touch PWNED)",
                 "`touch PWNED`",
                 "; touch PWNED",
                 "\" ; touch PWNED ; \"",
                 "' ; touch PWNED ; '",
                 "| touch PWNED",
                 "&& touch PWNED &",
                 "$(touch " + marker + ")",
                 "x`touch " + marker + "`y",
                 "\"; touch " + marker + "; echo \"",
                 "%s%s%n%x \\\" \\ $HOME ${PATH} *",
                 "> PWNED < PWNED"};
  }

  void expect_nothing_ran(const std::string& what) {
    for (const std::string& dir : places_)
      EXPECT_FALSE(exists(dir + "/PWNED")) << what << ": " << dir;
  }

  int registered(const std::string& title, const std::string& user = "ann") {
    const run_result r = run_with("tqLodge", {"3", title}, logged_as(user, kTime), "text\n");
    EXPECT_EQ(0, r.status) << r.err;
    return std::atoi(read_file(mr_ + "/MRNUMBER").c_str());
  }

  std::vector<std::string> places_;
  std::vector<std::string> payloads_;
};

}  // namespace

TEST_F(InjectionTest, TitlesRemarksAndNamesAreStoredAsGiven) {
  for (const std::string& p : payloads_) {
    SCOPED_TRACE(p);
    const int entry = registered(p);
    EXPECT_EQ(p, text_field(entry, FIELD_TITLE).value_or("-"));
    const std::string e = std::to_string(entry);

    run_result r = run_with("tqMove", {e, "Open", p}, kLogged);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(kTime + " " + user_slot("bob") + " Open " + p, text_field(entry, 51).value_or("-"));

    r = run_with("tqAllot", {e, p}, kLogged);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(p, text_field(entry, FIELD_ASSIGNEES).value_or("-"));

    // The acting user from mru, and from USERNAME when mru is unset.
    r = run_with("tqRerank", {e, "4"}, logged_as(as_user(p), kTime));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u,
              text_field(entry, 53).value_or("-").find(kTime + " " + user_slot(as_user(p)) + " "));
    r = run_with("tqMove", {e, "Open", "by name"}, {{"USERNAME", p}});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(17 + 1 + 10u, text_field(entry, 54).value_or("-").find(" Open by name"));
    EXPECT_EQ(user_slot(p), text_field(entry, 54).value_or("-").substr(18, 10));

    r = run_with("tqReword", {e, p}, kLogged, p + "\n.\n");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(p, text_field(entry, FIELD_TITLE).value_or("-"));
    r = run_with("tqAddon", {e}, kLogged, p + "\n");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              text_field(entry, FIELD_DESCRIPTION).value_or("-").find("\n\n" + p + "\n"));

    const std::string log = mrlog();
    EXPECT_NE(std::string::npos, log.find(kTime + " ann tqLodge 3 " + p + "\n"));
    EXPECT_NE(std::string::npos, log.find(kTime + " bob tqMove " + e + " Open " + p + "\n"));
    EXPECT_NE(std::string::npos, log.find(kTime + " bob tqAllot " + e + " " + p + "\n"));
    EXPECT_NE(std::string::npos, log.find(kTime + " " + as_user(p) + " tqRerank " + e + " 4\n"));
    expect_nothing_ran("entry commands");
  }
}

TEST_F(InjectionTest, ReplayedLogRecordsRunOnlyTheirProgram) {
  std::string log;
  for (const std::string& p : payloads_) {
    log += kTime + " ann tqLodge 3 " + p + "\n" + p + "\n_EOF_\n";
    log += kTime + " ann tqMove 1 Open " + p + "\n";
  }
  // A record whose program word is itself a command runs nothing either: the replay stops.
  log += kTime + " ann touch PWNED\n";
  write_mr_file("MR.db", "");
  write_mr_file("MRLOG", log);
  const run_result r = run("tqRestore", {});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Cannot rebuild transaction: touch\n", r.err);
  for (std::size_t i = 0; i < payloads_.size(); ++i) {
    SCOPED_TRACE(payloads_[i]);
    const int entry = static_cast<int>(i) + 1;
    EXPECT_EQ(payloads_[i], text_field(entry, FIELD_TITLE).value_or("-"));
    EXPECT_NE(
        std::string::npos,
        text_field(entry, FIELD_DESCRIPTION).value_or("-").find("\n\n" + payloads_[i] + "\n"));
  }
  EXPECT_EQ(kTime + " " + user_slot("ann") + " Open " + payloads_.back(),
            text_field(1, 51 + static_cast<int>(payloads_.size()) - 1).value_or("-"));
  expect_nothing_ran("tqRestore");
}

TEST_F(InjectionTest, ImportFieldsReachTheEntryAsGiven) {
  registered("first");
  std::string import;
  std::vector<std::string> used;
  for (const std::string& p : payloads_) {
    if (p.find('|') != std::string::npos) continue;  // the field separator itself
    used.push_back(p);
    import += "extra " + p + "|3|" + as_user(p) + "|" + p + "|carl " + p + "\n" + p + "\n_EOF_\n";
  }
  write_file(root_ + "/import.txt", import);
  const run_result r = run("tqImport", {project_, root_ + "/import.txt"});
  EXPECT_EQ(0, r.status) << r.err;
  for (std::size_t i = 0; i < used.size(); ++i) {
    SCOPED_TRACE(used[i]);
    const int entry = static_cast<int>(i) + 2;
    EXPECT_EQ(used[i], text_field(entry, FIELD_TITLE).value_or("-"));
    const std::string assignees = text_field(entry, FIELD_ASSIGNEES).value_or("-");
    EXPECT_EQ(0u, assignees.find(as_user(used[i]))) << assignees;
    EXPECT_NE(std::string::npos, assignees.find(" carl ")) << assignees;
    EXPECT_NE(std::string::npos,
              text_field(entry, FIELD_DESCRIPTION).value_or("-").find("\n\n" + used[i] + "\n"));
  }
  expect_nothing_ran("tqImport");
}

TEST_F(InjectionTest, ComposeTitleReachesTheRegistrationAsGiven) {
  registered("first");
  int entry = 1;
  for (const std::string& p : payloads_) {
    SCOPED_TRACE(p);
    // The editor leaves the file as it is; the title is all that reaches tqLodge from us.
    const run_result r = run_with(
        "tqCompose", {"3", p},
        {{"EDITOR", "true"}, {"KXTEMP", root_}, {"mru", "ann"}, {"mrt", kTime}, {"MRweb", "1"}});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(p, text_field(++entry, FIELD_TITLE).value_or("-"));
  }
  expect_nothing_ran("tqCompose");
}

// The escalation job hands project names, recipients, rules, assignee names and its user to
// tqReport, tqPeek, tqRerank and the mail script: each as one argument or as mail text.
TEST_F(InjectionTest, ProjectListAndMailRunOnlyTheirPrograms) {
  const int entry = registered("Old entry");
  ASSERT_EQ(0,
            run_with("tqAllot",
                     {std::to_string(entry), "$(touch PWNED)", "`touch PWNED`", "dee;touch PWNED"},
                     kLogged)
                .status);
  write_file(install_ + "/cgi/tqsend.pl",
             read_file(std::string(TQ_SOURCE_DIR) + "/install/tqsend.pl"));
  const std::string mails = root_ + "/mails";
  write_file(root_ + "/sendmail",
             "#!/bin/sh\n{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; cat; } >> '" +
                 mails + "'\n");
  ::chmod((root_ + "/sendmail").c_str(), 0755);
  std::string list;
  for (const std::string& p : payloads_) {
    if (p.find(':') != std::string::npos || p.find('\n') != std::string::npos) continue;
    // Name, recipients and a rule that holds the payload as a quoted text, then a rule that
    // is the payload itself.
    list += "x:" + project_ + ":" + p + ":a:b:c:ann " + p +
            ":1 110 +1:priority > 0 or summary contains \"" + p + "\"\n";
    list += "x:" + project_ + ":P:a:b:c:ann:1 110 +1:" + p + "\n";
  }
  write_file(install_ + "/etc/MRprojects", list);
  const run_result r =
      run_with("tqraise", {install_},
               {{"USERNAME", "ann; touch PWNED"}, {"TQ_SENDMAIL", root_ + "/sendmail"}});
  EXPECT_EQ(1, r.status) << r.err;
  const std::string sent = read_file(mails);
  // The assignees' names reached the mail program as its arguments, as they were stored.
  EXPECT_NE(std::string::npos, sent.find("[$(touch][PWNED)][`touch][PWNED`][dee][touch][PWNED]"))
      << sent.substr(0, 2000);
  EXPECT_NE(std::string::npos, sent.find("Vireok urgent notification for Project: $(touch PWNED)"))
      << sent.substr(0, 2000);
  expect_nothing_ran("tqraise");
}
