// A rebuild of the database from the log is made in a directory of its own inside the entry
// directory, while the builder holds the lock of the live MR.db, and put in place all at once:
// the finished build directory is renamed to REBUILD_DONE first, and from then on whichever
// program holds the lock (the builder, or the next program when the builder was killed) finishes
// the switch before it does anything else. A build directory of any other name is a rebuild cut
// short; the live files are untouched until the switch, and the next rebuild removes it.
#pragma once

#include <optional>
#include <string>

// Build directories are named REBUILD_PREFIX and six characters.
constexpr const char* REBUILD_PREFIX = "rebuild.";
constexpr const char* REBUILD_DONE = "rebuild.done";
// Written into the build directory last: what the switch does.
constexpr const char* REBUILD_NOTE = "REBUILT";

// What a finished build puts in place.
struct rebuild_note {
  long long log_length = 0;   // MRLOG is cut to this length: its acknowledged part
  bool has_database = false;  // the build holds MR.db; else the live one is removed
  bool has_mrnumber = false;  // the build holds MRNUMBER; else the live one is removed
};
std::string encode_rebuild_note(const rebuild_note& note);
std::optional<rebuild_note> decode_rebuild_note(const std::string& bytes);

// How much of the log in `dir` (empty or ending with a separator) holds acknowledged changes:
// all of it, unless the rollback file of a change cut short says that its record is not whole
// there; then the log's length before that change. nullopt when the rollback file or the log
// cannot be read. Call it under the database lock.
std::optional<long long> acknowledged_log_length(const std::string& dir);

// Creates a new build directory in `dir`; its path with a trailing separator, or nullopt.
std::optional<std::string> make_build_dir(const std::string& dir);
// Removes the build directories of rebuilds cut short (not a finished one) from `dir`.
void remove_unfinished_builds(const std::string& dir);
// Removes a build directory with the files in it; false when something stayed.
bool remove_build_dir(const std::string& build);

// Writes the build's note and forces it and the build directory to the disk (the build's MR.db
// and MRNUMBER are there already: their close and their write synced them), then renames the
// build to REBUILD_DONE in `dir`: from then on the rebuild is put in place by the next holder of
// the lock if not by this one.
// False when that could not be done; the live files are as they were and the build is removed.
bool seal_build(const std::string& dir, const std::string& build, long long log_length);

// Puts a finished build of `dir` in place: cuts MRLOG to its acknowledged length, removes a
// rollback file of the old database, renames MRNUMBER and MR.db over the live ones and removes
// the build directory. Each step may be repeated after a kill. The caller holds the lock of the
// file at MR.db's path; the build's MR.db is locked too before it is renamed, so that nobody can
// take the new file while the switch is under way. True when nothing is left to do.
bool put_rebuild_in_place(const std::string& dir);
// Whether `dir` holds a finished build that is not yet in place.
bool rebuild_waiting(const std::string& dir);
