/*
 * Evaluates a report's condition as postfix steps: each step pops the operands it needs from the
 * run's value stack and pushes one result, and evaluate_condition takes the value left at the end.
 * Constants, compiled patterns and both budgets stay in the run's condition state from entry to
 * entry until free_constants, while scratch texts go with clear_scratch_texts. Comparisons,
 * contains, and, or and not all give false when an operand is absent. An empty stack raises a flag
 * that ends the evaluation.
 */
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
#include "report_run.h"

// Only REGEX still owns matcher memory here: the literal kinds never fill the buffer, and compile
// has already freed it after a failed compilation.
compiled_pattern::~compiled_pattern() {
  if (kind == REGEX) regfree(&buffer);  // frees the fastmap too
}

namespace {

bool is_text(int type) { return type == TYPE_TEXT || type == TYPE_ENUM; }

report_value truth(bool value) {
  report_value v;
  v.type = TYPE_INT;
  v.present = 1;
  v.number = value ? 1 : 0;
  return v;
}

// Looks the pattern up by its text and fold flag, and compiles it at the first use. The returned
// reference stays good while others are added, since a map does not move its elements.
const compiled_pattern& compile(condition_state& state, const std::string& pattern, bool fold) {
  auto& patterns = state.patterns;
  double& pattern_budget_left = state.pattern_budget_left;
  auto found = patterns.find({pattern, fold});
  if (found != patterns.end()) return found->second;
  // Inserted as REJECTED before any work, so that a refused pattern is remembered too and not
  // planned again for the next entry.
  compiled_pattern& c = patterns[{pattern, fold}];
  if (pattern.find_first_of(".*+?[]^$\\") == std::string::npos) {
    c.kind = fold ? compiled_pattern::LITERAL_NOCASE : compiled_pattern::LITERAL;
    c.needle = pattern;
    return c;
  }
  // The cost is that of the folded text, which is longer: "a.b" becomes "[aA].[bB]".
  const pattern_plan plan =
      plan_pattern(fold ? fold_pattern_case(pattern) : pattern, pattern_budget_left);
  if (plan.malformed || plan.bytes > pattern_budget_left) return c;  // stays REJECTED
  // Charged before compiling, and not given back if the matcher then reports an error.
  pattern_budget_left -= plan.bytes;
  // One byte for each possible first byte of a match; it comes from malloc because regfree
  // releases it with free.
  c.buffer.fastmap = static_cast<char*>(std::malloc(256));
  const char* error = re_compile_pattern(plan.text.c_str(), plan.text.size(), &c.buffer);
  if (error) {
    // The kind stays REJECTED, so the destructor will not free this buffer.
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
  // A single byte must not reach the block loop, where m - 2 would wrap around.
  if (m == 1) return std::memchr(text, needle[0], n) != nullptr;
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[m - 1]);
  // The tail load ends at at + m - 1 + 16, so this bound keeps both loads inside the text. With n
  // = 20 and m = 3 one round runs, reading up to byte 17, and the last four bytes are left to
  // memmem.
  for (; at + m - 1 + 16 <= n; at += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + m - 1));
    // Bit i is set when the first byte stands at at + i and the last byte at at + i + m - 1.
    unsigned both = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last))));
    // Each round clears the lowest set bit: binary 10100 gives places 2 and then 4.
    for (; both != 0; both &= both - 1) {
      const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(both));
      // Both end bytes are known to match, so only those between are compared; for m = 2 that is
      // none, and memcmp returns 0.
      if (std::memcmp(text + place + 1, needle.data() + 1, m - 2) == 0) return true;
    }
  }
#endif
  // Every place before at has been tested, so the search goes on from there; without SSE2 it
  // covers the whole text.
  return memmem(text + at, n - at, needle.data(), m) != nullptr;
}

// Only a REGEX search is handed the time budget, by reference, so that all patterns of the run
// share one allowance.
bool matches(const compiled_pattern& c, const char* text, long long& match_budget_left_us) {
  switch (c.kind) {
    case compiled_pattern::LITERAL:
      return contains_bytes(text, std::strlen(text), c.needle);
    case compiled_pattern::LITERAL_NOCASE:
      return strcasestr(text, c.needle.c_str()) != nullptr;
    case compiled_pattern::REGEX: {
      const int length = static_cast<int>(std::strlen(text));
      return bounded_search(const_cast<re_pattern_buffer*>(&c.buffer), text, length,
                            match_budget_left_us) >= 0;
    }
    case compiled_pattern::REJECTED:
      break;
  }
  return false;  // a pattern the matcher rejects matches nothing
}

enum relation { GREATER, GREATER_EQUAL, LESS, LESS_EQUAL, NOT_EQUAL, EQUAL };

// Looks only at the sign of order, as strcmp may return any magnitude.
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
  // Compares instead of subtracting, since the difference of two distant ints could overflow.
  return left < right ? -1 : (right < left ? 1 : 0);
}

// The right operand was pushed last and so comes off first. Types are matched before the branch on
// left.type, and a result is pushed in every case to keep the stack in step.
void compare(report_run& run, relation r) {
  report_value right = pop_value(run);
  report_value left = pop_value(run);
  coerce_numeric(run, left, right);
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
  push_value(run, truth(result));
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

// The value is copied but its text is only pointed to, so the text's owner must outlive the
// evaluation.
void push_value(report_run& run, const report_value& value) {
  run.condition.stack.push_back(value);
}

report_value pop_value(report_run& run) {
  std::vector<report_value>& stack = run.condition.stack;
  if (stack.empty()) {
    // The flag limits the message to one for each evaluation, even when a step pops two operands.
    if (!run.condition.underflow) std::fputs("Stack underflow\n", stderr);
    run.condition.underflow = true;
    report_value absent;
    absent.present = 0;
    return absent;
  }
  report_value v = stack.back();
  stack.pop_back();
  return v;
}

std::size_t stack_depth(const report_run& run) { return run.condition.stack.size(); }

int make_constant(report_run& run, const report_value& value) {
  std::deque<report_value>& constants = run.condition.constants;
  std::deque<std::string>& constant_texts = run.condition.constant_texts;
  // The caller's present, temporary and constant members are overwritten; the index is the table's
  // size before the append.
  report_value c = value;
  c.present = 1;
  c.temporary = 0;
  c.constant = static_cast<int>(constants.size());
  if (is_text(c.type)) {
    // A null text is stored as an empty one, so a text constant always has something to point to.
    constant_texts.emplace_back(value.text ? value.text : "");
    c.text = constant_texts.back().c_str();
  }
  constants.push_back(c);
  return c.constant;
}

int make_int_constant(report_run& run, int number) {
  report_value v;
  v.type = TYPE_INT;
  v.number = number;
  return make_constant(run, v);
}

int make_text_constant(report_run& run, const std::string& text) {
  report_value v;
  v.type = TYPE_TEXT;
  v.text = text.c_str();
  return make_constant(run, v);
}

const report_value& constant_at(const report_run& run, int index) {
  return run.condition.constants.at(index);
}

// Indexes held by program steps are void after this, so a program must not run again until its
// constants are made anew.
void free_constants(report_run& run) {
  condition_state& c = run.condition;
  c.constants.clear();
  c.constant_texts.clear();
  c.patterns.clear();
  c.pattern_budget_left = PATTERN_COMPILE_BUDGET;
  c.match_budget_left_us = MATCH_BUDGET_US;
}

// Appending to a deque moves no string, so pointers returned earlier for the same entry stay good.
const char* keep_scratch_text(report_run& run, std::string text) {
  run.condition.scratch_texts.push_back(std::move(text));
  return run.condition.scratch_texts.back().c_str();
}

void clear_scratch_texts(report_run& run) { run.condition.scratch_texts.clear(); }

condition_status evaluate_condition(report_run& run, const report_program& program,
                                    report_value* result) {
  condition_state& c = run.condition;
  c.underflow = false;
  for (const report_step& s : program.steps) {
    s.operation(run, s.argument);
    if (c.underflow) break;
  }
  const report_value left = pop_value(run);
  // The flag decides, not the pop: the step that underflowed may still have pushed a value.
  // Leftovers are cleared so that the next entry starts with an empty stack, and *result is left
  // untouched.
  if (c.underflow) {
    c.stack.clear();
    return condition_status::stack_underflow;
  }
  *result = left;
  return condition_status::ok;
}

void step_push_constant(report_run& run, int constant) {
  // The constant itself: a float comparison converts it once, for every later entry.
  push_value(run, run.condition.constants.at(constant));
}

// With a float field beside the constant 3, the constant turns into 3.0 in the table as well, so
// the next entry finds equal types and returns at once. Its number member keeps the 3.
void coerce_numeric(report_run& run, report_value& left, report_value& right) {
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
    if (v->constant >= 0) run.condition.constants.at(v->constant) = *v;
}

// In all six the left operand is the one pushed first: 5 and then 3 makes op_greater true.
void op_greater(report_run& run, int) { compare(run, GREATER); }
void op_greater_equal(report_run& run, int) { compare(run, GREATER_EQUAL); }
void op_less(report_run& run, int) { compare(run, LESS); }
void op_less_equal(report_run& run, int) { compare(run, LESS_EQUAL); }
void op_not_equal(report_run& run, int) { compare(run, NOT_EQUAL); }
void op_equal(report_run& run, int) { compare(run, EQUAL); }

// "a1" becomes "[aA]1". Letters inside a bracket expression would be wrapped as well and change
// its meaning, so op_contains does not fold such patterns.
std::string fold_pattern_case(const std::string& pattern) {
  std::string folded;
  folded.reserve(pattern.size() * 4);
  for (const char c : pattern) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The cast and the 0x80 test keep negative and non-ASCII bytes away from isalpha.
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

void op_contains(report_run& run, int) {
  const report_value pattern = pop_value(run);
  const report_value text = pop_value(run);
  // A null pattern text reads as empty, and an empty pattern is found in any present text.
  const std::string written = pattern.text ? pattern.text : "";
  // A pattern written with a bracket expression is used as written; a folded one holds one.
  const bool fold = run.settings.nocase && written.find('[') == std::string::npos;
  bool result = false;
  if (pattern.present && text.present && text.text)
    result = matches(compile(run.condition, written, fold), text.text,
                     run.condition.match_budget_left_us);
  push_value(run, truth(result));
}

// Tests presence alone: a text that is present but has no characters gives false.
void op_is_empty(report_run& run, int) { push_value(run, truth(!pop_value(run).present)); }

void op_and(report_run& run, int) {
  const report_value right = pop_value(run);
  const report_value left = pop_value(run);
  push_value(run, truth(left.present && right.present && left.number != 0 && right.number != 0));
}

// Both operands must be present here too, as in op_and.
void op_or(report_run& run, int) {
  const report_value right = pop_value(run);
  const report_value left = pop_value(run);
  push_value(run, truth(left.present && right.present && (left.number != 0 || right.number != 0)));
}

// An absent operand gives false, not true.
void op_not(report_run& run, int) {
  const report_value operand = pop_value(run);
  push_value(run, truth(operand.present && operand.number == 0));
}

// Takes the state from the top and the condition's result from beneath it, then puts the result
// back unchanged, so the selection of the entry is not affected.
void op_auto_update(report_run& run, int) {
  const report_value state = pop_value(run);
  const report_value result = pop_value(run);
  // Printed, not run: the caller decides whether to run it.
  if (result.number != 0)
    std::printf("tqMove %d %s 'automatic update'\n", run.entry.number,
                state.text ? state.text : "");
  push_value(run, result);
}
