/*
 * Starts child programs with posix_spawn and turns the way they end into one status number.
 * run_program waits for the child at once, while child_pipe hands the caller a stream to or from
 * the child and waits when it is closed or destroyed. Both build a spawn_setup with the
 * redirections and go through spawn, which looks the program up with find_program. Children
 * inherit this process's environment, so set_env has to be called before the start.
 */
#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "paths.h"

extern char** environ;

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Owns the two posix_spawn objects, so they are destroyed on every return path of the callers.
struct spawn_setup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  spawn_setup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A child gets the default SIGPIPE whatever this program did with it.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  ~spawn_setup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  void redirect(const spawn_options& options) {
    if (!options.stdin_file.empty())
      posix_spawn_file_actions_addopen(&actions, 0, options.stdin_file.c_str(), O_RDONLY, 0);
    if (!options.stdout_file.empty())
      posix_spawn_file_actions_addopen(
          &actions, 1, options.stdout_file.c_str(),
          O_WRONLY | O_CREAT | (options.stdout_append ? O_APPEND : O_TRUNC), 0644);
  }
};

// Starts the child; returns its pid, or -1 (after a message unless quiet) when it cannot be
// started.
pid_t spawn(const std::vector<std::string>& argv, spawn_setup& setup, bool quiet) {
  if (argv.empty()) return -1;
  const std::string path = find_program(argv[0]);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the argument list by this null pointer. The other pointers lead
  // into argv's strings, which outlive the call.
  args.push_back(nullptr);
  pid_t pid = -1;
  const int err =
      posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, args.data(), environ);
  // posix_spawn returns the error number itself and need not set errno, so the message is made
  // from err.
  if (err != 0) {
    if (!quiet) std::fprintf(stderr, "%s: cannot run: %s\n", argv[0].c_str(), std::strerror(err));
    return -1;
  }
  return pid;
}

// An exit gives the child's own status and a signal gives 128 plus its number, so SIGKILL (9)
// gives 137. 127 stands for a status that could not be had; a child may also exit with 127 itself.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal handler can interrupt the wait; giving up then would leave the child unreaped.
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace

// Worked out at the first call and kept. readlink adds no NUL, so the string is built from the
// returned length. The result is empty when the link cannot be read.
const std::string& own_dir() {
  static const std::string dir = [] {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::string();
    std::string path(buf.data(), static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  }();
  return dir;
}

// A name with a slash is taken as given. Otherwise the directory of the running program comes
// before PATH, so a program installed beside this one wins over another of the same name.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  if (!own_dir().empty()) {
    const std::string beside = own_dir() + "/" + name;
    if (is_executable_file(beside)) return beside;
  }
  const char* path = std::getenv("PATH");
  if (path) {
    std::string dirs = path;
    std::size_t i = 0;
    // Runs up to and including the end of the string, so that an empty last element counts: in
    // "/bin:" the second element is empty and means the current directory.
    while (i <= dirs.size()) {
      std::size_t end = dirs.find(':', i);
      if (end == std::string::npos) end = dirs.size();
      const std::string dir = end > i ? dirs.substr(i, end - i) : ".";
      const std::string candidate = dir + "/" + name;
      if (is_executable_file(candidate)) return candidate;
      i = end + 1;
    }
  }
  // Nothing was found; the bare name goes on to posix_spawn, which does not search PATH.
  return name;
}

int run_program(const std::vector<std::string>& argv, const spawn_options& options) {
  // Buffered output goes out first, so it comes before what the child writes to the same place.
  std::fflush(nullptr);
  spawn_setup setup;
  setup.redirect(options);
  const pid_t pid = spawn(argv, setup, options.quiet_start);
  if (pid < 0) return 127;
  return wait_for(pid);
}

std::optional<child_pipe> child_pipe::open(const std::vector<std::string>& argv, direction dir,
                                           const spawn_options& options) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the started programs; the copy that dup2 makes on
  // descriptor 0 or 1 does not carry the flag and stays open in the child.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::fflush(nullptr);
  spawn_setup setup;
  setup.redirect(options);
  const int child_end = dir == TO_CHILD ? fds[0] : fds[1];
  const int own_end = dir == TO_CHILD ? fds[1] : fds[0];
  // File actions run in the order they were added, so the pipe replaces a file given for the same
  // descriptor.
  posix_spawn_file_actions_adddup2(&setup.actions, child_end, dir == TO_CHILD ? 0 : 1);
  const pid_t pid = spawn(argv, setup, options.quiet_start);
  ::close(child_end);
  // The child's end is closed here by now, whether or not the start worked. While this process
  // held a write end, reading from the child would never reach end of file.
  if (pid < 0) {
    ::close(own_end);
    return std::nullopt;
  }
  std::FILE* stream = ::fdopen(own_end, dir == TO_CHILD ? "w" : "r");
  if (!stream) {
    ::close(own_end);
    // The child is already running, so it is reaped here after the pipe's end is closed.
    wait_for(pid);
    return std::nullopt;
  }
  return child_pipe(stream, pid);
}

// The source gives up both members; otherwise its destructor would close the stream and wait for a
// child that now belongs to the new object.
child_pipe::child_pipe(child_pipe&& other) noexcept : stream_(other.stream_), pid_(other.pid_) {
  other.stream_ = nullptr;
  other.pid_ = -1;
}

child_pipe::~child_pipe() { close(); }

// The stream is closed before the wait: a child that reads until end of file would otherwise never
// finish, and the wait would hang. A second call finds no pid and returns 127.
int child_pipe::close() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (pid_ < 0) return 127;
  const int status = wait_for(pid_);
  pid_ = -1;
  return status;
}

void set_env(const char* name, const std::string& value) {
  // An empty value removes the variable, so a child finds it unset instead of empty.
  if (value.empty())
    ::unsetenv(name);
  else
    ::setenv(name, value.c_str(), 1);
}
