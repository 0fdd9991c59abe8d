#include "entry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "file_bytes.h"
#include "gdbm_file.h"
#include "mrnumber.h"
#include "record_key.h"
#include "rollback_file.h"
#include "status.h"
#include "store_lock.h"
#include "transaction_log.h"

namespace {

// A text record ends with its NUL; one without is taken to its end.
std::string text_of(const std::string& bytes) {
  return std::string(bytes.c_str(), strnlen(bytes.data(), bytes.size()));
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
  const int result = store_record_bytes(db.dbf_, {entry, field}, bytes, flag);
  if (result == 0 || flag == GDBM_REPLACE) return result;
  if (store_record_bytes(db.dbf_, {entry, field}, bytes, GDBM_REPLACE) != 0) {
    std::fprintf(stderr, "%s\n", "Could not update database");
    return EXIT_FAILED;
  }
  return 0;
}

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

std::optional<db_handle> db_handle::open(int gdbm_mode, const char* name) {
  note_open_damage(false);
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
  if (!recover_left_change(dir, name)) {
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

  rollback_file rollback;
  for (const auto& [key, bytes] : change->stores)
    rollback.old_values.push_back({key, fetch_record(dbf_, key.first, key.second)});
  const std::string log_path = dir_ + LOG_FILE_NAME;
  const std::string mrnumber_path = dir_ + MRNUMBER_FILE;
  rollback.log_length = file_length(log_path);
  rollback.record_length = static_cast<long long>(log_record.size());
  rollback.record_sum = record_checksum(log_record);
  if (change->mrnumber) {
    bool unreadable = false;
    rollback.sets_mrnumber = true;
    rollback.mrnumber = read_whole(mrnumber_path, &unreadable);
    if (unreadable) return COMMIT_STORE_FAILED;
  }
  const std::string rollback_path = dir_ + ROLLBACK_FILE_NAME;
  if (!write_synced_file(rollback_path, encode_rollback_file(rollback))) {
    ::unlink(rollback_path.c_str());  // nothing is stored yet
    return COMMIT_STORE_FAILED;
  }
  // The new MRNUMBER is synced before its rename; the rename and the rollback file's entry reach
  // the disk with the directory's sync, before anything is stored.
  bool stored = !change->mrnumber || write_mrnumber(*change->mrnumber, mrnumber_path) == 0;
  stored = stored && sync_directory(dir_);
  for (const auto& [key, bytes] : change->stores)
    stored = stored && store_record_bytes(dbf_, key, bytes, GDBM_REPLACE) == 0;
  // A write that fails at the end of a store may leave the store's result 0 and gdbm marked as
  // needing recovery: the store is lost all the same.
  stored = stored && !gdbm_needs_recovery(dbf_);
  // gdbm's close writes its buffers, forces its mapping to the disk (msync) and fsyncs the
  // file, and reports a failure of any of them: a failed close loses stores like a failed
  // store.
  bool closed = true;
  if (stored) {
    closed = gdbm_close(dbf_) == 0;
  } else {
    abandon_gdbm(dbf_);
  }
  dbf_ = nullptr;
  commit_result result = COMMIT_DONE;
  if (!stored || !closed)
    result = COMMIT_STORE_FAILED;
  else if (!log_record.empty() && !append_log_record(log_path, log_record))
    result = COMMIT_LOG_FAILED;
  else if (::unlink(rollback_path.c_str()) != 0)
    result = COMMIT_STORE_FAILED;
  // A rollback that fails leaves the file for the next program that takes the lock.
  if (result != COMMIT_DONE) roll_back_change(dir_, name_);
  return result;
}

commit_result db_handle::commit_for_rebuild(const pending_change& change) {
  if (!dbf_) return COMMIT_STORE_FAILED;
  for (const auto& [key, bytes] : change.stores) {
    // A write that fails at the end of a store may leave its result 0 and gdbm needing recovery.
    if (store_record_bytes(dbf_, key, bytes, GDBM_REPLACE) != 0 || gdbm_needs_recovery(dbf_)) {
      abandon_gdbm(dbf_);
      dbf_ = nullptr;
      return COMMIT_STORE_FAILED;
    }
  }
  if (change.mrnumber) rebuilt_mrnumber_ = change.mrnumber;
  return COMMIT_DONE;
}

commit_result db_handle::finish_rebuild() {
  if (!dbf_) return COMMIT_STORE_FAILED;
  // A write that failed at the end of a store leaves gdbm needing recovery; the close then
  // syncs the file and reports a failure of that sync.
  if (gdbm_needs_recovery(dbf_)) {
    abandon_gdbm(dbf_);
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
  datum d = fetch_record_datum(db.get(), entry, field);
  if (!d.dptr) return;
  if (d.dsize >= 4) *value = get_le32(reinterpret_cast<const unsigned char*>(d.dptr));
  std::free(d.dptr);
}

void db_fetch_field(db_handle& db, int entry, int field, std::optional<std::string>* text) {
  if (const std::string* held = held_record(db, entry, field)) {
    text->emplace(text_of(*held));
    return;
  }
  datum d = fetch_record_datum(db.get(), entry, field);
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
    d = fetch_record_datum(db.get(), entry, field);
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
