// Fuzzes the log replay's reading of MRLOG: the header line taken apart into the program to run
// and its argument vector, and the record's text lines copied to the child.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "log_replay.h"

namespace {

std::string read_back(std::FILE* f) {
  std::string s;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

void check_header(const std::string& line) {
  const replay_step step = parse_log_header(line);
  const std::vector<std::string> words = header_words(line);
  if (step.code != TRANSACTION_UNKNOWN && step.code != transaction_code(step.program)) std::abort();
  if (words.size() >= 4 && step.program != words[3]) std::abort();
  for (const std::string& w : words)
    if (w.empty() || w.find(' ') != std::string::npos) std::abort();
  if (!step.argv.empty()) {
    if (step.argv[0] != step.program || step.code == TRANSACTION_UNKNOWN) std::abort();
    if (step.user != words[2] || step.time != words[0] + " " + words[1]) std::abort();
    // Every argument is a piece of the line as it stands: nothing added, nothing interpreted.
    for (const std::string& a : step.argv)
      if (line.find(a) == std::string::npos) std::abort();
  }
  for (int n = 0; n < 8; ++n) {
    const std::string rest = header_rest(line, n);
    if (rest.size() > line.size() ||
        line.compare(line.size() - rest.size(), rest.size(), rest) != 0)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  check_header(input.substr(0, nl));
  if (nl == std::string::npos) return 0;

  const std::string text = input.substr(nl + 1);
  for (record_text_kind kind : {TEXT_NONE, TEXT_TO_EOF, TEXT_TO_DOT}) {
    std::FILE* log =
        fuzz::as_stream(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::FILE* out = std::tmpfile();
    if (!out || !copy_record_text(log, out, kind)) std::abort();
    const std::string copied = read_back(out);
    std::fclose(out);
    // What reaches the child is the start of the text (a CR before a newline aside).
    if (copied.size() > text.size()) std::abort();
    if (text.find('\r') == std::string::npos && text.compare(0, copied.size(), copied) != 0)
      std::abort();
    if (kind == TEXT_NONE && !copied.empty()) std::abort();
    // Passing a text over reads exactly as far as copying it does.
    const long copied_to = std::ftell(log);
    std::rewind(log);
    copy_record_text(log, nullptr, kind);
    if (std::ftell(log) != copied_to) std::abort();
    std::fclose(log);
  }
  return 0;
}
