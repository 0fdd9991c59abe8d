// The argument coder that carries a text through a command line of the web front end unchanged.
#pragma once

#include <string>

// Status when no argument is given; the caller sees it as 255.
constexpr int EXIT_NO_ARGUMENT = -1;

// The characters the POSIX shell gives a meaning of its own, and the control code that stands
// for each in a coded text (same order). The web front end's counterparts use the same table.
constexpr char ARG_METACHARS[] = {';', '<', '>', '|', '\\', '"'};
constexpr char ARG_CONTROL_CODES[] = {'\x01', '\x02', '\x03', '\x04', '\x05', '\x06'};
constexpr int ARG_METACHAR_COUNT = 6;

// What the encoder adds to every byte besides its position, and what the decoder adds after
// taking the position away. The front end encodes with 256 - ARG_DECODE_BASE and decodes with
// 256 - ARG_ENCODE_BASE, so the two programs are its partners, not each other's inverse.
constexpr unsigned char ARG_ENCODE_BASE = 3;
constexpr unsigned char ARG_DECODE_BASE = 5;

// Codes the text in place, byte by byte: shift by position plus the base, then a metacharacter
// becomes its control code. A byte that codes to 0 ends the text there.
void encode_arg(std::string& text);
// Undoes the front end's coding: a control code becomes its metacharacter, then every byte is
// shifted back by its position and moved by the decoder's base. A 0 result ends the text.
void decode_arg(std::string& text);

// The main routine both coder programs share: usage check, no argument gives EXIT_NO_ARGUMENT,
// else the first argument coded and printed on a line.
int arg_coder_main(int argc, char** argv, void (*code)(std::string&));
