#include "gdbm_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "bucket_cache.h"
#include "file_bytes.h"
#include "paths.h"
#include "store_damage.h"

namespace {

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

// A new database's temporary is named after it: "MR.db.new." and six characters.
const char* const CREATING_SUFFIX = ".new.";

std::string creating_prefix(const std::string& name) {
  return std::string(base_name(name.c_str())) + CREATING_SUFFIX;
}

}  // namespace

// A reader would report the entries past the cut missing and a repair would overwrite them, so
// such a file is refused like any other database that cannot be opened.
bool lost_its_tail(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return true;
  if (st.st_size == 0) return false;  // gdbm's own case: an empty database
  const std::optional<file_header> h = read_header(fd);
  return h && st.st_size < h->next_block;
}

// gdbm extends its file by writing zeros before it uses the space, and counts the space as
// used (the header's next block) only when the store that needed it is complete. The space past
// the used end holds nothing, so it is cut off again.
bool trim_to_used_space(int fd) {
  const std::optional<file_header> h = read_header(fd);
  struct stat st;
  if (!h || ::fstat(fd, &st) != 0) return true;  // gdbm's own affair
  return st.st_size <= h->next_block || ::ftruncate(fd, h->next_block) == 0;
}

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

// A creation still at work when its temporary goes finds it gone and uses the database that is
// there.
void remove_creation_leftovers(const std::string& dir, const std::string& name) {
  remove_temporaries(dir, creating_prefix(name));
}

GDBM_FILE open_gdbm(int fd, const std::string& name, int gdbm_mode) {
  if (lost_its_tail(fd)) {
    ::close(fd);
    note_open_damage(true);
    return nullptr;
  }
  GDBM_FILE dbf = gdbm_fd_open(fd, name.c_str(), 0,
                               gdbm_mode | GDBM_NOLOCK | GDBM_CLOERROR | GDBM_CLOEXEC, nullptr);
  if (!dbf) {
    note_open_damage(!gdbm_check_syserr(gdbm_errno));
    return nullptr;
  }
  set_bucket_cache(dbf);
  return dbf;
}

void abandon_gdbm(GDBM_FILE dbf) {
  static std::vector<GDBM_FILE>* abandoned = new std::vector<GDBM_FILE>;
  abandoned->push_back(dbf);
}
