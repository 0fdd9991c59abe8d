// Test helper: runs a program with its files unable to grow past a size, as on a full disk.
// Usage: with_file_limit <bytes> <program> [<argument> ...]. SIGXFSZ is ignored, so a write
// past the limit fails with EFBIG instead of ending the program.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: with_file_limit <bytes> <program> [<argument> ...]\n");
    return 2;
  }
  const rlim_t limit = std::strtoull(argv[1], nullptr, 10);
  const struct rlimit r = {limit, limit};
  if (setrlimit(RLIMIT_FSIZE, &r) != 0) return 2;
  std::signal(SIGXFSZ, SIG_IGN);
  execv(argv[2], argv + 2);
  std::perror(argv[2]);
  return 127;
}
