// MR.db's records: the key of a field is the entry number and the field number, each a 32-bit
// little-endian integer; an integer field holds one such integer, a text field its text and a
// NUL.
#pragma once

#include <gdbm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// A record of MR.db by entry and field.
using record_key = std::pair<int, int>;

void put_le32(unsigned char* p, std::int32_t v);
std::int32_t get_le32(const unsigned char* p);

// gdbm's copy of a record (for the caller to free), or a null dptr when it is absent. A fetch
// that gdbm cannot answer for another reason ends the run (fail_damaged).
datum fetch_record_datum(GDBM_FILE dbf, int entry, int field);
// The stored bytes of a record straight from gdbm; nullopt when absent. Ends the run as above.
std::optional<std::string> fetch_record(GDBM_FILE dbf, int entry, int field);
// gdbm_store of the bytes under the key with the flag; gdbm's result.
int store_record_bytes(GDBM_FILE dbf, const record_key& key, const std::string& bytes, int flag);
// Deletes the record; true when it is gone or was never there.
bool delete_record(GDBM_FILE dbf, const record_key& key);
