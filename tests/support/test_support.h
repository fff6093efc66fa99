#pragma once
// Helpers shared by the test programs: paths of fixtures and of the Debian test files, temporary
// folders, running the real program as a process, and decoding UTF-16 output files.

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// The test files come from Debian packages that scripts/testdata.sh unpacks into the test-data cache
// (the test command fetches them first). A file a test needs is never optional: when it is missing,
// these look-ups add a failure to the running test (naming what is missing) and give "", and the
// caller stops with ASSERT_FALSE(path.empty()).
//
// The unpacked Debian package folder `package` of the test-data cache.
std::filesystem::path TestDataPackage(const std::string& package);
// A file of the test-data cache: the package name and the path inside the package. A component of the
// path may hold shell wildcards ('*', '?', "[...]"), so that a folder named after a version (a crate's
// "tiff-*") is found whatever the version the package holds; of several matches the last in name order
// is taken.
std::filesystem::path TestDataFile(const std::string& package, const std::string& relativePath);
std::filesystem::path FixturePath(const std::string& name);

// A fresh temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int exitCode = -1;   // as the shell sees it (0..255)
  std::string output;  // standard output and standard error
};

// Runs the quilmo program with `args` in the folder `workingDir` (the current one when empty).
ProcessResult RunQuilmo(const std::vector<std::string>& args, const std::filesystem::path& workingDir = {},
                        const std::vector<std::string>& environment = {});

std::string ReadFileBytes(const std::filesystem::path& path);
// The lines of a text, without their line ends.
std::vector<std::string> SplitLines(const std::string& text);
// The pieces of a line between its tabs: n tabs give n + 1 pieces, the last one empty when the line
// ends in a tab.
std::vector<std::string> SplitTabs(const std::string& line);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);
// Decodes a UTF-16LE file (with or without byte-order mark) into UTF-8; `hadBom` tells which.
std::string ReadUtf16File(const std::filesystem::path& path, bool* hadBom = nullptr);

}  // namespace testing_support
