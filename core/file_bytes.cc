/*
 * Wraps POSIX calls on whole files and directories and reports failure through return values or a
 * flag, printing nothing. Writing a file chains a single write, a sync and a close. Directory
 * listing feeds the removal of leftover temporaries, and an empty directory name stands for the
 * current one.
 */
#include "file_bytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A directory as open takes it: the current one for an empty path.
const char* directory_path(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

}  // namespace

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // Keeping the slash lets callers append a name directly: "/MR.db" gives "/", and "MR.db" gives
  // an empty string.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

long long file_length(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::optional<std::string> read_whole(const std::string& path, bool* error) {
  *error = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno != ENOENT;
    return std::nullopt;
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = true;
      // The bytes read so far are still returned, so a caller must test *error before using them.
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

bool sync_descriptor(int fd, bool data_only) {
  const int r = data_only ? ::fdatasync(fd) : ::fsync(fd);
  return r == 0 || errno == EINVAL;
}

bool sync_directory(const std::string& dir) {
  const int fd = ::open(directory_path(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = sync_descriptor(fd, false);
  ::close(fd);
  return synced;
}

bool write_once(int fd, const std::string& bytes) {
  ssize_t n;
  do n = ::write(fd, bytes.data(), bytes.size());
  while (n < 0 && errno == EINTR);
  // A short write counts as failure and is not continued; the part written stays in the file.
  return n == static_cast<ssize_t>(bytes.size());
}

bool write_synced_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write_once(fd, bytes) && sync_descriptor(fd, false);
  // The close comes first in the test so that the descriptor is released even when the write
  // failed.
  return ::close(fd) == 0 && written;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(directory_path(dir));
  if (!d) return names;
  while (const struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

void remove_temporaries(const std::string& dir, const std::string& prefix) {
  // The names are collected before the first unlink, so the directory does not change while it is
  // being read.
  for (const std::string& name : names_in(dir)) {
    // The exact length spares longer names: prefix "MRNUMBER." (9) matches only names of 15
    // characters.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      ::unlink((dir + name).c_str());
  }
}
