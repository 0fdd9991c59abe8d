// A temporary file made by mkstemp (never a name chosen first), removed when its owner goes.
#pragma once

#include <cstdio>
#include <string>

class temp_file {
 public:
  // Makes <directory>/<prefix>XXXXXX; ok() tells whether it was made.
  explicit temp_file(const std::string& directory, const char* prefix = "vk");
  temp_file(temp_file&& other) noexcept;
  temp_file& operator=(temp_file&&) = delete;
  temp_file(const temp_file&) = delete;
  ~temp_file();

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  int descriptor() const { return fd_; }
  // Hands the descriptor to a stream, which closes it; the file is still removed at the end.
  std::FILE* stream(const char* mode);
  // Closes the descriptor (children and readers open the file by its name). Returns close's
  // result, 0 when it was closed already.
  int close_descriptor();
  // Removes the file now.
  void remove();
  // Closes the descriptor and renames the file over the target; afterwards nothing is removed.
  // Returns whether both succeeded (on failure the file is removed).
  bool rename_to(const std::string& target);

 private:
  std::string path_;
  int fd_ = -1;
};
