// tqRestore end to end: logs written by the real commands, replayed into a fresh database.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "entry_store.h"
#include "harness.h"
#include "helpers/standin.h"
#include "paths.h"
#include "status.h"
#include "text_lines.h"

namespace {

class RestoreTest : public ProjectTest {
 protected:
  // Runs a command as `user` at `time` with logging on, as the web front end does.
  run_result logged(const std::string& program, const std::vector<std::string>& args,
                    const std::string& user, const std::string& time,
                    const std::string& input = "") {
    run_result r = run_with(program, args, logged_as(user, time), input);
    EXPECT_EQ(0, r.status) << program << ": " << r.err;
    return r;
  }

  // The names of the MR directory's rebuild directories, one line each.
  std::string rebuild_leftovers() const {
    std::string names;
    for (const std::string& name : name_set(mr_))
      if (name.rfind("rebuild.", 0) == 0) names += name + "\n";
    return names;
  }

  // Replays the log and expects a database equal, record for record, to the one before.
  void expect_replay_rebuilds_everything() {
    const record_map before = read_all_records();
    const std::string log = mrlog();
    const std::string number = read_file(mr_ + "/MRNUMBER");
    ASSERT_FALSE(before.empty());
    const run_result r = run("tqRestore", {});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(before, read_all_records());
    EXPECT_EQ(number, read_file(mr_ + "/MRNUMBER"));
    EXPECT_EQ(log, mrlog());  // nothing was appended while it was read
    EXPECT_EQ("", rebuild_leftovers());
  }
};

}  // namespace

TEST_F(RestoreTest, RegistrationsAndMovesReplayWithTheLoggedUsersAndTimes) {
  // The leading blanks, the percent sign and the backslash before a t would be altered if the text
  // went through word splitting, a format string or escape decoding on its way back.
  logged("tqLodge", {"3", "Printer jams"}, "ann", "01/02/26 10:00:00",
         "Paper stuck\n  100% of the time, C:\\temp\n");
  // Were this title handed to a shell during the replay, the substitution would create a file x;
  // the move below tries the same with backquotes and y. The end of the test looks for both files.
  logged("tqLodge", {"2", "Say \"hello\" $(touch x)"}, "bob", "01/03/26 11:00:00", "");
  logged("tqMove", {"1", "Closed", "fixed the \"roller\"; `touch y`"}, "carl", "01/04/26 12:00:00");
  // An empty remark and, on the next line, no remark at all are two ways to call tqMove, and both
  // records must replay.
  logged("tqMove", {"2", "Closed", ""}, "dora", "01/05/26 13:00:00");
  logged("tqMove", {"2", "Open"}, "ed", "01/06/26 14:00:00");
  logged("tqRelies", {"2", "1"}, "fay", "01/07/26 15:00:00");
  logged("tqAllot", {"2", "gus", "hal", "ivy"}, "fay", "01/08/26 16:00:00");
  logged("tqUnallot", {"2", "hal"}, "gus", "01/09/26 17:00:00");
  logged("tqRerank", {"2", "5"}, "hal", "01/10/26 18:00:00");
  // This stamp has its date parts in another order than the rest, but it is still two words in the
  // clock's form and must come back unchanged.
  logged("tqLink", {"1", "2"}, "ivy", "26/01/11 19:00:00");
  logged("tqAddon", {"1"}, "jo", "01/12/26 20:00:00", "more text\n50% done \\ really\n.\n");
  // The addition above closes with a lone dot, while this input simply runs out. Both have to be
  // logged so that the replay finds where the text ends.
  logged("tqAddon", {"2"}, "kim", "01/13/26 21:00:00", "no dot at the end\n");
  // The first history slot belongs to the registration, so the next one holds the first move.
  // Position 0 below means that the line starts with the logged stamp and user, which shows the
  // identity was right before the replay and not merely the same after it.
  const std::optional<std::string> history = text_field(1, FIELD_HISTORY_FIRST + 1);
  ASSERT_TRUE(history);
  EXPECT_EQ(0u, history->find("01/04/26 12:00:00 carl")) << *history;
  expect_replay_rebuilds_everything();
  EXPECT_FALSE(file_exists(mr_ + "/x"));
  EXPECT_FALSE(file_exists(mr_ + "/y"));
}

// An identity that the replay could not give back (an empty user, a time stamp that is not two
// words of the clock's form) is replaced before anything is stored or logged, so that every
// record replays and the rebuild stops at none of them.
TEST_F(RestoreTest, IdentityThatWouldNotReplayIsReplacedBeforeTheChange) {
  logged("tqLodge", {"3", "one"}, "ann", "01/02/26 10:00:00", "text\n");
  const struct {
    const char* user;
    const char* time;
  } kCases[] = {
      {"", "01/03/26 10:00:00"},      {"bob", ""}, {"bob", "garbage"}, {"bob", "01/01/26"},
      {"bob", "01/01/26 10:00:00 x"}, {"", ""}};
  env_["USERNAME"] = "helpdesk";
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.time);
    const std::size_t before = mrlog().size();
    const run_result r = run_with("tqMove", {"1", "_SOLVED_", "step"}, logged_as(c.user, c.time));
    ASSERT_EQ(0, r.status) << r.err;
    const std::string header = mrlog().substr(before);
    const std::vector<std::string> words = split_words(header, " \n");
    ASSERT_LE(6u, words.size()) << header;
    EXPECT_EQ(*c.user ? c.user : "helpdesk", words[2]) << header;
    EXPECT_EQ("tqMove", words[3]) << header;
    EXPECT_EQ(17u, words[0].size() + 1 + words[1].size()) << header;
  }
  expect_replay_rebuilds_everything();
}

// A user name that the log cannot carry as one word of one line would stop the rebuild at its
// record or give other history lines: with logging on, every program that settles the identity
// refuses it before anything is read, stored or logged. The replay (logging off) takes it.
TEST_F(RestoreTest, UserNameThatTheLogCannotCarryIsRefusedWithLoggingOn) {
  logged("tqLodge", {"3", "one"}, "ann", "01/02/26 10:00:00", "text\n");
  write_project_file("Groups", "ann staff:\n");  // tqMove would report it, were it read
  const struct {
    const char* program;
    std::vector<std::string> args;
  } programs[] = {{"tqMove", {"1", "_SOLVED_", "step"}},
                  {"tqAddon", {"1"}},
                  {"tqReword", {"1", "new title"}},
                  {"tqAllot", {"1", "bob"}},
                  {"tqUnallot", {"1", "ann"}},
                  {"tqRerank", {"1", "2"}},
                  {"tqLink", {"1", "1"}},
                  {"tqRelies", {"1", "1"}},
                  {"tqLodge", {"3", "two"}},
                  {"tqScan", {"-u"}}};
  const record_map before = read_all_records();
  const std::string log = mrlog();
  for (const char* user : {"john smith", " ann", "ann ", "ann\tx", "ann\n", "a\nb"}) {
    for (const auto& p : programs) {
      SCOPED_TRACE(std::string(p.program) + " as [" + user + "]");
      const run_result r =
          run_with(p.program, p.args, logged_as(user, "01/03/26 10:00:00"), "more\n.\n");
      EXPECT_EQ(EXIT_REJECTED, r.status);
      EXPECT_EQ(
          "The user name in mru holds a blank, a tab or a newline: the transaction log "
          "cannot carry it.\n",
          r.err);
      EXPECT_EQ("", r.out);
      EXPECT_EQ(before, read_all_records());
      EXPECT_EQ(log, mrlog());
    }
  }
  expect_replay_rebuilds_everything();
  // A replayed record runs with logging off: the identity is taken as it stands.
  const run_result replayed =
      run_with("tqMove", {"1", "_SOLVED_", "step"}, replayed_as("john smith", ""));
  EXPECT_EQ(0, replayed.status) << replayed.err;
  EXPECT_EQ(log, mrlog());
}

// A backslash and n in a logged text are two characters of it, however they came there.
TEST_F(RestoreTest, BackslashAndNInTitlesAndRemarksReplayAsTheyStand) {
  logged("tqLodge", {"3", "Path C:\\new\\temp"}, "ann", "01/02/26 10:00:00", "text\n");
  logged("tqMove", {"1", "Closed", "see C:\\net\\share"}, "bob", "01/03/26 11:00:00");
  logged("tqReword", {"1", "Now C:\\nul"}, "bob", "01/04/26 12:00:00", "desc\n.\n");
  expect_replay_rebuilds_everything();
  EXPECT_EQ("Now C:\\nul", text_field(1, FIELD_TITLE).value_or("-"));
  const std::string move = text_field(1, FIELD_HISTORY_FIRST + 1).value_or("-");
  EXPECT_NE(std::string::npos, move.find("Closed see C:\\net\\share")) << move;

  // A newline entered in a remark was logged as backslash and n, and comes back in that form.
  logged("tqMove", {"1", "Open", "first\nsecond"}, "bob", "01/05/26 13:00:00");
  ASSERT_EQ(0, run("tqRestore", {}).status);
  // The registration, the first move, the rewording and this move fill history slots 0 to 3 in
  // that order, hence the offset of 3.
  const std::string reopened = text_field(1, FIELD_HISTORY_FIRST + 3).value_or("-");
  EXPECT_NE(std::string::npos, reopened.find("Open first\\nsecond")) << reopened;
}

TEST_F(RestoreTest, LogEndingInsideARecordReplaysWhatItHolds) {
  // An empty MR.db is enough to get past the check for a database; without the file the run would
  // end with the message that there are no MRs.
  write_mr_file("MR.db", "");
  // The record has neither its _EOF_ line nor a newline after the last line, as when writing
  // stopped halfway. The end of the file has to serve as the end of the text.
  write_mr_file("MRLOG",
                "01/02/26 10:00:00 ann tqLodge 4 Cut short\n"
                "first line\n"
                "second line");
  const run_result r = run("tqRestore", {});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Cut short", text_field(1, FIELD_TITLE).value_or("-"));
  const std::string description = text_field(1, FIELD_DESCRIPTION).value_or("-");
  // A search is used, not a comparison, because the stored description may hold more than the
  // text, such as a header.
  EXPECT_NE(std::string::npos, description.find("first line\nsecond line")) << description;
  EXPECT_EQ(4, int_field(1, FIELD_PRIORITY));
}

TEST_F(RestoreTest, UnknownProgramStopsTheReplay) {
  write_mr_file("MR.db", "");
  write_mr_file("MRLOG",
                "01/02/26 10:00:00 ann tqLodge 4 Kept\ntext\n_EOF_\n"
                "01/02/26 10:00:01 ann tqLodge.exe 4 Stops here\ntext\n_EOF_\n"
                "01/02/26 10:00:02 ann tqLodge 4 Never\ntext\n_EOF_\n");
  const run_result r = run("tqRestore", {});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Cannot rebuild transaction: tqLodge.exe\n", r.err);
  EXPECT_EQ("Kept", text_field(1, FIELD_TITLE).value_or("-"));
  EXPECT_FALSE(text_field(2, FIELD_TITLE));
  EXPECT_EQ("", rebuild_leftovers());
}

TEST_F(RestoreTest, IncompleteHeaderIsPassedOverWithItsText) {
  write_mr_file("MR.db", "");
  // The empty line is skipped without a message. The tqMove record lacks a state and has no text,
  // so the next line is a header again. The tqReword record lacks its arguments but does have
  // text, which must be skipped up to _EOF_; otherwise the line that looks like a tqLodge header
  // would be run.
  write_mr_file("MRLOG",
                "01/02/26 10:00:00 ann tqLodge 4 First\ntext\n_EOF_\n"
                "\n"
                "01/02/26 10:00:01 ann tqMove 1\n"
                "01/02/26 10:00:02 ann tqReword\n01/02/26 10:00:03 ann tqLodge 1 Not a header\n"
                "_EOF_\n"
                "01/02/26 10:00:04 ann tqLodge 4 Second\ntext\n_EOF_\n");
  const run_result r = run("tqRestore", {});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "Incomplete transaction passed over: 01/02/26 10:00:01 ann tqMove 1\n"
      "Incomplete transaction passed over: 01/02/26 10:00:02 ann tqReword\n",
      r.err);
  EXPECT_EQ("First", text_field(1, FIELD_TITLE).value_or("-"));
  EXPECT_EQ("Second", text_field(2, FIELD_TITLE).value_or("-"));
  // A third entry would mean that the skipped text had been taken for a record.
  EXPECT_FALSE(text_field(3, FIELD_TITLE));
}

TEST_F(RestoreTest, MissingFilesEndTheRunBeforeAnythingIsDeleted) {
  // Nothing has been registered yet, so the run is refused for want of a database before the log
  // matters.
  run_result r = run("tqRestore", {});
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("There are no MRs entered as of yet.\n", r.err);

  // The content need not be a real database, as the test just wants the same bytes back
  // afterwards.
  write_mr_file("MR.db", "kept");
  write_mr_file("MRNUMBER", "7\n");
  r = run("tqRestore", {});
  // A missing log gives status 0 although nothing was rebuilt, so the message is what tells this
  // outcome from a successful replay.
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("I can't open the log file. Database not rebuilt.\n", r.err);
  EXPECT_EQ("kept", read_file(mr_ + "/MR.db"));
  EXPECT_EQ("7\n", read_file(mr_ + "/MRNUMBER"));
}

TEST_F(RestoreTest, HelpPrintsThatThereAreNoParameters) {
  const run_result r = run("tqRestore", {"-help"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(usage_line(program_path("tqRestore"), "** There are no parameters to this command **"),
            r.err);
  EXPECT_EQ("", r.out);
}

// The rebuild replaces the project's own database, whatever vmrd names.
TEST_F(RestoreTest, VmrdDoesNotMoveTheLogOrTheRebuiltDatabase) {
  logged("tqLodge", {"3", "In the project"}, "ann", "01/02/26 10:00:00", "text\n");
  const std::string other = root_ + "/other";
  ASSERT_EQ(0, mkdir(other.c_str(), 0755));
  env_["vmrd"] = other;
  expect_replay_rebuilds_everything();
  EXPECT_FALSE(file_exists(other + "/MR.db"));
}

TEST_F(RestoreTest, ChangesLoggedBeforeAnyRegistrationChangeNothing) {
  // The move names entry 1 before it exists. It must neither stop the replay nor leave a trace, so
  // the registration after it creates entry 1 in the state Open.
  write_mr_file("MR.db", "");
  write_mr_file("MRLOG",
                "01/02/26 10:00:00 ann tqMove 1 Closed early\n"
                "01/02/26 10:00:01 ann tqLodge 4 First\ntext\n_EOF_\n");
  const run_result r = run("tqRestore", {});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Open", text_field(1, FIELD_STATE).value_or("-"));
}

TEST_F(RestoreTest, CreatedImportedAndChangedProjectIsRebuiltFromItsLog) {
  const std::string project = root_ + "/fresh";
  env_["USERNAME"] = "admin";  // the log's user word must not be empty
  run_result r = run("tqCreate", {project});
  ASSERT_EQ(0, r.status) << r.err;
  // From here on the commands and the helpers that use mr_ have to work on the new project, not on
  // the one the fixture made.
  env_["KXMASTER"] = project;
  mr_ = project + "/MR";
  // The first record ends with _EOF_ and has a fifth part with two names; the second has four
  // parts and ends with the file. Its last line starts with a backslash and an n, which must stay
  // two characters.
  write_file(root_ + "/import.txt",
             "hw|3|ann|Printer \"jams\"|bob carol\nPaper stuck\n_EOF_\n"
             "sw|2|dora|Crash on start\nStack trace\n\\n and 100%\n");
  r = run("tqImport", {project, root_ + "/import.txt"});
  ASSERT_EQ(0, r.status) << r.err;
  logged("tqMove", {"2", "Closed", "done \"twice\""}, "bob", "02/01/26 09:00:00");
  logged("tqUnallot", {"3", "dora"}, "ed", "02/02/26 09:00:00");
  // The first imported entry has number 2, because the new project already holds an entry 1.
  ASSERT_EQ("Printer \"jams\"", text_field(2, FIELD_TITLE).value_or("-"));
  expect_replay_rebuilds_everything();
}

TEST_F(RestoreTest, TextRecordsReplayWithEveryLine) {
  // The sev line declares the enumeration and the other two define fields, so the rewording below
  // reads three blocks: the description, owner and severity.
  write_mr_file("Schema", "owner char\nsev enum low high\nseverity sev\n");
  logged("tqLodge", {"3", "Printer jams"}, "ann", "01/02/26 10:00:00", "first\n");
  logged("tqAddon", {"1"}, "bob", "01/03/26 10:00:00", "more text\n50% done \\ really\n.\n");
  logged("tqReword", {"1", "New \"title\" $(touch z)"}, "carl", "01/04/26 10:00:00",
         "new desc\n.\nowner text\n.\nhigh\n.\n");
  logged("tqAddon", {"1"}, "dora", "01/05/26 10:00:00", "no dot at the end\n");
  ASSERT_EQ("New \"title\" $(touch z)", text_field(1, FIELD_TITLE).value_or("-"));
  expect_replay_rebuilds_everything();
  EXPECT_FALSE(file_exists(mr_ + "/z"));
}

TEST_F(RestoreTest, ChildThatReadsNoTextDoesNotStopTheReplay) {
  write_mr_file("MR.db", "");
  // An addition to an entry that does not exist: tqAddon ends before it reads its text, which
  // is far more than a pipe holds.
  std::string text;
  // The line is 37 bytes long, so 4000 of them make 148000 bytes, above the 65536 that a Linux
  // pipe holds by default. The writer is therefore still writing when the child ends and meets a
  // closed pipe, which kills a process that leaves SIGPIPE at its default.
  for (int i = 0; i < 4000; ++i) text += "a line of text that nobody will read\n";
  write_mr_file("MRLOG",
                "01/02/26 10:00:00 ann tqLodge 3 One\nx\n_EOF_\n"
                "01/02/26 10:00:01 ann tqAddon 5 \n" +
                    text +
                    ".\n"
                    "01/02/26 10:00:02 ann tqLodge 3 Two\nx\n_EOF_\n");
  const run_result r = run("tqRestore", {});
  EXPECT_EQ(0, r.status) << r.err;
  // For this entry to exist, the unread text must also have been passed over up to its dot, so
  // that the next header was found.
  EXPECT_EQ("Two", text_field(2, FIELD_TITLE).value_or("-"));
}

namespace {

// A tqRestore copied into a directory of its own, away from the build's other programs: it
// applies a log's records in its own process. calls_ names a file that nothing may make: a run
// that left it would have started another program.
class RestoreStandIn : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    restore_ = copy_program("tqRestore", root_ + "/standin");
    calls_ = root_ + "/calls";
    write_mr_file("MR.db", "");
    mr_real_ = real_path(mr_);
  }
  run_result restore(const std::string& log) {
    write_mr_file("MRLOG", log);
    return run_command(restore_, {}, env_);
  }
  std::string restore_, calls_, mr_real_;
};

}  // namespace

// tqImport feeds the register program through a pipe; one that cannot be started is its one
// line.
TEST_F(RestoreStandIn, RegisterProgramThatCannotStartGivesOneLine) {
  write_file(root_ + "/import.txt", "a|1|ann|Title\ntext\n_EOF_\n");
  write_mr_file("MR.db", "");
  const run_result r = run_command(copy_program("tqImport", root_ + "/standin"),
                                   {project_, root_ + "/import.txt"}, env_);
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not open pipe\n", r.err);
}

// Nothing is deleted, and nothing replayed, when the database could not be rebuilt in its place.
TEST_F(RestoreStandIn, DatabaseThatCannotBeRebuiltIsLeftAsItIs) {
  const struct {
    const char* name;
    const char* directory;  // made in the MR directory in place of a file
    std::string err;
  } cases[] = {
      {"MR.db a directory", "MR.db", "Could not remove MR.db. Database not rebuilt.\n"},
      {"MRNUMBER a directory", "MRNUMBER", "Could not remove MRNUMBER. Database not rebuilt.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string made = c.directory ? mr_ + "/" + c.directory : "";
    write_mr_file("MR.db", "kept");
    write_mr_file("MRNUMBER", "1\n");
    if (c.directory) {
      ::unlink(made.c_str());
      ASSERT_EQ(0, ::mkdir(made.c_str(), 0755));
    }
    const run_result r = restore("01/02/26 10:00:00 ann tqLodge 3 Title\ntext\n_EOF_\n");
    EXPECT_EQ(EXIT_FAILED, r.status);
    EXPECT_EQ(c.err, r.err);
    EXPECT_FALSE(file_exists(calls_));
    EXPECT_TRUE(file_exists(mr_ + "/MR.db"));
    EXPECT_TRUE(file_exists(mr_ + "/MRNUMBER"));
    if (made != mr_ + "/MR.db") {
      EXPECT_EQ("kept", read_file(mr_ + "/MR.db"));
    }
    if (made != mr_ + "/MRNUMBER") {
      EXPECT_EQ("1\n", read_file(mr_ + "/MRNUMBER"));
    }
    if (c.directory) {
      ASSERT_EQ(0, ::rmdir(made.c_str()));
    }
  }
  // Permission bits stop everybody but root.
  if (::geteuid() != 0) {
    ::chmod(mr_.c_str(), 0555);
    const run_result r = restore("01/02/26 10:00:00 ann tqLodge 3 Title\ntext\n_EOF_\n");
    ::chmod(mr_.c_str(), 0755);
    EXPECT_EQ(EXIT_FAILED, r.status);
    EXPECT_EQ("Could not write to " + mr_real_ + ". Database not rebuilt.\n", r.err);
    EXPECT_EQ("kept", read_file(mr_ + "/MR.db"));
  }
}

namespace {

// A project whose rebuild differs from its database (a change made with logging off is not in
// the log), large enough that its database does not fit in a small file-size limit.
class RestoreFaultTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    std::string description;
    for (int i = 0; i < 8; ++i) description += "a line of the description, long enough to count\n";
    for (int i = 1; i <= 80; ++i)
      logged("tqLodge", {"3", "Entry " + std::to_string(i)}, "ann", "01/02/26 10:00:00",
             description);
    logged("tqMove", {"2", "Closed", "done"}, "bob", "01/03/26 10:00:00");
    ASSERT_EQ(0, run_with("tqRerank", {"3", "9"}, replayed_as("bob", "01/04/26 10:00:00")).status);
    before_ = current_state();
  }

  // tqRestore with the fault shim preloaded and these settings.
  run_result restore_with(const env_changes& settings) {
    env_changes env = settings;
    env["LD_PRELOAD"] = preload_list({"fault_shim.so"});
    return run_with("tqRestore", {}, env);
  }

  project_state before_;
};

}  // namespace

// A rebuild that cannot read the whole log, or cannot store a record, changes nothing, says why
// in its last line and ends with 36.
TEST_F(RestoreFaultTest, ReadErrorOnTheLogLeavesTheDatabaseAsItWas) {
  ASSERT_LT(8192u, before_.log.size());  // a read error can strike after the first read too
  for (const char* at : {"1", "2"}) {
    SCOPED_TRACE(std::string("read error at read ") + at);
    const run_result r = restore_with({{"TQFAULT_EIO_FILE", "MRLOG"}, {"TQFAULT_EIO_AT", at}});
    EXPECT_EQ(EXIT_FAILED, r.status);
    EXPECT_EQ("Could not read the log file. Database not rebuilt.\n", r.err);
    EXPECT_TRUE(before_ == current_state());
    EXPECT_EQ("", rebuild_leftovers());
  }
}

TEST_F(RestoreFaultTest, FullDiskLeavesTheDatabaseAsItWas) {
#ifdef TQ_SANITIZED
  GTEST_SKIP() << "the sanitizer's runtime writes its report under the same file-size limit";
#endif
  for (int limit : {8192, 16384, 32768, 65536}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    const run_result r = run_command(helper_path("with_file_limit"),
                                     {std::to_string(limit), program_path("tqRestore")}, env_);
    EXPECT_EQ(EXIT_FAILED, r.status);
    const std::vector<std::string> lines = split_words(r.err, "\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines.back().find("Could not replay ")) << r.err;
    EXPECT_NE(std::string::npos, lines.back().find(". Database not rebuilt.")) << r.err;
    EXPECT_TRUE(before_ == current_state());
    EXPECT_EQ("", rebuild_leftovers());
  }
  // Without a fault the same rebuild goes through and drops the change that was not logged.
  const run_result r = run("tqRestore", {});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(3, int_field(3, FIELD_PRIORITY));
  EXPECT_EQ(before_.log, mrlog());
}

// The rollback file of a change whose record reached the log only in part: that part is not
// replayed and goes from the log when the rebuilt database is put in place, and the rollback
// file, which speaks of the old database, is never applied to the new one.
TEST_F(RestoreTest, UnacknowledgedTailIsNotReplayedAndGoesAtTheSwitch) {
  logged("tqLodge", {"3", "First"}, "ann", "01/02/26 10:00:00", "text\n");
  logged("tqLodge", {"3", "Second"}, "ann", "01/02/26 10:00:01", "text\n");
  const std::string acknowledged = leave_record_cut_short();

  const run_result r = run("tqRestore", {});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("First", text_field(1, FIELD_TITLE).value_or("-"));
  EXPECT_EQ("Second", text_field(2, FIELD_TITLE).value_or("-"));
  EXPECT_FALSE(text_field(3, FIELD_TITLE));
  EXPECT_EQ("2\n", read_file(mr_ + "/MRNUMBER"));
  EXPECT_EQ(acknowledged, mrlog());
  EXPECT_FALSE(file_exists(mr_ + "/MR.undo"));
  expect_change_settled();
  EXPECT_EQ("First", text_field(1, FIELD_TITLE).value_or("-"));
}

// A rebuild that a killed tqRestore left behind is removed by the next one.
TEST_F(RestoreTest, NextRebuildRemovesWhatAKilledOneLeft) {
  logged("tqLodge", {"3", "First"}, "ann", "01/02/26 10:00:00", "text\n");
  const std::string left = mr_ + "/rebuild.AbC123";
  ASSERT_EQ(0, mkdir(left.c_str(), 0700));
  write_file(left + "/MR.db", "half a database");
  write_file(left + "/MRNUMBER", "7\n");
  expect_replay_rebuilds_everything();
}

// An entry directory that the user may not write, for another user than root (whom permission
// bits do not stop): nothing is removed and nothing rebuilt.
TEST_F(RestoreStandIn, AnEntryDirectoryThatMayNotBeWrittenIsLeftAsItIsForAnyUser) {
  ASSERT_EQ(0, ::chmod(root_.c_str(), 0755));  // a temporary directory is its owner's alone
  write_mr_file("MR.db", "kept");
  write_mr_file("MRNUMBER", "1\n");
  write_mr_file("MRLOG", "01/02/26 10:00:00 ann tqLodge 3 Title\ntext\n_EOF_\n");
  ASSERT_TRUE(give_to_other_user(mr_));
  ASSERT_EQ(0, ::chmod(mr_.c_str(), 0555));
  const run_result r = run_as_other_user(restore_, {}, env_);
  ::chmod(mr_.c_str(), 0755);
  EXPECT_EQ(EXIT_FAILED, r.status);
  EXPECT_EQ("Could not write to " + mr_real_ + ". Database not rebuilt.\n", r.err);
  EXPECT_EQ("kept", read_file(mr_ + "/MR.db"));
  EXPECT_EQ("1\n", read_file(mr_ + "/MRNUMBER"));
  EXPECT_FALSE(file_exists(calls_));
}

// A store of the replay that fails for want of space stops the rebuild with one line and 36;
// the replay does not go on past it and end with success.
TEST_F(RestoreTest, StoreThatFailsForWantOfSpaceStopsTheRebuild) {
#ifdef TQ_SANITIZED
  GTEST_SKIP() << "the sanitizer's own files are written under the same file-size limit";
#endif
  std::string log;
  for (int i = 1; i <= 60; ++i)
    log += "01/02/26 10:00:" + std::to_string(10 + i % 50) + " ann tqLodge 3 Entry " +
           std::to_string(i) + "\n" + std::string(1500, 'd') + "\n_EOF_\n";
  for (const long limit : {16384L, 65536L}) {
    SCOPED_TRACE(limit);
    write_mr_file("MR.db", "");
    ::unlink((mr_ + "/MRNUMBER").c_str());
    write_mr_file("MRLOG", log);
    const run_result r = run_command(helper_path("with_file_limit"),
                                     {std::to_string(limit), program_path("tqRestore")}, env_);
    EXPECT_EQ(EXIT_FAILED, r.status) << r.err;
    EXPECT_TRUE(r.err.rfind("Could not replay ", 0) == 0 || r.err == "Could not open database\n")
        << r.err;
    // Every registration that was answered came before the failure.
    EXPECT_EQ(std::string::npos, r.out.find("MR number 60 registered."));
  }
}
