// tqArgUnpack: prints its argument decoded from the web front end's coding.
#include "arg_coder.h"

int main(int argc, char** argv) { return arg_coder_main(argc, argv, decode_arg); }
