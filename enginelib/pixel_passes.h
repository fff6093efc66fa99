#pragma once
// The passes over the pixels of the working image. Each works row by row on the worker threads and
// computes every row the same way whichever thread takes it.

#include <cstdint>
#include <vector>

#include "enginelib/engine_internal.h"
#include "enginelib/enhancement_plan.h"

namespace quilmo_engine {

// colour_correction.cpp: the curves, the saturation and the monochrome tone; fills `luma` (width x height)
// with the luma of the result when it is not null.
void ApplyToneAndColour(RgbImage& image, const EnhancementPlan& plan, BytePlane* luma, WorkerThreads& threads);

// sharpen.cpp: the luma plane of an image, and the sharpening that reads it.
void ComputeLuma(const RgbImage& image, BytePlane* luma, WorkerThreads& threads);
void Sharpen(RgbImage& image, const BytePlane& luma, const EnhancementPlan& plan, WorkerThreads& threads);

// denoise.cpp: an edge-preserving smoothing that averages, channel by channel, the 3x3 neighbours
// within `threshold` of the centre. False when memory runs out (the image is then unchanged).
bool Denoise(RgbImage& image, float threshold, WorkerThreads& threads);

// Rows handed to a worker at a time.
constexpr int64_t kRowGrain = 8;

}  // namespace quilmo_engine
