#include "mrnumber.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "status.h"
#include "temp_file.h"
#include "text_lines.h"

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
    if (value > INT_MAX) return EXIT_FAILED;
  }
  *number = static_cast<int>(value);
  return 0;
}

int write_mrnumber(int number, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  temp_file temp(slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1));
  if (!temp.ok()) return EXIT_FAILED;
  const std::string text = std::to_string(number) + "\n";
  const int fd = temp.descriptor();
  bool ok = ::fchmod(fd, 0644) == 0;
  ok = ok && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ok && ::fsync(fd) == 0;
  // Renamed over MRNUMBER only when complete, so no reader ever sees half a number.
  return ok && temp.rename_to(path) ? 0 : EXIT_FAILED;
}
