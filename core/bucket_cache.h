// How many of MR.db's hash buckets gdbm keeps in memory for one open of the store.
#pragma once

#include <gdbm.h>

// Gives a database just opened the store's bucket cache. gdbm allocates a bucket's room only
// when it first reads that bucket, so an open that reads a handful of buckets (a state change)
// pays for that handful, whatever the size.
void set_bucket_cache(GDBM_FILE dbf);
