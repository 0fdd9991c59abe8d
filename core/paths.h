// Paths, the tracked current directory and the directory stack.
#pragma once

#include <string>

// The path separator of this platform; every path the system builds uses it.
constexpr char PATH_SEP = '/';

// Enters a directory and keeps the tracked current directory up to date: an absolute path is
// normalised and entered, a relative one is joined to the tracked directory first (or entered
// as given while nothing is tracked). A null path does nothing. Returns 0 or -1; prints nothing.
int change_dir(const char* path);
inline int change_dir(const std::string& path) { return change_dir(path.c_str()); }

// Kept for the library's interface: no program calls it.
// The tracked current directory: empty until change_dir or pop_dir enters a directory.
const std::string& tracked_dir();

// Saves the current directory on the directory stack, then enters the directory. At most 99
// nested pushes enter a directory; every push pairs with one pop whatever happened.
// Returns whether the directory was entered.
bool push_dir(const std::string& dir);
void pop_dir();
// Kept for the library's interface: no program calls it.
int dir_stack_depth();

// The process's current directory as the platform gives it.
std::string current_dir();

// Resolves "." and ".." and doubled separators lexically; the result begins with "/" and a
// leading "/temp/" component is dropped.
std::string normalize_path(const std::string& path);
// The absolute path of a file or directory, found by entering its directory and reading it
// back; the current directory and the stack are as before on return.
std::string absolute_path(const std::string& path);
// Kept for the library's interface: no program calls it.
std::string absolute_dir(const std::string& path);
// The part after the last separator; points into the given text.
const char* base_name(const char* path);
std::string relative_path(const std::string& path, const std::string& base);

int file_exists(const std::string& path);
// What file_kind reports: the file type bits of a stat mode, as numbers that callers keep.
constexpr int FILE_KIND_MISSING = 0;
constexpr int FILE_KIND_CHAR_DEVICE = 0x2000;  // S_IFCHR
constexpr int FILE_KIND_DIRECTORY = 0x4000;    // S_IFDIR
constexpr int FILE_KIND_REGULAR = 0x8000;      // S_IFREG
// One of the FILE_KIND values, or EXIT_FAILED after "Unknown filetype" for any other file.
int file_kind(const std::string& path);
// Kept for the library's interface: no program calls these.
int can_read(const std::string& path);
int can_write(const std::string& path);
int can_execute(const std::string& path);
int is_reserved_name(const std::string& name);
void make_read_only(const std::string& path);
void add_read_permission(const std::string& path);
void make_writable(const std::string& path);
// 1 when both files hold the same bytes, 0 when not, EXIT_FAILED when one cannot be opened.
int files_identical(const std::string& a, const std::string& b);
int always_true_1();
int always_true_2();
int always_true_3();
void permission_hook_enter();
void permission_hook_prepare();
void permission_hook_leave();
void failure_hook();
