/*
 * Locates the project through KXMASTER and turns its Schema text into the global field and
 * enumeration lists that schema_field_type searches. init_master_environment sets master_path, on
 * which the directory functions build, then runs load_schema, which opens the file and hands it to
 * parse_schema_file. The working-copy functions share a second set of globals:
 * load_working_copy_release derives working_copy_dir from working_copy_name, and working_copy_path
 * needs that result. A missing KXMASTER or a rejected Schema ends the process, while an unreadable
 * Schema or release file is reported on stderr and the run goes on.
 */
#include "project.h"

#include <cstdio>
#include <cstdlib>

#include "entry_store.h"
#include "paths.h"
#include "status.h"
#include "text_lines.h"

std::string master_path;
std::vector<schema_field> schema_fields;
// This is a list because schema_field::enumeration points at its elements, and push_front leaves
// those addresses valid.
std::list<schema_enum> schema_enums;
std::string working_copy_name;
std::string working_copy_dir;
std::string release_number;

void startup_hook() {}

const char* current_user_name() { return std::getenv("USERNAME"); }

std::string project_mr_dir() { return master_path + PATH_SEP + "MR"; }

// A set vmrd replaces the project directory entirely, and failing to enter it is an error under
// either rule.
int enter_entry_directory(const char* failure, entry_dir_rule rule) {
  if (const char* vmrd = std::getenv("vmrd")) {
    if (change_dir(vmrd) != 0) return report(EXIT_FAILED, "%s\n", failure);
    return 0;
  }
  // Both steps are taken whatever the first gives; only MR_DIR_REQUIRED looks at the results.
  const bool in_project = change_dir(master_path) == 0;
  const bool in_mr = change_dir("MR") == 0;
  if (!(in_project && in_mr) && rule == MR_DIR_REQUIRED)
    return report(EXIT_FAILED, "%s\n", failure);
  return 0;
}

void init_master_environment(int, int) {
  const char* master = std::getenv("KXMASTER");
  if (!master) {
    std::fprintf(stderr, "You need to set the %s environment variable.\n", "KXMASTER");
    std::exit(EXIT_NO_MASTER);
  }
  // A missing directory does not end the run: the path is kept as given and no Schema is loaded,
  // so the field lists stay as they were.
  if (!file_exists(master)) {
    std::fprintf(stderr, "%s points to a non-existent directory.\n", "KXMASTER");
    master_path = master;
    return;
  }
  startup_hook();
  master_path = absolute_path(master);
  load_schema();
}

void clear_schema() {
  schema_fields.clear();
  schema_enums.clear();
}

// Appends to the global lists without clearing them first; on an error return the definitions
// accepted so far stay in.
int parse_schema_file(std::FILE* in) {
  std::string line;
  while (read_line(in, &line, PROJECT_LINE_PIECE)) {
    const std::vector<std::string> words = split_words(line);
    // A line without a name and a datatype defines nothing.
    if (words.size() < 2) continue;
    const std::string& name = words[0];
    const std::string& datatype = words[1];
    if (datatype == "enum") {
      // Values are split at blanks only: a tab does not separate them.
      std::vector<std::string> values = split_words(line, " ");
      // "size enum S M" splits into four words and keeps S and M. The min matters when a tab joins
      // the name and "enum" into a single word: erasing two would then run past the end.
      values.erase(values.begin(), values.begin() + std::min<std::size_t>(2, values.size()));
      schema_enums.push_front(schema_enum{name, std::move(values)});
      continue;
    }
    schema_field field;
    field.name = name;
    if (datatype == "char" || datatype == "mail" || datatype == "http" || datatype == "ftp") {
      field.type = TYPE_TEXT;
    } else if (datatype == "int") {
      field.type = TYPE_INT;
    } else if (datatype == "float") {
      field.type = TYPE_FLOAT;
    } else if (datatype == "date") {
      field.type = TYPE_DATE;
    } else {
      // An enumeration must be defined on an earlier line to match. As new ones go to the front, a
      // repeated name resolves to its latest definition, while fields already parsed keep the
      // older one.
      for (const schema_enum& e : schema_enums) {
        if (e.name == datatype) {
          field.type = TYPE_ENUM;
          field.enumeration = &e;
          break;
        }
      }
      if (!field.enumeration)
        return report(EXIT_BAD_SCHEMA, "* ERROR: %s is not a valid datatype\n", datatype.c_str());
    }
    // Fields from FIELD_HISTORY_FIRST on hold the history: a 31st custom field has no room.
    if (static_cast<int>(schema_fields.size()) == MAX_CUSTOM_FIELDS)
      return report(EXIT_BAD_SCHEMA, "* ERROR: the Schema defines more than %d custom fields\n",
                    MAX_CUSTOM_FIELDS);
    schema_fields.push_back(std::move(field));
  }
  return 0;
}

namespace {
// The line the last load_schema printed about its Schema, or nothing.
std::string schema_message;
}  // namespace

const std::string& schema_load_message() { return schema_message; }

void load_schema() {
  int status = 0;
  schema_message.clear();
  if (push_dir(master_path)) {
    if (push_dir("MR") && file_exists("Schema")) {
      unique_file f = unique_file::open("Schema", "r");
      if (f) status = parse_schema_file(f.get());
      // A directory opens like a file and fails only at its first read: that Schema cannot be
      // read either, and what a failed read left behind is no Schema.
      if (!f || std::ferror(f.get())) {
        schema_message = "Could not open the MR schema file\n";
        std::fputs(schema_message.c_str(), stderr);
        clear_schema();
      }
    }
    pop_dir();
  }
  pop_dir();  // a push that failed is paired all the same
  if (status) std::exit(status);
}

// The first of several fields with the same name wins. No TYPE_ code is 0, so a result of 0 can
// only mean that the name is unknown.
int schema_field_type(const std::string& name, int* index) {
  int i = 0;
  for (const schema_field& f : schema_fields) {
    if (f.name == name) {
      *index = i;
      return f.type;
    }
    ++i;
  }
  *index = i;
  return 0;
}

int shadow_exists(const std::string& name) {
  push_dir(master_path);
  int found = 0;
  if (file_kind("SHADOWS") == FILE_KIND_DIRECTORY && change_dir("SHADOWS") == 0)
    found = file_exists(name);
  pop_dir();
  return found;
}

// working_copy_name must be set beforehand. An unregistered copy ends the run; a release file that
// cannot be opened or is blank only prints a message and leaves release_number unchanged.
void load_working_copy_release() {
  const char* user = current_user_name();
  working_copy_dir = master_path + PATH_SEP + "ENVS" + PATH_SEP + (user ? user : "") + PATH_SEP +
                     working_copy_name;
  if (!file_exists(working_copy_dir)) {
    std::fprintf(stderr, "%s: not a registered working copy.\n", working_copy_name.c_str());
    std::exit(EXIT_NO_WORKING_COPY);
  }
  unique_file f = unique_file::open(working_copy_dir + PATH_SEP + ".RELEASE", "r");
  if (!f) {
    std::fprintf(stderr, "%s\n", "Can't open the release file");
    return;
  }
  std::string text, line;
  while (read_line(f.get(), &line)) text += line + "\n";
  const std::vector<std::string> words = split_words(text);
  if (words.empty()) {
    std::fprintf(stderr, "%s\n", "Can't find the release number");
    return;
  }
  release_number = words[0];
}

// The name is made relative to the current directory, so the result can differ after a change_dir.
std::string working_copy_path(const std::string& name) {
  return absolute_path(working_copy_dir + PATH_SEP + relative_path(name, current_dir()));
}

int has_prune_marker(const std::string& directory) {
  return file_exists(directory + PATH_SEP + ".PRUNE");
}
