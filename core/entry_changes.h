// The changes that the logged programs make, one function each, as the program applies it after
// its start-up steps and as the rebuild applies a logged record of it. Each takes the run of its
// command (arguments, identity, where the database comes from; see change_frame.h) and returns
// the program's status after its messages. A text that the program reads comes from `in`.
#pragma once

#include <cstdio>
#include <string>

#include "change_frame.h"
#include "transaction_log.h"

// The configurations of the changing commands.
extern const frame_config ALLOT_FRAME;
extern const frame_config UNALLOT_FRAME;
extern const frame_config ADDON_FRAME;
extern const frame_config REWORD_FRAME;
extern const frame_config RERANK_FRAME;
extern const frame_config MOVE_FRAME;
extern const frame_config RELIES_FRAME;
extern const frame_config LINK_FRAME;

// tqAllot: adds the named assignees.
int allot_change(entry_change& cmd);
// tqUnallot: removes the named assignees.
int unallot_change(entry_change& cmd);
// tqAddon: appends the text block read from `in` as the newest description block.
int addon_change(entry_change& cmd, std::FILE* in);
// tqReword: sets the title, the newest description block and the custom fields from `in`.
int reword_change(entry_change& cmd, std::FILE* in);
// tqRerank: sets the priority and confirms it on standard output.
int rerank_change(entry_change& cmd);
// tqMove: sets the state, keeping entry 1's per-state counters.
int move_change(entry_change& cmd);
// tqRelies: records the entries that the entry depends on.
int relies_change(entry_change& cmd);
// tqLink: records that the entry refers to another.
int link_change(entry_change& cmd);

// tqLodge's usage text.
extern const char* const LODGE_USAGE;
// Whether tqLodge refuses its arguments (the usage line follows): a priority that is not a
// number from 1 up, and with logging on more than four arguments or a priority that is not a
// short number. `args` holds argument 0 first.
bool lodge_arguments_refused(const std::vector<std::string>& args, bool logging);
// Reads the description of a registration from `in`: every line, each followed by a newline;
// with logging on the record gets the header of the priority and title, the lines and "_EOF_".
std::string read_registration(std::FILE* in, bool logging, const std::string& priority,
                              const std::string& title, log_record* record);
// tqLodge: registers the entry with the next number, and answers "MR number N registered." on
// standard output. `rebuild` is null for the program.
int lodge_change(rebuild_database* rebuild, bool logging, const std::string& priority,
                 const std::string& title, const std::string& description,
                 const log_record& record);
