#include "rollback_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "file_bytes.h"
#include "gdbm_file.h"
#include "mrnumber.h"
#include "record_key.h"
#include "store_damage.h"
#include "transaction_log.h"

namespace {

constexpr const char* ROLLBACK_MAGIC = "tq-undo 2\n";
constexpr const char* CHECKSUM_WORD = "end ";

// FNV-1a: enough to tell a whole file or record from one cut short, zeros, or another's bytes.
std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string hex16(std::uint64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(n));
  return text;
}

// 16 lower-case hex digits, as hex16 writes them.
bool parse_hex16(std::string_view text, std::uint64_t* n) {
  if (text.size() != 16) return false;
  *n = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return false;
    *n = *n << 4 | static_cast<std::uint64_t>(digit);
  }
  return true;
}

void put_number(std::string* out, long long n) {
  *out += std::to_string(n);
  *out += '\n';
}

// A value as its length (-1 when absent), a newline, and its bytes with a newline after them.
void put_value(std::string* out, const std::optional<std::string>& value) {
  put_number(out, value ? static_cast<long long>(value->size()) : -1);
  if (value) {
    *out += *value;
    *out += '\n';
  }
}

// Reads the lines of the body (between the first line and the checksum line).
class rollback_reader {
 public:
  rollback_reader(std::string_view body) : body_(body) {}

  // A line of decimal digits with an optional '-', within [low, high].
  bool number(long long* n, long long low, long long high) {
    const std::size_t nl = body_.find('\n', pos_);
    if (nl == std::string_view::npos) return false;
    const std::string_view text = body_.substr(pos_, nl - pos_);
    std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.size() > 20) return false;
    // As put_number writes it, so that one set of values has one form: no leading zeros, no
    // "-0".
    if (text[i] == '0' && (text.size() > i + 1 || i == 1)) return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      const int digit = text[i] - '0';
      if (value > (LLONG_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    }
    if (text[0] == '-') value = -value;
    if (value < low || value > high) return false;
    *n = value;
    pos_ = nl + 1;
    return true;
  }

  bool hex(std::uint64_t* n) {
    const std::size_t nl = body_.find('\n', pos_);
    if (nl == std::string_view::npos || !parse_hex16(body_.substr(pos_, nl - pos_), n))
      return false;
    pos_ = nl + 1;
    return true;
  }

  bool value(std::optional<std::string>* v) {
    long long length = 0;
    if (!number(&length, -1, LLONG_MAX)) return false;
    if (length == -1) {
      v->reset();
      return true;
    }
    const std::size_t left = body_.size() - pos_;
    if (static_cast<unsigned long long>(length) >= left) return false;
    const std::size_t n = static_cast<std::size_t>(length);
    if (body_[pos_ + n] != '\n') return false;
    v->emplace(body_.substr(pos_, n));
    pos_ += n + 1;
    return true;
  }

  bool at_end() const { return pos_ == body_.size(); }

 private:
  std::string_view body_;
  std::size_t pos_ = 0;
};

}  // namespace

std::uint64_t record_checksum(std::string_view bytes) { return checksum(bytes); }

std::string encode_rollback_file(const rollback_file& rollback) {
  std::string out = ROLLBACK_MAGIC;
  put_number(&out, rollback.log_length);
  put_number(&out, rollback.record_length);
  out += hex16(rollback.record_sum);
  out += '\n';
  put_number(&out, rollback.sets_mrnumber ? 1 : 0);
  put_value(&out, rollback.mrnumber);
  put_number(&out, static_cast<long long>(rollback.old_values.size()));
  for (const auto& [key, value] : rollback.old_values) {
    put_number(&out, key.first);
    put_number(&out, key.second);
    put_value(&out, value);
  }
  const std::uint64_t sum = checksum(out);
  out += CHECKSUM_WORD;
  out += hex16(sum);
  out += '\n';
  return out;
}

std::optional<rollback_file> decode_rollback_file(const std::string& bytes) {
  const std::string_view all(bytes);
  const std::string_view magic = ROLLBACK_MAGIC;
  if (all.substr(0, magic.size()) != magic) return std::nullopt;
  // The checksum line: "end " and 16 hex digits and a newline, at the very end.
  constexpr std::size_t SUM_LINE = 4 + 16 + 1;
  if (all.size() < magic.size() + SUM_LINE || all.back() != '\n') return std::nullopt;
  const std::size_t body_end = all.size() - SUM_LINE;
  if (all.substr(body_end, 4) != CHECKSUM_WORD) return std::nullopt;
  std::uint64_t sum = 0;
  if (!parse_hex16(all.substr(body_end + 4, 16), &sum) || sum != checksum(all.substr(0, body_end)))
    return std::nullopt;

  rollback_reader in(all.substr(magic.size(), body_end - magic.size()));
  rollback_file rollback;
  long long sets = 0, count = 0;
  if (!in.number(&rollback.log_length, -1, LLONG_MAX) ||
      !in.number(&rollback.record_length, 0, LLONG_MAX) || !in.hex(&rollback.record_sum) ||
      !in.number(&sets, 0, 1) || !in.value(&rollback.mrnumber) || !in.number(&count, 0, LLONG_MAX))
    return std::nullopt;
  rollback.sets_mrnumber = sets != 0;
  for (long long i = 0; i < count; ++i) {
    long long entry = 0, field = 0;
    std::optional<std::string> value;
    if (!in.number(&entry, INT_MIN, INT_MAX) || !in.number(&field, INT_MIN, INT_MAX) ||
        !in.value(&value))
      return std::nullopt;
    rollback.old_values.push_back({{static_cast<int>(entry), static_cast<int>(field)}, value});
  }
  if (!in.at_end()) return std::nullopt;
  return rollback;
}

long long record_offset(const rollback_file& rollback) {
  return rollback.log_length < 0 ? 0 : rollback.log_length;
}

bool change_reached_its_record(const rollback_file& rollback, std::string_view log_tail) {
  if (rollback.record_length <= 0 || static_cast<unsigned long long>(rollback.record_length) >
                                         static_cast<unsigned long long>(log_tail.size()))
    return false;
  return checksum(log_tail.substr(0, static_cast<std::size_t>(rollback.record_length))) ==
         rollback.record_sum;
}

std::optional<left_change> read_left_change(const std::string& dir, bool check_log) {
  bool error = false;
  const std::optional<std::string> bytes = read_whole(dir + ROLLBACK_FILE_NAME, &error);
  if (error) return std::nullopt;
  left_change left;
  if (!bytes) return left;
  left.found = true;
  left.rollback = decode_rollback_file(*bytes);
  if (!left.rollback || !check_log) return left;
  const std::optional<std::string> tail = read_log_tail(
      dir + LOG_FILE_NAME, record_offset(*left.rollback), left.rollback->record_length);
  if (!tail) return std::nullopt;
  left.reached_its_record = change_reached_its_record(*left.rollback, *tail);
  return left;
}

namespace {

// What becomes of a change that its rollback file speaks of.
enum class rollback_mode {
  KEEP_IF_LOGGED,  // kept when its whole record is in MRLOG, else undone
  UNDO_ALWAYS,     // undone in every case (its commit failed)
};

bool resolve(const std::string& dir, const std::string& name, rollback_mode mode) {
  const std::string rollback_path = dir + ROLLBACK_FILE_NAME;
  const std::optional<left_change> left =
      read_left_change(dir, mode == rollback_mode::KEEP_IF_LOGGED);
  if (!left) return false;
  if (!left->found) return true;  // nothing to settle
  remove_mrnumber_leftovers(dir);
  const std::optional<rollback_file>& rollback = left->rollback;
  // A file cut short or garbled was being written when the change ended: it is forced to the
  // disk before the first store, so nothing had been stored.
  if (!rollback) return ::unlink(rollback_path.c_str()) == 0;
  // A change whose whole record is in MRLOG is complete: only the file goes.
  if (left->reached_its_record) return ::unlink(rollback_path.c_str()) == 0;
  const std::string log_path = dir + LOG_FILE_NAME;
  const long long log_now = file_length(log_path);

  // The log loses what it holds of the record first, and that reaches the disk before an old
  // value goes back: a cut during the rollback must not leave a record beside old values, which
  // the next settle would take for a complete change.
  if (rollback->log_length < 0) {
    if (log_now >= 0 && (::unlink(log_path.c_str()) != 0 || !sync_directory(dir))) return false;
  } else if (log_now > rollback->log_length) {
    if (::truncate(log_path.c_str(), rollback->log_length) != 0) return false;
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool synced = log_fd >= 0 && sync_descriptor(log_fd, false);
    if (log_fd >= 0) ::close(log_fd);
    if (!synced) return false;
  }
  if (!rollback->old_values.empty()) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    if (!trim_to_used_space(fd)) {
      ::close(fd);
      return false;
    }
    GDBM_FILE dbf = open_gdbm(fd, name, GDBM_WRITER);
    if (!dbf) return false;
    bool ok = true;
    for (const auto& [key, value] : rollback->old_values) {
      ok =
          value ? store_record_bytes(dbf, key, *value, GDBM_REPLACE) == 0 : delete_record(dbf, key);
      if (!ok) break;
    }
    if (!ok) {
      // gdbm's own structures may be what failed: the database is then past a rollback.
      note_open_damage(!gdbm_check_syserr(gdbm_last_errno(dbf)));
      abandon_gdbm(dbf);
      return false;
    }
    // The old values reach the disk before the rollback file goes: gdbm's close syncs the file
    // and reports a failure. A write that failed at the end of a store may have left the store's
    // result 0 and gdbm needing recovery: the old value is lost all the same.
    const bool whole = !gdbm_needs_recovery(dbf);
    if (gdbm_close(dbf) != 0 || !whole) return false;
  }
  if (rollback->sets_mrnumber) {
    const std::string mrnumber_path = dir + MRNUMBER_FILE;
    bool unreadable = false;
    const std::optional<std::string> now = read_whole(mrnumber_path, &unreadable);
    if (unreadable) return false;
    if (now != rollback->mrnumber) {
      if (!rollback->mrnumber) {
        if (::unlink(mrnumber_path.c_str()) != 0) return false;
      } else if (write_mrnumber_text(*rollback->mrnumber, mrnumber_path) != 0) {
        return false;
      }
    }
  }
  return ::unlink(rollback_path.c_str()) == 0;
}

}  // namespace

bool recover_left_change(const std::string& dir, const std::string& name) {
  return resolve(dir, name, rollback_mode::KEEP_IF_LOGGED);
}

bool roll_back_change(const std::string& dir, const std::string& name) {
  return resolve(dir, name, rollback_mode::UNDO_ALWAYS);
}
