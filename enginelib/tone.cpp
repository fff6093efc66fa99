// Tone: the per-channel curves that carry the levels, the exposure correction, the shadow and
// highlight handling and the global corrections, as 256-entry tables.
#include <algorithm>
#include <cmath>

#include "enginelib/enhancement_plan.h"

namespace quilmo_engine {
namespace {

// Luma values from kClipLevel up count as clipped; the brightening of a dark picture acts from a
// clipped share of kClipFloor on, and fully from kClipFull.
constexpr int kClipLevel = 250;
constexpr double kClipFloor = 0.005;
constexpr double kClipFull = 0.03;

double MedianOf(const uint32_t* histogram, uint64_t total) { return Percentile(histogram, total, 0.5) / 255.0; }

// The exposure correction: a gamma that moves a median far from the middle part of the way back,
// brightening a dark one by `darkAmount` and darkening a bright one by `brightAmount`.
double ExposureGamma(double median, double darkAmount, double brightAmount) {
  if (median <= 0.0 || median >= 1.0) return 1.0;
  double target = median;
  if (median < 0.25)
    target = median + (0.30 - median) * 0.5 * darkAmount;
  else if (median > 0.72)
    target = median - (median - 0.66) * 0.5 * brightAmount;
  const double gamma = std::log(std::clamp(target, 0.02, 0.98)) / std::log(median);
  return std::clamp(gamma, 0.55, 1.6);
}

// The shape of the curves the automatic correction chose: the exposure gamma, and how much the
// shadows are lifted and the highlights folded down.
struct AutomaticTone {
  double gamma = 1.0, shadowLift = 0.0, highlightFold = 0.0;
};

// Luma after the levels, from the luma histogram and the mean black and white points.
void LeveledLumaHistogram(const ImageAnalysis& a, const Levels& levels, uint32_t leveled[256]) {
  const double black = (levels.black[0] + levels.black[1] + levels.black[2]) / 3.0;
  const double white = (levels.white[0] + levels.white[1] + levels.white[2]) / 3.0;
  for (int v = 0; v < 256; ++v) {
    const double x = std::clamp((v - black) / (white - black), 0.0, 1.0);
    leveled[std::min(255, static_cast<int>(x * 255.0 + 0.5))] += a.lumaHistogram[v];
  }
}

// A dark median says little by itself: once the levels have taken up the headroom above the
// brightest values, a dark picture is a low-key scene and stays as it is, unless its highlights
// clip, where the white point could not show how much light was missing. Returns how far (0..1) a
// dark picture is brightened.
double DarkExposureWeight(const ImageAnalysis& a) {
  uint64_t clipped = 0;
  for (int v = kClipLevel; v < 256; ++v) clipped += a.lumaHistogram[v];
  const double clipShare = static_cast<double>(clipped) / a.samples;
  return std::clamp((clipShare - kClipFloor) / (kClipFull - kClipFloor), 0.0, 1.0);
}

// The exposure gamma, then the shadow lift and highlight fold from the shares of the samples that
// stay dark or bright after it; the shadow figures also go to the plan.
AutomaticTone PlanAutomaticTone(const ImageAnalysis& a, const ParameterSet& params, EnhancementPlan* plan) {
  AutomaticTone t;
  const double brightAmount = StrengthAmount(params.brstrength);
  uint32_t leveled[256] = {};
  LeveledLumaHistogram(a, plan->levels, leveled);
  t.gamma = ExposureGamma(MedianOf(leveled, a.samples), brightAmount * DarkExposureWeight(a), brightAmount);
  uint64_t darkCount = 0, brightCount = 0;
  for (int v = 0; v < 256; ++v) {
    const double x = std::pow(v / 255.0, t.gamma);
    if (x < 0.12) darkCount += leveled[v];
    if (x > 0.95) brightCount += leveled[v];
  }
  const double darkShare = static_cast<double>(darkCount) / a.samples;
  const double brightShare = static_cast<double>(brightCount) / a.samples;
  t.shadowLift = StrengthAmount(params.shadowfac) * std::clamp(darkShare - 0.25, 0.0, 0.4) * 0.5;
  t.highlightFold = StrengthAmount(params.highlightfac) * std::clamp(brightShare - 0.15, 0.0, 0.3) * 0.5;
  plan->shadowFactor = t.shadowLift;
  plan->shadowWeight = darkShare;
  return t;
}

// The 256-entry table of each channel: levels, exposure gamma, shadow lift, highlight fold, then the
// user's brightness, contrast and channel gains.
void FillCurves(const AutomaticTone& t, double brightness, double contrast, const ParameterSet& params,
                EnhancementPlan* plan) {
  const Levels& levels = plan->levels;
  const double gain[3] = {1.0 + Correction(params.r), 1.0 + Correction(params.g), 1.0 + Correction(params.b)};
  const double brightnessGamma = std::pow(2.0, -1.5 * brightness);
  for (int c = 0; c < 3; ++c) {
    const double range = std::max(1.0, levels.white[c] - levels.black[c]);
    for (int v = 0; v < 256; ++v) {
      double x = std::clamp((v - levels.black[c]) / range * (256.0 / 255.0), 0.0, 1.0);
      x = std::pow(x, t.gamma);
      const double inverse = 1.0 - x;
      x += t.shadowLift * 2.5 * x * inverse * inverse * inverse * inverse;
      x -= t.highlightFold * 2.0 * x * x * x * x * inverse;
      if (brightness != 0.0) x = std::pow(std::clamp(x, 0.0, 1.0), brightnessGamma);
      if (contrast != 0.0) x = 0.5 + (x - 0.5) * (1.0 + contrast);
      x *= gain[c];
      plan->lut[c][v] = static_cast<uint8_t>(std::lround(std::clamp(x, 0.0, 1.0) * 255.0));
    }
  }
}

// The tone pass is skipped when the curves change nothing and no chroma change rides on it.
bool CurvesAreIdentity(const EnhancementPlan& plan) {
  bool identity = plan.saturationQ8 == 256 && !plan.monochromeTone;
  for (int c = 0; c < 3 && identity; ++c)
    for (int v = 0; v < 256 && identity; ++v) identity = plan.lut[c][v] == v;
  return identity;
}

// What the curves amount to, measured on the image's own luma histogram.
void MeasureCorrections(const ImageAnalysis& a, double contrast, EnhancementPlan* plan) {
  const Levels& levels = plan->levels;
  double before = 0, after = 0;
  for (int v = 0; v < 256; ++v) {
    const double count = a.lumaHistogram[v];
    before += count * v;
    after += count * (plan->lut[0][v] * 0.299 + plan->lut[1][v] * 0.587 + plan->lut[2][v] * 0.114);
  }
  const double n = std::max<double>(1.0, static_cast<double>(a.samples));
  plan->brightnessCorrection = (after - before) / n / 255.0;
  const double meanRange =
      (levels.white[0] - levels.black[0] + levels.white[1] - levels.black[1] + levels.white[2] - levels.black[2]) / 3.0;
  plan->contrastCorrection = std::max(0.0, 256.0 / std::max(1.0, meanRange) - 1.0) + (1.0 + contrast) - 1.0;
  const double mid = (plan->lut[0][128] + plan->lut[1][128] + plan->lut[2][128]) / 3.0;
  double cast = 0;
  for (int c = 0; c < 3; ++c) cast = std::max(cast, std::abs(plan->lut[c][128] - mid) / 255.0);
  plan->colorCorrection = cast;
}

}  // namespace

void PlanTone(const ImageAnalysis& a, const ParameterSet& params, EnhancementPlan* plan) {
  AutomaticTone automatic;
  plan->shadowFactor = plan->shadowWeight = 0.0;
  if (plan->automatic && a.samples > 0) automatic = PlanAutomaticTone(a, params, plan);
  const double brightness = Correction(params.brightness);
  const double contrast = Correction(params.contrast);
  FillCurves(automatic, brightness, contrast, params, plan);
  plan->tonePass = !CurvesAreIdentity(*plan);
  MeasureCorrections(a, contrast, plan);
}

}  // namespace quilmo_engine
