// Test helper, preloaded into a program under test: records, in program order, every operation
// of the program on the files of one directory that decides what a power cut could leave on the
// disk, so that a test can build each disk image and see what a program settles it into.
//
//   TQREC_DIR   the directory watched (absolute, no trailing slash)
//   TQREC_LOG   the file the record is written to
//
// Lines, each about one file of the directory by its name ("." for the directory itself):
//   C <name>                   created (opened with O_CREAT where there was none)
//   Z <name> <length>          its length set (O_TRUNC, ftruncate, truncate, a write past the end)
//   W <name> <offset> <n>      n bytes written at the offset; the n bytes follow the line
//   R <from> <to>              renamed
//   U <name>                   removed
//   S <name> / D <name>        fsync / fdatasync
//   M                          msync of a mapping (only gdbm maps, and only MR.db)
//   B <n>                      MR.db's whole content as it is now (n bytes follow), written
//                              before any other line when it changed since the last one: gdbm
//                              writes through its mapping, which no call shows
//   E                          the end of the run
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "shim.h"

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef int (*fd_fn)(int);
typedef int (*truncate_fn)(int, off_t);
typedef int (*path_truncate_fn)(const char*, off_t);
typedef int (*rename_fn)(const char*, const char*);
typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*unlink_fn)(const char*);
typedef int (*unlinkat_fn)(int, const char*, int);
typedef int (*msync_fn)(void*, size_t, int);
typedef int (*mkstemp_fn)(char*);
typedef int (*mkostemp_fn)(char*, int);

static const char* watched;
static int log_fd = -1;
static char* last_db;
static size_t last_db_size;
static int have_last_db;

static void put(const void* bytes, size_t n) {
  const char* p = bytes;
  while (n > 0) {
    const ssize_t w = syscall(SYS_write, log_fd, p, n);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    p += w;
    n -= (size_t)w;
  }
}

static void put_line(const char* format, ...) {
  char line[PATH_MAX * 4 + 64];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) put(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

// The whole of MR.db, read past every hook; 0 when it is absent.
static char* read_db(size_t* size) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/MR.db", watched);
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t cap = 1 << 16, n = 0;
  char* bytes = malloc(cap);
  for (;;) {
    if (n == cap) bytes = realloc(bytes, cap *= 2);
    const ssize_t r = syscall(SYS_pread64, fd, bytes + n, cap - n, (off_t)n);
    if (r <= 0) break;
    n += (size_t)r;
  }
  syscall(SYS_close, fd);
  *size = n;
  return bytes;
}

// Before every recorded operation: MR.db as the mapping has left it, when that changed.
static void snapshot_db(void) {
  size_t size = 0;
  char* now = read_db(&size);
  if (!now) return;
  if (have_last_db && size == last_db_size && memcmp(now, last_db, size) == 0) {
    free(now);
    return;
  }
  put_line("B %zu\n", size);
  put(now, size);
  free(last_db);
  last_db = now;
  last_db_size = size;
  have_last_db = 1;
}

__attribute__((constructor)) static void setup(void) {
  watched = getenv("TQREC_DIR");
  const char* log = getenv("TQREC_LOG");
  if (!watched || !log) return;
  log_fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) watched = 0;
}

__attribute__((destructor)) static void finish(void) {
  if (!watched) return;
  snapshot_db();
  put_line("E\n");
}

// The name within the watched directory of an absolute or relative path, "." for the directory
// itself; 0 for any other path.
static const char* name_in_dir(const char* path, char* buffer, size_t size) {
  char full[PATH_MAX * 2 + 2];
  if (path[0] == '/') {
    snprintf(full, sizeof full, "%s", path);
  } else {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    snprintf(full, sizeof full, "%s/%s", cwd, path);
  }
  // "./x" and "dir/." as a watched directory writes them.
  size_t len = strlen(full);
  while (len >= 2 && full[len - 1] == '.' && full[len - 2] == '/') full[len -= 2] = '\0';
  const size_t w = strlen(watched);
  if (strncmp(full, watched, w) != 0) return 0;
  if (full[w] == '\0') return ".";
  if (full[w] != '/') return 0;
  const char* rest = full + w + 1;
  if (strncmp(rest, "./", 2) == 0) rest += 2;
  if (strchr(rest, '/')) return 0;
  snprintf(buffer, size, "%s", rest);
  return buffer;
}

static const char* name_of_fd(int fd, char* buffer, size_t size) {
  char target[PATH_MAX];
  if (!fd_path(fd, target, sizeof target)) return 0;
  return name_in_dir(target, buffer, size);
}

static const char* name_at(int dirfd, const char* path, char* buffer, size_t size) {
  if (path[0] == '/' || dirfd == AT_FDCWD) return name_in_dir(path, buffer, size);
  char dir[PATH_MAX];
  if (!fd_path(dirfd, dir, sizeof dir)) return 0;
  char full[PATH_MAX * 2 + 2];
  snprintf(full, sizeof full, "%s/%s", dir, path);
  return name_in_dir(full, buffer, size);
}

// Whether the file of the watched directory is there.
static int exists_in_dir(const char* name) {
  struct stat st;
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/%s", watched, name);
  return stat(path, &st) == 0;
}

static void after_open(const char* name, int flags, int existed, int fd) {
  if (fd < 0 || strcmp(name, ".") == 0) return;
  if (!existed && (flags & O_CREAT)) put_line("C %s\n", name);
  if (existed && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY) put_line("Z %s 0\n", name);
}

static int opened(int dirfd, const char* path, int flags, mode_t mode) {
  REAL(openat, openat_fn);
  char buffer[PATH_MAX];
  const char* name = watched ? name_at(dirfd, path, buffer, sizeof buffer) : 0;
  int existed = 1;
  if (name) {
    snapshot_db();
    existed = exists_in_dir(name);
  }
  const int fd = real_openat(dirfd, path, flags, mode);
  if (name) after_open(name, flags, existed, fd);
  return fd;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return opened(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return opened(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return opened(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return opened(dirfd, path, flags, mode);
}

static void made_temp(int fd, const char* path) {
  char buffer[PATH_MAX];
  const char* name = fd >= 0 && watched ? name_in_dir(path, buffer, sizeof buffer) : 0;
  if (name) put_line("C %s\n", name);
}

int mkstemp(char* pattern) {
  REAL(mkstemp, mkstemp_fn);
  if (watched) snapshot_db();
  const int fd = real_mkstemp(pattern);
  made_temp(fd, pattern);
  return fd;
}

int mkostemp(char* pattern, int flags) {
  REAL(mkostemp, mkostemp_fn);
  if (watched) snapshot_db();
  const int fd = real_mkostemp(pattern, flags);
  made_temp(fd, pattern);
  return fd;
}

// A write of n bytes at the offset: the bytes, and the length when it grows.
static void wrote(const char* name, off_t offset, const void* bytes, ssize_t n, off_t old_size) {
  if (n <= 0) return;
  put_line("W %s %lld %zd\n", name, (long long)offset, n);
  put(bytes, (size_t)n);
  if (offset + n > old_size) put_line("Z %s %lld\n", name, (long long)(offset + n));
}

static off_t size_of(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : 0;
}

ssize_t write(int fd, const void* bytes, size_t n) {
  REAL(write, write_fn);
  char buffer[PATH_MAX];
  const char* name = watched && fd > 2 ? name_of_fd(fd, buffer, sizeof buffer) : 0;
  if (!name || strcmp(name, "MR.db") == 0) return real_write(fd, bytes, n);
  snapshot_db();
  const off_t size = size_of(fd);
  const off_t offset = (fcntl(fd, F_GETFL) & O_APPEND) ? size : lseek(fd, 0, SEEK_CUR);
  const ssize_t w = real_write(fd, bytes, n);
  wrote(name, offset, bytes, w, size);
  return w;
}

static ssize_t pwritten(pwrite_fn real, int fd, const void* bytes, size_t n, off_t offset) {
  char buffer[PATH_MAX];
  const char* name = watched ? name_of_fd(fd, buffer, sizeof buffer) : 0;
  if (!name || strcmp(name, "MR.db") == 0) return real(fd, bytes, n, offset);
  snapshot_db();
  const off_t size = size_of(fd);
  const ssize_t w = real(fd, bytes, n, offset);
  wrote(name, offset, bytes, w, size);
  return w;
}

ssize_t pwrite(int fd, const void* bytes, size_t n, off_t offset) {
  REAL(pwrite, pwrite_fn);
  return pwritten(real_pwrite, fd, bytes, n, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t n, off_t offset) {
  REAL(pwrite64, pwrite_fn);
  return pwritten(real_pwrite64, fd, bytes, n, offset);
}

static int truncated(truncate_fn real, int fd, off_t length) {
  char buffer[PATH_MAX];
  const char* name = watched ? name_of_fd(fd, buffer, sizeof buffer) : 0;
  if (name) snapshot_db();
  const int r = real(fd, length);
  if (name && r == 0 && strcmp(name, "MR.db") != 0)
    put_line("Z %s %lld\n", name, (long long)length);
  return r;
}

int ftruncate(int fd, off_t length) {
  REAL(ftruncate, truncate_fn);
  return truncated(real_ftruncate, fd, length);
}

int ftruncate64(int fd, off_t length) {
  REAL(ftruncate64, truncate_fn);
  return truncated(real_ftruncate64, fd, length);
}

int truncate(const char* path, off_t length) {
  REAL(truncate, path_truncate_fn);
  char buffer[PATH_MAX];
  const char* name = watched ? name_in_dir(path, buffer, sizeof buffer) : 0;
  if (name) snapshot_db();
  const int r = real_truncate(path, length);
  if (name && r == 0) put_line("Z %s %lld\n", name, (long long)length);
  return r;
}

static void renamed(const char* from, const char* to) {
  char b1[PATH_MAX], b2[PATH_MAX];
  const char* f = name_in_dir(from, b1, sizeof b1);
  const char* t = name_in_dir(to, b2, sizeof b2);
  if (f && t) put_line("R %s %s\n", f, t);
}

int rename(const char* from, const char* to) {
  REAL(rename, rename_fn);
  if (watched) snapshot_db();
  const int r = real_rename(from, to);
  if (watched && r == 0) renamed(from, to);
  return r;
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  REAL(renameat, renameat_fn);
  if (watched) snapshot_db();
  const int r = real_renameat(fromfd, from, tofd, to);
  if (watched && r == 0 && fromfd == AT_FDCWD && tofd == AT_FDCWD) renamed(from, to);
  return r;
}

int unlink(const char* path) {
  REAL(unlink, unlink_fn);
  char buffer[PATH_MAX];
  const char* name = watched ? name_in_dir(path, buffer, sizeof buffer) : 0;
  if (name) snapshot_db();
  const int r = real_unlink(path);
  if (name && r == 0) put_line("U %s\n", name);
  return r;
}

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat, unlinkat_fn);
  char buffer[PATH_MAX];
  const char* name = watched ? name_at(dirfd, path, buffer, sizeof buffer) : 0;
  if (name) snapshot_db();
  const int r = real_unlinkat(dirfd, path, flags);
  if (name && r == 0) put_line("U %s\n", name);
  return r;
}

static int synced(fd_fn real, int fd, char op) {
  char buffer[PATH_MAX];
  const char* name = watched ? name_of_fd(fd, buffer, sizeof buffer) : 0;
  if (name) snapshot_db();
  const int r = real(fd);
  if (name && r == 0) put_line("%c %s\n", op, name);
  return r;
}

int fsync(int fd) {
  REAL(fsync, fd_fn);
  return synced(real_fsync, fd, 'S');
}

int fdatasync(int fd) {
  REAL(fdatasync, fd_fn);
  return synced(real_fdatasync, fd, 'D');
}

int msync(void* address, size_t length, int flags) {
  REAL(msync, msync_fn);
  if (watched) snapshot_db();
  const int r = real_msync(address, length, flags);
  if (watched && r == 0 && (flags & MS_SYNC)) put_line("M\n");
  return r;
}
