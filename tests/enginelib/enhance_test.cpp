// The enhancement call: switches, results, analysis record, threads, statistics and error texts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numeric>

#include "engine/analysis_record.h"
#include "enginelib/engine_test_support.h"

using engine_test::Engine;
using engine_test::FillScene;
using engine_test::Image;
using engine_test::MeanAbsDifference;

namespace {

// Mean of each channel over the image.
std::array<double, 3> Means(Image& image) {
  // n is the pixel count as a double, so each mean is an exact average; for example, 64 x 64 gives
  // n = 4096.
  std::array<double, 3> sum{0, 0, 0};
  for (uint32_t y = 0; y < image->height; ++y)
    for (uint32_t x = 0; x < image->width; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += image.Pixel(x, y, 3)[c];
  const double n = static_cast<double>(image->width) * image->height;
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// Multiplies the channels in place: a colour cast, or with equal factors an under-exposure.
void Scale(Image& image, double r, double g, double b) {
  // Each byte is multiplied by its channel's factor and rounded to nearest. All factors used are
  // at most 1, so products stay within a byte; for example, 200 x 0.6 gives 120.
  const double f[3] = {r, g, b};
  for (uint32_t y = 0; y < image->height; ++y)
    for (uint32_t x = 0; x < image->width; ++x)
      for (int c = 0; c < 3; ++c) {
        uint8_t* p = image.Pixel(x, y, 3) + c;
        *p = static_cast<uint8_t>(std::lround(*p * f[c]));
      }
}

}  // namespace

TEST(EngineEnhance, FillsResultsOfAnEnhancedImage) {
  Engine engine;
  Image image(320, 240, KO_RGB, 3);
  FillScene(image);
  // Darkening every channel to 60% gives the engine an under-exposed image to brighten, which the
  // brightness and contrast checks below rely on.
  Scale(image, 0.6, 0.6, 0.6);
  ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0);
  const ImageResults& r = image->results;
  EXPECT_EQ(r.ieApplied, 1);
  EXPECT_EQ(r.localShpApplied, 1);
  EXPECT_EQ(r.globalShpApplied, 0);  // shpglobalstrength is 0 by default
  EXPECT_EQ(r.nrApplied, 0);         // NoiseRedMode is 0 by default
  EXPECT_EQ(r.rerApplied, 0);
  EXPECT_EQ(r.fdApplied, 0);
  EXPECT_EQ(r.numFaces, 0u);
  EXPECT_EQ(r.numRedEyesDetected, 0u);
  EXPECT_EQ(r.resizeApplied, 0);
  EXPECT_GT(r.brightnessCorrStrength, 0.05);  // the image was brightened
  EXPECT_GT(r.contrastCorrStrength, 0.3);
  // With no evidence for any orientation, the four are expected to be equally likely.
  for (double likelihood : r.orientationLikelihood) EXPECT_DOUBLE_EQ(likelihood, 0.25);
  EXPECT_EQ(r.roiTop, 0);
  EXPECT_EQ(r.roiLeft, 0);
  // The region of interest is the whole image, with inclusive edges: row 239 and column 319.
  EXPECT_EQ(r.roiBottom, 239);
  EXPECT_EQ(r.roiRight, 319);
  EXPECT_GT(r.processingTime, 0.0);
  EXPECT_EQ(r.resizeFactorX, 1.0);
  EXPECT_EQ(r.inputProfileApplied, 0);
  EXPECT_EQ(r.cmsError, 0);
  // A description is expected even though no profile is embedded.
  EXPECT_STRNE(r.inputProfileDescription, "");
  EXPECT_EQ(image->colorOrder, KO_RGB);
}

TEST(EngineEnhance, RepairsUnderExposureAndColourCast) {
  Image original(320, 240, KO_RGB, 3);
  FillScene(original);
  // The undamaged scene is the reference. Each case measures its distance from it before and after
  // enhancement.
  const std::vector<uint8_t> reference = original.Pixels(3);
  struct Case {
    const char* name;
    double r, g, b;
  } cases[] = {{"under-exposed", 0.55, 0.55, 0.55}, {"warm cast", 1.0, 0.85, 0.65}, {"cool cast", 0.7, 0.85, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine([](ParameterSet& p) { p.SHPmode = 0; });
    Image image(320, 240, KO_RGB, 3);
    FillScene(image);
    Scale(image, c.r, c.g, c.b);
    const double before = MeanAbsDifference(image.Pixels(3), reference);
    ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0);
    const double after = MeanAbsDifference(image.Pixels(3), reference);
    // The engine must remove more than 40% of the damage, measured as mean absolute byte
    // difference.
    EXPECT_LT(after, before * 0.6) << "before " << before << " after " << after;
  }
}

TEST(EngineEnhance, LeavesPixelsAloneWhenSwitchedOffOrAlreadyEnhanced) {
  struct Case {
    const char* name;
    int enhancemode;
    int16_t alreadyEnhanced;
  } cases[] = {{"Enhancemode 0", 0, 0}, {"alreadyEnhanced", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine([&](ParameterSet& p) { p.Enhancemode = c.enhancemode; });
    Image image(64, 48, KO_RGB, 3);
    FillScene(image);
    Scale(image, 0.5, 0.6, 0.7);
    image->info.alreadyEnhanced = c.alreadyEnhanced;
    const std::vector<uint8_t> before = image.Pixels(3);
    ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0);
    // Not one byte may change in either case, though the cast would otherwise invite correction.
    EXPECT_EQ(image.Pixels(3), before);
    EXPECT_EQ(image->results.ieApplied, 0);
    EXPECT_EQ(image->results.localShpApplied, 0);
    EXPECT_EQ(image->results.brightnessCorrStrength, 0.0);
    EXPECT_NE(image->pAnalysis, nullptr);  // the analysis is still made
  }
}

TEST(EngineEnhance, KeepsTheBytesAfterEachLine) {
  Engine engine;
  Image image(50, 20, KO_RGB, 3);  // 150 bytes of pixels in 160-byte lines
  FillScene(image);
  // Pixel(50, y) points at byte 150, the first padding byte. The 10 bytes up to 160 are marked
  // 0xAB and must come back unchanged.
  for (uint32_t y = 0; y < 20; ++y) std::memset(image.Pixel(50, y, 3), 0xAB, image->bpl - 150);
  ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t i = 150; i < image->bpl; ++i) ASSERT_EQ(image->pData[y * image->bpl + i], 0xAB);
}

TEST(EngineEnhance, GivesTheSameResultForAnyThreadCount) {
  // Each run builds its own engine with the given thread count, which the Engine helper sets in
  // QUILMO_THREADS while creating it.
  auto run = [](int threads, bool noiseReduction) {
    Engine engine(
        [&](ParameterSet& p) {
          p.NoiseRedMode = noiseReduction ? 1 : 0;
          p.shpglobalstrength = 0.5f;
        },
        threads);
    // Neither 257 nor 301 divides evenly by 3 or 8, so work cannot be split into equal parts.
    Image image(257, 301, KO_RGB, 3);
    FillScene(image);
    Scale(image, 0.8, 0.7, 0.6);
    EXPECT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0);
    return image.Pixels(3);
  };
  for (bool nr : {false, true}) {
    const std::vector<uint8_t> one = run(1, nr);
    // Results must be byte-identical for 1, 3 and 8 threads, with and without noise reduction.
    EXPECT_EQ(run(3, nr), one);
    EXPECT_EQ(run(8, nr), one);
  }
}

TEST(EngineEnhance, AnalysisRecordHoldsTheImageStatistics) {
  // Enhancement is off, so the statistics describe the pixels exactly as written.
  Engine engine([](ParameterSet& p) { p.Enhancemode = 0; });
  Image image(64, 64, KO_RGB, 3);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = image.Pixel(x, y, 3);
      // Red is 200 in the left half and 100 in the right, so its mean is 150. Since every value
      // lies 50 from the mean, its standard deviation is 50.
      p[0] = x < 32 ? 200 : 100;  // red
      p[1] = 50;
      p[2] = 10;
    }
  ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0);
  ASSERT_NE(image->pAnalysis, nullptr);
  const auto* a = static_cast<const AnalysisRecord*>(image->pAnalysis);
  // The record keeps the channel statistics in blue, green, red order.
  EXPECT_NEAR(a->bgrmeans[0], 10.0, 0.01);   // blue
  EXPECT_NEAR(a->bgrmeans[1], 50.0, 0.01);   // green
  EXPECT_NEAR(a->bgrmeans[2], 150.0, 0.01);  // red
  EXPECT_NEAR(a->bgrsigmas[2], 50.0, 0.01);
  EXPECT_EQ(a->bgrmins[2], 100.0f);
  EXPECT_EQ(a->bgrmaxs[2], 200.0f);
  EXPECT_GT(a->xyzmeans[1], 0.0f);
  EXPECT_GT(a->satmean, 0.8f);
  // The 33 sector weights are expected to form a distribution summing to one.
  const float sectors = std::accumulate(a->secthist, a->secthist + 33, 0.0f);
  EXPECT_NEAR(sectors, 1.0f, 1e-4);
  EXPECT_GE(a->sectmaxix, 1);  // orange-red hues: the first sectors
  EXPECT_LE(a->sectmaxix, 3);
  ASSERT_NE(a->pClassRecord, nullptr);
  // A strongly coloured image must get no monochrome class value.
  EXPECT_EQ(a->pClassRecord->classValues[CL_Monochrome1], 0.0f);
  EXPECT_EQ(a->zclass, 0);
}

TEST(EngineEnhance, DetectsMonochromeImagesAndAppliesTheTone) {
  auto run = [](double tone) {
    Engine engine([&](ParameterSet& p) {
      p.MonochromeToneR = tone;
      p.MonochromeToneB = -tone;
      p.SHPmode = 0;
    });
    // Image declares a destructor and holds a unique_ptr, so it has neither a usable copy nor an
    // implicit move. Returning it through a unique_ptr is how it leaves the lambda.
    auto image = std::make_unique<Image>(64, 64, KO_RGB, 3);
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        uint8_t* p = image->Pixel(x, y, 3);
        // x * 4 gives 0 to 252, equal in all three channels, so the picture is a grey ramp.
        p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 4);
      }
    EXPECT_EQ(EngineEnhanceImage(engine.handle, image->get()), 0);
    return image;
  };
  auto neutral = run(0.0);
  EXPECT_EQ((*neutral)->results.isMonochrome, 1);
  const uint8_t* mid = neutral->Pixel(32, 10, 3);
  // With no tone, the middle pixel (x 32, value 128) must stay neutral, with red equal to blue.
  EXPECT_EQ(mid[0], mid[2]);
  auto toned = run(0.2);
  const uint8_t* tonedMid = toned->Pixel(32, 10, 3);
  // A tone of 0.2, added to red and subtracted from blue, must push red more than 10 levels above
  // blue.
  EXPECT_GT(tonedMid[0], tonedMid[2] + 10);
}

TEST(EngineEnhance, ReducesNoiseWhenAskedAndReportsIt) {
  Engine engine([](ParameterSet& p) {
    p.NoiseRedMode = 1;
    p.SHPmode = 0;
    p.nrstrength = 0.8f;
  });
  Image image(128, 128, KO_RGB, 3);
  uint32_t seed = 7;
  for (uint32_t y = 0; y < 128; ++y)
    for (uint32_t x = 0; x < 128; ++x) {
      uint8_t* p = image.Pixel(x, y, 3);
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        // The left half sits around 60 and the right around 190. Each byte moves by -6 to +6, and
        // red is raised by 20 so the picture is not grey.
        p[c] = static_cast<uint8_t>((x < 64 ? 60 : 190) + static_cast<int>((seed >> 24) % 13) - 6 + (c == 0 ? 20 : 0));
      }
    }
  // Sums green steps between neighbours in columns 0 to 59, away from the edge at column 64, so
  // only noise counts.
  auto roughness = [&] {
    double sum = 0;
    for (uint32_t y = 0; y < 128; ++y)
      for (uint32_t x = 1; x < 60; ++x) sum += std::abs(image.Pixel(x, y, 3)[1] - image.Pixel(x - 1, y, 3)[1]);
    return sum;
  };
  const double before = roughness();
  ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0);
  EXPECT_EQ(image->results.nrApplied, 1);
  EXPECT_GT(image->results.noiseStrength, 1.0);
  // Noise reduction must remove over 30% of that roughness.
  EXPECT_LT(roughness(), before * 0.7);
  // The edge between the two halves stays sharp.
  EXPECT_GT(image.Pixel(64, 60, 3)[1] - image.Pixel(63, 60, 3)[1], 80);
}

TEST(EngineEnhance, RecognisesGraphicsAsArtificial) {
  Engine engine;
  Image image(96, 96, KO_RGB, 3);
  for (uint32_t y = 0; y < 96; ++y)
    for (uint32_t x = 0; x < 96; ++x) {
      uint8_t* p = image.Pixel(x, y, 3);
      // Four flat blocks of strong colour with hard edges make a picture with no photographic
      // texture.
      p[0] = x < 48 ? 240 : 20;
      p[1] = y < 48 ? 200 : 40;
      p[2] = 90;
    }
  const std::vector<uint8_t> before = image.Pixels(3);
  ASSERT_EQ(EngineEnhanceImage(engine.handle, image.get()), 0);
  EXPECT_EQ(image->results.isArtificial, 1);
  EXPECT_EQ(image->results.ieApplied, 0);  // SKIPmode 1 leaves graphics alone
  EXPECT_EQ(image.Pixels(3), before);
}

TEST(EngineEnhance, AppliesTheGlobalCorrections) {
  struct Case {
    const char* name;
    std::function<void(ParameterSet&)> change;
    int channel;
    int direction;
  } cases[] = {
      {"brightness", [](ParameterSet& p) { p.brightness = 0.5f; }, 1, +1},
      {"red", [](ParameterSet& p) { p.r = -0.3f; }, 0, -1},
      {"blue", [](ParameterSet& p) { p.b = 0.3f; }, 2, +1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // run captures nothing. The change is passed by reference into the engine lambda, and an empty
    // std::function, like the {} of the plain run, is skipped by the if.
    auto run = [](const std::function<void(ParameterSet&)>& change) {
      Engine engine([&](ParameterSet& p) {
        p.SHPmode = 0;
        if (change) change(p);
      });
      auto image = std::make_unique<Image>(64, 64, KO_RGB, 3);
      FillScene(*image);
      EXPECT_EQ(EngineEnhanceImage(engine.handle, image->get()), 0);
      return Means(*image);
    };
    const auto plain = run({});
    const auto changed = run(c.change);
    // Multiplying by direction turns each check into the same rule: the channel mean must move the
    // expected way by more than 3 levels.
    EXPECT_GT((changed[c.channel] - plain[c.channel]) * c.direction, 3.0);
  }
}

TEST(EngineEnhance, CountsStatisticsAndKeepsErrorsPerEngine) {
  Engine first, second;
  Image image(100, 50, KO_RGB, 3);
  FillScene(image);
  // The same image goes through the first engine twice, so its statistics count two images of 100
  // x 50 = 5000 pixels.
  ASSERT_EQ(EngineEnhanceImage(first.handle, image.get()), 0);
  ASSERT_EQ(EngineEnhanceImage(first.handle, image.get()), 0);
  ProcessingStatistics statistics;
  ASSERT_EQ(EngineGetStatistics(first.handle, &statistics), 0);
  EXPECT_EQ(statistics.numProcessedImages, 2);
  // The average size is counted in units of 2^20 pixels: 5000 / 1048576, about 0.0048.
  EXPECT_NEAR(statistics.averageImageSize, 5000.0 / 1048576.0, 1e-9);
  EXPECT_GT(statistics.totalProcessingTime, 0.0);
  EXPECT_NEAR(statistics.processingTimePerImage, statistics.totalProcessingTime / 2, 1e-12);
  EXPECT_GT(statistics.processingSpeed, 0.0);

  Image empty(10, 10, KO_RGB, 3);
  // A record without a pixel buffer must make the call fail with an error naming the missing
  // pixels.
  std::free(empty->pData);
  empty->pData = nullptr;
  EXPECT_LT(EngineEnhanceImage(second.handle, empty.get()), 0);
  EXPECT_NE(second.LastError().find("no pixels"), std::string::npos);
  // Errors are kept per engine: the failure on the second engine leaves the first with no error
  // text.
  EXPECT_EQ(first.LastError(), "");
  ASSERT_EQ(EngineGetStatistics(second.handle, &statistics), 0);
  // The failed call is not counted, and with no images the speed is reported as 0.
  EXPECT_EQ(statistics.numProcessedImages, 0);
  EXPECT_EQ(statistics.processingSpeed, 0.0);
}

TEST(EngineEnhance, RefusesLayoutsAndLinesItCannotRead) {
  Engine engine;
  Image planar(16, 16, KO_RGB, 3);
  // Only pixel-interleaved records are read, and the error text says so.
  planar->pixelLayout = KO_PlaneInterleaved;
  EXPECT_LT(EngineEnhanceImage(engine.handle, planar.get()), 0);
  EXPECT_NE(engine.LastError().find("pixel-interleaved"), std::string::npos);
  Image narrow(16, 16, KO_RGB, 3);
  narrow->bpl = 40;  // less than 16 x 3
  EXPECT_LT(EngineEnhanceImage(engine.handle, narrow.get()), 0);
  EXPECT_NE(engine.LastError().find("shorter"), std::string::npos);
  // A colour order outside the known constants must be refused.
  Image unknown(16, 16, 42, 3);
  EXPECT_LT(EngineEnhanceImage(engine.handle, unknown.get()), 0);
  // A null image and a null engine handle are both refused with a negative result.
  EXPECT_LT(EngineEnhanceImage(engine.handle, nullptr), 0);
  EXPECT_LT(EngineEnhanceImage(nullptr, planar.get()), 0);
}
