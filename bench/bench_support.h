// What the benchmark programs share: starting a program to time it and waiting for it, the
// clock, the median of the times, the entries that the changing commands take, and the counter
// of entry 1 that a state moves.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "entry_store.h"

// A program to start: its argument vector (the program's path first), its whole environment,
// and the files of its standard input and output (empty: /dev/null).
struct command {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
  std::string input;
  std::string output;
};

// Starts the command with its standard error appended to `error_file` (empty: /dev/null); the
// child's pid, or -1.
inline pid_t start_command(const command& c, const std::string& error_file = "") {
  std::vector<std::string> env_text;
  for (const auto& [k, v] : c.env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (std::string& s : env_text) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<std::string> args = c.argv;
  for (std::string& s : args) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, c.input.empty() ? "/dev/null" : c.input.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, c.output.empty() ? "/dev/null" : c.output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2,
                                   error_file.empty() ? "/dev/null" : error_file.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// tqMove's database work before its store: the entry's state read in a reading open, as the
// program reads it first, then the database opened for writing; none when an open fails.
inline std::optional<db_handle> open_after_reading_state(int entry,
                                                         std::optional<std::string>* state) {
  {
    std::optional<db_handle> db = db_handle::open(GDBM_READER);
    if (!db) return std::nullopt;
    db_fetch_field(*db, entry, FIELD_STATE, state);
  }
  return db_handle::open(GDBM_WRITER);
}

// Seconds on the monotonic clock.
inline double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The median of the times; 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The entries that the changing commands accept, from gen's list (one a line), handed out so
// that each changing run takes its own entry, spread over the project, and none grows long.
class changeable_entries {
 public:
  changeable_entries() = default;
  // Reads the list at `path`; none when it is absent.
  explicit changeable_entries(const std::string& path) {
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
      for (int n; std::fscanf(f, "%d", &n) == 1;) entries_.push_back(n);
      std::fclose(f);
    }
  }
  bool empty() const { return entries_.empty(); }
  // The entry for the next changing run.
  int next() { return entries_[(next_++ * 7919) % entries_.size()]; }

 private:
  std::vector<int> entries_;
  std::size_t next_ = 0;
};

// Waits for the child and gives its exit status, 128 plus the signal that ended it, or 127 for
// a child that never started (pid -1).
inline int finish(pid_t pid) {
  if (pid < 0) return 127;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The field of entry 1 that counts the entries in the state, or 0 for a state without one.
inline int state_counter_field(const std::string& state) {
  if (state == "Open") return FIELD_COUNT_OPEN;
  if (state == "Closed") return FIELD_COUNT_CLOSED;
  if (state == "_DELETED_") return FIELD_COUNT_DELETED;
  if (state == "_SOLVED_") return FIELD_COUNT_SOLVED;
  if (state == "_REQUEST_") return FIELD_COUNT_REQUEST;
  return 0;
}
