// Inputs that once crashed, hung or blew up a reader (most found by the fuzz targets), kept in
// tests/fixtures/regress. Each loads in a child process through the program's reader for its
// extension and through the engine's decoder: the child must end normally, with the expected
// status, and stay within a small memory bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "e2e/load_helpers.h"
#include "imagefile/imgfile_io.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// What the program's reader must return for a fixture; a fixture not listed must only fail cleanly.
const std::map<std::string, int> kExpectedStatus = {
    // A text chunk declaring 1.3 GB: libpng allocated and cleared it before it found the file's end.
    {"png_huge_text_chunk.png", kImgPngRead},
    // Data that ends early or is corrupt, decoded with libjpeg's warnings (tests/fixtures/
    // make_damaged_fixtures.sh): they loaded as clean pictures, and -i wrote the filled-in picture over
    // them. They load, on both paths, as damaged (kDamaged below).
    {"jpeg_cut_in_scan.jpg", kImgOk},
    {"jpeg_marker_in_scan.jpg", kImgOk},
    {"tiff_jpeg_strip_cut.tif", kImgOk},
    // All its pixels, no IEND: the engine's decoder refused it; it loads clean on both paths.
    {"png_without_iend.png", kImgOk},
};

// The fixtures that load on both paths as not decoded cleanly; every other one that loads is clean.
const std::set<std::string> kDamaged = {"jpeg_cut_in_scan.jpg", "jpeg_marker_in_scan.jpg", "tiff_jpeg_strip_cut.tif"};

constexpr long kBoundMiB = 400;

TEST(Regress, EveryFixtureLoadsOrFailsWithinBounds) {
  const fs::path folder = testing_support::FixturePath("regress");
  ASSERT_TRUE(fs::is_directory(folder));
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ++count;
    const e2e::ChildLoad own = e2e::LoadInChild(entry.path(), false);
    EXPECT_LE(own.status, 0) << "the reader's child did not end normally";
    EXPECT_GT(own.status, -100);
    EXPECT_LT(own.peakMiB, kBoundMiB);
    const auto expected = kExpectedStatus.find(name);
    if (expected != kExpectedStatus.end()) {
      EXPECT_EQ(own.status, expected->second);
    }

    const e2e::ChildLoad engine = e2e::LoadInChild(entry.path(), true);
    EXPECT_LE(engine.status, 0) << "the decoder's child did not end normally";
    EXPECT_GT(engine.status, -100);
    EXPECT_LT(engine.peakMiB, kBoundMiB);
  }
  EXPECT_GE(count, 1);
}

// The same fixtures in this process, so that the sanitizer build sees every access.
TEST(Regress, EveryFixtureInProcess) {
  ImgfileIO io;
  io.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved);
  for (const auto& entry : fs::directory_iterator(testing_support::FixturePath("regress"))) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_LT(std::char_traits<char16_t>::length(io.lastError), static_cast<size_t>(kMessageCapacity));
    const std::string name = entry.path().filename().string();
    const e2e::Loaded own = e2e::Load(io, entry.path(), false);
    const e2e::Loaded engine = e2e::Load(io, entry.path(), true);
    EXPECT_LE(own.status, 0);
    EXPECT_LE(engine.status, 0);
    const auto expected = kExpectedStatus.find(name);
    if (expected != kExpectedStatus.end() && expected->second == kImgOk) {
      EXPECT_EQ(engine.status, kImgOk);
    }
    EXPECT_EQ(own.damaged, kDamaged.count(name) == 1);
    EXPECT_EQ(engine.damaged, kDamaged.count(name) == 1);
  }
}

}  // namespace
