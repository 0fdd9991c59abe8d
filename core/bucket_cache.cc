#include "bucket_cache.h"

#include <cstddef>

namespace {

// A listing reads six records of every entry, whose keys differ in the entry number only;
// the buckets that they lead to come back within a few thousand buckets, so a cache of 4096
// buckets finds 87% of a listing's buckets at 100,000 entries and 82% at 300,000. 2048 finds
// 78%, 1024 only 3%: each bucket has then left the cache before its next use and is copied
// out of the map again, 4 KB a time, on almost every fetch. Above 4096 the gain flattens (at
// 300,000 entries 8192 finds 83%, 16384 85%) while the heap doubles each time. A cache of
// every bucket (gdbm's automatic one) measured no faster, as its blocks are new memory that
// the scan touches about once, and it grows with the file: 57 MiB at 100,000 entries,
// 183 MiB at 300,000. This one holds at most 17 MiB, reached at about 30,000 entries.
constexpr std::size_t BUCKET_CACHE_SIZE = 4096;

}  // namespace

void set_bucket_cache(GDBM_FILE dbf) {
  std::size_t buckets = BUCKET_CACHE_SIZE;
  gdbm_setopt(dbf, GDBM_SETCACHESIZE, &buckets, sizeof buckets);
}
