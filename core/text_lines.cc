/*
 * Owns C streams and cuts text into lines and words. Lines are read a character at a time, so a
 * line may have any length unless the caller sets a piece size.
 */
#include "text_lines.h"

unique_file& unique_file::operator=(unique_file&& o) noexcept {
  // Without this test, assigning an object to itself would close the stream it is meant to keep.
  if (this != &o) {
    reset();
    f_ = o.f_;
    o.f_ = nullptr;
  }
  return *this;
}

unique_file unique_file::open(const std::string& path, const char* mode) {
  return unique_file(std::fopen(path.c_str(), mode));
}

int unique_file::reset() {
  if (!f_) return 0;
  const int r = std::fclose(f_);
  f_ = nullptr;
  return r;
}

bool read_line(std::FILE* in, std::string* line, std::size_t piece, bool* had_newline) {
  line->clear();
  bool newline = false;
  int c;
  while ((c = getc_unlocked(in)) != EOF) {
    if (c == '\n') {
      newline = true;
      break;
    }
    line->push_back(static_cast<char>(c));
    // With a piece size of 4, "abcd" and its newline come back as one line, while "abcdef" comes
    // back as "abcd" and then "ef". The character looked at in advance is put back unless it is
    // the newline.
    if (piece && line->size() == piece) {
      // A line of exactly one piece still ends here, not with an empty piece after it.
      const int next = getc_unlocked(in);
      if (next == '\n')
        newline = true;
      else if (next != EOF)
        ungetc(next, in);
      break;
    }
  }
  // An empty line still returns true, and so does a last line without a newline; only the end of
  // input with nothing read returns false.
  if (c == EOF && line->empty() && !newline) {
    if (had_newline) *had_newline = false;
    return false;
  }
  // A CR goes only together with its newline; one at the end of the input or where a piece is cut
  // belongs to the text.
  if (newline && !line->empty() && line->back() == '\r') line->pop_back();
  if (had_newline) *had_newline = newline;
  return true;
}

// Separators at either end add no words, and a text made up of separators gives an empty vector.
std::vector<std::string> split_words(const std::string& text, const char* separators) {
  std::vector<std::string> words;
  std::size_t i = text.find_first_not_of(separators);
  while (i != std::string::npos) {
    std::size_t end = text.find_first_of(separators, i);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(i, end - i));
    i = text.find_first_not_of(separators, end);
  }
  return words;
}
