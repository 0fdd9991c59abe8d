#include "arg_coder.h"

#include <cstdio>

#include "install_paths.h"
#include "paths.h"
#include "status.h"
#include "util.h"

namespace {

// The index of the byte in a table of the six, or -1.
int table_index(const char* table, char byte) {
  for (int k = 0; k < ARG_METACHAR_COUNT; ++k)
    if (table[k] == byte) return k;
  return -1;
}

unsigned char byte_at(const std::string& text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

}  // namespace

void encode_arg(std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Positions past 255 wrap with the byte, so the shift repeats every 256 positions.
    char coded = static_cast<char>(byte_at(text, i) + i + ARG_ENCODE_BASE);
    const int k = table_index(ARG_METACHARS, coded);
    if (k >= 0) coded = ARG_CONTROL_CODES[k];
    text[i] = coded;
    // The coded text is a C string for its readers: a 0 ends it.
    if (coded == '\0') text.resize(i);
  }
}

void decode_arg(std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char byte = text[i];
    const int k = table_index(ARG_CONTROL_CODES, byte);
    if (k >= 0) byte = ARG_METACHARS[k];
    byte = static_cast<char>(static_cast<unsigned char>(byte) - i + ARG_DECODE_BASE);
    text[i] = byte;
    if (byte == '\0') text.resize(i);
  }
}

int arg_coder_main(int argc, char** argv, void (*code)(std::string&)) {
  check_usage(argc, argv, "", EXIT_OK);
  change_dir("/");
  init_install_paths(0);
  if (argc < 2) return EXIT_NO_ARGUMENT;
  std::string text = argv[1];
  code(text);
  std::printf("%s\n", text.c_str());
  return EXIT_OK;
}
