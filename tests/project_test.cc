/*
 * Checks how a project's files and environment steer the programs, first in-process and then
 * through the built binaries. The schema tests feed text to parse_schema_file and read the result
 * from the global lists schema_fields and schema_enums, which are emptied before each text. The
 * state code tests point the global master_path at a temporary directory and look names up in
 * MR/Life.cycle. The ProjectTest cases run programs against a temporary project and compare exit
 * status, standard output and standard error.
 */
#include "project.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "harness.h"
#include "paths.h"
#include "state_codes.h"
#include "status.h"

namespace {
// The schema lists are global, so they are emptied first; otherwise the fields of an earlier text
// would be counted with the new ones. The rewind is needed because C requires a repositioning
// between writing and reading the same stream.
int parse(const std::string& text) {
  clear_schema();
  std::FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  std::rewind(f);
  const int status = parse_schema_file(f);
  std::fclose(f);
  return status;
}
}  // namespace

// An index counts field lines and passes over enum lines: severity stands on the third line but
// has index 1. An unknown name gives type 0 and leaves the index at the number of fields, here 3,
// so a caller must test the type before using the index.
TEST(SchemaReader, FieldsAreNumberedWithoutTheEnumerationLines) {
  ASSERT_EQ(0, parse("priority int\nsev enum low medium high\nseverity sev\ndue date"));
  ASSERT_EQ(3u, schema_fields.size());
  int index = -1;
  EXPECT_EQ(TYPE_INT, schema_field_type("priority", &index));
  EXPECT_EQ(0, index);
  EXPECT_EQ(TYPE_ENUM, schema_field_type("severity", &index));
  EXPECT_EQ(1, index);
  EXPECT_EQ(TYPE_DATE, schema_field_type("due", &index));  // last line without a newline
  EXPECT_EQ(2, index);
  EXPECT_EQ(0, schema_field_type("nosuch", &index));
  EXPECT_EQ(3, index);
  ASSERT_EQ(1u, schema_enums.size());
  // The field points at the list's own element, not at a copy, so schema_enums must keep its
  // elements in place while schema_fields is in use.
  EXPECT_EQ(&schema_enums.front(), schema_fields[1].enumeration);
  EXPECT_EQ((std::vector<std::string>{"low", "medium", "high"}), schema_enums.front().values);
}

TEST(SchemaReader, DatatypeWords) {
  ASSERT_EQ(0, parse("a char\nb mail\nc http\nd ftp\ne float\n"));
  for (const schema_field& f : schema_fields)
    EXPECT_EQ(f.name == "e" ? TYPE_FLOAT : TYPE_TEXT, f.type) << f.name;
}

TEST(SchemaReader, EnumerationsAreKnownOnlyAfterTheirLineAndTheLatestWins) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(EXIT_BAD_SCHEMA, parse("severity sev\nsev enum low high\n"));
  EXPECT_EQ("* ERROR: sev is not a valid datatype\n", testing::internal::GetCapturedStderr());
  for (const char* word : {"INT", "Date"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(EXIT_BAD_SCHEMA, parse(std::string("x ") + word + "\n"));
    testing::internal::GetCapturedStderr();
  }
  ASSERT_EQ(0, parse("sev enum low\nfirst sev\nsev enum high\nsecond sev\nempty enum\ne empty\n"));
  ASSERT_EQ(3u, schema_enums.size());
  // The enumeration defined last stands at the front of the list. A field keeps the one known when
  // its line was read: first holds low and second holds high, although both name sev.
  EXPECT_EQ("empty", schema_enums.front().name);
  EXPECT_TRUE(schema_enums.front().values.empty());
  EXPECT_EQ(std::vector<std::string>{"low"}, schema_fields[0].enumeration->values);
  EXPECT_EQ(std::vector<std::string>{"high"}, schema_fields[1].enumeration->values);
}

// Tabs may separate the name from the word enum, but after a tab the text low high yields no
// values at all. A run of blanks gives no empty value, and the carriage return does not stay on
// high.
TEST(SchemaReader, EnumerationValuesSplitAtBlanksOnly) {
  ASSERT_EQ(0, parse("sev\tenum\tlow high\n"));
  EXPECT_TRUE(schema_enums.front().values.empty());
  ASSERT_EQ(0, parse("sev enum low  high\r\n"));
  EXPECT_EQ((std::vector<std::string>{"low", "high"}), schema_enums.front().values);
}

TEST(SchemaReader, BlankLinesDefineNothingAndThirtyOneFieldsAreRefused) {
  ASSERT_EQ(0, parse("\nalone\na int\n\n"));
  EXPECT_EQ(1u, schema_fields.size());
  std::string text;
  // The loop makes f0 to f29, exactly the 30 fields allowed; f30 is the 31st and turns the same
  // text into an error.
  for (int i = 0; i < 30; ++i) {
    text += 'f';
    text += std::to_string(i);
    text += " int\n";
  }
  ASSERT_EQ(0, parse(text));
  testing::internal::CaptureStderr();
  EXPECT_EQ(EXIT_BAD_SCHEMA, parse(text + "f30 int\n"));
  EXPECT_EQ("* ERROR: the Schema defines more than 30 custom fields\n",
            testing::internal::GetCapturedStderr());
}

class StateCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("tqstate");
    ASSERT_EQ(0, mkdir((root_ + "/MR").c_str(), 0755));
    master_path = root_;
    start_ = current_dir();
  }
  void TearDown() override { remove_tree(root_); }
  std::string root_, start_;
};

TEST_F(StateCodeTest, BuiltInNamesAndLifeCycleLines) {
  EXPECT_EQ(STATE_CLOSED, state_code("Closed"));  // no file needed
  EXPECT_EQ(STATE_INVALID, state_code("Assigned"));
  write_file(root_ + "/MR/Life.cycle", "Assigned\nTesting phase two\nReview\nclosed\nOpen\n");
  const struct {
    const char* name;
    int code;
  } cases[] = {{"Assigned", 2},      {"Testing", 3}, {"Review", 4},
               {"closed", 5},        {"Open", 1},    {"_SOLVED_", STATE_SOLVED},
               {"Testing phase", 0}, {"", 0},        {"Nope", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, state_code(c.name));
  }
  write_file(root_ + "/MR/Life.cycle", "Assigned\n\nTesting\nReview\n");
  // The empty line uses up a number too: Assigned 2, empty 3, Testing 4, Review 5. Adding or
  // deleting a blank line in Life.cycle therefore changes the codes below it.
  EXPECT_EQ(5, state_code("Review"));
  EXPECT_EQ(start_, current_dir());
  EXPECT_EQ(0, dir_stack_depth());
}

TEST_F(StateCodeTest, MissingMrDirectoryGivesFailedAfterItsMessage) {
  master_path = root_ + "/MR";  // has no MR below it
  testing::internal::CaptureStderr();
  EXPECT_EQ(EXIT_FAILED, state_code("Assigned"));
  EXPECT_EQ("Could not cd\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(start_, current_dir());
  EXPECT_EQ(0, dir_stack_depth());
}

// The common start of the programs, through the simplest of them.
TEST_F(ProjectTest, CommonStartMessagesAndStatuses) {
  run_result r = run("tqEnums", {"-help"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(usage_line(program_path("tqEnums"), "[<enum type>]"), r.err);

  // nullopt takes the variable out of the child's environment. An unset KXMASTER is an error,
  // whereas one that names no directory gives a message with status 0.
  r = run_with("tqEnums", {}, {{"KXMASTER", std::nullopt}});
  EXPECT_EQ(EXIT_NO_MASTER, r.status);
  EXPECT_EQ("You need to set the KXMASTER environment variable.\n", r.err);

  r = run_with("tqEnums", {}, {{"KXMASTER", root_ + "/nothing"}});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("KXMASTER points to a non-existent directory.\n", r.err);
  EXPECT_EQ("", r.out);

  write_mr_file("Schema", "sev enum low\nx sevv\n");
  r = run("tqEnums", {});
  EXPECT_EQ(EXIT_BAD_SCHEMA, r.status);
  EXPECT_EQ("* ERROR: sevv is not a valid datatype\n", r.err);
}

// "--help" alone is a help request in every program, as "-help" is: the usage line, status 0
// and nothing else done, whatever the program would make of the word as an argument (a
// project directory of that name, an escalation run, a coded text, an entry number).
TEST_F(ProjectTest, HelpInEitherSpellingOnlyPrintsTheUsageLine) {
  register_entry("3", "Printer jams");
  // The records and the log are read before the runs and compared after each one, so a program
  // that acted on the help word would show up.
  const record_map before = read_all_records();
  const std::string log_before = mrlog();
  const std::string none = "** There are no parameters to this command **";
  const struct {
    const char* program;
    std::string usage;
  } programs[] = {
      {"tqLink", "<entry number> <dependent number> "},
      {"tqMove", "<mr number> <status> \"Blurb\""},
      {"tqAddon", "<MR number>"},
      {"tqReword", "<MR number> \"Blurb\""},
      {"tqAllot", "<mr number> <username> [<username> ...]"},
      {"tqUnallot", "<mr number> <username> [<username> ...]"},
      {"tqRerank", "<mr number> <new priority>"},
      {"tqDossier", "<number> [-m]"},
      {"tqPeek", "<number> <field>"},
      {"tqEnums", "[<enum type>]"},
      {"tqReport", "<Report specification>"},
      {"tqCreate", "<directory name>"},
      {"tqScan", "<Report specification>"},
      {"tqImport", "<database> <importfile>"},
      {"tqRestore", none},
      {"tqraise", "<Vireoks home directory>"},
      {"tqCompose", "<priority> \"Blurb\""},
      {"tqBatchMove", "<status> <mrnumber> ...."},
      {"tqArgPack", none},
      {"tqArgUnpack", none},
      {"tqLodge", "<priority> <title> [<extra word>]"},
      {"tqRelies", "<entry> [<number> ...]"},
  };
  const std::string cwd = root_ + "/cwd";
  ASSERT_EQ(0, mkdir(cwd.c_str(), 0755));
  for (const auto& p : programs) {
    for (const char* help : {"--help", "-help"}) {
      SCOPED_TRACE(std::string(p.program) + " " + help);
      const run_result r = run_command(program_path(p.program), {help},
                                       env_with(acting_ann::kLogged), "text\n", cwd);
      EXPECT_EQ(0, r.status);
      EXPECT_EQ(usage_line(program_path(p.program), p.usage), r.err);
      EXPECT_EQ("", r.out);
      EXPECT_EQ(before, read_all_records());
      EXPECT_EQ(log_before, mrlog());
      EXPECT_FALSE(file_exists(cwd + "/" + help));
      EXPECT_FALSE(file_exists(mr_ + "/" + help));
    }
  }
}

TEST_F(ProjectTest, EnumsSelectionAndEntryDirectory) {
  // tqEnums prints the enumerations from the last defined to the first, whatever the order of the
  // arguments, and a name defined twice appears twice: the empty sev first, the full one last.
  write_mr_file("Schema", "sev enum low medium high\ncolor enum red green\nsev enum\n");
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"sev"}, "sev\n\nsev\n   low\n   medium\n   high\n\n"},
      {{"nosuch"}, ""},
      {{"sev", "color"}, "sev\n\ncolor\n   red\n   green\n\nsev\n   low\n   medium\n   high\n\n"},
  };
  for (const auto& c : cases) {
    run_result r = run("tqEnums", c.args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.out, r.out);
  }
  run_result r = run_with("tqEnums", {}, {{"vmrd", root_ + "/missing"}});
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not cd to mr directory\n", r.err);
}

TEST_F(ProjectTest, RelativeKxmasterIsTakenFromTheRoot) {
  write_mr_file("Schema", "color enum red\n");
  // Dropping the leading slash makes the path relative; it still reaches the project because the
  // program resolves it from the root directory, not from its working directory.
  run_result r = run_with("tqEnums", {}, {{"KXMASTER", project_.substr(1)}});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("color\n   red\n\n", r.out);
}

// A Schema that cannot be read is reported, and the program goes on without custom fields.
TEST_F(ProjectTest, UnreadableSchemaIsReportedAndTheProgramGoesOn) {
  ASSERT_EQ(0, mkdir((mr_ + "/Schema").c_str(), 0755));  // unreadable even for root
  run_result r = run("tqEnums", {});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Could not open the MR schema file\n", r.err);
  EXPECT_EQ("", r.out);
  register_entry("3", "Printer jams");
  r = run("tqDossier", {"1"});
  EXPECT_EQ(0, r.status);
  // Once from tqDossier, once from the tqReport of its summary row.
  EXPECT_EQ("Could not open the MR schema file\nCould not open the MR schema file\n", r.err);
  // No custom field section between the assignees and the history.
  EXPECT_NE(std::string::npos, r.out.find("CURRENT LIST OF ASSIGNEES:\n \n\nHISTORY:\n")) << r.out;
}
