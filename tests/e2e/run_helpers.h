#pragma once
// Runs the program in a child with limits (file size, user) and reports how it ended and its peak
// resident memory.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_exec.h"

namespace e2e {

struct Limits {
  rlim_t fileSizeBytes = RLIM_INFINITY;
  rlim_t addressSpaceBytes = RLIM_INFINITY;  // as `ulimit -v` sets it (not with the address sanitizer)
  bool ignoreSizeSignal = true;              // false: the kernel ends the run at the first write past the limit
  bool asNobody = false;                     // drop root's right to write anywhere
  std::vector<std::string> environment;      // NAME=value assignments added to the child's environment
  std::filesystem::path consoleFile;         // takes standard output and error when set (else /dev/null)
};

struct Ended {
  int waitStatus = 0;
  long peakMiB = 0;
  bool Exited(int code) const { return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == code; }
};

// Exit code 121 of the child: it could not become the unprivileged user.
constexpr int kCannotDropRoot = 121;

// Starts the program in a child with the limits and returns its process id (the caller waits).
// SIGINT and SIGTERM have their default action in the child, as in a run started from a terminal.
inline pid_t StartLimited(const std::vector<std::string>& args, const std::filesystem::path& workingDir,
                          const Limits& limits) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    const int null = limits.consoleFile.empty() ? open("/dev/null", O_WRONLY)
                                                : open(limits.consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(workingDir.c_str()) != 0) _exit(120);
    if (limits.asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kCannotDropRoot);
    if (limits.ignoreSizeSignal) signal(SIGXFSZ, SIG_IGN);
    const rlimit size{limits.fileSizeBytes, limits.fileSizeBytes};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(122);
    const rlimit space{limits.addressSpaceBytes, limits.addressSpaceBytes};
    if (limits.addressSpaceBytes != RLIM_INFINITY && setrlimit(RLIMIT_AS, &space) != 0) _exit(123);
    for (const auto& assignment : limits.environment) putenv(const_cast<char*>(assignment.c_str()));
    testing_support::ExecProgram(QUILMO_BINARY, args);
  }
  return pid;
}

inline Ended RunLimited(const std::vector<std::string>& args, const std::filesystem::path& workingDir,
                        const Limits& limits) {
  const pid_t pid = StartLimited(args, workingDir, limits);
  Ended ended;
  rusage usage{};
  if (pid > 0) wait4(pid, &ended.waitStatus, 0, &usage);
  ended.peakMiB = usage.ru_maxrss / 1024;
  return ended;
}

}  // namespace e2e
