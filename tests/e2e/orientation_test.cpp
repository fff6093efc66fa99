// Whole runs of the program, with its own codecs and with the engine's (-x): every source kind that
// names an orientation (a JPEG's EXIF, a TIFF's Orientation tag, a PNG's eXIf chunk) saved as JPEG,
// TIFF and PNG stores the same orientation, read back from the bytes without the program's readers;
// a source without one gets none (as before); a JPEG saved from a JPEG keeps its EXIF camera values
// and comments; and the JPEG quality of the parameter file reaches the saved file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/hostile_files.h"
#include "e2e/result_log.h"
#include "imagefile/exif_test_builder.h"
#include "imagefile/jpeg_test_support.h"
#include "imagefile/tiff_test_files.h"
#include "support/png_files.h"
#include "support/stored_orientation.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::RunQuilmo;
using testing_support::StoredOrientation;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

constexpr int kWidth = 40;
constexpr int kHeight = 24;
const std::string kComment = "taken on the pier";

// EXIF of a camera: IFD0 with the orientation, the Exif IFD with ISO 400, 1/250 s and f/2.8.
std::string CameraExif(bool bigEndian, uint16_t orientation) {
  const exif_test::TiffBuilder b(bigEndian);
  return b.Build({{{b.Short(0x0112, orientation), b.Pointer(0x8769, 1)}},
                  {{b.Short(0x8827, 400), b.Rational(0x829A, 1, 250), b.Rational(0x829D, 28, 10)}}});
}

std::vector<uint8_t> Pixels() {
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 5) % 251);
  return pixels;
}

// The source files of one kind with `orientation` (0: none named).
std::string SourceFile(const std::string& kind, uint16_t orientation) {
  if (kind == "jpg") {
    jpeg_test::JpegFileFixture fixture;
    fixture.width = kWidth;
    fixture.height = kHeight;
    fixture.markers.push_back({JPEG_COM, kComment});
    if (orientation != 0)
      fixture.markers.push_back({JPEG_APP0 + 1, "Exif" + std::string(2, '\0') + CameraExif(true, orientation)});
    return jpeg_test::MakeJpeg(fixture);
  }
  if (kind == "tif") {
    tiff_test::TiffFileFixture fixture;
    fixture.width = kWidth;
    fixture.height = kHeight;
    fixture.samples = Pixels();
    if (orientation != 0) fixture.orientation = orientation;
    const TempDir dir;
    EXPECT_TRUE(tiff_test::WriteTiff(dir / "t.tif", fixture));
    return ReadFileBytes(dir / "t.tif");
  }
  const std::string png = hostile::PngOfPixels(kWidth, kHeight, Pixels(), false);
  return orientation != 0 ? testing_support::WithChunkAfterHeader(
                                png, testing_support::PngChunk("eXIf", CameraExif(false, orientation)))
                          : png;
}

const std::vector<std::string> kKinds = {"jpg", "tif", "png"};

class OrientationRun : public ::testing::TestWithParam<bool> {
 protected:
  bool EngineCodecs() const { return GetParam(); }

  // Runs the program on a list of (source, destination) lines; the run must end with 0.
  void Run(const std::vector<std::pair<fs::path, fs::path>>& lines, const std::string& params = "") {
    WriteFileBytes(dir / "params.ini", params);
    std::ofstream list(dir / "images.lst", std::ios::binary);
    for (const auto& [source, destination] : lines) list << source.string() << "|" << destination.string() << "\n";
    list.close();
    std::vector<std::string> args = {"-p", "params.ini", "-s"};
    if (EngineCodecs()) args.push_back("-x");
    args.insert(args.end(), {"-l", "images.lst"});
    ASSERT_EQ(RunQuilmo(args, dir.path()).exitCode, 0);
    for (const e2e::ResultLine& line : e2e::ReadResultLines(dir / "images.res"))
      EXPECT_EQ(line.status, 0) << line.source << ": " << line.message;
  }

  TempDir dir;
};

TEST_P(OrientationRun, EveryOutputStoresTheSourcesOrientation) {
  std::vector<std::pair<fs::path, fs::path>> lines;
  for (const std::string& from : kKinds) {
    WriteFileBytes(dir / ("turned." + from), SourceFile(from, 6));
    WriteFileBytes(dir / ("mirrored." + from), SourceFile(from, 2));
    for (const std::string& to : kKinds) {
      lines.emplace_back(dir / ("turned." + from), dir / ("turned_" + from + "." + to));
      lines.emplace_back(dir / ("mirrored." + from), dir / ("mirrored_" + from + "." + to));
    }
  }
  Run(lines);
  for (const auto& [source, destination] : lines) {
    SCOPED_TRACE(destination.filename().string());
    EXPECT_EQ(StoredOrientation(destination), StoredOrientation(source));
    EXPECT_NE(StoredOrientation(destination), 0);
  }
}

// An eXIf chunk after the image data counts as one before it: every output stores its orientation, and
// -i replaces the file with one that keeps it. libpng's own test image has its chunk there.
TEST_P(OrientationRun, PngExifChunkAfterTheImageDataCounts) {
  const std::string plain = hostile::PngOfPixels(kWidth, kHeight, Pixels(), false);
  const std::string late =
      testing_support::WithChunkBeforeEnd(plain, testing_support::PngChunk("eXIf", CameraExif(false, 6)));
  WriteFileBytes(dir / "late.png", late);
  WriteFileBytes(dir / "inplace.png", late);
  const fs::path pngtest = testing_support::TestDataFile("libpng-dev", "usr/share/doc/libpng-dev/examples/pngtest.png");
  ASSERT_FALSE(pngtest.empty());
  fs::copy_file(pngtest, dir / "pngtest.png");
  std::vector<std::pair<fs::path, fs::path>> lines;
  for (const std::string& to : kKinds) {
    lines.emplace_back(dir / "late.png", dir / ("late_png." + to));
    lines.emplace_back(dir / "pngtest.png", dir / ("pngtest_png." + to));
  }
  Run(lines);
  for (const auto& [source, destination] : lines) {
    SCOPED_TRACE(destination.filename().string());
    EXPECT_EQ(StoredOrientation(destination), source.stem() == "late" ? 6 : 5);
  }

  std::vector<std::string> args = {"-p", "params.ini", "-i"};
  if (EngineCodecs()) args.push_back("-x");
  args.insert(args.end(), {"-f", "inplace.png"});
  ASSERT_EQ(RunQuilmo(args, dir.path()).exitCode, 0);
  EXPECT_NE(ReadFileBytes(dir / "inplace.png"), late) << "the file was not replaced";
  EXPECT_EQ(StoredOrientation(dir / "inplace.png"), 6);
}

// Sources that name no turn: the outputs get no orientation of their own (the engine's TIFF encoder
// has always written the neutral 1).
TEST_P(OrientationRun, UnturnedSourcesGetNoNewOrientation) {
  std::vector<std::pair<fs::path, fs::path>> lines;
  for (const std::string& from : kKinds) {
    WriteFileBytes(dir / ("plain." + from), SourceFile(from, 0));
    WriteFileBytes(dir / ("upright." + from), SourceFile(from, 1));
    for (const std::string& to : kKinds) {
      lines.emplace_back(dir / ("plain." + from), dir / ("plain_" + from + "." + to));
      lines.emplace_back(dir / ("upright." + from), dir / ("upright_" + from + "." + to));
    }
  }
  Run(lines);
  for (const auto& [source, destination] : lines) {
    SCOPED_TRACE(destination.filename().string());
    const bool copiedExif = source.extension() == ".jpg" && destination.extension() == ".jpg" &&
                            source.stem() == "upright";  // the source's own EXIF, holding 1
    const bool neutralTag = EngineCodecs() && destination.extension() == ".tif";
    EXPECT_EQ(StoredOrientation(destination), copiedExif || neutralTag ? 1 : 0);
  }
}

// A JPEG saved from a JPEG keeps the camera's EXIF (read back through the program's own reader) and
// its comment, with the program's codecs and with the engine's.
TEST_P(OrientationRun, JpegFromJpegKeepsTheCameraValuesAndComments) {
  WriteFileBytes(dir / "camera.jpg", SourceFile("jpg", 8));
  Run({{dir / "camera.jpg", dir / "saved.jpg"}});
  const std::string saved = ReadFileBytes(dir / "saved.jpg");
  ASSERT_EQ(testing_support::JpegExifBlocks(saved).size(), 1u);
  EXPECT_EQ(testing_support::JpegExifBlocks(saved)[0], CameraExif(true, 8));
  const std::vector<jpeg_test::Segment> comments =
      jpeg_test::SegmentsWithCode(jpeg_test::ReadSegments(saved), JPEG_COM);
  ASSERT_EQ(comments.size(), 2u);  // the product marker, then the source's comment
  EXPECT_EQ(comments[1].data, kComment);

  ImgfileIO io;
  KoImage image;
  EngineInitImage(&image, KO_RGB, KO_PixelInterleaved);
  ASSERT_EQ(io.LoadImageFile(Utf8ToUtf16((dir / "saved.jpg").string()).c_str(), &image), 0);
  EXPECT_EQ(image.info.orientation, 8);
  EXPECT_EQ(image.info.isospeedrating, 400);
  EXPECT_FLOAT_EQ(image.info.exposuretime, 0.004f);
  EXPECT_FLOAT_EQ(image.info.fnumber, 2.8f);
  io.FreeImage(&image);
}

// The first entry of a JPEG's first quantisation table.
int FirstQuantisationEntry(const std::string& jpeg) {
  const std::vector<jpeg_test::Segment> dqt = jpeg_test::SegmentsWithCode(jpeg_test::ReadSegments(jpeg), 0xDB);
  return dqt.empty() || dqt[0].data.size() < 2 ? -1 : static_cast<uint8_t>(dqt[0].data[1]);
}

TEST_P(OrientationRun, JpegQualityOfTheParameterFileIsUsed) {
  WriteFileBytes(dir / "photo.jpg", hostile::ValidJpeg(160, 120));
  std::map<int, std::string> saved;
  for (const int quality : {30, 95}) {
    const fs::path out = dir / ("q" + std::to_string(quality) + ".jpg");
    Run({{dir / "photo.jpg", out}}, "[Other]\nJpegComprQuality=" + std::to_string(quality) + "\n");
    saved[quality] = ReadFileBytes(out);
  }
  EXPECT_LT(saved[30].size(), saved[95].size());
  // The tables of libjpeg's scaling: the first luminance entry is 16 at quality 50, 27 at 30, 2 at 95.
  EXPECT_EQ(FirstQuantisationEntry(saved[30]), 27);
  EXPECT_EQ(FirstQuantisationEntry(saved[95]), 2);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, OrientationRun, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "EngineCodecs" : "OwnCodecs");
});

}  // namespace
