// Fuzzes the text block reader of tqAddon and tqReword: blocks read one after the other from
// the input, each line copied to the transaction record as it is read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "entry_store.h"
#include "fuzz_support.h"
#include "text_block.h"
#include "transaction_log.h"

namespace {
std::optional<db_handle> database;  // held for the whole run: the log is written under it
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_messages();
  if (::chdir(fuzz::scratch_dir().c_str()) != 0) std::abort();
  database = db_handle::open(GDBM_WRCREAT);
  if (!database) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = fuzz::as_stream(data, size);
  std::string expected_log;
  {
    log_record log;
    // Every call ends a block, so the input is used up after at most one call per byte.
    for (std::size_t calls = 0; calls <= size + 1; ++calls) {
      const std::optional<std::string> block = read_text_block(&log, in);
      expected_log += block.value_or("") + ".\n";
      if (block) {
        if (block->empty() || block->back() != '\n') std::abort();
        if (block->compare(0, 2, ".\n") == 0 || block->find("\n.\n") != std::string::npos)
          std::abort();
      } else if (std::feof(in)) {
        break;
      }
    }
    if (!std::feof(in) && size > 0) std::abort();
    // What the record holds is exactly what the blocks gave, with each block's end.
    if (log.text() != expected_log) std::abort();
  }
  std::fclose(in);
  return 0;
}
