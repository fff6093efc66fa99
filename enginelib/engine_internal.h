#pragma once
// What the parts of the engine share: the engine object, the working image and small helpers.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis_record.h"
#include "engine/engine_api.h"
#include "enginelib/worker_threads.h"

namespace quilmo_engine {

// The working image: 8-bit sRGB, three bytes per pixel (red, green, blue), rows `stride` bytes apart.
// It either views a caller's buffer or owns its own storage.
struct RgbImage {
  uint8_t* data = nullptr;
  size_t stride = 0;
  int width = 0;
  int height = 0;
  std::unique_ptr<uint8_t[]> storage;

  uint8_t* Row(int y) { return data + static_cast<size_t>(y) * stride; }
  const uint8_t* Row(int y) const { return data + static_cast<size_t>(y) * stride; }
  // Gives the image its own storage of width x height pixels; false when memory runs out.
  bool Allocate(int w, int h);
  // Views width x height pixels of a buffer that outlives the image, growing the buffer when it is
  // too small; false when memory runs out.
  bool Borrow(struct ScratchBuffer& buffer, int w, int h);
  void View(uint8_t* pixels, size_t rowBytes, int w, int h) {
    storage.reset();
    data = pixels;
    stride = rowBytes;
    width = w;
    height = h;
  }
};

// A buffer that the engine keeps from one image to the next, so that a batch of images of one size
// allocates (and the system maps) its memory once.
struct ScratchBuffer {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

// A plane of one byte per pixel, rows `width` bytes apart, left uninitialised. It is kept from one
// image to the next; `size` only ever describes the block `data` holds, so that an allocation that
// throws leaves an empty plane behind, never a size without its block.
struct BytePlane {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  // Throws std::bad_alloc when memory runs out.
  void Allocate(size_t bytes) {
    if (bytes > size || !data) {
      data.reset();
      size = 0;
      data = std::make_unique_for_overwrite<uint8_t[]>(bytes);
      size = bytes;
    }
  }
};

// The luma of an 8-bit sRGB colour (BT.601 weights in 8-bit fixed point, rounded).
inline int Luma(int r, int g, int b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }

// The sRGB transfer function and its inverse, on values from 0 to 1 (clamped).
inline double SrgbToLinear(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
inline double LinearToSrgb(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline uint8_t ClampByte(float v) {
  return static_cast<uint8_t>(v <= 0.0f ? 0 : (v >= 255.0f ? 255 : static_cast<int>(v + 0.5f)));
}

}  // namespace quilmo_engine

struct KOEngine {
  ParameterSet params{};
  char lastError[kEngineErrorSize] = "";  // a fixed buffer: setting it after a failure cannot fail too
  std::unique_ptr<quilmo_engine::WorkerThreads> threads;
  int processedImages = 0;
  double totalSeconds = 0.0;
  double totalMegapixels = 0.0;
  quilmo_engine::ScratchBuffer working;  // the working image
  quilmo_engine::ScratchBuffer resized;  // the working image at the output size
  quilmo_engine::BytePlane luma;         // the luma plane of the sharpening
  AnalysisRecord analysis{};
  AnalysisClassRecord classRecord{};
};
