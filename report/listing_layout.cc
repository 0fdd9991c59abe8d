#include "listing_layout.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "util.h"

namespace {

// Where the listing's columns begin in a stored row (after the cut of the key prefix): the entry
// number, priority and registration time stamp fill the first ROW_BY characters, then come the
// registering user, the state, the latest history line's time stamp (18 characters wide) and
// the title with the blank before it. A mail row has no latest-change column: its title begins
// where that column would.
constexpr std::size_t ROW_BY = 34;
constexpr std::size_t ROW_STATUS = 65;
constexpr std::size_t ROW_LATEST = 86;
constexpr std::size_t ROW_MAIL_TITLE = ROW_LATEST;
constexpr std::size_t ROW_TITLE = 104;

// Positions 0 on of a stored row; a row too short for a column shows it empty.
const char* from(const std::string& row, std::size_t offset) {
  return offset < row.size() ? row.c_str() + offset : "";
}

// The text as "%-<width>.<width>s " prints it: its bytes up to the first NUL, at most `width`
// of them, blanks after them to the width, and a blank.
void append_column(std::string& row, std::string_view text, std::size_t width) {
  const std::size_t shown = std::min({text.find('\0'), text.size(), width});
  row.append(text.data(), shown);
  row.append(width - shown + 1, ' ');
}

}  // namespace

std::string listing_row(const listing_layout& how, const listing_entry& entry) {
  std::string row = format_text("%8d %3d    ", entry.number, entry.priority);
  append_column(row, entry.registration, 28);
  row += "                    ";
  append_column(row, entry.state, 20);
  if (!how.mail) append_column(row, entry.latest, 18);
  row += entry.title;
  if (entry.urgent && how.web) row += " <URGENT> ";
  return row;
}

// The header and row formats are made at run time from the By width.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void print_listing_header(const listing_layout& how, int by_width) {
  const std::string header = format_text(
      how.mail
          ? "    Entry  Pri  Date     Time      %%-%d.%ds %%-%d.%ds Summary\n"
          : "    Entry  Pri  Date     Time      %%-%d.%ds %%-%d.%ds Lastdate Lasttime   Summary\n",
      by_width, by_width, 18, 18);
  std::printf(header.c_str(), "By", "Status");
}

void print_listing_row(const listing_layout& how, const std::string& row_format,
                       const std::string& row) {
  if (how.mail)
    std::printf(row_format.c_str(), row.c_str(), from(row, ROW_BY), from(row, ROW_STATUS),
                from(row, ROW_MAIL_TITLE));
  else
    std::printf(row_format.c_str(), row.c_str(), from(row, ROW_BY), from(row, ROW_STATUS),
                from(row, ROW_LATEST), from(row, ROW_TITLE));
}
#pragma GCC diagnostic pop

std::string listing_row_format(const listing_layout& how, int by_width) {
  return format_text(
      how.mail ? "%%34.34s %%-%d.%ds %%-%d.%ds %%s" : "%%34.34s %%-%d.%ds %%-%d.%ds %%18.18s %%s",
      by_width, by_width, 18, 18);
}

void print_listing_count(const listing_layout& how, int printed) {
  if (!how.mail) std::printf("Number of entries in this report: %d\n", printed);
}
