// Fuzzes the reading of an import file: record headers split into their "|"-separated fields,
// description lines copied up to "_EOF_", the register program's reply read for the new number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "import_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = fuzz::as_stream(data, size);
  std::FILE* out = std::tmpfile();
  if (!out) std::abort();
  std::string header;
  long last = -1;
  while (read_import_header(in, &header)) {
    // Every round reads on: a file of any shape ends the import.
    const long at = std::ftell(in);
    if (at <= last) std::abort();
    last = at;
    const std::vector<std::string> fields = split_import_header(header);
    if (fields.size() > 5) std::abort();
    for (const std::string& f : fields)
      if (f.empty() || f.find('|') != std::string::npos || header.find(f) == std::string::npos)
        std::abort();
    if (!fields.empty()) {
      const std::string coded = code_extra_word(fields[0]);
      if (coded.find(' ') != std::string::npos) std::abort();
    }
    if (!copy_description(in, out)) std::abort();
    if (const std::optional<int> n = registration_number(header))
      if (*n < 1) std::abort();
    if (const std::optional<std::string> inst = installation_of(header))
      if (header.compare(0, inst->size(), *inst) != 0) std::abort();
    const std::string escaped = escape_quotes(header);
    if (escaped.size() < header.size()) std::abort();
  }
  std::fclose(out);
  std::fclose(in);
  return 0;
}
