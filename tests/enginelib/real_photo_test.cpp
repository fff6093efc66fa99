// The automatic enhancement on real photographs (the data images of python3-skimage and nature photos
// of mate-backgrounds), degraded the way a camera gets it wrong: the repaired picture must come closer
// to the original than the degraded one was, on ordinary scenes and on the kinds that are easy to
// mistake for a fault (a high-key scene, a pale low-contrast one, one dominated by a single colour).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "enginelib/engine_test_support.h"
#include "imagefile/image_record.h"
#include "imagefile/imgfile_io.h"
#include "support/test_support.h"

using engine_test::MeanAbsDifference;

namespace {

double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

struct Photo {
  ImgfileIO io;
  ImageRecord image{io};
  Photo() { io.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved); }
  uint8_t* At(uint32_t x, uint32_t y) { return image->pData + static_cast<size_t>(y) * image->bpl + 3 * x; }
  std::vector<uint8_t> Pixels() {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < image->height; ++y) out.insert(out.end(), At(0, y), At(0, y) + image->width * 3);
    return out;
  }
  // Shrinks the photo in place by averaging boxes of `factor` x `factor` pixels (keeps the test fast).
  void Shrink(uint32_t factor) {
    const uint32_t w = image->width / factor, h = image->height / factor;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          uint32_t sum = 0;
          for (uint32_t j = 0; j < factor; ++j)
            for (uint32_t i = 0; i < factor; ++i) sum += At(x * factor + i, y * factor + j)[c];
          At(x, y)[c] = static_cast<uint8_t>((sum + factor * factor / 2) / (factor * factor));
        }
    image->width = w;
    image->height = h;
  }
  // Multiplies each channel in linear light (an exposure error or a colour cast), then squeezes the
  // range to offset + scale * v (flat contrast).
  void Degrade(const double gain[3], double offset, double scale) {
    for (uint32_t y = 0; y < image->height; ++y)
      for (uint32_t x = 0; x < image->width; ++x)
        for (int c = 0; c < 3; ++c) {
          uint8_t* p = At(x, y) + c;
          const double v = offset + scale * LinearToSrgb(SrgbToLinear(*p / 255.0) * gain[c]);
          *p = static_cast<uint8_t>(std::lround(255.0 * v));
        }
  }
};

void ToLab(const uint8_t* p, double lab[3]) {
  double xyz[3];
  const double r = SrgbToLinear(p[0] / 255.0), g = SrgbToLinear(p[1] / 255.0), b = SrgbToLinear(p[2] / 255.0);
  xyz[0] = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  xyz[1] = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  xyz[2] = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  for (double& t : xyz) t = t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
  lab[0] = 116.0 * xyz[1] - 16.0;
  lab[1] = 500.0 * (xyz[0] - xyz[1]);
  lab[2] = 200.0 * (xyz[1] - xyz[2]);
}

// Mean colour difference (CIE 1976 Lab distance) of two pictures of the same size.
double MeanDeltaE(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); i += 3) {
    double la[3], lb[3];
    ToLab(&a[i], la);
    ToLab(&b[i], lb);
    sum += std::sqrt((la[0] - lb[0]) * (la[0] - lb[0]) + (la[1] - lb[1]) * (la[1] - lb[1]) +
                     (la[2] - lb[2]) * (la[2] - lb[2]));
  }
  return sum / (a.size() / 3);
}

}  // namespace

TEST(EngineRealPhotos, RepairsExposureAndCasts) {
  struct Case {
    const char* file;
    double gain[3];
  } cases[] = {{"astronaut.png", {0.35, 0.35, 0.35}},
               {"astronaut.png", {1.0, 0.8, 0.55}},
               {"coffee.png", {0.62, 0.84, 1.0}},
               {"motorcycle_left.png", {0.4, 0.35, 0.3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = testing_support::TestDataFile(
        "python3-skimage", std::string("usr/lib/python3/dist-packages/skimage/data/") + c.file);
    ASSERT_FALSE(path.empty()) << "python3-skimage is not in the test-data cache (scripts/testdata.sh)";
    Photo photo;
    ASSERT_EQ(photo.io.LoadImageFile(Utf8ToUtf16(path.string()).c_str(), photo.image.get()), 0);
    ASSERT_EQ(photo.image->colorOrder, KO_RGB);
    const std::vector<uint8_t> original = photo.Pixels();
    photo.Degrade(c.gain, 0.0, 1.0);
    const double before = MeanAbsDifference(photo.Pixels(), original);
    engine_test::Engine engine;
    ASSERT_EQ(EngineEnhanceImage(engine.handle, photo.image.get()), 0) << engine.LastError();
    const double after = MeanAbsDifference(photo.Pixels(), original);
    EXPECT_LT(after, before * 0.5) << "before " << before << " after " << after;
    EXPECT_EQ(photo.image->results.ieApplied, 1);
  }
}

// Each kind of fault on scenes of different kinds: the repair must end closer to the original than the
// degraded input by the measured margin (`ratio`: the largest share of the input's difference that may
// remain), and an untouched photo must stay close to itself (`ratio` then bounds the difference).
TEST(EngineRealPhotos, RepairsHoldAcrossKindsOfScene) {
  constexpr double kUnder[3] = {0.35, 0.35, 0.35}, kNone[3] = {1, 1, 1};
  constexpr double kWarm[3] = {1.0, 0.8, 0.55}, kCool[3] = {0.62, 0.84, 1.0};
  constexpr double kWarmUnder[3] = {0.35, 0.8 * 0.35, 0.55 * 0.35};
  struct Case {
    const char* package;
    const char* file;
    const char* scene;
    const double* gain;
    double offset, scale;  // flat contrast
    double ratio;
  } cases[] = {
      {"mate-backgrounds", "nature/Aqua.jpg", "high-key, under-exposed", kUnder, 0, 1, 0.15},
      {"mate-backgrounds", "nature/Aqua.jpg", "high-key, untouched", kNone, 0, 1, 3.2},
      {"mate-backgrounds", "nature/Wood.jpg", "pale, low contrast, untouched", kNone, 0, 1, 6.2},
      {"mate-backgrounds", "nature/Wood.jpg", "pale, low contrast, under-exposed", kUnder, 0, 1, 0.6},
      {"mate-backgrounds", "nature/Wood.jpg", "pale, low contrast, cool cast", kCool, 0, 1, 0.8},
      {"mate-backgrounds", "nature/GreenMeadow.jpg", "one dominant colour, warm cast", kWarm, 0, 1, 0.95},
      {"mate-backgrounds", "nature/GreenMeadow.jpg", "one dominant colour, untouched", kNone, 0, 1, 9.5},
      {"python3-skimage", "astronaut.png", "flat contrast", kNone, 0.2, 0.55, 0.1},
      {"python3-skimage", "rocket.jpg", "flat contrast", kNone, 0.2, 0.55, 0.5},
      {"python3-skimage", "coffee.png", "combined", kWarmUnder, 0.2, 0.55, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.scene);
    const std::string folder = std::string(c.package) == "python3-skimage"
                                   ? "usr/lib/python3/dist-packages/skimage/data/"
                                   : "usr/share/backgrounds/mate/";
    const auto path = testing_support::TestDataFile(c.package, folder + c.file);
    ASSERT_FALSE(path.empty()) << c.package << " is not in the test-data cache (scripts/testdata.sh)";
    Photo photo;
    ASSERT_EQ(photo.io.LoadImageFile(Utf8ToUtf16(path.string()).c_str(), photo.image.get()), 0);
    ASSERT_EQ(photo.image->colorOrder, KO_RGB);
    photo.Shrink(std::max<uint32_t>(1, std::max(photo.image->width, photo.image->height) / 400));
    const std::vector<uint8_t> original = photo.Pixels();
    photo.Degrade(c.gain, c.offset, c.scale);
    const std::vector<uint8_t> degraded = photo.Pixels();
    engine_test::Engine engine;
    ASSERT_EQ(EngineEnhanceImage(engine.handle, photo.image.get()), 0) << engine.LastError();
    const double before = MeanDeltaE(degraded, original), after = MeanDeltaE(photo.Pixels(), original);
    if (before == 0) {
      EXPECT_LT(after, c.ratio) << "the untouched photo changed by " << after;
    } else {
      EXPECT_LT(after, before * c.ratio) << "before " << before << " after " << after;
    }
  }
}

// The colour-cast strength keeps its meaning: none removes nothing of a cast, the default part of it,
// the highest strength all that the estimate finds, so each ends closer to the original than the one
// before on a photo whose cast shows on its whites.
TEST(EngineRealPhotos, CastStrengthScalesTheCorrection) {
  const auto path =
      testing_support::TestDataFile("python3-skimage", "usr/lib/python3/dist-packages/skimage/data/astronaut.png");
  ASSERT_FALSE(path.empty()) << "python3-skimage is not in the test-data cache (scripts/testdata.sh)";
  constexpr double kWarm[3] = {1.0, 0.8, 0.55};
  std::vector<double> distances;
  for (float strength : {0.0f, 0.5f, 1.0f}) {
    Photo photo;
    ASSERT_EQ(photo.io.LoadImageFile(Utf8ToUtf16(path.string()).c_str(), photo.image.get()), 0);
    const std::vector<uint8_t> original = photo.Pixels();
    photo.Degrade(kWarm, 0.0, 1.0);
    engine_test::Engine engine([&](ParameterSet& p) { p.ccstrength = strength; });
    ASSERT_EQ(EngineEnhanceImage(engine.handle, photo.image.get()), 0) << engine.LastError();
    distances.push_back(MeanDeltaE(photo.Pixels(), original));
  }
  EXPECT_GT(distances[0], distances[1] + 1.0);
  EXPECT_GT(distances[1], distances[2] + 0.5);
}
