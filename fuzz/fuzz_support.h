// Shared pieces of the fuzz targets: quiet diagnostics, input as a stream, a scratch directory.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// The library's one-line messages go to the stdio stream `stderr`; sending that stream to
// /dev/null keeps a run fast while libFuzzer and the sanitizers, which write to descriptor 2
// (libFuzzer through the stream it took at start-up), still report. TQ_FUZZ_VERBOSE keeps them.
inline void quiet_messages() {
  if (std::getenv("TQ_FUZZ_VERBOSE")) return;
  if (std::FILE* null = std::fopen("/dev/null", "w")) stderr = null;
}

// The input as a read-only stream; tmpfile, not fmemopen, so that an empty input works too.
inline std::FILE* as_stream(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::tmpfile();
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::rewind(f);
  return f;
}

// A scratch directory made once for the whole run, removed by nobody: under TMPDIR or /tmp.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tqfuzzXXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return dir;
}

inline void write_whole_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

}  // namespace fuzz
