// Test helper: prints each argument on a line of its own, then copies standard input when the
// first argument is "-cat".
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("%s\n", argv[i]);
  if (argc > 1 && std::strcmp(argv[1], "-cat") == 0) {
    int c;
    while ((c = std::getchar()) != EOF) std::putchar(c);
  }
  return argc > 1 && std::strcmp(argv[1], "-status") == 0 ? 17 : 0;
}
