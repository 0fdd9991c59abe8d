/*
 * Turns one parsed log record back into a database change, inside the calling process.
 * apply_record sends a registration to apply_registration; for the other known codes it looks up a
 * frame and a change function and runs them on an entry_change bound to the session's database.
 * Both paths keep one order: help, start messages, acting identity, argument refusal, then the
 * change. The returned status may be ignored by the caller, so a failure that must stop the
 * rebuild has to be noted in the database.
 */
#include "log_replay.h"

#include <cstdio>

#include "change_frame.h"
#include "entry_changes.h"
#include "program_start.h"
#include "status.h"
#include "text_lines.h"
#include "util.h"

namespace {

// The changing command of a record and its change.
struct frame_change {
  const frame_config* config;
  // When config is set, exactly one of this and change_reading is non-null; apply_record relies on
  // that to choose the call.
  int (*change)(entry_change&);
  int (*change_reading)(entry_change&, std::FILE*);  // for the commands that read a text
};

frame_change frame_change_of(transaction code) {
  switch (code) {
    case TRANSACTION_ALLOT:
      return {&ALLOT_FRAME, allot_change, nullptr};
    case TRANSACTION_ADDON:
      return {&ADDON_FRAME, nullptr, addon_change};
    case TRANSACTION_REWORD:
      return {&REWORD_FRAME, nullptr, reword_change};
    case TRANSACTION_RERANK:
      return {&RERANK_FRAME, rerank_change, nullptr};
    case TRANSACTION_MOVE:
      return {&MOVE_FRAME, move_change, nullptr};
    case TRANSACTION_UNALLOT:
      return {&UNALLOT_FRAME, unallot_change, nullptr};
    case TRANSACTION_RELIES:
      return {&RELIES_FRAME, relies_change, nullptr};
    case TRANSACTION_LINK:
      return {&LINK_FRAME, link_change, nullptr};
    case TRANSACTION_LODGE:
    case TRANSACTION_UNKNOWN:
      break;
  }
  return {nullptr, nullptr, nullptr};
}

// The program's usage line and the status it ends with.
int usage(const replay_step& step, const char* text, int status) {
  print_usage(step.argv[0].c_str(), text);
  return status;
}

// The record's text as a stream, as the program finds it on its standard input.
unique_file text_stream(const std::string& text) {
  // The stream reads the string's own buffer, so the text must outlive it; mode "r" keeps the
  // const_cast harmless.
  return unique_file(fmemopen(const_cast<char*>(text.data()), text.size(), "r"));
}

// A stream that cannot be had for want of memory stops the rebuild like a failed store.
int out_of_memory(replay_session& s) {
  // tqRestore's replay() drops the returned status and asks only db->failed(); without this note
  // the record would be skipped silently.
  s.db->note_failure();
  return EXIT_FAILED;
}

int apply_registration(const replay_step& step, const std::string& text, replay_session& s) {
  if (help_requested(step.argv)) return usage(step, LODGE_USAGE, EXIT_OK);
  std::fputs(s.start_messages.c_str(), stderr);
  const bool logging =
      settle_acting_identity_as(step.user.c_str(), step.time.c_str(), false, false);
  // Must come before argv[1] and argv[2] are used below, since a record may carry too few
  // arguments.
  if (lodge_arguments_refused(step.argv, logging)) return usage(step, LODGE_USAGE, EXIT_REJECTED);
  const unique_file in = text_stream(text);
  if (!in) return out_of_memory(s);
  log_record record;
  const std::string description =
      read_registration(in.get(), logging, step.argv[1], step.argv[2], &record);
  return lodge_change(s.db, logging, step.argv[1], step.argv[2], description, record);
}

}  // namespace

int apply_record(const replay_step& step, const std::string& text, replay_session& s) {
  if (step.code == TRANSACTION_LODGE) return apply_registration(step, text, s);
  const frame_change f = frame_change_of(step.code);
  if (!f.config) return EXIT_OK;
  const frame_config& config = *f.config;
  entry_change cmd(config, step.argv, s.db);
  if (help_requested(step.argv)) return usage(step, config.usage, EXIT_OK);
  std::fputs(s.start_messages.c_str(), stderr);
  if (config.reads_groups) std::fputs(s.groups_messages.c_str(), stderr);
  cmd.set_logging(settle_acting_identity_as(step.user.c_str(), step.time.c_str(), false,
                                            config.year_first_time));
  if (cmd.arguments_refused()) return usage(step, config.usage, EXIT_REJECTED);
  // Tests whether a status is present, not its value: a status of 0 ends the record here too.
  if (std::optional<int> status = cmd.precondition_failure()) return *status;
  // A TRANSACTION_RERANK record returns here with its text unused; TRANSACTION_ADDON has a null
  // change and goes on to read the text.
  if (f.change) return f.change(cmd);
  const unique_file in = text_stream(text);
  if (!in) return out_of_memory(s);
  return f.change_reading(cmd, in.get());
}
