#pragma once
// Image analysis: statistics of a sample of the working image (at most about a quarter of a megapixel,
// taken on a regular grid) that drive the automatic corrections and fill the analysis record.

#include <cstdint>

#include "enginelib/engine_internal.h"

namespace quilmo_engine {

struct ImageAnalysis {
  uint64_t samples = 0;
  uint32_t histogram[3][256] = {};  // red, green, blue
  uint32_t lumaHistogram[256] = {};
  double mean[3] = {}, sigma[3] = {};
  int minimum[3] = {}, maximum[3] = {};
  double xyzMean[3] = {}, xyzSigma[3] = {}, xyzMin[3] = {}, xyzMax[3] = {};
  double saturationMean = 0, saturationSigma = 0, saturationMin = 0, saturationMax = 0;
  double hueSectors[33] = {};  // [0] achromatic share, [1..32] share per 11.25-degree sector
  double noiseSigma = 0;       // estimated noise, 8-bit units
  double chromaSpread = 0;     // spread of the pixels' chroma around its mean, 8-bit units
  double flatShare = 0;        // share of samples in perfectly flat neighbourhoods
  bool monochrome = false;
  bool artificial = false;
  double skin = 0, sky = 0, veg = 0, snow = 0, night = 0, tungsten = 0, strongTungsten = 0;
  double highSaturationShare = 0, blackShare = 0, whiteShare = 0, grayShare = 0;
  // The colour of the scene's near-neutral pixels in linear light (green 1), and the share of the
  // samples near it: a cast moves every pixel's colour by the same factors, so it shows where the
  // greys, whites and shadows of the scene are, while a dominant colour does not move it.
  double neutral[3] = {1, 1, 1};
  double neutralSupport = 0;
};

void AnalyseImage(const RgbImage& image, ImageAnalysis* analysis);

// Value at the given share (0..1) of a 256-bin histogram holding `total` counts.
int Percentile(const uint32_t* histogram, uint64_t total, double share);

}  // namespace quilmo_engine
