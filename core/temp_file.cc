/*
 * Creates files with mkstemp and removes them when their owner is destroyed, or at process exit
 * through a list of live paths. An empty path_ means that the object owns no file. The constructor
 * puts the path on the list, and remove and rename_to take it off, so the exit handler touches
 * just the files still owned.
 */
#include "temp_file.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "paths.h"

namespace {

// The files of the owners that are alive. A run that ends by exit (a damaged database, memory
// exhausted) runs no destructors, so these are removed when the process exits. Never freed:
// it must outlive every static owner.
std::vector<std::string>& live_files() {
  static std::vector<std::string>* files = new std::vector<std::string>;
  return *files;
}

void remove_live_files() {
  for (const std::string& path : live_files()) ::unlink(path.c_str());
  live_files().clear();
}

void track(const std::string& path) {
  // The static initializer runs once, so the exit handler is registered with the first file and
  // not again for later ones.
  static const bool registered = std::atexit(remove_live_files) == 0;
  (void)registered;
  live_files().push_back(path);
}

void untrack(const std::string& path) {
  std::vector<std::string>& files = live_files();
  for (std::size_t i = files.size(); i-- > 0;)
    if (files[i] == path) {
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

}  // namespace

temp_file::temp_file(const std::string& directory, const char* prefix) {
  std::string pattern = directory;
  if (!pattern.empty() && pattern.back() != PATH_SEP) pattern += PATH_SEP;
  pattern += prefix;
  pattern += "XXXXXX";
  // mkstemp writes the chosen name over the X characters in place, so path_ is copied from the
  // pattern afterwards. On failure path_ stays empty and ok() is false.
  fd_ = ::mkstemp(&pattern[0]);
  if (fd_ >= 0) {
    path_ = pattern;
    track(path_);
  }
}

// The path stays on the live list, since the file only changes owner. The emptied source then
// neither closes nor removes anything.
temp_file::temp_file(temp_file&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.path_.clear();
  other.fd_ = -1;
}

temp_file::~temp_file() {
  close_descriptor();
  remove();
}

std::FILE* temp_file::stream(const char* mode) {
  if (fd_ < 0) return nullptr;
  std::FILE* f = ::fdopen(fd_, mode);
  // The descriptor is given up only on success; if fdopen fails, this object still closes it.
  if (f) fd_ = -1;
  return f;
}

int temp_file::close_descriptor() {
  if (fd_ < 0) return 0;
  const int r = ::close(fd_);
  // Cleared even when close fails, so that a second call cannot close a number that has since been
  // given to another file.
  fd_ = -1;
  return r;
}

void temp_file::remove() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    untrack(path_);
  }
  path_.clear();
}

bool temp_file::rename_to(const std::string& target) {
  // A failed close can mean that data was not written, so the target is then left alone. A
  // descriptor handed to stream() counts as closed here: the caller must close that stream first,
  // or buffered text may be missing from the renamed file.
  const bool closed = close_descriptor() == 0;
  if (!closed || path_.empty() || std::rename(path_.c_str(), target.c_str()) != 0) {
    remove();
    return false;
  }
  // Off the list before the path is forgotten, or the exit handler would unlink whatever bears the
  // old name by then.
  untrack(path_);
  path_.clear();
  return true;
}
