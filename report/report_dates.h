// Dates of the report language: reading date texts, date values and the hour count of an age.
#pragma once

#include <optional>
#include <string>

// A date as one integer: year * 1000000 + month * 10000 + day * 100 + hour, so that date values
// compare as plain integers. Years are counted from 1900 (see report_year).
struct date_parts {
  int month = 0, day = 0, year = 0, hour = 0;
};

// Time stamps keep two digits of the year: a year below 77 is 100 plus the year (2000 on), a
// year of 1900 or more is the year minus 1900. Without this every entry stamped since 2000
// would order before 1999 and age a century.
int report_year(int year);

// Reads "month/day/year" and, with the hour, white space and a fourth number, as the readers
// read a date text from its start: each number an optional sign and digits after optional white
// space; what cannot be read stays 0. The year is adjusted only when it was read.
date_parts read_date_text(const char* text, bool with_hour);

// The date value of the parts; nullopt when it does not fit 32 bits.
std::optional<int> date_value(const date_parts& parts);

// A date literal (month/day/year or month/day/year:hour): its date value, nullopt when it does
// not fit.
std::optional<int> date_literal_value(const std::string& text);

// Hours from the start of 1 January 1977 to that moment; years counted from 1900. A month
// outside 0 to 12 counts no days before it.
int date_to_hours(int month, int day, int year, int hour);

// The current local moment as date_to_hours counts it.
int hours_now();
