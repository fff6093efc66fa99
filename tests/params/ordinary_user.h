#pragma once
// Runs a piece of a test in a child process as an ordinary user: as `nobody` when the tests run as
// root (as CI does; root may write any file and into any folder), as the current user otherwise. A
// guard against overwriting a file that may not be written can only be seen to work that way.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace ordinary_user {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// Exit code of a child that could not become `nobody`.
constexpr int kCannotDropRoot = 121;

// Gives `path` to the user the child runs as (nothing to do when that is the current user); false
// when that fails.
inline bool HandOver(const std::filesystem::path& path) {
  return ::geteuid() != 0 || ::lchown(path.c_str(), kNobody, kNogroup) == 0;
}

// Runs `body` in the child and gives its exit code: what `body` returned (keep it below 120),
// kCannotDropRoot, or -1 when the child did not exit normally. `body` must not use test assertions.
inline int Run(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0 || ::geteuid() == 0))
      ::_exit(kCannotDropRoot);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace ordinary_user
