/*
 * Tests ParameterSet's built-in defaults, how CalcResizeFactor picks a factor from
 * ResizeFacDetMode and the crop rectangle, how CalcOutputSize turns that factor into a pixel size,
 * and what CopyFrom copies. Each test builds its own record. The resize tests call
 * CalcResizeFactor before CalcOutputSize, so the output size uses the factor just derived.
 */
#include "params/parameter_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

TEST(ParameterSet, BuiltInDefaults) {
  const ParameterSet p;
  EXPECT_EQ(p.brightness, 0.0f);
  EXPECT_EQ(p.brstrength, 0.5f);
  EXPECT_EQ(p.skintoneadjfac, 0.2f);
  EXPECT_EQ(p.skin.strength, 1.0f);
  EXPECT_EQ(p.veg.huerotation, 0.0f);
  EXPECT_EQ(p.Enhancemode, 1);
  EXPECT_EQ(p.NoiseRedMode, 0);
  EXPECT_EQ(p.AFFmode, 1);
  EXPECT_EQ(p.ResizePixSize, 1024u);
  EXPECT_EQ(p.ResizeFactor, 1.0);
  EXPECT_EQ(p.OutputProfilePath[0], 0);
  EXPECT_EQ(p.cropTop + p.cropLeft + p.cropBottom + p.cropRight, 0u);
  EXPECT_EQ(p.JpegComprQuality, 95);
  EXPECT_EQ(p.DPIResolutionSaveDefault, 72.0);
  EXPECT_EQ(p.DPIResolutionSaveMode, 0u);
  EXPECT_EQ(DefaultJpegQuality(), 95);
  EXPECT_EQ(DefaultDpiResolution(), 72.0);
  EXPECT_EQ(DefaultDpiSaveMode(), 0);
}

// One row of the resize table: the mode, pixel size and factor set before the call, the cropped
// image size, then the expected factor and output size.
struct ResizeCase {
  const char* name;
  uint32_t mode;
  uint32_t pixSize;
  double fileFactor;
  uint32_t width, height;
  double factor;
  uint32_t outWidth, outHeight;
};

class ResizeTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeTest, FactorAndOutputSize) {
  const auto& c = GetParam();
  ParameterSet p;
  p.ResizeFacDetMode = c.mode;
  p.ResizePixSize = c.pixSize;
  p.ResizeFactor = c.fileFactor;
  p.cropTop = 0;
  p.cropLeft = 0;
  // Crop bounds are inclusive, so bottom = height - 1 gives a crop of exactly height rows, e.g.
  // rows 0 to 2999 for 3000.
  p.cropBottom = c.height - 1;
  p.cropRight = c.width - 1;
  p.CalcResizeFactor();
  EXPECT_NEAR(p.ResizeFactor, c.factor, 1e-12);
  uint32_t w = 0, h = 0;
  p.CalcOutputSize(&w, &h);
  EXPECT_EQ(w, c.outWidth);
  EXPECT_EQ(h, c.outHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeTest,
    ::testing::Values(ResizeCase{"shorter_side", 1, 1024, 1.0, 4000, 3000, 1024.0 / 3000, 1365, 1024},
                      ResizeCase{"width", 2, 1024, 1.0, 4000, 3000, 0.256, 1024, 768},
                      ResizeCase{"height", 3, 1024, 1.0, 4000, 3000, 1024.0 / 3000, 1365, 1024},
                      ResizeCase{"square_uses_height", 1, 1024, 1.0, 1000, 1000, 1.024, 1024, 1024},
                      ResizeCase{"one_pixel_wide_resets_factor", 1, 1024, 0.3, 1, 500, 1.0, 1, 500},
                      ResizeCase{"mode0_keeps_factor_rounds_down", 0, 1024, 0.5, 1001, 1001, 0.5, 500, 500},
                      ResizeCase{"mode0_factor_zero", 0, 1024, 0.0, 640, 480, 0.0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A fresh record has every crop bound at zero, which makes a 1x1 crop. The output is then 1x1
// whatever w and h held, and mode 2 resets a factor of 0.25 to 1.0.
TEST(ParameterSet, FreshRecordGivesOneByOne) {
  ParameterSet p;
  uint32_t w = 7, h = 7;
  p.CalcOutputSize(&w, &h);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(h, 1u);
  p.ResizeFacDetMode = 2;
  p.ResizeFactor = 0.25;
  p.CalcResizeFactor();
  EXPECT_EQ(p.ResizeFactor, 1.0);
}

// For a huge, infinite, NaN or negative factor, the test expects each output dimension to read as
// negative when taken as int.
TEST(ParameterSet, HugeFactorsGiveASizeTheAllocationRefuses) {
  for (double factor : {1e30, std::numeric_limits<double>::infinity(), std::nan(""), -1e30}) {
    ParameterSet p;
    p.ResizeFactor = factor;
    p.cropRight = 999;
    p.cropBottom = 999;
    uint32_t w = 0, h = 0;
    p.CalcOutputSize(&w, &h);
    EXPECT_LT(static_cast<int>(w), 0) << factor;
    EXPECT_LT(static_cast<int>(h), 0) << factor;
  }
}

// With true, CopyFrom takes the enhancement fields but keeps the target's own ResizeOn, JPEG
// quality and output profile. With false it copies those too, and reserved2.
TEST(ParameterSet, CopyFromEnhancementOnlyStopsAtResize) {
  ParameterSet source;
  source.brightness = 0.75f;
  source.veg.strength = 0.1f;
  source.AFFmode = 9;
  source.ResizeOn = 1;
  source.JpegComprQuality = 50;
  // The sizeof of the UTF-16 literal includes its terminating zero, so the copied path ends
  // properly.
  std::memcpy(source.OutputProfilePath, u"/icc/out.icc", sizeof(u"/icc/out.icc"));
  source.reserved2 = 5;

  ParameterSet target;
  target.CopyFrom(source, true);
  EXPECT_EQ(target.brightness, 0.75f);
  EXPECT_EQ(target.veg.strength, 0.1f);
  EXPECT_EQ(target.AFFmode, 9);
  EXPECT_EQ(target.ResizeOn, 0);
  EXPECT_EQ(target.JpegComprQuality, 95);
  EXPECT_EQ(target.OutputProfilePath[0], 0);

  target.CopyFrom(source, false);
  EXPECT_EQ(target.ResizeOn, 1);
  EXPECT_EQ(target.JpegComprQuality, 50);
  EXPECT_EQ(std::u16string(target.OutputProfilePath), u"/icc/out.icc");
  EXPECT_EQ(target.reserved2, 5);
}

}  // namespace
