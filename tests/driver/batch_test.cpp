// Whole runs of the real program on small image files made here: the result log byte for byte, the
// exit code, the files written, and the per-image rules (naming, destinations, failures, -e, -i, -b).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/test_images.h"
#include "engine/engine_api.h"
#include "imagefile/tiff_test_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using testing_support::ReadFileBytes;
using testing_support::ReadUtf16File;
using testing_support::RunQuilmo;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

using testing_support::SplitLines;
using testing_support::SplitTabs;

// Profiles of the test-data cache (libgs-common).
const char* const kCmykProfile = "usr/share/color/icc/ghostscript/default_cmyk.icc";
const char* const kGreyProfile = "usr/share/color/icc/ghostscript/sgray.icc";
// The engine's text for a resized output record without pixels.
const std::string kNoOutputPixels = "EngineEnhanceResizeImage: the output image holds no pixels";

class BatchTest : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return dir_ / name; }
  void WriteText(const std::string& name, const std::string& text) const { WriteFileBytes(Path(name), text); }
  void Jpeg(const std::string& name, int width = 48, int height = 32, const std::string& exif = {}) const {
    fs::create_directories(Path(name).parent_path());
    ASSERT_TRUE(test_images::WriteJpeg(Path(name), width, height, exif));
  }

  // Runs quilmo in the test folder with its own parameter file (created by the first run).
  ProcessResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-p", "params.ini"});
    return RunQuilmo(args, dir_.path());
  }

  // The result log decoded, after checking its encoding: UTF-16LE with a byte-order mark, LF only.
  std::string Log(const std::string& name) const {
    const std::string bytes = ReadFileBytes(Path(name));
    EXPECT_EQ(bytes.find(std::string("\r\0", 2)), std::string::npos) << "CR in the log";
    bool bom = false;
    const std::string text = ReadUtf16File(Path(name), &bom);
    EXPECT_TRUE(bom);
    return text;
  }

  // The image lines of a log, between START_IMAGES and END_IMAGES.
  std::vector<std::string> ImageLines(const std::string& logName) const {
    const std::vector<std::string> lines = SplitLines(Log(logName));
    std::vector<std::string> images;
    bool inside = false;
    for (const auto& line : lines) {
      if (line == "END_IMAGES") break;
      if (inside) images.push_back(line);
      if (line == "START_IMAGES") inside = true;
    }
    return images;
  }

  std::string StatisticsLine(const std::string& logName, const std::string& label) const {
    for (const auto& line : SplitLines(Log(logName)))
      if (line.rfind(label, 0) == 0) return line.substr(label.size());
    return "<missing>";
  }

  // A profile of the test-data cache (libgs-common), which the test command always fetches.
  static fs::path CachedProfile(const char* relativePath) {
    const fs::path path = testing_support::TestDataFile("libgs-common", relativePath);
    EXPECT_FALSE(path.empty()) << relativePath << " missing: run scripts/testdata.sh";
    return path;
  }

  TempDir dir_;
};

TEST_F(BatchTest, ListRunWritesTheWholeLogAndSavesEachImage) {
  Jpeg("a.jpg");
  Jpeg("photos/b.jpeg", 20, 30);
  ASSERT_TRUE(test_images::WritePng(Path("c.png"), 16, 16));
  // The last line has no line end and is still processed.
  WriteText("job.lst", "a.jpg\nmissing.jpg\nphotos/b.jpeg\r\nc.png");

  const ProcessResult result = Run({"-l", "job.lst", "-s"});
  ASSERT_EQ(result.exitCode, 0) << result.output;

  const std::string expected = std::string("QUILMO Image Enhancement\n") +
                               "Copyright (c) 2026 the quilmo developers. MIT License.\n" + EngineGetVersionString() +
                               "\n\n" +
                               "START_IMAGES\n"
                               "0|a.jpg|a_quilmo.jpg|\n"
                               "-3|missing.jpg|missing.jpg|Error opening image file missing.jpg (file not found) \n"
                               "0|photos/b.jpeg|photos/b_quilmo.jpeg|\n"
                               "0|c.png|c_quilmo.png|\n"
                               "END_IMAGES\n";
  const std::string log = Log("job.res");
  ASSERT_EQ(log.substr(0, expected.size()), expected);
  EXPECT_EQ(StatisticsLine("job.res", "Number of processed images : "), "3");
  EXPECT_EQ(StatisticsLine("job.res", "Number of error images     : "), "1");
  for (const char* label : {"Total processing time (sec): ", "Processing time/image (sec): ",
                            "Average image size (MPix)  : ", "Processing speed (MPix/s)  : "})
    EXPECT_TRUE(std::regex_match(StatisticsLine("job.res", label), std::regex("[-0-9.e+]+"))) << label;
  EXPECT_EQ(SplitLines(log).size(), SplitLines(expected).size() + 6);

  // Console: the statistics in fixed columns.
  EXPECT_NE(result.output.find("Number of processed images :          3\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Number of error images     :          1\n"), std::string::npos);

  const auto a = test_images::ReadJpeg(Path("a_quilmo.jpg"));
  ASSERT_TRUE(a.valid);
  EXPECT_EQ(a.width, 48);
  EXPECT_EQ(a.height, 32);
  const auto b = test_images::ReadJpeg(Path("photos/b_quilmo.jpeg"));
  ASSERT_TRUE(b.valid);
  EXPECT_EQ(b.width, 20);
  EXPECT_TRUE(test_images::IsPng(Path("c_quilmo.png")));
  // The parameter file is created when missing: the engine's defaults, the global corrections as 0.
  EXPECT_EQ(ReadFileBytes(Path("params.ini")), ReadFileBytes(testing_support::FixturePath("params/defaults.ini")));
}

TEST_F(BatchTest, RunWithoutImagesStillWritesTheMarkersAndStatistics) {
  const ProcessResult result = Run({"-s", "-f"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const std::vector<std::string> lines = SplitLines(Log("Images.res"));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[4], "START_IMAGES");
  EXPECT_EQ(lines[5], "END_IMAGES");
  EXPECT_EQ(lines[6], "Number of processed images : 0");
  EXPECT_EQ(lines[7], "Number of error images     : 0");
}

TEST_F(BatchTest, RunGoesOnWithoutAResultLog) {
  // The log's name is taken by a folder: the log cannot be created, the images are saved as usual,
  // and the console names the log and the reason once; the run ends with -1.
  Jpeg("nolog.jpg");
  fs::create_directories(Path("job.res"));
  WriteText("job.lst", "nolog.jpg\n");
  const ProcessResult result = Run({"-l", "job.lst", "-s"});
  EXPECT_EQ(result.exitCode, 255) << result.output;
  EXPECT_NE(result.output.find("Error writing result file job.res: Is a directory\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Error writing"), result.output.rfind("Error writing")) << result.output;
  EXPECT_NE(result.output.find("Number of processed images :          1\n"), std::string::npos) << result.output;
  EXPECT_TRUE(test_images::ReadJpeg(Path("nolog_quilmo.jpg")).valid);
  EXPECT_TRUE(fs::is_directory(Path("job.res")));
}

TEST_F(BatchTest, EmptySuffixKeepsTheDefault) {
  Jpeg("e.jpg");
  ASSERT_EQ(Run({"-n", "", "-s", "-f", "e.jpg"}).exitCode, 0);
  EXPECT_TRUE(test_images::ReadJpeg(Path("e_quilmo.jpg")).valid);
}

TEST_F(BatchTest, FileModeTakesEveryArgumentAfterF) {
  Jpeg("x.jpg");
  const ProcessResult result = Run({"-f", "x.jpg", "-x"});  // -x after -f is an image name
  EXPECT_EQ(result.exitCode, 0);
  const auto lines = ImageLines("Images.res");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0|x.jpg|x.jpg|");  // not saved: the name as read
  EXPECT_EQ(lines[1], "-3|-x|-x|Error opening image file -x (file not found) ");
  EXPECT_FALSE(fs::exists(Path("x_quilmo.jpg")));
}

TEST_F(BatchTest, SecondRunOnSavedFilesSeesTheProductMarker) {
  Jpeg("p.jpg");
  WriteText("params.ini", "[Other]\nWriteResultFiles=1\n");
  ASSERT_EQ(Run({"-s", "-f", "p.jpg"}).exitCode, 0);
  const auto saved = test_images::ReadJpeg(Path("p_quilmo.jpg"));
  ASSERT_TRUE(saved.valid);
  bool marker = false;
  for (const auto& comment : saved.comments) marker |= comment.rfind("QUILMO", 0) == 0;
  EXPECT_TRUE(marker) << "the saved file carries the product marker";

  // The engine tells in the detailed table whether it enhanced the image: the saved file is left alone.
  ASSERT_EQ(Run({"-a", "-f", "p_quilmo.jpg"}).exitCode, 0);
  const auto table = SplitLines(ReadUtf16File(Path("detailedRes.xls")));
  ASSERT_EQ(table.size(), 2u);  // each run empties the table: the last run's row
  const auto forced = SplitTabs(table[1]);
  ASSERT_EQ(forced.size(), 51u);
  ASSERT_EQ(forced[3], "1") << "IE applied with -a";
  ASSERT_EQ(Run({"-f", "p_quilmo.jpg"}).exitCode, 0);
  const auto again = SplitTabs(SplitLines(ReadUtf16File(Path("detailedRes.xls")))[1]);
  EXPECT_EQ(again[3], "0") << "IE applied on an already enhanced file";
}

TEST_F(BatchTest, CameraOnlyRuleSkipsImagesWithoutCameraData) {
  Jpeg("plain.jpg");
  Jpeg("camera.jpg", 48, 32, test_images::ExifWithOrientation(6));
  WriteText("cam.lst", "plain.jpg\ncamera.jpg\n");
  ASSERT_EQ(Run({"-l", "cam.lst", "-s", "-e", "-R"}).exitCode, 0);
  const auto lines = ImageLines("cam.res");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "-1|plain.jpg|plain_quilmo|No camera image, No Enhancement. ");
  EXPECT_EQ(lines[1], "0|camera.jpg|camera_quilmo.jpg|");
  EXPECT_FALSE(fs::exists(Path("plain_quilmo.jpg")));
  EXPECT_EQ(StatisticsLine("cam.res", "Number of error images     : "), "0");

  // Only the enhanced image has table rows; its orientation cell holds the EXIF value.
  const auto table = SplitLines(ReadUtf16File(Path("cam_detailedRes.xls")));
  ASSERT_EQ(table.size(), 2u);
  const auto cells = SplitTabs(table[1]);
  ASSERT_EQ(cells.size(), 51u);
  EXPECT_EQ(cells[0], "camera.jpg");
  EXPECT_EQ(cells[45], "6.000");
  EXPECT_EQ(cells[49], "JPEG image source format");
}

TEST_F(BatchTest, SameNameOverwritesTheSourceAndKeepsItsExtension) {
  Jpeg("same.jpg");
  const std::string before = ReadFileBytes(Path("same.jpg"));
  ASSERT_EQ(Run({"-i", "-f", "same.jpg"}).exitCode, 0);
  EXPECT_EQ(ImageLines("Images.res"), std::vector<std::string>{"0|same.jpg|same.jpg|"});
  const std::string after = ReadFileBytes(Path("same.jpg"));
  EXPECT_NE(before, after);
  EXPECT_TRUE(test_images::ReadJpeg(Path("same.jpg")).valid);
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(BatchTest, BaseFolderTakesTheNameUpToItsFirstDot) {
  Jpeg("in/img.01.jpg");
  fs::create_directories(Path("out"));
  ASSERT_EQ(Run({"-b", "out", "-n", "_ignored", "-s", "-f", "in/img.01.jpg"}).exitCode, 0);
  EXPECT_EQ(ImageLines("Images.res"), std::vector<std::string>{"0|in/img.01.jpg|out/img.jpg|"});
  EXPECT_TRUE(test_images::ReadJpeg(Path("out/img.jpg")).valid);
}

TEST_F(BatchTest, DestinationAfterBarIsUsedOnlyWhenItStandsAfterFiveCharacters) {
  Jpeg("holiday/img.01.jpg");
  WriteText("dest.lst", "holiday/img.01.jpg|out.png\nab|c\n");
  ASSERT_EQ(Run({"-l", "dest.lst", "-s"}).exitCode, 0);
  const auto lines = ImageLines("dest.res");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0|holiday/img.01.jpg|out.png|");
  EXPECT_TRUE(test_images::IsPng(Path("out.png")));
  EXPECT_EQ(lines[1], "-3|ab|c|ab|c|Error opening image file ab|c (file not found) ");
}

TEST_F(BatchTest, DotInAFolderNameIsNoExtension) {
  // The file has no extension: it is read as JPEG, and its output gets none from it, so it is
  // written as TIFF; the folder's '.' is never cut.
  Jpeg("set.a/img");
  ASSERT_EQ(Run({"-s", "-f", "set.a/img"}).exitCode, 0);
  EXPECT_EQ(ImageLines("Images.res"), std::vector<std::string>{"0|set.a/img|set.a/img_quilmo.tif|"});
  EXPECT_TRUE(test_images::IsTiff(Path("set.a/img_quilmo.tif")));
}

TEST_F(BatchTest, EmptyAndMissingFilesFailAndTheRunGoesOn) {
  WriteText("empty.jpg", "");
  Jpeg("good.jpg");
  WriteText("f.lst", "empty.jpg\n\ngood.jpg\n");
  ASSERT_EQ(Run({"-l", "f.lst", "-s"}).exitCode, 0);
  const std::string log = Log("f.res");
  EXPECT_NE(log.find("-4|empty.jpg|empty.jpg|Error opening image file empty.jpg (filesize is 0 bytes) \n"),
            std::string::npos);
  // The empty line stays a one-character name (its line end) and fails to load; the line end is
  // written as an escape, so the image keeps one line of the log.
  EXPECT_NE(log.find("\n-3|\\n|\\n|Error opening image file \\n (file not found) \n"), std::string::npos) << log;
  EXPECT_NE(log.find("0|good.jpg|good_quilmo.jpg|\n"), std::string::npos);
  EXPECT_EQ(StatisticsLine("f.res", "Number of error images     : "), "2");
}

TEST_F(BatchTest, OverlongListLineFailsWholeInsteadOfFallingApart) {
  // 1,030 bytes: read in pieces, the tail would be "tail.jpg", an existing file.
  Jpeg("tail.jpg");
  Jpeg("next.jpg");
  const std::string longLine = std::string(1022, 'x') + "tail.jpg";
  WriteText("long.lst", longLine + "\nnext.jpg\n");
  ASSERT_EQ(Run({"-l", "long.lst", "-s"}).exitCode, 0);
  const auto lines = ImageLines("long.res");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "-5||" + std::string(1022, 'x') + "|Image list line longer than 1022 bytes, not used. ");
  EXPECT_EQ(lines[1], "0|next.jpg|next_quilmo.jpg|");
  EXPECT_FALSE(fs::exists(Path("tail_quilmo.jpg")));
  EXPECT_EQ(StatisticsLine("long.res", "Number of error images     : "), "1");
}

TEST_F(BatchTest, ListLineOfExactlyThePieceSizeIsWhole) {
  // Names of 1,021 and 1,022 bytes, with LF, CR LF or the end of the file after them: each is one
  // whole name (here of a missing file), never followed by a stray piece.
  const std::string name21 = std::string(1017, 'n') + ".jpg";
  const std::string name22 = std::string(1018, 'm') + ".jpg";
  WriteText("fit.lst", name21 + "\n" + name22 + "\n" + name22 + "\r\n" + name21 + "\r\n" + name22);
  ASSERT_EQ(Run({"-l", "fit.lst"}).exitCode, 0);
  const auto lines = ImageLines("fit.res");
  ASSERT_EQ(lines.size(), 5u);
  const std::string expected[] = {name21, name22, name22, name21, name22};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[i].substr(0, 4 + expected[i].size()), "-3|" + expected[i] + "|") << i;
}

TEST_F(BatchTest, NamesThatDoNotFitTheirBufferFailTheImage) {
  // A folder path of about 820 characters holds a real image.
  std::string folder;
  for (int i = 0; i < 4; ++i) folder += std::string(200, static_cast<char>('a' + i)) + "/";
  Jpeg(folder + "p.jpg");
  Jpeg("short.jpg");
  const std::string longSuffix(250, 's');
  const std::string tooLongName = std::string(1100, 'z') + ".jpg";
  WriteText("n.lst", folder + "p.jpg\nshort.jpg|" + std::string(300, 'd') + "\n");

  ASSERT_EQ(Run({"-l", "n.lst", "-s", "-n", longSuffix}).exitCode, 0);
  const auto lines = ImageLines("n.res");
  ASSERT_EQ(lines.size(), 2u);
  const std::string output = folder + "p" + longSuffix;  // 1,054 characters: more than 1,023
  EXPECT_EQ(lines[0], "-6|" + folder + "p.jpg|" + folder +
                          "p.jpg|Output file name too long (more than 1023 characters): " + output + " ");
  EXPECT_EQ(lines[1],
            "-6|short.jpg|short" + longSuffix + "|Destination name too long (more than 259 characters), not saved. ");
  EXPECT_EQ(StatisticsLine("n.res", "Number of error images     : "), "0");

  ASSERT_EQ(Run({"-s", "-f", tooLongName, "short.jpg"}).exitCode, 0);
  const auto fileLines = ImageLines("Images.res");
  ASSERT_EQ(fileLines.size(), 2u);
  EXPECT_EQ(fileLines[0], "-5||" + tooLongName.substr(0, 1023) +
                              "|Image file name too long (more than 1023 characters or UTF-8 bytes), not used. ");
  EXPECT_EQ(fileLines[1], "0|short.jpg|short_quilmo.jpg|");
}

TEST_F(BatchTest, BaseFolderNameMustFitItsBuffer) {
  // 201 characters of folder and 100 of name: more than the base folder's 259.
  const std::string folder(200, 'o');
  fs::create_directories(Path(folder));
  const std::string stem(100, 's');
  Jpeg(stem + ".jpg");
  Jpeg("ok.jpg");
  ASSERT_EQ(Run({"-b", folder, "-s", "-f", stem + ".jpg", "ok.jpg"}).exitCode, 0);
  const auto lines = ImageLines("Images.res");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "-6|" + stem + ".jpg|" + stem +
                          ".jpg|Output file name too long (more than 259 characters): " + folder + "/" + stem + " ");
  EXPECT_EQ(lines[1], "0|ok.jpg|" + folder + "/ok.jpg|");
  EXPECT_TRUE(test_images::ReadJpeg(Path(folder + "/ok.jpg")).valid);
}

TEST_F(BatchTest, FinalNameWithTheAddedExtensionMustFit) {
  // 1,020 characters: with the suffix the output has 1,023, and the extension the saver adds would
  // make 1,027.
  std::string folder;
  for (int i = 0; i < 4; ++i) folder += std::string(200, static_cast<char>('a' + i)) + "/";
  const std::string name = folder + std::string(1020 - folder.size() - 4, 'q') + ".jpg";
  ASSERT_EQ(name.size(), 1020u);
  Jpeg(name);
  ASSERT_EQ(Run({"-s", "-f", name}).exitCode, 0);
  const auto lines = ImageLines("Images.res");
  ASSERT_EQ(lines.size(), 1u);
  const std::string output = name.substr(0, 1016) + "_quilmo";
  // The message names the whole final name as far as the 1,023-character message buffer holds it.
  const std::string message = "Error saving image file (name of 1027 characters too long) " + output + ".jpg ";
  EXPECT_EQ(lines[0], "-6|" + name + "|" + output + "|" + message.substr(0, 1023));
}

TEST_F(BatchTest, UnicodeNamesFromTheListReachTheFileSystem) {
  const std::string name = "caf\xC3\xA9-\xF0\x9F\x98\x80.jpg";  // é and an emoji beyond U+FFFF
  Jpeg(name);
  WriteText("u.lst", "\xEF\xBB\xBF" + name + "\n");  // with a UTF-8 byte-order mark
  ASSERT_EQ(Run({"-l", "u.lst", "-s"}).exitCode, 0);
  EXPECT_EQ(ImageLines("u.res"), std::vector<std::string>{"0|" + name + "|caf\xC3\xA9-\xF0\x9F\x98\x80_quilmo.jpg|"});
  EXPECT_TRUE(fs::exists(Path("caf\xC3\xA9-\xF0\x9F\x98\x80_quilmo.jpg")));
}

TEST_F(BatchTest, FailedSaveLeavesTheSourceAndNoPartialFile) {
  // A file-size limit makes every write past 2,000 bytes fail (EFBIG instead of a signal).
  Jpeg("big.jpg", 480, 360);
  WriteText("params.ini", "[Other]\nJpegComprQuality=100\n");
  const std::string before = ReadFileBytes(Path("big.jpg"));
  ASSERT_GT(before.size(), 4000u);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 2000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const ProcessResult result = Run({"-i", "-f", "big.jpg"});
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(result.exitCode, 0) << result.output;
  const auto lines = ImageLines("Images.res");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 1), "-") << lines[0];
  EXPECT_EQ(ReadFileBytes(Path("big.jpg")), before) << "the source is untouched";
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(BatchTest, ResultTablesFollowTheParameterFileAndOptions) {
  Jpeg("t.jpg");
  WriteText("t.lst", "t.jpg\n");
  struct Case {
    std::string params;
    std::vector<std::string> options;
    bool detailed, faces, redEyes;
  };
  const Case cases[] = {
      {"[Other]\nWriteResultFiles=0\n[Config]\nFDmode=1\nRERmode=1\n", {}, false, false, false},
      {"[Other]\nWriteResultFiles=0\n[Config]\nFDmode=1\nRERmode=1\n", {"-R"}, true, true, true},
      {"[Other]\nWriteResultFiles=1\n[Config]\nFDmode=0\nRERmode=1\n", {}, true, false, true},
      {"[Other]\nWriteResultFiles=1\n[Config]\nFDmode=1\nRERmode=0\n", {}, true, true, false},
  };
  for (const auto& c : cases) {
    for (const char* table : {"t_detailedRes.xls", "t_faceDetResults.xls", "t_redEyeResults.xls"})
      fs::remove(Path(table));
    WriteText("params.ini", c.params);
    std::vector<std::string> args = {"-l", "t.lst"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(Run(args).exitCode, 0);
    EXPECT_EQ(fs::exists(Path("t_detailedRes.xls")), c.detailed) << c.params;
    EXPECT_EQ(fs::exists(Path("t_faceDetResults.xls")), c.faces) << c.params;
    EXPECT_EQ(fs::exists(Path("t_redEyeResults.xls")), c.redEyes) << c.params;
  }
  // Face and red-eye rows of an image: one line each, headed, 9 cells.
  const auto faces = SplitLines(ReadUtf16File(Path("t_faceDetResults.xls")));
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(
      faces[0],
      "Orig.filename\tNumber of detected faces\tFace nr.\tCenterX\tCenterY\tSizeX\tSizeY\tReliability\torientation");
  EXPECT_EQ(SplitTabs(faces[1]).size(), 9u);
  EXPECT_EQ(SplitTabs(faces[1])[0], "t.jpg");
}

TEST_F(BatchTest, DebugValueAddsTheAnalysisColumns) {
  Jpeg("d.jpg");
  ASSERT_EQ(Run({"-d", "1", "-R", "-f", "d.jpg"}).exitCode, 0);
  const auto table = SplitLines(ReadUtf16File(Path("detailedRes.xls")));
  ASSERT_EQ(table.size(), 2u);
  const auto header = SplitTabs(table[0]);
  const auto row = SplitTabs(table[1]);
  ASSERT_EQ(header.size(), 193u);  // 192 cells, each followed by a tab
  ASSERT_EQ(row.size(), 193u);
  EXPECT_EQ(header[22], "likelihood of orientation 3");
  EXPECT_EQ(header[23], "bgrmeans");
  EXPECT_EQ(header[164], "glow");
  EXPECT_EQ(header[165], "horiz.resize-factor");
  // The engine's analysis record fills every analysis cell with a number.
  for (int i = 23; i <= 164; ++i)
    EXPECT_TRUE(std::regex_match(row[i], std::regex("-?[0-9]+(\\.[0-9]{3})?"))) << i << ": " << row[i];
  // The fixture's channel means: blue about 97, green 120, red 115 (a gradient with some noise).
  EXPECT_NEAR(std::stod(row[23]), 97.5, 6.0);
  EXPECT_NEAR(std::stod(row[24]), 120.0, 6.0);
  EXPECT_NEAR(std::stod(row[25]), 115.0, 6.0);
}

TEST_F(BatchTest, MissingOutputProfileEndsTheRunInTheLog) {
  Jpeg("o.jpg");
  WriteText("params.ini", "[ICCProfiles]\nOutputProfileMode=2\nOutputProfilePath=nowhere.icc\n");
  const ProcessResult result = Run({"-s", "-f", "o.jpg"});
  EXPECT_EQ(result.exitCode, 255);
  const std::string log = Log("Images.res");
  const std::string tail =
      "\n\nError loading output ICC profile (nowhere.icc) specified in OutputProfilePath of ini-file. Correct path "
      "or do not use OutputProfileMode=2";
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  EXPECT_FALSE(fs::exists(Path("o_quilmo.jpg")));
}

TEST_F(BatchTest, OutputProfileFileIsEmbeddedInTheSavedImage) {
  const fs::path profile = testing_support::TestDataFile("icc-profiles-free", "usr/share/color/icc/sRGB.icc");
  ASSERT_FALSE(profile.empty());
  Jpeg("icc.jpg");
  WriteText("params.ini", "[ICCProfiles]\nOutputProfileMode=2\nOutputProfilePath=" + profile.string() + "\n");
  ASSERT_EQ(Run({"-s", "-f", "icc.jpg"}).exitCode, 0);
  EXPECT_EQ(ImageLines("Images.res"), std::vector<std::string>{"0|icc.jpg|icc_quilmo.jpg|"});
  const auto saved = test_images::ReadJpeg(Path("icc_quilmo.jpg"));
  ASSERT_TRUE(saved.valid);
  ASSERT_EQ(saved.app2.size(), 1u);
  const std::string expected = std::string("ICC_PROFILE\0\x01\x01", 14) + ReadFileBytes(profile);
  EXPECT_TRUE(saved.app2[0] == expected) << "the profile file's bytes are embedded";
}

TEST_F(BatchTest, RepeatedEnhancementStartsFromTheLoadedImageEachTime) {
  // Each repeat starts from the image as loaded, also where the engine changes the record's colour
  // order and line length with the pixels: a CMYK source comes back RGB, a CMYK or grey output
  // profile turns RGB into CMYK (lines widened to four bytes) or grey.
  const fs::path cmykProfile = CachedProfile(kCmykProfile);
  const fs::path greyProfile = CachedProfile(kGreyProfile);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(test_images::WriteTiff(Path("cmyk.tif"), 64, 48, 4));
  Jpeg("rgb.jpg", 64, 48);
  const struct {
    const char* source;
    std::string params;
    const char* stem;
    const char* extension;
  } cases[] = {
      {"cmyk.tif", "", "cmyk", ".tif"},
      {"rgb.jpg", "", "rgb", ".jpg"},
      {"rgb.jpg", "[ICCProfiles]\nOutputProfileMode=2\nOutputProfilePath=" + cmykProfile.string() + "\n", "rgb",
       ".jpg"},
      {"rgb.jpg", "[ICCProfiles]\nOutputProfileMode=2\nOutputProfilePath=" + greyProfile.string() + "\n", "rgb",
       ".jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.params);
    WriteText("params.ini", c.params);
    for (const char* repeat : {"0", "1", "2", "3"}) {
      ASSERT_EQ(Run({"-t", repeat, "-s", "-n", std::string("_t") + repeat, "-f", c.source}).exitCode, 0);
      EXPECT_EQ(ImageLines("Images.res"), std::vector<std::string>{"0|" + std::string(c.source) + "|" + c.stem + "_t" +
                                                                   repeat + c.extension + "|"});
      // The engine is called once per repeat (and once without -t).
      EXPECT_EQ(StatisticsLine("Images.res", "Number of processed images : "), repeat[0] == '0' ? "1" : repeat);
    }
    const std::string once = ReadFileBytes(Path(std::string(c.stem) + "_t1" + c.extension));
    ASSERT_FALSE(once.empty());
    EXPECT_TRUE(ReadFileBytes(Path(std::string(c.stem) + "_t0" + c.extension)) == once);
    EXPECT_TRUE(ReadFileBytes(Path(std::string(c.stem) + "_t2" + c.extension)) == once) << "two repeats end as one";
    EXPECT_TRUE(ReadFileBytes(Path(std::string(c.stem) + "_t3" + c.extension)) == once) << "three repeats end as one";
  }
}

TEST_F(BatchTest, ResizePathReportsItsOutcomeInTheResultLine) {
  Jpeg("big.jpg", 64, 48);
  WriteText("params.ini", "[Resize]\nResizeOn=1\nResizeFactor=0.5\n[Other]\nWriteResultFiles=1\n");
  ASSERT_EQ(Run({"-s", "-f", "big.jpg"}).exitCode, 0);
  EXPECT_EQ(ImageLines("Images.res"), std::vector<std::string>{"0|big.jpg|big_quilmo.jpg|"});
  EXPECT_EQ(StatisticsLine("Images.res", "Number of error images     : "), "0");
  const auto table = SplitLines(ReadUtf16File(Path("detailedRes.xls")));
  ASSERT_EQ(table.size(), 2u);
  const auto saved = test_images::ReadJpeg(Path("big_quilmo.jpg"));
  ASSERT_TRUE(saved.valid);
  EXPECT_EQ(saved.width, 32);
  EXPECT_EQ(saved.height, 24);
  const auto cells = SplitTabs(table[1]);
  EXPECT_EQ(cells[0], "big.jpg");
  EXPECT_EQ(cells[9], "1");      // resize applied
  EXPECT_EQ(cells[29], "0.00");  // input 64 x 48
}

TEST_F(BatchTest, ResizedOutputThatCannotBeMadeFailsTheImage) {
  // A huge factor asks for an output beyond the pixel limit: it is not allocated and the engine is not
  // called. A tiny one gives an output without pixels, which the engine refuses. Either way the table
  // row is written and nothing is saved; only the engine failure counts as an error image.
  Jpeg("big.jpg", 64, 48);
  const struct {
    const char* factor;
    std::string line;
    const char* errors;
    const char* processed;
  } cases[] = {
      {"100000", "-8|big.jpg|big_quilmo|Error allocating memory for resized output image.", "0", "0"},
      {"0.001", "-101|big.jpg|big_quilmo|" + kNoOutputPixels, "1", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    WriteText("params.ini",
              std::string("[Resize]\nResizeOn=1\nResizeFactor=") + c.factor + "\n[Other]\nWriteResultFiles=1\n");
    ASSERT_EQ(Run({"-s", "-f", "big.jpg"}).exitCode, 0);
    EXPECT_EQ(ImageLines("Images.res"), std::vector<std::string>{c.line});
    EXPECT_EQ(StatisticsLine("Images.res", "Number of error images     : "), c.errors);
    EXPECT_EQ(StatisticsLine("Images.res", "Number of processed images : "), c.processed);
    const auto table = SplitLines(ReadUtf16File(Path("detailedRes.xls")));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(SplitTabs(table[1])[0], "big.jpg");
    EXPECT_FALSE(fs::exists(Path("big_quilmo.jpg")));
  }
}

TEST_F(BatchTest, OutputProfileModesReachTheSavedImage) {
  // Mode 1: a grey or CMYK image without a profile of its own gets the engine's default profile of
  // its colour space (a placeholder, never embedded) and keeps that space. Mode 2: a CMYK profile
  // file widens RGB lines to four bytes and makes a CMYK image, with the profile embedded; a grey one
  // makes a grey image. Both on the in-place and on the resize path.
  const fs::path cmykProfile = CachedProfile(kCmykProfile);
  const fs::path greyProfile = CachedProfile(kGreyProfile);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(test_images::WriteTiff(Path("cmyk.tif"), 40, 30, 4));
  ASSERT_TRUE(test_images::WriteTiff(Path("grey.tif"), 40, 30, 1));
  ASSERT_TRUE(test_images::WriteTiff(Path("rgb.tif"), 40, 30, 3));
  const std::string mode2 = "[ICCProfiles]\nOutputProfileMode=2\nOutputProfilePath=";
  const struct {
    const char* source;
    std::string profileSection;
    uint16_t photometric;
    uint16_t samples;
    std::string embedded;     // the profile file whose bytes the saved image carries, or none
    const char* description;  // the detailed table's output-profile cell
  } cases[] = {
      {"cmyk.tif", "[ICCProfiles]\nOutputProfileMode=1\n", PHOTOMETRIC_SEPARATED, 4, "", "default CMYK (applied=1)"},
      {"grey.tif", "[ICCProfiles]\nOutputProfileMode=1\n", PHOTOMETRIC_MINISBLACK, 1, "",
       "default Gray (sRGB tone curve) (applied=1)"},
      {"cmyk.tif", "[ICCProfiles]\nOutputProfileMode=0\n", PHOTOMETRIC_RGB, 3, "", " (applied=0)"},
      {"rgb.tif", mode2 + cmykProfile.string() + "\n", PHOTOMETRIC_SEPARATED, 4, cmykProfile.string(), nullptr},
      {"rgb.tif", mode2 + greyProfile.string() + "\n", PHOTOMETRIC_MINISBLACK, 1, greyProfile.string(), nullptr},
  };
  for (const auto& c : cases) {
    for (const char* resize : {"ResizeOn=0", "ResizeOn=1\nResizeFactor=0.5"}) {
      SCOPED_TRACE(std::string(c.source) + " " + c.profileSection + resize);
      WriteText("params.ini", c.profileSection + "[Resize]\n" + resize + "\n[Other]\nWriteResultFiles=1\n");
      const std::string stem = fs::path(c.source).stem().string();
      ASSERT_EQ(Run({"-s", "-f", c.source}).exitCode, 0);
      ASSERT_EQ(ImageLines("Images.res"),
                std::vector<std::string>{"0|" + std::string(c.source) + "|" + stem + "_quilmo.tif|"});
      const auto saved = tiff_test::ReadTiff(Path(stem + "_quilmo.tif"));
      ASSERT_TRUE(saved.opened);
      EXPECT_EQ(saved.photometric, c.photometric);
      EXPECT_EQ(saved.samplesPerPixel, c.samples);
      EXPECT_EQ(saved.width, resize[9] == '1' ? 20u : 40u);
      const std::string embedded(saved.iccProfile.begin(), saved.iccProfile.end());
      EXPECT_TRUE(embedded == (c.embedded.empty() ? std::string() : ReadFileBytes(c.embedded))) << "embedded profile";
      const auto table = SplitLines(ReadUtf16File(Path("detailedRes.xls")));
      ASSERT_EQ(table.size(), 2u);
      const auto cells = SplitTabs(table[1]);
      EXPECT_EQ(cells[16], "no cms error");
      if (c.description)
        EXPECT_EQ(cells[15], c.description);
      else
        EXPECT_TRUE(cells[15].ends_with(" (applied=1)")) << cells[15];
    }
  }
}

TEST_F(BatchTest, ExistingParameterFileIsReadAndNeverRewritten) {
  Jpeg("k.jpg");
  const std::string params = "; my settings\n[Other]\nJpegComprQuality=40\n";
  WriteText("params.ini", params);
  ASSERT_EQ(Run({"-s", "-f", "k.jpg"}).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(Path("params.ini")), params);
  const size_t low = fs::file_size(Path("k_quilmo.jpg"));
  WriteText("params.ini", "[Other]\nJpegComprQuality=100\n");
  ASSERT_EQ(Run({"-s", "-f", "k.jpg"}).exitCode, 0);
  EXPECT_LT(low, fs::file_size(Path("k_quilmo.jpg"))) << "the quality reaches the writer";
}

TEST_F(BatchTest, UnreadableParameterFileIsLeftAsItIs) {
  // A folder in the parameter file's place is no parameter file: the run ends before any image with
  // exit code -1, and nothing is written over it.
  Jpeg("u.jpg");
  fs::create_directories(Path("params.ini"));
  ASSERT_EQ(Run({"-s", "-f", "u.jpg"}).exitCode, 255);
  EXPECT_TRUE(fs::is_directory(Path("params.ini")));
  EXPECT_TRUE(fs::is_empty(Path("params.ini")));
  EXPECT_TRUE(ImageLines("Images.res").empty());
  EXPECT_FALSE(fs::exists(Path("u_quilmo.jpg")));
}

TEST_F(BatchTest, DefaultParameterFileLiesBesideTheProgram) {
  // Without -p the parameter file is "KoEnhance.ini" in the program's folder: a copy of the program
  // in the test folder (with the engine beside it) shows where it goes.
  const fs::path program = QUILMO_BINARY;
  fs::create_directories(Path("bin"));
  fs::copy_file(program, Path("bin/quilmo"));
  for (const auto& entry : fs::directory_iterator(program.parent_path()))
    if (entry.path().filename().string().rfind("libquilmo_engine", 0) == 0)
      fs::copy_file(entry.path(), Path("bin") / entry.path().filename());
  const std::string command = "cd '" + dir_.path().string() + "' && ./bin/quilmo -s -f none.jpg > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(fs::exists(Path("bin/KoEnhance.ini")));
  EXPECT_FALSE(fs::exists(Path("KoEnhance.ini")));
}

TEST_F(BatchTest, EngineCodecsLoadAndSaveWholeFiles) {
  Jpeg("e.jpg");
  fs::copy_file(Path("e.jpg"), Path("e_noext"));
  WriteText("x.lst", "e.jpg\ne.jpg|copy.png\ne.jpg|copy.bmp\ne_noext|copy.bmp\n");
  ASSERT_EQ(Run({"-x", "-l", "x.lst", "-s"}).exitCode, 0);
  const auto lines = ImageLines("x.res");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "0|e.jpg|e_quilmo.jpg|");
  EXPECT_EQ(lines[1], "0|e.jpg|copy.png|");
  EXPECT_EQ(lines[2], "0|e.jpg|copy.bmp.jpg|");  // the source's extension is appended
  EXPECT_EQ(lines[3], "0|e_noext|copy.tif|");    // with none to append, ".tif" replaces the unknown one
  EXPECT_TRUE(test_images::ReadJpeg(Path("copy.bmp.jpg")).valid);
  EXPECT_TRUE(test_images::ReadJpeg(Path("e_quilmo.jpg")).valid);
  EXPECT_TRUE(test_images::IsPng(Path("copy.png")));
  EXPECT_TRUE(test_images::IsTiff(Path("copy.tif")));
}

}  // namespace
