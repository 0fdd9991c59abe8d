#include "program_start.h"

#include <climits>
#include <csignal>

#include "paths.h"
#include "project.h"
#include "status.h"

int entry_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

void set_up_project() {
  change_dir("/");  // a relative vmrd is taken from the root
  init_master_environment(0, 0);
}

void ignore_interrupts() {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
}

void start_project_run() {
  set_up_project();
  // From here on an interrupt must not stop a change half-way.
  ignore_interrupts();
}
