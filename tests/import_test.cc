// tqImport end to end: records registered through tqLodge and assigned through tqAllot, as
// their submitters, with nothing in a field ever run.
#include <dirent.h>
#include <gdbm.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "entry_store.h"
#include "harness.h"
#include "helpers/standin.h"
#include "paths.h"
#include "status.h"

namespace {

// Runs the real tqImport against the fixture's project and judges it by its traces: exit status,
// error text, stored fields and the log. Entry numbers in the tests follow from the order of the
// records in the import file.
class ImportTest : public ProjectTest {
 protected:
  // An empty entry database, as a project has before its first registration.
  void make_database() {
    // GDBM_WRCREAT creates a missing file but keeps an existing one with its records, so this call
    // does not reset a database. Block size 0 leaves the size to gdbm.
    GDBM_FILE dbf =
        gdbm_open((mr_ + "/MR.db").c_str(), 0, GDBM_WRCREAT | GDBM_NOLOCK, 0644, nullptr);
    // A fatal assertion returns from this helper alone, not from the test that called it. It keeps
    // a null handle from reaching gdbm_close.
    ASSERT_TRUE(dbf);
    gdbm_close(dbf);
  }

  run_result import(const std::string& content, const env_changes& changes = {}) {
    // An existing database is kept, so a second import in one test continues the numbering: after
    // two records, the next one would become entry 3.
    if (!file_exists(mr_ + "/MR.db")) make_database();
    write_file(root_ + "/import.txt", content);
    return run_with("tqImport", {project_, root_ + "/import.txt"}, changes);
  }

  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    const std::string log = mrlog();
    // Splits at newlines without adding an empty element for the final one: "a\n\nb\n" gives "a",
    // "" and "b". Empty lines inside the log keep their place, which the tests that index into the
    // result depend on.
    for (std::size_t i = 0, end; i < log.size(); i = end + 1) {
      end = log.find('\n', i);
      if (end == std::string::npos) end = log.size();
      lines.push_back(log.substr(i, end - i));
    }
    return lines;
  }
};

}  // namespace

TEST_F(ImportTest, RecordsAreRegisteredAndAssignedAsTheirSubmitters) {
  // Three shapes of record: a complete one with further assignees, one whose header has doubled
  // and leading separators and no text, and one ended by the end of the file. A run of '|' counts
  // as one separator, so "||sw||2|dora|Second" has exactly four fields: sw, 2, dora and Second.
  const run_result r = import(
      "hw|3|ann|Printer jams|bob  carol\n"
      "Paper stuck\n"
      "  again, 100%\n"
      "_EOF_\n"
      "||sw||2|dora|Second\n"
      "_EOF_\n"
      "net wide|4|ed|Last one|\n"
      "no terminator");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);

  EXPECT_EQ("Printer jams", text_field(1, FIELD_TITLE).value_or("-"));
  EXPECT_EQ(3, int_field(1, FIELD_PRIORITY));
  const std::string description = text_field(1, FIELD_DESCRIPTION).value_or("-");
  // The text must follow an empty line in the stored description, with its indentation and its
  // percent sign intact.
  EXPECT_NE(std::string::npos, description.find("\n\nPaper stuck\n  again, 100%\n")) << description;
  for (const char* name : {"ann", "bob", "carol"})
    EXPECT_NE(std::string::npos, text_field(1, FIELD_ASSIGNEES).value_or("").find(name)) << name;

  EXPECT_EQ("Second", text_field(2, FIELD_TITLE).value_or("-"));
  EXPECT_EQ(2, int_field(2, FIELD_PRIORITY));
  EXPECT_NE(std::string::npos, text_field(2, FIELD_ASSIGNEES).value_or("").find("dora"));

  EXPECT_EQ("Last one", text_field(3, FIELD_TITLE).value_or("-"));
  EXPECT_NE(std::string::npos,
            text_field(3, FIELD_DESCRIPTION).value_or("-").find("no terminator"));
  EXPECT_NE(std::string::npos, text_field(3, FIELD_ASSIGNEES).value_or("").find("ed"));

  // Registration and assignment are logged as the submitter, at the same moment.
  const std::vector<std::string> lines = log_lines();
  const struct {
    std::size_t line;
    std::string after_stamp;
  } records[] = {{0, " ann tqLodge 3 Printer jams"}, {4, " ann tqAllot 1 ann bob carol"},
                 {5, " dora tqLodge 2 Second"},      {7, " dora tqAllot 2 dora"},
                 {8, " ed tqLodge 4 Last one"},      {11, " ed tqAllot 3 ed"}};
  ASSERT_GE(lines.size(), 12u) << mrlog();
  for (const auto& record : records) {
    SCOPED_TRACE(record.after_stamp);
    // A stamp such as "01/03/26 10:00:00" has 17 characters, so the rest of the line starts at
    // index 17. The check comes first because substr throws when its start lies beyond the end.
    ASSERT_GT(lines[record.line].size(), 17u);
    EXPECT_EQ(record.after_stamp, lines[record.line].substr(17));
  }
  EXPECT_EQ(lines[0].substr(0, 17), lines[4].substr(0, 17));
  EXPECT_EQ("Paper stuck", lines[1]);
  EXPECT_EQ("_EOF_", lines[3]);
  EXPECT_EQ("no terminator", lines[9]);
}

TEST_F(ImportTest, FieldsReachTheChildrenAsArgumentsAndRunNothing) {
  const std::string mark = root_ + "/ran";
  // Each way of running a command would create a file with its own digit, so a failure shows which
  // one took effect. The payload must not contain '|', which would split the field it stands in.
  const std::string payload =
      "$(touch " + mark + "1) `touch " + mark + "2`; touch " + mark + "3 \" ' > " + mark + "4";
  const run_result r = import("x " + payload + "|1|ann|Say \"hi\" " + payload + "|bob " + payload +
                              "\ntext\n_EOF_\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Say \"hi\" " + payload, text_field(1, FIELD_TITLE).value_or("-"));
  for (const char* n : {"1", "2", "3", "4"}) EXPECT_FALSE(file_exists(mark + n)) << n;
  // The further assignees are split at blanks, every piece an argument of its own.
  EXPECT_NE(std::string::npos, text_field(1, FIELD_ASSIGNEES).value_or("").find("$(touch"));
}

// Only the title is one argument: the other fields reach the children as their words, so blanks
// around a priority or a submitter are separators, not part of the value.
TEST_F(ImportTest, UnquotedFieldsReachTheChildrenAsTheirWords) {
  const run_result r = import("a| 3 |bob |Title|\tcarol \ntext\n_EOF_\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ("Title", text_field(1, FIELD_TITLE).value_or("-"));
  EXPECT_EQ(3, int_field(1, FIELD_PRIORITY));
  // Compared whole rather than searched, so a blank or tab left over from "bob " or "\tcarol "
  // would show.
  EXPECT_EQ("bob carol", text_field(1, FIELD_ASSIGNEES).value_or("-"));
  const std::vector<std::string> lines = log_lines();
  ASSERT_GE(lines.size(), 4u) << mrlog();
  // One line of text puts the assignment at index 3, after the header, the text and _EOF_. If the
  // program's name were absent, find would give npos and substr would throw, which also fails the
  // test.
  EXPECT_EQ("tqAllot 1 bob carol", lines[3].substr(lines[3].find("tqAllot"))) << mrlog();
}

// A header with fewer than four fields stops the import. Only empty lines to the end of the
// file are its quiet end; anything else names the line where it stopped and what was imported.
TEST_F(ImportTest, ShortHeaderEndsTheImport) {
  const std::string first = "a|1|ann|First\nline\n_EOF_\n";  // lines 1 to 3
  const auto stopped = [](int line, int imported) {
    return "The import stopped at line " + std::to_string(line) +
           ", a header with fewer than four fields; records imported: " + std::to_string(imported) +
           ".\n";
  };
  const struct {
    std::string rest;
    int status;
    std::string err;
  } cases[] = {
      {"\n", 0, ""},
      {"\n\r\n\n", 0, ""},
      {"only|two|three\n", EXIT_FAILED, stopped(4, 1)},
      {"a||b|c\nb|1|ann|Never\n_EOF_\n", EXIT_FAILED, stopped(4, 1)},
      {"\nb|1|ann|Never\n_EOF_\n", EXIT_FAILED, stopped(4, 1)},
      {"\n\n \n", EXIT_FAILED, stopped(4, 1)},
      {"b|1|ann|Second\n\n\n_EOF_\n|x|\n", EXIT_FAILED, stopped(8, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    // Each case needs a fresh project, or entry 2 of one case could be taken for that of the next.
    // Tearing down before setting up keeps the calls paired with those the test framework makes
    // around the test.
    TearDown();
    SetUp();
    const run_result r = import(first + c.rest);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ("First", text_field(1, FIELD_TITLE).value_or("-"));
    EXPECT_EQ(c.rest.find("Second") != std::string::npos, text_field(2, FIELD_TITLE).has_value());
    EXPECT_EQ(std::string::npos, mrlog().find("Never"));
  }
}

TEST_F(ImportTest, RefusedRegistrationIsNamedAndTheNextRecordGoesOn) {
  // The refused registration ends before it reads its description, which is far more than a
  // pipe holds.
  std::string text;
  // Each line has 37 bytes, so the text is 148000 bytes, against the 65536 a Linux pipe holds by
  // default. An importer that blocked on the unread text, or died of SIGPIPE, would never reach
  // the second record.
  for (int i = 0; i < 4000; ++i) text += "a line of text that nobody will read\n";
  const run_result r = import("a|0|ann|Priority zero|bob\n" + text +
                              "_EOF_\n"
                              "b|2|ann|Kept|bob\n_EOF_\n");
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("Could not register \"Priority zero\"; its assignees were not added.\n"))
      << r.err;
  // The refused record uses up no number, so the kept one becomes entry 1.
  EXPECT_EQ("Kept", text_field(1, FIELD_TITLE).value_or("-"));
  EXPECT_EQ(std::string::npos, mrlog().find("Priority zero"));
  // One assignment in the log for two records shows that bob was not assigned on behalf of the
  // refused one. Each comparison adds 1 or 0.
  EXPECT_EQ(1u, [&] {
    std::size_t n = 0;
    for (const std::string& line : log_lines()) n += line.find(" tqAllot ") != std::string::npos;
    return n;
  }());
}

TEST_F(ImportTest, RelativeDirectoryIsPassedOnAbsolute) {
  make_database();
  write_file(root_ + "/import.txt", "a|1|ann|Relative\n_EOF_\n");
  std::map<std::string, std::string> env = env_;
  // Without KXMASTER, no absolute path to the project from the environment can stand in for the
  // relative argument. Both arguments are resolved from root_, the working directory of the run.
  env.erase("KXMASTER");
  const run_result r =
      run_command(program_path("tqImport"), {"proj", "import.txt"}, env, "", root_);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ("Relative", text_field(1, FIELD_TITLE).value_or("-"));
  EXPECT_NE(std::string::npos, mrlog().find(" ann tqAllot 1 ann\n"));
}

TEST_F(ImportTest, CaptureFileLiesInTmpAndIsRemoved) {
  const std::string tmp = root_ + "/tmp";
  ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
  const run_result r = import("a|1|ann|One\n_EOF_\nb|1|ann|Two\n_EOF_\n", {{"TMP", tmp}});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Two", text_field(2, FIELD_TITLE).value_or("-"));
  DIR* dir = opendir(tmp.c_str());
  ASSERT_TRUE(dir);
  // Skipping names that start with a dot leaves out "." and "..", which readdir also returns.
  int entries = 0;
  while (dirent* e = readdir(dir)) entries += e->d_name[0] != '.';
  closedir(dir);
  EXPECT_EQ(0, entries);

  // The same database is used again, so a registration here would have become entry 3. Its absence
  // shows that the import gives up before registering anything.
  const run_result no_tmp = import("a|1|ann|Three\n_EOF_\n", {{"TMP", root_ + "/none"}});
  EXPECT_EQ(EXIT_FAILED, no_tmp.status);
  EXPECT_EQ("Could not make a temporary file\n", no_tmp.err);
  EXPECT_FALSE(text_field(3, FIELD_TITLE));
}

TEST_F(ImportTest, BadArgumentsAndMissingFiles) {
  const std::string usage = usage_line(program_path("tqImport"), "<database> <importfile>");
  const struct {
    std::vector<std::string> args;
    int status;
  } usages[] = {{{"-help"}, EXIT_OK},
                {{}, EXIT_REJECTED},
                {{project_}, EXIT_REJECTED},
                {{project_, root_ + "/a", root_ + "/b"}, EXIT_REJECTED}};
  run_result r;
  for (const auto& u : usages) {
    SCOPED_TRACE(u.args.size());
    r = run("tqImport", u.args);
    EXPECT_EQ(u.status, r.status);
    EXPECT_EQ(usage, r.err);
    EXPECT_EQ("", r.out);
  }

  // A directory given as the import file gets the same answer as a missing file. The project has
  // no MR.db yet, so this also shows that the import file is checked before the database.
  for (const std::string& file : {root_ + "/missing.txt", root_}) {
    SCOPED_TRACE(file);
    r = run("tqImport", {project_, file});
    EXPECT_EQ(EXIT_FAILED, r.status);
    EXPECT_EQ("No import file was found.\n", r.err);
  }

  write_file(root_ + "/import.txt", "a|1|ann|T\n");
  r = run("tqImport", {project_, root_ + "/import.txt"});
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("No Vireoks database was found in directory " + project_ + ".\n", r.err);

  r = run("tqImport", {root_ + "/nowhere", root_ + "/import.txt"});
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("No Vireoks database was found in directory " + root_ + "/nowhere.\n", r.err);
}

namespace {

// A tqImport beside a stand-in tqLodge and tqAllot, in a project that lies in the db directory
// of an installation. Each stand-in notes its arguments, its environment, its directory and, for
// tqLodge, its standard input; tqLodge answers with consecutive numbers (none for priority 0),
// tqAllot also counts the files in TMP.
class ImportStandIn : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    const std::string bin = root_ + "/standin";
    import_ = copy_program("tqImport", bin);
    calls_ = root_ + "/calls";
    tmp_ = root_ + "/tmp";
    // Replaces the base fixture's project, so the base SetUp must have run first to provide
    // install_. The path must contain "/db/", where install_real() cuts it.
    project_ = install_ + "/db/help";
    ASSERT_EQ(0, ::mkdir(project_.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((project_ + "/MR").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(tmp_.c_str(), 0755));
    write_file(project_ + "/MR/MR.db", "");
    project_real_ = real_path(project_);
    const std::string noted = noting_script_start({"KXI", "KXMASTER", "MRweb", "mru", "mrt"});
    // The call is noted before it is counted, so the first one answers 1. Refused calls are
    // counted too: in a run whose second record has priority 0, the third record gets number 3.
    write_script(bin + "/tqLodge", noted + "  cat; echo '<end>'; } >> '" + calls_ +
                                       "'\n[ \"$1\" = 0 ] && { echo refused; exit 12; }\n"
                                       "n=$(grep -c '^tqLodge' '" +
                                       calls_ + "')\necho \"MR number $n registered.\"\n");
    write_script(bin + "/tqAllot", noted + "  ls '" + tmp_ + "' | wc -l; } >> '" + calls_ + "'\n");
    // Values that tqImport must replace: the children are expected to see the real installation in
    // KXI and 1 in MRweb, so merely passing the environment on would fail.
    env_["KXI"] = root_ + "/elsewhere";
    env_["TMP"] = tmp_;
    env_["MRweb"] = "0";
  }
  run_result import(const std::string& database, const std::string& content,
                    const std::string& cwd = "") {
    write_file(root_ + "/import.txt", content);
    return run_command(import_, {database, root_ + "/import.txt"}, env_, "", cwd);
  }
  // The calls noted so far, with the clock's time stamps written "<now>".
  std::string calls() {
    static const std::regex stamp("mrt=\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ");
    return std::regex_replace(read_file(calls_), stamp, "mrt=<now> ");
  }
  std::string environment(const std::string& user) {
    return "KXI=" + install_real() + " KXMASTER=" + project_real_ + " MRweb=1 mru=" + user +
           " mrt=<now> dir=" + project_real_ + "/MR\n";
  }
  // Cuts at the last "/db/", so "/x/db/help" gives "/x". It starts from the resolved path, because
  // the children are expected to be given paths free of symbolic links.
  std::string install_real() { return project_real_.substr(0, project_real_.rfind("/db/")); }
  std::string import_, calls_, tmp_, project_real_;
};

}  // namespace

TEST_F(ImportStandIn, EachChildGetsItsFieldsAndTheSubmittersIdentity) {
  const run_result r = import(project_,
                              "net printer  2|3|ann|Say \"hi\" $(touch x)|bob\tcarol  dan\n"
                              "line one\n  100% \\n\n_EOF_\n"
                              "a|0|ed|Refused\nnever read\n_EOF_\n"
                              "||sw||2|fay|Second\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Could not register \"Refused\"; its assignees were not added.\n", r.err);
  EXPECT_EQ("", r.out);  // the replies went to the capture file
  // Each blank in the first field arrives as "__b", so the two blanks before the 2 give "__b__b".
  // The "0" after an assignment's environment is the number of files in TMP: the capture file is
  // already gone when tqAllot runs.
  EXPECT_EQ("tqLodge [3] [Say \"hi\" $(touch x)] [net__bprinter__b__b2]\n" + environment("ann") +
                "line one\n  100% \\n\n<end>\n"
                "tqAllot [1] [ann] [bob] [carol] [dan]\n" +
                environment("ann") + "0\n" + "tqLodge [0] [Refused] [a]\n" + environment("ed") +
                "never read\n<end>\n"
                "tqLodge [2] [Second] [sw]\n" +
                environment("fay") + "<end>\ntqAllot [3] [fay]\n" + environment("fay") + "0\n",
            calls());
  // Registration and assignment act at the same moment.
  const std::string noted = read_file(calls_);
  // The first two stamps belong to the registration and assignment of the first record. The 21
  // characters compared are "mrt=" and the 17 of the stamp. The raw notes are read because calls()
  // masks the time.
  const std::size_t first = noted.find("mrt="), second = noted.find("mrt=", first + 1);
  EXPECT_EQ(noted.substr(first, 21), noted.substr(second, 21));
}

TEST_F(ImportStandIn, RelativeDirectoryReachesTheChildrenAbsolute) {
  // The directory is relative to install_, the working directory, yet the expected environment is
  // the same absolute one as for a full path.
  const run_result r = import("db/help", "x|1|ann|One\n_EOF_\n", install_);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("tqLodge [1] [One] [x]\n" + environment("ann") + "<end>\ntqAllot [1] [ann]\n" +
                environment("ann") + "0\n",
            calls());
}
