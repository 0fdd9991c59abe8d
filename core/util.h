// Command-line, text and allocation utilities.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Prints the usage line and ends the program with the status when the status is not 0 or the
// only argument is "-help" or "--help"; otherwise returns. Call it only while nothing is held.
void check_usage(int argc, char** argv, const char* usage, int status);
// The usage line that check_usage prints: "Syntax: <program> <usage>" on the standard error.
void print_usage(const char* program, const char* usage);

// 1 when the text is fewer than six characters, all decimal digits (the empty text passes).
int is_short_number(const char* text);
inline int is_short_number(const std::string& text) { return is_short_number(text.c_str()); }
// 1 when the word is one of the blank-separated words of the list, exactly.
int word_in_list(const std::string& list, const std::string& word);

// Each newline becomes the two characters backslash and n; the reverse turns back only those.
std::string escape_newlines(const std::string& text);
// Kept for the library's interface: no program calls it.
std::string unescape_newlines(const std::string& text);
// Drops a leading "<!...>" header line and decodes the six character references of the web
// front end (&#32; &#34; &#39; &#60; &#62; &#96;) in place; returns the text.
std::string& decode_web_text(std::string& text);
// Puts TMPDIR=directory into the environment for the children; null does nothing.
void set_tmpdir(const char* directory);

// Kept for the library's interface: no program calls these.
void* xmalloc(std::size_t size);
void* xcalloc(std::size_t count, std::size_t size);
void* xrealloc(void* block, std::size_t size);
char* xstrdup(const char* text);
void xfree(void* block);

// Kept for the library's interface: no program calls these.
std::string escape_shell_chars(const std::string& text);
int compare_versions(const char* a, const char* b);
int count_dots(const std::string& text);
int has_even_dot_count(const std::string& text);
// Asks until the answer begins with y/Y (1) or n/N (0); the end of input answers no.
int ask_yes_no(const char* prompt);
void to_upper_in_place(std::string& text);
int check_name_chars(const std::string& name);
int is_unusable_name(const std::string& name);
// The name the Alias file of the project gives for a name; nullopt (after its message) when
// the Alias file exists but cannot be read.
std::optional<std::string> resolve_alias(const std::string& name);
int globals_equal();
void spare_hook();

// printf into a text of its own, whatever its length.
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
