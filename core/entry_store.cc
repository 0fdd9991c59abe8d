#include "entry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bucket_cache.h"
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

  struct sigaction action {}, previous{};
  action.sa_handler = on_lock_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the tick must interrupt flock
  ::sigaction(SIGALRM, &action, &previous);
  struct itimerval timer {}, old_timer{};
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

// gdbm reads a bucket only when a key leads to it, so a file cut short opens as usual and then
// answers every fetch beyond the cut with "absent": a reader would report entries missing and
// a repair would overwrite them. The header records where the used space ends (gdbm extends
// the file to it as it allocates); a file shorter than that lost its tail and is refused like
// any other database that cannot be opened. Only the 64-bit layouts of this gdbm are checked;
// any other header is left to gdbm to accept or refuse.
bool lost_its_tail(int fd) {
  constexpr std::uint32_t MAGIC64 = 0x13579acf, NUMSYNC_MAGIC64 = 0x13579ad1;
  constexpr std::size_t NEXT_BLOCK_OFFSET = 32;
  unsigned char header[NEXT_BLOCK_OFFSET + 8];
  struct stat st;
  if (::fstat(fd, &st) != 0) return true;
  if (st.st_size == 0) return false;  // gdbm's own case: an empty database
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  std::uint32_t magic;
  std::memcpy(&magic, header, sizeof magic);
  if (magic != MAGIC64 && magic != NUMSYNC_MAGIC64) return false;
  std::int64_t next_block;
  std::memcpy(&next_block, header + NEXT_BLOCK_OFFSET, sizeof next_block);
  return st.st_size < next_block;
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

int store(db_handle& db, int entry, int field, datum content, int flag) {
  entry_key key(entry, field);
  const int result = gdbm_store(db.get(), key.as_datum(), content, flag);
  if (result == 0 || flag == GDBM_REPLACE) return result;
  if (gdbm_store(db.get(), key.as_datum(), content, GDBM_REPLACE) != 0) {
    std::fprintf(stderr, "%s\n", "Could not update database");
    return EXIT_FAILED;
  }
  return 0;
}

}  // namespace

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
  const int mode = gdbm_mode & GDBM_OPENMASK;
  int flags = O_CLOEXEC;
  if (mode == GDBM_READER)
    flags |= O_RDONLY;
  else if (mode == GDBM_WRCREAT || mode == GDBM_NEWDB)
    flags |= O_RDWR | O_CREAT;
  else
    flags |= O_RDWR;
  const int fd = ::open(name, flags, 0644);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // A reader finds nothing in an empty file: it fails without waiting.
  if (mode == GDBM_READER && (::fstat(fd, &st) != 0 || st.st_size == 0)) {
    ::close(fd);
    return std::nullopt;
  }
  // flock, not fcntl: a record lock is dropped when any descriptor of the file closes.
  if (!lock_with_deadline(fd)) {
    ::close(fd);
    return std::nullopt;
  }
  if (mode == GDBM_READER && (::fstat(fd, &st) != 0 || st.st_size == 0)) {
    ::close(fd);
    return std::nullopt;
  }
  if (lost_its_tail(fd)) {
    ::close(fd);
    return std::nullopt;
  }
  // gdbm's own locking is off; the descriptor (and with it the lock) is gdbm's from here on
  // and goes with gdbm_close.
  GDBM_FILE dbf = gdbm_fd_open(fd, name, 0, gdbm_mode | GDBM_NOLOCK | GDBM_CLOERROR | GDBM_CLOEXEC,
                               nullptr);
  if (!dbf) return std::nullopt;
  set_bucket_cache(dbf);
  return db_handle(dbf);
}

db_handle::db_handle(db_handle&& other) noexcept : dbf_(other.dbf_) { other.dbf_ = nullptr; }

db_handle& db_handle::operator=(db_handle&& other) noexcept {
  if (this != &other) {
    close();
    dbf_ = other.dbf_;
    other.dbf_ = nullptr;
  }
  return *this;
}

db_handle::~db_handle() { close(); }

void db_handle::close() {
  if (dbf_) gdbm_close(dbf_);
  dbf_ = nullptr;
}

void db_fetch_field(db_handle& db, int entry, int field, int* value) {
  entry_key key(entry, field);
  datum d = gdbm_fetch(db.get(), key.as_datum());
  *value = 0;
  if (!d.dptr) return;
  if (d.dsize >= 4) *value = get_le32(reinterpret_cast<const unsigned char*>(d.dptr));
  std::free(d.dptr);
}

void db_fetch_field(db_handle& db, int entry, int field, std::optional<std::string>* text) {
  entry_key key(entry, field);
  datum d = gdbm_fetch(db.get(), key.as_datum());
  if (!d.dptr) {
    text->reset();
    return;
  }
  // The stored text ends with its NUL; a record without one is taken to its end.
  const std::size_t n = strnlen(d.dptr, static_cast<std::size_t>(d.dsize));
  text->emplace(d.dptr, n);
  std::free(d.dptr);
}

bool db_append_field(db_handle& db, int entry, int field, std::string* out, std::size_t limit,
                     bool* too_long) {
  entry_key key(entry, field);
  datum d = gdbm_fetch(db.get(), key.as_datum());
  *too_long = false;
  if (!d.dptr) return false;
  const std::size_t n = strnlen(d.dptr, static_cast<std::size_t>(d.dsize));
  if (out->size() + n > limit)
    *too_long = true;
  else
    out->append(d.dptr, n);
  std::free(d.dptr);
  return true;
}

int db_store_field(db_handle& db, int entry, int field, int value, int flag) {
  unsigned char bytes[4];
  put_le32(bytes, value);
  return store(db, entry, field, datum{reinterpret_cast<char*>(bytes), 4}, flag);
}

int db_store_field(db_handle& db, int entry, int field, const std::string& text, int flag) {
  const bool history = field >= FIELD_HISTORY_FIRST && field < FIELD_HISTORY_END;
  const std::string content = history ? make_history_line(text) : text;
  // The stored text keeps its terminating NUL.
  return store(db, entry, field,
               datum{const_cast<char*>(content.c_str()), static_cast<int>(content.size() + 1)},
               flag);
}
