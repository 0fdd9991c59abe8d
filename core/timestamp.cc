/*
 * Formats a moment as local time in one of two field orders. The variants without an argument take
 * the present moment, and the trace puts the year-first form before its text.
 */
#include "timestamp.h"

#include <cstdio>
#include <cstdlib>

namespace {
std::string format(std::time_t when, bool year_first) {
  struct tm t;
  localtime_r(&when, &t);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 become 26 and 1.
  const int year = t.tm_year % 100, month = t.tm_mon + 1, day = t.tm_mday;
  if (year_first)
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d", year, month, day, t.tm_hour,
                  t.tm_min, t.tm_sec);
  else
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d", month, day, year, t.tm_hour,
                  t.tm_min, t.tm_sec);
  return buf;
}
}  // namespace

std::string timestamp_mdy_at(std::time_t when) { return format(when, false); }
std::string timestamp_ymd_at(std::time_t when) { return format(when, true); }
std::string timestamp_mdy() { return timestamp_mdy_at(std::time(nullptr)); }
std::string timestamp_ymd() { return timestamp_ymd_at(std::time(nullptr)); }

void trace_timing(const char* text) {
  // The environment is read once, at the first call.
  static const bool enabled = std::getenv("KX_TIMINGS") != nullptr;
  if (enabled) std::fprintf(stderr, "%s %s\n", timestamp_ymd().c_str(), text);
}
