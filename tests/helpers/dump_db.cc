// Test helper: prints every record of an entry database, one line each, in the order of entry
// and field number, so that two databases can be compared record by record (diff shows the
// first difference). Usage: dump_db [MR.db]
//
//   <entry> <field> int <value>        an integer field
//   <entry> <field> text <escaped>     a text field without its NUL; \n, \t, \\ and \xHH escaped
//   <entry> <field> raw <escaped>      a text record that lacks its NUL, or any odd key
//
// The database is opened under the programs' own lock, so a dump never sees a half-made change.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "entry_store.h"

namespace {

std::string escaped(const char* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::int32_t le32(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::int32_t>(u[0] | (u[1] << 8) | (u[2] << 16) |
                                   (static_cast<std::uint32_t>(u[3]) << 24));
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "MR.db";
  std::optional<db_handle> db = db_handle::open(GDBM_READER, path);
  if (!db) {
    std::fprintf(stderr, "dump_db: cannot open %s\n", path);
    return 1;
  }
  // Keys in gdbm's order are in no useful order: sort them first.
  std::map<std::pair<std::int64_t, std::int64_t>, std::pair<std::string, std::string>> records;
  std::int64_t odd = 0;
  datum key = gdbm_firstkey(db->get());
  while (key.dptr) {
    datum value = gdbm_fetch(db->get(), key);
    const std::string v = value.dptr ? std::string(value.dptr, value.dsize) : std::string();
    std::free(value.dptr);
    if (key.dsize == 8) {
      const int entry = le32(key.dptr), field = le32(key.dptr + 4);
      records[{entry, field}] = {std::string(), v};
    } else {
      // Not a key of the entry store: listed after the entries, by its bytes.
      records[{INT64_MAX, odd++}] = {std::string(key.dptr, key.dsize), v};
    }
    datum next = gdbm_nextkey(db->get(), key);
    std::free(key.dptr);
    key = next;
  }
  if (gdbm_last_errno(db->get()) != GDBM_NO_ERROR &&
      gdbm_last_errno(db->get()) != GDBM_ITEM_NOT_FOUND) {
    std::fprintf(stderr, "dump_db: %s\n", gdbm_db_strerror(db->get()));
    return 1;
  }
  for (const auto& [k, record] : records) {
    const std::string& v = record.second;
    if (k.first == INT64_MAX) {
      std::printf("key %s raw %s\n", escaped(record.first.data(), record.first.size()).c_str(),
                  escaped(v.data(), v.size()).c_str());
    } else if (is_integer_field(static_cast<int>(k.second)) && v.size() == 4) {
      std::printf("%lld %lld int %d\n", static_cast<long long>(k.first),
                  static_cast<long long>(k.second), le32(v.data()));
    } else if (!v.empty() && v.back() == '\0') {
      std::printf("%lld %lld text %s\n", static_cast<long long>(k.first),
                  static_cast<long long>(k.second), escaped(v.data(), v.size() - 1).c_str());
    } else {
      std::printf("%lld %lld raw %s\n", static_cast<long long>(k.first),
                  static_cast<long long>(k.second), escaped(v.data(), v.size()).c_str());
    }
  }
  return 0;
}
