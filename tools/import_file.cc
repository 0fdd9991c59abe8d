#include "import_file.h"

#include <climits>

#include "text_lines.h"
#include "transaction_log.h"

std::vector<std::string> split_import_header(const std::string& line) {
  std::vector<std::string> fields = split_words(line, "|");
  if (fields.size() > 5) fields.resize(5);
  return fields;
}

std::vector<std::string> command_words(const std::string& field) {
  return split_words(field, " \t");
}

std::string code_extra_word(const std::string& word) {
  std::string coded;
  for (char c : word) {
    if (c == ' ')
      coded += "__b";
    else
      coded.push_back(c);
  }
  return coded;
}

std::string escape_quotes(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::optional<std::string> installation_of(const std::string& database) {
  const std::size_t at = database.find("/db/");
  if (at == std::string::npos) return std::nullopt;
  // "/a/db/p" gives "/a"; a path ending in "/db" has no match.
  return database.substr(0, at);
}

std::optional<int> registration_number(const std::string& reply) {
  const std::vector<std::string> words = split_words(reply);
  if (words.size() < 3) return std::nullopt;
  const std::string& word = words[2];
  long long value = 0;
  std::size_t i = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    value = value * 10 + (word[i] - '0');
    // Tested after each digit, so value stays within ten times INT_MAX plus 9 and cannot overflow,
    // however long the word.
    if (value > INT_MAX) return std::nullopt;
  }
  // Text after the digits is ignored: "12," gives 12, while "x12" and "0" give nullopt.
  if (i == 0 || value < 1) return std::nullopt;
  return static_cast<int>(value);
}

bool read_import_header(std::FILE* in, std::string* line, long* lines_read) {
  if (!read_line(in, line)) return false;
  if (lines_read) ++*lines_read;
  return true;
}

// A description ends as the text of a logged registration does.
bool copy_description(std::FILE* in, std::FILE* out, long* lines_read) {
  return copy_record_text(in, out, TEXT_TO_EOF, lines_read);
}

bool only_empty_lines_left(std::FILE* in) {
  bool empty = true;
  for (std::string line; read_line(in, &line);) empty = empty && line.empty();
  return empty;
}
