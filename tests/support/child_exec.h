#pragma once
// The last step of a test's child process: the program started in its place.

#include <unistd.h>

#include <string>
#include <vector>

namespace testing_support {

// Replaces the calling (forked) process with `program` run with `args` (its name is argument zero, no
// shell); ends the child with exit code 127 when the program cannot be started.
[[noreturn]] inline void ExecProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  std::string name = program;
  argv.push_back(name.data());
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(name.c_str(), argv.data());
  _exit(127);
}

}  // namespace testing_support
