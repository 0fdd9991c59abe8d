// The frame of the commands that change one entry (tqLink, tqMove, tqAddon, tqReword, tqAllot,
// tqUnallot, tqRerank, tqRelies): the process steps around the change that the core applies
// (entry_changes.h), which the rebuild from the log applies as well.
//
// A command's main reads as its process steps around its change:
//
//   changing_command cmd(argc, argv, RERANK_FRAME);  // steps that hold nothing; may end the run
//   return rerank_change(cmd);                        // opens, checks, stores, record
#pragma once

#include "change_frame.h"

class changing_command : public entry_change {
 public:
  // Runs the steps that hold nothing: usage check ("-help"), root, project set-up, signals,
  // acting identity, tqMove's Groups reading, argument check (logging on), entry directory and
  // the precondition. A step that fails prints its message and ends the process with its
  // status, as does "-help" (0) and tqRerank's missing MRNUMBER (0).
  changing_command(int argc, char** argv, const frame_config& config);
};
