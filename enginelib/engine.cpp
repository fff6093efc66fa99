// The enhancement engine library. (First version: every call of the interface with the behaviour the
// program relies on; the pixels are left as they are.)
#define QUILMO_ENGINE_BUILD 1
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/engine_api.h"

namespace {
constexpr const char* kVersion = "QUILMO Image Enhancement Engine 1.0.0";
}

struct KOEngine {
  ParameterSet params{};
  std::string lastError;
  int threads = 0;
  int processedImages = 0;
  double totalSeconds = 0.0;
  double totalMegapixels = 0.0;
};

namespace {

void SetDefaults(ParameterSet* p) {
  std::memset(static_cast<void*>(p), 0, sizeof(*p));
  p->brstrength = p->ccstrength = p->shplocalstrength = p->nrstrength = p->nrmonostrength = 0.5f;
  p->gastrength = p->rerstrength = p->fdstrength = p->eyestrength = 0.5f;
  p->shadowfac = p->highlightfac = p->colorfac = p->addflashfac = 0.5f;
  p->skintoneadjfac = 0.2f;
  p->skin.strength = p->sky.strength = p->veg.strength = 1.0f;
  p->Enhancemode = p->RERmode = p->SHPmode = p->SKIPmode = p->FDmode = p->AFFmode = 1;
  p->ResizePixSize = 1024;
  p->ResizeFactor = 1.0;
  p->JpegComprQuality = 95;
  p->DPIResolutionSaveDefault = 72.0;
}

}  // namespace

KOObject EngineCreate(int32_t, int32_t) {
  auto* engine = new (std::nothrow) KOEngine;
  if (!engine) return nullptr;
  SetDefaults(&engine->params);
  if (const char* threads = std::getenv("QUILMO_THREADS")) engine->threads = std::atoi(threads);
  return engine;
}

void EngineDestroy(KOObject engine) { delete engine; }

const char* EngineGetVersionString(void) { return kVersion; }

int32_t EngineResetImageInfo(ImageInfo* info) {
  if (!info) return -1;
  info->orientation = info->flash = info->lightsource = info->sharpness = kUnsetShort;
  info->contrast = info->saturation = info->isospeedrating = kUnsetShort;
  info->shutterspeed = info->exposuretime = info->aperture = info->fnumber = info->brightness = kUnsetFloat;
  info->alreadyEnhanced = 0;
  info->fileSize = 0;
  info->ResolutionUnit = kResolutionUndefined;
  info->ResolutionX = info->ResolutionY = 0.0f;
  info->FileFormat = KO_FormatUndefined;
  return 0;
}

int32_t EngineInitImage(KoImage* image, int32_t colorOrder, int32_t pixelLayout) {
  if (!image) return -1;
  std::memset(static_cast<void*>(image), 0, sizeof(*image));
  image->colorOrder = colorOrder;
  image->pixelLayout = pixelLayout;
  EngineResetImageInfo(&image->info);
  return 0;
}

int32_t EngineGetDefaultParameters(KOObject engine, ParameterSet* params) {
  if (!engine || !params) return -1;
  SetDefaults(params);
  return 0;
}

int32_t EngineSetParameters(KOObject engine, const ParameterSet* params) {
  if (!engine || !params) return -1;
  std::memcpy(static_cast<void*>(&engine->params), params, sizeof(ParameterSet));
  return 0;
}

int32_t EngineEnhanceImage(KOObject engine, KoImage* image) {
  if (!engine || !image || !image->pData) {
    if (engine) engine->lastError = "EngineEnhanceImage: no image data";
    return -1;
  }
  engine->processedImages++;
  engine->totalMegapixels += image->width * static_cast<double>(image->height) / 1e6;
  image->results.orientationLikelihood[0] = image->results.orientationLikelihood[1] = 0.25;
  image->results.orientationLikelihood[2] = image->results.orientationLikelihood[3] = 0.25;
  return 0;
}

int32_t EngineInitProcessingParams(ProcessingParams* params) {
  if (!params) return -1;
  std::memset(params, 0, sizeof(*params));
  return 0;
}

int32_t EngineEnhanceResizeImage(KOObject engine, KoImage*, KoImage*, ProcessingParams*) {
  if (engine) engine->lastError = "resizing is not available in this engine version";
  return -1;
}

int32_t EngineGetLastError(KOObject engine, char* text) {
  if (!engine || !text) return -1;
  std::strncpy(text, engine->lastError.c_str(), kEngineErrorSize - 1);
  text[kEngineErrorSize - 1] = 0;
  return 0;
}

int32_t EngineGetStatistics(KOObject engine, ProcessingStatistics* statistics) {
  if (!engine || !statistics) return -1;
  std::memset(statistics, 0, sizeof(*statistics));
  statistics->numProcessedImages = engine->processedImages;
  statistics->totalProcessingTime = engine->totalSeconds;
  if (engine->processedImages > 0) {
    statistics->averageImageSize = engine->totalMegapixels / engine->processedImages;
    statistics->processingTimePerImage = engine->totalSeconds / engine->processedImages;
  }
  if (engine->totalSeconds > 0) statistics->processingSpeed = engine->totalMegapixels / engine->totalSeconds;
  return 0;
}
