#include "mrnumber.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "file_bytes.h"
#include "status.h"
#include "temp_file.h"
#include "text_lines.h"

// The number is zeroed first, so it is 0 after a failure too and the caller has to look at the
// return value. Leading blanks are skipped and text after the digits is ignored: "  12x" gives 12,
// "-5" fails.
int read_mrnumber(int* number, const std::string& path) {
  *number = 0;
  unique_file in = unique_file::open(path, "r");
  if (!in) return errno == ENOENT ? 0 : EXIT_FAILED;
  std::string line;
  if (!read_line(in.get(), &line)) return EXIT_FAILED;
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i == line.size() || line[i] < '0' || line[i] > '9') return EXIT_FAILED;
  long long value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + (line[i] - '0');
    // Checked after each digit, so value stays far inside long long however long the line is.
    if (value > INT_MAX) return EXIT_FAILED;
  }
  *number = static_cast<int>(value);
  return 0;
}

int write_mrnumber(int number, const std::string& path) {
  return write_mrnumber_text(std::to_string(number) + "\n", path);
}

int write_mrnumber_text(const std::string& text, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  temp_file temp(dir, (base + MRNUMBER_TEMP_SUFFIX).c_str());
  if (!temp.ok()) return EXIT_FAILED;
  const int fd = temp.descriptor();
  bool ok = ::fchmod(fd, 0644) == 0;
  ok = ok && write_once(fd, text) && sync_descriptor(fd, false);
  // Renamed over MRNUMBER only when complete, so no reader ever sees half a number.
  return ok && temp.rename_to(path) ? 0 : EXIT_FAILED;
}

// MRNUMBER's temporary files are named after it; one that a killed change left behind is
// removed by the next program that settles that change.
void remove_mrnumber_leftovers(const std::string& dir) {
  remove_temporaries(dir, std::string(MRNUMBER_FILE) + MRNUMBER_TEMP_SUFFIX);
}
