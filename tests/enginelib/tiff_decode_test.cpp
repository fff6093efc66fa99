// The engine's TIFF decoder on files written sample by sample with libtiff: extra samples that leave
// too few colour channels and samples that are not unsigned integers are refused with a text naming
// them, and every route a file with alpha can take (lines read directly, libtiff's RGBA reader for
// tiles, separate planes and more than one extra sample) gives straight alpha.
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

// ---- straight alpha on every route ----

struct AlphaCase {
  const char* name;
  TiffFileFixture fixture;
  int colours;                  // colour bytes per pixel in the record
  std::vector<uint8_t> pixels;  // expected colour bytes, row after row
  std::vector<uint8_t> alpha;   // expected alpha plane
  int tolerance;                // 1 where libtiff multiplied and the division rounds twice
};

// Premultiplied pixels and the straight ones they hold: x 255 / alpha, rounded to nearest, at most
// 255 (the fifth pixel's red is above its alpha), 0 where alpha is 0, unchanged at alpha 255.
const std::vector<uint8_t> kAssociatedRgba = {100, 50, 25, 128, 0,   0,  0, 0,   17, 200, 0, 255,
                                              10,  20, 30, 40,  200, 64, 0, 100, 1,  2,   3, 0};
const std::vector<uint8_t> kAssociatedStraight = {199, 100, 50,  0,   0,   0, 17, 200, 0,
                                                  64,  128, 191, 255, 163, 0, 0,  0,   0};
const std::vector<uint8_t> kAssociatedAlpha = {128, 0, 255, 40, 100, 0};

// Straight pixels as a file with unassociated alpha holds them; libtiff's RGBA reader multiplies
// them by their alpha, and the decoder divides it out again (within one step; colour is lost where
// alpha is 0).
const std::vector<uint8_t> kStraightRgba = {200, 100, 50, 128, 5,  6,   7,   0,   17, 200, 0,  255,
                                            255, 128, 1,  200, 90, 180, 240, 160, 33, 66,  99, 255};
const std::vector<uint8_t> kStraightColours = {200, 100, 50, 0,  0,   0,   17, 200, 0,
                                               255, 128, 1,  90, 180, 240, 33, 66,  99};
const std::vector<uint8_t> kStraightAlpha = {128, 0, 255, 200, 160, 255};

// The samples of contiguous pixels as separate planes, one after the other.
std::vector<uint8_t> ToPlanes(const std::vector<uint8_t>& contiguous, size_t samples) {
  std::vector<uint8_t> planes;
  for (size_t s = 0; s < samples; ++s)
    for (size_t i = s; i < contiguous.size(); i += samples) planes.push_back(contiguous[i]);
  return planes;
}

// Each pixel's samples with one more sample after them.
std::vector<uint8_t> WithTrailingSample(const std::vector<uint8_t>& pixels, size_t samples, uint8_t value) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < pixels.size(); i += samples) {
    out.insert(out.end(), pixels.begin() + i, pixels.begin() + i + samples);
    out.push_back(value);
  }
  return out;
}

std::vector<AlphaCase> AlphaCases() {
  std::vector<AlphaCase> cases;
  const auto rgba = [](const std::vector<uint8_t>& samples, uint16_t bits, uint16_t extra) {
    return Fixture(PHOTOMETRIC_RGB, 4, bits, samples, {extra});
  };
  // Lines read directly.
  cases.push_back({"RgbAssociated8", rgba(kAssociatedRgba, 8, EXTRASAMPLE_ASSOCALPHA), 3, kAssociatedStraight,
                   kAssociatedAlpha, 0});
  cases.push_back({"RgbAssociated16", rgba(kAssociatedRgba, 16, EXTRASAMPLE_ASSOCALPHA), 3, kAssociatedStraight,
                   kAssociatedAlpha, 0});
  cases.push_back({"GreyAssociated",
                   Fixture(PHOTOMETRIC_MINISBLACK, 2, 8, {100, 128, 0, 0, 17, 255, 10, 40, 200, 100, 1, 0},
                           {EXTRASAMPLE_ASSOCALPHA}),
                   1,
                   {199, 0, 17, 64, 255, 0},
                   kAssociatedAlpha,
                   0});
  // White-is-zero samples are divided before they are inverted: 50 at alpha 128 holds 100, shown as 155.
  cases.push_back({"WhiteIsZeroAssociated",
                   Fixture(PHOTOMETRIC_MINISWHITE, 2, 8, {50, 128, 0, 0, 17, 255, 10, 40, 200, 100, 1, 0},
                           {EXTRASAMPLE_ASSOCALPHA}),
                   1,
                   {155, 255, 238, 191, 0, 255},
                   kAssociatedAlpha,
                   0});
  cases.push_back({"CmykAssociated",
                   Fixture(PHOTOMETRIC_SEPARATED, 5, 8, {50, 100, 0, 25, 128, 9,  8, 7,  6, 255, 0, 0, 0, 0, 0,
                                                         1,  1,   1, 1,  2,   60, 0, 30, 0, 60,  3, 2, 1, 0, 255},
                           {EXTRASAMPLE_ASSOCALPHA}),
                   4,
                   {100, 199, 0, 50, 9, 8, 7, 6, 0, 0, 0, 0, 128, 128, 128, 128, 255, 0, 128, 0, 3, 2, 1, 0},
                   {128, 255, 0, 2, 60, 255},
                   0});
  // Straight alpha read directly stays as it is, and so does an unspecified extra sample.
  cases.push_back({"RgbUnassociated8",
                   rgba(kStraightRgba, 8, EXTRASAMPLE_UNASSALPHA),
                   3,
                   {200, 100, 50, 5, 6, 7, 17, 200, 0, 255, 128, 1, 90, 180, 240, 33, 66, 99},
                   kStraightAlpha,
                   0});

  // libtiff's RGBA reader: it multiplies straight alpha itself; premultiplied samples pass through it.
  cases.push_back({"TiledRgbUnassociated8", Tiled(rgba(kStraightRgba, 8, EXTRASAMPLE_UNASSALPHA)), 3, kStraightColours,
                   kStraightAlpha, 1});
  cases.push_back({"TiledRgbUnassociated16", Tiled(rgba(kStraightRgba, 16, EXTRASAMPLE_UNASSALPHA)), 3,
                   kStraightColours, kStraightAlpha, 1});
  TiffFileFixture planes = rgba(ToPlanes(kStraightRgba, 4), 8, EXTRASAMPLE_UNASSALPHA);
  planes.planar = PLANARCONFIG_SEPARATE;
  cases.push_back({"SeparatePlanesRgbUnassociated", planes, 3, kStraightColours, kStraightAlpha, 1});
  cases.push_back({"RgbTwoExtraSamples",
                   Fixture(PHOTOMETRIC_RGB, 5, 8, WithTrailingSample(kStraightRgba, 4, 77),
                           {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}),
                   3, kStraightColours, kStraightAlpha, 1});
  cases.push_back({"TiledRgbAssociated", Tiled(rgba(kAssociatedRgba, 8, EXTRASAMPLE_ASSOCALPHA)), 3,
                   kAssociatedStraight, kAssociatedAlpha, 0});
  // Grey with straight alpha passes through libtiff's RGBA reader unmultiplied: nothing to divide.
  // (One row: libtiff 4.5 misplaces the later rows of such a tile when the image is narrower.)
  TiffFileFixture grey = Tiled(Fixture(
      PHOTOMETRIC_MINISBLACK, 2, 8, {200, 128, 5, 0, 17, 255, 255, 200, 90, 160, 33, 255}, {EXTRASAMPLE_UNASSALPHA}));
  grey.width = 6;
  grey.height = 1;
  cases.push_back({"TiledGreyUnassociated", grey, 1, {200, 5, 17, 255, 90, 33}, kStraightAlpha, 0});
  return cases;
}

class TiffDecodeAlphaTest : public TiffDecodeTest, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(TiffDecodeAlphaTest, RecordHoldsStraightAlpha) {
  const AlphaCase& c = GetParam();
  TestImage image;
  ASSERT_EQ(Decode(c.fixture, image), KO_EngineOk) << CodecError();
  const uint32_t w = c.fixture.width, h = c.fixture.height;
  ASSERT_EQ(image->width, w);
  ASSERT_EQ(image->height, h);
  ASSERT_EQ(image->pixelLayout, KO_PixelInterleaved);
  ASSERT_EQ(image->info.hasAlpha, 1);
  ASSERT_EQ(image->info.alphaDataSize, w * h);
  EXPECT_EQ(std::vector<uint8_t>(image->info.pAlphaData, image->info.pAlphaData + w * h), c.alpha);
  ASSERT_EQ(c.pixels.size(), size_t{w} * h * c.colours);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t i = 0; i < w * c.colours; ++i)
      EXPECT_NEAR(image.At(y, i), c.pixels[y * w * c.colours + i], c.tolerance)
          << "pixel " << y * w + i / c.colours << ", byte " << i % c.colours;
}

INSTANTIATE_TEST_SUITE_P(Routes, TiffDecodeAlphaTest, ::testing::ValuesIn(AlphaCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
