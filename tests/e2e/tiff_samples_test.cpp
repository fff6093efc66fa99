// Whole runs of the program on TIFF files whose samples it once took for something else, on both
// paths (its own reader and -x): extra samples that leave too few colour channels (the engine's
// decoder read past each line for their alpha) and half-float samples are refused with their reason,
// and even -i leaves such a source as it was; premultiplied (associated) alpha is saved straight (the
// 16-bit samples of -x divided before they are reduced to 8 bits), and so is the straight alpha of
// tiled files, which -x once read through libtiff's RGBA reader (colours multiplied in, grey tiles'
// rows misplaced).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e/result_log.h"
#include "imagefile/tiff_test_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

class TiffSamplesRun : public ::testing::Test {
 protected:
  // Copies a fixture of tests/fixtures/regress into the test folder; returns its path there.
  fs::path AddFixture(const std::string& name) {
    const fs::path path = dir / name;
    fs::copy_file(testing_support::FixturePath("regress") / name, path, fs::copy_options::overwrite_existing);
    return path;
  }

  // Runs the program in the test folder on one file, without enhancement, with `options`; returns the
  // file's result line.
  e2e::ResultLine Run(const fs::path& file, std::vector<std::string> options) {
    testing_support::WriteFileBytes(dir / "params.ini", "[Config]\nEnhancemode=0\n");
    std::vector<std::string> args = {"-p", "params.ini"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-f", file.string()});
    const testing_support::ProcessResult result = testing_support::RunQuilmo(args, dir.path());
    const std::vector<e2e::ResultLine> lines = e2e::ReadResultLines(dir / "Images.res");
    EXPECT_EQ(lines.size(), 1u) << result.output;
    return lines.empty() ? e2e::ResultLine{} : lines.front();
  }

  TempDir dir;
};

struct RefusedFile {
  const char* fixture;
  const char* reason;        // the program's own reader's message after "Error reading <file> "
  int engineCode;            // the engine decoder's result, in "Error (<code>) opening image file <file>: "
  const char* engineReason;  // the engine decoder's text after that
};

// Both readers name the counts, the sample format or the missing colour map: the program's reader in
// its own message, -x in its load failure, which carries the decoder's text. Either way the status is
// negative, so -i replaces nothing.
TEST_F(TiffSamplesRun, FilesWithSamplesNeitherReaderTakesAreRefusedAndNeverReplaced) {
  const RefusedFile files[] = {
      {"tiff_rgb8_three_samples_one_extra.tif",
       "(3 samples per pixel with 1 extra samples leave 2 color channels; photometric 2 needs 3). ", -6,
       "TIFF: 3 samples per pixel with 1 extra samples leave 2 colour channels; photometric 2 needs 3 "},
      {"tiff_rgb16_three_samples_one_extra.tif",
       "(3 samples per pixel with 1 extra samples leave 2 color channels; photometric 2 needs 3). ", -6,
       "TIFF: 3 samples per pixel with 1 extra samples leave 2 colour channels; photometric 2 needs 3 "},
      {"tiff_half_float_rgb.tif",
       "(floating-point samples of 16 bits, sample format 3; only unsigned integer samples are read). ", -6,
       "TIFF: floating-point samples of 16 bits (sample format 3) are not read, only unsigned integers "},
      // libtiff turns a palette image whose colour map it cannot read into grey without a word.
      {"tiff_palette_without_colour_map.tif", "(palette image without color map). ", -3,
       "TIFF: palette image without a readable colour map "},
      {"tiff_palette_colour_map_cut_off.tif", "(palette image without color map). ", -3,
       "TIFF: palette image without a readable colour map "},
  };
  for (const RefusedFile& file : files) {
    for (const bool engineCodecs : {false, true}) {
      SCOPED_TRACE(std::string(file.fixture) + (engineCodecs ? " with -x" : ""));
      const fs::path source = AddFixture(file.fixture);
      const std::string before = ReadFileBytes(source);
      std::vector<std::string> options = {"-i"};
      if (engineCodecs) options.push_back("-x");
      const e2e::ResultLine line = Run(source, options);
      if (engineCodecs) {
        EXPECT_EQ(line.status, -1);
        EXPECT_EQ(line.message, "Error (" + std::to_string(file.engineCode) + ") opening image file " +
                                    source.string() + ": " + file.engineReason);
      } else {
        EXPECT_EQ(line.status, -13);
        EXPECT_EQ(line.message, "Error reading " + source.string() + " " + file.reason);
      }
      EXPECT_EQ(ReadFileBytes(source), before);
    }
  }
}

// A palette image without a colour map, in either byte order and as BigTIFF: libtiff hands it on as
// grey, and both readers look at the Photometric the file stores to refuse it.
TEST_F(TiffSamplesRun, PaletteImagesWithoutAColourMapAreRefusedInEveryLayout) {
  for (const bool bigEndian : {false, true}) {
    for (const bool bigTiff : {false, true}) {
      tiff_test::TiffFileFixture palette;
      palette.photometric = PHOTOMETRIC_PALETTE;
      palette.samplesPerPixel = 1;
      palette.bigEndian = bigEndian;
      palette.bigTiff = bigTiff;
      palette.samples = {0, 1, 2, 3, 4, 5};
      const fs::path source = dir / "palette.tif";
      ASSERT_TRUE(tiff_test::WriteTiff(source, palette));
      for (const bool engineCodecs : {false, true}) {
        SCOPED_TRACE(std::string(bigEndian ? "big-endian" : "little-endian") + (bigTiff ? " BigTIFF" : "") +
                     (engineCodecs ? " with -x" : ""));
        std::vector<std::string> options = {"-s"};
        if (engineCodecs) options.push_back("-x");
        const e2e::ResultLine line = Run(source, options);
        EXPECT_EQ(line.status, engineCodecs ? -1 : -13);
        EXPECT_NE(line.message.find("without"), std::string::npos) << line.message;
        EXPECT_FALSE(fs::exists(dir / "palette_quilmo.tif"));
      }
    }
  }
}

// A pixel of the saved file: its colour samples and its alpha, which must be straight.
void ExpectStraight(const tiff_test::TiffContents& saved, const std::vector<int>& colour, int alpha) {
  ASSERT_TRUE(saved.opened);
  ASSERT_EQ(saved.samplesPerPixel, 4);
  ASSERT_EQ(saved.bitsPerSample, 8);
  ASSERT_EQ(saved.extraSamples, std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA});
  ASSERT_EQ(saved.samples.size(), size_t{saved.width} * saved.height * 4);
  for (size_t i = 0; i < saved.samples.size(); i += 4) {
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(saved.samples[i + c], colour[c], 1) << "pixel " << i / 4 << ", sample " << c;
    ASSERT_EQ(saved.samples[i + 3], alpha) << "pixel " << i / 4;
  }
}

// The fixture holds rgba(200, 100, 50, 0.5) premultiplied: 100, 50, 25 at alpha 128. Records hold
// straight alpha, and the writers write it as such.
TEST_F(TiffSamplesRun, PremultipliedAlphaIsSavedStraight) {
  for (const bool engineCodecs : {false, true}) {
    SCOPED_TRACE(engineCodecs ? "with -x" : "own codecs");
    const fs::path source = AddFixture("tiff_associated_alpha.tif");
    fs::remove(dir / "tiff_associated_alpha_quilmo.tif");
    std::vector<std::string> options = {"-s"};
    if (engineCodecs) options.push_back("-x");
    const e2e::ResultLine line = Run(source, options);
    ASSERT_EQ(line.status, 0) << line.message;
    ExpectStraight(tiff_test::ReadTiff(dir / "tiff_associated_alpha_quilmo.tif"), {200, 100, 50}, 128);
  }
}

// The fixture holds rgba(200, 100, 50) at alpha 2560 / 65535 in 16-bit samples, premultiplied: 2008,
// 1004, 502. -x reduced them to 8 bits (7, 3, 1 at 10) before it divided the alpha out, and saved
// 179, 77, 26 with status 0. The program's own reader refuses 16-bit RGBA.
TEST_F(TiffSamplesRun, Premultiplied16BitAlphaIsSavedStraightWithEngineCodecs) {
  const fs::path source = AddFixture("tiff_associated_alpha16.tif");
  const e2e::ResultLine line = Run(source, {"-s", "-x"});
  ASSERT_EQ(line.status, 0) << line.message;
  ExpectStraight(tiff_test::ReadTiff(dir / "tiff_associated_alpha16_quilmo.tif"), {200, 100, 50}, 10);
}

// A tiled file is read on -x only; libtiff's RGBA reader, which once read it, multiplied straight alpha in.
TEST_F(TiffSamplesRun, StraightAlphaOfATiledFileIsSavedStraightWithEngineCodecs) {
  tiff_test::TiffFileFixture tiled;
  tiled.width = 8;
  tiled.height = 4;
  tiled.samplesPerPixel = 4;
  tiled.extraSamples = {EXTRASAMPLE_UNASSALPHA};
  tiled.tiled = true;
  for (int i = 0; i < 32; ++i) tiled.samples.insert(tiled.samples.end(), {200, 100, 50, 128});
  ASSERT_TRUE(tiff_test::WriteTiff(dir / "tiled.tif", tiled));
  const e2e::ResultLine line = Run(dir / "tiled.tif", {"-s", "-x"});
  ASSERT_EQ(line.status, 0) << line.message;
  ExpectStraight(tiff_test::ReadTiff(dir / "tiled_quilmo.tif"), {200, 100, 50}, 128);
}

// Grey with straight alpha in tiles, narrower than one tile and in tiles cut at both edges: -x read it
// through libtiff's RGBA reader, which misplaced every row of a cut tile after its first.
TEST_F(TiffSamplesRun, TiledGreyWithAlphaIsSavedAsTheFileHoldsItWithEngineCodecs) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{6, 5}, {37, 20}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    tiff_test::TiffFileFixture tiled;
    tiled.width = width;
    tiled.height = height;
    tiled.photometric = PHOTOMETRIC_MINISBLACK;
    tiled.samplesPerPixel = 2;
    tiled.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    tiled.tiled = true;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        tiled.samples.insert(tiled.samples.end(),
                             {static_cast<uint8_t>(x * 37 + y * 11 + 3), static_cast<uint8_t>(255 - x * 3 - y)});
    fs::remove(dir / "tiled_quilmo.tif");
    ASSERT_TRUE(tiff_test::WriteTiff(dir / "tiled.tif", tiled));
    const e2e::ResultLine line = Run(dir / "tiled.tif", {"-s", "-x"});
    ASSERT_EQ(line.status, 0) << line.message;
    const tiff_test::TiffContents saved = tiff_test::ReadTiff(dir / "tiled_quilmo.tif");
    ASSERT_TRUE(saved.opened);
    ASSERT_EQ(saved.photometric, PHOTOMETRIC_MINISBLACK);
    ASSERT_EQ(saved.samplesPerPixel, 2);
    ASSERT_EQ(saved.extraSamples, std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA});
    ASSERT_EQ(saved.width, width);
    ASSERT_EQ(saved.height, height);
    EXPECT_EQ(saved.samples, tiled.samples);
  }
}

}  // namespace
