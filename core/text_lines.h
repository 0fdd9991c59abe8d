// Reading text files line by line as the project files are read.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The piece size in which project files (Schema, Life.cycle, Groups, ...) are read: a longer
// line is taken as several lines of this many characters.
constexpr std::size_t PROJECT_LINE_PIECE = 2047;

// Reads the next line into `line` without its newline (and without a CR before it). With a
// piece size, a longer line comes back in pieces of that many characters. `had_newline` tells
// whether the line ended with a newline. Returns false at the end of input with nothing read.
bool read_line(std::FILE* in, std::string* line, std::size_t piece = 0,
               bool* had_newline = nullptr);

// Owns a FILE*; closes it on every path.
class unique_file {
 public:
  unique_file() = default;
  explicit unique_file(std::FILE* f) : f_(f) {}
  unique_file(unique_file&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
  unique_file& operator=(unique_file&& o) noexcept;
  unique_file(const unique_file&) = delete;
  unique_file& operator=(const unique_file&) = delete;
  ~unique_file() { reset(); }
  static unique_file open(const std::string& path, const char* mode);
  std::FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  // Closes and returns fclose's result (0 when nothing was open).
  int reset();

 private:
  std::FILE* f_ = nullptr;
};

// Splits at runs of the given separators; empty words are not produced.
std::vector<std::string> split_words(const std::string& text,
                                     const char* separators = " \t\n\r\f\v");
