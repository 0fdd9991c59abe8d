#include "pattern_cost.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

#include "status.h"

// The matcher parses a pattern into a tree, lowers each group into an opening and a closing
// mark, links the tree's leaves into an automaton and gives every node the set of nodes it
// reaches without reading a byte (its epsilon closure). Two things make that explode:
//
// - "+" is built as the expression followed by a starred copy of it, so each "+" over an
//   expression that already holds one doubles it: "x" and 22 "+" take 3 GB;
// - closures chain through nodes that read nothing ("x*x*x*...", runs of groups, "\)\)\)"), so
//   their total grows with the square of the chain: 10,000 nested groups take 200 MB.
//
// This file builds the same tree and automaton, small (a few ints a node), and counts both.
// A pattern of ordinary use ("a.*b.*c", a date with twelve "+") costs a few kilobytes.

namespace {

// Bytes the matcher spends per tree node (the tree node, the automaton node, its successor
// and closure sets with their allocations), per member of a closure set (an index; the sets
// are kept twice when the pattern has a group or a back-reference), per pattern byte (its
// copy and the state table sized by it), and once (the automaton's tables).
constexpr double NODE_BYTES = 256;
constexpr double CLOSURE_MEMBER_BYTES = 12;  // an index, and room the set grew into
constexpr double PATTERN_BYTE_BYTES = 64;
constexpr double FIXED_BYTES = 16384;

// The matcher's parser recurses once per group level, as this one does.
constexpr int MAX_GROUP_NESTING = 1000;

enum node_kind : std::uint8_t {
  LEAF,    // reads a byte: a character, ".", a bracket, a class, a back-reference
  CONCAT,  // not an automaton node
  STAR,    // "*", and the starred copy of "+"
  ALT,     // "\|", and "?"
  MARK,    // a group's opening or closing mark
  ANCHOR,  // "^", "$", "\<", "\>", "\`", "\'", and the two halves of "\b" and "\B"
  END,     // the end of the pattern
};

bool reads_nothing(node_kind kind) {
  return kind == STAR || kind == ALT || kind == MARK || kind == ANCHOR;
}

struct node {
  node_kind kind;
  int left = -1, right = -1;  // children; -1 for none
  int first = -1;             // the automaton node where the subtree starts
  int next = -1;              // the automaton node after the subtree
};

enum token_kind {
  T_END,
  T_CHAR,  // a byte that stands for itself, a class such as "\w", ".", a bracket expression
  T_BACKREF,
  T_ANCHOR,
  T_WORD_EDGE,  // "\b" and "\B", built as two anchors under an alternation
  T_ALT,
  T_OPEN,
  T_CLOSE,
  T_STAR,
  T_PLUS,
  T_QUESTION,
  T_BROKEN,  // a trailing backslash or an unterminated bracket expression
};

struct token {
  token_kind kind = T_END;
  std::size_t begin = 0, end = 0;  // its bytes in the pattern
};

bool is_repetition(token_kind kind) {
  return kind == T_STAR || kind == T_PLUS || kind == T_QUESTION;
}

class pattern_reader {
 public:
  pattern_reader(const std::string& pattern, double budget, bool collapse)
      : p_(pattern), budget_(budget), collapse_(collapse) {
    max_nodes_ = budget / NODE_BYTES;
  }

  pattern_plan read() {
    pattern_plan plan;
    fetch(false);
    int tree = parse_alternation(0);
    if (ok()) {
      const int end = add(END);
      root_ = tree >= 0 ? add(CONCAT, tree, end) : end;
    }
    plan.malformed = malformed_;
    plan.text = collapse_ ? out_ : p_;
    if (malformed_) return plan;
    if (too_many_) {
      plan.bytes = budget_ + 1;
      return plan;
    }
    plan.bytes = measure();
    return plan;
  }

  bool saw_backref() const { return saw_backref_; }

 private:
  bool ok() const { return !malformed_ && !too_many_; }

  int add(node_kind kind, int left = -1, int right = -1) {
    if (static_cast<double>(nodes_.size()) >= max_nodes_) {
      too_many_ = true;
      return -1;
    }
    nodes_.push_back(node{kind, left, right});
    return static_cast<int>(nodes_.size()) - 1;
  }

  // The token at `at`. A "^" is an anchor at the start and right after "\(" or "\|" (the
  // caller says so), a "$" at the end and right before "\|" or "\)"; elsewhere they are plain.
  token peek(std::size_t at, bool caret_here) const {
    token t;
    t.begin = at;
    t.end = at + 1;
    if (at >= p_.size()) {
      t.end = at;
      return t;
    }
    const char c = p_[at];
    if (c == '\\') {
      if (at + 1 >= p_.size()) {
        t.kind = T_BROKEN;
        return t;
      }
      t.end = at + 2;
      switch (p_[at + 1]) {
        case '|':
          t.kind = T_ALT;
          break;
        case '(':
          t.kind = T_OPEN;
          break;
        case ')':
          t.kind = T_CLOSE;
          break;
        case '<':
        case '>':
        case '`':
        case '\'':
          t.kind = T_ANCHOR;
          break;
        case 'b':
        case 'B':
          t.kind = T_WORD_EDGE;
          break;
        default:
          t.kind = p_[at + 1] >= '1' && p_[at + 1] <= '9' ? T_BACKREF : T_CHAR;
          break;
      }
      return t;
    }
    switch (c) {
      case '*':
        t.kind = T_STAR;
        break;
      case '+':
        t.kind = T_PLUS;
        break;
      case '?':
        t.kind = T_QUESTION;
        break;
      case '[':
        t.end = bracket_end(at);
        t.kind = t.end == 0 ? T_BROKEN : T_CHAR;
        break;
      case '^':
        t.kind = at == 0 || caret_here ? T_ANCHOR : T_CHAR;
        break;
      case '$':
        t.kind = at + 1 == p_.size() ||
                         (p_.compare(at + 1, 2, "\\|") == 0 || p_.compare(at + 1, 2, "\\)") == 0)
                     ? T_ANCHOR
                     : T_CHAR;
        break;
      default:
        t.kind = T_CHAR;
        break;
    }
    return t;
  }

  // The end of the bracket expression that opens at `at`, or 0 when it does not end. Its first
  // member may be "]"; "[." and "[=" open a symbol ended by ".]" or "=]" within 31 bytes;
  // a backslash is a plain member.
  std::size_t bracket_end(std::size_t at) const {
    const std::size_t n = p_.size();
    std::size_t i = at + 1;
    if (i < n && p_[i] == '^') ++i;
    for (bool first = true;; first = false) {
      if (i >= n) return 0;
      if (!first && p_[i] == ']') return i + 1;
      if (p_[i] == '[' && i + 1 < n && (p_[i + 1] == '.' || p_[i + 1] == '=')) {
        const char delimiter = p_[i + 1];
        std::size_t j = i + 2;
        for (int length = 0;; ++length, ++j) {
          if (length >= 32 || j + 1 >= n) return 0;
          if (p_[j] == delimiter && p_[j + 1] == ']') break;
        }
        i = j + 2;
      } else {
        ++i;
      }
    }
  }

  void fetch(bool caret_here) {
    tok_ = peek(tok_.end, caret_here);
    if (tok_.kind == T_BROKEN) malformed_ = true;
  }

  void emit(const token& t) { out_.append(p_, t.begin, t.end - t.begin); }

  int parse_alternation(int nest) {
    int tree = parse_branch(nest);
    while (ok() && tok_.kind == T_ALT) {
      emit(tok_);
      fetch(true);
      int branch = -1;
      if (tok_.kind != T_ALT && tok_.kind != T_END && (nest == 0 || tok_.kind != T_CLOSE))
        branch = parse_branch(nest);
      tree = add(ALT, tree, branch);
    }
    return tree;
  }

  int parse_branch(int nest) {
    int tree = parse_expression(nest);
    while (ok() && tok_.kind != T_ALT && tok_.kind != T_END &&
           (nest == 0 || tok_.kind != T_CLOSE)) {
      const int expression = parse_expression(nest);
      if (tree >= 0 && expression >= 0)
        tree = add(CONCAT, tree, expression);
      else if (tree < 0)
        tree = expression;
    }
    return tree;
  }

  int parse_expression(int nest) {
    int tree = -1;
    switch (tok_.kind) {
      case T_END:
      case T_ALT:
        return -1;
      case T_BROKEN:
      case T_CLOSE:  // only at the top: a closing without its opening
        malformed_ = true;
        return -1;
      case T_ANCHOR:
      case T_WORD_EDGE:
        // Nothing repeats an anchor: an operator after it is a plain byte.
        emit(tok_);
        tree = tok_.kind == T_ANCHOR ? add(ANCHOR) : add(ALT, add(ANCHOR), add(ANCHOR));
        fetch(false);
        return tree;
      case T_OPEN:
        tree = parse_group(nest + 1);
        break;
      case T_BACKREF:
        saw_backref_ = true;
        emit(tok_);
        tree = add(LEAF);
        break;
      default:  // a byte, a class, a bracket, or an operator with nothing before it to repeat
        emit(tok_);
        tree = add(LEAF);
        break;
    }
    if (!ok()) return -1;
    fetch(false);
    if (!collapse_) {
      while (ok() && is_repetition(tok_.kind)) {
        emit(tok_);
        tree = repeat(tok_.kind, tree);
        fetch(false);
      }
      return tree;
    }
    // A run of operators equals one: all "+" a "+", all "?" a "?", any other mix a "*".
    token_kind run = T_END;
    for (; ok() && is_repetition(tok_.kind); fetch(false))
      run = run == T_END || run == tok_.kind ? tok_.kind : T_STAR;
    if (run == T_END) return tree;
    out_ += run == T_STAR ? '*' : run == T_PLUS ? '+' : '?';
    return repeat(run, tree);
  }

  int parse_group(int nest) {
    if (nest > MAX_GROUP_NESTING) {
      malformed_ = true;
      return -1;
    }
    saw_group_ = true;
    emit(tok_);
    fetch(true);
    int body = -1;
    if (ok() && tok_.kind != T_CLOSE) {
      body = parse_alternation(nest);
      if (ok() && tok_.kind != T_CLOSE) malformed_ = true;  // a group that is never closed
    }
    if (!ok()) return -1;
    emit(tok_);
    ++dropped_nodes_;  // the group's own node stays allocated after the lowering
    const int open = add(MARK);
    const int close = add(MARK);
    const int tail = body >= 0 ? add(CONCAT, body, close) : close;
    return add(CONCAT, open, tail);
  }

  int repeat(token_kind op, int tree) {
    if (!ok()) return -1;
    switch (op) {
      case T_STAR:
        return add(STAR, tree);
      case T_QUESTION:
        return add(ALT, tree);
      default: {  // "+": the expression, then a starred copy of it
        const int copy = duplicate(tree);
        if (!ok()) return -1;
        return add(CONCAT, tree, add(STAR, copy));
      }
    }
  }

  // A copy of the subtree, children before their parents, as every node here is.
  int duplicate(int tree) {
    struct frame {
      int original;
      bool children_done;
    };
    std::vector<frame> pending{{tree, false}};
    std::vector<int> copies;
    while (!pending.empty() && ok()) {
      frame f = pending.back();
      pending.pop_back();
      const node source = nodes_[f.original];
      if (!f.children_done) {
        pending.push_back({f.original, true});
        if (source.right >= 0) pending.push_back({source.right, false});
        if (source.left >= 0) pending.push_back({source.left, false});
        continue;
      }
      int right = -1, left = -1;
      if (source.right >= 0) {
        right = copies.back();
        copies.pop_back();
      }
      if (source.left >= 0) {
        left = copies.back();
        copies.pop_back();
      }
      copies.push_back(add(source.kind, left, right));
    }
    return ok() ? copies.back() : -1;
  }

  // Links the automaton as the matcher does and adds up what it allocates.
  double measure() {
    const int count = static_cast<int>(nodes_.size());
    // Children come before their parents: first bottom-up, next top-down.
    for (int i = 0; i < count; ++i)
      nodes_[i].first = nodes_[i].kind == CONCAT ? nodes_[nodes_[i].left].first : i;
    for (int i = count - 1; i >= 0; --i) {
      const node& n = nodes_[i];
      if (n.kind == STAR) {
        if (n.left >= 0) nodes_[n.left].next = i;
      } else if (n.kind == CONCAT) {
        nodes_[n.left].next = nodes_[n.right].first;
        nodes_[n.right].next = n.next;
      } else {
        if (n.left >= 0) nodes_[n.left].next = n.next;
        if (n.right >= 0) nodes_[n.right].next = n.next;
      }
    }
    double node_count = count + dropped_nodes_;
    double members = 0;
    const double member_bytes = CLOSURE_MEMBER_BYTES * (saw_group_ || saw_backref_ ? 2 : 1);
    auto bytes = [&] {
      return FIXED_BYTES + PATTERN_BYTE_BYTES * static_cast<double>(p_.size()) +
             NODE_BYTES * node_count + member_bytes * members;
    };
    std::vector<int> seen(count, -1);
    std::vector<int> stack;
    for (int i = 0; i < count; ++i) {
      const node_kind kind = nodes_[i].kind;
      if (kind == CONCAT) continue;
      if (!reads_nothing(kind)) {
        members += 1;
        continue;
      }
      // The closure of node i: every node reached through nodes that read nothing.
      double size = 0;
      double forks = 0;  // nodes of the closure with two ways on
      stack.assign(1, i);
      seen[i] = i;
      while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        size += 1;
        const node& n = nodes_[at];
        if (!reads_nothing(n.kind)) continue;
        int successors[2] = {n.next, -1};
        if (n.kind == STAR || n.kind == ALT) {
          forks += 1;
          successors[0] = n.left >= 0 ? nodes_[n.left].first : n.next;
          successors[1] = n.right >= 0 ? nodes_[n.right].first : n.next;
        }
        for (int s : successors)
          if (s >= 0 && seen[s] != i) {
            seen[s] = i;
            stack.push_back(s);
          }
      }
      members += size;
      // An anchor's closure is copied with the anchor's condition, once for each way through
      // it (a copy is shared only on one of the two ways of a fork), and every copy gets a
      // closure of its own.
      if (kind == ANCHOR) {
        const double copies = size * 2 * std::pow(2.0, forks);
        node_count += copies;
        members += copies * size;
      }
      if (bytes() > budget_) return budget_ + 1;  // so the count stays within the budget too
    }
    return bytes();
  }

  const std::string& p_;
  const double budget_;
  const bool collapse_;
  double max_nodes_ = 0;
  token tok_;
  std::string out_;
  std::vector<node> nodes_;
  int root_ = -1;
  double dropped_nodes_ = 0;
  bool malformed_ = false;
  bool too_many_ = false;
  bool saw_group_ = false;
  bool saw_backref_ = false;
};

}  // namespace

pattern_plan plan_pattern(const std::string& pattern, double budget) {
  pattern_reader collapsing(pattern, budget, true);
  pattern_plan plan = collapsing.read();
  // A back-reference repeats what a group matched, and which match that is may depend on how
  // the group was repeated: such a pattern is compiled as written.
  if (!collapsing.saw_backref()) return plan;
  return pattern_reader(pattern, budget, false).read();
}

const char kMatchTooSlow[] = "Pattern matching takes too long: the report is cancelled";

namespace {

constexpr long long MATCH_PER_SEARCH_US = static_cast<long long>(MATCH_TIME_PER_SEARCH * 1e6);
// The file that an ended run removes. The handler reads it while the search it interrupts
// runs: it is set outside any search.
char abandoned_file[4096];

// Runs in the middle of the matcher, which may hold a lock of the allocator: only calls that
// are safe in a signal handler, and an end without the exit handlers.
extern "C" void on_match_budget_spent(int) {
  char line[sizeof kMatchTooSlow + 1];
  std::memcpy(line, kMatchTooSlow, sizeof kMatchTooSlow - 1);
  line[sizeof kMatchTooSlow - 1] = '\n';
  ssize_t written = ::write(STDERR_FILENO, line, sizeof kMatchTooSlow);
  (void)written;
  if (abandoned_file[0]) ::unlink(abandoned_file);
  _exit(EXIT_REJECTED);
}

itimerval timer_of(long long us) {
  itimerval t{};
  t.it_value.tv_sec = static_cast<time_t>(us / 1000000);
  t.it_value.tv_usec = static_cast<suseconds_t>(us % 1000000);
  return t;
}

}  // namespace

int bounded_search(re_pattern_buffer* buffer, const char* text, int length,
                   long long& budget_left_us) {
  static const bool handler_set = [] {
    struct sigaction action {};
    action.sa_handler = on_match_budget_spent;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGPROF, &action, nullptr) == 0;
  }();
  (void)handler_set;
  budget_left_us += MATCH_PER_SEARCH_US;
  // A timer of 0 would be no timer: the last microsecond stays armed.
  const itimerval armed = timer_of(std::max(budget_left_us, 1LL));
  setitimer(ITIMER_PROF, &armed, nullptr);
  const int found = re_search(buffer, text, length, 0, length, nullptr);
  const itimerval off{};
  itimerval left{};
  setitimer(ITIMER_PROF, &off, &left);
  budget_left_us = static_cast<long long>(left.it_value.tv_sec) * 1000000 + left.it_value.tv_usec;
  return found;
}

void set_file_removed_when_abandoned(const char* path) {
  abandoned_file[0] = '\0';
  if (path && std::strlen(path) < sizeof abandoned_file)
    std::memcpy(abandoned_file, path, std::strlen(path) + 1);
}
