// The project environment: the project directory of KXMASTER and its Schema.
#pragma once

#include <list>
#include <optional>
#include <string>
#include <vector>

constexpr int TYPE_INT = 257;
constexpr int TYPE_DATE = 269;
constexpr int TYPE_TEXT = 270;
constexpr int TYPE_ENUM = 307;
constexpr int TYPE_FLOAT = 313;

struct schema_enum {
  std::string name;
  std::vector<std::string> values;  // the enum_value texts in the order of their Schema line
};

struct schema_field {
  std::string name;
  int type = 0;
  std::optional<std::string> value;          // tqReword keeps a new text here
  const schema_enum* enumeration = nullptr;  // set for TYPE_ENUM
};

// The absolute path of the project directory (or KXMASTER as given when it names nothing).
extern std::string master_path;
// Custom field i is stored in field FIELD_CUSTOM_BASE + i.
extern std::vector<schema_field> schema_fields;
// The enumeration defined last comes first.
extern std::list<schema_enum> schema_enums;

// Sets master_path from KXMASTER and loads the Schema; ends the program with EXIT_NO_MASTER
// when KXMASTER is unset and EXIT_BAD_SCHEMA for a Schema it cannot accept.
void init_master_environment(int unused1, int unused2);
// Loads the Schema of the project's MR directory (see init_master_environment).
void load_schema();
// The line that the last load_schema printed about a Schema that cannot be read, else empty.
const std::string& schema_load_message();
// Reads Schema text (as load_schema does with the file); returns 0, or EXIT_BAD_SCHEMA after
// printing its message.
int parse_schema_file(std::FILE* in);
void clear_schema();
// The type code of the named custom field with its index, or 0 with the index set to the
// number of custom fields.
int schema_field_type(const std::string& name, int* index);
// USERNAME, or null when it is unset.
const char* current_user_name();
void startup_hook();

// Whether a program may go on when the project's MR directory (vmrd unset) cannot be entered.
enum entry_dir_rule {
  MR_DIR_UNTESTED,  // a missing directory shows as a missing MR.db or MRNUMBER next
  MR_DIR_REQUIRED,  // the program creates files there, which must not land anywhere else
};
// Enters vmrd, else the project's MR directory. Returns 0, or EXIT_FAILED after the message
// (format "%s\n") when vmrd cannot be entered, or under MR_DIR_REQUIRED the MR directory.
int enter_entry_directory(const char* failure = "Could not cd to mr directory",
                          entry_dir_rule rule = MR_DIR_UNTESTED);

// Kept for the library's interface: no program calls it.
// The project directory's MR subdirectory, where the Schema, Life.cycle and Permissions live.
std::string project_mr_dir();

// Kept for the library's interface: no program calls these.
extern std::string working_copy_name;
extern std::string working_copy_dir;
extern std::string release_number;
int shadow_exists(const std::string& name);
void load_working_copy_release();
std::string working_copy_path(const std::string& name);
int has_prune_marker(const std::string& directory);
