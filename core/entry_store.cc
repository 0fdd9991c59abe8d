#include "entry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "bucket_cache.h"
#include "change_journal.h"
#include "mrnumber.h"
#include "rebuild_dir.h"
#include "status.h"

std::string acting_user;
std::string acting_time;

namespace {

int lock_timeout_ms = 9000;

void on_lock_alarm(int) {}

// Takes an exclusive flock on the descriptor, blocking until it is free or the deadline
// passes. The blocking call wakes the moment the holder closes; a repeating timer interrupts
// it so that the deadline is kept even when the first tick came before the call.
bool lock_with_deadline(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) return false;

  struct sigaction action {
  }, previous{};
  action.sa_handler = on_lock_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the tick must interrupt flock
  ::sigaction(SIGALRM, &action, &previous);
  struct itimerval timer {
  }, old_timer{};
  timer.it_value.tv_sec = lock_timeout_ms / 1000;
  timer.it_value.tv_usec = (lock_timeout_ms % 1000) * 1000;
  if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
  timer.it_interval.tv_usec = 50 * 1000;
  ::setitimer(ITIMER_REAL, &timer, &old_timer);

  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool locked = false;
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) {
      locked = true;
      break;
    }
    if (errno != EINTR) break;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed_ms =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed_ms >= lock_timeout_ms) break;
  }
  struct itimerval off {};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  return locked;
}

// The fields of a gdbm header in this gdbm's 64-bit layouts that the store relies on.
struct file_header {
  std::int32_t block_size;
  std::int32_t dir_size;     // bytes of the hash directory
  std::int32_t bucket_size;  // bytes of one bucket
  std::int64_t next_block;   // where the used space ends
};

std::optional<file_header> read_header(int fd) {
  constexpr std::uint32_t MAGIC64 = 0x13579acf, NUMSYNC_MAGIC64 = 0x13579ad1;
  unsigned char bytes[40];
  if (::pread(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    return std::nullopt;
  std::uint32_t magic;
  std::memcpy(&magic, bytes, sizeof magic);
  if (magic != MAGIC64 && magic != NUMSYNC_MAGIC64) return std::nullopt;
  file_header h;
  std::memcpy(&h.block_size, bytes + 4, 4);
  std::memcpy(&h.dir_size, bytes + 16, 4);
  std::memcpy(&h.bucket_size, bytes + 24, 4);
  std::memcpy(&h.next_block, bytes + 32, 8);
  return h;
}

// gdbm reads a bucket only when a key leads to it, so a file cut short opens as usual and then
// answers every fetch beyond the cut with "absent": a reader would report entries missing and
// a repair would overwrite them. The header records where the used space ends (gdbm extends
// the file to it as it allocates); a file shorter than that lost its tail and is refused like
// any other database that cannot be opened. Only the 64-bit layouts of this gdbm are checked;
// any other header is left to gdbm to accept or refuse.
bool lost_its_tail(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return true;
  if (st.st_size == 0) return false;  // gdbm's own case: an empty database
  const std::optional<file_header> h = read_header(fd);
  return h && st.st_size < h->next_block;
}

// gdbm extends its file by writing zeros before it uses the space, and counts the space as
// used (the header's next block) only when the store that needed it is complete. A store that
// failed for want of space (a full disk), or was killed, may leave the file longer than that;
// gdbm then takes the whole file for damaged. The space past the used end holds nothing, so it
// is cut off again.
bool trim_to_used_space(int fd) {
  const std::optional<file_header> h = read_header(fd);
  struct stat st;
  if (!h || ::fstat(fd, &st) != 0) return true;  // gdbm's own affair
  return st.st_size <= h->next_block || ::ftruncate(fd, h->next_block) == 0;
}

void put_le32(unsigned char* p, std::int32_t v) {
  const std::uint32_t u = static_cast<std::uint32_t>(v);
  p[0] = u & 0xff;
  p[1] = (u >> 8) & 0xff;
  p[2] = (u >> 16) & 0xff;
  p[3] = (u >> 24) & 0xff;
}

std::int32_t get_le32(const unsigned char* p) {
  return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}

struct entry_key {
  unsigned char bytes[8];
  entry_key(int entry, int field) {
    put_le32(bytes, entry);
    put_le32(bytes + 4, field);
  }
  datum as_datum() { return datum{reinterpret_cast<char*>(bytes), 8}; }
};

const char* damaged_note = nullptr;
bool open_found_damage = false;

// gdbm answers a fetch of an absent record with GDBM_ITEM_NOT_FOUND; anything else means that
// it could not read the file. Nothing of a change has been stored yet (the stores wait for the
// commit), so the run can end here; temporary files go with the exit.
[[noreturn]] void fail_damaged() {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", "Could not open database");
  if (damaged_note) std::fprintf(stderr, "%s\n", damaged_note);
  std::exit(EXIT_FAILED);
}

// gdbm's copy of a record (to be freed), or a null dptr when it is absent.
datum gdbm_datum(GDBM_FILE dbf, int entry, int field) {
  entry_key key(entry, field);
  datum d = gdbm_fetch(dbf, key.as_datum());
  if (!d.dptr && gdbm_last_errno(dbf) != GDBM_ITEM_NOT_FOUND) fail_damaged();
  return d;
}

// The stored bytes of a record straight from gdbm; nullopt when absent.
std::optional<std::string> gdbm_record(GDBM_FILE dbf, int entry, int field) {
  datum d = gdbm_datum(dbf, entry, field);
  if (!d.dptr) return std::nullopt;
  std::optional<std::string> bytes(std::in_place, d.dptr, static_cast<std::size_t>(d.dsize));
  std::free(d.dptr);
  return bytes;
}

int gdbm_put(GDBM_FILE dbf, const record_key& k, const std::string& bytes, int flag) {
  entry_key key(k.first, k.second);
  return gdbm_store(dbf, key.as_datum(),
                    datum{const_cast<char*>(bytes.data()), static_cast<int>(bytes.size())}, flag);
}

// A text record ends with its NUL; one without is taken to its end.
std::string text_of(const std::string& bytes) {
  return std::string(bytes.c_str(), strnlen(bytes.data(), bytes.size()));
}

std::string directory_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The length of a file, -1 when there is none.
long long file_length(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The whole content of a file; nullopt when it is absent. *error when it cannot be read.
std::optional<std::string> read_whole(const std::string& path, bool* error) {
  *error = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno != ENOENT;
    return std::nullopt;
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = true;
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Forces a file's data (and, on the file systems this runs on, the metadata changes made before
// it) to the disk. EINVAL: a file system that has no such thing to do.
bool sync_descriptor(int fd, bool data_only) {
  const int r = data_only ? ::fdatasync(fd) : ::fsync(fd);
  return r == 0 || errno == EINVAL;
}

// Makes the entries of a directory (files created, renamed or removed in it) durable.
bool sync_directory(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = sync_descriptor(fd, false);
  ::close(fd);
  return synced;
}

// One write of the whole text; false when it did not all get there.
bool write_once(int fd, const std::string& bytes) {
  ssize_t n;
  do n = ::write(fd, bytes.data(), bytes.size());
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(bytes.size());
}

// The file written whole and forced to the disk before it is closed.
bool write_synced_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write_once(fd, bytes) && sync_descriptor(fd, false);
  return ::close(fd) == 0 && written;
}

// Appended with one write and forced to the disk (a log created here has its entry made
// durable by the journal's commit that the sync of its length forces).
bool append_synced(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write_once(fd, bytes) && sync_descriptor(fd, true);
  return ::close(fd) == 0 && written;
}

// A new database is made whole under a temporary name beside it, named after it, and only
// then linked to its name: a kill or a full disk while gdbm writes its first blocks leaves no
// half-made MR.db (which every later open would refuse), only a temporary that the next
// creating open removes.
const char* const CREATING_SUFFIX = ".new.";

std::string creating_prefix(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return (slash == std::string::npos ? name : name.substr(slash + 1)) + CREATING_SUFFIX;
}

// Makes the database file `name` when there is none, and opens it with `flags` (no O_CREAT).
// When another program made it meanwhile, theirs is used. -1 with errno on failure, and no
// temporary left behind.
int create_whole_database(const std::string& name, int flags) {
  std::string temp = directory_of(name) + creating_prefix(name) + "XXXXXX";
  const int temp_fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (temp_fd < 0) return -1;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool made = ::fchmod(temp_fd, 0644 & ~mask) == 0;
  if (made) {
    // gdbm owns the descriptor from here on and closes it, also when it fails.
    GDBM_FILE dbf = gdbm_fd_open(temp_fd, temp.c_str(), 0,
                                 GDBM_NEWDB | GDBM_NOLOCK | GDBM_CLOERROR | GDBM_CLOEXEC, nullptr);
    made = dbf && gdbm_close(dbf) == 0;
  } else {
    ::close(temp_fd);
  }
  // Whole: link it to the name unless another program's database is there by now.
  int link_error = 0;
  if (made && ::link(temp.c_str(), name.c_str()) != 0) link_error = errno;
  ::unlink(temp.c_str());
  const int fd = ::open(name.c_str(), flags);
  if (fd < 0 && link_error) errno = link_error;
  return fd;
}

// Temporaries of creations that were killed before they linked or removed theirs. Removed
// under the database's lock; a creation still at work then finds its temporary gone and uses
// the database that is there.
void remove_creation_leftovers(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  const std::string prefix = creating_prefix(name);
  while (const struct dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0)
      ::unlink((dir + entry).c_str());
  }
  ::closedir(d);
}

// After a store that failed gdbm holds buckets that point at space it could not get; its close
// would write them into the file and damage it. The handle is left as it is (with its stores
// before the failure, which gdbm wrote whole) and the rollback works on a handle of its own.
// Kept reachable: the run ends soon, and nothing of it may be written.
void abandon(GDBM_FILE dbf) {
  static std::vector<GDBM_FILE>* abandoned = new std::vector<GDBM_FILE>;
  abandoned->push_back(dbf);
}

// Opens gdbm on a descriptor of the file (which gdbm owns from here on), refusing a file that
// lost its tail.
GDBM_FILE open_gdbm(int fd, const std::string& name, int gdbm_mode) {
  if (lost_its_tail(fd)) {
    ::close(fd);
    open_found_damage = true;
    return nullptr;
  }
  GDBM_FILE dbf = gdbm_fd_open(fd, name.c_str(), 0,
                               gdbm_mode | GDBM_NOLOCK | GDBM_CLOERROR | GDBM_CLOEXEC, nullptr);
  if (!dbf) {
    open_found_damage = !gdbm_check_syserr(gdbm_errno);
    return nullptr;
  }
  set_bucket_cache(dbf);
  return dbf;
}

// Settles the change whose rollback file lies in the directory, under the lock the caller
// holds: a change whose whole log record is in MRLOG, as the file's checksum of it says, is
// complete; any other is undone. With `undo_anyway` (a commit that failed) it is undone in every
// case. Returns whether the directory is as one complete change or none left it; false leaves
// the file for a later try.
bool settle_change(const std::string& dir, const std::string& name, bool undo_anyway,
                   bool database_too = true) {
  const std::string undo_path = dir + UNDO_FILE_NAME;
  bool error = false;
  const std::optional<std::string> bytes = read_whole(undo_path, &error);
  if (error) return false;
  if (!bytes) return true;  // nothing to settle
  remove_mrnumber_leftovers(dir);
  const std::optional<change_undo> undo = decode_undo(*bytes);
  // A file cut short or garbled was being written when the change ended: it is forced to the
  // disk before the first store, so nothing had been stored.
  if (!undo) return ::unlink(undo_path.c_str()) == 0;
  const std::string log_path = dir + LOG_FILE_NAME;
  const long long log_now = file_length(log_path);
  if (!undo_anyway) {
    const std::optional<std::string> tail =
        read_log_tail(log_path, record_offset(*undo), undo->record_length);
    if (!tail) return false;
    if (change_reached_its_record(*undo, *tail)) return ::unlink(undo_path.c_str()) == 0;
  }

  // The log loses what it holds of the record first, and that reaches the disk before an old
  // value goes back: a cut during the rollback must not leave a record beside old values, which
  // the next settle would take for a complete change.
  if (undo->log_length < 0) {
    if (log_now >= 0 && (::unlink(log_path.c_str()) != 0 || !sync_directory(dir))) return false;
  } else if (log_now > undo->log_length) {
    if (::truncate(log_path.c_str(), undo->log_length) != 0) return false;
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool synced = log_fd >= 0 && sync_descriptor(log_fd, false);
    if (log_fd >= 0) ::close(log_fd);
    if (!synced) return false;
  }
  if (database_too && !undo->old_values.empty()) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    if (!trim_to_used_space(fd)) {
      ::close(fd);
      return false;
    }
    GDBM_FILE dbf = open_gdbm(fd, name, GDBM_WRITER);
    if (!dbf) return false;
    bool ok = true;
    for (const auto& [key, value] : undo->old_values) {
      if (value) {
        ok = gdbm_put(dbf, key, *value, GDBM_REPLACE) == 0;
      } else {
        entry_key k(key.first, key.second);
        ok = gdbm_delete(dbf, k.as_datum()) == 0 || gdbm_last_errno(dbf) == GDBM_ITEM_NOT_FOUND;
      }
      if (!ok) break;
    }
    if (!ok) {
      // gdbm's own structures may be what failed: the database is then past a rollback.
      open_found_damage = !gdbm_check_syserr(gdbm_last_errno(dbf));
      abandon(dbf);
      return false;
    }
    // The old values reach the disk before the rollback file goes.
    const bool synced = gdbm_sync(dbf) == 0;
    if (gdbm_close(dbf) != 0 || !synced) return false;
  }
  if (database_too && undo->sets_mrnumber) {
    const std::string mrnumber_path = dir + MRNUMBER_FILE;
    bool unreadable = false;
    const std::optional<std::string> now = read_whole(mrnumber_path, &unreadable);
    if (unreadable) return false;
    if (now != undo->mrnumber) {
      if (!undo->mrnumber) {
        if (::unlink(mrnumber_path.c_str()) != 0) return false;
      } else if (write_mrnumber_text(*undo->mrnumber, mrnumber_path) != 0) {
        return false;
      }
    }
  }
  return ::unlink(undo_path.c_str()) == 0;
}

// Opens the file at `name` and takes its lock (a reader gives up at once on an empty file).
// A rebuild renames a new MR.db over the file that a waiting program has open: once the lock is
// held, the locked file must still be the one at the name, else the name is opened again. A
// finished rebuild that its builder did not put in place is put in place first. A creating
// open makes the file whole (create_whole_database) when there is none. Returns the
// descriptor, or -1.
int open_locked(const char* name, int flags, bool reader, bool creating = false) {
  const std::string dir = directory_of(name);
  // Each round follows a replacement of the file; a few are the most that a rebuild makes.
  for (int round = 0; round < 16; ++round) {
    int fd = ::open(name, flags);
    if (fd < 0 && errno == ENOENT && creating) fd = create_whole_database(name, flags);
    if (fd < 0) return -1;
    struct stat held, named;
    if (reader && (::fstat(fd, &held) != 0 || held.st_size == 0)) {
      ::close(fd);
      return -1;
    }
    // flock, not fcntl: a record lock is dropped when any descriptor of the file closes.
    if (!lock_with_deadline(fd)) {
      ::close(fd);
      return -1;
    }
    if (::fstat(fd, &held) != 0 || ::stat(name, &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
      ::close(fd);
      continue;
    }
    if (!rebuild_waiting(dir)) return fd;
    const bool finished = finish_rebuild(dir);
    ::close(fd);
    if (!finished) return -1;
  }
  return -1;
}

}  // namespace

struct pending_change {
  std::map<record_key, std::string> stores;
  std::optional<int> mrnumber;
};

const std::string* held_record(const db_handle& db, int entry, int field) {
  if (!db.change_) return nullptr;
  auto held = db.change_->stores.find({entry, field});
  return held == db.change_->stores.end() ? nullptr : &held->second;
}

int store_record(db_handle& db, int entry, int field, std::string bytes, int flag) {
  if (db.change_) {
    // An insert over a record already there falls back to a replace, as outside a change.
    db.change_->stores[{entry, field}] = std::move(bytes);
    return 0;
  }
  const int result = gdbm_put(db.dbf_, {entry, field}, bytes, flag);
  if (result == 0 || flag == GDBM_REPLACE) return result;
  if (gdbm_put(db.dbf_, {entry, field}, bytes, GDBM_REPLACE) != 0) {
    std::fprintf(stderr, "%s\n", "Could not update database");
    return EXIT_FAILED;
  }
  return 0;
}

bool lock_database_fd(int fd) { return lock_with_deadline(fd); }

int lock_database(const char* name) { return open_locked(name, O_RDONLY | O_CLOEXEC, false); }

int report_commit(commit_result result) {
  switch (result) {
    case COMMIT_DONE:
      return EXIT_OK;
    case COMMIT_LOG_FAILED:
      return report(EXIT_FAILED, "%s\n", "Can't access log");
    case COMMIT_STORE_FAILED:
      break;
  }
  return report(EXIT_FAILED, "%s\n", "Could not update database");
}

void set_damaged_database_note(const char* note) { damaged_note = note; }

bool last_open_found_damage() { return open_found_damage; }

bool is_integer_field(int field) {
  return field == FIELD_HISTORY_SLOT || field == FIELD_PRIORITY || field == FIELD_URGENT ||
         (field >= FIELD_COUNT_OPEN && field <= FIELD_COUNT_REQUEST);
}

std::string make_history_line(const std::string& text) {
  std::string user = acting_user.substr(0, 10);
  user.resize(10, ' ');
  std::string line;
  line.reserve(acting_time.size() + 12 + text.size());
  line += acting_time;
  line += ' ';
  line += user;
  line += ' ';
  line += text;
  if (line.size() > HISTORY_LINE_MAX) line.resize(HISTORY_LINE_MAX);
  return line;
}

void set_lock_timeout_ms(int ms) { lock_timeout_ms = ms; }

std::optional<db_handle> db_handle::open(int gdbm_mode, const char* name) {
  open_found_damage = false;
  const int mode = gdbm_mode & GDBM_OPENMASK;
  const bool creating = mode == GDBM_WRCREAT || mode == GDBM_NEWDB;
  const int flags = O_CLOEXEC | (mode == GDBM_READER ? O_RDONLY : O_RDWR);
  const int fd = open_locked(name, flags, mode == GDBM_READER, creating);
  if (fd < 0) return std::nullopt;
  struct stat st;
  const std::string dir = directory_of(name);
  if (creating) remove_creation_leftovers(dir, name);
  // A change that a killed or failed program left half made is settled before anything is
  // read, by readers too: a listing must not show half a change.
  if (!settle_change(dir, name, false)) {
    ::close(fd);
    return std::nullopt;
  }
  if (mode == GDBM_READER && (::fstat(fd, &st) != 0 || st.st_size == 0)) {
    ::close(fd);
    return std::nullopt;
  }
  // The lock stays on this descriptor; gdbm works on a duplicate, so that a change can close
  // gdbm's side and still append its log record and remove its rollback file under the lock.
  const int gdbm_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (gdbm_fd < 0) {
    ::close(fd);
    return std::nullopt;
  }
  GDBM_FILE dbf = open_gdbm(gdbm_fd, name, gdbm_mode);
  if (!dbf) {
    ::close(fd);
    return std::nullopt;
  }
  return db_handle(dbf, fd, dir, name);
}

db_handle::db_handle(GDBM_FILE dbf, int lock_fd, std::string dir, std::string name)
    : dbf_(dbf), lock_fd_(lock_fd), dir_(std::move(dir)), name_(std::move(name)) {}

db_handle::db_handle(db_handle&& other) noexcept
    : dbf_(other.dbf_),
      lock_fd_(other.lock_fd_),
      dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      change_(std::move(other.change_)),
      rebuild_mode_(other.rebuild_mode_),
      rebuilt_mrnumber_(other.rebuilt_mrnumber_) {
  other.dbf_ = nullptr;
  other.lock_fd_ = -1;
}

db_handle& db_handle::operator=(db_handle&& other) noexcept {
  if (this != &other) {
    close();
    dbf_ = other.dbf_;
    lock_fd_ = other.lock_fd_;
    dir_ = std::move(other.dir_);
    name_ = std::move(other.name_);
    change_ = std::move(other.change_);
    rebuild_mode_ = other.rebuild_mode_;
    rebuilt_mrnumber_ = other.rebuilt_mrnumber_;
    other.dbf_ = nullptr;
    other.lock_fd_ = -1;
  }
  return *this;
}

db_handle::~db_handle() { close(); }

int db_handle::close() {
  change_.reset();
  int result = 0;
  if (dbf_) result = gdbm_close(dbf_);
  dbf_ = nullptr;
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
  return result;
}

void db_handle::begin_change() {
  if (!change_) change_ = std::make_unique<pending_change>();
}

void db_handle::drop_change() { change_.reset(); }

void db_handle::change_mrnumber(int number) {
  begin_change();
  change_->mrnumber = number;
}

// The order makes a change durable as well as all or nothing. A power cut may leave any of the
// writes since a file's last sync on the disk or not, and MR.db's pages, which gdbm writes
// through its mapping, each on its own; file creations, renames and removals reach the disk in
// the order they were made. So: the rollback file reaches the disk before the first store (a cut
// during the stores finds it and undoes them); MR.db reaches it before the log record is
// appended (a record on the disk means a whole change in MR.db); the record reaches it before
// the status 0 (an acknowledged change is in MR.db and MRLOG). The settle checks the record
// against the checksum the rollback file carries, so a tail that a cut left as zeros is no
// record. A change without a record (logging off) is complete once its rollback file is gone:
// a cut before that removal reaches the disk undoes it whole.
commit_result db_handle::commit_change(const std::string& log_record) {
  if (!change_) return COMMIT_DONE;
  const std::unique_ptr<pending_change> change = std::move(change_);
  if (change->stores.empty() && !change->mrnumber && log_record.empty()) return COMMIT_DONE;
  if (rebuild_mode_) return commit_for_rebuild(*change);

  change_undo undo;
  for (const auto& [key, bytes] : change->stores)
    undo.old_values.push_back({key, gdbm_record(dbf_, key.first, key.second)});
  const std::string log_path = dir_ + LOG_FILE_NAME;
  const std::string mrnumber_path = dir_ + MRNUMBER_FILE;
  undo.log_length = file_length(log_path);
  undo.record_length = static_cast<long long>(log_record.size());
  undo.record_sum = record_checksum(log_record);
  if (change->mrnumber) {
    bool unreadable = false;
    undo.sets_mrnumber = true;
    undo.mrnumber = read_whole(mrnumber_path, &unreadable);
    if (unreadable) return COMMIT_STORE_FAILED;
  }
  const std::string undo_path = dir_ + UNDO_FILE_NAME;
  if (!write_synced_file(undo_path, encode_undo(undo))) {
    ::unlink(undo_path.c_str());  // nothing is stored yet
    return COMMIT_STORE_FAILED;
  }
  // The new MRNUMBER is synced before its rename; the rename and the rollback file's entry reach
  // the disk with the directory's sync, before anything is stored.
  bool stored = !change->mrnumber || write_mrnumber(*change->mrnumber, mrnumber_path) == 0;
  stored = stored && sync_directory(dir_);
  for (const auto& [key, bytes] : change->stores)
    stored = stored && gdbm_put(dbf_, key, bytes, GDBM_REPLACE) == 0;
  // A write that fails at the end of a store may leave the store's result 0 and gdbm marked as
  // needing recovery: the store is lost all the same.
  stored = stored && !gdbm_needs_recovery(dbf_);
  // gdbm writes its buffers when it closes and forces its mapping to the disk (msync); the
  // fdatasync covers what it wrote past the mapping (it falls back to plain writes when it
  // cannot map the file) and costs nothing otherwise. A failure there loses stores like a
  // failed store.
  bool closed = true;
  if (stored) {
    closed = gdbm_close(dbf_) == 0 && sync_descriptor(lock_fd_, true);
  } else {
    abandon(dbf_);
  }
  dbf_ = nullptr;
  commit_result result = COMMIT_DONE;
  if (!stored || !closed)
    result = COMMIT_STORE_FAILED;
  else if (!log_record.empty() && !append_synced(log_path, log_record))
    result = COMMIT_LOG_FAILED;
  else if (::unlink(undo_path.c_str()) != 0)
    result = COMMIT_STORE_FAILED;
  // A rollback that fails leaves the file for the next program that takes the lock.
  if (result != COMMIT_DONE) settle_change(dir_, name_, true);
  return result;
}

commit_result db_handle::commit_for_rebuild(const pending_change& change) {
  if (!dbf_) return COMMIT_STORE_FAILED;
  for (const auto& [key, bytes] : change.stores) {
    // A write that fails at the end of a store may leave its result 0 and gdbm needing recovery.
    if (gdbm_put(dbf_, key, bytes, GDBM_REPLACE) != 0 || gdbm_needs_recovery(dbf_)) {
      abandon(dbf_);
      dbf_ = nullptr;
      return COMMIT_STORE_FAILED;
    }
  }
  if (change.mrnumber) rebuilt_mrnumber_ = change.mrnumber;
  return COMMIT_DONE;
}

commit_result db_handle::finish_rebuild() {
  if (!dbf_) return COMMIT_STORE_FAILED;
  // gdbm's close does not report a failed write of its buffers: its sync is asked first.
  if (gdbm_sync(dbf_) != 0 || gdbm_needs_recovery(dbf_)) {
    abandon(dbf_);
    dbf_ = nullptr;
    return COMMIT_STORE_FAILED;
  }
  const bool numbered =
      !rebuilt_mrnumber_ || write_mrnumber(*rebuilt_mrnumber_, dir_ + MRNUMBER_FILE) == 0;
  const bool closed = close() == 0;
  return numbered && closed ? COMMIT_DONE : COMMIT_STORE_FAILED;
}

int db_read_mrnumber(const db_handle& db, int* number) {
  if (db.rebuild_mode_ && db.rebuilt_mrnumber_) {
    *number = *db.rebuilt_mrnumber_;
    return 0;
  }
  return read_mrnumber(number, db.dir_ + MRNUMBER_FILE);
}

void db_fetch_field(db_handle& db, int entry, int field, int* value) {
  *value = 0;
  if (const std::string* held = held_record(db, entry, field)) {
    if (held->size() >= 4) *value = get_le32(reinterpret_cast<const unsigned char*>(held->data()));
    return;
  }
  datum d = gdbm_datum(db.get(), entry, field);
  if (!d.dptr) return;
  if (d.dsize >= 4) *value = get_le32(reinterpret_cast<const unsigned char*>(d.dptr));
  std::free(d.dptr);
}

void db_fetch_field(db_handle& db, int entry, int field, std::optional<std::string>* text) {
  if (const std::string* held = held_record(db, entry, field)) {
    text->emplace(text_of(*held));
    return;
  }
  datum d = gdbm_datum(db.get(), entry, field);
  if (!d.dptr) {
    text->reset();
    return;
  }
  // The stored text ends with its NUL; a record without one is taken to its end.
  text->emplace(d.dptr, strnlen(d.dptr, static_cast<std::size_t>(d.dsize)));
  std::free(d.dptr);
}

bool db_append_field(db_handle& db, int entry, int field, std::string* out, std::size_t limit,
                     bool* too_long) {
  *too_long = false;
  // Readers that join long texts take them without a copy of their own.
  const char* bytes = nullptr;
  std::size_t n = 0;
  datum d{nullptr, 0};
  if (const std::string* held = held_record(db, entry, field)) {
    bytes = held->data();
    n = strnlen(bytes, held->size());
  } else {
    d = gdbm_datum(db.get(), entry, field);
    if (!d.dptr) return false;
    bytes = d.dptr;
    n = strnlen(bytes, static_cast<std::size_t>(d.dsize));
  }
  if (out->size() + n > limit)
    *too_long = true;
  else
    out->append(bytes, n);
  std::free(d.dptr);
  return true;
}

int db_store_field(db_handle& db, int entry, int field, int value, int flag) {
  unsigned char bytes[4];
  put_le32(bytes, value);
  return store_record(db, entry, field, std::string(reinterpret_cast<char*>(bytes), 4), flag);
}

int db_store_field(db_handle& db, int entry, int field, const std::string& text, int flag) {
  const bool history = field >= FIELD_HISTORY_FIRST && field < FIELD_HISTORY_END;
  std::string content = history ? make_history_line(text) : text;
  content.push_back('\0');  // the stored text keeps its terminating NUL
  return store_record(db, entry, field, std::move(content), flag);
}
