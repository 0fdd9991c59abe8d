/*
 * Runs tqEnums on a small Schema and checks that enumerations print last defined first, values in
 * written order.
 */
#include "harness.h"

TEST_F(ProjectTest, EnumsListsEveryEnumerationNewestFirst) {
  write_mr_file("Schema", "sev enum low medium high\ncolor enum red green\nsize sev\n");
  run_result r = run("tqEnums", {});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("color\n   red\n   green\n\nsev\n   low\n   medium\n   high\n\n", r.out);
  EXPECT_EQ("", r.err);
}
