/*
 * Helpers that the test programs share, built on the standard library, POSIX and gtest. Test data
 * is looked up under a cache root that the environment can override, one path component at a time,
 * with wildcard components resolved by listing the folder. A look-up that fails adds a gtest
 * failure and returns an empty path, so the caller can stop. TempDir makes a folder with a random
 * name and removes it on destruction. RunQuilmo forks, runs the program and collects its merged
 * output through one pipe. The file, line, tab and UTF-16 helpers serve the tests' checks of
 * output.
 */
#include "support/test_support.h"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "common/platform.h"
#include "support/child_exec.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

fs::path TestDataRoot() {
  // QUILMO_TESTDATA is read on every call and, when set, replaces the build-time folder.
  const char* overrideDir = std::getenv("QUILMO_TESTDATA");
  return overrideDir ? fs::path(overrideDir) : fs::path(QUILMO_TESTDATA_DIR);
}

// The path below `folder` whose components match those of `pattern` (wildcards within a component);
// the last match in name order where several do; "" when nothing matches.
fs::path MatchBelow(const fs::path& folder, const fs::path& pattern) {
  fs::path current = folder;
  for (const auto& part : pattern) {
    const std::string text = part.string();
    // A component without wildcard characters is appended unchecked; only the full path's
    // existence is tested at the end.
    if (text.find_first_of("*?[") == std::string::npos) {
      current /= part;
      continue;
    }
    fs::path best;
    std::error_code error;
    // A folder that cannot be listed yields no entries, so the look-up gives "".
    for (const auto& entry : fs::directory_iterator(current, error)) {
      const fs::path name = entry.path().filename();
      // FNM_PERIOD keeps "*" from matching a leading dot. The comparison is by characters, so
      // between "tiff-0.10.0" and "tiff-0.9.0" the latter is taken, because '9' sorts after '1'.
      if (fnmatch(text.c_str(), name.c_str(), FNM_PERIOD) == 0 && (best.empty() || best < name)) best = name;
    }
    if (best.empty()) return {};
    current /= best;
  }
  std::error_code error;
  return fs::exists(current, error) ? current : fs::path();
}

}  // namespace

fs::path TestDataPackage(const std::string& package) {
  const fs::path dir = TestDataRoot() / package;
  std::error_code error;
  // The package counts as present only when its ".unpacked" marker exists. A folder without the
  // marker is reported as missing.
  if (fs::exists(dir / ".unpacked", error)) return dir;
  ADD_FAILURE() << "test-data package " << package << " is missing from " << TestDataRoot()
                << " (scripts/testdata.sh fetches it)";
  return {};
}

fs::path TestDataFile(const std::string& package, const std::string& relativePath) {
  const fs::path dir = TestDataPackage(package);
  if (dir.empty()) return {};
  const fs::path file = MatchBelow(dir, relativePath);
  if (file.empty()) ADD_FAILURE() << "test file " << relativePath << " is missing from the test-data package " << dir;
  return file;
}

fs::path FixturePath(const std::string& name) { return fs::path(QUILMO_FIXTURES_DIR) / name; }

TempDir::TempDir() {
  std::random_device rng;
  for (;;) {
    path_ = fs::temp_directory_path() / ("quilmo-test-" + std::to_string(rng()));
    // create_directory returns false when the name already exists, and the loop then tries another
    // random number.
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restore write permission on folders a test made read-only, so that removal succeeds.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Permissions are added before the iterator steps into the folder, so that a folder made
    // unreadable can still be entered and emptied.
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // The iterator never visits the root itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

ProcessResult RunQuilmo(const std::vector<std::string>& args, const fs::path& workingDir,
                        const std::vector<std::string>& environment) {
  int pipeFds[2];
  ProcessResult result;
  // When the pipe cannot be made, the result has exit code -1 and no output.
  if (pipe(pipeFds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard output and standard error share the pipe's write end, so their text is interleaved
    // in the order it is written.
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(127);
    for (const auto& assignment : environment) putenv(const_cast<char*>(assignment.c_str()));
    ExecProgram(QUILMO_BINARY, args);
  }
  // Without closing this write end, read would never see end of file, and the loop would wait
  // forever.
  close(pipeFds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal reports 128 plus the signal number, as a shell does: SIGKILL (9)
  // gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each '\n' but keeps any '\r'. A final line without a line end still counts, and
  // a trailing '\n' adds no empty line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> cells;
  size_t start = 0;
  // For example, "a\tb\t" gives "a", "b" and "".
  for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
    cells.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  cells.push_back(line.substr(start));
  return cells;
}

std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string ReadUtf16File(const fs::path& path, bool* hadBom) {
  const std::string bytes = ReadFileBytes(path);
  size_t start = 0;
  const bool bom =
      bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE;
  if (bom) start = 2;
  if (hadBom) *hadBom = bom;
  std::u16string wide;
  // Bytes are paired little-endian. An odd last byte is dropped, and only the FF FE mark is
  // recognised.
  for (size_t i = start; i + 1 < bytes.size(); i += 2)
    wide.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return Utf16ToUtf8(wide);
}

}  // namespace testing_support
