// Test support: a program of the build copied into a directory of its own beside stand-in
// children, so that it starts the stand-ins instead of the real programs of the build.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

// The opening of a stand-in script that notes how it was started: a line with its name and each
// argument in brackets, then a line with each named variable ("unset" when absent) and its
// physical directory. The lines go to the group that the caller's text closes, for instance
// with "cat; } >> 'file'\n".
inline std::string noting_script_start(const std::vector<std::string>& variables) {
  std::string text =
      "#!/bin/sh\n{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; "
      "echo\n  echo \"";
  for (const std::string& v : variables) text += v + "=${" + v + "-unset} ";
  return text + "dir=$(pwd -P)\"\n";
}

// The path with every link resolved, as a child's physical directory shows it.
inline std::string real_path(const std::string& path) {
  std::error_code error;
  return std::filesystem::canonical(path, error).string();
}
