// Test helper: opens MR.db in the current directory the way the programs do, says "locked" on
// its standard output once it holds the lock, and closes after the given milliseconds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "entry_store.h"

int main(int argc, char** argv) {
  const int mode = argc > 2 && std::strcmp(argv[2], "read") == 0 ? GDBM_READER : GDBM_WRCREAT;
  std::optional<db_handle> db = db_handle::open(mode);
  if (!db) {
    std::printf("failed\n");
    return 36;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  usleep(static_cast<useconds_t>(std::atoi(argc > 1 ? argv[1] : "0")) * 1000);
  return 0;
}
