// Test support: a program of the build copied into a directory of its own beside stand-in
// children, so that it starts the stand-ins instead of the real programs of the build.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "harness.h"

// Copies the built program into dir (created when missing); returns the copy's path.
inline std::string copy_program(const std::string& program, const std::string& dir) {
  std::filesystem::create_directories(dir);
  const std::string target = dir + "/" + program;
  std::filesystem::copy_file(program_path(program), target,
                             std::filesystem::copy_options::overwrite_existing);
  return target;
}

// Writes an executable script (its first line names the interpreter).
inline void write_script(const std::string& path, const std::string& text) {
  write_file(path, text);
  ::chmod(path.c_str(), 0755);
}
