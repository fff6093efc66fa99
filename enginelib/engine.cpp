// The engine object and the calls of the engine interface: parameters, run statistics, error texts,
// and the two enhancement calls, which hand the image to EnhanceRecord (enhance_image.cpp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/engine_api.h"
#include "enginelib/allocation_faults.h"
#include "enginelib/codec_internal.h"
#include "enginelib/engine_internal.h"
#include "enginelib/enhance_image.h"

namespace {

constexpr const char* kVersion = "QUILMO Image Enhancement Engine 1.0.0";

// The engine's default parameters are the parameter record's own; the gaps between its fields are
// zeroed, so that the record handed out is the same byte for byte every time.
void SetDefaults(ParameterSet* p) {
  std::memset(static_cast<void*>(p), 0, sizeof(*p));
  p->CopyFrom(ParameterSet(), false);
}

// Sets the engine's error text (cut to the buffer); allocates nothing, so that it works when memory
// has run out.
void SetLastError(KOEngine* engine, const char* call, const char* text) {
  std::snprintf(engine->lastError, sizeof engine->lastError, "%s: %s", call, text);
}

// Runs one enhancement, keeps the run statistics and turns failures into the engine's error text.
// No exception leaves it.
int32_t Enhance(KOEngine* engine, KoImage* input, KoImage* output, const ProcessingParams* processing) {
  [[maybe_unused]] const quilmo_engine::ImageCallScope scope;
  const char* call = processing ? "EngineEnhanceResizeImage" : "EngineEnhanceImage";
  int32_t status;
  try {
    std::string error;
    status = quilmo_engine::EnhanceRecord(*engine, input, output, processing, &error);
    if (status < 0) SetLastError(engine, call, error.c_str());
  } catch (const std::bad_alloc&) {
    status = KO_EngineNoMemory;
    SetLastError(engine, call, "out of memory");
  } catch (const std::exception& e) {
    status = KO_EngineInternalError;
    SetLastError(engine, call, e.what());
  } catch (...) {
    status = KO_EngineInternalError;
    SetLastError(engine, call, "unexpected failure");
  }
  if (status < 0) return status;
  engine->processedImages++;
  engine->totalSeconds += output->results.processingTime;
  engine->totalMegapixels += static_cast<double>(input->width) * input->height / 1048576.0;
  return 0;
}

}  // namespace

// The engine runs with the worker threads the system gives it (the calling thread alone at worst); it
// is not created (null) only when there is no memory for the engine object or its worker pool.
KOObject EngineCreate(int32_t, int32_t) {
  try {
    auto engine = std::make_unique<KOEngine>();
    SetDefaults(&engine->params);
    engine->threads = std::make_unique<quilmo_engine::WorkerThreads>(quilmo_engine::ThreadCountFromEnvironment());
    return engine.release();
  } catch (...) {
    return nullptr;
  }
}

void EngineDestroy(KOObject engine) {
  codec::ForgetJpegQualityOf(engine);
  delete engine;
}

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
  // The codecs take no engine object: the encoder saves with the quality of the latest parameters.
  codec::UseJpegQualityOf(engine, params->JpegComprQuality);
  return 0;
}

int32_t EngineEnhanceImage(KOObject engine, KoImage* image) {
  if (!engine) return -1;
  if (!image) {
    SetLastError(engine, "EngineEnhanceImage", "no image");
    return -1;
  }
  return Enhance(engine, image, image, nullptr);
}

int32_t EngineInitProcessingParams(ProcessingParams* params) {
  if (!params) return -1;
  std::memset(params, 0, sizeof(*params));
  return 0;
}

int32_t EngineEnhanceResizeImage(KOObject engine, KoImage* input, KoImage* output, ProcessingParams* params) {
  if (!engine) return -1;
  if (!input || !output || !params) {
    SetLastError(engine, "EngineEnhanceResizeImage", "missing image or processing parameters");
    return -1;
  }
  if (input == output || input->pData == output->pData) {
    SetLastError(engine, "EngineEnhanceResizeImage", "the output must be a record of its own");
    return -1;
  }
  return Enhance(engine, input, output, params);
}

int32_t EngineGetLastError(KOObject engine, char* text) {
  if (!engine || !text) return -1;
  std::snprintf(text, kEngineErrorSize, "%s", engine->lastError);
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
