#pragma once
// The plan of one enhancement: what the analysis and the parameters decide, before any pixel changes.
// colour_correction.cpp fills the levels and colour settings, tone.cpp the tone curves; the pixel passes only
// carry the plan out.

#include <cstdint>

#include "enginelib/analysis.h"
#include "params/parameter_set.h"

namespace quilmo_engine {

// The input values that become black and white, per channel (red, green, blue).
struct Levels {
  double black[3] = {0, 0, 0};
  double white[3] = {256, 256, 256};  // one above the input value that becomes white
};

struct EnhancementPlan {
  bool automatic = false;  // the automatic corrections run (ieApplied)
  bool tonePass = false;   // the per-pixel tone and colour pass runs at all
  bool monochrome = false;
  bool artificial = false;
  Levels levels;
  uint8_t lut[3][256] = {};     // per-channel curves: levels, exposure, shadows, highlights, global
  int saturationQ8 = 256;       // chroma factor, 256 unchanged
  bool monochromeTone = false;  // replace the colours by grey plus the monochrome tone
  int16_t toneOffset[3][256] = {};
  float localSharpen = 0.0f;      // local (adaptive) sharpening amount
  float globalSharpen = 0.0f;     // global unsharp-mask amount
  int sharpenCoring = 2;          // detail below this (8-bit units) is left alone
  float denoiseThreshold = 0.0f;  // 0: no noise reduction
  double noiseSigma = 0.0;
  double brightnessCorrection = 0, colorCorrection = 0, contrastCorrection = 0;
  double shadowFactor = 0, shadowWeight = 0;
};

// A parameter strength of 0..1 (0.5 the default) as an amount of 0..2 (1 the full automatic correction).
inline double StrengthAmount(float strength) {
  const double s = static_cast<double>(strength);
  return s != s ? 1.0 : (s < 0 ? 0.0 : (s > 1 ? 2.0 : 2.0 * s));
}
// A global correction as -1..1.
inline double Correction(float value) {
  const double v = static_cast<double>(value);
  return v != v ? 0.0 : (v < -1 ? -1.0 : (v > 1 ? 1.0 : v));
}

// colour_correction.cpp: levels with the colour-cast correction, saturation and the monochrome tone.
void PlanColour(const ImageAnalysis& analysis, const ParameterSet& params, EnhancementPlan* plan);
// tone.cpp: the per-channel curves from the levels, the exposure, shadows, highlights and the global
// corrections, and the correction strengths they amount to.
void PlanTone(const ImageAnalysis& analysis, const ParameterSet& params, EnhancementPlan* plan);

}  // namespace quilmo_engine
