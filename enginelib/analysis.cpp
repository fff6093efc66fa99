#include "enginelib/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace quilmo_engine {
namespace {

constexpr int64_t kMaxSamples = 131072;
// How far (in the log-chromaticity plane) a pixel's colour may be from the neutral to count as
// near-neutral.
constexpr double kNeutralRadius = 0.15;

struct Running {
  double sum = 0, sumSq = 0, minimum = 1e30, maximum = -1e30;
  void Add(double v) {
    sum += v;
    sumSq += v * v;
    minimum = std::min(minimum, v);
    maximum = std::max(maximum, v);
  }
  double Mean(double n) const { return n > 0 ? sum / n : 0; }
  double Sigma(double n) const {
    if (n <= 0) return 0;
    const double m = sum / n;
    return std::sqrt(std::max(0.0, sumSq / n - m * m));
  }
};

// Hue in degrees (0..360) and HSV saturation (0..1) of an 8-bit colour.
void HueSaturation(int r, int g, int b, double* hue, double* saturation) {
  const int maxc = std::max(r, std::max(g, b));
  const int minc = std::min(r, std::min(g, b));
  const int delta = maxc - minc;
  *saturation = maxc > 0 ? static_cast<double>(delta) / maxc : 0.0;
  if (delta == 0) {
    *hue = 0;
    return;
  }
  double h;
  if (maxc == r)
    h = static_cast<double>(g - b) / delta;
  else if (maxc == g)
    h = 2.0 + static_cast<double>(b - r) / delta;
  else
    h = 4.0 + static_cast<double>(r - g) / delta;
  h *= 60.0;
  if (h < 0) h += 360.0;
  *hue = h;
}

int LumaAt(const uint8_t* p) { return Luma(p[0], p[1], p[2]); }

// The log-chromaticity plane, ln(red / green) across and ln(blue / green) down, in linear light,
// held as a histogram of kChromaBins x kChromaBins cells of kChromaStep.
constexpr int kChromaBins = 64;
constexpr double kChromaStep = 0.05;
using ChromaHistogram = uint32_t[kChromaBins][kChromaBins];

int ChromaBin(double logRatio) {
  return std::clamp(static_cast<int>(std::floor(logRatio / kChromaStep)) + kChromaBins / 2, 0, kChromaBins - 1);
}
double BinCentre(int bin) { return (bin - kChromaBins / 2 + 0.5) * kChromaStep; }

// Starting from `start` (a point of the plane), moves to the mean of the samples within `radius`
// until it settles; returns the share of the samples near the point it ends at.
double SettleOnNeutral(const ChromaHistogram& histogram, uint64_t total, double radius, double point[2]) {
  double support = 0;
  for (int round = 0; round < 8 && total > 0; ++round) {
    double sum[2] = {0, 0}, count = 0;
    for (int j = 0; j < kChromaBins; ++j)
      for (int i = 0; i < kChromaBins; ++i) {
        if (!histogram[j][i]) continue;
        const double u = BinCentre(i), v = BinCentre(j);
        if ((u - point[0]) * (u - point[0]) + (v - point[1]) * (v - point[1]) > radius * radius) continue;
        sum[0] += u * histogram[j][i];
        sum[1] += v * histogram[j][i];
        count += histogram[j][i];
      }
    support = count / static_cast<double>(total);
    if (count == 0) break;
    const double next[2] = {sum[0] / count, sum[1] / count};
    const double move = std::hypot(next[0] - point[0], next[1] - point[1]);
    point[0] = next[0];
    point[1] = next[1];
    if (move < 0.005) break;
  }
  return support;
}

// A sample taken on the grid is spaced so that at most kMaxSamples are taken, whatever the image's size.
int SampleStep(int64_t pixels) {
  return std::max<int>(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(pixels) / kMaxSamples))));
}

// One sample's colour with what the counts below look at.
struct SampleColour {
  int r, g, b;
  int luma;
  int brightest, darkest;  // the largest and the smallest of the three channels
  double hue, sat;
};

SampleColour DescribeSample(const uint8_t* p) {
  SampleColour s;
  s.r = p[0];
  s.g = p[1];
  s.b = p[2];
  s.luma = LumaAt(p);
  s.brightest = std::max(s.r, std::max(s.g, s.b));
  s.darkest = std::min(s.r, std::min(s.g, s.b));
  HueSaturation(s.r, s.g, s.b, &s.hue, &s.sat);
  return s;
}

// Scene and colour classes: the share of the samples in each is reported, and some drive corrections.
// Bounds named ...Min / ...Max are inclusive, ...Above / ...Below strict. Hues are in degrees,
// saturation is HSV (0..1), brightness is the largest channel (0..255).
constexpr double kSkinHueMax = 50, kSkinSatMin = 0.15, kSkinSatMax = 0.65;
constexpr int kSkinBrightnessMin = 80;
constexpr double kSkyHueMin = 190, kSkyHueMax = 250, kSkySatMin = 0.15;
constexpr int kSkyBrightnessMin = 100;
constexpr double kVegHueMin = 60, kVegHueMax = 160, kVegSatMin = 0.2;
constexpr int kVegBrightnessMin = 30;
constexpr int kSnowBrightnessMin = 230;
constexpr double kSnowSatBelow = 0.08;
constexpr int kDarkLumaBelow = 40;
constexpr double kHighSatAbove = 0.7;
constexpr int kHighSatBrightnessAbove = 60;
constexpr int kBlackBrightnessBelow = 16;
constexpr int kWhiteDarkestAbove = 240;  // all three channels above it
constexpr double kGraySatBelow = 0.1;

enum SceneClass { kSkin, kSky, kVeg, kSnow, kDark, kHighSat, kBlack, kWhite, kGray, kClassCount };

struct ClassRule {
  SceneClass scene;
  bool (*contains)(const SampleColour&);
};

constexpr ClassRule kClassRules[] = {
    {kSkin,
     [](const SampleColour& s) {
       // Warm, moderately saturated and not dark; red over green over blue as in every skin tone.
       return s.hue <= kSkinHueMax && s.sat >= kSkinSatMin && s.sat <= kSkinSatMax &&
              s.brightest >= kSkinBrightnessMin && s.r > s.g && s.g > s.b;
     }},
    {kSky,
     [](const SampleColour& s) {
       return s.hue >= kSkyHueMin && s.hue <= kSkyHueMax && s.sat >= kSkySatMin && s.brightest >= kSkyBrightnessMin;
     }},
    {kVeg,
     [](const SampleColour& s) {
       return s.hue >= kVegHueMin && s.hue <= kVegHueMax && s.sat >= kVegSatMin && s.brightest >= kVegBrightnessMin;
     }},
    {kSnow, [](const SampleColour& s) { return s.brightest >= kSnowBrightnessMin && s.sat < kSnowSatBelow; }},
    {kDark, [](const SampleColour& s) { return s.luma < kDarkLumaBelow; }},
    {kHighSat, [](const SampleColour& s) { return s.sat > kHighSatAbove && s.brightest > kHighSatBrightnessAbove; }},
    {kBlack, [](const SampleColour& s) { return s.brightest < kBlackBrightnessBelow; }},
    {kWhite, [](const SampleColour& s) { return s.darkest > kWhiteDarkestAbove; }},
    {kGray, [](const SampleColour& s) { return s.sat < kGraySatBelow; }},
};
static_assert(std::size(kClassRules) == kClassCount, "one rule per scene class");

// Samples too grey or too dark to have a hue go to the achromatic sector 0.
constexpr double kHuelessSatBelow = 0.1;
constexpr int kHuelessBrightnessBelow = 20;
// Colours too dark to tell apart from noise, and clipped ones, say nothing about a cast.
constexpr int kCastBrightnessMin = 24;
constexpr int kCastBrightnessBelow = 250;
constexpr int kNoiseBins = 1024;

// Everything AnalyseImage gathers while it walks the sample grid. The histograms go straight into
// the analysis; the rest is turned into the analysis's figures by FinishAnalysis.
struct SampleAccumulator {
  SampleAccumulator(ImageAnalysis* analysis, ChromaHistogram& chromaPlane, const double* linearTable)
      : a(analysis), chroma(chromaPlane), linear(linearTable) {
    std::memset(chroma, 0, sizeof(chroma));
  }

  // Takes the sample at column x of `row`; `up` and `down` are the neighbouring rows (null at the edges).
  void Add(const uint8_t* up, const uint8_t* row, const uint8_t* down, int x, int width) {
    const SampleColour s = DescribeSample(row + 3 * x);
    AddToHistograms(s);
    AddToRunningStats(s);
    AddToHueSectors(s);
    for (const ClassRule& rule : kClassRules)
      if (rule.contains(s)) classCounts[rule.scene]++;
    AddToChromaPlane(s);
    if (up && down && x > 0 && x + 1 < width) AddNoiseResponse(up, row, down, x, s.luma);
  }

  ImageAnalysis* a;
  ChromaHistogram& chroma;
  const double* linear;
  Running channel[3], xyz[3], saturation;
  double chromaSum[2] = {0, 0}, chromaSq[2] = {0, 0};
  std::vector<uint32_t> noiseHistogram = std::vector<uint32_t>(kNoiseBins, 0);
  uint64_t noiseSamples = 0, flat = 0;
  uint64_t hueCounts[33] = {};
  uint64_t classCounts[kClassCount] = {};
  uint64_t chromaSamples = 0;

 private:
  void AddToHistograms(const SampleColour& s) {
    a->histogram[0][s.r]++;
    a->histogram[1][s.g]++;
    a->histogram[2][s.b]++;
    a->lumaHistogram[s.luma]++;
    a->samples++;
  }

  // Channel, CIE XYZ and saturation statistics, and the spread of the chroma (red and blue against green).
  void AddToRunningStats(const SampleColour& s) {
    channel[0].Add(s.r);
    channel[1].Add(s.g);
    channel[2].Add(s.b);
    const double lr = linear[s.r], lg = linear[s.g], lb = linear[s.b];
    xyz[0].Add(100.0 * (0.4124 * lr + 0.3576 * lg + 0.1805 * lb));
    xyz[1].Add(100.0 * (0.2126 * lr + 0.7152 * lg + 0.0722 * lb));
    xyz[2].Add(100.0 * (0.0193 * lr + 0.1192 * lg + 0.9505 * lb));
    saturation.Add(s.sat);
    const int cr = s.r - s.g, cb = s.b - s.g;
    chromaSum[0] += cr;
    chromaSum[1] += cb;
    chromaSq[0] += static_cast<double>(cr) * cr;
    chromaSq[1] += static_cast<double>(cb) * cb;
  }

  void AddToHueSectors(const SampleColour& s) {
    if (s.sat < kHuelessSatBelow || s.brightest < kHuelessBrightnessBelow) {
      hueCounts[0]++;
    } else {
      hueCounts[1 + std::min(31, static_cast<int>(s.hue / 11.25))]++;
    }
  }

  void AddToChromaPlane(const SampleColour& s) {
    if (s.brightest >= kCastBrightnessMin && s.brightest < kCastBrightnessBelow && s.darkest > 0) {
      const double lr = linear[s.r], lg = linear[s.g], lb = linear[s.b];
      chroma[ChromaBin(std::log(lb / lg))][ChromaBin(std::log(lr / lg))]++;
      chromaSamples++;
    }
  }

  // Noise: the response of a 3x3 Laplacian-like mask, whose median measures the noise where the
  // image is smooth; samples in perfectly flat surroundings also tell graphics from photographs.
  void AddNoiseResponse(const uint8_t* up, const uint8_t* row, const uint8_t* down, int x, int c) {
    const int m = LumaAt(up + 3 * (x - 1)) - 2 * LumaAt(up + 3 * x) + LumaAt(up + 3 * (x + 1)) -
                  2 * LumaAt(row + 3 * (x - 1)) + 4 * c - 2 * LumaAt(row + 3 * (x + 1)) + LumaAt(down + 3 * (x - 1)) -
                  2 * LumaAt(down + 3 * x) + LumaAt(down + 3 * (x + 1));
    noiseHistogram[std::min(kNoiseBins - 1, std::abs(m))]++;
    noiseSamples++;
    if (m == 0 && LumaAt(row + 3 * (x - 1)) == c && LumaAt(row + 3 * (x + 1)) == c && LumaAt(up + 3 * x) == c &&
        LumaAt(down + 3 * x) == c)
      flat++;
  }
};

void FinishRunningStats(const SampleAccumulator& acc, double n, ImageAnalysis* a) {
  for (int c = 0; c < 3; ++c) {
    a->mean[c] = acc.channel[c].Mean(n);
    a->sigma[c] = acc.channel[c].Sigma(n);
    a->minimum[c] = static_cast<int>(acc.channel[c].minimum);
    a->maximum[c] = static_cast<int>(acc.channel[c].maximum);
    a->xyzMean[c] = acc.xyz[c].Mean(n);
    a->xyzSigma[c] = acc.xyz[c].Sigma(n);
    a->xyzMin[c] = acc.xyz[c].minimum;
    a->xyzMax[c] = acc.xyz[c].maximum;
  }
  a->saturationMean = acc.saturation.Mean(n);
  a->saturationSigma = acc.saturation.Sigma(n);
  a->saturationMin = acc.saturation.minimum;
  a->saturationMax = acc.saturation.maximum;
  double spread = 0;
  for (int k = 0; k < 2; ++k) {
    const double m = acc.chromaSum[k] / n;
    spread += std::max(0.0, acc.chromaSq[k] / n - m * m);
  }
  a->chromaSpread = std::sqrt(spread);
}

void FinishNoise(const SampleAccumulator& acc, ImageAnalysis* a) {
  if (acc.noiseSamples == 0) return;
  uint64_t sum = 0;
  int median = 0;
  for (; median < kNoiseBins; ++median) {
    sum += acc.noiseHistogram[median];
    if (2 * sum >= acc.noiseSamples) break;
  }
  // For Gaussian noise of sigma s the mask's response has deviation 6 s, and its absolute value a
  // median of 0.6745 times that.
  a->noiseSigma = median / (6.0 * 0.6745);
  a->flatShare = static_cast<double>(acc.flat) / acc.noiseSamples;
}

void FinishSceneShares(const SampleAccumulator& acc, double n, ImageAnalysis* a) {
  const uint64_t* count = acc.classCounts;
  a->monochrome = a->chromaSpread < 4.0;
  a->artificial = a->flatShare > 0.5;
  a->skin = count[kSkin] / n;
  a->sky = count[kSky] / n;
  a->veg = count[kVeg] / n;
  a->snow = count[kSnow] / n;
  a->night = a->xyzMean[1] < 8.0 ? count[kDark] / n : 0.0;
  const double warm = (a->mean[0] - a->mean[2]) / 255.0;
  a->tungsten = std::clamp(warm * 2.0, 0.0, 1.0);
  a->strongTungsten = std::clamp((warm - 0.25) * 4.0, 0.0, 1.0);
  a->highSaturationShare = count[kHighSat] / n;
  a->blackShare = count[kBlack] / n;
  a->whiteShare = count[kWhite] / n;
  a->grayShare = count[kGray] / n;
}

// The near-neutral colour: starting from the colour of the brightest part of each channel (where a
// white or grey highlight shows the cast) and settling on the pixels near it.
void EstimateNeutral(const SampleAccumulator& acc, ImageAnalysis* a) {
  if (acc.chromaSamples == 0) return;
  double brightest[3];
  for (int c = 0; c < 3; ++c) brightest[c] = std::max(acc.linear[Percentile(a->histogram[c], a->samples, 0.995)], 1e-4);
  double point[2] = {std::log(brightest[0] / brightest[1]), std::log(brightest[2] / brightest[1])};
  a->neutralSupport = SettleOnNeutral(acc.chroma, acc.chromaSamples, kNeutralRadius, point);
  a->neutral[0] = std::exp(point[0]);
  a->neutral[1] = 1.0;
  a->neutral[2] = std::exp(point[1]);
}

void FinishAnalysis(const SampleAccumulator& acc, ImageAnalysis* a) {
  const double n = static_cast<double>(a->samples);
  FinishRunningStats(acc, n, a);
  for (int i = 0; i < 33; ++i) a->hueSectors[i] = acc.hueCounts[i] / n;
  FinishNoise(acc, a);
  FinishSceneShares(acc, n, a);
  EstimateNeutral(acc, a);
}

}  // namespace

int Percentile(const uint32_t* histogram, uint64_t total, double share) {
  if (total == 0) return 0;
  const double target = share * static_cast<double>(total);
  uint64_t sum = 0;
  for (int i = 0; i < 256; ++i) {
    sum += histogram[i];
    if (static_cast<double>(sum) > target) return i;
  }
  return 255;
}

void AnalyseImage(const RgbImage& image, ImageAnalysis* a) {
  *a = ImageAnalysis{};
  const int w = image.width, h = image.height;
  if (w <= 0 || h <= 0) return;
  const int step = SampleStep(static_cast<int64_t>(w) * h);
  double linear[256];
  for (int i = 0; i < 256; ++i) linear[i] = SrgbToLinear(i / 255.0);
  static thread_local ChromaHistogram chroma;
  SampleAccumulator acc(a, chroma, linear);
  for (int y = step / 2; y < h; y += step) {
    const uint8_t* row = image.Row(y);
    const uint8_t* up = y > 0 ? image.Row(y - 1) : nullptr;
    const uint8_t* down = y + 1 < h ? image.Row(y + 1) : nullptr;
    for (int x = step / 2; x < w; x += step) acc.Add(up, row, down, x, w);
  }
  FinishAnalysis(acc, a);
}

}  // namespace quilmo_engine
