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
    // RGB, 3 samples of 8 or 16 bits, and an ExtraSamples entry (convert -compress none, then
    // tiffset -s 338 1 2): the engine's decoder read each line's alpha from beyond its end.
    {"tiff_rgb8_three_samples_one_extra.tif", kImgTiffKind},
    {"tiff_rgb16_three_samples_one_extra.tif", kImgTiffKind},
    // Half-float samples (convert -define quantum:format=floating-point -depth 16): read as integers.
    {"tiff_half_float_rgb.tif", kImgTiffKind},
    // Associated alpha (convert -define tiff:alpha=associated): colours taken as straight, darkened.
    {"tiff_associated_alpha.tif", kImgOk},
    // Photos turned by their orientation 6 (EXIF in a JPEG APP1 and a PNG eXIf chunk, the TIFF tag): the
    // saved files lost it, and the engine's decoder mirrored the rows of the tiled one. Made with
    // `convert -size 24x16 gradient:red-blue -depth 8 [-orient RightTop [-define
    // tiff:tile-geometry=16x16]]`, the little-endian EXIF block spliced into the JPEG and PNG by hand.
    {"orientation_6_exif.jpg", kImgOk},
    {"orientation_6_exif.png", kImgOk},
    {"orientation_6.tif", kImgOk},
    {"orientation_6_tiled.tif", kImgTiffRead},  // tiled TIFFs are read by the engine's decoder only
    // A gAMA of 1.0 beside an ICC profile: libpng corrected the samples, then the profile did again.
    {"png_gamma_beside_profile.png", kImgOk},
    // Grey and alpha with a grey profile: widened to RGB, the profile no longer fitted the pixels.
    {"png_grey_profile.png", kImgOk},
    // A profile whose PCS illuminant is D65: read with a warning, then refused by libpng on saving.
    {"png_profile_d65_illuminant.png", kImgOk},
    // Data that ends early or is corrupt, decoded with libjpeg's warnings (tests/fixtures/
    // make_damaged_fixtures.sh): they loaded as clean pictures, and -i wrote the filled-in picture over
    // them. They load, on both paths, as damaged (kDamaged below).
    {"jpeg_cut_in_scan.jpg", kImgOk},
    {"jpeg_marker_in_scan.jpg", kImgOk},
    {"tiff_jpeg_strip_cut.tif", kImgOk},
    // A whole JPEG whose JFIF revision is 2.01 (same script): libjpeg's warning about the revision
    // counted as damage, so -i refused to replace it. It loads clean on both paths.
    {"jpeg_jfif_revision_2_01.jpg", kImgOk},
    // All its pixels, no IEND: the engine's decoder refused it; it loads clean on both paths.
    {"png_without_iend.png", kImgOk},
    // An animated PNG of two frames, the default image the first (tests/fixtures/make_animated_png.py):
    // it loads as its default image on both paths, and -i once replaced it with that picture alone.
    {"png_animated_two_frames.png", kImgOk},
    // Written by tests/fixtures/make_tiff_regress.py. The engine's decoder read each into a wrong
    // picture with status 0 through libtiff's RGBA reader: rows of tiles cut by the image's edges
    // misplaced (grey with alpha, 16-bit grey, YCbCr subsampled 4 x 4), alpha dropped (16-bit grey,
    // palette), straight alpha multiplied in and out (colours lost at low alpha), separate white-is-zero
    // planes left uninverted, CMYK and 16-bit CIELab turned into RGB, rows turned by the Orientation.
    // The program's own reader refuses tiles, separate planes and these kinds, and reads 16-bit CIELab.
    {"tiff_tiled_grey_alpha_narrow.tif", kImgTiffRead},
    {"tiff_tiled_grey16_cut.tif", kImgTiffRead},
    {"tiff_grey16_alpha.tif", kImgTiffKind},
    {"tiff_palette_alpha.tif", kImgTiffKind},
    {"tiff_tiled_rgba_low_alpha.tif", kImgTiffRead},
    {"tiff_separate_white_is_zero_alpha.tif", kImgTiffKind},
    {"tiff_tiled_cmyk.tif", kImgTiffRead},
    {"tiff_cielab16.tif", kImgOk},
    {"tiff_tiled_ycbcr44_cut.tif", kImgTiffRead},
    {"tiff_tiled_rgb_orientation4.tif", kImgTiffRead},
    // 16-bit RGB with associated alpha at a low alpha: the engine's decoder reduced the colours to 8
    // bits before it divided the alpha out, and read them far off with status 0. The program's own
    // reader refuses 16-bit RGBA.
    {"tiff_associated_alpha16.tif", kImgTiffKind},
    // A separated image whose InkSet is not CMYK: the program's reader took its inks for CMYK.
    {"tiff_separated_multi_ink.tif", kImgTiffKind},
    // Palette images whose colour map is missing or cut off with the end of the file: libtiff reads them
    // as grey without a word, and both readers wrote the indices as grey levels with status 0.
    {"tiff_palette_without_colour_map.tif", kImgTiffKind},
    {"tiff_palette_colour_map_cut_off.tif", kImgTiffKind},
    // orientation_6_exif.png with its eXIf chunk moved behind the image data, where libpng hands it over
    // only at the end of the read: both paths lost the orientation (and -i saved the file without it).
    {"png_exif_after_image_data.png", kImgOk},
    // A camera JPEG whose EXIF holds maker, model, 1/60 s, f/2.8 and ISO 200 but no orientation, the
    // block spliced into `convert -size 30x20 gradient:red-blue -strip` by hand: -x filled no camera
    // values, so -x -e refused it as no camera image.
    {"jpeg_camera_without_orientation.jpg", kImgOk},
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
