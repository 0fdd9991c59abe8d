#include "report_dates.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <ctime>

namespace {

const int kCumulativeDays[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// One number as "%d" reads it: white space, an optional sign, digits. Held at the int range's
// end when it is longer. Returns whether digits were read; `p` moves past them.
bool read_number(const char*& p, int* value) {
  const char* q = p;
  while (std::isspace(static_cast<unsigned char>(*q))) ++q;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
  std::int64_t n = 0;
  for (; std::isdigit(static_cast<unsigned char>(*q)); ++q)
    if (n <= INT_MAX) n = n * 10 + (*q - '0');
  if (negative) n = -n;
  *value = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
  p = q;
  return true;
}

}  // namespace

int report_year(int year) {
  if (year < 77) return year + 100;
  if (year >= 1900) return year - 1900;
  return year;
}

date_parts read_date_text(const char* text, bool with_hour) {
  date_parts d;
  const char* p = text;
  if (!read_number(p, &d.month) || *p++ != '/') return d;
  if (!read_number(p, &d.day) || *p++ != '/') return d;
  if (!read_number(p, &d.year)) return d;
  d.year = report_year(d.year);
  if (with_hour) read_number(p, &d.hour);
  return d;
}

std::optional<int> date_value(const date_parts& d) {
  const std::int64_t v = static_cast<std::int64_t>(d.year) * 1000000 +
                         static_cast<std::int64_t>(d.month) * 10000 +
                         static_cast<std::int64_t>(d.day) * 100 + d.hour;
  if (v > INT_MAX || v < INT_MIN) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<int> date_literal_value(const std::string& text) {
  // The scanner gives only digits, slashes and one colon: month/day/year[:hour].
  date_parts d;
  const char* p = text.c_str();
  if (!read_number(p, &d.month) || *p++ != '/' || !read_number(p, &d.day) || *p++ != '/' ||
      !read_number(p, &d.year))
    return std::nullopt;
  d.year = report_year(d.year);
  if (*p == ':' && !read_number(++p, &d.hour)) return std::nullopt;
  // A number held at the range's end does not fit either.
  for (int n : {d.month, d.day, d.hour})
    if (n == INT_MAX) return std::nullopt;
  return date_value(d);
}

int date_to_hours(int month, int day, int year, int hour) {
  const int y = year - 77;
  const int leap = (year % 4 == 0 && month > 2) ? 1 : 0;
  const int before = (month >= 0 && month <= 12) ? kCumulativeDays[month] : 0;
  // Wraps like the 32-bit arithmetic it stands for rather than overflowing.
  const std::int64_t days = static_cast<std::int64_t>(before) + 365LL * y + y / 4 + leap + day;
  return static_cast<int>(static_cast<std::uint32_t>(days * 24 + hour));
}

int hours_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return date_to_hours(local.tm_mon + 1, local.tm_mday, local.tm_year, local.tm_hour);
}
