#include "stdout_check.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "status.h"

namespace {

void check_stdout() {
  const bool failed_before = std::ferror(stdout) != 0;
  const bool pending = __fpending(stdout) != 0;
  int reason = 0;
  // Output that an earlier write could not take stays buffered: this flush tries it again and
  // gives the reason afresh.
  errno = 0;
  if (std::fflush(stdout) != 0) reason = errno ? errno : EIO;
  errno = 0;
  const bool close_failed = std::fclose(stdout) != 0;
  // A standard output that was never open is no failure when nothing was written to it.
  if (close_failed && reason == 0 && (failed_before || pending || errno != EBADF))
    reason = errno ? errno : EIO;
  if (reason == 0 && failed_before) reason = EIO;
  if (reason == 0) return;
  std::fprintf(stderr, "write error: %s\n", std::strerror(reason));
  // The exit is under way: only _exit can still set its status.
  _exit(EXIT_FAILED);
}

}  // namespace

void check_stdout_at_exit() {
  static const bool installed = std::atexit(check_stdout) == 0;
  (void)installed;
}
