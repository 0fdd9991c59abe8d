// tqImport: registers the records of an import file as new entries of a project, each through
// tqLodge and then tqAllot, acting as the record's submitter.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "import_file.h"
#include "paths.h"
#include "process.h"
#include "status.h"
#include "temp_file.h"
#include "text_lines.h"
#include "timestamp.h"
#include "util.h"

namespace {

// The file that catches the register program's reply: made by mkstemp, removed on every path.
class capture_file {
 public:
  static std::optional<capture_file> make() {
    const char* tmp = std::getenv("TMP");
    temp_file file(tmp && *tmp ? std::string(tmp) : std::string("/tmp"));
    if (!file.ok()) return std::nullopt;
    file.close_descriptor();  // the register program writes it by its name
    return capture_file(std::move(file));
  }
  const std::string& path() const { return file_.path(); }
  // The register program's reply, read once; the file is gone afterwards.
  std::string take() {
    std::string text;
    {
      unique_file reply = unique_file::open(file_.path(), "re");
      for (int c; reply && (c = std::fgetc(reply.get())) != EOF;)
        text.push_back(static_cast<char>(c));
    }
    file_.remove();
    return text;
  }

 private:
  explicit capture_file(temp_file file) : file_(std::move(file)) {}
  temp_file file_;
};

// The environment that both children see. KXMASTER is absolute because the children enter the
// root directory before they look for the project.
struct child_environment {
  std::optional<std::string> installation;  // not set when the project lies in no "db"
  std::string master;
  void apply() const {
    if (installation) set_env("KXI", *installation);
    set_env("KXMASTER", master);
    set_env("MRweb", "1");
  }
};

void append_words(std::vector<std::string>* argv, const std::string& field) {
  for (std::string& word : command_words(field)) argv->push_back(std::move(word));
}

}  // namespace

int main(int argc, char** argv) {
  check_usage(argc, argv, "<database> <importfile>", EXIT_OK);
  if (argc != 3) check_usage(argc, argv, "<database> <importfile>", EXIT_REJECTED);
  unique_file in = unique_file::open(argv[2], "re");
  // A directory opens like a file and then reads as empty: an import of nothing would end as
  // a success.
  struct stat st;
  if (!in || ::fstat(fileno(in.get()), &st) != 0 || S_ISDIR(st.st_mode))
    return report(EXIT_FAILED, "%s\n", "No import file was found.");
  const std::string database = argv[1];
  // A directory that cannot be entered must not leave the import in the caller's directory,
  // where an MR/MR.db of another project may lie.
  const bool entered = change_dir(database) == 0;
  child_environment env;
  env.master = !database.empty() && database[0] == PATH_SEP ? database : current_dir();
  env.installation = installation_of(env.master);
  if (!entered || change_dir("MR") != 0 || !file_exists("MR.db"))
    return report(EXIT_REJECTED, "No Vireoks database was found in directory %s.\n",
                  database.c_str());
  // A register program that stops reading early must not end the import with it.
  std::signal(SIGPIPE, SIG_IGN);

  long lines = 0;    // of the import file, read so far
  int imported = 0;  // records registered
  for (std::string header; read_import_header(in.get(), &header, &lines);) {
    const std::vector<std::string> fields = split_import_header(header);
    if (fields.size() < IMPORT_FIELDS_NEEDED) {
      // Empty lines at the end of the file are its quiet end; anything else would drop the
      // records after it without a word.
      if (header.empty() && only_empty_lines_left(in.get())) return EXIT_OK;
      return report(EXIT_FAILED,
                    "The import stopped at line %ld, a header with fewer than four fields; "
                    "records imported: %d.\n",
                    lines, imported);
    }
    const std::string& priority = fields[1];
    const std::string& submitter = fields[2];
    const std::string& title = fields[3];
    std::optional<capture_file> capture = capture_file::make();
    if (!capture) return report(EXIT_FAILED, "%s\n", "Could not make a temporary file");

    env.apply();
    // Blanks around the submitter separate, as in the assignment's words: the children act as
    // the name itself (a name with a blank inside is theirs to refuse).
    const std::size_t from = submitter.find_first_not_of(" \t");
    set_env("mru", from == std::string::npos
                       ? std::string()
                       : submitter.substr(from, submitter.find_last_not_of(" \t") - from + 1));
    set_env("mrt", timestamp_mdy());
    spawn_options to_capture;
    to_capture.stdout_file = capture->path();
    to_capture.quiet_start = true;  // the failure is this program's one line below
    // Only the title is one argument whatever it holds; the other fields are their words.
    std::vector<std::string> register_argv = {"tqLodge"};
    append_words(&register_argv, priority);
    register_argv.push_back(title);
    append_words(&register_argv, code_extra_word(fields[0]));
    std::optional<child_pipe> lodge =
        child_pipe::open(register_argv, child_pipe::TO_CHILD, to_capture);
    if (!lodge) return report(EXIT_FAILED, "%s\n", "Could not open pipe");
    copy_description(in.get(), lodge->stream(), &lines);
    lodge->close();

    // The reply is read and its file removed before the assignment runs.
    const std::optional<int> entry = registration_number(capture->take());
    // Without the new number the assignment would go to a wrong entry or none.
    if (!entry) {
      std::fprintf(stderr, "Could not register \"%s\"; its assignees were not added.\n",
                   title.c_str());
      continue;
    }
    ++imported;
    std::vector<std::string> allot = {"tqAllot", std::to_string(*entry)};
    append_words(&allot, submitter);
    if (fields.size() > 4) append_words(&allot, fields[4]);
    env.apply();
    run_program(allot);
  }
  return EXIT_OK;
}
