// The database lock: an exclusive flock on MR.db, waited for up to a deadline, and the open of
// the file under it that makes sure the locked file is still the one at the name.
#pragma once

// Takes the database lock on a descriptor of the file: waits while another process holds it and
// gives up about nine seconds after the first try.
bool lock_database_fd(int fd);

// Kept for the library's interface: no program calls it.
// How long a lock waits before it gives up, in milliseconds.
void set_lock_timeout_ms(int ms);

// Opens the file at `name` with `flags` and takes its lock (a reader gives up at once on an
// empty file). A rebuild renames a new MR.db over the file that a waiting program has open:
// once the lock is held, the locked file must still be the one at the name, else the name is
// opened again. A finished rebuild that its builder did not put in place is put in place first.
// A creating open makes the file whole (create_whole_database) when there is none. Returns the
// descriptor, which holds the lock until it is closed, or -1.
int open_locked(const char* name, int flags, bool reader, bool creating = false);

// The database lock alone, on whatever the file holds (a rebuild takes it for its whole run):
// open_locked for reading, without the empty-file refusal. The descriptor, or -1.
int lock_database(const char* name = "MR.db");
