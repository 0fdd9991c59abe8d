/*
 * Gives command-line programs their shared groundwork: usage and error messages, text conversion,
 * checked allocation, version and name checks, and the project's alias lookup. The text functions
 * work on their arguments alone and keep nothing between calls. Failed allocations, through the
 * malloc wrappers or operator new, all end in out_of_space, which exits the process, so callers
 * get no null to test. resolve_alias relies on master_path being set beforehand and moves the
 * current directory while it reads, restoring it on each way out.
 */
#include "util.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "paths.h"
#include "project.h"
#include "status.h"
#include "stdout_check.h"
#include "text_lines.h"

// Hands the status back so that a caller can print and return in one statement. The format must
// bring its own newline.
int report(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  return status;
}

namespace {

[[noreturn]] void out_of_space(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::exit(EXIT_FAILED);
}

// Containers and strings allocate through operator new: give them the wrappers' outcome.
struct new_handler_installer {
  // The static object below runs this before main. The handler must not return: operator new would
  // call it again and retry the same allocation.
  new_handler_installer() {
    std::set_new_handler([] { out_of_space("Out of space in malloc()"); });
  }
} install_new_handler;

}  // namespace

void check_usage(int argc, char** argv, const char* usage, int status) {
  check_stdout_at_exit();  // every program starts here
  // "--help" is the platform's usual spelling of the same request.
  const bool help =
      argc == 2 && (std::strcmp(argv[1], "-help") == 0 || std::strcmp(argv[1], "--help") == 0);
  // A help request with status 0 goes on to print the usage and exits with 0.
  if (status == 0 && !help) return;
  print_usage(argc > 0 ? argv[0] : "", usage);
  std::exit(status);
}

void print_usage(const char* program, const char* usage) {
  std::fprintf(stderr, "Syntax: %s %s\n", program,
               *usage ? usage : "** There are no parameters to this command **");
}

int is_short_number(const char* text) {
  std::size_t n = 0;
  for (; text[n]; ++n)
    if (text[n] < '0' || text[n] > '9') return 0;
  // Up to five digits pass, so the largest accepted value, 99999, always fits an int.
  return n < 6;
}

int word_in_list(const std::string& list, const std::string& word) {
  if (word.empty()) return 0;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    std::size_t end = list.find(' ', i);
    if (end == std::string::npos) end = list.size();
    // The whole word must match: "ab" is not found in "abc abd". The test end > i skips the empty
    // piece left by trailing blanks.
    if (end > i && list.compare(i, end - i, word) == 0) return 1;
    i = end;
  }
  return 0;
}

std::string escape_newlines(const std::string& text) {
  if (text.find('\n') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string unescape_newlines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string& decode_web_text(std::string& text) {
  std::size_t start = 0;
  // Text that opens with "<!" but has no newline has no end to its header, so it is returned
  // untouched.
  if (text.compare(0, 2, "<!") == 0) {
    std::size_t nl = text.find('\n');
    if (nl == std::string::npos) return text;
    start = nl + 1;
  }
  std::string out;
  out.reserve(text.size() - start);
  const std::size_t n = text.size();
  for (std::size_t i = start; i < n;) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    // A final ampersand has no partner; the pair step at the bottom would append the string's
    // terminator after it.
    if (i + 1 == n) {
      out += text[i++];
      continue;
    }
    if (text[i + 1] == '#' && i + 3 < n) {
      char decoded = 0;
      const char a = text[i + 2], b = text[i + 3];
      if (a == '3' && b == '2') decoded = ' ';
      if (a == '3' && b == '4') decoded = '"';
      if (a == '3' && b == '9') decoded = '\'';
      if (a == '6' && b == '0') decoded = '<';
      if (a == '6' && b == '2') decoded = '>';
      if (a == '9' && b == '6') decoded = '`';
      if (decoded) {
        out += decoded;
        i += 4;
        continue;
      }
    }
    // Any other ampersand takes the next character with it, so "&&#32" stays as it is.
    out += text[i];
    out += text[i + 1];
    i += 2;
  }
  text = out;
  return text;
}

void set_tmpdir(const char* directory) {
  if (directory) setenv("TMPDIR", directory, 1);
}

void* xmalloc(std::size_t size) {
  // malloc(0) may return null, which would pass for exhausted memory, so at least one byte is
  // requested. The other wrappers raise a zero size for the same reason.
  void* p = std::malloc(size ? size : 1);
  if (!p) out_of_space("Out of space in malloc()");
  return p;
}

void* xcalloc(std::size_t count, std::size_t size) {
  void* p = std::calloc(count ? count : 1, size ? size : 1);
  if (!p) out_of_space("Out of space in calloc()");
  return p;
}

void* xrealloc(void* block, std::size_t size) {
  void* p = std::realloc(block, size ? size : 1);
  if (!p) out_of_space("Can't realloc()");
  return p;
}

char* xstrdup(const char* text) {
  char* p = strdup(text);
  if (!p) out_of_space("Out of space in strdup()");
  return p;
}

void xfree(void* block) { std::free(block); }

std::string escape_shell_chars(const std::string& text) {
  if (text.find_first_of("\"$\\") == std::string::npos) return text;
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

namespace {
// A component's leading decimal value; one that does not begin with a digit counts as 0.
long long component_value(const char* p) {
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Clamping at every digit keeps the next multiplication within long long however long the
    // digits run.
    if (v > INT_MAX) v = INT_MAX;
  }
  return v;
}
}  // namespace

// Compares component by component as numbers, so "1.10" is above "1.9" (10 - 9 gives 1). When all
// shared components are equal the version with fewer is lower: "1.2" against "1.2.0" gives -1.
// Text after a component's digits is ignored, so "1.2b" equals "1.2".
int compare_versions(const char* a, const char* b) {
  for (;;) {
    const long long va = component_value(a), vb = component_value(b);
    if (va != vb) {
      const long long d = va - vb;
      return d > INT_MAX ? INT_MAX : d < INT_MIN ? INT_MIN : static_cast<int>(d);
    }
    const char* da = std::strchr(a, '.');
    const char* db = std::strchr(b, '.');
    if (!da && !db) return 0;
    if (!da) return -1;
    if (!db) return 1;
    a = da + 1;
    b = db + 1;
  }
}

int count_dots(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '.';
  return n;
}

// No dots count as even: "1" and "1.2.3" give 1, "1.2" gives 0.
int has_even_dot_count(const std::string& text) { return count_dots(text) % 2 == 0; }

int ask_yes_no(const char* prompt) {
  for (;;) {
    std::printf("%s", prompt);
    std::fflush(stdout);
    int c;
    do c = std::getchar();
    while (c != EOF && std::isspace(c));
    if (c == EOF) return 0;
    std::string word;
    while (c != EOF && !std::isspace(c)) {
      // The excess of an overlong word is still read, only not stored; otherwise its tail would be
      // taken as the next answer.
      if (word.size() < 511) word += static_cast<char>(c);
      c = std::getchar();
    }
    if (word[0] == 'n' || word[0] == 'N') return 0;
    if (word[0] == 'y' || word[0] == 'Y') return 1;
    std::printf("Please respond with 'y' or 'n'\n\n");
    std::fflush(stdout);
  }
}

void to_upper_in_place(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

// Returns 0 for a usable name, 7 for a bad length and 8 for a bad character. The length is tested
// first; 260 characters still pass.
int check_name_chars(const std::string& name) {
  if (name.empty() || name.size() > 260) return 7;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '-' || c == '+' || c == '=';
    if (!ok) return 8;
  }
  return 0;
}

int is_unusable_name(const std::string& name) {
  // The empty name already fails the first test, so name[0] is a real character here.
  return check_name_chars(name) != 0 || (name[0] >= '0' && name[0] <= '9');
}

std::optional<std::string> resolve_alias(const std::string& name) {
  // Names that fail the check come back unchanged, without the Alias file being looked at.
  if (is_unusable_name(name)) return name;
  push_dir(master_path);
  if (!file_exists("Alias")) {
    pop_dir();
    return name;
  }
  unique_file f = unique_file::open("Alias", "r");
  if (!f) {
    std::fprintf(stderr, "%s\n", "Could not open alias database");
    pop_dir();
    return std::nullopt;
  }
  std::string all, line;
  while (read_line(f.get(), &line)) all += line + "\n";
  f.reset();
  pop_dir();
  const std::vector<std::string> words = split_words(all);
  // Words are taken in pairs over the whole file, the result first and the name it replaces
  // second: with "printer lp", the name "lp" gives "printer". The first matching pair wins, an odd
  // last word is ignored, and the result is not looked up again.
  for (std::size_t i = 0; i + 1 < words.size(); i += 2)
    if (words[i + 1] == name) return words[i];
  return name;
}

int globals_equal() {
  static const int first = 0, second = 0;
  return first == second;
}

void spare_hook() {}

std::string format_text(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) return std::string();
  // The count leaves out the terminator, so 255 characters fit the buffer and 256 need the second
  // pass.
  if (n < static_cast<int>(sizeof small)) return std::string(small, n);
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  // The first vsnprintf used up the argument list, so it must be started afresh.
  va_start(args, fmt);
  std::vsnprintf(&text[0], text.size(), fmt, args);
  va_end(args);
  // Drops the extra byte that held the terminator.
  text.resize(n);
  return text;
}
