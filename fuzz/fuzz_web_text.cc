// Fuzzes the decoder of the web front end's character references.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string original(reinterpret_cast<const char*>(data), size);
  std::string text = original;
  const std::string& result = decode_web_text(text);
  if (&result != &text) std::abort();
  // Decoding only ever drops a header line or turns four characters into one.
  if (text.size() > original.size()) std::abort();
  // Text without an ampersand or a header line comes back unchanged.
  if (original.find('&') == std::string::npos && original.compare(0, 2, "<!") != 0 &&
      text != original)
    std::abort();
  return 0;
}
