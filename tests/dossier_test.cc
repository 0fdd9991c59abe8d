// tqDossier end to end: the summary row from tqReport, the sections and the history table, in
// both modes, and the refusals.
#include <string>
#include <vector>

#include "entry_store.h"
#include "harness.h"
#include "mrnumber.h"

namespace {

// Builds entries directly in the project's database, runs tqDossier on them and compares its exit
// status, output and error text. store_entry writes an entry's fields, its stamped history lines
// and then MRNUMBER, so a test controls each date, user and remark that the report must show.
// Schema, where a test wants custom fields, is written separately, and its line order has to match
// the custom indexes handed to store_entry. The expected texts are compared byte for byte in the
// layout tests, so column widths and blank lines count.
class DossierTest : public ProjectTest {
 protected:
  // Entry `number` with the given history texts after its registration, stored directly.
  void store_entry(int number, const std::string& title, const std::string& description,
                   const std::vector<std::string>& changes,
                   const std::vector<std::pair<int, std::string>>& custom = {}) {
    // GDBM_WRCREAT creates the database when it is missing and keeps what is there otherwise, so
    // repeated calls add entries to one project. A failed ASSERT in this helper ends only the
    // helper; the calling test goes on with a partly stored entry.
    std::optional<db_handle> db = db_handle::open(GDBM_WRCREAT, (mr_ + "/MR.db").c_str());
    ASSERT_TRUE(db);
    ASSERT_EQ(0, db_insert_field(*db, number, FIELD_PRIORITY, 2));
    ASSERT_EQ(0, db_insert_field(*db, number, FIELD_TITLE, title));
    ASSERT_EQ(0, db_insert_field(*db, number, FIELD_STATE, std::string("Open")));
    ASSERT_EQ(0, db_insert_field(*db, number, FIELD_DESCRIPTION, description));
    ASSERT_EQ(0, db_insert_field(*db, number, FIELD_ASSIGNEES, std::string("bob carl")));
    // The history texts carry no user or time of their own: these globals supply the stamp when a
    // history field is inserted, so they must be set before the insert. Registration is stamped
    // ann, later changes bob, which lets the tests tell first date from last date.
    acting_user = "ann";
    acting_time = "01/02/26 10:00:00";
    ASSERT_EQ(0, db_insert_field(*db, number, FIELD_HISTORY_FIRST, std::string("Open Registered")));
    acting_user = "bob";
    acting_time = "02/03/26 11:30:00";
    int slot = FIELD_HISTORY_FIRST + 1;
    for (const std::string& text : changes)
      ASSERT_EQ(0, db_insert_field(*db, number, slot++, text));
    // Holds the next free history field, one past the last used: with history starting at 50, one
    // change fills 51 and leaves 52 here.
    ASSERT_EQ(0, db_insert_field(*db, number, FIELD_HISTORY_SLOT, slot));
    for (const auto& [index, text] : custom)
      ASSERT_EQ(0, db_insert_field(*db, number, FIELD_CUSTOM_BASE + index, text));
    // The number becomes the project's entry count, so several entries must be stored in ascending
    // order.
    ASSERT_EQ(0, write_mrnumber(number, mr_ + "/MRNUMBER"));
  }
};

TEST_F(DossierTest, SummaryRowThenSectionsThenHistory) {
  write_mr_file("Schema", "Area char\nHours int\n");
  // The two blanks after "Assigned" matter: the first ends the state, the second stays with the
  // remark, which therefore starts one column further right than "Registered". Only custom index 0
  // is stored, so Area has a value and Hours, the second Schema line, is reported as not present.
  store_entry(1, "Printer jams", "<! 01/02/26 10:00:00 ann >\nIt jams.", {"Assigned  to bob now"},
              {{0, "north"}});
  const run_result r = run("tqDossier", {"1"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(
      "    Entry  Pri  Date     Time      By   Status             Lastdate Lasttime   Summary\n"
      "       1   2    01/02/26 10:00:00  ann  Open               02/03/26 11:30:00   Printer "
      "jams\n"
      "Number of entries in this report: 1\n"
      "\n\nDESCRIPTION:\n<! 01/02/26 10:00:00 ann >\nIt jams.\n"
      "\n\nCURRENT LIST OF ASSIGNEES:\nbob carl\n"
      "\n\nArea: north\n"
      "\n\nHours: * not present *\n"
      "\nHISTORY:\nDate              User       State     Remarks\n"
      "01/02/26 10:00:00 ann        Open                  Registered\n"
      "02/03/26 11:30:00 bob        Assigned               to bob now\n",  // the remark keeps its
                                                                           // blanks
      r.out);
}

TEST_F(DossierTest, MailModeDecodesAndListsTheSummaryInTheMailLayout) {
  write_mr_file("Schema", "Area char\n");
  store_entry(1, "Say &#34hi&#34", "<! 01/02/26 10:00:00 ann >\nA &#60b&#62 tag", {},
              {{0, "&#34quoted&#34"}});
  // Setting mrm selects the mail layout: the summary loses its last-change columns, the
  // description loses its header line, and codes such as &#34 become characters in title,
  // description and custom fields alike.
  const run_result r = run_with("tqDossier", {"1"}, {{"mrm", "yes"}});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "    Entry  Pri  Date     Time      By   Status             Summary\n"
      "       1   2    01/02/26 10:00:00  ann  Open               Say \"hi\"\n"
      "\n\nDESCRIPTION:\nA <b> tag\n"
      "\n\nCURRENT LIST OF ASSIGNEES:\nbob carl\n"
      "\n\nArea: \"quoted\"\n"
      "\nHISTORY:\nDate              User       State     Remarks\n"
      "01/02/26 10:00:00 ann        Open                  Registered\n",
      r.out);
}

TEST_F(DossierTest, HistoryOfFourHundredFiftyLinesEndsAtFieldFourHundredNinetyNine) {
  // With the registration this makes 461 history lines, in fields 50 to 510; the table stops at
  // 499, so the last 11 are not listed.
  store_entry(1, "Long", "d", std::vector<std::string>(460, "Open again"));
  const run_result r = run("tqDossier", {"1"});
  EXPECT_EQ(0, r.status) << r.err;
  const std::string history = r.out.substr(r.out.find("\nHISTORY:\n"));
  std::size_t lines = 0;
  for (char c : history) lines += c == '\n';
  EXPECT_EQ(3u + 450u, lines);  // blank, title and header lines, then fields 50 to 499
  // Without a Schema the history follows the assignees directly.
  EXPECT_NE(std::string::npos, r.out.find("bob carl\n\nHISTORY:\n"));
}

TEST_F(DossierTest, NumbersAsGivenAndRefusals) {
  // Runs before anything is stored: an empty project is answered with status 0, not with the
  // refusal for an unknown number.
  run_result r = run("tqDossier", {"1"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("There are no entries to report on.\n", r.out);  // no summary either
  for (int i = 1; i <= 7; ++i) store_entry(i, "Entry " + std::to_string(i), "d", {});
  r = run("tqDossier", {"007"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\n       7   2 ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Number of entries in this report: 1\n"));
  // The refusal repeats the number as typed, leading zeros included, although 007 above was found
  // as entry 7.
  r = run("tqDossier", {"0099"});
  EXPECT_EQ(12, r.status);
  EXPECT_EQ("Entry number 0099 is not in the database.\n", r.err);
  // An empty number passes the check: the summary lists everything, entry 0 is missing.
  r = run("tqDossier", {""});
  EXPECT_EQ(12, r.status);
  EXPECT_EQ("Entry number  is not in the database.\n", r.err);
  EXPECT_NE(std::string::npos, r.out.find("Number of entries in this report: 7\n"));
  const std::string usage = usage_line(program_path("tqDossier"), "<number> [-m]");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"1", "-m"}, {"x1"}, {"123456"}}) {
    r = run("tqDossier", args);
    EXPECT_EQ(12, r.status);
    EXPECT_EQ(usage, r.err);
  }
  // Asking for help prints the same usage line on the error stream, but with status 0 instead of
  // 12.
  r = run("tqDossier", {"-help"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(usage, r.err);
  r = run_with("tqDossier", {"1"}, {{"vmrd", root_ + "/nowhere"}});
  EXPECT_EQ(36, r.status);
  EXPECT_EQ("Could not cd to project directory\n", r.err);
  // A summary that could not be made is a failure, not a dossier without its first row.
  remove_tree(install_ + "/html/tmp");
  // Entry 1 exists and was reportable until the temp directory went, so status 36 comes from that
  // loss alone. This case stays last because the directory is not put back.
  r = run("tqDossier", {"1"});
  EXPECT_EQ(36, r.status);
  EXPECT_EQ("Could not write to temp file\n", r.err);
  EXPECT_EQ("", r.out);
}

}  // namespace
