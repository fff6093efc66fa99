// Whole runs with the program's readers and with the engine's codecs (-x) read the same camera values:
// -e takes the same photos on both paths, and the detailed result table shows the same camera values
// and resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/hostile_files.h"
#include "e2e/result_log.h"
#include "imagefile/exif_test_builder.h"
#include "imagefile/jpeg_test_support.h"
#include "support/png_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadUtf16File;
using testing_support::RunQuilmo;
using testing_support::SplitLines;
using testing_support::SplitTabs;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// A camera's JPEG without an orientation tag: maker and model in IFD0, 1/60 s, f/2.8 and ISO 200 in
// the Exif IFD.
std::string CameraJpeg() {
  const exif_test::TiffBuilder b(false);
  const std::string exif = b.Build({{{b.Ascii(0x010F, "Acme"), b.Ascii(0x0110, "Z1"), b.Pointer(0x8769, 1)}},
                                    {{b.Rational(0x829A, 1, 60), b.Rational(0x829D, 28, 10), b.Short(0x8827, 200)}}});
  jpeg_test::JpegFileFixture fixture;
  fixture.width = 60;
  fixture.height = 40;
  fixture.markers.push_back({JPEG_APP0 + 1, std::string("Exif\0\0", 6) + exif});
  return jpeg_test::MakeJpeg(fixture);
}

// A PNG whose only camera datum is the orientation of an eXIf chunk after its image data.
std::string TurnedPng() {
  const exif_test::TiffBuilder b(true);
  std::vector<uint8_t> pixels(60 * 40 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 241);
  return testing_support::WithChunkBeforeEnd(hostile::PngOfPixels(60, 40, pixels, false),
                                             testing_support::PngChunk("eXIf", b.Build({{{b.Short(0x0112, 6)}}})));
}

// The detailed table's rows as cells, the header first.
std::vector<std::vector<std::string>> TableRows(const fs::path& table) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : SplitLines(ReadUtf16File(table)))
    if (!line.empty()) rows.push_back(SplitTabs(line));
  return rows;
}

TEST(CameraValuesRun, BothPathsTakeTheSameCameraValues) {
  TempDir dir;
  WriteFileBytes(dir / "camera.jpg", CameraJpeg());
  WriteFileBytes(dir / "plain.jpg", hostile::ValidJpeg(60, 40));
  WriteFileBytes(dir / "turned.png", TurnedPng());
  WriteFileBytes(dir / "params.ini", "");
  std::vector<std::vector<std::string>> tables[2];
  for (const bool engineCodecs : {false, true}) {
    SCOPED_TRACE(engineCodecs ? "-x" : "own codecs");
    std::vector<std::string> args = {"-p", "params.ini", "-R", "-e", "-s"};
    if (engineCodecs) args.push_back("-x");
    args.insert(args.end(), {"-f", "camera.jpg", "plain.jpg", "turned.png"});
    ASSERT_EQ(RunQuilmo(args, dir.path()).exitCode, 0);
    const std::vector<e2e::ResultLine> lines = e2e::ReadResultLines(dir / "Images.res");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].status, 0) << lines[0].message;
    EXPECT_EQ(lines[0].message, "");
    EXPECT_EQ(lines[1].status, -1);
    EXPECT_EQ(lines[1].message, "No camera image, No Enhancement. ");
    EXPECT_EQ(lines[2].status, 0) << lines[2].message;
    tables[engineCodecs] = TableRows(dir / "detailedRes.xls");
  }

  // The camera values and the resolution close every row: from the column "flash" on.
  const std::vector<std::string>& header = tables[0].at(0);
  const auto flash = std::find(header.begin(), header.end(), "flash");
  ASSERT_NE(flash, header.end());
  const size_t first = static_cast<size_t>(flash - header.begin());
  // A row for each photo that was enhanced: the plain one was not.
  ASSERT_EQ(tables[0].size(), 3u);
  ASSERT_EQ(tables[1].size(), 3u);
  for (size_t row = 1; row < 3; ++row) {
    SCOPED_TRACE(tables[0][row][0]);
    ASSERT_EQ(tables[0][row].size(), header.size());
    ASSERT_EQ(tables[1][row].size(), header.size());
    EXPECT_EQ(std::vector<std::string>(tables[1][row].begin() + first, tables[1][row].end()),
              std::vector<std::string>(tables[0][row].begin() + first, tables[0][row].end()));
  }
  const auto cell = [&](size_t row, const std::string& column) {
    const auto at = std::find(header.begin(), header.end(), column);
    return at == header.end() ? std::string("(no column)") : tables[1][row][static_cast<size_t>(at - header.begin())];
  };
  EXPECT_EQ(cell(1, "isospeedrating"), "200");
  EXPECT_EQ(cell(1, "exposuretime"), "0.017");
  EXPECT_EQ(cell(1, "fnumber"), "2.800");
  EXPECT_EQ(cell(2, "orientation"), "6.000");
}

}  // namespace
