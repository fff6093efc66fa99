#include "enginelib/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quilmo_engine {
namespace {

constexpr int64_t kMaxSamples = 131072;
// How far (in the log-chromaticity plane) a pixel's colour may be from the neutral to count as
// near-neutral.
constexpr double kNeutralRadius = 0.15;

double SrgbToLinear(int v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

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
  const int64_t pixels = static_cast<int64_t>(w) * h;
  const int step = std::max<int>(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(pixels) / kMaxSamples))));
  double linear[256];
  for (int i = 0; i < 256; ++i) linear[i] = SrgbToLinear(i);

  Running channel[3], xyz[3], saturation;
  double chromaSum[2] = {0, 0}, chromaSq[2] = {0, 0};
  std::vector<uint32_t> noiseHistogram(1024, 0);
  uint64_t noiseSamples = 0, flat = 0;
  uint64_t hueCounts[33] = {};
  uint64_t skin = 0, sky = 0, veg = 0, snow = 0, dark = 0, highSat = 0, black = 0, white = 0, gray = 0;
  uint64_t chromaSamples = 0;
  static thread_local ChromaHistogram chroma;
  std::memset(chroma, 0, sizeof(chroma));

  for (int y = step / 2; y < h; y += step) {
    const uint8_t* row = image.Row(y);
    const uint8_t* up = y > 0 ? image.Row(y - 1) : nullptr;
    const uint8_t* down = y + 1 < h ? image.Row(y + 1) : nullptr;
    for (int x = step / 2; x < w; x += step) {
      const uint8_t* p = row + 3 * x;
      const int r = p[0], g = p[1], b = p[2];
      a->histogram[0][r]++;
      a->histogram[1][g]++;
      a->histogram[2][b]++;
      const int yv = LumaAt(p);
      a->lumaHistogram[yv]++;
      a->samples++;
      channel[0].Add(r);
      channel[1].Add(g);
      channel[2].Add(b);
      const double lr = linear[r], lg = linear[g], lb = linear[b];
      xyz[0].Add(100.0 * (0.4124 * lr + 0.3576 * lg + 0.1805 * lb));
      xyz[1].Add(100.0 * (0.2126 * lr + 0.7152 * lg + 0.0722 * lb));
      xyz[2].Add(100.0 * (0.0193 * lr + 0.1192 * lg + 0.9505 * lb));
      double hue, sat;
      HueSaturation(r, g, b, &hue, &sat);
      saturation.Add(sat);
      const int cr = r - g, cb = b - g;
      chromaSum[0] += cr;
      chromaSum[1] += cb;
      chromaSq[0] += static_cast<double>(cr) * cr;
      chromaSq[1] += static_cast<double>(cb) * cb;
      const int maxc = std::max(r, std::max(g, b));
      if (sat < 0.1 || maxc < 20) {
        hueCounts[0]++;
      } else {
        hueCounts[1 + std::min(31, static_cast<int>(hue / 11.25))]++;
      }
      if (hue <= 50 && sat >= 0.15 && sat <= 0.65 && maxc >= 80 && r > g && g > b) skin++;
      if (hue >= 190 && hue <= 250 && sat >= 0.15 && maxc >= 100) sky++;
      if (hue >= 60 && hue <= 160 && sat >= 0.2 && maxc >= 30) veg++;
      if (maxc >= 230 && sat < 0.08) snow++;
      if (yv < 40) dark++;
      if (sat > 0.7 && maxc > 60) highSat++;
      if (maxc < 16) black++;
      if (std::min(r, std::min(g, b)) > 240) white++;
      if (sat < 0.1) gray++;
      // Colours too dark to tell apart from noise, and clipped ones, say nothing about a cast.
      if (maxc >= 24 && maxc < 250 && std::min(r, std::min(g, b)) > 0) {
        chroma[ChromaBin(std::log(lb / lg))][ChromaBin(std::log(lr / lg))]++;
        chromaSamples++;
      }
      // Noise: the response of a 3x3 Laplacian-like mask, whose median measures the noise where the
      // image is smooth; samples in perfectly flat surroundings also tell graphics from photographs.
      if (up && down && x > 0 && x + 1 < w) {
        const int c = yv;
        const int m = LumaAt(up + 3 * (x - 1)) - 2 * LumaAt(up + 3 * x) + LumaAt(up + 3 * (x + 1)) -
                      2 * LumaAt(row + 3 * (x - 1)) + 4 * c - 2 * LumaAt(row + 3 * (x + 1)) +
                      LumaAt(down + 3 * (x - 1)) - 2 * LumaAt(down + 3 * x) + LumaAt(down + 3 * (x + 1));
        noiseHistogram[std::min(1023, std::abs(m))]++;
        noiseSamples++;
        if (m == 0 && LumaAt(row + 3 * (x - 1)) == c && LumaAt(row + 3 * (x + 1)) == c && LumaAt(up + 3 * x) == c &&
            LumaAt(down + 3 * x) == c)
          flat++;
      }
    }
  }
  const double n = static_cast<double>(a->samples);
  for (int c = 0; c < 3; ++c) {
    a->mean[c] = channel[c].Mean(n);
    a->sigma[c] = channel[c].Sigma(n);
    a->minimum[c] = static_cast<int>(channel[c].minimum);
    a->maximum[c] = static_cast<int>(channel[c].maximum);
    a->xyzMean[c] = xyz[c].Mean(n);
    a->xyzSigma[c] = xyz[c].Sigma(n);
    a->xyzMin[c] = xyz[c].minimum;
    a->xyzMax[c] = xyz[c].maximum;
  }
  a->saturationMean = saturation.Mean(n);
  a->saturationSigma = saturation.Sigma(n);
  a->saturationMin = saturation.minimum;
  a->saturationMax = saturation.maximum;
  for (int i = 0; i < 33; ++i) a->hueSectors[i] = hueCounts[i] / n;
  double spread = 0;
  for (int k = 0; k < 2; ++k) {
    const double m = chromaSum[k] / n;
    spread += std::max(0.0, chromaSq[k] / n - m * m);
  }
  a->chromaSpread = std::sqrt(spread);
  if (noiseSamples > 0) {
    uint64_t sum = 0;
    int median = 0;
    for (; median < 1024; ++median) {
      sum += noiseHistogram[median];
      if (2 * sum >= noiseSamples) break;
    }
    // For Gaussian noise of sigma s the mask's response has deviation 6 s, and its absolute value a
    // median of 0.6745 times that.
    a->noiseSigma = median / (6.0 * 0.6745);
    a->flatShare = static_cast<double>(flat) / noiseSamples;
  }
  a->monochrome = a->chromaSpread < 4.0;
  a->artificial = a->flatShare > 0.5;
  a->skin = skin / n;
  a->sky = sky / n;
  a->veg = veg / n;
  a->snow = snow / n;
  a->night = a->xyzMean[1] < 8.0 ? dark / n : 0.0;
  const double warm = (a->mean[0] - a->mean[2]) / 255.0;
  a->tungsten = std::clamp(warm * 2.0, 0.0, 1.0);
  a->strongTungsten = std::clamp((warm - 0.25) * 4.0, 0.0, 1.0);
  a->highSaturationShare = highSat / n;
  a->blackShare = black / n;
  a->whiteShare = white / n;
  a->grayShare = gray / n;
  // The near-neutral colour: starting from the colour of the brightest part of each channel (where a
  // white or grey highlight shows the cast) and settling on the pixels near it.
  if (chromaSamples > 0) {
    double brightest[3];
    for (int c = 0; c < 3; ++c) brightest[c] = std::max(linear[Percentile(a->histogram[c], a->samples, 0.995)], 1e-4);
    double point[2] = {std::log(brightest[0] / brightest[1]), std::log(brightest[2] / brightest[1])};
    a->neutralSupport = SettleOnNeutral(chroma, chromaSamples, kNeutralRadius, point);
    a->neutral[0] = std::exp(point[0]);
    a->neutral[1] = 1.0;
    a->neutral[2] = std::exp(point[1]);
  }
}

}  // namespace quilmo_engine
