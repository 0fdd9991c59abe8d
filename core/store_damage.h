// A database that gdbm cannot read: whether an open found it so, and the run's end when a fetch
// does.
#pragma once

// What a program prints after "Could not open database" when gdbm finds the database damaged
// while the program reads it (tqScan names the way out). Null: nothing more.
void set_damaged_database_note(const char* note);
// Whether the last open that failed did so because the database could not be read, not because
// of the lock or the file's permissions.
bool last_open_found_damage();
// Kept by the open and the rollback for last_open_found_damage.
void note_open_damage(bool found);

// gdbm answers a fetch of an absent record with GDBM_ITEM_NOT_FOUND; anything else means that
// it could not read the file. Nothing of a change has been stored yet (the stores wait for the
// commit), so the run can end here: "Could not open database", the note, and EXIT_FAILED;
// temporary files go with the exit.
[[noreturn]] void fail_damaged();
