// tqReport end to end: the listing byte for byte in both layouts, ranges, paging, navigation,
// urgent marking, automatic update lines, sort keys, the children's environment, interrupts
// and the failures of a run.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "entry_store.h"
#include "harness.h"
#include "helpers/standin.h"
#include "mrnumber.h"

namespace {

// One entry as store() writes it. Zero in priority or urgent means that the field is left out of
// the database, not that a 0 is stored.
struct entry_spec {
  int number = 0;
  int priority = 1;
  std::string title = "A title";
  std::string state = "Open";
  std::string time = "01/02/26 10:00:00";
  std::string user = "ann";
  std::vector<std::string> changes;  // texts of later history lines, by bob at 02/03/26
  int urgent = 0;
  std::map<int, std::string> custom;  // Schema index -> text
};

class ReportTest : public ProjectTest {
 protected:
  // Writes the entries straight into MR.db, as the registering and changing commands store
  // them, and MRNUMBER as the highest number.
  void store(const std::vector<entry_spec>& entries, int highest = 0) {
    // The handle lives no longer than this call, so it is gone before a test starts a report on
    // the same database. A failing ASSERT here ends store() but not the test that called it.
    std::optional<db_handle> db = db_handle::open(GDBM_WRCREAT, (mr_ + "/MR.db").c_str());
    ASSERT_TRUE(db);
    for (const entry_spec& e : entries) {
      if (e.priority) {
        ASSERT_EQ(0, db_insert_field(*db, e.number, FIELD_PRIORITY, e.priority));
      }
      ASSERT_EQ(0, db_insert_field(*db, e.number, FIELD_TITLE, e.title));
      ASSERT_EQ(0, db_insert_field(*db, e.number, FIELD_STATE, e.state));
      ASSERT_EQ(0, db_insert_field(*db, e.number, FIELD_DESCRIPTION, "text of " + e.title));
      // A single blank is the stored form of an empty list.
      ASSERT_EQ(0, db_insert_field(*db, e.number, FIELD_ASSIGNEES, std::string(" ")));
      ASSERT_EQ(0, db_insert_field(*db, e.number, FIELD_DEPENDENCIES, std::string(" ")));
      // The insert takes the text alone; user and time come from these two globals, so they must
      // be set before the history line is written. They end up in the By, Date and Time columns.
      acting_user = e.user;
      acting_time = e.time;
      ASSERT_EQ(
          0, db_insert_field(*db, e.number, FIELD_HISTORY_FIRST, std::string("Open Registered")));
      // Counts the history fields upwards from the one after the registration. With one change the
      // text goes to FIELD_HISTORY_FIRST + 1 and the slot is stored as FIELD_HISTORY_FIRST + 2,
      // the next free field.
      int slot = FIELD_HISTORY_FIRST + 1;
      acting_user = "bob";
      acting_time = "02/03/26 11:30:00";
      for (const std::string& text : e.changes)
        ASSERT_EQ(0, db_insert_field(*db, e.number, slot++, text));
      ASSERT_EQ(0, db_insert_field(*db, e.number, FIELD_HISTORY_SLOT, slot));
      if (e.urgent) {
        ASSERT_EQ(0, db_insert_field(*db, e.number, FIELD_URGENT, e.urgent));
      }
      for (const auto& [index, text] : e.custom)
        ASSERT_EQ(0, db_insert_field(*db, e.number, FIELD_CUSTOM_BASE + index, text));
      // Entries may come in any order and with gaps: 1, 2 and 3 give 3. A larger value passed by
      // the caller is kept.
      highest = std::max(highest, e.number);
    }
    ASSERT_EQ(0, write_mrnumber(highest, mr_ + "/MRNUMBER"));
  }

  // Entries 1..n, priority 1, titles "Entry <n>".
  void store_numbered(int n) {
    std::vector<entry_spec> entries;
    for (int i = 1; i <= n; ++i) {
      entry_spec e;
      e.number = i;
      e.title = "Entry " + std::to_string(i);
      entries.push_back(e);
    }
    store(entries);
  }

  // Each element of args becomes one argument of the program, so a specification can be given
  // whole or word by word. The changes apply to the environment of this one run.
  run_result report(const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& changes = {}) {
    return run_with("tqReport", args, changes);
  }

  // Shows that a run has removed its rows file. is_empty throws when the directory itself is
  // missing, so this fits only tests that leave it in place.
  bool temp_dir_empty() const { return std::filesystem::is_empty(install_ + "/html/tmp"); }
};

// The entry numbers of the printed rows: every line after the header but the count line.
std::vector<int> listed(const std::string& out) {
  std::vector<int> entries;
  std::istringstream lines(out);
  std::string line;
  bool header = false;
  while (std::getline(lines, line)) {
    // Compared by prefix because the rest of the header shifts with the width of the By column.
    // Whatever stands before it, such as update lines, is skipped.
    if (line.rfind("    Entry  Pri", 0) == 0) {
      header = true;
      continue;
    }
    // atoi passes over the leading blanks and stops after the first number, so "       3  12
    // 01/02/26" gives 3.
    if (header && line.rfind("Number of entries", 0) != 0)
      entries.push_back(std::atoi(line.c_str()));
  }
  return entries;
}

// The gap after By fits users of three characters, such as ann. A longer user widens it, and such
// tests spell out their own header.
const char* const kFullHeader =
    "    Entry  Pri  Date     Time      By   Status             Lastdate Lasttime   Summary\n";

TEST_F(ReportTest, DefaultListingInTheFullLayout) {
  entry_spec one;
  one.number = 1;
  one.priority = 3;
  one.title = "Printer jams";
  entry_spec two;
  two.number = 2;
  two.priority = 0;  // never listed
  entry_spec three;
  three.number = 3;
  three.priority = 12;
  three.title = "Disk \"full\" &#34;";
  three.state = "Assigned";
  three.changes = {"Assigned to bob"};
  store({one, two, three});
  const run_result r = report({});
  // The exit status tells whether rows were listed: 1 here for two rows, 0 for an empty listing.
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // Entry 3 has a later history line, so its last date is that of bob's change, while Date, Time
  // and By stay those of the registration. Entry 1 has none and repeats its registration date. The
  // title is printed as stored, its code included.
  EXPECT_EQ(std::string(kFullHeader) +
                "       1   3    01/02/26 10:00:00  ann  Open               01/02/26 10:00:00   "
                "Printer jams\n"
                "       3  12    01/02/26 10:00:00  ann  Assigned           02/03/26 11:30:00   "
                "Disk \"full\" &#34;\n"
                "Number of entries in this report: 2\n",
            r.out);
  EXPECT_TRUE(temp_dir_empty());
}

TEST_F(ReportTest, MailLayoutDecodesTitlesAndHasNoCountLine) {
  entry_spec one;
  one.number = 1;
  // The codes have no closing semicolon, so decoding takes the digits and leaves the letter after
  // them: &#60b&#62 becomes <b>.
  one.title = "Disk &#34full&#34 &#60b&#62";
  one.user = "maria.gonzalez";  // a wide By column
  store({one});
  // With mrm set the last date columns are missing from the header and the rows as well.
  const run_result r = report({}, {{"mrm", "1"}});
  EXPECT_EQ(1, r.status) << r.err;
  // The user fills its ten columns, so the By column is eleven wide.
  EXPECT_EQ(
      "    Entry  Pri  Date     Time      By          Status             Summary\n"
      "       1   1    01/02/26 10:00:00  maria.gonz  Open               Disk \"full\" <b>\n",
      r.out);
}

TEST_F(ReportTest, NoEntryWithAPriorityPrintsHeaderAndZero) {
  // The user is ann, yet the By column expected below is one narrower than in kFullHeader: an
  // entry without a priority does not count for the width either.
  entry_spec zero;
  zero.number = 1;
  zero.priority = 0;
  store({zero});
  const run_result r = report({});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "    Entry  Pri  Date     Time      By  Status             Lastdate Lasttime   Summary\n"
      "Number of entries in this report: 0\n",
      r.out);
}

TEST_F(ReportTest, ByWidthCountsUnselectedEntriesAndMailSummariesAreDecoded) {
  // Eleven characters, of which ten count for the width. Entry 1 fails the condition below, and
  // its user still widens the column for the row of entry 2.
  entry_spec wide;
  wide.number = 1;
  wide.user = "bartholomew";
  wide.title = "Plain";
  entry_spec picked;
  picked.number = 2;
  picked.title = "Say &#34hi&#34";
  store({wide, picked});
  // The dot stands for one character. It matches the quote of the decoded title, while in the
  // stored title four characters, &#34, lie between the blank and hi.
  run_result r = report({"where summary contains \"y .hi\""}, {{"mrm", "1"}});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ(
      "    Entry  Pri  Date     Time      By          Status             Summary\n"
      "       2   1    01/02/26 10:00:00  ann         Open               Say \"hi\"\n",
      r.out);
  // In the full layout the title is tested as stored.
  r = report({"where summary contains \"y .hi\""});
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(listed(r.out).empty());
}

TEST_F(ReportTest, RangesAreClampedAndMayRunDownwards) {
  store_numbered(5);
  // Five entries exist, so 9 becomes 5 and -3 becomes 1, both alone and as an end of a range. "9
  // to 12" therefore shrinks to entry 5. A start above the end lists downwards, and the hyphen
  // works like the word to.
  const struct {
    std::vector<std::string> spec;
    std::vector<int> entries;
  } cases[] = {
      {{}, {1, 2, 3, 4, 5}},
      {{"2", "to", "4"}, {2, 3, 4}},
      {{"4 - 2"}, {4, 3, 2}},
      {{"3"}, {3}},
      {{"9"}, {5}},
      {{"9 to 12"}, {5}},
      {{"0", "to", "2"}, {1, 2}},
      {{"-3"}, {1}},
      {{"2 to 99"}, {2, 3, 4, 5}},
      {{"5 to 1 where priority = 1"}, {5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    // The first case has no arguments, and indexing an empty vector would be undefined.
    SCOPED_TRACE(c.spec.empty() ? "" : c.spec[0]);
    const run_result r = report(c.spec);
    EXPECT_EQ(c.entries, listed(r.out)) << r.out << r.err;
  }
}

TEST_F(ReportTest, PagingPicksRowPositions) {
  store_numbered(12);
  // The skip is taken out of the count: "first 10 skip 5" lists 6 to 10, not 6 to 15. With last it
  // comes off the end: the last 10 of 12 rows are 3 to 12, and dropping three leaves 3 to 9. When
  // there are fewer rows than last asks for, as with 8 rows and last 10, the skip comes off the
  // front and 4 to 8 remain. A negative skip counts as none.
  const struct {
    const char* spec;
    std::vector<int> entries;
    int status;
  } cases[] = {
      {"first 10 skip 5", {6, 7, 8, 9, 10}, 1},
      {"first 3", {1, 2, 3}, 1},
      {"last 10 skip 3", {3, 4, 5, 6, 7, 8, 9}, 1},
      {"last 2", {11, 12}, 1},
      {"1 to 8 last 10 skip 3", {4, 5, 6, 7, 8}, 1},
      {"first 0", {}, 0},
      {"first 20 skip 11", {12}, 1},
      {"first 3 skip -2", {1, 2, 3}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const run_result r = report({c.spec});
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.entries, listed(r.out));
    // The count line gives the rows left after paging, not the number of entries selected.
    EXPECT_NE(
        std::string::npos,
        r.out.find("Number of entries in this report: " + std::to_string(c.entries.size()) + "\n"));
  }
}

TEST_F(ReportTest, NavigationPrintsTheHeaderAndAnswersWithTheNeighbour) {
  std::vector<entry_spec> entries;
  for (int i = 1; i <= 5; ++i) {
    entry_spec e;
    e.number = i;
    // Entry 3 gets no priority, so the selected rows are 1, 2, 4 and 5 and navigation has a gap to
    // step over.
    e.priority = i == 3 ? 0 : 1;
    entries.push_back(e);
  }
  store(entries);
  // The neighbour is taken from the rows in listing order, so 4 follows 2, and in "2 to 1" entry 1
  // follows 2. After the last row the answer is that row again, before the first it is 0. Entry 3
  // is not among the rows: after it gives 0, before it gives the last row, 5.
  const struct {
    const char* spec;
    int status;
  } cases[] = {{"after 2", 4},        {"after 4", 5},
               {"after 5", 5},        {"after 3", 0},
               {"before 1", 0},       {"before 4", 2},
               {"before 5", 4},       {"before 3", 5},
               {"2 to 1 after 2", 1}, {"where priority > 5 before 2", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const run_result r = report({c.spec});
    // The answer travels in the exit status; the output is the header alone, without a count line.
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(kFullHeader, r.out);
  }
}

TEST_F(ReportTest, UrgentClauseMarksEverySelectedEntryAndTheMarkerShowsEarlierFlags) {
  std::vector<entry_spec> entries;
  for (int i = 1; i <= 4; ++i) {
    entry_spec e;
    e.number = i;
    e.priority = i;
    e.title = "T" + std::to_string(i);
    e.urgent = i == 4 ? 1 : 0;
    entries.push_back(e);
  }
  entries[0].priority = 0;
  store(entries);
  run_result r = report({"where priority > 2 first 1 urgent"}, {{"MRweb", "1"}});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ(std::vector<int>{3}, listed(r.out));
  EXPECT_EQ(0, int_field(1, FIELD_URGENT));
  EXPECT_EQ(0, int_field(2, FIELD_URGENT));
  EXPECT_EQ(1, int_field(3, FIELD_URGENT));
  EXPECT_EQ(1, int_field(4, FIELD_URGENT));
  // The flag set by the run shows from the next run on, only with MRweb and only on flagged
  // entries.
  r = report({"2 to 4"}, {{"MRweb", "1"}});
  EXPECT_NE(std::string::npos, r.out.find("   T2\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("   T3 <URGENT> \n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("   T4 <URGENT> \n"));
  r = report({"3 to 4"});
  EXPECT_EQ(std::string::npos, r.out.find("URGENT"));
  r = report({"after 3 urgent"});
  EXPECT_EQ(4, r.status);
  EXPECT_EQ(1, int_field(2, FIELD_URGENT));  // navigation marks too
}

TEST_F(ReportTest, UpdateLinesStandBeforeTheHeaderForEverySelectedEntry) {
  store_numbered(4);
  // The specification arrives as separate words; the quotes around Entry 2 are part of their
  // argument and keep the blank inside the text. The condition selects 1, 3 and 4, and "last 1"
  // reduces the rows but not the update lines.
  const run_result r = report({"where", "priority", "=", "1", "and", "summary", "!=", "\"Entry 2\"",
                               "last", "1", "update", "newstate", "Closed"});
  EXPECT_EQ(1, r.status) << r.err;
  // The output is cut at the row of entry 4. Its number stands behind seven blanks, while the
  // update line for 4 has a single blank before it, so the search cannot stop there.
  EXPECT_EQ(
      "tqMove 1 Closed 'automatic update'\n"
      "tqMove 3 Closed 'automatic update'\n"
      "tqMove 4 Closed 'automatic update'\n" +
          std::string(kFullHeader),
      r.out.substr(0, r.out.find("       4")));
  EXPECT_EQ(std::vector<int>{4}, listed(r.out));
  EXPECT_EQ("Open", text_field(1, FIELD_STATE).value());  // printed, not run
}

TEST_F(ReportTest, ANewlineOfTheSpecificationIsEchoedFirst) {
  store_numbered(1);
  const run_result r = report({"where\npriority = 1"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\n" + std::string(kFullHeader), r.out.substr(0, 1 + std::string(kFullHeader).size()));
}

TEST_F(ReportTest, SortKeysOrderTheRowsAndTypedKeysEndInTheirPrefix) {
  std::vector<entry_spec> entries;
  // The null leaves the Area field of entry 3 unwritten. It sorts as blank, before east, north and
  // south.
  const char* areas[] = {"south", "north", nullptr, "east"};
  const char* costs[] = {"2.5", "10.25", ".5", "7"};
  for (int i = 1; i <= 4; ++i) {
    entry_spec e;
    e.number = i;
    e.priority = 5 - i;
    // Gives c, b, a and, for entry 4, the backquote that stands just before 'a' in ASCII. Ordering
    // by title still puts entry 4 last.
    e.title = std::string("Title ") + static_cast<char>('d' - i);
    if (areas[i - 1]) e.custom[0] = areas[i - 1];
    // Gives 2, 4, 1 and 3 for entries 1 to 4, an order that differs from those of the number, the
    // priority and the area.
    e.custom[1] = std::to_string(i * 7 % 5);
    e.custom[2] = costs[i - 1];
    entries.push_back(e);
  }
  // Ordering by status is not alphabetical: the Closed entry is expected after the Open ones.
  entries[1].state = "Closed";
  store(entries);
  // The line order sets the indexes used in custom above: Area is 0, Hours 1 and Cost 2.
  write_mr_file("Schema", "Area char\nHours int\nCost float\n");
  const struct {
    std::vector<std::string> spec;
    std::vector<int> entries;
  } cases[] = {
      {{"order by priority"}, {4, 3, 2, 1}},
      {{"order by descending mr"}, {4, 3, 2, 1}},
      {{"order by title"}, {3, 2, 1, 4}},
      {{"order", "by", "status", "mr"}, {1, 3, 4, 2}},
      {{"order by Area"}, {3, 4, 2, 1}},
      {{"order by descending Hours"}, {2, 4, 1, 3}},
      // An ascending float key has no sort option of its own: the rows are sorted all the same.
      {{"order by Cost"}, {3, 1, 4, 2}},
      {{"order by descending Cost"}, {2, 4, 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec[0]);
    const run_result r = report(c.spec);
    EXPECT_EQ(c.entries, listed(r.out)) << r.out << r.err;
  }
  // A custom sort key is printed after the title, behind three colons. Text is padded on the right
  // to a fixed width, which a missing value fills with blanks; numbers are set to the right,
  // floats with three decimals, so 10.25 reads 10.250.
  run_result r = report({"order by Area"});
  EXPECT_NE(std::string::npos, r.out.find("   Title b:::north                          \n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("   Title a:::                               \n"));
  r = report({"order by Hours"});
  EXPECT_NE(std::string::npos, r.out.find("   Title b:::         4 \n")) << r.out;
  r = report({"order by Cost"});
  EXPECT_NE(std::string::npos, r.out.find("   Title b:::    10.250 \n")) << r.out;
  // The entry number is not a Schema field, so nothing is added to the title.
  r = report({"order by mr"});
  EXPECT_EQ(std::string::npos, r.out.find(":::"));
  EXPECT_TRUE(temp_dir_empty());
}

TEST_F(ReportTest, SortAndCutRunWithTheTemporaryDirectoryAndWithoutTmp) {
  store_numbered(2);
  const std::string log = root_ + "/sort.log";
  // Removing the name first makes the script a new file. Writing over a symbolic link would change
  // the file it points to.
  std::filesystem::remove(install_ + "/bin/sort");
  // ${TMP-unset} gives "unset" only for a variable that does not exist, not for an empty one. The
  // exec passes the arguments on to the system's sort, so the run still gets its sorted rows.
  write_script(install_ + "/bin/sort",
               "#!/bin/sh\necho \"TMPDIR=$TMPDIR TMP=${TMP-unset} $*\" >> " + log +
                   "\nexec /usr/bin/sort \"$@\"\n");
  const run_result r = report({"order by descending entry date"}, {{"TMP", "/elsewhere"}});
  EXPECT_EQ(1, r.status) << r.err;
  // Comparing the whole log also proves that sort ran once. In a date such as 01/02/26 the
  // characters from 6 to 8 are the year, so 26 is the first key and 01/02/ the second; the field
  // after the date decides what is left.
  EXPECT_EQ("TMPDIR=" + install_ + "/html/tmp TMP=unset -b -r +3.6 -3.8 +3.0 -3.6 +4 -5\n",
            read_file(log));
  EXPECT_TRUE(temp_dir_empty());
}

TEST_F(ReportTest, ConditionsOverDatesAcrossTheCenturyAndRejectedPatterns) {
  // The years 98, 99 and 26 must rank as 1998, 1999 and 2026. Compared as plain text, 26 would
  // come before the other two.
  std::vector<entry_spec> entries(3);
  entries[0].number = 1;
  entries[0].time = "05/05/98 09:00:00";
  entries[1].number = 2;
  entries[1].time = "01/02/26 10:00:00";
  entries[1].title = "needle (in) haystack";
  entries[2].number = 3;
  entries[2].time = "12/31/99 23:00:00";
  entries[2].title = "from 12/31/99 23:00:00 to 01/01/00 01:30:00: abcdefghijklmn";
  store(entries);
  // Ages are in hours, and 100000 of them are about eleven years, which parts the 2026 entry from
  // those of the nineties. The literal 12/31/99:22 carries an hour, so entry 3 at 23:00 is later.
  // A lone \( matches nothing, not even the parenthesis in title 2, and leaves the other side of
  // an "or" in force.
  const struct {
    const char* spec;
    std::vector<int> entries;
  } cases[] = {
      {"where entry date > 12/31/99:22", {2, 3}},
      {"where entry date > 1/1/2000", {2}},
      {"date_part(entry date) = 12/31/99", {3}},
      {"age of entry date > 24 and age of entry date < 100000", {2}},
      {"summary contains \"\\(\" or summary contains needle", {2}},
      {"summary contains \"\\(\"", {}},
      {"summary contains NEEDLE nocase", {2}},
      // Ordinary patterns with many operators get the matcher's answer.
      {"summary contains \"a.*b.*c.*d.*e.*f.*g.*h.*i.*j.*k.*l.*m.*n\"", {3}},
      {"summary contains \"A.*B.*C.*D.*E.*F.*G.*H.*I.*J.*K.*L.*M.*N\" nocase", {3}},
      {"summary contains \"[0-9]+/[0-9]+/[0-9]+ [0-9]+:[0-9]+:[0-9]+ to "
       "[0-9]+/[0-9]+/[0-9]+ [0-9]+:[0-9]+:[0-9]+\"",
       {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const run_result r = report({c.spec});
    EXPECT_EQ(c.entries, listed(r.out)) << r.out << r.err;
    // A pattern that cannot be used is passed over without a message.
    EXPECT_EQ("", r.err);
  }
}

TEST_F(ReportTest, LongSpecificationsAndTitlesAreHeldWhole) {
  entry_spec e;
  e.number = 1;
  e.title = std::string(3000, 't');
  store({e});
  std::string spec = "where";
  for (int i = 0; i < 40; ++i) spec += " priority = 1 or";  // past 4999 bytes with the blanks
  // The conditions before this take 5 + 40 * 16 = 645 bytes. The 2000 letters and the 3000 blanks
  // bring the whole to 5665.
  spec += " summary contains \"" + std::string(2000, 't') + "\"" + std::string(3000, ' ');
  const run_result r = report({spec});
  EXPECT_EQ(1, r.status) << r.err;
  // The newline right after the letters shows that the title was not cut.
  EXPECT_NE(std::string::npos, r.out.find("   " + std::string(3000, 't') + "\n"));
  EXPECT_EQ(std::vector<int>{1}, listed(r.out));
}

TEST_F(ReportTest, FailuresOfARun) {
  // The order of the steps matters: here the project has no entries yet, which is reported on
  // stdout with status 0 and not as a failure.
  run_result r = report({});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("There are no entries to report on.\n", r.out);
  // Now the number file claims three entries while the database holds none, which is a failure
  // with a message on stderr.
  write_file(mr_ + "/MRNUMBER", "3\n");
  r = report({});
  EXPECT_EQ(12, r.status);
  EXPECT_EQ("There are no entries entered as of yet.\n", r.err);
  // Real entries are needed from here on, or the runs below would end at the check for an empty
  // database.
  store_numbered(2);
  r = report({"where priority = 1 ,"});
  EXPECT_EQ(12, r.status);
  EXPECT_EQ("syntax error: ','\n", r.err);
  EXPECT_EQ("", r.out);
  r = report({"-help"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Syntax: " + program_path("tqReport") + " <Report specification>\n", r.err);
  r = report({}, {{"vmrd", root_ + "/missing"}});
  EXPECT_EQ(36, r.status);
  EXPECT_EQ("Could not cd to project directory\n", r.err);
  // When vmrd names the project directory, a KXMASTER that points elsewhere does not disturb the
  // run.
  r = report({}, {{"vmrd", mr_}, {"KXMASTER", root_ + "/elsewhere"}});
  EXPECT_EQ(1, r.status) << r.err;
  r = report({}, {{"KXMASTER", std::nullopt}});
  EXPECT_EQ(9, r.status);
  // remove() deletes a directory only when it is empty and throws otherwise, so this step also
  // relies on the earlier runs having left nothing behind.
  std::filesystem::remove(install_ + "/html/tmp");
  r = report({});
  EXPECT_EQ(36, r.status);
  EXPECT_EQ("Could not write to temp file\n", r.err);
  // The database was closed on the way out: another run gets it at once.
  std::filesystem::create_directory(install_ + "/html/tmp");
  EXPECT_EQ(1, report({}).status);
}

// A rows file that cannot be written whole (a full disk; here a file size limit): the run ends
// with the message and 36 before anything of the listing is printed, and leaves no file.
TEST_F(ReportTest, ARowsFileThatCannotBeWrittenEndsTheRunBeforeTheHeader) {
  // Enough entries for the rows to go far beyond the 3000 bytes allowed below.
  store_numbered(200);
  const std::string out_path = root_ + "/out", err_path = root_ + "/err";
  const pid_t pid = fork();
  if (pid == 0) {
    // The output goes to files so that the parent can read it after the exit. They fall under the
    // size limit too, but the expected message is short.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    // An ignored signal stays ignored across execve, and so does the limit set below. With the
    // default action the signal would kill the program before it could report anything.
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit limit{3000, 3000};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env_) env_strings.push_back(k + "=" + v);
    // The pointers lead into env_strings, which is therefore complete before the first one is
    // taken; growing the vector later could move the strings. The closing null ends the list for
    // execve.
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string path = program_path("tqReport");
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    execve(path.c_str(), argv, envp.data());
    // Reached only if execve fails. _exit leaves the test framework's buffers and exit handlers
    // alone in the child, and 127 then fails the status check in the parent.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  // Separates a regular exit from death by a signal, for which WEXITSTATUS has no meaning.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(36, WEXITSTATUS(status));
  EXPECT_EQ("Could not write to temp file\n", read_file(err_path));
  EXPECT_EQ("", read_file(out_path));
  EXPECT_TRUE(temp_dir_empty());
}

// A contains pattern whose matching would hold the database for minutes ("\(a*\)\(a*\)\2\1b"
// over a title of 200 letters took 30 s) ends the run within the matching time budget, with one
// line, EXIT_REJECTED and no listing, and a change started meanwhile gets the lock within its
// wait and goes through.
TEST_F(ReportTest, ASlowPatternEndsTheScanAndAnotherProgramGetsTheLock) {
  std::vector<entry_spec> entries(3);
  for (int i = 0; i < 3; ++i) entries[i].number = i + 1;
  entries[0].title = "ab";  // selected and marked before the slow one
  entries[1].title = std::string(200, 'a');
  store(entries);
  const std::map<std::string, std::string> env = env_;
  run_result scan;
  std::thread reporting([&] {
    scan =
        run_command(program_path("tqReport"),
                    {"where", "summary", "contains", "\"\\(a*\\)\\(a*\\)\\2\\1b\"", "urgent"}, env);
  });
  usleep(300 * 1000);  // the scan is at entry 2 by now
  const run_result change = run("tqRerank", {"3", "5"});
  reporting.join();
  EXPECT_EQ(12, scan.status) << scan.err;
  EXPECT_EQ("Pattern matching takes too long: the report is cancelled\n", scan.err);
  EXPECT_EQ("", scan.out);
  EXPECT_TRUE(temp_dir_empty());
  EXPECT_EQ(0, change.status) << change.err;
  EXPECT_EQ(5, int_field(3, FIELD_PRIORITY));
  EXPECT_EQ(0, int_field(1, FIELD_URGENT));  // the cancelled run's marks are not stored
  expect_change_settled();
}

// Runs tqReport with the specification, its update lines written into a pipe that is not read
// until the signal has been sent, so that the scan is certainly under way when it arrives.
// Returns the exit status, or -1 when the run did not end by exit; *output gets what it printed.
int interrupted_report(const std::map<std::string, std::string>& env, const std::string& spec,
                       std::string* output) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string path = program_path("tqReport");
    std::string spec_arg = spec;
    char* argv[] = {const_cast<char*>(path.c_str()), spec_arg.data(), nullptr};
    execve(path.c_str(), argv, envp.data());
    _exit(127);
  }
  ::close(out[1]);
  // Wait until the pipe is full: the first bytes arrive only once stdout's buffer is written.
  char first;
  if (::read(out[0], &first, 1) != 1) return -1;
  usleep(200 * 1000);
  if (kill(pid, SIGINT) != 0) return -1;
  output->assign(1, first);
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output->append(buffer, n);
  ::close(out[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// An interrupt during the scan: the run stops with status 0 and no listing, the update lines
// already printed stay, and the rows file is gone.
TEST_F(ReportTest, AnInterruptDuringTheScanEndsWithZeroAndNoTemporaryFile) {
  store_numbered(6000);
  std::string output;
  EXPECT_EQ(0, interrupted_report(env_, "where priority = 1 update newstate Closed", &output));
  EXPECT_EQ(std::string::npos, output.find("Entry  Pri"));
  EXPECT_EQ(0u, output.rfind("tqMove 1 Closed 'automatic update'\n", 0));
  EXPECT_LT(output.size(), 6000u * 35);  // it stopped before the last entry
  EXPECT_EQ('\n', output.back());
  EXPECT_TRUE(temp_dir_empty());
}

// The urgent flags marked before an interrupt stay stored: exactly the entries whose update
// lines were printed (each entry's line comes before its mark), and none after them.
TEST_F(ReportTest, AnInterruptDuringTheScanKeepsTheUrgentFlagsMarkedSoFar) {
  const int n = 6000;
  store_numbered(n);
  std::string output;
  ASSERT_EQ(0,
            interrupted_report(env_, "where priority = 1 update newstate Closed urgent", &output));
  std::istringstream lines(output);
  std::string line;
  int printed = 0;
  while (std::getline(lines, line)) {
    ASSERT_EQ("tqMove " + std::to_string(printed + 1) + " Closed 'automatic update'", line);
    ++printed;
  }
  ASSERT_GT(printed, 0);
  ASSERT_LT(printed, n);  // it stopped before the last entry
  std::optional<db_handle> db = db_handle::open(GDBM_READER, (mr_ + "/MR.db").c_str());
  ASSERT_TRUE(db);
  for (int entry = 1; entry <= n; ++entry) {
    int urgent = 0;
    db_fetch_field(*db, entry, FIELD_URGENT, &urgent);
    ASSERT_EQ(entry <= printed ? 1 : 0, urgent) << "entry " << entry << " of " << printed;
  }
  db.reset();
  expect_change_settled();
  EXPECT_TRUE(temp_dir_empty());
}

}  // namespace
