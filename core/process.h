// Starting other programs with an argument vector; no command interpreter is ever involved.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

struct spawn_options {
  std::string stdin_file;   // standard input from this file when not empty
  std::string stdout_file;  // standard output to this file when not empty
  bool stdout_append = false;
  // No message of the process module's own when the program cannot be started: the caller
  // prints its one line instead.
  bool quiet_start = false;
};

// The path to start for a program name: a name with a "/" as it is; a bare name beside the
// running program when it is there, else the first match on PATH, else the name itself.
std::string find_program(const std::string& name);

// The directory of the running program.
const std::string& own_dir();

// Runs the program (argv[0] is looked up by find_program) and waits for it. Returns its exit
// status, 128 plus the signal that ended it, or 127 when it could not be started.
int run_program(const std::vector<std::string>& argv, const spawn_options& options = {});

// A child with a pipe to its standard input (writing) or from its standard output (reading).
// close() waits for the child and returns its status; destruction closes too.
class child_pipe {
 public:
  enum direction { TO_CHILD, FROM_CHILD };
  static std::optional<child_pipe> open(const std::vector<std::string>& argv, direction dir,
                                        const spawn_options& options = {});
  child_pipe(child_pipe&& other) noexcept;
  child_pipe& operator=(child_pipe&&) = delete;
  child_pipe(const child_pipe&) = delete;
  ~child_pipe();
  std::FILE* stream() const { return stream_; }
  int close();

 private:
  child_pipe(std::FILE* stream, pid_t pid) : stream_(stream), pid_(pid) {}
  std::FILE* stream_ = nullptr;
  pid_t pid_ = -1;
};

// Sets an environment variable for this process and its later children; an empty value
// removes it, as "NAME=" does.
void set_env(const char* name, const std::string& value);
