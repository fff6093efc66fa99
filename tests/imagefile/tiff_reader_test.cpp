// The TIFF reader: every accepted kind decoded byte for byte, every refusal with its status and text,
// resolution, ICC profile, the libtiff error text, and real TIFF files that no one here wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <set>

#include "imagefile/tiff_errors.h"
#include "support/test_support.h"
#include "tiff_test_files.h"

namespace {

using namespace tiff_test;
using testing_support::TempDir;

// Copies each 16-bit value into two bytes in the host's byte order, so the fixture writer gets the
// samples as raw bytes; for example, 3 x 2 RGB pixels of 18 values give 36 bytes.
std::vector<uint8_t> Samples16(const std::vector<uint16_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 2);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Each byte is first + i * step, cut to 8 bits, so long sequences wrap past 255; Sequence(18)
// gives 1 to 18, which keeps every sample distinct and non-zero.
std::vector<uint8_t> Sequence(size_t count, uint8_t first = 1, uint8_t step = 1) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i * step);
  return bytes;
}

// Passes a variable argument list to the reader's libtiff error handler the same way libtiff
// would, so tests can leave pending error text without a real libtiff failure.
void RaiseTiffError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TiffErrorHandler("module", format, args);
  va_end(args);
}

// Fixture shared by every reader test. Each test gets its own temporary directory with one file
// path that each load writes over, and a reader object whose colour order and layout tests may
// change before they load.
class TiffReaderTest : public ::testing::Test {
 protected:
  // Every test starts from RGB, pixel-interleaved output; tests that need BGR or line interleaving
  // set it again before they load.
  void SetUp() override { io.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved); }

  // The reader takes a UTF-16 path, so the UTF-8 form of the path is converted first.
  int Load(const std::filesystem::path& path, TestImage& image) {
    return io.LoadImageFile_TIFF(Utf8ToUtf16(path.string()).c_str(), image.get());
  }
  // A failed write is recorded as a test failure, but the load still runs, so the load status
  // shows up in the output as well.
  int LoadFixture(const TiffFileFixture& fixture, TestImage& image) {
    EXPECT_TRUE(WriteTiff(path, fixture));
    return Load(path, image);
  }
  // The record's pixel bytes, `bytesPerPixel` per pixel, line after line without padding.
  static std::vector<uint8_t> Pixels(TestImage& image, uint32_t bytesPerPixel) {
    std::vector<uint8_t> bytes;
    for (uint32_t y = 0; y < image->height; ++y)
      for (uint32_t i = 0; i < image->width * bytesPerPixel; ++i) bytes.push_back(image.At(y, i));
    return bytes;
  }

  // Declared before `path` because members are initialised in declaration order and `path` is
  // built from `dir`.
  TempDir dir;
  std::filesystem::path path = dir / "case.tif";
  ImgfileIO io;
};

// ---- accepted kinds ----

struct KindCase {
  const char* name;
  TiffFileFixture fixture;
  // The colour order the record must report, which may differ from the file's photometric value;
  // for example, a palette file reports RGB.
  int32_t colorOrder;
  // Bytes per pixel in the record, counting colour only; alpha goes to the separate plane, so RGB
  // with alpha gives 3 and CMYK with alpha gives 4.
  uint32_t recordBytesPerPixel;
  std::vector<uint8_t> pixels;  // expected record bytes, 3 x 2 pixels
  std::vector<uint8_t> alpha;   // expected alpha plane, empty for none
};

// Builds an uncompressed fixture of the given kind and leaves every other field at the fixture's
// default; the callers supply 3 x 2 pixels of samples.
TiffFileFixture Fixture(uint16_t photometric, uint16_t spp, uint16_t bps, std::vector<uint8_t> samples) {
  TiffFileFixture fixture;
  fixture.photometric = photometric;
  fixture.samplesPerPixel = spp;
  fixture.bitsPerSample = bps;
  fixture.samples = std::move(samples);
  return fixture;
}

// One case per accepted combination of photometric value, samples, bit depth, byte order, planar
// layout, alpha and compression, each with the record bytes it must produce.
std::vector<KindCase> KindCases() {
  std::vector<KindCase> cases;
  // Plain 8-bit RGB passes through unchanged.
  cases.push_back({"Rgb8", Fixture(PHOTOMETRIC_RGB, 3, 8, Sequence(18)), KO_RGB, 3, Sequence(18), {}});

  // The 16-bit samples carry a distinct high byte and the same low byte (0xA5); the record keeps
  // only the high byte, so the low byte must be dropped.
  std::vector<uint16_t> wide(18);
  std::vector<uint8_t> high(18);
  for (size_t i = 0; i < wide.size(); ++i) {
    // Cut to 8 bits, so at i = 17 the value is 228 and not 228 + 256; every high byte still
    // differs.
    high[i] = static_cast<uint8_t>(i * 13 + 7);
    wide[i] = static_cast<uint16_t>(high[i] << 8 | 0xA5);
  }
  cases.push_back({"Rgb16", Fixture(PHOTOMETRIC_RGB, 3, 16, Samples16(wide)), KO_RGB, 3, high, {}});
  // The same samples in a big-endian file must give the same record bytes, so the byte order is
  // handled when each sample is read.
  TiffFileFixture bigEndian = Fixture(PHOTOMETRIC_RGB, 3, 16, Samples16(wide));
  bigEndian.bigEndian = true;
  cases.push_back({"Rgb16BigEndian", bigEndian, KO_RGB, 3, high, {}});

  // Four 8-bit samples with one unassociated alpha: every fourth byte (4, 8, ..., 24) goes to the
  // alpha plane and the other three go to the record.
  TiffFileFixture rgba = Fixture(PHOTOMETRIC_RGB, 4, 8, Sequence(24));
  rgba.extraSamples = {EXTRASAMPLE_UNASSALPHA};
  std::vector<uint8_t> rgbaColour, rgbaAlpha;
  for (uint8_t i = 0; i < 24; ++i) (i % 4 == 3 ? rgbaAlpha : rgbaColour).push_back(static_cast<uint8_t>(i + 1));
  cases.push_back({"RgbAlpha", rgba, KO_RGB, 3, rgbaColour, rgbaAlpha});
  // Associated alpha: the file's colours are multiplied by their alpha; the record holds them straight
  // (x 255 / alpha, rounded, at most 255; 0 where alpha is 0; unchanged at alpha 255).
  TiffFileFixture associated = Fixture(PHOTOMETRIC_RGB, 4, 8, {100, 50, 25, 128, 0,   0,  0, 0,   17, 200, 0, 255,  //
                                                               10,  20, 30, 40,  200, 64, 0, 100, 1,  2,   3, 0});
  // Worked example: pixel 1 has 100, 50, 25 at alpha 128, giving 199, 100 and 50; 10, 20, 30 at
  // alpha 40 give 64, 128 (127.5 rounded up) and 191; 200 at alpha 100 would be 510 and is held at
  // 255.
  associated.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
  cases.push_back({"RgbAssociatedAlpha",
                   associated,
                   KO_RGB,
                   3,
                   {199, 100, 50, 0, 0, 0, 17, 200, 0, 64, 128, 191, 255, 163, 0, 0, 0, 0},
                   {128, 0, 255, 40, 100, 0}});

  // Includes 0 and 255 so that both ends of the range are checked under each grey kind.
  const std::vector<uint8_t> grey = {10, 0, 255, 1, 2, 3};
  cases.push_back({"BlackIsZero", Fixture(PHOTOMETRIC_MINISBLACK, 1, 8, grey), KO_Gray, 1, grey, {}});
  // WhiteIsZero is flipped to 255 - value: 10 gives 245, 0 gives 255 and 255 gives 0.
  cases.push_back(
      {"WhiteIsZero", Fixture(PHOTOMETRIC_MINISWHITE, 1, 8, grey), KO_Gray, 1, {245, 255, 0, 254, 253, 252}, {}});
  // A single plane is the same as interleaved data, so separate planes are accepted here, unlike
  // the multi-channel refusals below.
  TiffFileFixture greyPlanes = Fixture(PHOTOMETRIC_MINISBLACK, 1, 8, grey);
  greyPlanes.planar = PLANARCONFIG_SEPARATE;
  cases.push_back({"BlackIsZeroSeparatePlane", greyPlanes, KO_Gray, 1, grey, {}});

  // A colour map of 16-bit entries gives their high bytes; one whose entries are all below 256 is
  // taken as it is.
  TiffFileFixture palette16 = Fixture(PHOTOMETRIC_PALETTE, 1, 8, grey);
  // Copied before any map is sized, so both palette cases share the same grey indices.
  TiffFileFixture palette8 = palette16;
  palette16.colorMap.resize(768);
  palette8.colorMap.resize(768);
  for (int i = 0; i < 256; ++i) {
    // i * 257 puts i in both bytes, so the high byte read back is the index itself; the second map
    // runs backwards, giving 255 - i.
    palette16.colorMap[i] = static_cast<uint16_t>(i * 257);
    palette16.colorMap[256 + i] = static_cast<uint16_t>((255 - i) * 257);
    // Blue is 0x8000 for every index, whose high byte is 128.
    palette16.colorMap[512 + i] = 0x8000;
    palette8.colorMap[i] = static_cast<uint16_t>(i);
    palette8.colorMap[256 + i] = static_cast<uint16_t>(255 - i);
    // Every entry of this map is below 256, so the reader takes it as 8-bit and index 7 stays 7.
    palette8.colorMap[512 + i] = 7;
  }
  std::vector<uint8_t> rgb16, rgb8;
  // Each grey value is used as a palette index, so the expected RGB is (index, 255 - index,
  // constant blue).
  for (uint8_t index : grey) {
    rgb16.insert(rgb16.end(), {index, static_cast<uint8_t>(255 - index), 128});
    rgb8.insert(rgb8.end(), {index, static_cast<uint8_t>(255 - index), 7});
  }
  cases.push_back({"Palette16BitMap", palette16, KO_RGB, 3, rgb16, {}});
  cases.push_back({"Palette8BitMap", palette8, KO_RGB, 3, rgb8, {}});

  // CIELab a* = -1 (byte 255) and b* = 5 become 127 and 133; ICCLab stores them that way already.
  const std::vector<uint8_t> cielab = {200, 255, 5, 0, 0, 0, 100, 128, 127, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // a* and b* are moved from signed to offset form, which flips their top bit; L* (200, 0, 100,
  // ...) is left unchanged. For example, a* byte 128 (-128) gives 0 and b* byte 127 gives 255.
  const std::vector<uint8_t> offset = {200, 127, 133, 0, 128, 128, 100, 0, 255, 1, 130, 131, 4, 133, 134, 7, 136, 137};
  cases.push_back({"CieLab8", Fixture(PHOTOMETRIC_CIELAB, 3, 8, cielab), KO_Lab, 3, offset, {}});
  // ICCLab samples already have the offset, so the expected record equals the input.
  cases.push_back({"IccLab8", Fixture(PHOTOMETRIC_ICCLAB, 3, 8, offset), KO_Lab, 3, offset, {}});
  std::vector<uint16_t> cielab16(18);
  // 16-bit CIELab uses the same high bytes as the 8-bit case with a low byte of 0x33, so after the
  // low byte is dropped and the offset applied it must match `offset` exactly.
  for (size_t i = 0; i < cielab16.size(); ++i) cielab16[i] = static_cast<uint16_t>(cielab[i] << 8 | 0x33);
  cases.push_back({"CieLab16", Fixture(PHOTOMETRIC_CIELAB, 3, 16, Samples16(cielab16)), KO_Lab, 3, offset, {}});

  // CMYK is kept as four inks per pixel with no conversion.
  cases.push_back({"Cmyk", Fixture(PHOTOMETRIC_SEPARATED, 4, 8, Sequence(24)), KO_CMYK, 4, Sequence(24), {}});
  TiffFileFixture cmyka = Fixture(PHOTOMETRIC_SEPARATED, 5, 8, Sequence(30));
  cmyka.extraSamples = {EXTRASAMPLE_UNASSALPHA};
  std::vector<uint8_t> inks, cmykAlpha;
  // With five samples every fifth byte is alpha: 5, 10, ..., 30 go to the alpha plane.
  for (uint8_t i = 0; i < 30; ++i) (i % 5 == 4 ? cmykAlpha : inks).push_back(static_cast<uint8_t>(i + 1));
  cases.push_back({"CmykAlpha", cmyka, KO_CMYK, 4, inks, cmykAlpha});
  TiffFileFixture cmykAssociated =
      Fixture(PHOTOMETRIC_SEPARATED, 5, 8, {50, 100, 0, 25, 128, 9,  8, 7,  6, 255, 0, 0, 0, 0, 0,  //
                                            1,  1,   1, 1,  2,   60, 0, 30, 0, 60,  3, 2, 1, 0, 255});
  cmykAssociated.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
  // The same unpremultiplication as RGB, applied to all four inks: 50, 100, 0, 25 at alpha 128
  // give 100, 199, 0, 50; 1s at alpha 2 give 127.5, rounded up to 128; 30 at alpha 60 gives 127.5,
  // which is 128.
  cases.push_back({"CmykAssociatedAlpha",
                   cmykAssociated,
                   KO_CMYK,
                   4,
                   {100, 199, 0, 50, 9, 8, 7, 6, 0, 0, 0, 0, 128, 128, 128, 128, 255, 0, 128, 0, 3, 2, 1, 0},
                   {128, 255, 0, 2, 60, 255}});
  TiffFileFixture lzw = Fixture(PHOTOMETRIC_RGB, 3, 8, Sequence(18));
  // Compression must not change the decoded bytes, so the LZW case expects the plain RGB result.
  lzw.compression = COMPRESSION_LZW;
  cases.push_back({"Rgb8Lzw", lzw, KO_RGB, 3, Sequence(18), {}});
  return cases;
}

// Runs the same decode check on every KindCase.
class TiffReaderKindTest : public TiffReaderTest, public ::testing::WithParamInterface<KindCase> {};

// Every accepted kind must give a 3 x 2 pixel-interleaved TIFF record whose colour bytes and alpha
// plane match the case exactly.
TEST_P(TiffReaderKindTest, DecodesEveryPixelIntoTheRecord) {
  const KindCase& c = GetParam();
  TestImage image;
  ASSERT_EQ(LoadFixture(c.fixture, image), kImgOk) << LastError(io);
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->colorOrder, c.colorOrder);
  EXPECT_EQ(image->pixelLayout, KO_PixelInterleaved);
  EXPECT_EQ(image->info.FileFormat, KO_FormatTiff);
  // The record is compared without line padding, so a wrong stride or channel count shows up here.
  EXPECT_EQ(Pixels(image, c.recordBytesPerPixel), c.pixels);
  if (c.alpha.empty()) {
    EXPECT_EQ(image->info.hasAlpha, 0);
  } else {
    EXPECT_EQ(image->info.hasAlpha, 1);
    // One alpha byte per pixel: 3 x 2 gives 6.
    ASSERT_EQ(image->info.alphaDataSize, 6u);
    EXPECT_EQ(std::vector<uint8_t>(image->info.pAlphaData, image->info.pAlphaData + 6), c.alpha);
  }
}

// The case name becomes the test name, so the names must be unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Kinds, TiffReaderKindTest, ::testing::ValuesIn(KindCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Both loads use the same reader, which is set to BGR output: the RGB file has its channels
// swapped, while the CMYK file keeps its order and colour-order value.
TEST_F(TiffReaderTest, BgrObjectSwapsRgbButLeavesOtherOrders) {
  io.SetColorOrderAndLayout(KO_BGR, KO_PixelInterleaved);
  TestImage rgb;
  ASSERT_EQ(LoadFixture(Fixture(PHOTOMETRIC_RGB, 3, 8, Sequence(18)), rgb), kImgOk) << LastError(io);
  EXPECT_EQ(rgb->colorOrder, KO_BGR);
  // The first pixel's file bytes are 1, 2, 3; in BGR it starts with 3 and ends with 1.
  EXPECT_EQ(rgb.At(0, 0), 3);
  EXPECT_EQ(rgb.At(0, 2), 1);
  TestImage cmyk;
  ASSERT_EQ(LoadFixture(Fixture(PHOTOMETRIC_SEPARATED, 4, 8, Sequence(24)), cmyk), kImgOk) << LastError(io);
  EXPECT_EQ(cmyk->colorOrder, KO_CMYK);
  EXPECT_EQ(cmyk.At(0, 0), 1);
}

// Line-interleaved output has no grey conversion, so the load fails at the layout step with the
// memory status and the conversion's own text.
TEST_F(TiffReaderTest, LineInterleavedObjectRefusesGreyWithTheConversionText) {
  io.SetColorOrderAndLayout(KO_RGB, KO_LineInterleaved);
  TestImage image;
  EXPECT_EQ(LoadFixture(Fixture(PHOTOMETRIC_MINISBLACK, 1, 8, Sequence(6)), image), kImgMemory);
  EXPECT_EQ(LastError(io), "PixelToLineInt implementation for KO_Gray colororder still open. ");
}

// ---- refused kinds ----

struct RefusalCase {
  const char* name;
  TiffFileFixture fixture;
  // The status the load must return; the text is checked separately.
  int status;
  const char* message;  // %s is the file name
};

// Kinds the reader must refuse, each with its exact status and text. The number after "not RGB" in
// these messages is the photometric value, as the grey (1) and separated (5) cases show.
std::vector<RefusalCase> RefusalCases() {
  TiffFileFixture rgbPlanes = Fixture(PHOTOMETRIC_RGB, 3, 8, Sequence(18));
  rgbPlanes.planar = PLANARCONFIG_SEPARATE;
  TiffFileFixture rgb16Planes = Fixture(PHOTOMETRIC_RGB, 3, 16, Sequence(36));
  rgb16Planes.planar = PLANARCONFIG_SEPARATE;
  TiffFileFixture cmykPlanes = Fixture(PHOTOMETRIC_SEPARATED, 4, 8, Sequence(24));
  cmykPlanes.planar = PLANARCONFIG_SEPARATE;
  TiffFileFixture labPlanes = Fixture(PHOTOMETRIC_CIELAB, 3, 8, Sequence(18));
  labPlanes.planar = PLANARCONFIG_SEPARATE;
  TiffFileFixture rgbaPlanes = Fixture(PHOTOMETRIC_RGB, 4, 8, Sequence(24));
  rgbaPlanes.extraSamples = {EXTRASAMPLE_UNASSALPHA};
  rgbaPlanes.planar = PLANARCONFIG_SEPARATE;
  // No samples are given because the tiled refusal must come before any pixel data is read.
  TiffFileFixture tiled = Fixture(PHOTOMETRIC_RGB, 3, 8, {});
  tiled.tiled = true;
  // Six samples, two of them extra: the kind check refuses it as not RGB with samples per pixel 5.
  TiffFileFixture twoExtra = Fixture(PHOTOMETRIC_SEPARATED, 5, 8, Sequence(30));
  twoExtra.extraSamples = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED};
  twoExtra.samplesPerPixel = 6;
  // Inks other than cyan, magenta, yellow and black were read as those.
  TiffFileFixture multiInk = Fixture(PHOTOMETRIC_SEPARATED, 4, 8, Sequence(24));
  // A separated file with ink set 2 is refused, with or without alpha, and the message names the
  // ink set.
  multiInk.inkSet = INKSET_MULTIINK;
  TiffFileFixture multiInkAlpha = Fixture(PHOTOMETRIC_SEPARATED, 5, 8, Sequence(30));
  multiInkAlpha.extraSamples = {EXTRASAMPLE_UNASSALPHA};
  multiInkAlpha.inkSet = INKSET_MULTIINK;
  return {
      {"SeparatedOtherInks", multiInk, kImgTiffKind, "Error reading %s (separated image with ink set 2, not CMYK). "},
      {"SeparatedOtherInksWithAlpha", multiInkAlpha, kImgTiffKind,
       "Error reading %s (separated image with ink set 2, not CMYK). "},
      {"RgbFourSamplesWithoutExtra", Fixture(PHOTOMETRIC_RGB, 4, 8, Sequence(24)), kImgTiffKind,
       "Error reading %s (4 not 3 samples per pixel. 8 bps). "},
      {"Rgb16WithAlpha",
       [] {
         // Built in a lambda that is called at once, so the fixture can have its extra sample set
         // inside the braced case list.
         TiffFileFixture s = Fixture(PHOTOMETRIC_RGB, 4, 16, Sequence(48));
         s.extraSamples = {2};
         return s;
       }(),
       kImgTiffKind, "Error reading %s (4 not 3 samples per pixel. 16 bps). "},
      {"Grey16", Fixture(PHOTOMETRIC_MINISBLACK, 1, 16, Sequence(12)), kImgTiffKind,
       "Error reading %s (Tiff is not RGB 1. 16 bps). "},
      {"Grey4", Fixture(PHOTOMETRIC_MINISBLACK, 1, 4, Sequence(2)), kImgTiffKind,
       "Error reading %s (Tiff is not RGB 1. 4 bps). "},
      {"CmykTwoExtra", twoExtra, kImgTiffKind, "Error reading %s (Tiff is not RGB 5. 8 bps). "},
      {"Rgb4Bit", Fixture(PHOTOMETRIC_RGB, 3, 4, Sequence(10)), kImgTiffRead,
       "Error reading %s (neither 8 bits per sample nor 16 bit RGB). "},
      {"RgbSeparatePlanes", rgbPlanes, kImgTiffRead, "Error reading %s (separate planes). "},
      {"Rgb16SeparatePlanes", rgb16Planes, kImgTiffRead,
       "Error reading %s (separate planes and not 8 bits per sample). "},
      {"CmykSeparatePlanes", cmykPlanes, kImgTiffRead, "Error reading %s (separate planes). "},
      {"LabSeparatePlanes", labPlanes, kImgTiffRead, "Error reading %s (separate planes). "},
      {"RgbAlphaSeparatePlanes", rgbaPlanes, kImgTiffRead, "Error reading %s (separate planes). "},
      {"Tiled", tiled, kImgTiffRead, "Can't read image %s (it is tiled). "},
  };
}

// Extra samples that leave fewer colour channels than the kind has: the file would have its alpha
// taken from beyond the line, or an extra sample read as a colour.
TiffFileFixture WithExtra(uint16_t photometric, uint16_t spp, uint16_t bps, std::vector<uint16_t> extra) {
  // Gives 3 x 2 pixels of spp * bps / 8 bytes each; for example, RGB at 16 bits gives 36 bytes.
  TiffFileFixture fixture = Fixture(photometric, spp, bps, Sequence(3 * 2 * spp * bps / 8));
  fixture.extraSamples = std::move(extra);
  // A zero colour map is present so the palette case gets past the colour-map check and reaches
  // the extra-sample check.
  if (photometric == PHOTOMETRIC_PALETTE) fixture.colorMap.assign(768, 0);
  return fixture;
}

// Samples other than unsigned integers would be read as such: a wrong picture with status 0.
TiffFileFixture WithFormat(uint16_t photometric, uint16_t spp, uint16_t bps, uint16_t format) {
  // Gives the same sample count as WithExtra, changing only the sample format, so the format is
  // the one reason for the refusal.
  TiffFileFixture fixture = Fixture(photometric, spp, bps, Sequence(3 * 2 * spp * bps / 8));
  fixture.sampleFormat = format;
  return fixture;
}

// Refusals worked out from the sample layout: extra samples that leave too few colour channels,
// and sample formats other than unsigned integer.
std::vector<RefusalCase> SampleRefusalCases() {
  // Shared text: 3 samples minus 1 extra leaves 2 colour channels, while RGB (photometric 2) needs
  // 3.
  const char* const rgbTwo =
      "Error reading %s (3 samples per pixel with 1 extra samples leave 2 color channels; photometric 2 needs 3). ";
  TiffFileFixture rgbPlanesExtra = WithExtra(PHOTOMETRIC_RGB, 3, 8, {EXTRASAMPLE_UNASSALPHA});
  // Separate planes alone give the read refusal, but this case must still get the extra-sample
  // text and the kind status, so that check comes before the plane check.
  rgbPlanesExtra.planar = PLANARCONFIG_SEPARATE;
  return {
      {"Rgb8ThreeSamplesOneExtra", WithExtra(PHOTOMETRIC_RGB, 3, 8, {EXTRASAMPLE_UNASSALPHA}), kImgTiffKind, rgbTwo},
      {"Rgb16ThreeSamplesOneExtra", WithExtra(PHOTOMETRIC_RGB, 3, 16, {EXTRASAMPLE_ASSOCALPHA}), kImgTiffKind, rgbTwo},
      {"RgbSeparatePlanesOneExtra", rgbPlanesExtra, kImgTiffKind, rgbTwo},
      {"RgbFourSamplesTwoExtra", WithExtra(PHOTOMETRIC_RGB, 4, 8, {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}),
       kImgTiffKind,
       "Error reading %s (4 samples per pixel with 2 extra samples leave 2 color channels; photometric 2 needs 3). "},
      {"GreyOneSampleOneExtra", WithExtra(PHOTOMETRIC_MINISBLACK, 1, 8, {EXTRASAMPLE_UNSPECIFIED}), kImgTiffKind,
       "Error reading %s (1 samples per pixel with 1 extra samples leave 0 color channels; photometric 1 needs 1). "},
      {"PaletteOneSampleOneExtra", WithExtra(PHOTOMETRIC_PALETTE, 1, 8, {EXTRASAMPLE_UNASSALPHA}), kImgTiffKind,
       "Error reading %s (1 samples per pixel with 1 extra samples leave 0 color channels; photometric 3 needs 1). "},
      {"CmykFourSamplesOneExtra", WithExtra(PHOTOMETRIC_SEPARATED, 4, 8, {EXTRASAMPLE_UNASSALPHA}), kImgTiffKind,
       "Error reading %s (4 samples per pixel with 1 extra samples leave 3 color channels; photometric 5 needs 4). "},
      {"LabThreeSamplesOneExtra", WithExtra(PHOTOMETRIC_CIELAB, 3, 8, {EXTRASAMPLE_ASSOCALPHA}), kImgTiffKind,
       "Error reading %s (3 samples per pixel with 1 extra samples leave 2 color channels; photometric 8 needs 3). "},
      {"SignedInteger8", WithFormat(PHOTOMETRIC_RGB, 3, 8, SAMPLEFORMAT_INT), kImgTiffKind,
       "Error reading %s (signed integer samples of 8 bits, sample format 2; only unsigned integer samples are "
       "read). "},
      {"SignedGrey8", WithFormat(PHOTOMETRIC_MINISBLACK, 1, 8, SAMPLEFORMAT_INT), kImgTiffKind,
       "Error reading %s (signed integer samples of 8 bits, sample format 2; only unsigned integer samples are "
       "read). "},
      {"HalfFloat16", WithFormat(PHOTOMETRIC_RGB, 3, 16, SAMPLEFORMAT_IEEEFP), kImgTiffKind,
       "Error reading %s (floating-point samples of 16 bits, sample format 3; only unsigned integer samples are "
       "read). "},
      {"Float32", WithFormat(PHOTOMETRIC_RGB, 3, 32, SAMPLEFORMAT_IEEEFP), kImgTiffKind,
       "Error reading %s (floating-point samples of 32 bits, sample format 3; only unsigned integer samples are "
       "read). "},
      {"Untyped8", WithFormat(PHOTOMETRIC_RGB, 3, 8, SAMPLEFORMAT_VOID), kImgTiffKind,
       "Error reading %s (untyped samples of 8 bits, sample format 4; only unsigned integer samples are read). "},
      {"ComplexInteger32", WithFormat(PHOTOMETRIC_MINISBLACK, 1, 32, SAMPLEFORMAT_COMPLEXINT), kImgTiffKind,
       "Error reading %s (complex signed integer samples of 32 bits, sample format 5; only unsigned integer samples "
       "are read). "},
  };
}

class TiffReaderRefusalTest : public TiffReaderTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each refusal must give its status and exact text, leave the record without pixel memory, and
// leave no libtiff text pending for the next load.
TEST_P(TiffReaderRefusalTest, RefusesBeforeAnyPixelMemoryWithItsText) {
  const RefusalCase& c = GetParam();
  TestImage image;
  EXPECT_EQ(LoadFixture(c.fixture, image), c.status);
  // The message's %s is replaced by the file path before the comparison.
  EXPECT_EQ(LastError(io), Format(c.message, path.string()));
  EXPECT_EQ(image->pData, nullptr);
  EXPECT_EQ(tiffErrorPending, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffReaderRefusalTest, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });
// The same test on the second case list, under its own prefix, so names need only be unique within
// each list.
INSTANTIATE_TEST_SUITE_P(Samples, TiffReaderRefusalTest, ::testing::ValuesIn(SampleRefusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- resolution ----

struct ResolutionCase {
  const char* name;
  // std::nullopt stands for a field left out of the file, as the case names show.
  std::optional<uint16_t> unit;
  std::optional<float> x, y;
  int32_t expectedUnit;
  float expectedX, expectedY;  // 0.0 is what the reset leaves
};

class TiffReaderResolutionTest : public TiffReaderTest, public ::testing::WithParamInterface<ResolutionCase> {};

// Writes an RGB file with the case's resolution fields and checks the unit and values the record
// reports.
TEST_P(TiffReaderResolutionTest, MapsTheUnitAndKeepsValuesOnlyWhenBothAreGiven) {
  const ResolutionCase& c = GetParam();
  TiffFileFixture fixture = Fixture(PHOTOMETRIC_RGB, 3, 8, Sequence(18));
  fixture.resolutionUnit = c.unit;
  fixture.xResolution = c.x;
  fixture.yResolution = c.y;
  TestImage image;
  ASSERT_EQ(LoadFixture(fixture, image), kImgOk) << LastError(io);
  EXPECT_EQ(image->info.ResolutionUnit, c.expectedUnit);
  EXPECT_FLOAT_EQ(image->info.ResolutionX, c.expectedX);
  EXPECT_FLOAT_EQ(image->info.ResolutionY, c.expectedY);
}

// Mapping shown by the cases: inch gives 1, centimetre 2 and no unit 0. With the unit field
// missing, values above 1 count as inch; values of exactly 1, or no values at all, give the
// undefined unit.
INSTANTIATE_TEST_SUITE_P(
    Units, TiffReaderResolutionTest,
    ::testing::Values(ResolutionCase{"NoUnitAbove1", std::nullopt, 300.0f, 300.0f, 1, 300.0f, 300.0f},
                      ResolutionCase{"NoUnitExactly1", std::nullopt, 1.0f, 1.0f, kResolutionUndefined, 1.0f, 1.0f},
                      ResolutionCase{"NoUnitNoValues", std::nullopt, std::nullopt, std::nullopt, kResolutionUndefined,
                                     0, 0},
                      ResolutionCase{"InchWithoutValues", uint16_t{RESUNIT_INCH}, std::nullopt, std::nullopt, 1, 0, 0},
                      ResolutionCase{"Inch", uint16_t{RESUNIT_INCH}, 240.0f, 180.0f, 1, 240.0f, 180.0f},
                      ResolutionCase{"Centimetre", uint16_t{RESUNIT_CENTIMETER}, 118.11f, 118.11f, 2, 118.11f, 118.11f},
                      ResolutionCase{"None", uint16_t{RESUNIT_NONE}, 72.0f, 72.0f, 0, 72.0f, 72.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ICC profile, metadata ----

TEST_F(TiffReaderTest, CopiesTheEmbeddedProfileIntoTheInputSlot) {
  // The profile comes from an installed package; if it is not found, the assert fails the test.
  const auto icc = testing_support::TestDataFile("libgs-common", "usr/share/color/icc/ghostscript/default_cmyk.icc");
  ASSERT_FALSE(icc.empty());
  const std::string bytes = testing_support::ReadFileBytes(icc);
  TiffFileFixture fixture = Fixture(PHOTOMETRIC_SEPARATED, 4, 8, Sequence(24));
  fixture.iccProfile.assign(bytes.begin(), bytes.end());
  // LZW is combined with the profile so that the pixel check also covers a compressed CMYK file
  // that carries a profile.
  fixture.compression = COMPRESSION_LZW;
  TestImage image;
  ASSERT_EQ(LoadFixture(fixture, image), kImgOk) << LastError(io);
  EXPECT_EQ(image->colorOrder, KO_CMYK);
  EXPECT_EQ(Pixels(image, 4), Sequence(24));
  // The whole profile is copied byte for byte into the input slot; the output slot stays empty.
  ASSERT_EQ(image->info.inIccProfileDataSize, static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(std::memcmp(image->info.pInIccProfileData, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(image->info.outIccProfileDataSize, 0);
}

// Loads the same image twice into the same path: a description with the full marker sets the
// enhanced flag, and a shorter string that begins the same way does not.
TEST_F(TiffReaderTest, ProductMarkerInTheDescriptionMarksTheImageAsEnhanced) {
  TiffFileFixture fixture = Fixture(PHOTOMETRIC_RGB, 3, 8, Sequence(18));
  fixture.description = "QuilMo 2.0";
  TestImage marked;
  ASSERT_EQ(LoadFixture(fixture, marked), kImgOk) << LastError(io);
  EXPECT_EQ(marked->info.alreadyEnhanced, 1);
  fixture.description = "Quilm";
  TestImage plain;
  ASSERT_EQ(LoadFixture(fixture, plain), kImgOk) << LastError(io);
  EXPECT_EQ(plain->info.alreadyEnhanced, 0);
}

// ---- failures with libtiff's own text ----

TEST_F(TiffReaderTest, MissingFileGivesOpenFailureWithLibtiffText) {
  // Opening a file that does not exist must return the open-failure status with the reader's
  // prefix and then libtiff's own text.
  TestImage image;
  const auto missing = dir / "missing.tif";
  EXPECT_EQ(Load(missing, image), kImgSourceOpenFailed);
  const std::string prefix = "Error loading tiff image " + missing.string() + " ";
  const std::string message = LastError(io);
  ASSERT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
  // The appended text comes from libtiff and the system, so only a fragment of it is checked.
  EXPECT_NE(message.find("No such file"), std::string::npos) << message;
  // Appending the libtiff text also clears it, so it cannot leak into a later message.
  EXPECT_EQ(tiffErrorPending, 0);
}

// A 4 x 4, 8-bit, single-sample, uncompressed strip file built from TIFF tags: width 256, length
// 257, bits 258, compression 259, photometric 262, strip offset 273, samples 277, rows per strip
// 278, byte count 279 and planar layout 284. Type 3 is SHORT and 4 is LONG. Tests change entries
// [4], [5] and [6] by index.
std::vector<IfdEntry> GreyStripEntries(uint32_t stripOffset) {
  return {{256, 3, 4},           {257, 3, 4}, {258, 3, 8}, {259, 3, 1},  {262, 3, 1},
          {273, 4, stripOffset}, {277, 3, 1}, {278, 3, 4}, {279, 4, 16}, {284, 3, 1}};
}

TEST_F(TiffReaderTest, HandMadeGreyFileLoads) {
  // The hand-made layout itself is sound: with its strip in place it loads.
  const std::string header = HandMadeTiff(GreyStripEntries(0));
  // Two passes: the file built without a strip gives the header-and-directory size, which becomes
  // the strip offset, so the 16 strip bytes sit right after the directory.
  testing_support::WriteFileBytes(
      path, HandMadeTiff(GreyStripEntries(static_cast<uint32_t>(header.size())), std::string(16, '\x21')));
  TestImage image;
  ASSERT_EQ(Load(path, image), kImgOk) << LastError(io);
  // Every strip byte is 0x21, so the last pixel, at row 3 and column 3, shows that the whole strip
  // was read.
  EXPECT_EQ(image.At(3, 3), 0x21);
}

// TiffHoldsMoreImages follows the first directory's next-directory offset; it must say yes only
// for a real second directory, and no for a broken or looping offset, a file that is not TIFF, or
// a missing file.
TEST_F(TiffReaderTest, TellsWhetherAFileHoldsMoreThanOneImage) {
  const std::string directoryOnly = HandMadeTiff(GreyStripEntries(0));
  const std::string onePage =
      HandMadeTiff(GreyStripEntries(static_cast<uint32_t>(directoryOnly.size())), std::string(16, '\x21'));
  // The next-directory offset is the last four bytes of the directory, which the file without a
  // strip ends with.
  const size_t nextOffsetAt = directoryOnly.size() - 4;  // the directory's last field
  // Writes the offset least significant byte first, the same byte order in which the hand-made
  // file stores it.
  const auto withNext = [&](uint32_t next) {
    std::string bytes = onePage;
    for (int i = 0; i < 4; ++i) bytes[nextOffsetAt + i] = static_cast<char>((next >> (8 * i)) & 0xFF);
    return bytes;
  };
  // A second directory, a copy of the first (same strip, no next one), after the strip.
  const std::string twoPages =
      withNext(static_cast<uint32_t>(onePage.size())) + onePage.substr(8, directoryOnly.size() - 8);
  // Offset 8 is the first directory, just after the 8-byte TIFF header, so it points back to
  // itself; 1 << 20 points far past the end of these small files.
  const struct {
    const char* what;
    std::string bytes;
    bool more;
  } cases[] = {
      {"one image", onePage, false},
      {"two images", twoPages, true},
      {"next directory beyond the end", withNext(1u << 20), false},
      {"next directory loops back to the first", withNext(8), false},
      {"not a TIFF", "\xFF\xD8\xFF\xE0 a JPEG start", false},
  };
  // The same path is written over for each case, and the case name goes into any failure.
  for (const auto& c : cases) {
    testing_support::WriteFileBytes(path, c.bytes);
    EXPECT_EQ(ImgfileIO::TiffHoldsMoreImages(Utf8ToUtf16(path.string()).c_str()), c.more) << c.what;
  }
  EXPECT_FALSE(ImgfileIO::TiffHoldsMoreImages(Utf8ToUtf16((dir / "absent.tif").string()).c_str()));
  // Checks that probing, including the failed probes, leaves no libtiff text pending.
  EXPECT_EQ(tiffErrorPending, 0) << "no libtiff text is left for the next message";

  // The reader takes the first image of the two.
  testing_support::WriteFileBytes(path, twoPages);
  // The two-page file loads like the one-page file: the reader takes the first directory.
  TestImage image;
  ASSERT_EQ(Load(path, image), kImgOk) << LastError(io);
  EXPECT_EQ(image.At(3, 3), 0x21);
}

// Either result passes, but if the file loads, the pixels must be the raw indices as grey values.
TEST_F(TiffReaderTest, PaletteWithoutColorMapNeverDecodesThroughUndefinedMaps) {
  // libtiff reads an 8-bit palette file without a colour map as BlackIsZero; the indices come through
  // as grey values, never through maps that nothing filled.
  std::vector<IfdEntry> entries = GreyStripEntries(0);
  // Entry 4 is photometric (262); the file is otherwise the grey strip file with no colour map.
  entries[4].value = PHOTOMETRIC_PALETTE;
  const std::string header = HandMadeTiff(entries);
  entries[5].value = static_cast<uint32_t>(header.size());
  std::string strip(16, '\0');
  // Strip bytes are i * 16, so the pixel at row 1 and column 1 (index 5) must be 80.
  for (int i = 0; i < 16; ++i) strip[i] = static_cast<char>(i * 16);
  testing_support::WriteFileBytes(path, HandMadeTiff(entries, strip));
  TestImage image;
  const int status = Load(path, image);
  // If the file is refused, it must be the kind status with the missing colour-map text.
  if (status != kImgOk) {
    EXPECT_EQ(status, kImgTiffKind);
    EXPECT_EQ(LastError(io), Format("Error reading %s (palette image without color map). ", path.string()));
    return;
  }
  EXPECT_EQ(image->colorOrder, KO_Gray);
  EXPECT_EQ(image.At(1, 1), 5 * 16);
}

TEST_F(TiffReaderTest, UnreadableRowFailsTheLoadWithLibtiffText) {
  // The strip lies beyond the end of the file: libtiff cannot read row 0.
  testing_support::WriteFileBytes(path, HandMadeTiff(GreyStripEntries(100000)));
  TestImage image;
  EXPECT_EQ(Load(path, image), kImgTiffRead);
  const std::string prefix = Format("Error reading %s (row 0 cannot be read). ", path.string());
  const std::string message = LastError(io);
  ASSERT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
  // The reader's own text ends the prefix; libtiff's text must follow it.
  EXPECT_GT(message.size(), prefix.size()) << "libtiff's own text is appended";
  EXPECT_EQ(tiffErrorPending, 0);
}

// Without tag 277 the load fails with the read status and a fixed text that carries no file name.
TEST_F(TiffReaderTest, MissingSamplesPerPixelIsReported) {
  std::vector<IfdEntry> entries = GreyStripEntries(0);
  // Entry 6 of GreyStripEntries is tag 277.
  entries.erase(entries.begin() + 6);  // SamplesPerPixel
  testing_support::WriteFileBytes(path, HandMadeTiff(entries, std::string(16, 'x')));
  TestImage image;
  EXPECT_EQ(Load(path, image), kImgTiffRead);
  EXPECT_EQ(LastError(io), "Can't get samplesperpixel tag 277. ");
}

// Text left by an earlier libtiff error must be dropped when a new load starts, not appended to
// the tiled refusal.
TEST_F(TiffReaderTest, AnEarlierLibtiffErrorNeverReachesAnotherImagesMessage) {
  RaiseTiffError("stale text of %s", "another image");
  ASSERT_EQ(tiffErrorPending, 1);
  TiffFileFixture tiled = Fixture(PHOTOMETRIC_RGB, 3, 8, {});
  tiled.tiled = true;
  TestImage image;
  EXPECT_EQ(LoadFixture(tiled, image), kImgTiffRead);
  EXPECT_EQ(LastError(io), Format("Can't read image %s (it is tiled). ", path.string()));
}

// The handler keeps only the latest text, cut to fit its buffer with room for the terminator;
// BeginTiffOperation clears both the text and the pending flag.
TEST(TiffErrorState, HandlerKeepsTheLastTextCutTo1023Bytes) {
  RaiseTiffError("first %d", 1);
  // 3000 bytes are more than the buffer holds, so the stored text is cut to its size minus one.
  RaiseTiffError("%s", std::string(3000, 'e').c_str());
  EXPECT_EQ(tiffErrorPending, 1);
  EXPECT_EQ(std::strlen(tiffErrorText), kTiffErrorTextSize - 1);
  BeginTiffOperation();
  EXPECT_EQ(tiffErrorPending, 0);
  EXPECT_EQ(tiffErrorText[0], 0);
}

TEST(TiffErrorState, AppendedTextStopsWhereTheMessageIsFull) {
  char16_t message[kMessageCapacity];
  std::fill(message, message + kMessageCapacity - 1, u'm');
  // The terminator at capacity - 4 leaves room for three more units plus a new terminator.
  message[kMessageCapacity - 4] = 0;  // 1,020 units used
  RaiseTiffError("%s", "libtiff text");
  // Only "lib" fits; the result stays terminated at the last unit, and the pending flag is cleared
  // even though the text was cut.
  AppendPendingTiffError(message, kMessageCapacity);
  EXPECT_EQ(tiffErrorPending, 0);
  EXPECT_EQ(message[kMessageCapacity - 1], 0);
  EXPECT_EQ(std::u16string(message + kMessageCapacity - 4), u"lib");
  // Nothing pending: the message stays as it is.
  AppendPendingTiffError(message, kMessageCapacity);
  EXPECT_EQ(std::u16string(message + kMessageCapacity - 4), u"lib");
}

// ---- real files ----

const char* const kGoImage = "golang-golang-x-image-dev";
// Directories inside the test-data packages; the file names below are relative to them.
const char* const kGoImageDir = "usr/share/gocode/src/golang.org/x/image/testdata/";
const char* const kRustTiff = "librust-tiff-dev";
const char* const kRustTiffDir = "usr/share/cargo/registry/tiff-*/tests/";
const char* const kSkimage = "python3-skimage";
const char* const kSkimageDir = "usr/lib/python3/dist-packages/skimage/data/";

// Reads files from installed packages through the test-data lookup. The path found is kept in
// `realPath` so that messages that contain the file name can be compared.
class TiffRealFileTest : public TiffReaderTest {
 protected:
  // Loads a cached file; false (and the test failed by the caller) when it is missing.
  bool LoadReal(const char* package, const std::string& relative, TestImage& image, int* status) {
    // An empty path means the file was not found; the test is then failed through the macro below.
    realPath = testing_support::TestDataFile(package, relative);
    if (realPath.empty()) return false;
    *status = Load(realPath, image);
    return true;
  }
  std::filesystem::path realPath;
};

// Because it uses ASSERT_TRUE, a missing file ends the test at once; the macro can only be used in
// a function that returns void.
#define LOAD_REAL_OR_FAIL(package, relative, image, status) ASSERT_TRUE(LoadReal(package, relative, image, &status))

// The uncompressed file is the reference; the compressed and strip-64 versions of the same picture
// must give identical RGB bytes, and the 16-bit version must be within one step of it.
TEST_F(TiffRealFileTest, StripsCompressionsAndBitDepthsOfOnePictureAgree) {
  TestImage reference;
  int status = 0;
  LOAD_REAL_OR_FAIL(kGoImage, std::string(kGoImageDir) + "video-001-uncompressed.tiff", reference, status);
  ASSERT_EQ(status, kImgOk) << LastError(io);
  EXPECT_EQ(reference->width, 150u);
  EXPECT_EQ(reference->height, 103u);
  EXPECT_EQ(reference->info.ResolutionUnit, 1);
  const std::vector<uint8_t> expected = Pixels(reference, 3);
  // More than 100 distinct byte values show that the reference is a real picture, not a blank one.
  EXPECT_GT(std::set<uint8_t>(expected.begin(), expected.end()).size(), 100u);
  for (const char* name : {"video-001.tiff", "video-001-strip-64.tiff"}) {
    TestImage image;
    LOAD_REAL_OR_FAIL(kGoImage, std::string(kGoImageDir) + name, image, status);
    ASSERT_EQ(status, kImgOk) << name << ": " << LastError(io);
    EXPECT_EQ(image->colorOrder, KO_RGB);
    EXPECT_EQ(Pixels(image, 3), expected) << name;
    // These files write the resolution-unit field as none, which maps to 0, while the uncompressed
    // file maps to 1.
    EXPECT_EQ(image->info.ResolutionUnit, 0) << name << " says its resolution has no unit";
  }
  // The 16-bit version holds the same picture: its high bytes are within one step of the 8-bit one.
  TestImage wide;
  LOAD_REAL_OR_FAIL(kGoImage, std::string(kGoImageDir) + "video-001-16bit.tiff", wide, status);
  ASSERT_EQ(status, kImgOk) << LastError(io);
  const std::vector<uint8_t> high = Pixels(wide, 3);
  ASSERT_EQ(high.size(), expected.size());
  // The 16-bit high bytes may differ from the 8-bit version by rounding, so a difference of up to
  // 1 per byte is allowed.
  for (size_t i = 0; i < high.size(); ++i) ASSERT_LE(std::abs(high[i] - expected[i]), 1) << "byte " << i;
}

TEST_F(TiffRealFileTest, GreyAndPaletteFilesLoad) {
  TestImage grey;
  int status = 0;
  LOAD_REAL_OR_FAIL(kGoImage, std::string(kGoImageDir) + "video-001-gray.tiff", grey, status);
  ASSERT_EQ(status, kImgOk) << LastError(io);
  EXPECT_EQ(grey->colorOrder, KO_Gray);
  EXPECT_EQ(grey->width, 150u);
  TestImage palette;
  LOAD_REAL_OR_FAIL(kGoImage, std::string(kGoImageDir) + "video-001-paletted.tiff", palette, status);
  ASSERT_EQ(status, kImgOk) << LastError(io);
  EXPECT_EQ(palette->colorOrder, KO_RGB);
  EXPECT_EQ(palette->height, 103u);
  // A palette picture of the same scene: close to the true colours on average.
  TestImage reference;
  LOAD_REAL_OR_FAIL(kGoImage, std::string(kGoImageDir) + "video-001.tiff", reference, status);
  // The palette version is compared byte by byte with the RGB version of the same picture.
  const std::vector<uint8_t> a = Pixels(palette, 3), b = Pixels(reference, 3);
  double difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference += std::abs(a[i] - b[i]);
  // The mean absolute difference per byte must stay below 16, which allows for the palette's
  // quantisation error.
  EXPECT_LT(difference / a.size(), 16.0);
}

// A real tiled file must get the same refusal and text as the hand-made one, with no pixel memory.
TEST_F(TiffRealFileTest, TiledFileIsRefusedWithItsMessage) {
  TestImage image;
  int status = 0;
  LOAD_REAL_OR_FAIL(kGoImage, std::string(kGoImageDir) + "video-001-tile-64x64.tiff", image, status);
  EXPECT_EQ(status, kImgTiffRead);
  EXPECT_EQ(LastError(io), Format("Can't read image %s (it is tiled). ", realPath.string()));
  EXPECT_EQ(image->pData, nullptr);
}

TEST_F(TiffRealFileTest, OneBitFilesOfEveryCompressionAreRefusedAsKind) {
  for (const char* name : {"bw-uncompressed.tiff", "bw-packbits.tiff", "bw-deflate.tiff", "bw-gopher_ccittGroup3.tiff",
                           "bw-gopher_ccittGroup4.tiff"}) {
    TestImage image;
    int status = 0;
    LOAD_REAL_OR_FAIL(kGoImage, std::string(kGoImageDir) + name, image, status);
    EXPECT_EQ(status, kImgTiffKind) << name;
    // 1-bit files are refused by the kind check for every compression, before decoding; the text
    // shows photometric 0 and 1 bit per sample.
    EXPECT_EQ(LastError(io), Format("Error reading %s (Tiff is not RGB 0. 1 bps). ", realPath.string()));
  }
}

// Real RGBA files must give an alpha plane. A file without a rows-per-strip field must decode the
// same as one with it, colour and alpha alike.
TEST_F(TiffRealFileTest, RgbaFilesGiveAnAlphaPlane) {
  TestImage plain, noRowsPerStrip;
  int status = 0;
  LOAD_REAL_OR_FAIL(kGoImage, std::string(kGoImageDir) + "no_compress.tiff", plain, status);
  ASSERT_EQ(status, kImgOk) << LastError(io);
  EXPECT_EQ(plain->info.hasAlpha, 1);
  // The alpha plane has one byte per pixel: 16 x 15.
  EXPECT_EQ(plain->info.alphaDataSize, 16u * 15u);
  LOAD_REAL_OR_FAIL(kGoImage, std::string(kGoImageDir) + "no_rps.tiff", noRowsPerStrip, status);
  ASSERT_EQ(status, kImgOk) << LastError(io);
  EXPECT_EQ(Pixels(noRowsPerStrip, 3), Pixels(plain, 3));
  EXPECT_EQ(std::memcmp(noRowsPerStrip->info.pAlphaData, plain->info.pAlphaData, 16 * 15), 0);

  TestImage transparent;
  LOAD_REAL_OR_FAIL(kRustTiff, std::string(kRustTiffDir) + "benches/Transparency-lzw.tif", transparent, status);
  ASSERT_EQ(status, kImgOk) << LastError(io);
  EXPECT_EQ(transparent->width, 300u);
  // Unit 2 is centimetre; 28.35 pixels per centimetre is about 72 per inch.
  EXPECT_EQ(transparent->info.ResolutionUnit, 2);
  EXPECT_NEAR(transparent->info.ResolutionX, 28.35f, 0.01f);
  const uint8_t* alpha = transparent->info.pAlphaData;
  ASSERT_EQ(transparent->info.alphaDataSize, 300u * 300u);
  const std::set<uint8_t> values(alpha, alpha + 300 * 300);
  // Both 0 and 255 must appear, so the alpha is really read and not filled with a single value.
  EXPECT_TRUE(values.count(0) && values.count(255)) << "both transparent and opaque pixels";
}

// Larger real LZW photos: the dimensions must be right, and more than 200 distinct byte values
// show that real content was decoded.
TEST_F(TiffRealFileTest, KodakLzwPhotosLoad) {
  for (const char* name : {"benches/kodim02-lzw.tif", "benches/kodim07-lzw.tif"}) {
    TestImage image;
    int status = 0;
    LOAD_REAL_OR_FAIL(kRustTiff, std::string(kRustTiffDir) + name, image, status);
    ASSERT_EQ(status, kImgOk) << name << ": " << LastError(io);
    EXPECT_EQ(image->width, 768u);
    EXPECT_EQ(image->height, 512u);
    EXPECT_EQ(image->colorOrder, KO_RGB);
    const std::vector<uint8_t> pixels = Pixels(image, 3);
    EXPECT_GT(std::set<uint8_t>(pixels.begin(), pixels.end()).size(), 200u) << name;
  }
}

// A real 16-bit grey file must get the same refusal as the hand-made Grey16 case; the two files
// without samples per pixel get the missing-tag text, in both byte orders.
TEST_F(TiffRealFileTest, SixteenBitGreyIsRefused) {
  TestImage image;
  int status = 0;
  LOAD_REAL_OR_FAIL(kGoImage, std::string(kGoImageDir) + "video-001-gray-16bit.tiff", image, status);
  EXPECT_EQ(status, kImgTiffKind);
  EXPECT_EQ(LastError(io), Format("Error reading %s (Tiff is not RGB 1. 16 bps). ", realPath.string()));
  // These two carry no SamplesPerPixel field, in either byte order.
  for (const char* name : {"chessboard_GRAY_U16.tif", "chessboard_GRAY_U16B.tif"}) {
    TestImage chessboard;
    LOAD_REAL_OR_FAIL(kSkimage, std::string(kSkimageDir) + name, chessboard, status);
    // The missing field is reported before the bit depth is checked, so the read status is
    // expected here, not the kind status.
    EXPECT_EQ(status, kImgTiffRead) << name;
    EXPECT_EQ(LastError(io), "Can't get samplesperpixel tag 277. ") << name;
  }
}

// The loaded image must match the first directory as read by the tests' own TIFF reader, and the
// probe must report more than one image.
TEST_F(TiffRealFileTest, MultiPageFileGivesItsFirstImage) {
  TestImage image;
  int status = 0;
  LOAD_REAL_OR_FAIL(kSkimage, std::string(kSkimageDir) + "multipage.tif", image, status);
  ASSERT_EQ(status, kImgOk) << LastError(io);
  // The tests' own reader gives the directory count and the first image's samples, which are
  // compared with the loader's result.
  const TiffContents first = ReadTiff(realPath);
  EXPECT_GE(first.directories, 2u);
  EXPECT_TRUE(ImgfileIO::TiffHoldsMoreImages(Utf8ToUtf16(realPath.string()).c_str()));
  EXPECT_EQ(image->width, first.width);
  EXPECT_EQ(image->height, first.height);
  // One byte per pixel, because the first image's samples are 8-bit grey.
  EXPECT_EQ(Pixels(image, 1), first.samples);

  TestImage rgb64;
  LOAD_REAL_OR_FAIL(kSkimage, std::string(kSkimageDir) + "multipage_rgb.tif", rgb64, status);
  // Its samples are 64-bit floating-point numbers, which the message names.
  EXPECT_EQ(status, kImgTiffKind);
  EXPECT_EQ(LastError(io), Format("Error reading %s (floating-point samples of 64 bits, sample format 3; only unsigned "
                                  "integer samples are read). ",
                                  realPath.string()));
}

}  // namespace
