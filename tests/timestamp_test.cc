/*
 * Formats fixed local calendar times in both field orders and compares the whole strings, then
 * captures stderr to see what the timing trace prints and when its switch is read.
 */
#include "timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {
std::time_t local(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value makes mktime work out whether daylight saving applies; the 0 from the
  // initializer would claim standard time and could shift a summer time by an hour.
  t.tm_isdst = -1;
  return std::mktime(&t);
}
}  // namespace

TEST(Timestamps, BothFormsAreSeventeenCharactersWithTwoDigitFields) {
  const struct {
    std::time_t when;
    const char* mdy;
    const char* ymd;
  } cases[] = {
      {local(1999, 12, 31, 23, 59, 59), "12/31/99 23:59:59", "99/12/31 23:59:59"},
      {local(2000, 1, 1, 0, 0, 0), "01/01/00 00:00:00", "00/01/01 00:00:00"},
      {local(2007, 3, 5, 8, 7, 9), "03/05/07 08:07:09", "07/03/05 08:07:09"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mdy, timestamp_mdy_at(c.when));
    EXPECT_EQ(c.ymd, timestamp_ymd_at(c.when));
  }
  EXPECT_EQ(17u, timestamp_mdy().size());
  EXPECT_EQ(17u, timestamp_ymd().size());
}

TEST(Timestamps, TraceTimingPrintsOnlyWhileTheSwitchIsSet) {
  // Has to precede the first trace_timing call in the process, because the switch is read just
  // once.
  setenv("KX_TIMINGS", "", 1);
  testing::internal::CaptureStderr();
  trace_timing("step");
  const std::string err = testing::internal::GetCapturedStderr();
  // 17 characters of stamp, then a blank, four letters and the newline: 23.
  EXPECT_EQ(17u + 6u, err.size());
  EXPECT_EQ(" step\n", err.substr(17));
  unsetenv("KX_TIMINGS");
  testing::internal::CaptureStderr();
  trace_timing("again");  // the switch was read at the first call
  EXPECT_EQ(" again\n", testing::internal::GetCapturedStderr().substr(17));
}
