#pragma once
// Resampling of 8-bit interleaved images with separable filters: Lanczos (three lobes), bicubic
// (Catmull-Rom), area average (each output pixel the mean of the input area it covers) and bilinear.

#include <cstddef>
#include <cstdint>

#include "enginelib/worker_threads.h"

namespace quilmo_engine {

enum class ResampleFilter { Lanczos3, Bicubic, AreaAverage, Bilinear };

// The filter for a ResizeMode (0 automatic, 1 Lanczos, 2 bicubic, 3 area average, 4 bilinear): the
// automatic choice takes the area average for reductions to half the size or less, else Lanczos.
ResampleFilter FilterForMode(uint32_t resizeMode, double scaleX, double scaleY);

struct PlaneView {
  const uint8_t* data;
  size_t stride;
  int width, height;
};

// Resamples `source` (channels bytes per pixel) into `destination` (width x height pixels, rows
// `destinationStride` apart). False when memory runs out.
bool Resample(const PlaneView& source, int channels, uint8_t* destination, size_t destinationStride, int width,
              int height, ResampleFilter filter, WorkerThreads& threads);

}  // namespace quilmo_engine
