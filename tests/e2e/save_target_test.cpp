// Saves that would lose data are refused, image by image: without -i no save replaces its own source
// (whatever name or link reaches it), no file written earlier in the run is written again, and -i
// never replaces a TIFF that holds more images than the first one, which is all that is saved. Each
// refused image fails with -6 and says why, and the file it would have replaced keeps its bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/test_images.h"
#include "e2e/result_log.h"
#include "imagefile/tiff_test_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::RunQuilmo;
using testing_support::TempDir;

const std::string kIsTheSource = "(it is the source image file, which only -i replaces), not saved. ";
const std::string kWrittenBefore = "(a file written earlier in this run), not saved. ";
const std::string kMorePages = "(the source holds more than one image, and only the first would be saved), not saved. ";

class SaveTarget : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return dir_ / name; }
  void Jpeg(const std::string& name, int width = 48, int height = 32) const {
    fs::create_directories(Path(name).parent_path());
    ASSERT_TRUE(test_images::WriteJpeg(Path(name), width, height));
  }
  // Runs quilmo in the test folder on the list `lines` with `options`; returns the result lines.
  std::vector<e2e::ResultLine> RunList(const std::vector<std::string>& lines, std::vector<std::string> options) const {
    {
      std::ofstream list(Path("job.lst"), std::ios::binary);
      for (const auto& line : lines) list << line << "\n";
    }
    options.insert(options.begin(), {"-p", "params.ini", "-l", "job.lst"});
    const auto result = RunQuilmo(options, dir_.path());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    bool complete = false;
    auto read = e2e::ReadResultLines(Path("job.res"), &complete);
    EXPECT_TRUE(complete);
    return read;
  }
  static std::string Refused(const std::string& target, const std::string& why) {
    return "Error saving image file " + target + " " + why;
  }

  TempDir dir_;
};

TEST_F(SaveTarget, WithoutSameNameNoSaveReplacesItsSource) {
  Jpeg("in/img.jpg");
  Jpeg("photo1.jpg");
  fs::create_symlink("photo1.jpg", Path("link.jpg"));
  fs::create_hard_link(Path("photo1.jpg"), Path("hard.jpg"));
  const std::string imgBytes = ReadFileBytes(Path("in/img.jpg"));
  const std::string photoBytes = ReadFileBytes(Path("photo1.jpg"));
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::string> options;
    std::string target;
  };
  const Case cases[] = {
      {"base folder is the source's folder", "in/img.jpg", {"-s", "-b", "in"}, "in/img.jpg"},
      {"base folder names that folder otherwise", "in/img.jpg", {"-s", "-b", "./in/"}, "./in/img.jpg"},
      {"destination is the source", "photo1.jpg|photo1.jpg", {"-s"}, "photo1.jpg"},
      {"destination is a symbolic link to the source", "photo1.jpg|link.jpg", {"-s"}, "link.jpg"},
      {"destination is a hard link of the source", "photo1.jpg|hard.jpg", {"-s"}, "hard.jpg"},
      {"destination reaches the source through its folder", "photo1.jpg|in/../photo1.jpg", {"-s"}, "in/../photo1.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lines = RunList({c.line}, c.options);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].status, -6);
    EXPECT_EQ(lines[0].output, c.target);
    EXPECT_EQ(lines[0].message, Refused(c.target, kIsTheSource));
    EXPECT_EQ(ReadFileBytes(Path("in/img.jpg")), imgBytes);
    EXPECT_EQ(ReadFileBytes(Path("photo1.jpg")), photoBytes);
    EXPECT_TRUE(fs::is_symlink(Path("link.jpg")));
    EXPECT_EQ(fs::hard_link_count(Path("photo1.jpg")), 2u);
  }
  // A refused save is no error image: the image was loaded and enhanced.
  const std::string log = testing_support::ReadUtf16File(Path("job.res"));
  EXPECT_NE(log.find("Number of error images     : 0\n"), std::string::npos) << log;
}

TEST_F(SaveTarget, ANameWrittenEarlierInTheRunIsNotWrittenAgain) {
  // Two folders hold img.01.jpg: under -b both map to out/img.jpg. The first is kept.
  Jpeg("a/img.01.jpg", 48, 32);
  Jpeg("b/img.01.jpg", 20, 30);
  fs::create_directories(Path("out"));
  for (int run = 0; run < 2; ++run) {  // a file of an earlier run is replaced as usual
    SCOPED_TRACE(run);
    const auto lines = RunList({"a/img.01.jpg", "b/img.01.jpg"}, {"-s", "-b", "out"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].status, 0);
    EXPECT_EQ(lines[0].output, "out/img.jpg");
    EXPECT_EQ(lines[1].status, -6);
    EXPECT_EQ(lines[1].output, "out/img.jpg");
    EXPECT_EQ(lines[1].message, Refused("out/img.jpg", kWrittenBefore));
    const auto kept = test_images::ReadJpeg(Path("out/img.jpg"));
    ASSERT_TRUE(kept.valid);
    EXPECT_EQ(kept.width, 48);
    EXPECT_EQ(kept.height, 32);
  }

  // Destinations after '|' that meet, and one source listed twice under -i.
  Jpeg("first.jpg", 40, 24);
  Jpeg("second.jpg", 16, 16);
  auto lines = RunList({"first.jpg|both.png", "second.jpg|both.png"}, {"-s"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, 0);
  EXPECT_EQ(lines[1].status, -6);
  EXPECT_EQ(lines[1].message, Refused("both.png", kWrittenBefore));
  EXPECT_TRUE(test_images::IsPng(Path("both.png")));

  lines = RunList({"first.jpg", "first.jpg"}, {"-i"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, 0);
  EXPECT_EQ(lines[1].status, -6);
  EXPECT_EQ(lines[1].message, Refused("first.jpg", kWrittenBefore));
}

class MultiPageSource : public SaveTarget, public ::testing::WithParamInterface<bool> {};

TEST_P(MultiPageSource, SameNameNeverReplacesItWithItsFirstImage) {
  std::vector<std::string> codecs;
  if (GetParam()) codecs.push_back("-x");
  ASSERT_TRUE(test_images::WriteTiff(Path("pages.tif"), 40, 30, 3, 2));
  ASSERT_TRUE(test_images::WriteTiff(Path("single.tif"), 40, 30, 3, 1));
  const std::string pagesBytes = ReadFileBytes(Path("pages.tif"));
  const std::string singleBytes = ReadFileBytes(Path("single.tif"));
  ASSERT_EQ(tiff_test::ReadTiff(Path("pages.tif")).directories, 2u);

  std::vector<std::string> options = codecs;
  options.push_back("-i");
  auto lines = RunList({"pages.tif", "single.tif"}, options);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, -6);
  EXPECT_EQ(lines[0].output, "pages.tif");
  EXPECT_EQ(lines[0].message, Refused("pages.tif", kMorePages));
  EXPECT_EQ(ReadFileBytes(Path("pages.tif")), pagesBytes);
  // A single image is replaced as -i asks.
  EXPECT_EQ(lines[1].status, 0);
  EXPECT_NE(ReadFileBytes(Path("single.tif")), singleBytes);
  EXPECT_EQ(tiff_test::ReadTiff(Path("single.tif")).directories, 1u);

  // Saved under another name, the first image is all the copy holds, and the source stays whole.
  options = codecs;
  options.push_back("-s");
  lines = RunList({"pages.tif"}, options);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, 0) << lines[0].message;
  EXPECT_EQ(lines[0].output, "pages_quilmo.tif");
  EXPECT_EQ(tiff_test::ReadTiff(Path("pages_quilmo.tif")).directories, 1u);
  EXPECT_EQ(ReadFileBytes(Path("pages.tif")), pagesBytes);
}

INSTANTIATE_TEST_SUITE_P(Codecs, MultiPageSource, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EngineCodecs" : "ProgramReaders"; });

}  // namespace
