// nothing: a C++ program that does no work, linked as the commands are (the C++ runtime and
// the C library); the floor of a command's start.
#include <exception>

// Keeps the C++ runtime among the program's libraries, as it is for every command.
void (*volatile keep_runtime)() = &std::terminate;

int main() { return 0; }
