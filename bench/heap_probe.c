/* heap_probe: preloaded into a program, counts the bytes that its heap allocations hold and
   appends "<program> <peak bytes>" to the file named by TQ_HEAP_PROBE when the program ends.
   Only malloc's blocks count: pages of files that the program maps are not heap. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
extern void __libc_free(void*);

static size_t current_bytes, peak_bytes;

static void add(void* p) {
  if (!p) return;
  current_bytes += malloc_usable_size(p);
  if (current_bytes > peak_bytes) peak_bytes = current_bytes;
}
static void drop(void* p) {
  if (p) current_bytes -= malloc_usable_size(p);
}

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  add(p);
  return p;
}
void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  add(p);
  return p;
}
void* realloc(void* old, size_t n) {
  drop(old);
  void* p = __libc_realloc(old, n);
  if (p)
    add(p);
  else if (old && n)
    add(old); /* the old block is still held */
  return p;
}
void free(void* p) {
  drop(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
  void* p = __libc_memalign(alignment, n);
  add(p);
  return p;
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = memalign(alignment, n);
  if (!p) return 12; /* ENOMEM */
  *out = p;
  return 0;
}

__attribute__((destructor)) static void report_peak(void) {
  const char* path = getenv("TQ_HEAP_PROBE");
  if (!path) return;
  char name[256] = "?";
  ssize_t n = readlink("/proc/self/exe", name, sizeof name - 1);
  if (n > 0) name[n] = 0;
  const char* base = strrchr(name, '/');
  char line[400];
  int len = snprintf(line, sizeof line, "%s %zu\n", base ? base + 1 : name, peak_bytes);
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  if (write(fd, line, (size_t)len) < 0) { /* nothing to do about it */
  }
  close(fd);
}
