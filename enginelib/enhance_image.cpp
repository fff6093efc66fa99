/*
 * Takes one image record through the engine: the records are checked, the colour management reads
 * the input and output profiles, the processed rectangle is brought into a working sRGB image,
 * analysed, planned and processed, then written out through the output profile and summed up in
 * the results. The working image is either the caller's own pixel buffer or one of the engine's
 * scratch buffers, and the luma plane and analysis record are engine members too, so these persist
 * from one image to the next. The colour management must be prepared for both input and output
 * before the working image, because whether the buffer can be used directly depends on both
 * conversions.
 */
#include "enginelib/enhance_image.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "enginelib/analysis.h"
#include "enginelib/enhancement_plan.h"
#include "enginelib/pixel_passes.h"
#include "enginelib/profile_conversion.h"
#include "enginelib/resample.h"

namespace quilmo_engine {
namespace {

constexpr int32_t kBadArgument = KO_EngineInvalidArgument;
constexpr int32_t kNoMemory = KO_EngineNoMemory;
constexpr int32_t kUnsupported = KO_EngineUnsupported;

// The processed rectangle of the resize path, clamped to the image; the whole image when it is empty.
struct Rect {
  int left, top, width, height;
};
// Crop edges are inclusive and clamped to the image: on a 100-pixel-wide image, cropLeft 10 and
// cropRight 200 give right 99 and width 90. Only a left edge past the right (or top past bottom)
// falls back to the whole image. The unsigned `width - 1` relies on CheckRecords having already
// refused zero sizes.
Rect ProcessedRect(const KoImage& image, const ProcessingParams* processing) {
  Rect whole{0, 0, static_cast<int>(image.width), static_cast<int>(image.height)};
  if (!processing) return whole;
  const uint32_t right = std::min(processing->cropRight, image.width - 1);
  const uint32_t bottom = std::min(processing->cropBottom, image.height - 1);
  if (processing->cropLeft > right || processing->cropTop > bottom) return whole;
  return Rect{static_cast<int>(processing->cropLeft), static_cast<int>(processing->cropTop),
              static_cast<int>(right - processing->cropLeft + 1), static_cast<int>(bottom - processing->cropTop + 1)};
}

bool ValidOrder(int32_t order) { return order >= KO_BGR && order <= KO_ARGB; }

int32_t CheckRecord(const KoImage& image, const char* which, std::string* error) {
  if (!image.pData || image.width == 0 || image.height == 0) {
    *error = std::string("the ") + which + " image holds no pixels";
    return kBadArgument;
  }
  // Sizes are later cast to int, and this limit keeps them well below INT_MAX.
  if (image.width > 0x7FFFFFF || image.height > 0x7FFFFFF) {
    *error = std::string("the ") + which + " image is too large";
    return kBadArgument;
  }
  if (image.pixelLayout != KO_PixelInterleaved) {
    *error = std::string("the ") + which + " image is not pixel-interleaved";
    return kUnsupported;
  }
  if (!ValidOrder(image.colorOrder)) {
    *error = std::string("the ") + which + " image has the unknown colour order " + std::to_string(image.colorOrder);
    return kUnsupported;
  }
  return 0;
}

// The automatic and global corrections, sharpening and noise reduction that the parameters and the
// analysis call for.
EnhancementPlan MakePlan(const ImageAnalysis& analysis, const ParameterSet& params, bool enhance) {
  EnhancementPlan plan;
  plan.monochrome = analysis.monochrome;
  plan.artificial = analysis.artificial;
  // With SKIPmode set, artificial images get no automatic corrections. PlanColour and PlanTone
  // below still run, so the global corrections can still apply.
  plan.automatic = enhance && !(analysis.artificial && params.SKIPmode != 0);
  plan.noiseSigma = analysis.noiseSigma;
  // Without enhancement the curves are the identity and tonePass stays false, so no pixel pass
  // runs. Denoising and sharpening are also left off.
  if (!enhance) {
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) plan.lut[c][v] = static_cast<uint8_t>(v);
    return plan;
  }
  PlanColour(analysis, params, &plan);
  PlanTone(analysis, params, &plan);
  if (params.NoiseRedMode != 0 && analysis.noiseSigma >= 0.75) {
    const double strength = StrengthAmount(plan.monochrome ? params.nrmonostrength : params.nrstrength);
    // For example, sigma 2 at the default strength 0.5 (amount 1) gives a threshold of 5. Noise
    // below sigma 0.75 is never reduced.
    plan.denoiseThreshold = static_cast<float>(2.5 * analysis.noiseSigma * strength);
  }
  if (params.SHPmode != 0 && !analysis.artificial) {
    plan.localSharpen = static_cast<float>(0.5 * StrengthAmount(params.shplocalstrength));
    plan.globalSharpen = static_cast<float>(0.5 * StrengthAmount(params.shpglobalstrength));
    // Coring follows the noise, rounded and at least 2: sigma 1 gives 2, and sigma 3 gives (4.5 +
    // 0.5) = 5.
    plan.sharpenCoring = std::max(2, static_cast<int>(1.5 * analysis.noiseSigma + 0.5));
  }
  return plan;
}

void ConvertRows(int rows, WorkerThreads& threads, const std::function<void(int)>& row) {
  // Each row is converted independently, so rows can be handed out in chunks of kRowGrain to any
  // thread.
  threads.ParallelFor(rows, kRowGrain, [&](int64_t first, int64_t last) {
    for (int64_t y = first; y < last; ++y) row(static_cast<int>(y));
  });
}

// The alpha plane of the output: the input's plane resampled (or copied), or opaque when the input
// has none. False when memory for the resampling runs out.
bool FillOutputAlpha(const KoImage& input, const Rect& rect, KoImage* output, ResampleFilter filter,
                     WorkerThreads& threads) {
  ImageInfo& out = output->info;
  const uint64_t outSize = static_cast<uint64_t>(output->width) * output->height;
  // Nothing is written when the output has no alpha plane of exactly width x height bytes, or
  // shares its plane with the input.
  if (!out.pAlphaData || out.alphaDataSize != outSize || out.pAlphaData == input.info.pAlphaData) return true;
  const uint64_t inSize = static_cast<uint64_t>(input.width) * input.height;
  if (input.info.pAlphaData && input.info.alphaDataSize == inSize) {
    // The crop's origin inside the input plane, whose rows are `input.width` bytes apart.
    const PlaneView plane{input.info.pAlphaData + static_cast<size_t>(rect.top) * input.width + rect.left, input.width,
                          rect.width, rect.height};
    return Resample(plane, 1, out.pAlphaData, output->width, static_cast<int>(output->width),
                    static_cast<int>(output->height), filter, threads);
  }
  std::memset(out.pAlphaData, 255, outSize);
  return true;
}

// The input record, and the output record when it is a record of its own, can be enhanced.
int32_t CheckRecords(const KoImage& input, const KoImage& output, bool inPlace, std::string* error) {
  if (int32_t status = CheckRecord(input, "input", error)) return status;
  if (!inPlace)
    if (int32_t status = CheckRecord(output, "output", error)) return status;
  // Only the input lines are checked here; PrepareOutput checks the output lines against the order
  // it settles on. For example, 100 BGRA pixels need 400 bytes per line.
  if (static_cast<uint64_t>(input.width) * BytesPerPixel(input.colorOrder) > input.bpl) {
    *error = "the input lines are shorter than the pixels of the image";
    return kBadArgument;
  }
  return 0;
}

// Fills `working` with the processed rectangle of the input in the working space. It is the pixel
// buffer itself when that already is sRGB RGB in and out (`direct`), or when in place three-byte
// pixels can be converted row by row into it and back (shared rows); else a buffer of its own. Fresh
// memory is costly to map, so the buffer is used wherever it can.
int32_t PrepareWorkingImage(KOEngine& engine, const KoImage& input, bool inPlace, const Rect& rect,
                            const ColourManagement& colour, RgbImage* working, bool* direct, std::string* error) {
  WorkerThreads& threads = *engine.threads;
  const int inBytes = BytesPerPixel(input.colorOrder);
  *direct = inPlace && colour.InputIsWorkingRgb() && colour.OutputIsWorkingRgb();
  // Shared rows need input and output of exactly three bytes per pixel, so the converted row fits
  // where the source row was. RowToWorking copies the row first when a Little CMS transform
  // converts it in place.
  const bool sharedRows = !*direct && inPlace && inBytes == 3 && BytesPerPixel(colour.OutputOrder()) <= 3 &&
                          colour.OutputOrder() != KO_Gray;
  if (*direct || sharedRows) {
    // The view starts at pData without the rectangle's offset. This matches only because the
    // in-place path carries no processing parameters, so the rectangle is the whole image.
    working->View(input.pData, input.bpl, rect.width, rect.height);
    if (sharedRows)
      ConvertRows(rect.height, threads,
                  [&](int y) { colour.RowToWorking(working->Row(y), working->Row(y), rect.width); });
    return 0;
  }
  // The engine's buffer only grows, so a batch of same-sized images maps it once.
  if (!working->Borrow(engine.working, rect.width, rect.height)) {
    *error = "out of memory for the working image";
    return kNoMemory;
  }
  ConvertRows(rect.height, threads, [&](int y) {
    const uint8_t* source =
        input.pData + static_cast<size_t>(rect.top + y) * input.bpl + static_cast<size_t>(rect.left) * inBytes;
    colour.RowToWorking(source, working->Row(y), rect.width);
  });
  return 0;
}

// The passes over the working image: noise reduction, resampling to `outW` x `outH` when `resize`,
// tone and colour, sharpening.
int32_t RunPasses(KOEngine& engine, const EnhancementPlan& plan, bool resize, int outW, int outH, ResampleFilter filter,
                  RgbImage* working, std::string* error) {
  WorkerThreads& threads = *engine.threads;
  // Denoising runs before any resampling, on the pixels at their original size.
  if (plan.denoiseThreshold > 0.0f) {
    if (!Denoise(*working, plan.denoiseThreshold, threads)) {
      *error = "out of memory for the noise reduction";
      return kNoMemory;
    }
  }
  if (resize) {
    RgbImage scaled;
    if (!scaled.Borrow(engine.resized, outW, outH) ||
        !Resample(PlaneView{working->data, working->stride, working->width, working->height}, 3, scaled.data,
                  scaled.stride, outW, outH, filter, threads)) {
      *error = "out of memory for the resized image";
      return kNoMemory;
    }
    *working = std::move(scaled);
  }
  const bool sharpen = plan.localSharpen > 0.0f || plan.globalSharpen > 0.0f;
  BytePlane& luma = engine.luma;
  // When sharpening follows, the tone pass fills the luma plane in the same sweep. This saves a
  // pass and makes the sharpening see the toned image.
  if (plan.tonePass) ApplyToneAndColour(*working, plan, sharpen ? &luma : nullptr, threads);
  if (sharpen) {
    if (!plan.tonePass) ComputeLuma(*working, &luma, threads);
    Sharpen(*working, luma, plan, threads);
  }
  return 0;
}

// The output record's pixels (through the output profile unless the working image is the buffer
// itself) and, on a record of its own, its alpha plane.
int32_t WriteOutput(const KoImage& input, const Rect& rect, bool inPlace, bool direct, const RgbImage& working,
                    const ColourManagement& colour, ResampleFilter filter, WorkerThreads& threads, KoImage* output,
                    std::string* error) {
  // Only a separate output record gets an alpha plane; in place, the caller's plane stays as it
  // is.
  if (!inPlace && !FillOutputAlpha(input, rect, output, filter, threads)) {
    *error = "out of memory for the alpha plane";
    return kNoMemory;
  }
  // On the direct path the passes already changed the caller's pixels, which are the output.
  if (direct) return 0;
  // The alpha plane is passed on only when it matches the output size. RowFromWorking writes it
  // into four-byte RGB orders and writes 255 without it.
  const uint8_t* alpha =
      output->info.pAlphaData && output->info.alphaDataSize == static_cast<uint64_t>(output->width) * output->height
          ? output->info.pAlphaData
          : nullptr;
  ConvertRows(working.height, threads, [&](int y) {
    colour.RowFromWorking(working.Row(y), alpha ? alpha + static_cast<size_t>(y) * output->width : nullptr,
                          output->pData + static_cast<size_t>(y) * output->bpl, working.width);
  });
  // The record's order becomes the one the conversion produced. For example, CMYK pixels enhanced
  // in place without a CMYK profile come back as RGB.
  output->colorOrder = colour.OutputOrder();
  return 0;
}

// What was found and done, in the output record's results (whose colour fields the colour
// management has already filled).
void FillResults(const ImageAnalysis& analysis, const EnhancementPlan& plan, bool inPlace, bool resized,
                 const Rect& rect, const KoImage& output, ImageResults* results) {
  const int outW = static_cast<int>(output.width), outH = static_cast<int>(output.height);
  results->isMonochrome = analysis.monochrome ? 1 : 0;
  results->isArtificial = analysis.artificial ? 1 : 0;
  results->ieApplied = plan.automatic ? 1 : 0;
  results->nrApplied = plan.denoiseThreshold > 0.0f ? 1 : 0;
  results->localShpApplied = plan.localSharpen > 0.0f ? 1 : 0;
  results->globalShpApplied = plan.globalSharpen > 0.0f ? 1 : 0;
  results->resizeApplied = resized ? 1 : 0;
  results->resizeFactorX = static_cast<double>(outW) / rect.width;
  results->resizeFactorY = static_cast<double>(outH) / rect.height;
  // In place nothing was resampled, so both factors are reported as 1.
  if (inPlace) results->resizeFactorX = results->resizeFactorY = 1.0;
  results->brightnessCorrStrength = plan.automatic ? plan.brightnessCorrection : 0.0;
  results->colorCorrStrength = plan.automatic ? plan.colorCorrection : 0.0;
  results->contrastCorrStrength = plan.automatic ? plan.contrastCorrection : 0.0;
  results->noiseStrength = results->nrApplied ? plan.noiseSigma : 0.0;
  // Orientation is not estimated: each of the four orientations gets an equal likelihood.
  for (double& likelihood : results->orientationLikelihood) likelihood = 0.25;
  results->roiTop = 0;
  results->roiLeft = 0;
  // The region of interest is always the whole output.
  results->roiBottom = static_cast<int32_t>(output.height) - 1;
  results->roiRight = static_cast<int32_t>(output.width) - 1;
}

}  // namespace

bool RgbImage::Allocate(int w, int h) {
  try {
    // The memory is left uninitialised; every pass writes a pixel before reading it. On failure
    // the image keeps its previous fields.
    storage = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(w) * 3 * h);
  } catch (const std::bad_alloc&) {
    return false;
  }
  data = storage.get();
  stride = static_cast<size_t>(w) * 3;
  width = w;
  height = h;
  return true;
}

bool RgbImage::Borrow(ScratchBuffer& buffer, int w, int h) {
  const size_t bytes = static_cast<size_t>(w) * 3 * h;
  if (bytes > buffer.size) {
    // The size is cleared before allocating, so a throwing allocation leaves an empty buffer
    // rather than a size without memory.
    buffer.data.reset();
    buffer.size = 0;
    try {
      buffer.data = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    } catch (const std::bad_alloc&) {
      return false;
    }
    buffer.size = bytes;
  }
  // Rows are packed at three bytes per pixel, whatever size the buffer has grown to.
  View(buffer.data.get(), static_cast<size_t>(w) * 3, w, h);
  return true;
}

int32_t EnhanceRecord(KOEngine& engine, KoImage* input, KoImage* output, const ProcessingParams* processing,
                      std::string* error) {
  const auto start = std::chrono::steady_clock::now();
  // In place is recognised only by the two pointers being equal.
  const bool inPlace = input == output;
  if (int32_t status = CheckRecords(*input, *output, inPlace, error)) return status;
  WorkerThreads& threads = *engine.threads;
  const ParameterSet& params = engine.params;

  ImageResults& results = output->results;
  // The results are cleared first, because the colour management fills its fields into them before
  // FillResults adds the rest.
  std::memset(static_cast<void*>(&results), 0, sizeof(results));
  ColourManagement colour;
  colour.PrepareInput(*input, &results);
  const Rect rect = ProcessedRect(*input, processing);
  const int outW = static_cast<int>(output->width), outH = static_cast<int>(output->height);
  // PrepareOutput fails only when the output lines are too short for the order it settles on; that
  // text is already in `error`.
  if (!colour.PrepareOutput(output->info, output->colorOrder, inPlace, output->width, output->bpl, &results, error))
    return kUnsupported;

  RgbImage working;
  bool direct = false;
  if (int32_t status = PrepareWorkingImage(engine, *input, inPlace, rect, colour, &working, &direct, error))
    return status;

  // A record marked as already enhanced gets no corrections, but is still converted, resized and
  // reported.
  const bool enhance = params.Enhancemode != 0 && input->info.alreadyEnhanced != 1;
  ImageAnalysis analysis;
  // The analysis sees the cropped image in working sRGB, before any noise reduction or resizing.
  AnalyseImage(working, &analysis);
  EnhancementPlan plan = MakePlan(analysis, params, enhance);

  const bool resized = !inPlace && (outW != rect.width || outH != rect.height);
  const ResampleFilter filter =
      FilterForMode(processing ? static_cast<uint32_t>(processing->resizeMode) : 0,
                    static_cast<double>(outW) / rect.width, static_cast<double>(outH) / rect.height);
  if (int32_t status = RunPasses(engine, plan, resized, outW, outH, filter, &working, error)) return status;
  if (int32_t status = WriteOutput(*input, rect, inPlace, direct, working, colour, filter, threads, output, error))
    return status;

  FillResults(analysis, plan, inPlace, resized, rect, *output, &results);
  FillAnalysisRecord(analysis, plan, &engine.analysis, &engine.classRecord);
  // The pointer refers to the engine's own record, which the next image on this engine overwrites.
  output->pAnalysis = &engine.analysis;
  // The time includes the checks and the profile preparation, since it is measured from the start
  // of the call.
  results.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return 0;
}

}  // namespace quilmo_engine
