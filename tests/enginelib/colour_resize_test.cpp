// Colour orders, colour management and the resize path of the engine.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <cstring>

#include "enginelib/engine_test_support.h"
#include "support/record_support.h"
#include "support/test_support.h"

using engine_test::Engine;
using engine_test::FillScene;
using engine_test::Image;

namespace {

// Parameters that change no pixel, so that only colour management or resampling acts.
void NoEnhancement(ParameterSet& p) { p.Enhancemode = 0; }

using testing_support::ProfileBytes;

// Copies the text into a zero-filled 32-byte block and hands the whole block to the engine as the
// output profile. At most 31 characters are copied, so the block always ends in a zero byte. The
// cases below expect the engine to read such text as a request for a built-in profile, whatever
// the letter case.
void Placeholder(Image& image, const char* text) {
  char block[32] = {0};
  std::strncpy(block, text, sizeof(block) - 1);
  image.SetOutputProfile(block, sizeof(block));
}

// Widens every line to four bytes per pixel, as the program does before a CMYK output.
void WidenToFour(Image& image) {
  // New lines are exactly four bytes per pixel, with no rounding up to sixteen. For the 8-pixel
  // images below, the old 32-byte lines and the new ones are the same length; for 16 pixels they
  // grow from 48 to 64 bytes.
  const uint32_t bpl = image->width * 4;
  auto* wide = static_cast<uint8_t*>(std::calloc(bpl, image->height));
  // Each old line, padding included, goes to the start of its new line. calloc left the rest zero,
  // so the engine sees the original three-byte pixels followed by zero bytes.
  for (uint32_t y = 0; y < image->height; ++y) std::memcpy(wide + y * bpl, image->pData + y * image->bpl, image->bpl);
  std::free(image->pData);
  image->pData = wide;
  image->bpl = bpl;
}

}  // namespace

// The BGR image holds the same colours as the RGB one, with the first and third bytes swapped.
// Default enhancement runs on both, and their results must be exact mirrors, so no step may treat
// the channel order differently.
TEST(EngineColour, BgrInputGivesTheMirrorOfRgbInput) {
  Engine engine;
  Image rgb(80, 60, KO_RGB, 3), bgr(80, 60, KO_BGR, 3);
  FillScene(rgb);
  for (uint32_t y = 0; y < 60; ++y)
    for (uint32_t x = 0; x < 80; ++x)
      for (int c = 0; c < 3; ++c) bgr.Pixel(x, y, 3)[c] = rgb.Pixel(x, y, 3)[2 - c];
  ASSERT_EQ(EngineEnhanceImage(engine.handle, rgb.get()), 0);
  ASSERT_EQ(EngineEnhanceImage(engine.handle, bgr.get()), 0);
  // The colour order of a BGR input is kept in the result rather than turned into RGB.
  EXPECT_EQ(bgr->colorOrder, KO_BGR);
  for (uint32_t y = 0; y < 60; ++y)
    for (uint32_t x = 0; x < 80; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(bgr.Pixel(x, y, 3)[c], rgb.Pixel(x, y, 3)[2 - c]);
}

TEST(EngineColour, GreyCmykAndLabInputsWithoutProfiles) {
  Engine engine(NoEnhancement);
  // Grey stays grey, one byte per pixel.
  Image grey(20, 4, KO_Gray, 3);
  for (uint32_t x = 0; x < 20; ++x) grey.Pixel(x, 1, 1)[0] = static_cast<uint8_t>(x * 12);
  ASSERT_EQ(EngineEnhanceImage(engine.handle, grey.get()), 0);
  EXPECT_EQ(grey->colorOrder, KO_Gray);
  EXPECT_EQ(grey->results.inputColorSpace, KO_Gray);
  // With no enhancement and no profile, grey values must pass through within one level.
  for (uint32_t x = 0; x < 20; ++x) EXPECT_NEAR(grey.Pixel(x, 1, 1)[0], x * 12, 1);
  // CMYK and Lab come back as RGB in the same buffer.
  Image cmyk(4, 1, KO_CMYK, 4);
  // The four pixels are: no ink, full cyan, full black, and magenta plus yellow. They fill the
  // single 16-byte line exactly.
  const uint8_t inks[4][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 255}, {0, 255, 255, 0}};
  std::memcpy(cmyk->pData, inks, sizeof(inks));
  ASSERT_EQ(EngineEnhanceImage(engine.handle, cmyk.get()), 0);
  EXPECT_EQ(cmyk->colorOrder, KO_RGB);
  EXPECT_EQ(cmyk->results.inputColorSpace, KO_CMYK);
  // Without a profile, pure inks must become exact RGB values: white, cyan, black and red. They
  // are read as three-byte pixels from the front of the same buffer that held four-byte ones.
  const uint8_t expected[4][3] = {{255, 255, 255}, {0, 255, 255}, {0, 0, 0}, {255, 0, 0}};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(cmyk.Pixel(i, 0, 3)[c], expected[i][c]) << i << " " << c;
  // The first Lab byte is lightness, and a and b sit at 128, the middle of their range. Both
  // pixels are therefore neutral and differ only in lightness.
  Image lab(2, 1, KO_Lab, 3);
  const uint8_t labPixels[2][3] = {{255, 128, 128}, {0, 128, 128}};  // white, black
  std::memcpy(lab->pData, labPixels, sizeof(labPixels));
  ASSERT_EQ(EngineEnhanceImage(engine.handle, lab.get()), 0);
  EXPECT_EQ(lab->colorOrder, KO_RGB);
  EXPECT_EQ(lab->results.inputColorSpace, KO_Lab);
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(lab.Pixel(0, 0, 3)[c], 250);
    EXPECT_LE(lab.Pixel(1, 0, 3)[c], 5);
  }
}

TEST(EngineColour, PlaceholdersAskForTheDefaultGreyCmykAndLab) {
  struct Case {
    const char* text;
    int32_t order;
    int bytes;
    // For white, grey gives 255, CMYK carries no ink so cyan and black are both 0, and Lab gives L
    // 255 with a neutral b of 128.
    uint8_t whiteFirst, whiteLast;  // first and last component of a white pixel
  } cases[] = {{"Use default Gray", KO_Gray, 1, 255, 255},
               {"use DEFAULT cmyk", KO_CMYK, 4, 0, 0},
               {"Use Lab", KO_Lab, 3, 255, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Engine engine(NoEnhancement);
    Image image(8, 2, KO_RGB, 3);
    // Both lines are set to 255, so every pixel is white before conversion.
    std::memset(image->pData, 255, image->bpl * 2);
    Placeholder(image, c.text);
    // Only a CMYK result needs four bytes per pixel, so only that case gets wider lines. Grey and
    // Lab results fit in the three-byte lines.
    if (c.bytes == 4) WidenToFour(image);
    ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0) << engine.LastError();
    EXPECT_EQ(image->colorOrder, c.order);
    EXPECT_EQ(image->results.outputProfileApplied, 1);
    EXPECT_EQ(image->results.cmsError, 0);
    EXPECT_NEAR(image.Pixel(7, 1, c.bytes)[0], c.whiteFirst, 1);
    EXPECT_NEAR(image.Pixel(7, 1, c.bytes)[c.bytes - 1], c.whiteLast, 1);
  }
}

TEST(EngineColour, CmykOutputNeedsFourBytesPerPixel) {
  Engine engine(NoEnhancement);
  // Lines are rounded up to 32 bytes, but 10 CMYK pixels need 40. The engine must refuse before
  // writing and name the problem in its error text.
  Image image(10, 2, KO_RGB, 3);  // 30 bytes of pixels in 32-byte lines
  Placeholder(image, "Use default CMYK");
  EXPECT_LT(EngineEnhanceImage(engine.handle, image.get()), 0);
  EXPECT_NE(engine.LastError().find("cannot hold"), std::string::npos) << engine.LastError();
}

TEST(EngineColour, ConvertsToACmykProfile) {
  // The test stops here when the profile file cannot be found.
  const auto path = testing_support::TestDataFile("libgs-common", "usr/share/color/icc/ghostscript/default_cmyk.icc");
  ASSERT_FALSE(path.empty());
  const std::string bytes = testing_support::ReadFileBytes(path);
  Engine engine(NoEnhancement);
  Image image(16, 4, KO_RGB, 3);
  for (uint32_t x = 0; x < 16; ++x) {
    uint8_t* p = image.Pixel(x, 0, 3);
    p[0] = 255;  // a red line; the others stay black
  }
  image.SetOutputProfile(bytes.data(), bytes.size());
  // Widening after setting the profile is fine, since the two touch different fields of the
  // record.
  WidenToFour(image);
  ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0) << engine.LastError();
  EXPECT_EQ(image->colorOrder, KO_CMYK);
  EXPECT_EQ(image->results.outputProfileApplied, 1);
  EXPECT_STRNE(image->results.outputProfileDescription, "");
  const uint8_t* red = image.Pixel(3, 0, 4);
  EXPECT_LT(red[0], 40);                    // little cyan
  EXPECT_GT(red[1], 180);                   // much magenta
  EXPECT_GT(red[2], 180);                   // and yellow
  EXPECT_GT(image.Pixel(3, 2, 4)[3], 150);  // black is mostly black ink
}

TEST(EngineColour, UsesTheEmbeddedProfileAndReportsBadOnes) {
  Engine engine(NoEnhancement);
  // An embedded sRGB profile changes (almost) nothing.
  Image image(32, 8, KO_RGB, 3);
  FillScene(image);
  // Keeps the pixels without line padding, to compare byte by byte after conversion.
  const std::vector<uint8_t> before = image.Pixels(3);
  const std::vector<uint8_t> srgb = ProfileBytes(cmsCreate_sRGBProfile());
  image.SetInputProfile(srgb.data(), srgb.size());
  ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0);
  EXPECT_EQ(image->results.inputProfileApplied, 1);
  EXPECT_EQ(image->results.cmsError, 0);
  const std::vector<uint8_t> after = image.Pixels(3);
  // Converting from an embedded sRGB profile should be close to identity, so each byte may move by
  // at most 2.
  for (size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(after[i], before[i], 2);
  // A grey profile does not fit RGB pixels, and garbage is no profile at all.
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  const std::vector<uint8_t> grey = ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  image.SetInputProfile(grey.data(), grey.size());
  const char garbage[] = "this is not an ICC profile at all, just some bytes";
  // The size includes the terminating zero of the string.
  image.SetOutputProfile(garbage, sizeof(garbage));
  // The call still succeeds: unusable profiles are reported in the results, not as a failed call.
  ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0);
  EXPECT_EQ(image->results.inputProfileApplied, 0);
  EXPECT_EQ(image->results.outputProfileApplied, 0);
  // Neither profile is applied and the pixels stay RGB. The problem shows only as this cmsError
  // value and a non-empty iccInfo text.
  EXPECT_EQ(image->results.cmsError, -3);
  EXPECT_EQ(image->colorOrder, KO_RGB);
  EXPECT_STRNE(image->results.iccInfo, "");
}

TEST(EngineResize, GivesTheSizeAndFactorsForEveryMode) {
  // Each mode runs on a fresh engine and must report the same size, factors and region, so only
  // the pixel arithmetic differs between modes.
  for (int32_t mode = 0; mode <= 4; ++mode) {
    SCOPED_TRACE(mode);
    Engine engine(NoEnhancement);
    Image input(400, 300, KO_RGB, 3), output(100, 75, KO_RGB, 3);
    for (uint32_t y = 0; y < 300; ++y)
      for (uint32_t x = 0; x < 400; ++x) std::memcpy(input.Pixel(x, y, 3), "\x50\x90\xC0", 3);
    ProcessingParams processing;
    EngineInitProcessingParams(&processing);
    processing.resizeMode = mode;
    // Crop edges are inclusive. Bottom 299 and right 399 select the whole 400 x 300 image, which
    // gives 100 / 400 = 0.25 on both axes.
    processing.cropBottom = 299;
    processing.cropRight = 399;
    ASSERT_EQ(EngineEnhanceResizeImage(engine.handle, input.get(), output.get(), &processing), 0);
    EXPECT_EQ(output->results.resizeApplied, 1);
    EXPECT_DOUBLE_EQ(output->results.resizeFactorX, 0.25);
    EXPECT_DOUBLE_EQ(output->results.resizeFactorY, 0.25);
    // The region is reported in output coordinates: the last of 75 rows is 74, and the last of 100
    // columns is 99.
    EXPECT_EQ(output->results.roiBottom, 74);
    EXPECT_EQ(output->results.roiRight, 99);
    EXPECT_NE(output->pAnalysis, nullptr);
    // A filter whose weights did not sum to one would shift this colour, so every output pixel is
    // checked for the exact input bytes.
    for (uint32_t y = 0; y < 75; ++y)
      for (uint32_t x = 0; x < 100; ++x) {
        const uint8_t* p = output.Pixel(x, y, 3);
        ASSERT_TRUE(p[0] == 0x50 && p[1] == 0x90 && p[2] == 0xC0) << x << "," << y;  // a flat colour stays flat
      }
  }
}

TEST(EngineResize, AveragesAreasAndKeepsEdgesWithLanczos) {
  Engine engine(NoEnhancement);
  // A one-pixel checkerboard halves into mid grey with the area average.
  Image checker(64, 64, KO_RGB, 3), half(32, 32, KO_RGB, 3);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) std::memset(checker.Pixel(x, y, 3), (x + y) % 2 ? 255 : 0, 3);
  ProcessingParams processing;
  EngineInitProcessingParams(&processing);
  processing.resizeMode = 3;
  // This crop covers the full 64 x 64 image. cropTop and cropLeft keep the values
  // EngineInitProcessingParams gave them, and the same holds for the second resize below.
  processing.cropBottom = processing.cropRight = 63;
  ASSERT_EQ(EngineEnhanceResizeImage(engine.handle, checker.get(), half.get(), &processing), 0);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) ASSERT_NEAR(half.Pixel(x, y, 3)[1], 128, 1);
  // Doubling a sharp vertical edge with Lanczos keeps it within two pixels.
  Image edge(32, 8, KO_RGB, 3), twice(64, 16, KO_RGB, 3);
  // Columns 16 to 31 are white and 0 to 15 stay black. The edge lies between columns 15 and 16,
  // which is near column 32 once doubled.
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 16; x < 32; ++x) std::memset(edge.Pixel(x, y, 3), 255, 3);
  processing.resizeMode = 1;
  processing.cropBottom = 7;
  processing.cropRight = 31;
  ASSERT_EQ(EngineEnhanceResizeImage(engine.handle, edge.get(), twice.get(), &processing), 0);
  EXPECT_LT(twice.Pixel(29, 8, 3)[0], 20);
  EXPECT_GT(twice.Pixel(34, 8, 3)[0], 235);
  EXPECT_DOUBLE_EQ(twice->results.resizeFactorX, 2.0);
}

TEST(EngineResize, ProcessesTheCropRectangleAndTheAlphaPlane) {
  Engine engine(NoEnhancement);
  // The output is four bytes per pixel, in lines of 48 bytes.
  Image input(40, 40, KO_RGB, 3), output(10, 10, KO_RGBA, 4);
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 40; ++x) std::memset(input.Pixel(x, y, 3), x >= 20 && y >= 20 ? 200 : 10, 3);
  // 1600 bytes is one alpha byte per input pixel (40 x 40). The output plane has 100, one per
  // output pixel.
  input->info.pAlphaData = static_cast<uint8_t*>(std::malloc(1600));
  std::memset(input->info.pAlphaData, 77, 1600);
  input->info.alphaDataSize = 1600;
  input->info.hasAlpha = 1;
  output->info.pAlphaData = static_cast<uint8_t*>(std::calloc(100, 1));
  output->info.alphaDataSize = 100;
  output->info.hasAlpha = 1;
  ProcessingParams processing;
  EngineInitProcessingParams(&processing);
  processing.cropTop = processing.cropLeft = 20;
  // Inclusive edges 20 to 39 give a 20 x 20 region. Halving it fills the 10 x 10 output, hence the
  // factor 0.5.
  processing.cropBottom = processing.cropRight = 39;
  ASSERT_EQ(EngineEnhanceResizeImage(engine.handle, input.get(), output.get(), &processing), 0);
  EXPECT_EQ(output->colorOrder, KO_RGBA);
  EXPECT_DOUBLE_EQ(output->results.resizeFactorX, 0.5);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 10; ++x) {
      const uint8_t* p = output.Pixel(x, y, 4);
      // Inside the crop every pixel is 200 and every alpha value 77. Both must arrive exactly: in
      // the fourth byte of each pixel and in the separate alpha plane.
      ASSERT_EQ(p[0], 200);
      ASSERT_EQ(p[3], 77);
      ASSERT_EQ(output->info.pAlphaData[y * 10 + x], 77);
    }
}

TEST(EngineResize, RefusesAnOutputThatIsTheInput) {
  Engine engine;
  Image image(8, 8, KO_RGB, 3);
  ProcessingParams processing;
  EngineInitProcessingParams(&processing);
  // The same record as input and output is refused both with processing parameters and with none,
  // and the engine leaves an error text.
  EXPECT_LT(EngineEnhanceResizeImage(engine.handle, image.get(), image.get(), &processing), 0);
  EXPECT_LT(EngineEnhanceResizeImage(engine.handle, image.get(), image.get(), nullptr), 0);
  EXPECT_NE(engine.LastError(), "");
}

TEST(EngineResize, HandlesImagesOfOneOrTwoPixels) {
  // Noise reduction and global sharpening are switched on, so that these filters also run on the
  // tiny images.
  Engine engine([](ParameterSet& p) {
    p.NoiseRedMode = 1;
    p.shpglobalstrength = 1.0f;
  });
  // Each of the four sizes is first enhanced in place, then resized up to 5 x 3 in every mode.
  for (uint32_t w : {1u, 2u})
    for (uint32_t h : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      Image image(w, h, KO_RGB, 3);
      std::memset(image->pData, 90, image->bpl * h);
      ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0) << engine.LastError();
      for (int32_t mode = 0; mode <= 4; ++mode) {
        Image input(w, h, KO_RGB, 3), output(5, 3, KO_RGB, 3);
        std::memset(input->pData, 90, input->bpl * h);
        ProcessingParams processing;
        EngineInitProcessingParams(&processing);
        processing.resizeMode = mode;
        // Inclusive crop edges h - 1 and w - 1 cover the whole small input.
        processing.cropBottom = h - 1;
        processing.cropRight = w - 1;
        ASSERT_EQ(EngineEnhanceResizeImage(engine.handle, input.get(), output.get(), &processing), 0);
        EXPECT_EQ(output->results.resizeApplied, 1);
      }
    }
}

namespace {

// Fills a 256 x 64 three-byte image with a fixed pseudo-random sequence.
void FillRandom(Image& image, uint32_t seed) {
  // The size is fixed at 256 x 64, whatever the record says; both callers pass images of exactly
  // that size.
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 256; ++x)
      for (int c = 0; c < 3; ++c) {
        // A 32-bit linear congruential step that wraps modulo 2^32. The top byte is used because
        // the low bits of such a generator cycle quickly. The same seed always gives the same
        // picture.
        seed = seed * 1664525u + 1013904223u;
        image.Pixel(x, y, 3)[c] = static_cast<uint8_t>(seed >> 24);
      }
}

// The same pixels through Little CMS directly; closes both profiles.
std::vector<uint8_t> ThroughLittleCms(cmsHPROFILE from, cmsHPROFILE to, cmsUInt32Number format,
                                      const std::vector<uint8_t>& source) {
  // Perceptual intent with black-point compensation is the setting the engine is compared against.
  // The same pixel format serves both sides, and the Little CMS cache is switched off.
  cmsHTRANSFORM transform = cmsCreateTransform(from, format, to, format, INTENT_PERCEPTUAL,
                                               cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION);
  std::vector<uint8_t> expected(source.size());
  // The pixel count is the byte count divided by three, which fits the three-byte formats the
  // callers pass.
  cmsDoTransform(transform, source.data(), expected.data(), static_cast<cmsUInt32Number>(source.size() / 3));
  cmsDeleteTransform(transform);
  // Both profiles are closed here, so callers must pass handles opened just for this call.
  cmsCloseProfile(from);
  cmsCloseProfile(to);
  return expected;
}

// The largest difference of two byte images, and the first pixel (byte index) where it stands.
int WorstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t* at) {
  int worst = 0;
  *at = 0;
  // at is rounded down to the first byte of its pixel. For example, a worst difference at byte 7
  // reports byte 6, so Triple can print the whole pixel.
  for (size_t i = 0; i < a.size(); ++i) {
    // The bytes are promoted to int before subtracting, so the difference can be negative and abs
    // gives its size.
    const int d = std::abs(a[i] - b[i]);
    if (d > worst) {
      worst = d;
      *at = i - i % 3;
    }
  }
  return worst;
}

// Formats the three bytes starting at index at, for failure messages.
std::string Triple(const std::vector<uint8_t>& v, size_t at) {
  return std::to_string(v[at]) + "," + std::to_string(v[at + 1]) + "," + std::to_string(v[at + 2]);
}

cmsHPROFILE OpenProfile(const std::string& bytes) {
  // Little CMS returns a null handle when the bytes are not a profile.
  return cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
}

}  // namespace

TEST(EngineColour, ConvertsAnEmbeddedProfileLikeLittleCms) {
  const auto path =
      testing_support::TestDataFile("icc-profiles-free", "usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  ASSERT_FALSE(path.empty());
  const std::string bytes = testing_support::ReadFileBytes(path);
  Engine engine(NoEnhancement);
  // A BGR image makes the conversion follow the channel order too; the reference uses TYPE_BGR_8
  // for the same reason.
  Image image(256, 64, KO_BGR, 3);
  FillRandom(image, 99);
  const std::vector<uint8_t> source = image.Pixels(3);
  image.SetInputProfile(bytes.data(), bytes.size());
  ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0);
  EXPECT_EQ(image->results.inputProfileApplied, 1);
  EXPECT_EQ(image->colorOrder, KO_BGR);
  const std::vector<uint8_t> expected =
      ThroughLittleCms(OpenProfile(bytes), cmsCreate_sRGBProfile(), TYPE_BGR_8, source);
  const std::vector<uint8_t> result = image.Pixels(3);
  size_t at = 0;
  // On failure, this prints the source, the engine's result and the reference at the worst pixel.
  EXPECT_LE(WorstDifference(result, expected, &at), 2)
      << Triple(source, at) << " -> " << Triple(result, at) << " vs " << Triple(expected, at);
}

TEST(EngineColour, ConvertsToAnOutputProfileLikeLittleCms) {
  const auto path =
      testing_support::TestDataFile("icc-profiles-free", "usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  ASSERT_FALSE(path.empty());
  const std::string bytes = testing_support::ReadFileBytes(path);
  Engine engine(NoEnhancement);
  Image image(256, 64, KO_RGB, 3);
  FillRandom(image, 5);
  const std::vector<uint8_t> source = image.Pixels(3);
  image.SetOutputProfile(bytes.data(), bytes.size());
  ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0);
  EXPECT_EQ(image->results.outputProfileApplied, 1);
  EXPECT_EQ(image->colorOrder, KO_RGB);
  const std::vector<uint8_t> expected =
      ThroughLittleCms(cmsCreate_sRGBProfile(), OpenProfile(bytes), TYPE_RGB_8, source);
  size_t at = 0;
  EXPECT_LE(WorstDifference(image.Pixels(3), expected, &at), 2);
}
