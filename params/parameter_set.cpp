/*
 * Builds, copies and sizes the parameter record. The constructor gives every field its built-in
 * value. CopyFrom copies either the enhancement run alone or the whole record. The two resize
 * methods derive the output size from the inclusive crop rectangle. CalcOutputSize only reads
 * ResizeFactor, so CalcResizeFactor must run first whenever the factor is to follow ResizePixSize.
 */
#include "params/parameter_set.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

int32_t DefaultJpegQuality() { return 95; }
double DefaultDpiResolution() { return 72.0; }
int32_t DefaultDpiSaveMode() { return 0; }

namespace {

// All four adjustments are 0 and the strength is 1; the constructor gives this same group to skin,
// sky and vegetation.
constexpr ColorGroup kDefaultColorGroup{0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

// Scales one side of the output image, truncating toward zero to a 32-bit integer. The allocation
// takes the result as a signed int and refuses a negative one, so a product outside the 32-bit range
// (a huge, infinite or NaN factor from the parameter file) comes out as UINT32_MAX, which reads as -1.
uint32_t ScaleSide(double factor, uint32_t side) {
  // The 0.49 lifts a fraction of .51 or more past the next integer before the cast truncates. For
  // side 1000, factor 2/3 gives 667.16, so 667; factor 1/3 gives 333.82, so 333; factor 0.5 on
  // side 1001 gives 500.99, so 500.
  const double scaled = 0.49 + factor * static_cast<double>(side);
  // These bounds admit exactly the doubles whose truncation fits in int32. 2147483647.9 truncates
  // to INT32_MAX and -2147483648.9 truncates to INT32_MIN.
  if (std::isnan(scaled) || scaled >= 2147483648.0 || scaled <= -2147483649.0)
    return std::numeric_limits<uint32_t>::max();
  // A negative in-range result keeps its bit pattern as unsigned, so -1 becomes UINT32_MAX, the
  // same value as the out-of-range case.
  return static_cast<uint32_t>(static_cast<int32_t>(scaled));
}

}  // namespace

ParameterSet::ParameterSet() {
  brightness = contrast = b = g = r = saturation = 0.0f;
  shpglobalstrength = 0.0f;
  brstrength = ccstrength = shplocalstrength = nrstrength = nrmonostrength = 0.5f;
  gastrength = rerstrength = fdstrength = eyestrength = 0.5f;
  shadowfac = highlightfac = colorfac = 0.5f;
  skintoneadjfac = 0.2f;
  addflashfac = 0.5f;
  skin = sky = veg = kDefaultColorGroup;
  Enhancemode = 1;
  RERmode = 1;
  SHPmode = 1;
  NoiseRedMode = 0;
  SKIPmode = 1;
  FDmode = 1;
  GAmode = 0;
  ProcessingSequence = 0;
  WFmode = 0;
  AFFmode = 1;
  ResizeOn = 0;
  ResizeFacDetMode = 0;
  ResizePixSize = 1024;
  ResizeFactor = 1.0;
  OutputProfileMode = 0;
  std::memset(OutputProfilePath, 0, sizeof(OutputProfilePath));
  ResizeMode = 0;
  cropTop = cropLeft = cropBottom = cropRight = 0;
  WriteResultFiles = 0;
  JpegComprQuality = DefaultJpegQuality();
  DPIResolutionSaveDefault = DefaultDpiResolution();
  DPIResolutionSaveMode = static_cast<uint32_t>(DefaultDpiSaveMode());
  MonochromeToneB = MonochromeToneG = MonochromeToneR = 0.0;
  reserved1 = 0.0f;
  reserved2 = 0;
}

// The header's layout asserts pin brightness at 0 and ResizeOn at 0xB8. The memcpy therefore moves
// 184 bytes: 21 floats, three 20-byte colour groups and ten modes. Any field placed before
// ResizeOn joins the enhancement copy.
void ParameterSet::CopyFrom(const ParameterSet& source, bool enhancementOnly) {
  // The enhancement fields are one contiguous run from `brightness` through `AFFmode`.
  std::memcpy(&brightness, &source.brightness, offsetof(ParameterSet, ResizeOn));
  if (enhancementOnly) return;
  ResizeOn = source.ResizeOn;
  ResizeFacDetMode = source.ResizeFacDetMode;
  ResizeFactor = source.ResizeFactor;
  ResizePixSize = source.ResizePixSize;
  OutputProfileMode = source.OutputProfileMode;
  // At most 1023 units are copied and a terminator is always written. A longer or unterminated
  // source path is cut at 1023 units and still ends in 0.
  size_t i = 0;
  for (; i + 1 < std::size(OutputProfilePath) && source.OutputProfilePath[i] != 0; ++i)
    OutputProfilePath[i] = source.OutputProfilePath[i];
  OutputProfilePath[i] = 0;
  ResizeMode = source.ResizeMode;
  cropTop = source.cropTop;
  cropLeft = source.cropLeft;
  cropBottom = source.cropBottom;
  cropRight = source.cropRight;
  WriteResultFiles = source.WriteResultFiles;
  JpegComprQuality = source.JpegComprQuality;
  DPIResolutionSaveDefault = source.DPIResolutionSaveDefault;
  DPIResolutionSaveMode = source.DPIResolutionSaveMode;
  reserved1 = source.reserved1;
  reserved2 = source.reserved2;
  MonochromeToneB = source.MonochromeToneB;
  MonochromeToneG = source.MonochromeToneG;
  MonochromeToneR = source.MonochromeToneR;
}

void ParameterSet::CalcResizeFactor() {
  // Mode 0 keeps ResizeFactor as already set. Mode 1 fits the shorter crop side to ResizePixSize,
  // mode 2 fits the width, and any other value fits the height.
  if (ResizeFacDetMode == 0) return;
  // The bounds are inclusive and the arithmetic is unsigned. A right edge left of the left edge
  // wraps to a huge width, and cropRight UINT32_MAX with cropLeft 0 wraps to 0.
  const uint32_t width = cropRight - cropLeft + 1;
  const uint32_t height = cropBottom - cropTop + 1;
  double factor = 1.0;
  // A side of 0 or 1 leaves the factor at 1.0. Example: crop 0..1999 by 0..1499, ResizePixSize
  // 1024, mode 1 gives 1024 / 1500 ≈ 0.6827.
  if (width > 1 && height > 1) {
    const double target = static_cast<double>(ResizePixSize);
    switch (ResizeFacDetMode) {
      case 1:
        factor = target / static_cast<double>(width < height ? width : height);
        break;
      case 2:
        factor = target / static_cast<double>(width);
        break;
      default:
        factor = target / static_cast<double>(height);
        break;
    }
  }
  ResizeFactor = factor;
}

// With factor 1024/1500 on a 2000 by 1500 crop, ScaleSide gives 1365.33 + 0.49, so a width of
// 1365, and 1024 + 0.49, so a height of 1024.
void ParameterSet::CalcOutputSize(uint32_t* width, uint32_t* height) const {
  *width = ScaleSide(ResizeFactor, cropRight - cropLeft + 1);
  *height = ScaleSide(ResizeFactor, cropBottom - cropTop + 1);
}
