// Fuzzes the Schema reader: any text either loads or is refused with EXIT_BAD_SCHEMA, and what
// loads keeps the reader's promises (room for the custom fields, enumerations that exist).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "entry_store.h"
#include "fuzz_support.h"
#include "project.h"
#include "status.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  clear_schema();
  std::FILE* in = fuzz::as_stream(data, size);
  const int status = parse_schema_file(in);
  std::fclose(in);
  if (status != 0 && status != EXIT_BAD_SCHEMA) std::abort();
  if (schema_fields.size() > static_cast<std::size_t>(MAX_CUSTOM_FIELDS)) std::abort();
  int index = 0;
  for (const schema_field& f : schema_fields) {
    if (f.name.empty()) std::abort();
    if ((f.type == TYPE_ENUM) != (f.enumeration != nullptr)) std::abort();
    if (f.enumeration) {
      bool known = false;
      for (const schema_enum& e : schema_enums) known = known || &e == f.enumeration;
      if (!known || f.enumeration->name.empty()) std::abort();
    }
    // The lookup finds the first field of a name, so only a first occurrence must come back.
    int found = -1;
    if (schema_field_type(f.name, &found) == 0 || found > index) std::abort();
    ++index;
  }
  int missing = -1;
  if (schema_field_type(std::string("\n"), &missing) != 0 ||
      missing != static_cast<int>(schema_fields.size()))
    std::abort();
  return 0;
}
