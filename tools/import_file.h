// The import file: records of a "|"-separated header line, description lines and "_EOF_".
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The header's fields in order, empty fields skipped (two "|" in a row, or one at the start,
// count as one separator), at most five: the extra word, the priority, the submitter, the
// title and the further assignees.
constexpr std::size_t IMPORT_FIELDS_NEEDED = 4;
std::vector<std::string> split_import_header(const std::string& line);

// The words that an unquoted field gives a child's command line: the field split at runs of
// blanks and tabs, so that " 3 " is the priority 3 and "bob " the user bob.
std::vector<std::string> command_words(const std::string& field);

// The extra word as the register program takes it: each blank written as "__b".
std::string code_extra_word(const std::string& word);

// A backslash before each double quote. The children get their arguments as they are, so the
// import no longer needs it; kept for the web front end's texts.
std::string escape_quotes(const std::string& text);

// The installation directory of a project directory: the path cut before its first "/db/"
// (projects live in the db directory of an installation); nullopt when it has none.
std::optional<std::string> installation_of(const std::string& database);

// The new entry number of the register program's reply: the leading decimal digits of its
// third word (words separated by white space, line ends included); nullopt when the reply has
// fewer than three words or the third does not begin with a number above 0.
std::optional<int> registration_number(const std::string& reply);

// Reads the next header line without its newline (and a CR before it); false at the end of the
// file. A line read is counted into *lines_read when it is given.
bool read_import_header(std::FILE* in, std::string* line, long* lines_read = nullptr);

// Copies description lines from the import file to `out` unchanged, up to a line "_EOF_"
// (not copied) or the end of the file. A null `out`, or one that fails, still reads the whole
// description, so the next header is found. Returns false when a write failed. Every line
// read, the terminator too, is counted into *lines_read when it is given.
bool copy_description(std::FILE* in, std::FILE* out, long* lines_read = nullptr);

// Reads the rest of the file; true when it holds nothing but empty lines (a CR before a
// newline counts as nothing).
bool only_empty_lines_left(std::FILE* in);
