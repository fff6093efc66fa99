// The engine's TIFF decoder on files written sample by sample with libtiff: extra samples that leave
// too few colour channels and samples that are no unsigned integers are refused with a text naming
// them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine_api.h"
#include "imagefile/tiff_test_files.h"
#include "support/test_support.h"

namespace {

using tiff_test::TestImage;
using tiff_test::TiffFileFixture;

std::string CodecError() {
  char text[kEngineErrorSize];
  EngineGetCodecError(text);
  return text;
}

class TiffDecodeTest : public ::testing::Test {
 protected:
  // Writes the file and hands its bytes to the engine's decoder.
  int32_t Decode(const TiffFileFixture& fixture, TestImage& image) {
    EXPECT_TRUE(tiff_test::WriteTiff(path, fixture));
    const std::string bytes = testing_support::ReadFileBytes(path);
    return EngineDecodeImageFile(image.get(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<uint32_t>(bytes.size()));
  }

  testing_support::TempDir dir;
  std::filesystem::path path = dir / "case.tif";
};

// 3 x 2 pixels of `spp` samples of `bits` bits (16-bit samples repeat their byte: v x 257).
TiffFileFixture Fixture(uint16_t photometric, uint16_t spp, uint16_t bits, const std::vector<uint8_t>& samples,
                        std::vector<uint16_t> extra = {}) {
  TiffFileFixture fixture;
  fixture.photometric = photometric;
  fixture.samplesPerPixel = spp;
  fixture.bitsPerSample = bits;
  fixture.extraSamples = std::move(extra);
  for (uint8_t v : samples) {
    fixture.samples.push_back(v);
    if (bits == 16) fixture.samples.push_back(v);
  }
  if (photometric == PHOTOMETRIC_PALETTE) fixture.colorMap.assign(768, 0);
  return fixture;
}

std::vector<uint8_t> Counting(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 9 + 1);
  return bytes;
}

// ---- refused ----

struct RefusalCase {
  const char* name;
  TiffFileFixture fixture;
  const char* text;  // the decoder's whole text
};

TiffFileFixture Tiled(TiffFileFixture fixture) {
  fixture.tiled = true;
  return fixture;
}

TiffFileFixture Planes(TiffFileFixture fixture) {
  fixture.planar = PLANARCONFIG_SEPARATE;
  return fixture;
}

TiffFileFixture Format(TiffFileFixture fixture, uint16_t format) {
  fixture.sampleFormat = format;
  return fixture;
}

std::vector<RefusalCase> RefusalCases() {
  const char* const rgbTwo =
      "TIFF: 3 samples per pixel with 1 extra samples leave 2 colour channels; photometric 2 needs 3";
  const auto rgb = [](uint16_t spp, uint16_t bits, std::vector<uint16_t> extra) {
    return Fixture(PHOTOMETRIC_RGB, spp, bits, Counting(6u * spp), std::move(extra));
  };
  return {
      // The lines of these were read one sample beyond their end for the alpha.
      {"Rgb8ThreeSamplesOneExtra", rgb(3, 8, {EXTRASAMPLE_UNASSALPHA}), rgbTwo},
      {"Rgb16ThreeSamplesOneExtra", rgb(3, 16, {EXTRASAMPLE_UNASSALPHA}), rgbTwo},
      {"CmykFourSamplesOneExtra", Fixture(PHOTOMETRIC_SEPARATED, 4, 8, Counting(24), {EXTRASAMPLE_UNASSALPHA}),
       "TIFF: 4 samples per pixel with 1 extra samples leave 3 colour channels; photometric 5 needs 4"},
      // The same counts on libtiff's RGBA route, and for the other kinds.
      {"TiledRgbThreeSamplesOneExtra", Tiled(rgb(3, 8, {EXTRASAMPLE_ASSOCALPHA})), rgbTwo},
      {"SeparateRgbThreeSamplesOneExtra", Planes(rgb(3, 8, {EXTRASAMPLE_UNASSALPHA})), rgbTwo},
      {"RgbFourSamplesTwoExtra", rgb(4, 8, {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}),
       "TIFF: 4 samples per pixel with 2 extra samples leave 2 colour channels; photometric 2 needs 3"},
      {"GreyOneSampleOneExtra", Fixture(PHOTOMETRIC_MINISBLACK, 1, 8, Counting(6), {EXTRASAMPLE_UNASSALPHA}),
       "TIFF: 1 samples per pixel with 1 extra samples leave 0 colour channels; photometric 1 needs 1"},
      {"PaletteOneSampleOneExtra", Fixture(PHOTOMETRIC_PALETTE, 1, 8, Counting(6), {EXTRASAMPLE_UNSPECIFIED}),
       "TIFF: 1 samples per pixel with 1 extra samples leave 0 colour channels; photometric 3 needs 1"},
      {"LabThreeSamplesOneExtra", Fixture(PHOTOMETRIC_CIELAB, 3, 8, Counting(18), {EXTRASAMPLE_ASSOCALPHA}),
       "TIFF: 3 samples per pixel with 1 extra samples leave 2 colour channels; photometric 8 needs 3"},
      {"SignedInteger8", Format(rgb(3, 8, {}), SAMPLEFORMAT_INT),
       "TIFF: signed integer samples of 8 bits (sample format 2) are not read, only unsigned integers"},
      {"SignedGrey16", Format(Fixture(PHOTOMETRIC_MINISBLACK, 1, 16, Counting(6)), SAMPLEFORMAT_INT),
       "TIFF: signed integer samples of 16 bits (sample format 2) are not read, only unsigned integers"},
      {"HalfFloat16", Format(rgb(3, 16, {}), SAMPLEFORMAT_IEEEFP),
       "TIFF: floating-point samples of 16 bits (sample format 3) are not read, only unsigned integers"},
      {"Float32", Format(Fixture(PHOTOMETRIC_RGB, 3, 32, Counting(72)), SAMPLEFORMAT_IEEEFP),
       "TIFF: floating-point samples of 32 bits (sample format 3) are not read, only unsigned integers"},
      {"Untyped8", Format(rgb(3, 8, {}), SAMPLEFORMAT_VOID),
       "TIFF: untyped samples of 8 bits (sample format 4) are not read, only unsigned integers"},
  };
}

class TiffDecodeRefusalTest : public TiffDecodeTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TiffDecodeRefusalTest, FailsAsUnsupportedWithItsText) {
  const RefusalCase& c = GetParam();
  TestImage image;
  EXPECT_EQ(Decode(c.fixture, image), KO_EngineUnsupported);
  EXPECT_EQ(CodecError(), c.text);
  EXPECT_EQ(image->pData, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Counts, TiffDecodeRefusalTest, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
