// Runs a program whose standard input is an open file shared with the test, so the test can see
// how much of the input the program took: the file offset is common to both processes.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"

struct shared_input_result {
  int status = -1;
  long consumed = -1;  // bytes of the input that the program read
  std::string err;
};

inline shared_input_result run_sharing_input(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const std::map<std::string, std::string>& env,
                                             const std::string& input) {
  shared_input_result result;
  const std::string dir = make_temp_dir("tqshared");
  const std::string in_path = dir + "/in", err_path = dir + "/err";
  write_file(in_path, input);
  const int in = open(in_path.c_str(), O_RDONLY);
  if (in < 0) return result;
  std::vector<std::string> strings;
  for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{program_path(program)};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : words) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.consumed = lseek(in, 0, SEEK_CUR);
  close(in);
  result.err = read_file(err_path);
  remove_tree(dir);
  return result;
}
