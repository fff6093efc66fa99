// Colour: black and white points per channel with the colour-cast correction, saturation and the
// monochrome tone.
#include <algorithm>
#include <cmath>

#include "enginelib/enhancement_plan.h"

namespace quilmo_engine {
namespace {

// Shares of the histogram that count as noise at the dark and the bright end.
constexpr double kBlackShare = 0.0005;
constexpr double kWhiteShare = 0.9995;
// The narrowest input range that is stretched to the full range.
constexpr double kMinimumRange = 40.0;
// A cast correction never changes a channel's white point by more than this factor.
constexpr double kMaxCastGain = 1.6;
// Light sources differ mostly along the blue-amber axis (daylight, shade, tungsten), rarely between
// green and magenta, where a scene dominated by one colour (foliage, a red flower, a pink face) pulls
// every estimate. Of the measured cast the default strength removes kLocusShare along the blue-amber
// axis and kTintShare across it; a higher strength removes more, up to all of it. A shift of more than kMaxCastLog (the
// natural log of a channel's ratio to green; about what a tungsten lamp gives under a daylight white balance) is taken
// for the scene's own colour beyond that much: a sunset or a blue hour keeps its mood.
constexpr double kLocusShare = 0.8;
constexpr double kTintShare = 0.5;
constexpr double kMaxCastLog = 0.5;
// The share of the differences between the channels' black points that counts as a cast in the
// shadows: little, since a dominant colour pulls them as much as a cast does.
constexpr double kBlackCastShare = 0.1;
// A picture whose darkest values stay above kBlackMissing has no black. When its floor trails off
// over more than kPaleTail of the range (a pale scene) its black point moves kPaleBlackShare of the
// way only; up to kFloorTail (a flat picture) all of it, and in between in proportion.
constexpr double kBlackMissing = 24.0;
constexpr double kPaleBlackShare = 0.3;
constexpr double kFloorTail = 0.1;
constexpr double kPaleTail = 0.25;

// The darkest and brightest values of each channel (of luma for a monochrome picture) with the
// noise at either end left out, and their extremes over the three channels.
struct ChannelEnds {
  double lo[3], hi[3];
  double loJoint, hiJoint;
};

ChannelEnds MeasureChannelEnds(const ImageAnalysis& a, bool monochrome) {
  ChannelEnds e;
  for (int c = 0; c < 3; ++c) {
    const uint32_t* histogram = monochrome ? a.lumaHistogram : a.histogram[c];
    e.lo[c] = Percentile(histogram, a.samples, kBlackShare);
    e.hi[c] = Percentile(histogram, a.samples, kWhiteShare) + 1.0;
  }
  e.loJoint = std::min(e.lo[0], std::min(e.lo[1], e.lo[2]));
  e.hiJoint = std::max(e.hi[0], std::max(e.hi[1], e.hi[2]));
  return e;
}

// A picture without black is either flat (haze, a washed-out print: everything lifted, the darkest
// values bunched on a floor) or a pale scene (fog, sand, light wood: a few darkest values trailing
// off smoothly far below the rest). The floor's tail, from the darkest values to the 2 % point,
// as a share of the range tells them apart; a pale scene's black point moves only part of the way.
void KeepPaleSceneBlack(const ImageAnalysis& a, ChannelEnds* e) {
  if (e->loJoint > kBlackMissing) {
    const double p2 = Percentile(a.lumaHistogram, a.samples, 0.02);
    const double tail =
        (p2 - Percentile(a.lumaHistogram, a.samples, kBlackShare)) / std::max(1.0, e->hiJoint - e->loJoint);
    const double pale = std::clamp((tail - kFloorTail) / (kPaleTail - kFloorTail), 0.0, 1.0);
    const double move = 1.0 - (1.0 - kPaleBlackShare) * pale;
    const double keep = (1.0 - move) * e->loJoint;
    for (int c = 0; c < 3; ++c) e->lo[c] -= keep;
    e->loJoint -= keep;
  }
}

// The cast, as the colour of white in linear light (green 1), measured on the levelled values so
// that a lifted floor (haze, a flat print) does not dilute it. Two estimates: the brightest values of
// each channel (which a dominant colour pulls when the scene has no white) and the near-neutral
// pixels (which a scene of one colour tints). A cast moves both; where they disagree on a channel it
// counts as none there. The shift is then split into its blue-amber and green-magenta parts, each
// taken by its share times `amount`, the strength of the correction (1 by default).
void EstimateCastWhite(const ImageAnalysis& a, const ChannelEnds& e, double amount, double white[3]) {
  const double span = std::max(1.0, e.hiJoint - e.loJoint);
  auto levelled = [&](double v) { return std::max(SrgbToLinear((v - e.loJoint) / span), 1e-4); };
  double shift[3] = {0, 0, 0};
  for (int c = 0; c < 3; c += 2) {
    const double fromBrightest = std::log(levelled(e.hi[c]) / levelled(e.hi[1]));
    const double fromNeutral = std::log(a.neutral[c]);
    if (fromBrightest * fromNeutral > 0) shift[c] = std::clamp(fromBrightest, -kMaxCastLog, kMaxCastLog);
  }
  const double locus = 0.5 * (shift[0] - shift[2]) * std::min(1.0, kLocusShare * amount);
  const double tint = 0.5 * (shift[0] + shift[2]) * std::min(1.0, kTintShare * amount);
  white[0] = std::exp(tint + locus);
  white[2] = std::exp(tint - locus);
}

// Channel c's black and white points: the joint ones moved by the cast that is removed (`white`,
// and `castAmount` of the black points' share). A channel left with less than kMinimumRange (a colour
// the scene hardly holds) keeps its black and gets its white raised, so its shadows stay dark. Both
// are then scaled by the strength of the levels.
void SetChannelLevels(const ChannelEnds& e, int c, const double white[3], double whiteMax, double castAmount,
                      double levelAmount, Levels* levels) {
  const double black = std::max(0.0, e.loJoint + castAmount * kBlackCastShare * (e.lo[c] - e.loJoint));
  const double castWhite = e.loJoint + (e.hiJoint - e.loJoint) * LinearToSrgb(white[c] / whiteMax);
  double whitePoint = std::clamp(castWhite, e.hiJoint / kMaxCastGain, 256.0);
  whitePoint = std::clamp(whitePoint, std::min(256.0, black + kMinimumRange), 256.0);
  levels->black[c] = levelAmount * std::min(black, whitePoint - kMinimumRange);
  levels->white[c] = 256.0 - levelAmount * (256.0 - whitePoint);
}

// The automatic levels with the cast correction; a dull picture also gets a little more colour
// (the stretch of the levels already brings back most), multiplied into `saturation`.
void PlanAutomaticLevels(const ImageAnalysis& a, const ParameterSet& params, EnhancementPlan* plan,
                         double* saturation) {
  const double levelAmount = std::min(1.0, StrengthAmount(params.brstrength));
  const double castStrength = plan->monochrome ? 0.0 : StrengthAmount(params.ccstrength);
  ChannelEnds e = MeasureChannelEnds(a, plan->monochrome);
  KeepPaleSceneBlack(a, &e);
  double white[3] = {1, 1, 1};
  if (!plan->monochrome) EstimateCastWhite(a, e, castStrength, white);
  const double whiteMax = std::max(white[0], std::max(white[1], white[2]));
  // Under-exposure is a gain in linear light: the headroom above the brightest values (the white
  // point, which stays at the top as soon as anything clips) says how much, whatever the median, so
  // a bright scene that was under-exposed is brought back as far as a dark one.
  const double stretch = 256.0 / std::max(1.0, e.hiJoint - e.loJoint);
  for (int c = 0; c < 3; ++c)
    SetChannelLevels(e, c, white, whiteMax, std::min(1.0, castStrength), levelAmount, &plan->levels);
  if (!plan->monochrome) {
    const double dullness = std::clamp(0.12 - a.saturationMean * stretch, 0.0, 0.12);
    *saturation *= 1.0 + StrengthAmount(params.colorfac) * dullness * 0.6;
  }
}

// A monochrome picture with a tone set gets the tone's offsets around its luma instead of colour.
void PlanMonochromeTone(const ParameterSet& params, EnhancementPlan* plan, double* saturation) {
  const double tone[3] = {params.MonochromeToneR, params.MonochromeToneG, params.MonochromeToneB};
  if (plan->monochrome && (tone[0] != 0 || tone[1] != 0 || tone[2] != 0)) {
    plan->monochromeTone = true;
    for (int c = 0; c < 3; ++c) {
      const double t = std::clamp(tone[c], -1.0, 1.0);
      for (int y = 0; y < 256; ++y) {
        const double v = y / 255.0;
        plan->toneOffset[c][y] = static_cast<int16_t>(std::lround(t * 255.0 * v * (1.0 - v)));
      }
    }
    *saturation = 0.0;
  }
}

}  // namespace

void PlanColour(const ImageAnalysis& a, const ParameterSet& params, EnhancementPlan* plan) {
  plan->levels = Levels{};
  plan->saturationQ8 = 256;
  plan->monochromeTone = false;
  double saturation = 1.0 + Correction(params.saturation);
  if (plan->automatic && a.samples > 0) PlanAutomaticLevels(a, params, plan, &saturation);
  PlanMonochromeTone(params, plan, &saturation);
  plan->saturationQ8 = static_cast<int>(std::lround(std::clamp(saturation, 0.0, 3.0) * 256.0));
}

}  // namespace quilmo_engine

#include "enginelib/pixel_passes.h"

namespace quilmo_engine {

namespace {

// One row through the curves; the luma of the result goes to `luma` when it is not null.
void CurvesRow(uint8_t* p, uint8_t* luma, int width, const EnhancementPlan& plan) {
  const uint8_t* lr = plan.lut[0];
  const uint8_t* lg = plan.lut[1];
  const uint8_t* lb = plan.lut[2];
  for (int x = 0; x < width; ++x) {
    const int r = lr[p[3 * x]], g = lg[p[3 * x + 1]], b = lb[p[3 * x + 2]];
    p[3 * x] = static_cast<uint8_t>(r);
    p[3 * x + 1] = static_cast<uint8_t>(g);
    p[3 * x + 2] = static_cast<uint8_t>(b);
    if (luma) luma[x] = static_cast<uint8_t>(Luma(r, g, b));
  }
}

// The chroma factor (or the monochrome tone) applied around each pixel's luma.
void ChromaRow(uint8_t* p, int width, const EnhancementPlan& plan) {
  const int saturation = plan.saturationQ8;
  for (int x = 0; x < width; ++x) {
    const int r = p[3 * x], g = p[3 * x + 1], b = p[3 * x + 2];
    const int y = Luma(r, g, b);
    if (plan.monochromeTone) {
      p[3 * x] = ClampByte(y + plan.toneOffset[0][y]);
      p[3 * x + 1] = ClampByte(y + plan.toneOffset[1][y]);
      p[3 * x + 2] = ClampByte(y + plan.toneOffset[2][y]);
    } else {
      p[3 * x] = ClampByte(y + (((r - y) * saturation) >> 8));
      p[3 * x + 1] = ClampByte(y + (((g - y) * saturation) >> 8));
      p[3 * x + 2] = ClampByte(y + (((b - y) * saturation) >> 8));
    }
  }
}

void LumaRow(const uint8_t* p, uint8_t* luma, int width) {
  for (int x = 0; x < width; ++x) luma[x] = static_cast<uint8_t>(Luma(p[3 * x], p[3 * x + 1], p[3 * x + 2]));
}

}  // namespace

void ApplyToneAndColour(RgbImage& image, const EnhancementPlan& plan, BytePlane* luma, WorkerThreads& threads) {
  const int w = image.width;
  if (luma) luma->Allocate(static_cast<size_t>(w) * image.height);
  const bool chroma = plan.saturationQ8 != 256 || plan.monochromeTone;
  threads.ParallelFor(image.height, kRowGrain, [&](int64_t first, int64_t last) {
    for (int64_t y = first; y < last; ++y) {
      uint8_t* p = image.Row(static_cast<int>(y));
      uint8_t* l = luma ? luma->data.get() + static_cast<size_t>(y) * w : nullptr;
      if (!chroma) {
        CurvesRow(p, l, w, plan);
        continue;
      }
      CurvesRow(p, nullptr, w, plan);
      ChromaRow(p, w, plan);
      if (l) LumaRow(p, l, w);
    }
  });
}

}  // namespace quilmo_engine
