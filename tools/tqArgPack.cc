// tqArgPack: prints its argument coded so that it holds none of the shell's metacharacters.
#include "arg_coder.h"

int main(int argc, char** argv) { return arg_coder_main(argc, argv, encode_arg); }
