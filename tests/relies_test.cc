// End-to-end tests of the dependency program tqRelies.
#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

using namespace acting_ann;

}  // namespace

TEST_F(ProjectTest, DependenciesAreStoredAndLoggedForTheReplay) {
  register_entry("3", "one");
  register_entry("3", "two");
  // The cases run in order on one database. The empty argument is dropped and 07 keeps its zero.
  // Naming no dependencies replaces entry 2's earlier list with a single blank, yet the logged
  // record ends right after the entry number.
  const struct {
    std::vector<std::string> args;
    std::string stored;
    std::string record;
  } cases[] = {
      {{"2", "1", "07", "", "12"}, "1 07 12", "tqRelies 2 1 07 12\n"},
      {{"2"}, " ", "tqRelies 2\n"},
      {{"1", "2"}, "2", "tqRelies 1 2\n"},
  };
  // Grows by one line per case, so comparing it with the whole log also shows that earlier lines
  // stay unchanged.
  std::string log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    run_result r = run_with("tqRelies", c.args, kLogged);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out + r.err);
    EXPECT_EQ(c.stored, text_field(std::stoi(c.args[0]), FIELD_DEPENDENCIES));
    log += kTime + " ann " + c.record;
    EXPECT_EQ(log, mrlog());
  }
  // No history line: the slot is where the registration left it.
  EXPECT_EQ(51, int_field(2, FIELD_HISTORY_SLOT));
}

TEST_F(ProjectTest, DependencyRefusals) {
  run_result r = run_with("tqRelies", {"1", "2"}, kLogged);
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("There are no MRs entered as of yet.\n", r.err);

  register_entry("3", "one");
  // Taken after the registration, so a difference at the end can only come from the refused runs.
  const record_map before = read_all_records();
  r = run_with("tqRelies", {"4", "1"}, kLogged);
  EXPECT_EQ(EXIT_REJECTED, r.status);
  EXPECT_EQ("MR number 4 is not in the database.\n", r.err);
  const std::string usage = usage_line(program_path("tqRelies"), "<entry> [<number> ...]");
  // No arguments, a letter after a digit in either position, and a six-digit number.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"1", "2x"}, {"1a"}, {"1", "123456"}}) {
    r = run_with("tqRelies", args, kLogged);
    EXPECT_EQ(EXIT_REJECTED, r.status);
    EXPECT_EQ(usage, r.err);
  }
  EXPECT_EQ(before, read_all_records());
  // Covers the refusal before the registration as well.
  EXPECT_EQ("", mrlog());
}
