/*
 * Packs an entry number and a field number into an eight-byte gdbm key and fetches, stores or
 * deletes the record under it.
 */
#include "record_key.h"

#include <cstdlib>

#include "store_damage.h"

namespace {

// as_datum points into this object, so the object must outlive the gdbm call that uses the datum.
struct entry_key {
  unsigned char bytes[8];
  entry_key(int entry, int field) {
    put_le32(bytes, entry);
    put_le32(bytes + 4, field);
  }
  datum as_datum() { return datum{reinterpret_cast<char*>(bytes), 8}; }
};

}  // namespace

// 258 is written as the bytes 2, 1, 0, 0 whatever the host's byte order.
void put_le32(unsigned char* p, std::int32_t v) {
  const std::uint32_t u = static_cast<std::uint32_t>(v);
  p[0] = u & 0xff;
  p[1] = (u >> 8) & 0xff;
  p[2] = (u >> 16) & 0xff;
  p[3] = (u >> 24) & 0xff;
}

std::int32_t get_le32(const unsigned char* p) {
  // The top byte is shifted as unsigned, since 128 or more shifted by 24 does not fit an int.
  return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}

datum fetch_record_datum(GDBM_FILE dbf, int entry, int field) {
  entry_key key(entry, field);
  datum d = gdbm_fetch(dbf, key.as_datum());
  if (!d.dptr && gdbm_last_errno(dbf) != GDBM_ITEM_NOT_FOUND) fail_damaged();
  return d;
}

std::optional<std::string> fetch_record(GDBM_FILE dbf, int entry, int field) {
  datum d = fetch_record_datum(dbf, entry, field);
  if (!d.dptr) return std::nullopt;
  // The explicit length keeps a text field's closing NUL in the string.
  std::optional<std::string> bytes(std::in_place, d.dptr, static_cast<std::size_t>(d.dsize));
  std::free(d.dptr);
  return bytes;
}

int store_record_bytes(GDBM_FILE dbf, const record_key& k, const std::string& bytes, int flag) {
  entry_key key(k.first, k.second);
  return gdbm_store(dbf, key.as_datum(),
                    datum{const_cast<char*>(bytes.data()), static_cast<int>(bytes.size())}, flag);
}

bool delete_record(GDBM_FILE dbf, const record_key& k) {
  entry_key key(k.first, k.second);
  return gdbm_delete(dbf, key.as_datum()) == 0 || gdbm_last_errno(dbf) == GDBM_ITEM_NOT_FOUND;
}
