// Whole files as bytes: read at once, written with one write, and forced to the disk. The
// store's small files (the rollback file, MRNUMBER, the rebuild's note), its syncs and its
// listings of a directory go through these.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The directory part of a path with its separator ("dir/" of "dir/MR.db"), or empty.
std::string directory_of(const std::string& path);

// The length of a file, -1 when there is none.
long long file_length(const std::string& path);

// The whole content of a file; nullopt when it is absent. *error when it cannot be read.
std::optional<std::string> read_whole(const std::string& path, bool* error);

// Forces a file's data (and, on the file systems this runs on, the metadata changes made before
// it) to the disk. EINVAL: a file system that has no such thing to do.
bool sync_descriptor(int fd, bool data_only);
// Makes the entries of a directory (empty: the current one) durable: files created, renamed or
// removed in it.
bool sync_directory(const std::string& dir);

// One write of the whole text; false when it did not all get there.
bool write_once(int fd, const std::string& bytes);
// The file written whole (created or emptied first) and forced to the disk before it is closed.
bool write_synced_file(const std::string& path, const std::string& bytes);

// The names in a directory (empty: the current one), without "." and ".."; none when it cannot
// be read.
std::vector<std::string> names_in(const std::string& dir);
// Removes the files of `dir` (empty or ending with a separator) named `prefix` and six
// characters: the temporaries that mkstemp made from prefix + "XXXXXX".
void remove_temporaries(const std::string& dir, const std::string& prefix);
