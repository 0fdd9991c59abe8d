// MR.db as a file that gdbm works on: the checks of its header that gdbm itself does not make
// (a file that lost its tail, space past the used end), its creation as a whole file, and the
// opening of gdbm on a descriptor that the caller has locked.
#pragma once

#include <gdbm.h>

#include <string>

// gdbm reads a bucket only when a key leads to it, so a file cut short opens as usual and then
// answers every fetch beyond the cut with "absent". The header records where the used space
// ends: a file shorter than that lost its tail. Only the 64-bit layouts of this gdbm are
// checked; any other header is left to gdbm to accept or refuse. An empty file has no tail.
bool lost_its_tail(int fd);

// Cuts off the space past the used end that a store killed or failed for want of space left
// (gdbm would take the whole file for damaged). True when the file is as gdbm wants it, or its
// header is gdbm's own affair.
bool trim_to_used_space(int fd);

// Makes the database file `name` when there is none, and opens it with `flags` (no O_CREAT):
// made whole under a temporary name beside it and only then linked to its name, so that a kill
// or a full disk while gdbm writes its first blocks leaves no half-made database. When another
// program made it meanwhile, theirs is used. -1 with errno on failure, and no temporary left.
int create_whole_database(const std::string& name, int flags);
// Removes the temporaries of creations of `name` (in `dir`, empty or ending with a separator)
// that were killed before they linked or removed theirs. Call it under the database's lock.
void remove_creation_leftovers(const std::string& dir, const std::string& name);

// Opens gdbm on a descriptor of the file (which gdbm owns from here on, also on failure),
// refusing a file that lost its tail; the bucket cache is set. Null on failure, with the damage
// noted for last_open_found_damage.
GDBM_FILE open_gdbm(int fd, const std::string& name, int gdbm_mode);

// After a store that failed gdbm holds buckets that point at space it could not get; its close
// would write them into the file and damage it. The handle is never closed; it is kept
// reachable, for the run ends soon and nothing of it may be written.
void abandon_gdbm(GDBM_FILE dbf);
