// tqraise: escalates the entries of every project in the installation's MRprojects that have
// gone too long without a change: marks them urgent, mails a digest and the assignees, and
// changes their priority, as each project's line says. Prints a trace of its steps.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "paths.h"
#include "process.h"
#include "program_start.h"
#include "project.h"
#include "project_list.h"
#include "status.h"
#include "temp_file.h"
#include "text_lines.h"
#include "timestamp.h"
#include "util.h"

namespace {

constexpr int EXIT_FULL_RUN = 1;  // every line of MRprojects was handled
const char PERL[] = "/usr/bin/perl";
const char NO_ENTRIES[] = "Number of entries in this report: 0\n";

// The installation's paths and the identity of the priority changes, fixed for the whole run.
struct job {
  std::string install;
  std::string promote_dir;  // html/tmp, where promote.txt is made
  std::string promote;      // html/tmp/promote.txt: the mail hand-off
  std::string mail_script;  // cgi/tqsend.pl
  std::string user;         // mru of the priority changes
};

// The next line (or piece of one) as it was written, newline included; false at the end.
bool read_line_as_written(std::FILE* in, std::string* line, std::size_t piece = 0) {
  bool newline = false;
  if (!read_line(in, line, piece, &newline)) return false;
  if (newline) *line += '\n';
  return true;
}

// Whether the stream's first read succeeds. A directory opens like a file and fails only then.
bool readable(std::FILE* in) {
  const int c = std::getc(in);
  if (c == EOF) return !std::ferror(in);
  std::ungetc(c, in);
  return true;
}

// Copies everything the child prints to `out`; false when a write failed.
bool copy_output(child_pipe& child, std::FILE* out) {
  bool written = true;
  for (int c; (c = std::getc(child.stream())) != EOF;)
    if (written && std::putc(c, out) == EOF) written = false;
  child.close();
  return written;
}

// Puts the lines into promote.txt, runs the mail script on it and removes it. `digest_query`,
// when given, is the condition whose listing tqReport adds before the mail goes.
// html/tmp is writable by the web server and this job often runs as root: the file is made by
// mkstemp and renamed onto its name once complete, and the listing is copied in through a pipe
// rather than appended by name, so that a link planted as promote.txt is replaced, never
// followed.
bool send_mail(const job& j, const project_entry& p, const std::string& text,
               const std::string* digest_query) {
  temp_file made(j.promote_dir);
  unique_file out(made.ok() ? made.stream("w") : nullptr);
  bool written = out && std::fputs(text.c_str(), out.get()) >= 0;
  if (written && digest_query) {
    // Not started: the mail goes without the listing, as it did when the append failed.
    if (std::optional<child_pipe> listing =
            child_pipe::open({"tqReport", *digest_query}, child_pipe::FROM_CHILD))
      written = copy_output(*listing, out.get());
  }
  if (out.reset() != 0 || !written || !made.rename_to(j.promote)) {
    std::fprintf(stderr, "Could not write %s for project %s\n", j.promote.c_str(), p.name.c_str());
    return false;
  }
  if (digest_query) std::printf("perl is %s %s\n", PERL, j.mail_script.c_str());
  run_program({PERL, j.mail_script});
  ::unlink(j.promote.c_str());
  return true;
}

// A pipe that cannot be started is reported by the job itself, in one line naming the project.
spawn_options quiet_start() {
  spawn_options options;
  options.quiet_start = true;
  return options;
}

// The first line that tqPeek prints for the entry's assignees; nullopt when it cannot run.
std::optional<std::string> assignee_line(const project_entry& p, const std::string& number) {
  set_env("KXMASTER", p.directory);
  std::optional<child_pipe> peek =
      child_pipe::open({"tqPeek", number, "5"}, child_pipe::FROM_CHILD, quiet_start());
  if (!peek) return std::nullopt;
  std::string line;
  read_line_as_written(peek->stream(), &line);
  peek->close();
  return line;
}

void query_environment(const project_entry& p) {
  set_env("MRweb", "");  // so that the urgent marks and priority changes are not logged
  set_env("KXMASTER", p.directory);
}

// Handles one listed entry. Returns false when the project cannot go on.
bool escalate_entry(const job& j, const project_entry& p, const std::string& row) {
  const std::vector<std::string> words = split_words(row);
  const int number = words.size() > 0 ? leading_int(words[0]) : 0;
  const int priority = words.size() > 1 ? leading_int(words[1]) : 0;
  std::printf("num = %d, pri = %d\n", number, priority);
  const std::string entry = std::to_string(number);

  if (p.mails_assignees()) {
    const std::optional<std::string> assignees = assignee_line(p, entry);
    if (!assignees) {
      std::fprintf(stderr, "Could not open pipe for project %s\n", p.name.c_str());
      return false;
    }
    // One blank and a newline is an empty list, and a lone one-letter name no address.
    if (assignees->size() > 2 &&
        !send_mail(j, p,
                   *assignees + "Vireok urgent notification for project: " + p.name + "\n" +
                       "Entry # " + entry + " has been escalated\n",
                   nullptr))
      return false;
  }
  if (p.pri != 0) {
    long long changed = p.relative ? static_cast<long long>(priority) + p.pri : p.pri;
    if (changed > INT_MAX) changed = INT_MAX;
    if (changed >= 0) {
      set_env("mru", j.user);
      set_env("mrt", timestamp_mdy());
      run_program({"tqRerank", entry, std::to_string(changed)});
      // tqRerank cleared the urgent flag; mark the entry again.
      query_environment(p);
      run_program({"tqReport", entry, "urgent"});
    }
  }
  return true;
}

void escalate_project(const job& j, const project_entry& p) {
  const std::string query = "where age of status > " + p.hours + " and " + p.rule;
  std::printf("MRweb=\"\" KXMASTER=%s tqReport \"%s\" urgent \n", p.directory.c_str(),
              query.c_str());
  query_environment(p);
  // The listing is read while tqReport may still run: it has closed the database by then, so
  // the children below can take its lock in turn.
  std::optional<child_pipe> listing =
      child_pipe::open({"tqReport", query, "urgent"}, child_pipe::FROM_CHILD, quiet_start());
  if (!listing) {
    std::fprintf(stderr, "Could not open pipe for project %s\n", p.name.c_str());
    return;
  }
  std::string line;
  if (!read_line_as_written(listing->stream(), &line)) return;
  std::printf("next line input %s\n", line.c_str());
  if (!read_line_as_written(listing->stream(), &line)) return;
  std::printf("first real line %s\n", line.c_str());
  if (line == NO_ENTRIES) return;

  if (p.mails_digest()) {
    query_environment(p);
    if (!send_mail(j, p,
                   p.recipients + "\nVireok urgent notification for Project: " + p.name + "\n",
                   &query))
      return;
  }
  if (!p.mails_assignees() && p.pri == 0) return;
  do {
    if (line.compare(0, 6, "Number") == 0) return;  // the count line ends the listing
    if (!escalate_entry(j, p, line)) return;
  } while (read_line_as_written(listing->stream(), &line));
}  // the listing's pipe is closed here on every path

}  // namespace

int main(int argc, char** argv) {
  check_usage(argc, argv, "<Vireoks home directory>", EXIT_OK);
  if (argc < 2) return EXIT_REJECTED;

  job j;
  j.install = argv[1];
  // The children enter the root before they read KXI, and promote.txt is written from etc:
  // both need the installation's absolute path.
  if (change_dir(j.install) == 0) j.install = current_dir();
  j.promote_dir = j.install + PATH_SEP + "html" + PATH_SEP + "tmp";
  j.promote = j.promote_dir + PATH_SEP + "promote.txt";
  j.mail_script = j.install + PATH_SEP + "cgi" + PATH_SEP + "tqsend.pl";
  const char* user = current_user_name();
  j.user = user && *user ? user : "tqraise";
  set_env("KXI", j.install);
  ignore_interrupts();
  change_dir("etc");
  std::printf("cd to etc\n");

  unique_file projects = unique_file::open("MRprojects", "r");
  if (!projects || !readable(projects.get())) return EXIT_OK;
  std::printf("opened mrprojects\n");
  std::string line;
  while (read_line_as_written(projects.get(), &line, PROJECT_LINE_PIECE)) {
    std::printf("GOT A LINE\n");
    project_entry project;
    std::string trace;
    const bool escalate = parse_project_line(line, &project, &trace);
    std::fputs(trace.c_str(), stdout);
    if (escalate) escalate_project(j, project);
  }
  return EXIT_FULL_RUN;
}
