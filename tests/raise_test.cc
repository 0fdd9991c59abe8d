// tqraise: the project list's lines, the trace, the mails, the priority changes and marks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>

#include "entry_store.h"
#include "harness.h"
#include "helpers/standin.h"
#include "paths.h"
#include "project_list.h"
#include "status.h"
#include "timestamp.h"

namespace {

struct parsed {
  bool escalate;
  std::string trace;
  project_entry entry;
};

parsed parse(const std::string& line) {
  parsed p;
  p.escalate = parse_project_line(line, &p.entry, &p.trace);
  return p;
}

const char FIELDS_TRACE[] = "got a real line\nfirst strtok done\nstrcpy ...\n";

}  // namespace

// Colons split the line. Field 0 (Main) is ignored, 1 is the directory, 2 the name, 3 to 5 (x, y,
// z) are passed over, 6 holds the recipients, 7 the schedule and 8 the rule. The schedule is kept
// whole and also split at blanks: 24 goes to hours, 110 to who, and +2 to pri as 2, with relative
// set because of its sign.
TEST(ProjectLine, TakesTheFieldsOfAFullLine) {
  const parsed p = parse("Main:/srv/db/web:Web shop:x:y:z:ann,bob:24 110 +2:state = Open\n");
  ASSERT_TRUE(p.escalate);
  EXPECT_EQ("/srv/db/web", p.entry.directory);
  EXPECT_EQ("Web shop", p.entry.name);
  EXPECT_EQ("ann,bob", p.entry.recipients);
  EXPECT_EQ("24 110 +2", p.entry.schedule);
  EXPECT_EQ("24", p.entry.hours);
  EXPECT_EQ(110, p.entry.who);
  EXPECT_EQ(2, p.entry.pri);
  EXPECT_TRUE(p.entry.relative);
  EXPECT_EQ("state = Open", p.entry.rule);
  // An accepted line is traced twice in this form. Its hours part shows the whole schedule, 24 110
  // +2, and not the bare 24 stored in hours.
  const std::string long_line =
      "m = /srv/db/web, proj = Web shop, name = ann,bob, hours = 24 110 +2, who = 110, "
      "pri = +2, rule = state = Open\n";
  EXPECT_EQ(std::string(FIELDS_TRACE) + "proj = Web shop\nname = ann,bob\nhours = 24 110 +2\n" +
                long_line + long_line,
            p.trace);
}

// A line is refused when it begins with #, a blank or a tab, is empty, lacks a field or one of the
// three schedule words, or has an empty rule or 0 hours. The trace shows how far it got: the last
// two cases reach the long line once, where an accepted line has it twice.
TEST(ProjectLine, PassesOverLinesWithoutTheirFields) {
  const struct {
    const char* line;
    const char* trace;  // after the lines common to all that hold a colon, when it has "*"
  } cases[] = {
      {"# comment:a:b:c:d:e:f:1 1 1:rule\n", ""},
      {" indented:a:b:c:d:e:f:1 1 1:rule\n", ""},
      {"\tindented:a:b:c:d:e:f:1 1 1:rule\n", ""},
      {"\n", ""},
      {"no colon at all\n", "got a real line\n"},
      {"x:\n", "*"},  // field 1 is the newline: a one-character field, then nothing
      {"x:/d:P:a:b\n", "*proj = P\n"},
      // The last field keeps the line's newline, also in the trace.
      {"x:/d:P:a:b:c:r:1 1 1\n", "*proj = P\nname = r\nhours = 1 1 1\n\n"},
      {"x:/d:P:a:b:c:r:1 100:rule\n", "*proj = P\nname = r\nhours = 1 100\n"},
      {"x:/d:P:a:b:c:r:1 1 1:\n",
       "*proj = P\nname = r\nhours = 1 1 1\n"
       "m = /d, proj = P, name = r, hours = 1 1 1, who = 1, pri = 1, rule = \n"},
      {"x:/d:P:a:b:c:r:0 1 1:rule\n",
       "*proj = P\nname = r\nhours = 0 1 1\n"
       "m = /d, proj = P, name = r, hours = 0 1 1, who = 1, pri = 1, rule = rule\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const parsed p = parse(c.line);
    EXPECT_FALSE(p.escalate);
    std::string expected = c.trace;
    // A leading * stands for FIELDS_TRACE, so the expected text is that trace plus whatever
    // follows the star. The line that is nothing but x: needs one more message, since its newline
    // counts as a one-character field and is handled like a drive letter.
    if (!expected.empty() && expected[0] == '*') {
      expected = FIELDS_TRACE + expected.substr(1);
      if (std::string(c.line) == "x:\n") expected += "got to here\n";
    }
    EXPECT_EQ(expected, p.trace);
  }
}

// Empty fields do not count, so a run of colons acts as one: /d:::P gives the name P directly
// after the directory. An empty field therefore cannot hold a place. A one-character field is
// taken as a drive letter and joined to the next with a colon, which turns C and /vk/db/p into
// C:/vk/db/p.
TEST(ProjectLine, EmptyFieldsShiftTheRestAndDriveLettersJoin) {
  const parsed shifted = parse("x:/d:::P:a::b:c:r:1 0 0:rule\n");
  ASSERT_TRUE(shifted.escalate);
  EXPECT_EQ("/d", shifted.entry.directory);
  EXPECT_EQ("P", shifted.entry.name);
  EXPECT_EQ("r", shifted.entry.recipients);
  EXPECT_EQ("rule", shifted.entry.rule);

  const parsed drive = parse("x:C:/vk/db/p:P:a:b:c:r:1 0 0:rule\n");
  ASSERT_TRUE(drive.escalate);
  EXPECT_EQ("C:/vk/db/p", drive.entry.directory);
  EXPECT_EQ("P", drive.entry.name);
  EXPECT_NE(std::string::npos, drive.trace.find("strcpy ...\ngot to here\nmaster = C:/vk/db/p\n"));

  EXPECT_FALSE(parse("x:C").escalate);  // the line ends after the drive letter
}

// The rule ends at the next colon, so a condition cannot contain one: a:more:fields gives a.
// Carriage return and newline do not count as part of the rule, which is why a line with nothing
// else in that field is refused.
TEST(ProjectLine, RuleLosesTheLineEndAndFieldsAfterItAreIgnored) {
  EXPECT_EQ("state = Open", parse("x:/d:P:a:b:c:r:1 0 0:state = Open\r\n").entry.rule);
  EXPECT_EQ("state = Open", parse("x:/d:P:a:b:c:r:1 0 0:state = Open").entry.rule);
  EXPECT_EQ("a", parse("x:/d:P:a:b:c:r:1 0 0:a:more:fields\n").entry.rule);
  EXPECT_FALSE(parse("x:/d:P:a:b:c:r:1 0 0:\r\n").escalate);
}

// The sign, not the value, makes a change relative: -0 gives 0 with relative set, 5 gives a plain
// 5. Words that are no numbers count as 0 and do not refuse the line, out-of-range values are
// clamped to the limits of int, blanks and tabs may repeat, and words after the third are ignored.
TEST(ProjectLine, ReadsWhoAndPriAsSignedNumbers) {
  const struct {
    const char* schedule;
    int who, pri;
    bool relative;
  } cases[] = {
      {"1 110 +1", 110, 1, true},
      {"1 10 -1", 10, -1, true},
      {"1 2 5", 2, 5, false},
      {"1 abc xyz", 0, 0, false},
      {"1 +100 -0", 100, 0, true},
      {"1 1 99999999999", 1, INT_MAX, false},
      {"1 -99999999999 +0", INT_MIN, 0, true},
      {"1  100\t3 extra", 100, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schedule);
    const parsed p = parse(std::string("x:/d:P:a:b:c:r:") + c.schedule + ":rule\n");
    ASSERT_TRUE(p.escalate);
    EXPECT_EQ(c.who, p.entry.who);
    EXPECT_EQ(c.pri, p.entry.pri);
    EXPECT_EQ(c.relative, p.entry.relative);
  }
}

namespace {

const char HEADER[] = "    Entry  Pri  Date     Time      By  Status             Summary\n";
const char COUNT_ZERO[] = "Number of entries in this report: 0\n";

// The entry and its priority come first in the row, where tqraise picks them up. One-digit entries
// fit the buffer; snprintf would cut a row that is too long and lose its newline.
std::string row(int entry, int priority) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%8d %3d    01/02/26 10:00:00 ann        Open  Title %d\n", entry,
                priority, entry);
  return buf;
}

// tqraise beside stand-ins of tqReport, tqPeek and tqRerank that log each call with the
// variables that matter; the mail script copies promote.txt into a file for the test.
class RaiseStandIn : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    bin_ = root_ + "/standin";
    raise_ = copy_program("tqraise", bin_);
    calls_ = root_ + "/calls";
    mails_ = root_ + "/mails";
    // The shell form ${MRweb-unset} prints unset when the variable does not exist and nothing when
    // it is empty, so the log can tell a removed variable from a blanked one. The arguments are
    // written in brackets to show where each begins and ends.
    const std::string log_call =
        "log='" + calls_ +
        "'\nprintf '%s' \"$(basename \"$0\")\" >> $log\n"
        "for a in \"$@\"; do printf ' [%s]' \"$a\" >> $log; done\n"
        "printf ' MRweb=%s KXMASTER=%s mru=%s\\n' \"${MRweb-unset}\" \"$KXMASTER\" "
        "\"${mru-unset}\" >> $log\n";
    // A query (its first argument a condition) lists what the project's file "listing" holds.
    write_script(bin_ + "/tqReport",
                 "#!/bin/sh\n" + log_call +
                     "case \"$1\" in where*) cat \"$KXMASTER/listing\" 2>/dev/null;; "
                     "*) echo \"marked $1\";; esac\n");
    write_script(bin_ + "/tqPeek", "#!/bin/sh\n" + log_call +
                                       "cat \"$KXMASTER/assignees.$1\" 2>/dev/null || echo ' '\n");
    write_script(bin_ + "/tqRerank", "#!/bin/sh\n" + log_call + "echo \"rerank $1 to $2\"\n");
    // The script appends, so the mails of one run pile up in order, and the ---- line marks where
    // each starts. It has to copy promote.txt because that file is gone when the run is over.
    write_script(install_ + "/cgi/tqsend.pl", "open(my $in, '<', '" + install_ +
                                                  "/html/tmp/promote.txt') or die;\n"
                                                  "open(my $out, '>>', '" +
                                                  mails_ +
                                                  "') or die;\n"
                                                  "print $out \"----\\n\", <$in>;\n");
    env_["MRweb"] = "1";
    env_["USERNAME"] = "esc";
  }
  void projects(const std::string& text) { write_file(install_ + "/etc/MRprojects", text); }
  void listing(const std::string& text) { write_project_file("listing", text); }
  void assignees(int entry, const std::string& line) {
    write_project_file("assignees." + std::to_string(entry), line);
  }
  std::string line(const std::string& schedule, const std::string& rule = "state = Open") {
    return "x:" + project_ + ":Demo:a:b:c:ann,bob:" + schedule + ":" + rule + "\n";
  }
  run_result raise() { return run_command(raise_, {install_}, env_); }
  // The calls of one program, without the variables.
  std::vector<std::string> calls_of(const std::string& program) {
    std::vector<std::string> found;
    std::istringstream in(read_file(calls_));
    for (std::string l; std::getline(in, l);)
      if (l.compare(0, program.size() + 1, program + " ") == 0)
        found.push_back(l.substr(0, l.find(" MRweb=")));
    return found;
  }
  int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
    return n;
  }
  std::string bin_, raise_, calls_, mails_;
};

}  // namespace

TEST_F(RaiseStandIn, FullRunTracesEveryStepInOrder) {
  projects("# the projects of this installation\n" + line("1 110 +1"));
  listing(HEADER + row(1, 3) + row(2, 0) + "Number of entries in this report: 2\n");
  assignees(1, "ann bob\n");
  const run_result r = raise();
  // Status 1 is the normal end of a run that worked through the project list; 0 is returned when
  // the list cannot be opened or read.
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  const std::string long_line = "m = " + project_ +
                                ", proj = Demo, name = ann,bob, hours = 1 110 +1, who = 110, "
                                "pri = +1, rule = state = Open\n";
  // GOT A LINE comes twice because the comment line is read as well before it is refused. The
  // digest is sent before the entries are handled one by one, and each new priority comes from the
  // listing: 3 + 1 = 4 for entry 1, 0 + 1 = 1 for entry 2.
  EXPECT_EQ("cd to etc\nopened mrprojects\nGOT A LINE\nGOT A LINE\n" + std::string(FIELDS_TRACE) +
                "proj = Demo\nname = ann,bob\nhours = 1 110 +1\n" + long_line + long_line +
                "MRweb=\"\" KXMASTER=" + project_ +
                " tqReport \"where age of status > 1 and state = Open\" urgent \n"
                "next line input " +
                HEADER + "\nfirst real line " + row(1, 3) + "\nperl is /usr/bin/perl " + install_ +
                "/cgi/tqsend.pl\n"
                "num = 1, pri = 3\nrerank 1 to 4\nmarked 1\n"
                "num = 2, pri = 0\nrerank 2 to 1\nmarked 2\n",
            r.out);
  const std::string query = "tqReport [where age of status > 1 and state = Open]";
  // The query runs twice, first with urgent for the rows that tqraise works on, then without it
  // for the digest. Each entry then goes through tqPeek for its assignees, tqRerank, and tqReport
  // to mark it again. mru appears with the first tqRerank and stays set for the calls after it, so
  // entry 2's tqPeek has it and entry 1's does not.
  const std::string calls =
      "tqReport [where age of status > 1 and state = Open] [urgent] "
      "MRweb=unset KXMASTER=" +
      project_ + " mru=unset\n" + query + " MRweb=unset KXMASTER=" + project_ +
      " mru=unset\n"
      "tqPeek [1] [5] MRweb=unset KXMASTER=" +
      project_ +
      " mru=unset\n"
      "tqRerank [1] [4] MRweb=unset KXMASTER=" +
      project_ +
      " mru=esc\n"
      "tqReport [1] [urgent] MRweb=unset KXMASTER=" +
      project_ +
      " mru=esc\n"
      "tqPeek [2] [5] MRweb=unset KXMASTER=" +
      project_ +
      " mru=esc\n"
      "tqRerank [2] [1] MRweb=unset KXMASTER=" +
      project_ +
      " mru=esc\n"
      "tqReport [2] [urgent] MRweb=unset KXMASTER=" +
      project_ + " mru=esc\n";
  EXPECT_EQ(calls, read_file(calls_));
  // The digest (recipients, notice, tqReport's listing), then entry 1's mail; entry 2 has
  // nobody assigned.
  EXPECT_EQ("----\nann,bob\nVireok urgent notification for Project: Demo\n" + std::string(HEADER) +
                row(1, 3) + row(2, 0) + "Number of entries in this report: 2\n" +
                "----\nann bob\nVireok urgent notification for project: Demo\n"
                "Entry # 1 has been escalated\n",
            read_file(mails_));
  EXPECT_FALSE(file_exists(install_ + "/html/tmp/promote.txt"));
}

// In this table the codes from 100 up send the digest, and those other than 100, 1 and 0 send
// mails to the assignees, 2, 8 and -100 included. Three entries are listed but at most two such
// mails go out, because entry 5's assignee line is too short.
TEST_F(RaiseStandIn, NotificationCodeChoosesTheMails) {
  const struct {
    const char* who;
    int digests, entry_mails;
  } cases[] = {{"110", 1, 2}, {"100", 1, 0}, {"10", 0, 2}, {"1", 0, 0},   {"0", 0, 0},
               {"2", 0, 2},   {"111", 1, 2}, {"8", 0, 2},  {"-100", 0, 2}};
  listing(HEADER + row(4, 2) + row(5, 2) + row(6, 2) + "Number of entries in this report: 3\n");
  assignees(4, "ann\n");
  assignees(5, "a\n");  // a one-letter name: the line is two characters long and sends nothing
  assignees(6, "bob carol\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    ::unlink(mails_.c_str());
    projects(line(std::string("1 ") + c.who + " 0"));
    const run_result r = raise();
    EXPECT_EQ(1, r.status);
    const std::string mails = read_file(mails_);
    // The digest's notice says Project and an entry's says project; the two counts rely on that
    // capital letter.
    EXPECT_EQ(c.digests, count(mails, "for Project: Demo"));
    EXPECT_EQ(c.entry_mails, count(mails, "for project: Demo"));
    EXPECT_EQ(c.entry_mails > 0,
              mails.find("----\nann\nVireok urgent notification for project: "
                         "Demo\nEntry # 4 has been escalated\n") != std::string::npos);
    EXPECT_EQ(c.digests, count(r.out, "perl is "));
    EXPECT_TRUE(calls_of("tqRerank").empty());
  }
}

// A relative change is worked out per entry and dropped if it would fall below 0: with -1, 3
// becomes 2, 1 becomes 0, and 0 is left alone. An unsigned 5 goes to all three entries, whereas an
// unsigned 0 requests no change, so here a priority reaches 0 through a relative step.
TEST_F(RaiseStandIn, PriorityChangesRelativeAndAbsolute) {
  listing(HEADER + row(1, 3) + row(2, 0) + row(3, 1) + "Number of entries in this report: 3\n");
  const struct {
    const char* pri;
    std::vector<std::string> reranks;
  } cases[] = {
      {"+1", {"tqRerank [1] [4]", "tqRerank [2] [1]", "tqRerank [3] [2]"}},
      {"-1", {"tqRerank [1] [2]", "tqRerank [3] [0]"}},  // priority 0 - 1 changes nothing
      {"5", {"tqRerank [1] [5]", "tqRerank [2] [5]", "tqRerank [3] [5]"}},
      {"0", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pri);
    ::unlink(calls_.c_str());
    projects(line(std::string("1 0 ") + c.pri));
    EXPECT_EQ(1, raise().status);
    EXPECT_EQ(c.reranks, calls_of("tqRerank"));
    // Each change is followed by the mark of the same entry.
    std::vector<std::string> marks;
    // substr(9, 4) takes the entry argument with the blank after it, such as [1] from tqRerank [1]
    // [4]; this holds for one-digit entries.
    for (const std::string& rr : c.reranks)
      marks.push_back("tqReport " + rr.substr(9, 4) + "[urgent]");
    std::vector<std::string> reports = calls_of("tqReport");
    // Code 0 sends no digest, so the query ran once and one call is removed; what remains are the
    // marks.
    reports.erase(reports.begin());  // the query
    EXPECT_EQ(marks, reports);
  }
  // A relative change on one line does not make the next line's absolute change relative.
  ::unlink(calls_.c_str());
  projects(line("1 0 +1") + line("1 0 7"));
  EXPECT_EQ(1, raise().status);
  EXPECT_EQ(std::vector<std::string>({"tqRerank [1] [4]", "tqRerank [2] [1]", "tqRerank [3] [2]",
                                      "tqRerank [1] [7]", "tqRerank [2] [7]", "tqRerank [3] [7]"}),
            calls_of("tqRerank"));
}

TEST_F(RaiseStandIn, NoEntrySelectedSendsNothingAndChangesNothing) {
  projects(line("1 110 +1"));
  listing(std::string(HEADER) + COUNT_ZERO);
  const run_result r = raise();
  EXPECT_EQ(1, r.status);
  // The count line takes the place of the first row. Finding no entry there, tqraise stops before
  // the digest, which is why the query ran once in spite of code 110.
  EXPECT_NE(std::string::npos, r.out.find(std::string("first real line ") + COUNT_ZERO + "\n"));
  EXPECT_EQ(1u, calls_of("tqReport").size());
  EXPECT_TRUE(calls_of("tqPeek").empty());
  EXPECT_TRUE(calls_of("tqRerank").empty());
  EXPECT_FALSE(file_exists(mails_));

  // A listing that ends after its first line ends the project as well.
  listing("There are no entries to report on.\n");
  ::unlink(calls_.c_str());
  const run_result short_listing = raise();
  EXPECT_EQ(1, short_listing.status);
  EXPECT_EQ(std::string::npos, short_listing.out.find("first real line"));
  EXPECT_EQ(1u, calls_of("tqReport").size());
}

TEST_F(RaiseStandIn, PassedOverLinesRunNothing) {
  // In order: a comment, 0 hours, an empty rule, a schedule of two numbers, and a line that ends
  // before the recipients. Each is counted as read, giving 5, but refused before a child is
  // started.
  projects("#x:" + project_ + ":Demo:a:b:c:r:1 110 1:rule\n" + line("0 110 1") +
           line("1 110 1", "") + line("1 110") + "x:" + project_ + ":Demo:a:b:c\n");
  const run_result r = raise();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(5, count(r.out, "GOT A LINE\n"));
  EXPECT_EQ(std::string::npos, r.out.find("tqReport"));
  EXPECT_FALSE(file_exists(calls_));
}

TEST_F(RaiseStandIn, RuleWithQuotesAndCommandTextIsOneArgument) {
  // The marker file would appear if a shell expanded the command text on the way to tqReport. The
  // rule must arrive unchanged, both in the marking query and in the digest query that code 100
  // adds.
  const std::string marker = root_ + "/pwned";
  const std::string rule = "title = \"a\\\"b\" or title contains \"$(touch " + marker + ")\"";
  projects("x:" + project_ + ":Demo:a:b:c:r:1 100 0:" + rule + "\r\n");
  listing(HEADER + row(1, 3) + "Number of entries in this report: 1\n");
  EXPECT_EQ(1, raise().status);
  EXPECT_EQ(
      std::vector<std::string>({"tqReport [where age of status > 1 and " + rule + "] [urgent]",
                                "tqReport [where age of status > 1 and " + rule + "]"}),
      calls_of("tqReport"));
  EXPECT_FALSE(file_exists(marker));
}

TEST_F(RaiseStandIn, MissingPromoteDirectoryNamesTheProjectAndGoesOn) {
  remove_tree(install_ + "/html/tmp");
  projects(line("1 100 +1") + "x:" + project_ + ":Second:a:b:c:r:2 0 0:state = Open\n");
  listing(HEADER + row(1, 3) + "Number of entries in this report: 1\n");
  const run_result r = raise();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Could not write " + install_ + "/html/tmp/promote.txt for project Demo\n", r.err);
  // The first project ends there (no priority change); the second one's query still runs.
  EXPECT_TRUE(calls_of("tqRerank").empty());
  // One [urgent] call per project is its marking query, which runs before promote.txt is written;
  // a third would mean that an entry of Demo had been marked after the failure.
  EXPECT_EQ(2, count(read_file(calls_), "[urgent]"));
  EXPECT_NE(std::string::npos, r.out.find("tqReport \"where age of status > 2 and state = Open\""));
}

// html/tmp is the web server's to write: a link planted as promote.txt must not lead the job's
// mails, digest listing included, into the file it points to.
TEST_F(RaiseStandIn, LinkPlantedAsPromoteFileIsReplacedNotFollowed) {
  const std::string victim = root_ + "/victim";
  write_file(victim, "precious\n");
  const std::string promote = install_ + "/html/tmp/promote.txt";
  ASSERT_EQ(0, ::symlink(victim.c_str(), promote.c_str()));
  projects(line("1 110 0"));
  listing(HEADER + row(1, 3) + "Number of entries in this report: 1\n");
  assignees(1, "ann bob\n");
  const run_result r = raise();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("precious\n", read_file(victim));
  EXPECT_EQ("----\nann,bob\nVireok urgent notification for Project: Demo\n" + std::string(HEADER) +
                row(1, 3) + "Number of entries in this report: 1\n" +
                "----\nann bob\nVireok urgent notification for project: Demo\n"
                "Entry # 1 has been escalated\n",
            read_file(mails_));
  // lstat looks at the name itself, while stat would follow a link to the victim file.
  struct stat st;
  EXPECT_NE(0, ::lstat(promote.c_str(), &st));  // neither the link nor a file is left
}

TEST_F(RaiseStandIn, ChildThatCannotStartNamesTheProjectInOneLineAndGoesOn) {
  const std::string second = "x:" + project_ + ":Second:a:b:c:r:2 10 0:state = Open\n";
  projects(line("1 10 0") + second);
  listing(HEADER + row(1, 3) + "Number of entries in this report: 1\n");
  ::unlink((bin_ + "/tqPeek").c_str());
  run_result r = raise();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Could not open pipe for project Demo\nCould not open pipe for project Second\n",
            r.err);
  // The entry line is printed before tqPeek is started, so it appears once for each project
  // although both fail there.
  EXPECT_EQ(2, count(r.out, "num = 1, pri = 3\n"));

  ::unlink((bin_ + "/tqReport").c_str());
  r = raise();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Could not open pipe for project Demo\nCould not open pipe for project Second\n",
            r.err);
  // Without tqReport there is no listing to read, yet the command line has already been traced,
  // and the failure ends that project alone.
  EXPECT_EQ(std::string::npos, r.out.find("next line input"));
  EXPECT_NE(std::string::npos, r.out.find("tqReport \"where age of status > 2 and state = Open\""));
}

TEST_F(RaiseStandIn, AssignmentsStayForTheLaterProjects) {
  const std::string other = root_ + "/other";
  ASSERT_EQ(0, ::mkdir(other.c_str(), 0755));
  write_file(other + "/listing", std::string(HEADER) + COUNT_ZERO);
  projects(line("1 0 +1") + "x:" + other + ":Other:a:b:c:r:1 0 0:state = Open\n");
  listing(HEADER + row(1, 3) + "Number of entries in this report: 1\n");
  EXPECT_EQ(1, raise().status);
  // The second project's query runs with its own KXMASTER, MRweb still removed and the mru of
  // the first project's priority change.
  EXPECT_NE(std::string::npos,
            read_file(calls_).find("tqReport [where age of status > 1 and state = Open] [urgent] "
                                   "MRweb=unset KXMASTER=" +
                                   other + " mru=esc\n"))
      << read_file(calls_);
}

TEST_F(RaiseStandIn, UserOfThePriorityChanges) {
  projects(line("1 0 +1"));
  listing(HEADER + row(1, 3) + "Number of entries in this report: 1\n");
  env_.erase("USERNAME");
  EXPECT_EQ(1, raise().status);
  EXPECT_NE(std::string::npos, read_file(calls_).find("tqRerank [1] [4] MRweb=unset KXMASTER=" +
                                                      project_ + " mru=tqraise\n"));
}

TEST_F(RaiseStandIn, StartWithoutArgumentsOrProjectList) {
  run_result r = run_command(raise_, {}, env_);
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("", r.err);

  r = run_command(raise_, {"-help"}, env_);
  EXPECT_EQ(EXIT_OK, r.status);
  EXPECT_EQ(usage_line(raise_, "<Vireoks home directory>"), r.err);

  // No MRprojects, then one that opens but cannot be read.
  for (bool directory : {false, true}) {
    SCOPED_TRACE(directory);
    if (directory) {
      // A directory can be opened for reading but not read, so this takes the second failure path;
      // both end with EXIT_OK and without the line opened mrprojects.
      ASSERT_EQ(0, ::mkdir((install_ + "/etc/MRprojects").c_str(), 0755));
    }
    r = raise();
    EXPECT_EQ(EXIT_OK, r.status);
    EXPECT_EQ("cd to etc\n", r.out);
    EXPECT_EQ("", r.err);
  }
  ASSERT_EQ(0, ::rmdir((install_ + "/etc/MRprojects").c_str()));

  // A relative installation directory is made absolute for the children and promote.txt.
  projects(line("1 100 0"));
  listing(HEADER + row(1, 3) + "Number of entries in this report: 1\n");
  // The run starts in root_, where inst is the installation directory, so the full path in the
  // trace shows that the relative name was completed.
  r = run_command(raise_, {"inst"}, env_, "", root_);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.out.find("perl is /usr/bin/perl " + install_ + "/cgi/tqsend.pl\n"));
  EXPECT_EQ(1, count(read_file(mails_), "for Project: Demo"));
}

namespace {

// The real programs of the build; the mail script copies promote.txt for the test to read.
class RaiseProject : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    mails_ = root_ + "/mails";
    write_file(install_ + "/cgi/tqsend.pl", "open(my $in, '<', '" + install_ +
                                                "/html/tmp/promote.txt') or die;\n"
                                                "open(my $out, '>>', '" +
                                                mails_ +
                                                "') or die;\n"
                                                "print $out \"----\\n\", <$in>;\n");
    env_["USERNAME"] = "escalator";
  }
  std::string mails_;
};

}  // namespace

TEST_F(RaiseProject, EscalatesAgedEntriesOfARealProject) {
  register_entry("3", "Printer jams");                                    // 1
  register_entry("1", "Screen flickers");                                 // 2
  // The current time keeps entry 3 below the age limit of 1, so it must stay untouched with
  // priority 2.
  register_entry("2", "Mouse sticks", "text\n", "bob", timestamp_mdy());  // 3: changed just now
  ASSERT_EQ(
      0, run_with("tqAllot", {"1", "ann", "bob"}, replayed_as("ann", "01/02/26 10:00:00")).status);
  const std::string log_before = mrlog();
  write_file(install_ + "/etc/MRprojects",
             "x:" + project_ + ":Demo:a:b:c:ops@example.org:1 110 +1:status = Open\n");

  const run_result r = run("tqraise", {install_});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("num = 1, pri = 3\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("num = 2, pri = 1\n"));
  EXPECT_EQ(std::string::npos, r.out.find("num = 3,"));

  // 3 + 1 = 4 and 1 + 1 = 2; entry 3 keeps its 2 because the query did not select it.
  EXPECT_EQ(4, int_field(1, FIELD_PRIORITY));
  EXPECT_EQ(2, int_field(2, FIELD_PRIORITY));
  EXPECT_EQ(2, int_field(3, FIELD_PRIORITY));
  EXPECT_EQ(1, int_field(1, FIELD_URGENT));  // marked again after the priority change
  EXPECT_EQ(1, int_field(2, FIELD_URGENT));
  EXPECT_EQ(0, int_field(3, FIELD_URGENT));
  // The priority change's history line carries USERNAME; nothing was logged.
  const int slot = int_field(1, FIELD_HISTORY_SLOT);
  // The newest history line stands one slot below the number in FIELD_HISTORY_SLOT. The user name
  // is read from offset 18, and escalator has 9 letters.
  EXPECT_EQ("escalator", text_field(1, slot - 1).value_or("").substr(18, 9));
  EXPECT_EQ(log_before, mrlog());

  const std::string mails = read_file(mails_);
  const std::string digest =
      "----\nops@example.org\nVireok urgent notification for Project: Demo\n";
  // Position 0 shows that the digest is sent before the entry mails.
  ASSERT_EQ(0u, mails.find(digest)) << mails;
  EXPECT_NE(std::string::npos, mails.find("Number of entries in this report: 2\n"));
  EXPECT_NE(std::string::npos, mails.find("Printer jams"));
  // Entry 1's mail goes to its assignees; entry 2 has none.
  const std::size_t entry_mail = mails.find("----\n", digest.size());
  ASSERT_NE(std::string::npos, entry_mail);
  // The 5 skips the separator, four dashes and a newline, so first_line is the recipients' line up
  // to its own newline.
  const std::string first_line =
      mails.substr(entry_mail + 5, mails.find('\n', entry_mail + 5) - entry_mail - 5);
  EXPECT_NE(std::string::npos, first_line.find("ann bob")) << first_line;
  EXPECT_NE(
      std::string::npos,
      mails.find("Vireok urgent notification for project: Demo\nEntry # 1 has been escalated\n"));
  EXPECT_EQ(std::string::npos, mails.find("Entry # 2"));
  EXPECT_FALSE(file_exists(install_ + "/html/tmp/promote.txt"));
}

TEST_F(RaiseProject, ProjectWithoutEntriesEndsAfterTheNotice) {
  write_file(install_ + "/etc/MRprojects",
             "x:" + project_ + ":Empty:a:b:c:r:1 110 +1:status = Open\n");
  const run_result r = run("tqraise", {install_});
  EXPECT_EQ(1, r.status);
  // The notice is the listing's first and last line, so the project ends after it is read: no
  // first real line, and no digest although code 110 asks for one.
  EXPECT_NE(std::string::npos,
            r.out.find("next line input There are no entries to report on.\n\n"));
  EXPECT_EQ(std::string::npos, r.out.find("first real line"));
  EXPECT_FALSE(file_exists(mails_));
}
