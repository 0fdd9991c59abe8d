// Fuzzes the reader of the rollback file that a change leaves beside MR.db, and the settle's
// decision on it. The input is taken both as a whole file and as the body of one with a
// checksum that fits (as a change would have written it), so that the reader's own checks are
// reached past the checksum. What it accepts is exactly what the writer writes for the values
// it read, and a change counts as complete only when the log's tail begins with its record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rollback_file.h"

namespace {

void check_file(const std::string& bytes, const std::string& tail) {
  const std::optional<rollback_file> undo = decode_rollback_file(bytes);
  if (!undo) return;
  if (encode_rollback_file(*undo) != bytes) std::abort();
  if (undo->log_length < -1 || undo->record_length < 0) std::abort();
  if (record_offset(*undo) < 0) std::abort();
  if (change_reached_its_record(*undo, tail)) {
    if (undo->record_length == 0 || tail.size() < static_cast<std::size_t>(undo->record_length))
      std::abort();
    if (record_checksum(std::string_view(tail).substr(0, undo->record_length)) != undo->record_sum)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  check_file(input, input);
  // The input as a body under the first line and a fitting checksum line.
  const std::string body = "tq-undo 2\n" + input;
  char sum[32];
  std::snprintf(sum, sizeof sum, "end %016llx\n",
                static_cast<unsigned long long>(record_checksum(body)));
  check_file(body + sum, input);
  // A record that the decoded file could expect: the decision on its own bytes.
  if (const std::optional<rollback_file> undo = decode_rollback_file(body + sum)) {
    rollback_file expecting = *undo;
    expecting.record_length = static_cast<long long>(input.size());
    expecting.record_sum = record_checksum(input);
    if (!input.empty() && !change_reached_its_record(expecting, input)) std::abort();
    if (!input.empty() && change_reached_its_record(expecting, input.substr(1))) std::abort();
  }
  return 0;
}
