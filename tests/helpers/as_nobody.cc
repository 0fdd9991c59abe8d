// Test helper: runs a program as the user nobody when started as root, so that a test suite run
// as root still meets the permission checks of files the program may not read or write.
// Usage: as_nobody <program> [<argument> ...]. Started as another user it runs the program as
// that user. The groups, the group and then the user are given up before the program starts,
// and a return to root must then fail.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: as_nobody <program> [<argument> ...]\n");
    return 2;
  }
  if (::geteuid() == 0) {
    const struct passwd* pw = ::getpwnam("nobody");
    if (!pw || ::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 ||
        ::setuid(pw->pw_uid) != 0 || ::setuid(0) == 0) {
      std::perror("as_nobody");
      return 2;
    }
  }
  ::execv(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
