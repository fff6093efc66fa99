// The result files and the list file when they misbehave, through the real program: a folder or an
// unreadable file given as the list, blank list lines and names holding line ends or tabs (every
// image keeps one log line and one table line), and result files that cannot be created (a folder at
// the name, a folder the user may not write) or written (a full device, the file-size limit):
// reported once on the console with the file's name and the system's reason, the images processed
// and counted as usual, and the run ending with -1 (255).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver/test_images.h"
#include "e2e/result_log.h"
#include "e2e/run_helpers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using testing_support::ReadFileBytes;
using testing_support::ReadUtf16File;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

constexpr int kRunFailed = 255;  // exit code -1 as the shell sees it

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<std::string> Lines(const std::string& text) { return testing_support::SplitLines(text); }

// The image lines of a log exactly as written, between "START_IMAGES" and "END_IMAGES".
std::vector<std::string> ImageLines(const fs::path& log) {
  std::vector<std::string> images;
  bool inside = false;
  for (const auto& line : Lines(ReadUtf16File(log))) {
    if (line == "END_IMAGES") break;
    if (inside) images.push_back(line);
    if (line == "START_IMAGES") inside = true;
  }
  return images;
}

// The run failed (-1) and named the file with the system's reason exactly once on the console.
void ExpectWriteFailureReportedOnce(const ProcessResult& result, const std::string& fileAndReason) {
  EXPECT_EQ(result.exitCode, kRunFailed) << result.output;
  EXPECT_EQ(Occurrences(result.output, "Error writing result file"), 1u) << result.output;
  EXPECT_NE(result.output.find("Error writing result file " + fileAndReason + "\n"), std::string::npos)
      << result.output;
}

class ResultFilesTest : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return dir_ / name; }
  void Jpeg(const std::string& name) const { ASSERT_TRUE(test_images::WriteJpeg(Path(name), 24, 16)); }
  // Runs quilmo in the test folder with its own parameter file (created by the first run).
  ProcessResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-p", "params.ini"});
    return testing_support::RunQuilmo(args, dir_.path());
  }

  TempDir dir_;
};

TEST_F(ResultFilesTest, FolderGivenAsTheListIsNotFound) {
  fs::create_directories(Path("photos.lst"));
  const ProcessResult result = Run({"-l", "photos.lst", "-s"});
  EXPECT_EQ(result.exitCode, kRunFailed);
  EXPECT_NE(result.output.find("Image list file photos.lst not found\n"), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(Path("photos.res"))) << "the run ends before the result log";
  EXPECT_EQ(result.output.find("START_IMAGES"), std::string::npos);
}

TEST_F(ResultFilesTest, ListTheUserMayNotReadIsNotFound) {
  WriteFileBytes(Path("secret.lst"), "a.jpg\n");
  fs::permissions(Path("secret.lst"), fs::perms::none);
  fs::permissions(dir_.path(), fs::perms::all);  // the folder stays open to the ordinary user
  e2e::Limits limits;
  limits.asNobody = geteuid() == 0;  // root reads any file
  limits.consoleFile = Path("console.txt");
  const e2e::Ended ended = e2e::RunLimited({"-l", "secret.lst"}, dir_.path(), limits);
  ASSERT_FALSE(ended.Exited(e2e::kCannotDropRoot)) << "the run must not be root";
  EXPECT_TRUE(ended.Exited(kRunFailed));
  EXPECT_NE(ReadFileBytes(Path("console.txt")).find("Image list file secret.lst not found\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("secret.res")));
}

TEST_F(ResultFilesTest, ListThatCannotBeReadEndsTheRunWithTheReason) {
  // The process's own memory opens as a regular file, and reading its first page fails (EIO).
  fs::create_symlink("/proc/self/mem", Path("mem.lst"));
  const ProcessResult result = Run({"-l", "mem.lst"});
  EXPECT_EQ(result.exitCode, kRunFailed) << result.output;
  EXPECT_EQ(Occurrences(result.output, "Error reading image list file mem.lst: Input/output error\n"), 1u)
      << result.output;
  // The images read until then (none) are processed and the statistics written as usual.
  EXPECT_NE(result.output.find("Number of processed images :          0\n"), std::string::npos);
  bool complete = false;
  EXPECT_TRUE(e2e::ReadResultLines(Path("mem.res"), &complete).empty());
  EXPECT_TRUE(complete);
}

TEST_F(ResultFilesTest, BlankListLinesKeepOneEscapedLogLineEach) {
  Jpeg("a.jpg");
  Jpeg("b.jpg");
  Jpeg("t\tab.jpg");
  // An empty LF line, a CR LF line, an empty CR LF line, a name with a tab, an empty last LF line.
  WriteFileBytes(Path("job.lst"), "a.jpg\n\nb.jpg\r\n\r\nt\tab.jpg\n\n");
  const ProcessResult result = Run({"-l", "job.lst"});
  ASSERT_EQ(result.exitCode, 0) << result.output;

  const std::string bytes = ReadFileBytes(Path("job.res"));
  EXPECT_EQ(bytes.find(std::string("\r\0", 2)), std::string::npos) << "raw CR in the log";
  EXPECT_EQ(bytes.find(std::string("\t\0", 2)), std::string::npos) << "raw TAB in the log";
  EXPECT_EQ(ImageLines(Path("job.res")), (std::vector<std::string>{
                                             "0|a.jpg|a.jpg|",
                                             "-3|\\n|\\n|Error opening image file \\n (file not found) ",
                                             "0|b.jpg|b.jpg|",
                                             "-3|\\r|\\r|Error opening image file \\r (file not found) ",
                                             "0|t\\tab.jpg|t\\tab.jpg|",
                                             "-3|\\n|\\n|Error opening image file \\n (file not found) ",
                                         }));
  EXPECT_NE(result.output.find("Number of error images     :          3\n"), std::string::npos) << result.output;
}

TEST_F(ResultFilesTest, NamesWithLineEndsAndTabsStayOneLineAndOneCell) {
  Jpeg("line\nbreak.jpg");
  Jpeg("tab\there.jpg");
  const ProcessResult result = Run({"-R", "-s", "-f", "line\nbreak.jpg", "tab\there.jpg", "cr\r.jpg"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(ImageLines(Path("Images.res")),
            (std::vector<std::string>{
                "0|line\\nbreak.jpg|line\\nbreak_quilmo.jpg|",
                "0|tab\\there.jpg|tab\\there_quilmo.jpg|",
                "-3|cr\\r.jpg|cr\\r.jpg|Error opening image file cr\\r.jpg (file not found) ",
            }));
  EXPECT_TRUE(test_images::ReadJpeg(Path("line\nbreak_quilmo.jpg")).valid) << "the file keeps its real name";

  const std::vector<std::string> table = Lines(ReadUtf16File(Path("detailedRes.xls")));
  ASSERT_EQ(table.size(), 3u) << "the header and one line per loaded image";
  const std::string firstCells[] = {"Orig.filename", "line\\nbreak.jpg", "tab\\there.jpg"};
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(Occurrences(table[i], "\t"), 50u) << i;
    EXPECT_EQ(table[i].substr(0, table[i].find('\t')), firstCells[i]);
  }
}

TEST_F(ResultFilesTest, ResultLogOnAFullDeviceIsReportedOnceAndFailsTheRun) {
  Jpeg("a.jpg");
  WriteFileBytes(Path("job.lst"), "a.jpg\nmissing.jpg\n");
  fs::create_symlink("/dev/full", Path("job.res"));
  const ProcessResult result = Run({"-l", "job.lst", "-s"});
  ExpectWriteFailureReportedOnce(result, "job.res: No space left on device");
  // Every image is processed and counted as without the failure.
  EXPECT_TRUE(test_images::ReadJpeg(Path("a_quilmo.jpg")).valid);
  EXPECT_NE(result.output.find("Number of processed images :          1\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Number of error images     :          1\n"), std::string::npos) << result.output;
}

TEST_F(ResultFilesTest, ResultTableOnAFullDeviceIsReportedOnceAndTheLogIsComplete) {
  Jpeg("a.jpg");
  Jpeg("b.jpg");
  WriteFileBytes(Path("job.lst"), "a.jpg\nb.jpg\nmissing.jpg\n");
  fs::create_symlink("/dev/full", Path("job_detailedRes.xls"));
  const ProcessResult result = Run({"-R", "-l", "job.lst"});
  // The header and two rows fail: one report.
  ExpectWriteFailureReportedOnce(result, "job_detailedRes.xls: No space left on device");
  bool complete = false;
  const auto lines = e2e::ReadResultLines(Path("job.res"), &complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].status, 0);
  EXPECT_EQ(lines[1].status, 0);
  EXPECT_EQ(lines[2].status, -3);
  EXPECT_NE(result.output.find("Number of error images     :          1\n"), std::string::npos) << result.output;
}

// A result log or table whose name is taken by a folder cannot be created: the run goes on and
// processes every image, and the console names the file with the system's reason once; the run ends
// with -1.
TEST_F(ResultFilesTest, ResultFileThatCannotBeCreatedIsReportedOnceAndFailsTheRun) {
  struct Case {
    const char* folder;  // the folder at the result file's name
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"job.res", {"-s"}},
      {"job_detailedRes.xls", {"-R"}},
  };
  Jpeg("a.jpg");
  Jpeg("b.jpg");
  WriteFileBytes(Path("job.lst"), "a.jpg\nb.jpg\nmissing.jpg\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove_all(Path("job.res"));
    fs::create_directories(Path(c.folder));
    std::vector<std::string> args = {"-l", "job.lst"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult result = Run(args);
    ExpectWriteFailureReportedOnce(result, std::string(c.folder) + ": Is a directory");
    EXPECT_NE(result.output.find("Number of processed images :          2\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Number of error images     :          1\n"), std::string::npos) << result.output;
    EXPECT_TRUE(fs::is_directory(Path(c.folder)));
    fs::remove_all(Path(c.folder));
  }
  EXPECT_TRUE(test_images::ReadJpeg(Path("a_quilmo.jpg")).valid);
  EXPECT_TRUE(test_images::ReadJpeg(Path("b_quilmo.jpg")).valid);
  // With the table that could not be created, the log is complete.
  bool complete = false;
  EXPECT_EQ(e2e::ReadResultLines(Path("job.res"), &complete).size(), 3u);
  EXPECT_TRUE(complete);
}

// A list in a folder the user may not write: neither its log nor its tables can be created beside it.
// Each is named once with the system's reason, every image is processed, and the run ends with -1.
TEST_F(ResultFilesTest, ResultFilesInAFolderTheUserMayNotWriteAreReportedOnceEach) {
  fs::permissions(dir_.path(), fs::perms::all);  // the ordinary user may work here, but not in job/
  fs::create_directories(Path("job"));
  ASSERT_TRUE(test_images::WriteJpeg(Path("job/a.jpg"), 24, 16));
  WriteFileBytes(Path("job/job.lst"), "job/a.jpg\njob/missing.jpg\n");
  WriteFileBytes(Path("params.ini"), "");
  fs::permissions(Path("job"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  e2e::Limits limits;
  limits.asNobody = geteuid() == 0;  // root may write into any folder
  limits.consoleFile = Path("console.txt");
  const e2e::Ended ended = e2e::RunLimited({"-p", "params.ini", "-R", "-l", "job/job.lst"}, dir_.path(), limits);
  ASSERT_FALSE(ended.Exited(e2e::kCannotDropRoot)) << "the run must not be root";
  const std::string console = ReadFileBytes(Path("console.txt"));
  EXPECT_TRUE(ended.Exited(kRunFailed)) << console;
  // The log and the three tables (faces and red eyes are on by default).
  const char* const names[] = {"job.res", "job_detailedRes.xls", "job_faceDetResults.xls", "job_redEyeResults.xls"};
  for (const char* name : names)
    EXPECT_EQ(Occurrences(console, "Error writing result file job/" + std::string(name) + ": Permission denied\n"), 1u)
        << console;
  EXPECT_EQ(Occurrences(console, "Error writing result file"), std::size(names)) << console;
  EXPECT_NE(console.find("Number of processed images :          1\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Number of error images     :          1\n"), std::string::npos) << console;
  EXPECT_FALSE(fs::exists(Path("job/job.res")));
  fs::permissions(Path("job"), fs::perms::all);
}

// Lowers this process's file-size limit (children inherit it) and ignores SIGXFSZ (kept across
// exec), so that a write past the limit fails with EFBIG instead of ending the program.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, saved_.rlim_max};
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool Active() const { return active_; }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_ = SIG_DFL;
  bool active_ = false;
};

TEST_F(ResultFilesTest, ResultLogCutByTheFileSizeLimitIsReportedOnce) {
  ASSERT_EQ(Run({"-f"}).exitCode, 0) << "the parameter file is made before the limit";
  std::string list;
  for (int i = 0; i < 60; ++i) list += "missing" + std::to_string(i) + ".jpg\n";
  WriteFileBytes(Path("big.lst"), list);
  constexpr rlim_t kLimit = 2048;
  ProcessResult result;
  {
    ScopedFileSizeLimit limit(kLimit);
    ASSERT_TRUE(limit.Active());
    result = Run({"-l", "big.lst"});
  }
  ExpectWriteFailureReportedOnce(result, "big.res: File too large");
  EXPECT_NE(result.output.find("Number of error images     :         60\n"), std::string::npos) << result.output;
  // The log holds what fitted: its header and the first image lines.
  const std::string bytes = ReadFileBytes(Path("big.res"));
  EXPECT_LE(bytes.size(), kLimit);
  const std::vector<std::string> lines = ImageLines(Path("big.res"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "-3|missing0.jpg|missing0.jpg|Error opening image file missing0.jpg (file not found) ");
}

}  // namespace
