// Test support for the preloaded shims (fault_shim, store_shim, file_op_recorder): the next
// definition of a function, the path a descriptor is open on, the mode argument of an open, and
// a count written at exit. A shim defines _GNU_SOURCE before it includes anything.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

// The next definition of the function, looked up once: real_<name>.
#define REAL(name, type)   \
  static type real_##name; \
  if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

// The path the descriptor is open on, as /proc/self/fd shows it; 0 when there is none.
static inline int fd_path(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, size - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return 1;
}

// The mode argument of an open with these flags: there is one only when the open may create.
static inline mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

// Writes the count to the file past every shim's open, write and close, so that writing it is
// not itself counted.
static inline void write_count_file(const char* file, long count) {
  typedef int (*open_fn)(const char*, int, ...);
  typedef ssize_t (*write_fn)(int, const void*, size_t);
  typedef int (*close_fn)(int);
  const open_fn real_open = (open_fn)dlsym(RTLD_NEXT, "open");
  const write_fn real_write = (write_fn)dlsym(RTLD_NEXT, "write");
  const close_fn real_close = (close_fn)dlsym(RTLD_NEXT, "close");
  char text[32];
  const int n = snprintf(text, sizeof text, "%ld\n", count);
  const int fd = real_open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (real_write(fd, text, (size_t)n) != n) perror(file);
  real_close(fd);
}
