/*
 * Turns a change_undo into text, made of decimal lines and length-prefixed values under a closing
 * checksum line, and parses it back. Encoder and decoder rely on the same field order, so a change
 * to one needs the same change in the other. Decoding checks the magic and the checksum before it
 * parses, and any mismatch gives nullopt, not a partial result.
 */
#include "change_journal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* UNDO_MAGIC = "tq-undo 1\n";
constexpr const char* CHECKSUM_WORD = "end ";

// FNV-1a: enough to tell a whole file from one cut short or mixed with another's bytes.
std::uint64_t checksum(const std::string& bytes, std::size_t length) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < length; ++i) {
    // Without the cast, a signed char of 0x80 or above would be sign-extended and flip the upper
    // bits of h too.
    h ^= static_cast<unsigned char>(bytes[i]);
    h *= 1099511628211ull;
  }
  return h;
}

void put_number(std::string* out, long long n) {
  *out += std::to_string(n);
  *out += '\n';
}

// A value as its length (-1 when absent), a newline, and its bytes with a newline after them.
void put_value(std::string* out, const std::optional<std::string>& value) {
  // "abc" becomes "3\nabc\n", an empty value "0\n\n" and an absent one "-1\n". The length lets a
  // value hold newlines and NULs.
  put_number(out, value ? static_cast<long long>(value->size()) : -1);
  if (value) {
    *out += *value;
    *out += '\n';
  }
}

// Keeps a reference, so the bytes must outlive the reader. It starts just after the magic and
// takes nothing from end_ on.
class undo_reader {
 public:
  explicit undo_reader(const std::string& bytes, std::size_t end) : bytes_(bytes), end_(end) {}

  bool number(long long* n) {
    const std::size_t nl = bytes_.find('\n', pos_);
    // An empty line is refused here because strtoll would read it as 0.
    if (nl == std::string::npos || nl >= end_ || nl == pos_) return false;
    const std::string text = bytes_.substr(pos_, nl - pos_);
    char* stop = nullptr;
    *n = std::strtoll(text.c_str(), &stop, 10);
    if (*stop != '\0') return false;
    pos_ = nl + 1;
    return true;
  }

  bool value(std::optional<std::string>* v) {
    long long length = 0;
    if (!number(&length) || length < -1) return false;
    if (length == -1) {
      v->reset();
      return true;
    }
    const std::size_t n = static_cast<std::size_t>(length);
    // Compares with the room left instead of adding to pos_, so a huge length cannot wrap around;
    // one more byte must remain for the newline.
    if (n > end_ - pos_ || end_ - pos_ - n < 1 || bytes_[pos_ + n] != '\n') return false;
    v->emplace(bytes_, pos_, n);
    pos_ += n + 1;
    return true;
  }

  bool at_end() const { return pos_ == end_; }

 private:
  const std::string& bytes_;
  std::size_t end_;
  std::size_t pos_ = std::char_traits<char>::length(UNDO_MAGIC);
};

}  // namespace

std::string encode_undo(const change_undo& undo) {
  std::string out = UNDO_MAGIC;
  put_number(&out, undo.log_length);
  put_number(&out, undo.record_length);
  put_number(&out, undo.sets_mrnumber ? 1 : 0);
  put_value(&out, undo.mrnumber);
  put_number(&out, static_cast<long long>(undo.old_values.size()));
  for (const auto& [key, value] : undo.old_values) {
    put_number(&out, key.first);
    put_number(&out, key.second);
    put_value(&out, value);
  }
  char sum[32];
  // The fixed width lets the decoder find this line by counting back from the end.
  std::snprintf(sum, sizeof sum, "%016llx\n",
                static_cast<unsigned long long>(checksum(out, out.size())));
  out += CHECKSUM_WORD;
  out += sum;
  return out;
}

std::optional<change_undo> decode_undo(const std::string& bytes) {
  const std::string magic = UNDO_MAGIC;
  if (bytes.compare(0, magic.size(), magic) != 0) return std::nullopt;
  // The checksum line: "end " and 16 hex digits and a newline, at the very end.
  constexpr std::size_t SUM_LINE = 4 + 16 + 1;
  if (bytes.size() < magic.size() + SUM_LINE || bytes.back() != '\n') return std::nullopt;
  const std::size_t body = bytes.size() - SUM_LINE;
  if (bytes.compare(body, 4, CHECKSUM_WORD) != 0) return std::nullopt;
  char* stop = nullptr;
  const std::string hex = bytes.substr(body + 4, 16);
  const unsigned long long sum = std::strtoull(hex.c_str(), &stop, 16);
  if (*stop != '\0' || sum != checksum(bytes, body)) return std::nullopt;

  undo_reader in(bytes, body);
  change_undo undo;
  long long sets = 0, count = 0;
  if (!in.number(&undo.log_length) || !in.number(&undo.record_length) || !in.number(&sets) ||
      !in.value(&undo.mrnumber) || !in.number(&count) || count < 0)
    return std::nullopt;
  undo.sets_mrnumber = sets != 0;
  for (long long i = 0; i < count; ++i) {
    long long entry = 0, field = 0;
    std::optional<std::string> value;
    if (!in.number(&entry) || !in.number(&field) || !in.value(&value)) return std::nullopt;
    undo.old_values.push_back({{static_cast<int>(entry), static_cast<int>(field)}, value});
  }
  // Bytes left over mean that the count and the records disagree.
  if (!in.at_end()) return std::nullopt;
  return undo;
}

bool change_reached_its_record(const change_undo& undo, long long log_length_now) {
  // An absent log counts as empty. With 100 bytes before and a record of 40, the change is
  // complete from 140 on, not at 139.
  const long long before = undo.log_length < 0 ? 0 : undo.log_length;
  return undo.record_length > 0 && log_length_now >= before + undo.record_length;
}
