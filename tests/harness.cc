/*
 * Runs the programs under test as child processes in throwaway directories and reads back what
 * they leave: output, log, database records. A ProjectTest builds an installation and a project in
 * SetUp, hands their places to the programs through env_, and passes program runs on to
 * run_command. Its readers go to the files without the database lock, while store_field and
 * delete_field open the database through the store. Opening through the store also settles an
 * interrupted change, so a comparison after a kill must settle first and read second.
 */
#include "harness.h"

#include <fcntl.h>
#include <gdbm.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "entry_store.h"
#include "file_bytes.h"
#include "paths.h"
#include "rollback_file.h"

std::string program_path(const std::string& program) {
  return std::string(TQ_BIN_DIR) + "/" + program;
}

std::string helper_path(const std::string& name) {
  return std::string(TQ_BIN_DIR) + "/../tests/" + name;
}

env_changes merged(env_changes base, const env_changes& extra) {
  for (const auto& [name, value] : extra) base[name] = value;
  return base;
}

env_changes logged_as(const std::string& user, const std::string& time) {
  return {{"mru", user}, {"mrt", time}, {"MRweb", "1"}};
}

env_changes replayed_as(const std::string& user, const std::string& time) {
  return {{"mru", user}, {"mrt", time}};
}

// With a 17-character time the first line is 53 characters long, whatever the length of the user's
// name: 3 + 17 + 1 + 30 + 2.
std::string block_header(const std::string& user, const std::string& time) {
  std::string padded = user.substr(0, 30);
  padded.resize(30, ' ');
  return "<! " + time + " " + padded + " >\n\n";
}

std::string usage_line(const std::string& path, const std::string& arguments) {
  return "Syntax: " + path + " " + arguments + "\n";
}

// A file that cannot be opened reads as an empty string; file_text tells a missing file from an
// empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::string> file_text(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) return std::nullopt;
  return read_file(path);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::set<std::string> name_set(const std::string& dir) {
  const std::vector<std::string> names = names_in(dir);
  return {names.begin(), names.end()};
}

std::string make_temp_dir(const std::string& prefix) {
  std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  pattern += "/" + prefix + "XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs a writable buffer that ends in NUL. A
  // failure comes back as an empty string.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return std::string();
  return buf.data();
}

void remove_tree(const std::string& path) {
  // Refuses short paths, among them /, /tmp and the empty string that a failed make_temp_dir
  // returns.
  if (path.size() < 6) return;
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/rm", "rm", "-rf", path.c_str(), static_cast<char*>(nullptr));
    // Reached when rm could not be started; _exit ends the child without running the test
    // process's exit handlers or flushing its copied output buffers.
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0);
}

record_map read_records(const std::string& db_path) {
  record_map records;
  // GDBM_NOLOCK lets this read while another process holds the database. A database that cannot be
  // opened gives an empty map, the same as one without records.
  GDBM_FILE dbf = gdbm_open(db_path.c_str(), 0, GDBM_READER | GDBM_NOLOCK, 0, nullptr);
  if (!dbf) return records;
  datum key = gdbm_firstkey(dbf);
  while (key.dptr) {
    datum value = gdbm_fetch(dbf, key);
    // An entry store key is two 32-bit integers, entry then field; keys of another size are passed
    // over.
    if (key.dsize == 8 && value.dptr) {
      int32_t entry, field;
      std::memcpy(&entry, key.dptr, 4);
      std::memcpy(&field, key.dptr + 4, 4);
      records[{entry, field}] = std::string(value.dptr, value.dsize);
    }
    std::free(value.dptr);
    // gdbm finds the next key from the current one, so the current key is freed after this call.
    // The caller owns the memory of keys and values.
    datum next = gdbm_nextkey(dbf, key);
    std::free(key.dptr);
    key = next;
  }
  gdbm_close(dbf);
  return records;
}

// A record shorter than four bytes, or an empty one, gives 0.
int record_int(const std::string& bytes) {
  int32_t v = 0;
  if (bytes.size() >= 4) std::memcpy(&v, bytes.data(), 4);
  return v;
}

std::string record_text(const std::string& bytes) {
  if (!bytes.empty() && bytes.back() == '\0') return bytes.substr(0, bytes.size() - 1);
  return bytes;
}

run_result run_command(const std::string& path, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& input,
                       const std::string& cwd, int kill_after_us) {
  run_result result;
  // Plain files take the child's input and output, so it cannot stall on a full pipe while the
  // parent sleeps or waits.
  const std::string dir = make_temp_dir("tqrun");
  const std::string in_path = dir + "/in", out_path = dir + "/out", err_path = dir + "/err";
  write_file(in_path, input);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // A sanitizer build's settings reach the programs under test too, so that their leaks and
  // undefined behaviour fail the test that ran them.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value && !env.count(name)) env_strings.push_back(std::string(name) + "=" + value);
  }
  // envp and argv point into the strings, so each vector of strings must be complete first: a
  // later push_back could move them and leave dangling pointers.
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // 126 means the directory could not be entered and 127 that the program could not be started,
    // unless the program itself returns these.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (kill_after_us >= 0) {
    usleep(static_cast<useconds_t>(kill_after_us));
    kill(pid, SIGKILL);  // a child that has ended already is a zombie until the wait: no harm
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal's number is added to 128, as shells do: SIGKILL, 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  remove_tree(dir);
  return result;
}

void TempDirTest::SetUp() {
  start_ = current_dir();
  dir_ = make_temp_dir("tqdir");
  ASSERT_FALSE(dir_.empty());
  ASSERT_EQ(0, chdir(dir_.c_str()));
}

void TempDirTest::TearDown() {
  ASSERT_EQ(0, chdir(start_.c_str()));
  remove_tree(dir_);
}

void ProjectTest::SetUp() {
  root_ = make_temp_dir("tqtest");
  ASSERT_FALSE(root_.empty());
  install_ = root_ + "/inst";
  project_ = root_ + "/proj";
  mr_ = project_ + "/MR";
  // Parents come before their children, because mkdir makes one level at a time.
  for (const std::string& d :
       {install_, install_ + "/bin", install_ + "/html", install_ + "/html/tmp", install_ + "/cgi",
        install_ + "/etc", install_ + "/db", project_, mr_})
    ASSERT_EQ(0, mkdir(d.c_str(), 0755)) << d;
  ASSERT_EQ(0, symlink("/usr/bin/sort", (install_ + "/bin/sort").c_str()));
  ASSERT_EQ(0, symlink("/usr/bin/cut", (install_ + "/bin/cut").c_str()));
  // Apart from the sanitizer settings that run_command adds, the programs see nothing of the
  // suite's own environment.
  env_ = {{"PATH", "/usr/bin:/bin"}, {"KXMASTER", project_}, {"KXI", install_}};
}

void ProjectTest::TearDown() {
  // After a failure the tree stays on disk for inspection.
  if (!root_.empty() && !HasFailure()) remove_tree(root_);
}

run_result ProjectTest::run(const std::string& program, const std::vector<std::string>& args,
                            const std::string& input) {
  return run_command(program_path(program), args, env_, input);
}

run_result ProjectTest::run_with(const std::string& program, const std::vector<std::string>& args,
                                 const env_changes& changes, const std::string& input) {
  return run_command(program_path(program), args, env_with(changes), input);
}

std::map<std::string, std::string> ProjectTest::env_with(const env_changes& changes) const {
  std::map<std::string, std::string> env = env_;
  for (const auto& [k, v] : changes) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  return env;
}

void ProjectTest::write_mr_file(const std::string& name, const std::string& content) {
  write_file(mr_ + "/" + name, content);
}

void ProjectTest::write_project_file(const std::string& name, const std::string& content) {
  write_file(project_ + "/" + name, content);
}

// The number is the third word that tqLodge prints; with fewer words the result is 0. The
// description goes in as standard input.
int ProjectTest::register_entry(const std::string& priority, const std::string& title,
                                const std::string& description, const std::string& user,
                                const std::string& time) {
  run_result r = run_with("tqLodge", {priority, title}, replayed_as(user, time), description);
  EXPECT_EQ(0, r.status) << r.err;
  std::istringstream words(r.out);
  std::string w1, w2, w3;
  words >> w1 >> w2 >> w3;
  return std::atoi(w3.c_str());
}

// The inner block closes the handle before the checks, so they see the state after the database is
// released. The trailing dot in the prefix spares MRNUMBER itself: its eight characters do not
// match nine.
void ProjectTest::expect_change_settled(int open_mode) {
  { EXPECT_TRUE(db_handle::open(open_mode, (mr_ + "/MR.db").c_str())); }
  EXPECT_NE(0, access((mr_ + "/MR.undo").c_str(), F_OK)) << "rollback file left";
  for (const std::string& name : name_set(mr_))
    EXPECT_NE(0, name.compare(0, 9, "MRNUMBER.")) << name << " left";
}

project_state ProjectTest::current_state() const {
  return {read_all_records(), mrlog(), file_text(mr_ + "/MRNUMBER")};
}

project_state ProjectTest::settled_state(int open_mode) {
  expect_change_settled(open_mode);
  return current_state();
}

void PrintTo(const project_state& state, std::ostream* out) {
  for (const auto& [key, value] : state.records)
    *out << key.first << "/" << key.second << "=" << testing::PrintToString(value) << "\n";
  *out << "MRLOG: " << testing::PrintToString(state.log)
       << "\nMRNUMBER: " << (state.mrnumber ? testing::PrintToString(*state.mrnumber) : "none");
}

mr_files ProjectTest::snapshot(const std::vector<std::string>& names) const {
  mr_files files;
  for (const std::string& name : names) files[name] = file_text(mr_ + "/" + name);
  return files;
}

void ProjectTest::put_back(const mr_files& files) {
  for (const auto& [name, bytes] : files) {
    const std::string path = mr_ + "/" + name;
    if (bytes)
      write_file(path, *bytes);
    else
      unlink(path.c_str());
  }
  // A rollback file left over from the discarded change would act on the restored files at the
  // next open.
  if (!files.count("MR.undo")) unlink((mr_ + "/MR.undo").c_str());
}

// ASSERT_TRUE returns from this helper alone, so the test goes on with a failure recorded. The
// handle closes on return, which lets the next program take the lock.
void ProjectTest::store_field(int entry, int field, int value) {
  std::optional<db_handle> db = db_handle::open(GDBM_WRITER, (mr_ + "/MR.db").c_str());
  ASSERT_TRUE(db);
  db_replace_field(*db, entry, field, value);
}

void ProjectTest::store_field(int entry, int field, const std::string& text) {
  std::optional<db_handle> db = db_handle::open(GDBM_WRITER, (mr_ + "/MR.db").c_str());
  ASSERT_TRUE(db);
  db_replace_field(*db, entry, field, text);
}

void ProjectTest::delete_field(int entry, int field) {
  std::optional<db_handle> db = db_handle::open(GDBM_WRITER, (mr_ + "/MR.db").c_str());
  ASSERT_TRUE(db);
  const int key[2] = {entry, field};
  datum k = {reinterpret_cast<char*>(const_cast<int*>(key)), sizeof key};
  // Deleting a field that is not there fails the test, as gdbm_delete then returns nonzero.
  ASSERT_EQ(0, gdbm_delete(db->get(), k));
}

record_map ProjectTest::read_all_records() const { return read_records(mr_ + "/MR.db"); }

// The one record's bytes, read as read_records reads them.
static std::optional<std::string> read_record(const std::string& db_path, int entry, int field) {
  GDBM_FILE dbf = gdbm_open(db_path.c_str(), 0, GDBM_READER | GDBM_NOLOCK, 0, nullptr);
  if (!dbf) return std::nullopt;
  int32_t key_bytes[2] = {entry, field};
  datum key = {reinterpret_cast<char*>(key_bytes), sizeof key_bytes};
  datum value = gdbm_fetch(dbf, key);
  std::optional<std::string> bytes;
  if (value.dptr) bytes = std::string(value.dptr, value.dsize);
  std::free(value.dptr);
  gdbm_close(dbf);
  return bytes;
}

std::optional<std::string> ProjectTest::text_field(int entry, int field) const {
  const std::optional<std::string> bytes = read_record(mr_ + "/MR.db", entry, field);
  if (!bytes) return std::nullopt;
  return record_text(*bytes);
}

// A missing field and a stored 0 look the same here; read_all_records tells them apart.
int ProjectTest::int_field(int entry, int field) const {
  const std::optional<std::string> bytes = read_record(mr_ + "/MR.db", entry, field);
  return bytes ? record_int(*bytes) : 0;
}

std::string ProjectTest::mrlog() const { return read_file(mr_ + "/MRLOG"); }

std::string ProjectTest::leave_record_cut_short() {
  const std::string acknowledged = mrlog();
  const std::string tail = "01/02/26 10:00:02 ann tqLodge 3 Half\nsome text\n";
  write_mr_file("MRLOG", acknowledged + tail);
  rollback_file undo;
  undo.log_length = static_cast<long long>(acknowledged.size());
  // Claims 20 bytes more than were written, so the log ends inside the record that starts at
  // log_length.
  undo.record_length = static_cast<long long>(tail.size()) + 20;
  // The length 10 takes in the NUL after the nine characters, as text records are stored with it.
  undo.old_values.push_back({{1, FIELD_TITLE}, std::string("Old title", 10)});
  write_mr_file("MR.undo", encode_rollback_file(undo));
  return acknowledged;
}

run_result run_as_other_user(const std::string& path, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::string& input, const std::string& cwd) {
  std::vector<std::string> all = {path};
  all.insert(all.end(), args.begin(), args.end());
  // The helper replaces itself with the program through execv, so status and output are the
  // program's own; status 2 may also be the helper failing to change user.
  return run_command(helper_path("as_nobody"), all, env, input, cwd);
}

// Returns false as root when there is no user nobody or chown fails; a directory's contents keep
// their owner.
bool give_to_other_user(const std::string& path) {
  if (::geteuid() != 0) return true;
  const struct passwd* pw = ::getpwnam("nobody");
  return pw && ::chown(path.c_str(), pw->pw_uid, pw->pw_gid) == 0;
}

std::string preload_list(const std::vector<std::string>& libraries) {
  std::string list;
#ifdef TQ_SANITIZER_RUNTIME
  list = TQ_SANITIZER_RUNTIME;
#endif
  for (const std::string& library : libraries) {
    if (!list.empty()) list += ' ';
    list += helper_path(library);
  }
  return list;
}
