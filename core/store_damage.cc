/*
 * Keeps the last open's damage flag and the note that fail_damaged prints in process-wide
 * variables.
 */
#include "store_damage.h"

#include <cstdio>
#include <cstdlib>

#include "status.h"

namespace {

// Only the pointer is kept, so the text must stay valid until the exit.
const char* damaged_note = nullptr;
bool open_found_damage = false;

}  // namespace

void set_damaged_database_note(const char* note) { damaged_note = note; }

bool last_open_found_damage() { return open_found_damage; }

void note_open_damage(bool found) { open_found_damage = found; }

void fail_damaged() {
  // Pending output goes out ahead of the message.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", "Could not open database");
  if (damaged_note) std::fprintf(stderr, "%s\n", damaged_note);
  std::exit(EXIT_FAILED);
}
