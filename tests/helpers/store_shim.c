// Test helper, preloaded into a program under test beside the fault shim: reaches the moments
// of a change that the fault shim cannot see. gdbm writes its buckets through a memory mapping,
// so no write call marks the point between two stores of one change; this shim counts gdbm's
// stores themselves, can make gdbm work without its mapping (its writes are then calls that the
// fault shim counts), and can make the database's close or an open of a named file fail.
//
// The environment says what to do:
//   TQSTORE_KILL_AT=N       SIGKILL just after the Nth call of gdbm_store (from 1) returned
//   TQSTORE_COUNT           a file to which the number of gdbm_store calls is written at exit
//   TQSTORE_NOMMAP=1        every gdbm open gets GDBM_NOMMAP
//   TQSTORE_CLOSE_FAIL=1    the first gdbm_close after a store (a change's commit) closes the
//                           file and then reports a failure, as a file system that reports a
//                           lost write at the close
//   TQSTORE_OPEN_FAIL=NAME:N the Nth open of a file whose last path component is NAME fails
//                           with EIO (opens made inside the C library, as by fopen, are not seen)
//   TQSTORE_BEFORE_LOCK=N   before the Nth exclusive flock (from 1), runs the blank-separated
//   TQSTORE_BEFORE_LOCK_RUN program and arguments given here, without the preloaded shims,
//                           and waits for it: another command that comes between two opens of
//                           the database by the program under test
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gdbm.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shim.h"

typedef int (*store_fn)(GDBM_FILE, datum, datum, int);
typedef int (*close_fn)(GDBM_FILE);
typedef GDBM_FILE (*fd_open_fn)(int, const char*, int, int, void (*)(const char*));
typedef GDBM_FILE (*open_fn)(const char*, int, int, int, void (*)(const char*));
typedef int (*sys_open_fn)(const char*, int, ...);
typedef int (*sys_openat_fn)(int, const char*, int, ...);
typedef int (*flock_fn)(int, int);

static long stores;
static long kill_at = -1;
static int close_fail;
static int no_mmap;
static const char* count_file;
static char open_fail_name[256];
static long open_fail_at = -1;
static long named_opens;
static long before_lock_at = -1;
static long locks;

static void write_count(void) {
  if (count_file) write_count_file(count_file, stores);
}

static long number_of(const char* name) {
  const char* value = getenv(name);
  return value && *value ? atol(value) : -1;
}

__attribute__((constructor)) static void setup(void) {
  kill_at = number_of("TQSTORE_KILL_AT");
  const char* fail = getenv("TQSTORE_CLOSE_FAIL");
  close_fail = fail && strcmp(fail, "1") == 0;
  const char* nommap = getenv("TQSTORE_NOMMAP");
  no_mmap = nommap && strcmp(nommap, "1") == 0;
  const char* open_fail = getenv("TQSTORE_OPEN_FAIL");
  const char* colon = open_fail ? strrchr(open_fail, ':') : NULL;
  if (colon && (size_t)(colon - open_fail) < sizeof open_fail_name) {
    memcpy(open_fail_name, open_fail, (size_t)(colon - open_fail));
    open_fail_at = atol(colon + 1);
  }
  count_file = getenv("TQSTORE_COUNT");
  if (count_file) atexit(write_count);
  before_lock_at = number_of("TQSTORE_BEFORE_LOCK");
}

int gdbm_store(GDBM_FILE dbf, datum key, datum content, int flag) {
  REAL(gdbm_store, store_fn);
  const int result = real_gdbm_store(dbf, key, content, flag);
  if (++stores == kill_at) raise(SIGKILL);
  return result;
}

int gdbm_close(GDBM_FILE dbf) {
  REAL(gdbm_close, close_fn);
  const int result = real_gdbm_close(dbf);
  if (!close_fail || stores == 0) return result;
  close_fail = 0;
  errno = EIO;
  return -1;
}

GDBM_FILE gdbm_fd_open(int fd, const char* file_name, int block_size, int flags,
                       void (*fatal_func)(const char*)) {
  REAL(gdbm_fd_open, fd_open_fn);
  return real_gdbm_fd_open(fd, file_name, block_size, flags | (no_mmap ? GDBM_NOMMAP : 0),
                           fatal_func);
}

GDBM_FILE gdbm_open(const char* file_name, int block_size, int flags, int mode,
                    void (*fatal_func)(const char*)) {
  REAL(gdbm_open, open_fn);
  return real_gdbm_open(file_name, block_size, flags | (no_mmap ? GDBM_NOMMAP : 0), mode,
                        fatal_func);
}

// Whether this open of the path is the one to fail.
static int open_fails(const char* path) {
  if (open_fail_at < 0 || !path) return 0;
  const char* slash = strrchr(path, '/');
  if (strcmp(slash ? slash + 1 : path, open_fail_name) != 0) return 0;
  if (++named_opens != open_fail_at) return 0;
  errno = EIO;
  return 1;
}

int open(const char* path, int flags, ...) {
  REAL(open, sys_open_fn);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (open_fails(path)) return -1;
  return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  REAL(open64, sys_open_fn);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (open_fails(path)) return -1;
  return real_open64(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  REAL(openat, sys_openat_fn);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (open_fails(path)) return -1;
  return real_openat(dir, path, flags, mode);
}

// Runs the command of TQSTORE_BEFORE_LOCK_RUN to its end, in a child without the shims.
static void run_between(void) {
  const char* text = getenv("TQSTORE_BEFORE_LOCK_RUN");
  if (!text) return;
  char words[4096];
  snprintf(words, sizeof words, "%s", text);
  char* argv[64];
  int n = 0;
  for (char* w = strtok(words, " "); w && n < 63; w = strtok(NULL, " ")) argv[n++] = w;
  argv[n] = NULL;
  if (n == 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("LD_PRELOAD");
    unsetenv("TQSTORE_BEFORE_LOCK");
    unsetenv("TQSTORE_BEFORE_LOCK_RUN");
    execv(argv[0], argv);
    _exit(127);
  }
  int status;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int flock(int fd, int operation) {
  REAL(flock, flock_fn);
  if ((operation & LOCK_EX) && ++locks == before_lock_at) run_between();
  return real_flock(fd, operation);
}
