// The engine's TIFF decoder on files written sample by sample with libtiff: extra samples that leave
// too few colour channels, samples that are not unsigned integers and kinds that libtiff's RGBA reader
// would render wrong are refused with a text naming them; every kind the decoder reads itself gives
// the file's pixels and alpha, whether in strips or tiles (cut by the image's edges or not), with the
// samples of a pixel together or in separate planes; the kinds left to libtiff's RGBA reader keep
// their rows where the file has them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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
    return DecodeWritten(image);
  }
  // Hands the bytes of the file at `path` to the engine's decoder.
  int32_t DecodeWritten(TestImage& image) {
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

// 3 x 2 pixels of `spp` 16-bit samples, each as given.
TiffFileFixture Fixture16(uint16_t photometric, uint16_t spp, const std::vector<uint16_t>& samples,
                          std::vector<uint16_t> extra) {
  TiffFileFixture fixture = Fixture(photometric, spp, 16, {}, std::move(extra));
  fixture.samples.resize(samples.size() * sizeof(uint16_t));
  std::memcpy(fixture.samples.data(), samples.data(), fixture.samples.size());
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

// YCbCr with an alpha sample, in one tile (libtiff opens no such file in strips).
TiffFileFixture YCbCrWithAlpha() {
  TiffFileFixture fixture = Tiled(Fixture(PHOTOMETRIC_YCBCR, 4, 8, Counting(24), {EXTRASAMPLE_UNASSALPHA}));
  fixture.yCbCrSubsampling = 1;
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
      // Kinds that only libtiff's RGBA reader renders, which takes no extra samples here (it dropped the
      // alpha of several kinds, or failed with no reason).
      {"YCbCrWithAlpha", YCbCrWithAlpha(),
       "TIFF: photometric 6 with 8 bits per sample and 1 extra samples is not read"},
      {"SeparatePlanesGrey4WithAlpha",
       Planes(Fixture(PHOTOMETRIC_MINISBLACK, 2, 4, Counting(4), {EXTRASAMPLE_UNASSALPHA})),
       "TIFF: photometric 1 with 4 bits per sample and 1 extra samples is not read"},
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
};

// Premultiplied pixels and the straight ones they hold: x 255 / alpha, rounded to nearest, at most
// 255 (the fifth pixel's red is above its alpha), 0 where alpha is 0, unchanged at alpha 255.
const std::vector<uint8_t> kAssociatedRgba = {100, 50, 25, 128, 0,   0,  0, 0,   17, 200, 0, 255,
                                              10,  20, 30, 40,  200, 64, 0, 100, 1,  2,   3, 0};
const std::vector<uint8_t> kAssociatedStraight = {199, 100, 50,  0,   0,   0, 17, 200, 0,
                                                  64,  128, 191, 255, 163, 0, 0,  0,   0};
const std::vector<uint8_t> kAssociatedAlpha = {128, 0, 255, 40, 100, 0};

// Premultiplied 16-bit pixels whose low bytes count, and the straight pixels they hold: divided at 16
// bits (x 65535 / alpha, rounded to nearest, at most 65535), then reduced to the high byte. Reduced
// before the division, all but the fourth would come out far off: the first (straight 200, 100, 50 at
// alpha 2560) as 179, 77, 26, the second as 255, 0, 0, the third and fifth, whose alpha is below 256,
// as black. The fifth's red, at alpha 1, meets the limit.
const std::vector<uint16_t> kAssociatedRgba16 = {2008,   1004,   502,    2560,    //
                                                 341,    170,    1,      511,     //
                                                 128,    64,     255,    255,     //
                                                 0x1234, 0xABCD, 0xFFFF, 0xFFFF,  //
                                                 0xFFFF, 1,      0,      1,       //
                                                 0,      0,      0,      0};
const std::vector<uint8_t> kAssociatedStraight16 = {200, 100, 50,  170, 85,  0, 128, 64, 255,
                                                    18,  171, 255, 255, 255, 0, 0,   0,  0};
// The first colour sample of each of those pixels, and its alpha.
const std::vector<uint16_t> kAssociatedGrey16 = {2008, 2560, 341, 511, 128, 255, 0x1234, 0xFFFF, 0xFFFF, 1, 0, 0};
const std::vector<uint8_t> kAssociatedAlpha16 = {10, 1, 0, 255, 0, 0};

// Straight pixels as a file with unassociated alpha holds them: the record keeps their colours as they
// are, even where the alpha is 0 (libtiff's RGBA reader multiplied them in, and lost them there).
const std::vector<uint8_t> kStraightRgba = {200, 100, 50, 128, 5,  6,   7,   0,   17, 200, 0,  255,
                                            255, 128, 1,  200, 90, 180, 240, 160, 33, 66,  99, 255};
const std::vector<uint8_t> kStraightColours = {200, 100, 50, 5,  6,   7,   17, 200, 0,
                                               255, 128, 1,  90, 180, 240, 33, 66,  99};
const std::vector<uint8_t> kStraightAlpha = {128, 0, 255, 200, 160, 255};

// The samples of contiguous pixels as separate planes, one after the other.
template <typename Sample>
std::vector<Sample> ToPlanes(const std::vector<Sample>& contiguous, size_t samples) {
  std::vector<Sample> planes;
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
  cases.push_back(
      {"RgbAssociated8", rgba(kAssociatedRgba, 8, EXTRASAMPLE_ASSOCALPHA), 3, kAssociatedStraight, kAssociatedAlpha});
  cases.push_back({"GreyAssociated",
                   Fixture(PHOTOMETRIC_MINISBLACK, 2, 8, {100, 128, 0, 0, 17, 255, 10, 40, 200, 100, 1, 0},
                           {EXTRASAMPLE_ASSOCALPHA}),
                   1,
                   {199, 0, 17, 64, 255, 0},
                   kAssociatedAlpha});
  // White-is-zero samples are divided before they are inverted: 50 at alpha 128 holds 100, shown as 155.
  cases.push_back({"WhiteIsZeroAssociated",
                   Fixture(PHOTOMETRIC_MINISWHITE, 2, 8, {50, 128, 0, 0, 17, 255, 10, 40, 200, 100, 1, 0},
                           {EXTRASAMPLE_ASSOCALPHA}),
                   1,
                   {155, 255, 238, 191, 0, 255},
                   kAssociatedAlpha});
  cases.push_back({"CmykAssociated",
                   Fixture(PHOTOMETRIC_SEPARATED, 5, 8, {50, 100, 0, 25, 128, 9,  8, 7,  6, 255, 0, 0, 0, 0, 0,
                                                         1,  1,   1, 1,  2,   60, 0, 30, 0, 60,  3, 2, 1, 0, 255},
                           {EXTRASAMPLE_ASSOCALPHA}),
                   4,
                   {100, 199, 0, 50, 9, 8, 7, 6, 0, 0, 0, 0, 128, 128, 128, 128, 255, 0, 128, 0, 3, 2, 1, 0},
                   {128, 255, 0, 2, 60, 255}});
  // 16-bit premultiplied samples on every route that takes them with their alpha (16-bit CMYK with
  // alpha, and CIELab with extra samples, are refused): divided at 16 bits, then reduced.
  const TiffFileFixture rgba16 = Fixture16(PHOTOMETRIC_RGB, 4, kAssociatedRgba16, {EXTRASAMPLE_ASSOCALPHA});
  const TiffFileFixture grey16 = Fixture16(PHOTOMETRIC_MINISBLACK, 2, kAssociatedGrey16, {EXTRASAMPLE_ASSOCALPHA});
  const TiffFileFixture white16 = Fixture16(PHOTOMETRIC_MINISWHITE, 2, kAssociatedGrey16, {EXTRASAMPLE_ASSOCALPHA});
  const std::vector<uint8_t> straightGrey16 = {200, 170, 128, 18, 255, 0};
  const std::vector<uint8_t> invertedGrey16 = {55, 85, 127, 237, 0, 255};
  cases.push_back({"RgbAssociated16", rgba16, 3, kAssociatedStraight16, kAssociatedAlpha16});
  cases.push_back({"TiledRgbAssociated16", Tiled(rgba16), 3, kAssociatedStraight16, kAssociatedAlpha16});
  cases.push_back({"SeparatePlanesRgbAssociated16",
                   Planes(Fixture16(PHOTOMETRIC_RGB, 4, ToPlanes(kAssociatedRgba16, 4), {EXTRASAMPLE_ASSOCALPHA})), 3,
                   kAssociatedStraight16, kAssociatedAlpha16});
  cases.push_back({"GreyAssociated16", grey16, 1, straightGrey16, kAssociatedAlpha16});
  cases.push_back({"TiledGreyAssociated16", Tiled(grey16), 1, straightGrey16, kAssociatedAlpha16});
  cases.push_back({"WhiteIsZeroAssociated16", white16, 1, invertedGrey16, kAssociatedAlpha16});
  // Straight alpha read directly stays as it is, and so does an unspecified extra sample.
  cases.push_back(
      {"RgbUnassociated8", rgba(kStraightRgba, 8, EXTRASAMPLE_UNASSALPHA), 3, kStraightColours, kStraightAlpha});

  // Tiles, separate planes and further extra samples, once left to libtiff's RGBA reader, which
  // multiplied straight alpha in: read as lines are, premultiplied samples divided out.
  cases.push_back({"TiledRgbUnassociated8", Tiled(rgba(kStraightRgba, 8, EXTRASAMPLE_UNASSALPHA)), 3, kStraightColours,
                   kStraightAlpha});
  cases.push_back({"TiledRgbUnassociated16", Tiled(rgba(kStraightRgba, 16, EXTRASAMPLE_UNASSALPHA)), 3,
                   kStraightColours, kStraightAlpha});
  TiffFileFixture planes = rgba(ToPlanes(kStraightRgba, 4), 8, EXTRASAMPLE_UNASSALPHA);
  planes.planar = PLANARCONFIG_SEPARATE;
  cases.push_back({"SeparatePlanesRgbUnassociated", planes, 3, kStraightColours, kStraightAlpha});
  cases.push_back({"RgbTwoExtraSamples",
                   Fixture(PHOTOMETRIC_RGB, 5, 8, WithTrailingSample(kStraightRgba, 4, 77),
                           {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}),
                   3, kStraightColours, kStraightAlpha});
  cases.push_back({"TiledRgbAssociated", Tiled(rgba(kAssociatedRgba, 8, EXTRASAMPLE_ASSOCALPHA)), 3,
                   kAssociatedStraight, kAssociatedAlpha});
  // Grey with straight alpha in a tile narrower than the tile: libtiff 4.5 misplaced every row after the
  // first (and 16-bit grey lost its alpha, as palette with alpha did).
  const std::vector<uint8_t> greyAlpha = {200, 128, 5, 0, 17, 255, 255, 200, 90, 160, 33, 255};
  cases.push_back({"TiledGreyUnassociated",
                   Tiled(Fixture(PHOTOMETRIC_MINISBLACK, 2, 8, greyAlpha, {EXTRASAMPLE_UNASSALPHA})),
                   1,
                   {200, 5, 17, 255, 90, 33},
                   kStraightAlpha});
  cases.push_back({"Grey16Unassociated",
                   Fixture(PHOTOMETRIC_MINISBLACK, 2, 16, greyAlpha, {EXTRASAMPLE_UNASSALPHA}),
                   1,
                   {200, 5, 17, 255, 90, 33},
                   kStraightAlpha});
  TiffFileFixture palette =
      Fixture(PHOTOMETRIC_PALETTE, 2, 8, {0, 128, 1, 0, 2, 255, 0, 200, 1, 160, 2, 255}, {EXTRASAMPLE_UNASSALPHA});
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) palette.colorMap[256 * c + i] = static_cast<uint16_t>((10 + 40 * i + c) * 257);
  cases.push_back({"PaletteUnassociated",
                   palette,
                   3,
                   {10, 11, 12, 50, 51, 52, 90, 91, 92, 10, 11, 12, 50, 51, 52, 90, 91, 92},
                   kStraightAlpha});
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
      EXPECT_EQ(image.At(y, i), c.pixels[y * w * c.colours + i])
          << "pixel " << y * w + i / c.colours << ", byte " << i % c.colours;
}

INSTANTIATE_TEST_SUITE_P(Routes, TiffDecodeAlphaTest, ::testing::ValuesIn(AlphaCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- every layout of the kinds the decoder reads itself ----

// A picture of w x h pixels: sample s of pixel (x, y), and its straight alpha, which takes every
// value from 0 up (at alpha 1 a colour multiplied in is all but lost).
uint8_t PictureSample(uint32_t x, uint32_t y, int s) { return static_cast<uint8_t>(x * 37 + y * 11 + s * 71 + 3); }
uint8_t PictureAlpha(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 7 + y * 53); }

struct Kind {
  const char* name;
  uint16_t photometric;
  uint16_t colours;  // colour samples in the file
  uint16_t bits;
  std::vector<uint16_t> extra;
  int32_t colorOrder;
};

struct Layout {
  const char* name;
  uint32_t width, height;
  bool tiled;
  uint32_t tileWidth, tileLength;  // tiles, or rows per strip in tileLength
  uint16_t planar;
};

const Layout kStrips = {"Strips", 21, 7, false, 0, 3, PLANARCONFIG_CONTIG};
const Layout kStripsPlanes = {"StripsSeparatePlanes", 21, 7, false, 0, 3, PLANARCONFIG_SEPARATE};
const Layout kNarrowTile = {"NarrowerThanItsTile", 6, 5, true, 16, 16, PLANARCONFIG_CONTIG};
const Layout kCutTiles = {"TilesCutAtBothEdges", 37, 35, true, 16, 16, PLANARCONFIG_CONTIG};
const Layout kWholeTiles = {"WholeTiles", 32, 64, true, 16, 32, PLANARCONFIG_CONTIG};
const Layout kCutTilesPlanes = {"TilesCutInSeparatePlanes", 37, 35, true, 16, 16, PLANARCONFIG_SEPARATE};

// The file of a kind in a layout: the picture's samples (16-bit ones v x 257), further extra samples 77.
TiffFileFixture PictureFile(const Kind& kind, const Layout& layout) {
  TiffFileFixture fixture;
  fixture.width = layout.width;
  fixture.height = layout.height;
  fixture.photometric = kind.photometric;
  fixture.samplesPerPixel = static_cast<uint16_t>(kind.colours + kind.extra.size());
  fixture.bitsPerSample = kind.bits;
  fixture.extraSamples = kind.extra;
  fixture.planar = layout.planar;
  fixture.tiled = layout.tiled;
  fixture.tileWidth = layout.tileWidth;
  fixture.tileLength = layout.tileLength;
  if (!layout.tiled) fixture.rowsPerStrip = layout.tileLength;
  if (kind.photometric == PHOTOMETRIC_PALETTE) {
    fixture.colorMap.resize(768);
    for (int i = 0; i < 256; ++i) {
      fixture.colorMap[i] = static_cast<uint16_t>(((i * 7) & 255) * 257);
      fixture.colorMap[256 + i] = static_cast<uint16_t>(((i * 13 + 5) & 255) * 257);
      fixture.colorMap[512 + i] = static_cast<uint16_t>((255 - i) * 257);
    }
  }
  const int spp = fixture.samplesPerPixel;
  const bool planes = layout.planar == PLANARCONFIG_SEPARATE;
  for (int plane = 0; plane < (planes ? spp : 1); ++plane)
    for (uint32_t y = 0; y < layout.height; ++y)
      for (uint32_t x = 0; x < layout.width; ++x)
        for (int s = planes ? plane : 0; s < (planes ? plane + 1 : spp); ++s) {
          const uint8_t v = s < kind.colours ? PictureSample(x, y, s) : s == kind.colours ? PictureAlpha(x, y) : 77;
          fixture.samples.push_back(v);
          if (kind.bits == 16) fixture.samples.push_back(v);
        }
  return fixture;
}

// What the record holds for pixel (x, y): each colour sample (its high byte), white-is-zero grey
// inverted, a palette index through the map, CIELab's signed a* and b* offset by 128.
std::vector<uint8_t> RecordPixel(const Kind& kind, uint32_t x, uint32_t y) {
  const uint8_t first = PictureSample(x, y, 0);
  switch (kind.photometric) {
    case PHOTOMETRIC_MINISWHITE:
      return {static_cast<uint8_t>(255 - first)};
    case PHOTOMETRIC_PALETTE:
      return {static_cast<uint8_t>(first * 7), static_cast<uint8_t>(first * 13 + 5), static_cast<uint8_t>(255 - first)};
    case PHOTOMETRIC_CIELAB:
      return {first, static_cast<uint8_t>(PictureSample(x, y, 1) + 128),
              static_cast<uint8_t>(PictureSample(x, y, 2) + 128)};
    default: {
      std::vector<uint8_t> samples;
      for (int s = 0; s < kind.colours; ++s) samples.push_back(PictureSample(x, y, s));
      return samples;
    }
  }
}

struct PictureCase {
  Kind kind;
  Layout layout;
};

// Each of these came out wrong with status 0 (or was refused) through libtiff's RGBA reader: colours
// multiplied by straight alpha and divided again (lost where the alpha is low), rows of grey tiles cut
// by the right edge misplaced, the alpha of 16-bit grey and of palette images dropped, separate grey
// planes with alpha taken for others, CMYK and CIELab turned into RGB by libtiff's own conversions.
std::vector<PictureCase> PictureCases() {
  const uint16_t straight = EXTRASAMPLE_UNASSALPHA;
  const Kind rgba8 = {"Rgba8", PHOTOMETRIC_RGB, 3, 8, {straight}, KO_RGB};
  const Kind rgba16 = {"Rgba16", PHOTOMETRIC_RGB, 3, 16, {straight}, KO_RGB};
  const Kind rgbTwoExtra = {"RgbTwoExtraSamples", PHOTOMETRIC_RGB, 3, 8, {straight, EXTRASAMPLE_UNSPECIFIED}, KO_RGB};
  const Kind greyAlpha8 = {"GreyAlpha8", PHOTOMETRIC_MINISBLACK, 1, 8, {straight}, KO_Gray};
  const Kind whiteAlpha8 = {"WhiteIsZeroAlpha8", PHOTOMETRIC_MINISWHITE, 1, 8, {straight}, KO_Gray};
  const Kind grey16 = {"Grey16", PHOTOMETRIC_MINISBLACK, 1, 16, {}, KO_Gray};
  const Kind greyAlpha16 = {"GreyAlpha16", PHOTOMETRIC_MINISBLACK, 1, 16, {straight}, KO_Gray};
  const Kind whiteAlpha16 = {"WhiteIsZeroAlpha16", PHOTOMETRIC_MINISWHITE, 1, 16, {straight}, KO_Gray};
  const Kind paletteAlpha = {"PaletteAlpha8", PHOTOMETRIC_PALETTE, 1, 8, {straight}, KO_RGB};
  const Kind cmyk = {"Cmyk8", PHOTOMETRIC_SEPARATED, 4, 8, {}, KO_CMYK};
  const Kind cmykAlpha = {"CmykAlpha8", PHOTOMETRIC_SEPARATED, 4, 8, {straight}, KO_CMYK};
  const Kind lab8 = {"CieLab8", PHOTOMETRIC_CIELAB, 3, 8, {}, KO_Lab};
  const Kind lab16 = {"CieLab16", PHOTOMETRIC_CIELAB, 3, 16, {}, KO_Lab};
  const Kind iccLab = {"IccLab8", PHOTOMETRIC_ICCLAB, 3, 8, {}, KO_Lab};
  return {
      {rgba8, kCutTiles},
      {rgba8, kStripsPlanes},
      {rgba8, kCutTilesPlanes},
      {rgba16, kNarrowTile},
      {rgba16, kWholeTiles},
      {rgbTwoExtra, kStrips},
      {greyAlpha8, kNarrowTile},
      {greyAlpha8, kCutTiles},
      {greyAlpha8, kStripsPlanes},
      {greyAlpha8, kCutTilesPlanes},
      {whiteAlpha8, kCutTiles},
      {whiteAlpha8, kStripsPlanes},
      {grey16, kNarrowTile},
      {grey16, kCutTiles},
      {greyAlpha16, kStrips},
      {greyAlpha16, kWholeTiles},
      {whiteAlpha16, kStrips},
      {paletteAlpha, kStrips},
      {paletteAlpha, kCutTiles},
      {paletteAlpha, kStripsPlanes},
      {cmyk, kCutTiles},
      {cmyk, kStripsPlanes},
      {cmykAlpha, kNarrowTile},
      {cmykAlpha, kCutTilesPlanes},
      {lab8, kCutTiles},
      {lab8, kStripsPlanes},
      {lab16, kStrips},
      {iccLab, kWholeTiles},
  };
}

class TiffDecodePictureTest : public TiffDecodeTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(TiffDecodePictureTest, RecordHoldsTheFilesPixelsAndAlpha) {
  const Kind& kind = GetParam().kind;
  const Layout& layout = GetParam().layout;
  TestImage image;
  ASSERT_EQ(Decode(PictureFile(kind, layout), image), KO_EngineOk) << CodecError();
  ASSERT_EQ(image->width, layout.width);
  ASSERT_EQ(image->height, layout.height);
  ASSERT_EQ(image->colorOrder, kind.colorOrder);
  const bool alpha = !kind.extra.empty();
  ASSERT_EQ(image->info.hasAlpha, alpha ? 1 : 0);
  int wrong = 0;
  for (uint32_t y = 0; y < layout.height; ++y)
    for (uint32_t x = 0; x < layout.width && wrong < 5; ++x) {
      std::vector<uint8_t> expected = RecordPixel(kind, x, y);
      std::vector<uint8_t> got(expected.size());
      for (size_t c = 0; c < expected.size(); ++c) got[c] = image.At(y, static_cast<uint32_t>(x * expected.size() + c));
      if (alpha) {
        got.push_back(image->info.pAlphaData[static_cast<size_t>(y) * layout.width + x]);
        expected.push_back(PictureAlpha(x, y));
      }
      EXPECT_EQ(got, expected) << "pixel " << x << ", " << y;
      wrong += got != expected;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffDecodePictureTest, ::testing::ValuesIn(PictureCases()),
                         [](const auto& info) { return std::string(info.param.kind.name) + info.param.layout.name; });

// A tile, or the strip of a separate plane, that cannot be read stops the read as a damaged line
// does: the last block's offset is moved beyond the end of the file.
TEST_F(TiffDecodeTest, ABlockThatCannotBeReadFailsTheDecoding) {
  const Kind greyAlpha = {"GreyAlpha8", PHOTOMETRIC_MINISBLACK, 1, 8, {EXTRASAMPLE_UNASSALPHA}, KO_Gray};
  for (const Layout& layout : {kCutTiles, kStripsPlanes, kCutTilesPlanes}) {
    SCOPED_TRACE(layout.name);
    ASSERT_TRUE(tiff_test::WriteTiff(path, PictureFile(greyAlpha, layout)));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint64_t* offsets = nullptr;
    ASSERT_EQ(TIFFGetField(tif, layout.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets), 1);
    const uint32_t last = static_cast<uint32_t>(offsets[TIFFNumberOfStrips(tif) - 1]);
    TIFFClose(tif);
    std::string bytes = testing_support::ReadFileBytes(path);
    // The offsets are written after the data, in the directory's values: the last match is theirs.
    const size_t at = bytes.rfind(std::string(reinterpret_cast<const char*>(&last), sizeof last));
    ASSERT_NE(at, std::string::npos);
    const uint32_t beyond = static_cast<uint32_t>(bytes.size()) + 1000;
    bytes.replace(at, sizeof beyond, reinterpret_cast<const char*>(&beyond), sizeof beyond);
    TestImage image;
    EXPECT_EQ(EngineDecodeImageFile(image.get(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<uint32_t>(bytes.size())),
              KO_EngineCorrupt);
    EXPECT_EQ(CodecError().rfind("TIFF: cannot read the image data", 0), 0u) << CodecError();
    EXPECT_EQ(image->pData, nullptr);
  }
}

// ---- kinds left to libtiff's RGBA reader ----

// YCbCr subsampled `h` x `v` of the picture's first sample as luma with neutral chroma (so every pixel
// is grey at its luma), written as libtiff packs it: each block's h x v luma samples, then Cb and Cr.
void WriteGreyYCbCr(const std::filesystem::path& path, const Layout& layout, uint16_t h, uint16_t v) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, h, v);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tileWidth);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tileLength);
  for (uint32_t y0 = 0; y0 < layout.height; y0 += layout.tileLength)
    for (uint32_t x0 = 0; x0 < layout.width; x0 += layout.tileWidth) {
      std::vector<uint8_t> tile;
      for (uint32_t by = 0; by < layout.tileLength; by += v)
        for (uint32_t bx = 0; bx < layout.tileWidth; bx += h) {
          for (uint32_t j = 0; j < v; ++j)
            for (uint32_t i = 0; i < h; ++i) tile.push_back(PictureSample(x0 + bx + i, y0 + by + j, 0));
          tile.insert(tile.end(), {128, 128});
        }
      EXPECT_GE(TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, 0), tile.data(),
                                     static_cast<tmsize_t>(tile.size())),
                0);
    }
  TIFFClose(tif);
}

class TiffDecodeRgbaReaderTest : public TiffDecodeTest {
 protected:
  // Decodes the file at `path`; the record must be RGB, each pixel grey at `grey(x, y)`.
  template <typename Grey>
  void ExpectGreyPicture(const Layout& layout, Grey grey) {
    TestImage image;
    ASSERT_EQ(DecodeWritten(image), KO_EngineOk) << CodecError();
    ASSERT_EQ(image->width, layout.width);
    ASSERT_EQ(image->height, layout.height);
    ASSERT_EQ(image->colorOrder, KO_RGB);
    int wrong = 0;
    for (uint32_t y = 0; y < layout.height; ++y)
      for (uint32_t x = 0; x < layout.width && wrong < 5; ++x) {
        const std::vector<uint8_t> got = {image.At(y, 3 * x), image.At(y, 3 * x + 1), image.At(y, 3 * x + 2)};
        const std::vector<uint8_t> expected(3, grey(x, y));
        EXPECT_EQ(got, expected) << "pixel " << x << ", " << y;
        wrong += got != expected;
      }
  }
};

// libtiff 4.5 misplaced the rows of YCbCr tiles subsampled 4 x 4 that the image's right edge cuts.
TEST_F(TiffDecodeRgbaReaderTest, SubsampledYCbCrTilesCutByTheEdgeKeepTheirPlaces) {
  const uint16_t subsamplings[][2] = {{4, 4}, {4, 2}, {2, 2}, {2, 1}};
  for (const Layout& layout : {kNarrowTile, kCutTiles, Layout{"Wide", 45, 19, true, 32, 16, PLANARCONFIG_CONTIG}})
    for (const auto& sub : subsamplings) {
      SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(sub[0]) + "x" + std::to_string(sub[1]));
      WriteGreyYCbCr(path, layout, sub[0], sub[1]);
      ExpectGreyPicture(layout, [](uint32_t x, uint32_t y) { return PictureSample(x, y, 0); });
    }
}

// The RGBA reader turned the pixels by the file's Orientation; the line reader never does, and the
// orientation travels as metadata. RGB in tiles, and 4-bit grey, are read through the RGBA reader.
TEST_F(TiffDecodeRgbaReaderTest, RowsStayWhereTheFileHasThemWhateverItsOrientation) {
  for (const uint16_t orientation :
       {ORIENTATION_TOPRIGHT, ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT, ORIENTATION_LEFTBOT}) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    Kind rgb = {"Rgb8", PHOTOMETRIC_RGB, 3, 8, {}, KO_RGB};
    TiffFileFixture greyRgb = PictureFile(rgb, kCutTiles);
    for (size_t i = 0; i < greyRgb.samples.size(); i += 3)
      greyRgb.samples[i + 1] = greyRgb.samples[i + 2] = greyRgb.samples[i];
    greyRgb.orientation = orientation;
    ASSERT_TRUE(tiff_test::WriteTiff(path, greyRgb));
    ExpectGreyPicture(kCutTiles, [](uint32_t x, uint32_t y) { return PictureSample(x, y, 0); });

    TiffFileFixture grey4 = PictureFile({"Grey4", PHOTOMETRIC_MINISBLACK, 1, 8, {}, KO_Gray}, kStrips);
    grey4.bitsPerSample = 4;  // two pixels a byte: the picture's bytes hold the pixels' pairs
    grey4.width = 2 * kStrips.width;
    grey4.orientation = orientation;
    ASSERT_TRUE(tiff_test::WriteTiff(path, grey4));
    TestImage image;
    ASSERT_EQ(DecodeWritten(image), KO_EngineOk) << CodecError();
    ASSERT_EQ(image->colorOrder, KO_Gray);
    for (uint32_t y = 0; y < kStrips.height; ++y)
      for (uint32_t x = 0; x < grey4.width; ++x) {
        const uint8_t byte = PictureSample(x / 2, y, 0);
        ASSERT_EQ(image.At(y, x), 17 * (x % 2 == 0 ? byte >> 4 : byte & 15)) << "pixel " << x << ", " << y;
      }
  }
}

}  // namespace
