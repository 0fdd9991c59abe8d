// The listing's layout: the stored row of a selected entry, where its columns begin, the header
// line, the printed row and the count line. tqReport's driver and the benchmark's floor both
// print through it, so that they make the same listing.
#pragma once

#include <string>
#include <string_view>

struct listing_layout {
  bool mail = false;  // mrm set: no latest-change column, titles decoded, no count line
  bool web = false;   // MRweb set: the urgent marker
};

// What a stored row shows of an entry. The texts are the caller's, which keeps them until the
// row is made.
struct listing_entry {
  int number = 0;
  int priority = 0;
  std::string_view registration;  // the registration line
  std::string_view state;
  std::string_view latest;  // the latest history line; not shown in the mail layout
  std::string_view title;
  bool urgent = false;  // the marker is shown in the web layout only
};

// The stored row, without its newline: the columns that print_listing_row takes apart.
std::string listing_row(const listing_layout& how, const listing_entry& entry);

// The header line for a By column of the given width.
void print_listing_header(const listing_layout& how, int by_width);
// The printf format of a printed row for the By width; made once for the page.
std::string listing_row_format(const listing_layout& how, int by_width);
// Prints one stored row (with its newline) in the row format.
void print_listing_row(const listing_layout& how, const std::string& row_format,
                       const std::string& row);
// The count line after the rows; the mail layout has none.
void print_listing_count(const listing_layout& how, int printed);
