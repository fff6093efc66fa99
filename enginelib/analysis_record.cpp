// The analysis record behind KoImage::pAnalysis, filled from the statistics of the image and from the
// corrections planned for it. Fields of analyses this engine does not make stay 0.
#include <cstring>

#include "enginelib/analysis.h"
#include "enginelib/enhance_image.h"
#include "enginelib/enhancement_plan.h"

namespace quilmo_engine {

namespace {

// Channel (blue, green, red as the record keeps them), CIE XYZ and saturation statistics, and the
// black and white points of the levels; minima and maxima of an empty sample stay 0.
void FillChannelStatistics(const ImageAnalysis& a, const EnhancementPlan& plan, AnalysisRecord* record) {
  for (int i = 0; i < 3; ++i) {
    const int c = 2 - i;  // the record keeps blue, green, red
    record->bgrmeans[i] = static_cast<float>(a.mean[c]);
    record->bgrsigmas[i] = static_cast<float>(a.sigma[c]);
    record->bgrmins[i] = static_cast<float>(a.minimum[c]);
    record->bgrmaxs[i] = static_cast<float>(a.maximum[c]);
    record->BP[i] = static_cast<float>(plan.levels.black[c]);
    record->WP[i] = static_cast<float>(std::min(255.0, plan.levels.white[c]));
    record->xyzmeans[i] = static_cast<float>(a.xyzMean[i]);
    record->xyzsigmas[i] = static_cast<float>(a.xyzSigma[i]);
    record->xyzmins[i] = static_cast<float>(a.samples ? a.xyzMin[i] : 0.0);
    record->xyzmaxs[i] = static_cast<float>(a.samples ? a.xyzMax[i] : 0.0);
  }
  record->satmean = static_cast<float>(a.saturationMean);
  record->satsigma = static_cast<float>(a.saturationSigma);
  record->satmin = static_cast<float>(a.samples ? a.saturationMin : 0.0);
  record->satmax = static_cast<float>(a.samples ? a.saturationMax : 0.0);
}

// The hue-sector histogram with its largest and second largest chromatic sectors (0 for none; on
// equal shares the lower sector wins).
void FillHueSectors(const ImageAnalysis& a, AnalysisRecord* record) {
  int best = 0, second = 0;
  for (int s = 1; s <= 32; ++s) {
    record->secthist[s] = static_cast<float>(a.hueSectors[s]);
    if (a.hueSectors[s] <= 0) continue;
    if (best == 0 || a.hueSectors[s] > a.hueSectors[best]) {
      second = best;
      best = s;
    } else if (second == 0 || a.hueSectors[s] > a.hueSectors[second]) {
      second = s;
    }
  }
  record->secthist[0] = static_cast<float>(a.hueSectors[0]);
  record->sectmaxix = best;
  record->sectmaxix2 = second;
}

void FillSceneFigures(const ImageAnalysis& a, const EnhancementPlan& plan, AnalysisRecord* record) {
  record->skin = static_cast<float>(a.skin);
  record->sky = static_cast<float>(a.sky);
  record->veg = static_cast<float>(a.veg);
  record->snow = static_cast<float>(a.snow);
  record->night = static_cast<float>(a.night);
  record->tungsten = static_cast<float>(a.tungsten);
  record->strongtungsten = static_cast<float>(a.strongTungsten);
  record->shadowfac = static_cast<float>(plan.shadowFactor);
  record->shadowfac_wght = static_cast<float>(plan.shadowWeight);
}

void FillClassValues(const ImageAnalysis& a, const EnhancementPlan& plan, AnalysisClassRecord* classRecord) {
  float* cl = classRecord->classValues;
  cl[CL_Exp] = static_cast<float>(plan.brightnessCorrection);
  cl[CL_Cnt1] = static_cast<float>(plan.contrastCorrection);
  cl[CL_SkyI] = static_cast<float>(a.sky);
  cl[CL_SkinI] = static_cast<float>(a.skin);
  cl[CL_VegI] = static_cast<float>(a.veg);
  cl[CL_TuI] = static_cast<float>(a.tungsten);
  cl[CL_GrayMean] = static_cast<float>(a.grayShare);
  cl[CL_HighSatMean] = static_cast<float>(a.highSaturationShare);
  cl[CL_BlackMean] = static_cast<float>(a.blackShare);
  cl[CL_WhiteMean] = static_cast<float>(a.whiteShare);
  // The share of the hue sectors that hold more than 3 % of the samples.
  int colourful = 0;
  for (int s = 1; s <= 32; ++s) colourful += a.hueSectors[s] > 0.03 ? 1 : 0;
  cl[CL_MultiColor] = colourful / 32.0f;
  cl[CL_Monochrome1] = a.monochrome ? 1.0f : 0.0f;
  cl[CL_Monochrome2] = static_cast<float>(a.chromaSpread);
  classRecord->shistSkinWhole = static_cast<float>(a.skin);
}

}  // namespace

void FillAnalysisRecord(const ImageAnalysis& a, const EnhancementPlan& plan, AnalysisRecord* record,
                        AnalysisClassRecord* classRecord) {
  std::memset(static_cast<void*>(record), 0, sizeof(*record));
  std::memset(static_cast<void*>(classRecord), 0, sizeof(*classRecord));
  FillChannelStatistics(a, plan, record);
  FillHueSectors(a, record);
  FillSceneFigures(a, plan, record);
  FillClassValues(a, plan, classRecord);
  record->pClassRecord = classRecord;
}

}  // namespace quilmo_engine
