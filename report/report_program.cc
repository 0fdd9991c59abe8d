#include "report_program.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pattern_cost.h"
#include "project.h"

int nocase_flag = 0;
int current_entry = 0;

namespace {

std::vector<report_value> value_stack;
std::deque<report_value> constants;  // a deque: a constant's text stays where it is
std::deque<std::string> constant_texts;
std::deque<std::string> scratch_texts;

bool is_text(int type) { return type == TYPE_TEXT || type == TYPE_ENUM; }

report_value truth(bool value) {
  report_value v;
  v.type = TYPE_INT;
  v.present = 1;
  v.number = value ? 1 : 0;
  return v;
}

// A contains pattern compiled once for the run: the result is the same for every entry. The
// GNU matcher's own interface, so that several patterns can stay compiled at once; it compiles
// and searches exactly as re_comp and re_exec do (default syntax, anchors at newlines).
// A pattern without any of the default syntax's special characters matches exactly where its
// bytes occur (the program never sets a locale, so the matcher works on bytes), so it is
// searched for as plain text; folded by nocase, as ASCII letters of either case.
struct compiled_pattern {
  enum kind_type { REJECTED, REGEX, LITERAL, LITERAL_NOCASE } kind = REJECTED;
  re_pattern_buffer buffer{};
  std::string needle;
  compiled_pattern() = default;
  compiled_pattern(const compiled_pattern&) = delete;
  compiled_pattern& operator=(const compiled_pattern&) = delete;
  ~compiled_pattern() {
    if (kind == REGEX) regfree(&buffer);  // frees the fastmap too
  }
};
std::map<std::pair<std::string, bool>, compiled_pattern> patterns;

// What the run's patterns may cost the matcher to compile, all together: a web user writes
// them, and the scan holds the database lock. A pattern of ordinary use costs kilobytes; one
// that would take the rest is refused like one the matcher rejects, before it is compiled.
constexpr double PATTERN_COMPILE_BUDGET = 64.0 * 1024 * 1024;
double pattern_budget_left = PATTERN_COMPILE_BUDGET;

const compiled_pattern& compile(const std::string& pattern, bool fold) {
  auto found = patterns.find({pattern, fold});
  if (found != patterns.end()) return found->second;
  compiled_pattern& c = patterns[{pattern, fold}];
  if (pattern.find_first_of(".*+?[]^$\\") == std::string::npos) {
    c.kind = fold ? compiled_pattern::LITERAL_NOCASE : compiled_pattern::LITERAL;
    c.needle = pattern;
    return c;
  }
  const pattern_plan plan =
      plan_pattern(fold ? fold_pattern_case(pattern) : pattern, pattern_budget_left);
  if (plan.malformed || plan.bytes > pattern_budget_left) return c;  // stays REJECTED
  pattern_budget_left -= plan.bytes;
  c.buffer.fastmap = static_cast<char*>(std::malloc(256));
  const char* error = re_compile_pattern(plan.text.c_str(), plan.text.size(), &c.buffer);
  if (error) {
    regfree(&c.buffer);
  } else {
    c.kind = compiled_pattern::REGEX;
  }
  return c;
}

// Whether the needle's bytes occur in text[0, n). Sixteen places at a time are tested for the
// needle's first and last byte at once, and only the places where both are found are compared
// whole: this runs at several times the speed of glibc's memmem or a search for the first byte,
// which in text stops at nearly every word.
bool contains_bytes(const char* text, std::size_t n, const std::string& needle) {
  const std::size_t m = needle.size();
  if (m == 0) return true;
  if (m > n) return false;
  if (m == 1) return std::memchr(text, needle[0], n) != nullptr;
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[m - 1]);
  for (; at + m - 1 + 16 <= n; at += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + m - 1));
    unsigned both = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last))));
    for (; both != 0; both &= both - 1) {
      const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(both));
      if (std::memcmp(text + place + 1, needle.data() + 1, m - 2) == 0) return true;
    }
  }
#endif
  return memmem(text + at, n - at, needle.data(), m) != nullptr;
}

bool matches(const compiled_pattern& c, const char* text) {
  switch (c.kind) {
    case compiled_pattern::LITERAL:
      return contains_bytes(text, std::strlen(text), c.needle);
    case compiled_pattern::LITERAL_NOCASE:
      return strcasestr(text, c.needle.c_str()) != nullptr;
    case compiled_pattern::REGEX: {
      const int length = static_cast<int>(std::strlen(text));
      return bounded_search(const_cast<re_pattern_buffer*>(&c.buffer), text, length) >= 0;
    }
    case compiled_pattern::REJECTED:
      break;
  }
  return false;  // a pattern the matcher rejects matches nothing
}

enum relation { GREATER, GREATER_EQUAL, LESS, LESS_EQUAL, NOT_EQUAL, EQUAL };

bool holds(relation r, int order) {
  switch (r) {
    case GREATER:
      return order > 0;
    case GREATER_EQUAL:
      return order >= 0;
    case LESS:
      return order < 0;
    case LESS_EQUAL:
      return order <= 0;
    case NOT_EQUAL:
      return order != 0;
    case EQUAL:
      return order == 0;
  }
  return false;
}

template <typename T>
int order_of(T left, T right) {
  return left < right ? -1 : (right < left ? 1 : 0);
}

void compare(relation r) {
  report_value right = pop_value();
  report_value left = pop_value();
  coerce_numeric(left, right);
  bool result = false;
  if (left.present && right.present) {
    if (left.type == TYPE_INT) {
      result = holds(r, order_of(left.number, right.type == TYPE_INT ? right.number : 0));
    } else if (left.type == TYPE_FLOAT) {
      result = holds(r, order_of(left.real, right.type == TYPE_FLOAT ? right.real : 0.0));
    } else if (is_text(left.type)) {
      // A text that refers to nothing (the summary of an entry without a title) never compares.
      if (left.text && right.text) result = holds(r, std::strcmp(left.text, right.text));
    }
  }
  push_value(truth(result));
}

}  // namespace

std::unique_ptr<report_program> new_program() { return std::make_unique<report_program>(); }

void append_op(report_program& program, step_operation operation, int argument) {
  program.steps.push_back(report_step{operation, argument});
}

bool program_uses(const report_program& program, step_operation operation) {
  for (const report_step& s : program.steps)
    if (s.operation == operation) return true;
  return false;
}

void push_value(const report_value& value) { value_stack.push_back(value); }

report_value pop_value() {
  if (value_stack.empty()) {
    // A program that the parser builds never gets here.
    std::fputs("Stack underflow\n", stderr);
    std::exit(1);
  }
  report_value v = value_stack.back();
  value_stack.pop_back();
  return v;
}

std::size_t stack_depth() { return value_stack.size(); }

int make_constant(const report_value& value) {
  report_value c = value;
  c.present = 1;
  c.temporary = 0;
  c.constant = static_cast<int>(constants.size());
  if (is_text(c.type)) {
    constant_texts.emplace_back(value.text ? value.text : "");
    c.text = constant_texts.back().c_str();
  }
  constants.push_back(c);
  return c.constant;
}

int make_int_constant(int number) {
  report_value v;
  v.type = TYPE_INT;
  v.number = number;
  return make_constant(v);
}

int make_text_constant(const std::string& text) {
  report_value v;
  v.type = TYPE_TEXT;
  v.text = text.c_str();
  return make_constant(v);
}

const report_value& constant_at(int index) { return constants.at(index); }

void free_constants() {
  constants.clear();
  constant_texts.clear();
  patterns.clear();
  pattern_budget_left = PATTERN_COMPILE_BUDGET;
  reset_match_budget();
}

const char* keep_scratch_text(std::string text) {
  scratch_texts.push_back(std::move(text));
  return scratch_texts.back().c_str();
}

void clear_scratch_texts() { scratch_texts.clear(); }

report_value run_program(const report_program& program) {
  for (const report_step& s : program.steps) s.operation(s.argument);
  return pop_value();
}

void step_push_constant(int constant) {
  // The constant itself: a float comparison converts it once, for every later entry.
  push_value(constants.at(constant));
}

void coerce_numeric(report_value& left, report_value& right) {
  if (left.type == right.type) return;
  if (left.type == TYPE_INT) {
    left.real = left.number;
    left.type = TYPE_FLOAT;
  } else if (left.type == TYPE_FLOAT) {
    right.real = right.number;
    right.type = TYPE_FLOAT;
  } else {
    return;
  }
  // Constants keep the change, as the stack holds the constant itself.
  for (report_value* v : {&left, &right})
    if (v->constant >= 0) constants.at(v->constant) = *v;
}

void op_greater(int) { compare(GREATER); }
void op_greater_equal(int) { compare(GREATER_EQUAL); }
void op_less(int) { compare(LESS); }
void op_less_equal(int) { compare(LESS_EQUAL); }
void op_not_equal(int) { compare(NOT_EQUAL); }
void op_equal(int) { compare(EQUAL); }

std::string fold_pattern_case(const std::string& pattern) {
  std::string folded;
  folded.reserve(pattern.size() * 4);
  for (const char c : pattern) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalpha(u)) {
      folded += '[';
      folded += static_cast<char>(std::tolower(u));
      folded += static_cast<char>(std::toupper(u));
      folded += ']';
    } else {
      folded += c;
    }
  }
  return folded;
}

void op_contains(int) {
  const report_value pattern = pop_value();
  const report_value text = pop_value();
  const std::string written = pattern.text ? pattern.text : "";
  // A pattern written with a bracket expression is used as written; a folded one holds one.
  const bool fold = nocase_flag && written.find('[') == std::string::npos;
  bool result = false;
  if (pattern.present && text.present && text.text)
    result = matches(compile(written, fold), text.text);
  push_value(truth(result));
}

void op_is_empty(int) { push_value(truth(!pop_value().present)); }

void op_and(int) {
  const report_value right = pop_value();
  const report_value left = pop_value();
  push_value(truth(left.present && right.present && left.number != 0 && right.number != 0));
}

void op_or(int) {
  const report_value right = pop_value();
  const report_value left = pop_value();
  push_value(truth(left.present && right.present && (left.number != 0 || right.number != 0)));
}

void op_not(int) {
  const report_value operand = pop_value();
  push_value(truth(operand.present && operand.number == 0));
}

void op_auto_update(int) {
  const report_value state = pop_value();
  const report_value result = pop_value();
  // Printed, not run: the caller decides whether to run it.
  if (result.number != 0)
    std::printf("tqMove %d %s 'automatic update'\n", current_entry, state.text ? state.text : "");
  push_value(result);
}
