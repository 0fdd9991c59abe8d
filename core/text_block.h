// Text blocks on standard input, description blocks and the description chain of an entry.
//
// A text block is lines up to a line "." alone or the end of input. A description block is a
// text under a "<! time user >" header; field FIELD_DESCRIPTION holds the newest one and fields
// FIELD_OLDER_DESCRIPTION, +1, ... the older ones, newest first, up to the first absent field.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "entry_store.h"

class log_record;  // transaction_log.h

// Makes sure that nothing after the last block a program reads is taken from a pipe or file it
// shares with its caller: a pipe is read byte by byte, a file in buffers whose excess is given
// back after each block. Call it before the first read of the stream.
void keep_unread_input(std::FILE* in);

// Reads one text block: its lines, each followed by a newline, in input order (a CR before a
// newline is dropped, a last line without a newline still counts, a line of any length is kept
// whole). The "." line that ends the block is consumed and not kept. nullopt for a block without
// lines, also for every block once the input has ended. With a record, every kept line is added
// to it, and the end of the block as "." (also at the end of input).
std::optional<std::string> read_text_block(log_record* log, std::FILE* in = stdin);

// "<! %s %-30.30s >\n\n%s" of acting_time, acting_user and the text.
std::string make_description_block(const std::string& text);

// Moves every block of the entry's chain one place down (field 3 to 500, 500 to 501, ...) and
// stores the new block in field 3. A missing field 3 moves down as an empty block, so that the
// chain keeps as many blocks as a reader counted before.
void push_description_chain(db_handle& db, int entry, const std::string& block);
