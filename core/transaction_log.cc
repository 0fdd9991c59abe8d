/*
 * Builds a record's header line and tests beforehand that the log can be opened.
 */
#include "transaction_log.h"

#include <fcntl.h>
#include <unistd.h>

#include "status.h"
#include "util.h"

std::string log_header(const std::string& program, const std::vector<std::string>& words) {
  std::string header =
      escape_newlines(acting_time) + ' ' + escape_newlines(acting_user) + ' ' + program;
  for (const std::string& word : words) {
    header += ' ';
    header += escape_newlines(word);
  }
  header += '\n';
  return header;
}

int check_log_access() {
  // Without O_TRUNC an existing log keeps its records; the test leaves at most a new, empty one.
  const int fd = ::open(LOG_FILE_NAME, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return report(EXIT_FAILED, "%s\n", "Can't access log");
  ::close(fd);
  return 0;
}
