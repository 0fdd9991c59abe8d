#include "store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "file_bytes.h"
#include "gdbm_file.h"
#include "rebuild_dir.h"

namespace {

int lock_timeout_ms = 9000;

void on_lock_alarm(int) {}

}  // namespace

// An exclusive flock, blocking until it is free or the deadline passes. The blocking call
// wakes the moment the holder closes; a repeating timer interrupts it so that the deadline is
// kept even when the first tick came before the call.
bool lock_database_fd(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) return false;

  struct sigaction action {
  }, previous{};
  action.sa_handler = on_lock_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the tick must interrupt flock
  ::sigaction(SIGALRM, &action, &previous);
  struct itimerval timer {
  }, old_timer{};
  timer.it_value.tv_sec = lock_timeout_ms / 1000;
  timer.it_value.tv_usec = (lock_timeout_ms % 1000) * 1000;
  if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
  timer.it_interval.tv_usec = 50 * 1000;
  ::setitimer(ITIMER_REAL, &timer, &old_timer);

  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool locked = false;
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) {
      locked = true;
      break;
    }
    if (errno != EINTR) break;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed_ms =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed_ms >= lock_timeout_ms) break;
  }
  struct itimerval off {};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  return locked;
}

void set_lock_timeout_ms(int ms) { lock_timeout_ms = ms; }

int open_locked(const char* name, int flags, bool reader, bool creating) {
  const std::string dir = directory_of(name);
  // Each round follows a replacement of the file; a few are the most that a rebuild makes.
  for (int round = 0; round < 16; ++round) {
    int fd = ::open(name, flags);
    if (fd < 0 && errno == ENOENT && creating) fd = create_whole_database(name, flags);
    if (fd < 0) return -1;
    struct stat held, named;
    if (reader && (::fstat(fd, &held) != 0 || held.st_size == 0)) {
      ::close(fd);
      return -1;
    }
    // flock, not fcntl: a record lock is dropped when any descriptor of the file closes.
    if (!lock_database_fd(fd)) {
      ::close(fd);
      return -1;
    }
    if (::fstat(fd, &held) != 0 || ::stat(name, &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
      ::close(fd);
      continue;
    }
    if (!rebuild_waiting(dir)) return fd;
    const bool finished = put_rebuild_in_place(dir);
    ::close(fd);
    if (!finished) return -1;
  }
  return -1;
}

int lock_database(const char* name) { return open_locked(name, O_RDONLY | O_CLOEXEC, false); }
