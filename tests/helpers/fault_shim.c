// Test helper, preloaded into a program under test: makes one chosen call that writes to a
// file fail, or kills the process at it, so that a test can see what a full disk or a kill at
// that moment leaves behind.
//
// Counted calls: write, pwrite, ftruncate and close on a regular file, and rename. The
// environment says what to do:
//   TQFAULT_AT=N      the Nth counted call (from 1) fails or kills; unset: none does
//   TQFAULT_MODE      "enospc" (the call fails with ENOSPC, as on a full disk; the default) or
//                     "kill" (SIGKILL just before the call is made)
//   TQFAULT_COUNT     a file to which the number of counted calls is written at exit
//   TQFAULT_SELF_ONLY set: the programs this one starts run without the shim
//   TQFAULT_SYNCS     when set, only fsync and fdatasync are counted, and the chosen one fails
//                     with EIO (a write the disk lost) or kills
//
// Reads are not counted. Apart from the above, a read of one named file can fail as on a bad
// disk:
//   TQFAULT_EIO_FILE  the file's name (its last path component)
//   TQFAULT_EIO_AT    the Nth read of that file (from 1; default 1) fails with EIO
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "shim.h"

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef int (*truncate_fn)(int, off_t);
typedef int (*rename_fn)(const char*, const char*);
typedef int (*close_fn)(int);
typedef ssize_t (*read_fn)(int, void*, size_t);

static long calls;
static long fault_at = -1;
static int kill_mode;
static const char* count_file;
static const char* eio_file;
static long eio_at = 1;
static long eio_reads;
static int syncs_only;

static void write_count(void) {
  if (count_file) write_count_file(count_file, calls);
}

__attribute__((constructor)) static void setup(void) {
  const char* at = getenv("TQFAULT_AT");
  if (at && *at) fault_at = atol(at);
  const char* mode = getenv("TQFAULT_MODE");
  kill_mode = mode && strcmp(mode, "kill") == 0;
  count_file = getenv("TQFAULT_COUNT");
  syncs_only = getenv("TQFAULT_SYNCS") != NULL;
  if (count_file) atexit(write_count);
  eio_file = getenv("TQFAULT_EIO_FILE");
  const char* eio = getenv("TQFAULT_EIO_AT");
  if (eio && *eio) eio_at = atol(eio);
  if (getenv("TQFAULT_SELF_ONLY")) unsetenv("LD_PRELOAD");
}

static int is_regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Counts the call when calls of its kind are counted (syncs with TQFAULT_SYNCS, the others
// without); true when it is the one to fail, with errno EIO for a sync and ENOSPC otherwise.
static int strike_call(int is_sync) {
  if (is_sync != syncs_only || ++calls != fault_at) return 0;
  if (kill_mode) raise(SIGKILL);
  errno = is_sync ? EIO : ENOSPC;
  return 1;
}

static int strike(void) { return strike_call(0); }
static int strike_sync(void) { return strike_call(1); }

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write, write_fn);
  if (is_regular(fd) && strike()) return -1;
  return real_write(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  REAL(pwrite, pwrite_fn);
  if (is_regular(fd) && strike()) return -1;
  return real_pwrite(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
  REAL(pwrite64, pwrite_fn);
  if (is_regular(fd) && strike()) return -1;
  return real_pwrite64(fd, buf, n, offset);
}

int ftruncate(int fd, off_t length) {
  REAL(ftruncate, truncate_fn);
  if (is_regular(fd) && strike()) return -1;
  return real_ftruncate(fd, length);
}

int ftruncate64(int fd, off_t length) {
  REAL(ftruncate64, truncate_fn);
  if (is_regular(fd) && strike()) return -1;
  return real_ftruncate64(fd, length);
}

int rename(const char* from, const char* to) {
  REAL(rename, rename_fn);
  if (strike()) return -1;
  return real_rename(from, to);
}

// A failing close still closes, as on a file system that reports a lost write at the close.
int close(int fd) {
  REAL(close, close_fn);
  const int counted = is_regular(fd) && strike();
  const int result = real_close(fd);
  return counted ? -1 : result;
}

// Whether the descriptor is open on the file that TQFAULT_EIO_FILE names.
static int is_eio_file(int fd) {
  if (!eio_file || !*eio_file || !is_regular(fd)) return 0;
  char path[4096];
  if (!fd_path(fd, path, sizeof path)) return 0;
  const char* base = strrchr(path, '/');
  return strcmp(base ? base + 1 : path, eio_file) == 0;
}

ssize_t read(int fd, void* buf, size_t n) {
  REAL(read, read_fn);
  if (is_eio_file(fd) && ++eio_reads == eio_at) {
    errno = EIO;
    return -1;
  }
  return real_read(fd, buf, n);
}

typedef int (*sync_fn)(int);

int fsync(int fd) {
  REAL(fsync, sync_fn);
  if (strike_sync()) return -1;
  return real_fsync(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync, sync_fn);
  if (strike_sync()) return -1;
  return real_fdatasync(fd);
}
