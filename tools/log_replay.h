// The replay of MRLOG: a record, as the log's reader takes it apart (transaction_log.h), applied
// to the rebuild's database as its program applies its change with logging off.
#pragma once

#include <string>

#include "transaction_log.h"

class rebuild_database;

// What the replay of a log keeps from one record to the next.
struct replay_session {
  rebuild_database* db = nullptr;
  // What every program prints as it loads the project at its start (a Schema that cannot be
  // read), read once like the files below.
  std::string start_messages;
  // What tqMove's reading of Groups and Permissions prints (read once: the files stay as they
  // are while the log is replayed); every replayed tqMove prints it again, as the program does.
  std::string groups_messages;
};

// Applies one record whose argument vector is there, as its program run with the record's
// identity as mru and mrt and logging off applies it to the session's database, with the same
// messages on the same streams: the usage line for "-help" or too few arguments, the refusals,
// tqLodge's "MR number N registered." and tqRerank's confirmation. The record's text (from
// read_record_text) is the program's standard input. Returns the program's status; a failure to
// open or store the database is kept in the database (rebuild_database::failed), unprinted.
int apply_record(const replay_step& step, const std::string& text, replay_session& session);
