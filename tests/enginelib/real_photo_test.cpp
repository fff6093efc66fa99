// The automatic enhancement on real photographs (the data images of python3-skimage), degraded the
// way a camera gets it wrong: the repaired picture must come much closer to the original.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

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
  std::vector<uint8_t> Pixels() const {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < image->height; ++y) {
      const uint8_t* row = image->pData + static_cast<size_t>(y) * image->bpl;
      out.insert(out.end(), row, row + image->width * 3);
    }
    return out;
  }
  // Multiplies each channel in linear light: an exposure error or a colour cast.
  void Degrade(const double gain[3]) {
    for (uint32_t y = 0; y < image->height; ++y)
      for (uint32_t x = 0; x < image->width; ++x)
        for (int c = 0; c < 3; ++c) {
          uint8_t* p = image->pData + static_cast<size_t>(y) * image->bpl + 3 * x + c;
          *p = static_cast<uint8_t>(std::lround(255.0 * LinearToSrgb(SrgbToLinear(*p / 255.0) * gain[c])));
        }
  }
};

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
    const auto path = testing_support::TestDataFile("python3-skimage",
                                                    std::string("usr/lib/python3/dist-packages/skimage/data/") + c.file);
    if (path.empty()) GTEST_SKIP() << "python3-skimage not in the test-data cache";
    Photo photo;
    ASSERT_EQ(photo.io.LoadImageFile(Utf8ToUtf16(path.string()).c_str(), photo.image.get()), 0);
    ASSERT_EQ(photo.image->colorOrder, KO_RGB);
    const std::vector<uint8_t> original = photo.Pixels();
    photo.Degrade(c.gain);
    const double before = MeanAbsDifference(photo.Pixels(), original);
    engine_test::Engine engine;
    ASSERT_EQ(EngineEnhanceImage(engine.handle, photo.image.get()), 0) << engine.LastError();
    const double after = MeanAbsDifference(photo.Pixels(), original);
    EXPECT_LT(after, before * 0.5) << "before " << before << " after " << after;
    EXPECT_EQ(photo.image->results.ieApplied, 1);
  }
}
