// Saving over the sources (-i) when saving fails part way: a read-only folder, and a full disk
// simulated by a file-size limit on the run (RLIMIT_FSIZE, as `ulimit -f` sets it). Every source
// whose save failed stays byte-identical, every one that was saved is a complete image, and no
// temporary file is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/hostile_files.h"
#include "e2e/load_helpers.h"
#include "e2e/result_log.h"
#include "e2e/run_helpers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

using e2e::Limits;

class NoDataLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    images_ = dir_ / "images";
    fs::create_directories(images_);
    // Small files that fit any limit below and larger ones that do not, in all three formats.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"small1.jpg", hostile::ValidJpeg(16, 16)},       {"big1.jpg", hostile::ValidJpeg(400, 300)},
        {"small2.png", hostile::ValidPng(8, 8)},          {"big2.png", hostile::ValidPng(300, 200, true)},
        {"small3.tif", hostile::ValidTiff(8, 8)},         {"big3.tif", hostile::ValidTiff(200, 150)},
        {"big4.jpg", hostile::ValidJpeg(640, 480, true)}, {"small4.jpg", hostile::ValidJpeg(24, 8)},
    };
    std::ofstream list(dir_ / "images.lst", std::ios::binary);
    for (const auto& [name, bytes] : files) {
      testing_support::WriteFileBytes(images_ / name, bytes);
      originals_[name] = bytes;
      list << (images_ / name).string() << "\n";
    }
    std::ofstream(dir_ / "KoEnhance.ini").close();
    // The run may be a user without rights of its own: the list folder is open to everyone.
    fs::permissions(dir_.path(), fs::perms::all);
  }

  std::vector<std::string> Args() const {
    return {"-p", (dir_ / "KoEnhance.ini").string(), "-l", (dir_ / "images.lst").string(), "-i"};
  }

  // Every source is unchanged, or was saved (status 0 in the log) and loads as a complete image.
  void ExpectNothingLost(bool logExpected, bool tempFilesAllowed) {
    std::map<std::string, int> statusOf;
    if (logExpected) {
      for (const auto& line : e2e::ReadResultLines(dir_ / "images.res"))
        statusOf[fs::path(line.source).filename().string()] = line.status;
      EXPECT_EQ(statusOf.size(), originals_.size());
    }
    ImgfileIO io;
    for (const auto& [name, bytes] : originals_) {
      SCOPED_TRACE(name);
      const std::string now = ReadFileBytes(images_ / name);
      if (now == bytes) continue;
      if (logExpected) {
        EXPECT_EQ(statusOf[name], 0) << "changed although its save was reported as failed";
      }
      EXPECT_EQ(e2e::Load(io, images_ / name, false).status, 0) << "replaced by an incomplete file";
    }
    if (!tempFilesAllowed) {
      for (const auto& entry : fs::directory_iterator(images_)) {
        EXPECT_TRUE(originals_.count(entry.path().filename().string())) << "left behind: " << entry.path();
      }
    }
  }

  TempDir dir_;
  fs::path images_;
  std::map<std::string, std::string> originals_;
};

TEST_F(NoDataLoss, ReadOnlyFolderKeepsEverySource) {
  fs::permissions(images_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  Limits limits;
  limits.asNobody = geteuid() == 0;  // root writes into read-only folders
  const int status = e2e::RunLimited(Args(), dir_.path(), limits).waitStatus;
  ASSERT_FALSE(limits.asNobody && WIFEXITED(status) && WEXITSTATUS(status) == e2e::kCannotDropRoot)
      << "the run must not be root";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const auto& line : e2e::ReadResultLines(dir_ / "images.res")) {
    EXPECT_LT(line.status, 0) << line.source;
    EXPECT_FALSE(line.message.empty()) << line.source;
  }
  ExpectNothingLost(true, false);
  for (const auto& [name, bytes] : originals_) EXPECT_EQ(ReadFileBytes(images_ / name), bytes) << name;
}

TEST_F(NoDataLoss, FullDiskWithWriteErrorsKeepsEverySource) {
  Limits limits;
  limits.fileSizeBytes = 12 * 1024;  // the result log and the small files fit, the big ones do not
  const int status = e2e::RunLimited(Args(), dir_.path(), limits).waitStatus;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto lines = e2e::ReadResultLines(dir_ / "images.res");
  int failed = 0;
  for (const auto& line : lines) {
    if (line.status < 0) ++failed;
  }
  EXPECT_GE(failed, 2);  // the big JPEGs cannot be written (the TIFF and PNG shrink when saved)
  ExpectNothingLost(true, false);
}

TEST_F(NoDataLoss, FullDiskWithTheSizeSignalKeepsEverySourceAndNoTemporaryFile) {
  Limits limits;
  limits.fileSizeBytes = 12 * 1024;
  limits.ignoreSizeSignal = false;  // the program itself ignores SIGXFSZ: the write fails instead
  const int status = e2e::RunLimited(Args(), dir_.path(), limits).waitStatus;
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  int failed = 0;
  for (const auto& line : e2e::ReadResultLines(dir_ / "images.res")) failed += line.status < 0;
  EXPECT_GE(failed, 2);
  ExpectNothingLost(true, false);
}

}  // namespace
