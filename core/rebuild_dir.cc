#include "rebuild_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "file_bytes.h"
#include "mrnumber.h"
#include "rollback_file.h"
#include "store_lock.h"
#include "transaction_log.h"

namespace {

constexpr const char* DATABASE_FILE = "MR.db";

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool rename_into_place(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string encode_rebuild_note(const rebuild_note& note) {
  return "log " + std::to_string(note.log_length) + "\ndatabase " +
         (note.has_database ? "1" : "0") + "\nmrnumber " + (note.has_mrnumber ? "1" : "0") +
         "\nend\n";
}

std::optional<rebuild_note> decode_rebuild_note(const std::string& bytes) {
  long long length = -1;
  int database = -1, mrnumber = -1, used = 0;
  if (std::sscanf(bytes.c_str(), "log %lld\ndatabase %d\nmrnumber %d\nend\n%n", &length, &database,
                  &mrnumber, &used) != 3 ||
      static_cast<std::size_t>(used) != bytes.size() || length < 0 || database < 0 ||
      database > 1 || mrnumber < 0 || mrnumber > 1)
    return std::nullopt;
  rebuild_note note;
  note.log_length = length;
  note.has_database = database == 1;
  note.has_mrnumber = mrnumber == 1;
  return note;
}

std::optional<long long> acknowledged_log_length(const std::string& dir) {
  struct stat st;
  if (::stat((dir + LOG_FILE_NAME).c_str(), &st) != 0) return std::nullopt;
  const long long now = static_cast<long long>(st.st_size);
  const std::optional<left_change> left = read_left_change(dir);
  if (!left) return std::nullopt;
  // A rollback file cut short was being written when its change ended: nothing was logged. A
  // change whose whole record is there was acknowledged.
  if (!left->found || !left->rollback || left->reached_its_record) return now;
  const long long before = record_offset(*left->rollback);
  return before < now ? before : now;
}

std::optional<std::string> make_build_dir(const std::string& dir) {
  std::string name = dir + REBUILD_PREFIX + "XXXXXX";
  if (!::mkdtemp(name.data())) return std::nullopt;
  return name + "/";
}

bool remove_build_dir(const std::string& build) {
  bool removed = true;
  for (const std::string& name : names_in(build))
    if (name != REBUILD_NOTE) removed = remove_file(build + name) && removed;
  // The note goes last: a build without it has nothing left to put in place.
  removed = remove_file(build + REBUILD_NOTE) && removed;
  std::string path = build;
  if (!path.empty() && path.back() == '/') path.pop_back();
  return (::rmdir(path.c_str()) == 0 || errno == ENOENT) && removed;
}

void remove_unfinished_builds(const std::string& dir) {
  const std::string prefix = REBUILD_PREFIX;
  for (const std::string& name : names_in(dir)) {
    if (name.compare(0, prefix.size(), prefix) != 0 || name == REBUILD_DONE) continue;
    struct stat st;
    if (::lstat((dir + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      remove_build_dir(dir + name + "/");
  }
}

bool seal_build(const std::string& dir, const std::string& build, long long log_length) {
  rebuild_note note;
  note.log_length = log_length;
  note.has_database = exists(build + DATABASE_FILE);
  note.has_mrnumber = exists(build + MRNUMBER_FILE);
  const std::string note_path = build + REBUILD_NOTE;
  const std::string bytes = encode_rebuild_note(note);
  // The build's MR.db and MRNUMBER are on the disk already: gdbm's close and write_mrnumber
  // synced them. Their names in the build directory reach it with the directory's sync.
  const int fd = ::open(note_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool sealed = fd >= 0;
  if (sealed) {
    sealed = write_once(fd, bytes) && sync_descriptor(fd, false);
    sealed = ::close(fd) == 0 && sealed;
  }
  std::string build_path = build;
  if (!build_path.empty() && build_path.back() == '/') build_path.pop_back();
  sealed = sealed && sync_directory(build) && rename_into_place(build_path, dir + REBUILD_DONE);
  if (!sealed) {
    remove_build_dir(build);
    return false;
  }
  // The rename is what decides; a failing sync of it changes nothing that the switch relies on.
  sync_directory(dir);
  return true;
}

bool rebuild_waiting(const std::string& dir) { return exists(dir + REBUILD_DONE); }

bool put_rebuild_in_place(const std::string& dir) {
  const std::string done = dir + REBUILD_DONE + "/";
  if (!rebuild_waiting(dir)) return true;
  bool error = false;
  const std::optional<std::string> bytes = read_whole(done + REBUILD_NOTE, &error);
  if (error) return false;
  // Without its note the build has been put in place already: only its directory is left.
  if (!bytes) return remove_build_dir(done);
  const std::optional<rebuild_note> note = decode_rebuild_note(*bytes);
  if (!note) return false;

  const std::string new_db = done + DATABASE_FILE;
  int new_lock = -1;
  if (note->has_database && exists(new_db)) {
    new_lock = ::open(new_db.c_str(), O_RDONLY | O_CLOEXEC);
    if (new_lock < 0 || !lock_database_fd(new_lock)) {
      if (new_lock >= 0) ::close(new_lock);
      return false;
    }
  }
  const std::string log = dir + LOG_FILE_NAME;
  struct stat st;
  bool ok = true;
  // The unacknowledged tail goes first, then the rollback file that speaks of it: an MR.undo of
  // the old database is never there beside the new one.
  if (::stat(log.c_str(), &st) == 0 && st.st_size > note->log_length) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CLOEXEC);
    ok = fd >= 0 && ::ftruncate(fd, note->log_length) == 0;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
  }
  ok = ok && remove_file(dir + ROLLBACK_FILE_NAME);
  if (ok) remove_mrnumber_leftovers(dir);
  const std::string mrnumber = dir + MRNUMBER_FILE;
  if (ok && note->has_mrnumber && exists(done + MRNUMBER_FILE))
    ok = rename_into_place(done + MRNUMBER_FILE, mrnumber);
  else if (ok && !note->has_mrnumber)
    ok = remove_file(mrnumber);
  const std::string db = dir + DATABASE_FILE;
  if (ok && note->has_database && exists(new_db))
    ok = rename_into_place(new_db, db);
  else if (ok && !note->has_database)
    ok = remove_file(db);
  ok = ok && sync_directory(dir) && remove_build_dir(done);
  if (new_lock >= 0) ::close(new_lock);
  return ok;
}
