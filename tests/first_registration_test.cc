// The first registration of a project creates MR.db. Cut short anywhere (killed at a chosen
// call, a write failing as on a full disk, files that cannot grow past a size), it leaves a
// project in which the next registration succeeds: MR.db is there whole or not at all, and
// no temporary of the creation stays behind.
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "entry_store.h"
#include "harness.h"
#include "status.h"

namespace {

using namespace acting_ann;

class FirstRegistrationTest : public ProjectTest {
 protected:
  // The entry directory back as a new project has it: no database, number or log.
  void empty_project() {
    for (const std::string& name : name_set(mr_))
      if (name != "Schema" && name != "Life.cycle") ::unlink((mr_ + "/" + name).c_str());
  }

  // The entry directory as a project's creation leaves it: an empty MR.db, no log or number.
  void created_project() {
    for (const char* name : {"MR.db", "MRLOG", "MRNUMBER", "MR.undo"})
      ::unlink((mr_ + "/" + name).c_str());
    { ASSERT_TRUE(db_handle::open(GDBM_WRCREAT, (mr_ + "/MR.db").c_str())); }
  }

  // The registration that follows whatever the first one left: it succeeds and takes the
  // number after those already given out; the project then holds exactly those entries.
  void expect_next_registration_succeeds(const run_result& first) {
    const bool first_stored = first.status == 0;
    const run_result next = run_with("tqLodge", {"3", "second"}, kLogged, "text\n");
    ASSERT_EQ(0, next.status) << next.err;
    EXPECT_EQ("", next.err);
    const int number = next.out == "MR number 2 registered.\n" ? 2 : 1;
    EXPECT_EQ("MR number " + std::to_string(number) + " registered.\n", next.out);
    if (first_stored) {
      EXPECT_EQ(2, number) << "an acknowledged registration was lost";
    } else if (first.status != 128 + SIGKILL) {
      EXPECT_EQ(1, number) << "a failed registration left its entry";
    }
    if (number == 2) {
      EXPECT_EQ("first", text_field(1, FIELD_TITLE).value_or("-"));
    }
    EXPECT_EQ("second", text_field(number, FIELD_TITLE).value_or("-"));
    EXPECT_EQ(std::to_string(number) + "\n", read_file(mr_ + "/MRNUMBER"));
    EXPECT_EQ((std::set<std::string>{"MR.db", "MRLOG", "MRNUMBER"}), name_set(mr_))
        << "a temporary of the creation stayed";
    const run_result scan = run("tqScan", {});
    EXPECT_EQ(0, scan.status) << scan.err;
    EXPECT_NE(std::string::npos, scan.out.find("Number of bad/incomplete records: 0\n"));
  }

  run_result first_registration(const env_changes& extra) {
    return run_with("tqLodge", {"3", "first"}, merged(kLogged, extra), "a description\n");
  }
};

}  // namespace

// Each counted call of the first registration (its writes, closes and renames) fails with
// ENOSPC, or the program is killed just before it.
TEST_F(FirstRegistrationTest, CutShortAtAnyCallTheNextRegistrationSucceeds) {
  const std::string count_file = root_ + "/count";
  const run_result clean = first_registration(
      {{"LD_PRELOAD", preload_list({"fault_shim.so"})}, {"TQFAULT_COUNT", count_file}});
  ASSERT_EQ(0, clean.status) << clean.err;
  const long calls = std::stol(read_file(count_file));
  ASSERT_LT(5, calls);
  for (long at = 1; at <= calls; ++at) {
    for (const char* mode : {"enospc", "kill"}) {
      SCOPED_TRACE(std::string(mode) + " at call " + std::to_string(at));
      empty_project();
      const run_result first = first_registration({{"LD_PRELOAD", preload_list({"fault_shim.so"})},
                                                   {"TQFAULT_AT", std::to_string(at)},
                                                   {"TQFAULT_MODE", mode}});
      if (first.status != 0 && first.status != 128 + SIGKILL) {
        EXPECT_EQ(EXIT_FAILED, first.status) << first.err;
        EXPECT_FALSE(first.err.empty());
      }
      expect_next_registration_succeeds(first);
    }
  }
}

// The database's files cannot grow past a size: below the size of a new database its creation
// fails, and nothing of it is left.
TEST_F(FirstRegistrationTest, OnAFullDiskTheNextRegistrationSucceeds) {
#ifdef TQ_SANITIZED
  GTEST_SKIP() << "the sanitizer's runtime writes its report under the same file-size limit";
#endif
  for (long limit : {0L, 100L, 4096L, 8192L, 12288L, 16383L, 16384L, 20000L, 40000L}) {
    SCOPED_TRACE(limit);
    empty_project();
    const run_result first =
        run_command(helper_path("with_file_limit"),
                    {std::to_string(limit), program_path("tqLodge"), "3", "first"},
                    env_with(kLogged), "a description\n");
    if (first.status != 0) {
      EXPECT_EQ(EXIT_FAILED, first.status) << first.err;
    }
    expect_next_registration_succeeds(first);
  }
}

// Registrations that start together on a new project: one creates the database, the others
// use it, and each gets a number of its own.
TEST_F(FirstRegistrationTest, RegistrationsStartedTogetherAllSucceed) {
  const std::map<std::string, std::string> env = env_with(kLogged);
  std::vector<run_result> results(8);
  std::vector<std::thread> starts;
  for (std::size_t i = 0; i < results.size(); ++i)
    starts.emplace_back([&, i] {
      results[i] =
          run_command(program_path("tqLodge"), {"3", "entry " + std::to_string(i)}, env, "text\n");
    });
  for (std::thread& t : starts) t.join();
  std::set<std::string> replies;
  for (const run_result& r : results) {
    EXPECT_EQ(0, r.status) << r.err;
    replies.insert(r.out);
  }
  EXPECT_EQ(results.size(), replies.size());
  EXPECT_EQ("8\n", read_file(mr_ + "/MRNUMBER"));
  EXPECT_EQ((std::set<std::string>{"MR.db", "MRLOG", "MRNUMBER"}), name_set(mr_));
}

// A project's very first registration cut short at any write or store, or at its close: MRLOG
// and MRNUMBER did not exist before it (MR.db is there, empty, as the project's creation leaves
// it), and a rollback leaves no number behind, so that the next registration is number 1 again.
TEST_F(FirstRegistrationTest, CutShortItLeavesNoEntryNoLogAndNoNumber) {
  const project_state before{{}, "", std::nullopt};
  const std::string count_file = root_ + "/count", store_file = root_ + "/stores";
  const std::string shims = preload_list({"fault_shim.so", "store_shim.so"});
  created_project();
  const run_result clean = first_registration(
      {{"LD_PRELOAD", shims}, {"TQFAULT_COUNT", count_file}, {"TQSTORE_COUNT", store_file}});
  ASSERT_EQ(0, clean.status) << clean.err;
  ASSERT_EQ("1\n", read_file(mr_ + "/MRNUMBER"));
  const project_state after = settled_state(GDBM_WRCREAT);
  const long writes = std::stol(read_file(count_file));
  const long stores = std::stol(read_file(store_file));
  ASSERT_LT(1, stores);
  std::vector<env_changes> faults;
  for (long at = 1; at <= writes; ++at)
    for (const char* mode : {"enospc", "kill"})
      faults.push_back({{"TQFAULT_AT", std::to_string(at)}, {"TQFAULT_MODE", mode}});
  for (long at = 1; at <= stores; ++at) faults.push_back({{"TQSTORE_KILL_AT", std::to_string(at)}});
  faults.push_back({{"TQSTORE_CLOSE_FAIL", "1"}});
  for (env_changes fault : faults) {
    std::string trace;
    for (const auto& [name, value] : fault) trace += name + "=" + *value + " ";
    SCOPED_TRACE(trace);
    created_project();
    fault["LD_PRELOAD"] = shims;
    const run_result r = first_registration(fault);
    const project_state now = settled_state(GDBM_WRCREAT);
    if (r.status == 0) {
      EXPECT_TRUE(now == after) << "acknowledged but not whole";
    } else if (r.status == 128 + SIGKILL) {
      EXPECT_TRUE(now == before || now == after) << "half a registration";
    } else {
      EXPECT_EQ(36, r.status) << r.err;
      EXPECT_TRUE(now == before) << "a failed registration left something: " << r.err;
      EXPECT_EQ(std::nullopt, file_text(mr_ + "/MRNUMBER")) << "a number without its entry";
    }
  }
}
