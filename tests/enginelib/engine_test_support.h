#pragma once
// Helpers of the engine tests: image records with their own pixel buffers, synthetic pictures, and an
// engine object with chosen parameters.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_api.h"
#include "support/record_support.h"

namespace engine_test {

// An image record on the heap (it is large) that frees its buffers.
struct Image {
  std::unique_ptr<KoImage> record = std::make_unique<KoImage>();
  Image(uint32_t width, uint32_t height, int32_t order, int bytesPerPixel) {
    EngineInitImage(record.get(), order, KO_PixelInterleaved);
    record->width = width;
    record->height = height;
    record->bpl = (width * bytesPerPixel + 15) / 16 * 16;
    record->pData = static_cast<uint8_t*>(std::calloc(record->bpl, height));
  }
  ~Image() { testing_support::FreeRecordBlocks(record.get()); }
  KoImage* operator->() { return record.get(); }
  KoImage* get() { return record.get(); }
  uint8_t* Pixel(uint32_t x, uint32_t y, int bytesPerPixel) {
    return record->pData + static_cast<size_t>(y) * record->bpl + static_cast<size_t>(x) * bytesPerPixel;
  }
  void SetOutputProfile(const void* data, size_t size) {
    std::free(record->info.pOutIccProfileData);
    record->info.pOutIccProfileData = static_cast<uint8_t*>(std::malloc(size));
    std::memcpy(record->info.pOutIccProfileData, data, size);
    record->info.outIccProfileDataSize = static_cast<int32_t>(size);
  }
  void SetInputProfile(const void* data, size_t size) {
    std::free(record->info.pInIccProfileData);
    record->info.pInIccProfileData = static_cast<uint8_t*>(std::malloc(size));
    std::memcpy(record->info.pInIccProfileData, data, size);
    record->info.inIccProfileDataSize = static_cast<int32_t>(size);
  }
  // The pixel bytes of every line (without the padding).
  std::vector<uint8_t> Pixels(int bytesPerPixel) const {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < record->height; ++y) {
      const uint8_t* row = record->pData + static_cast<size_t>(y) * record->bpl;
      out.insert(out.end(), row, row + static_cast<size_t>(record->width) * bytesPerPixel);
    }
    return out;
  }
};

// A smooth synthetic scene in RGB: a horizontal grey ramp from black to white over the lower half,
// coloured patches and gentle gradients above, with a fixed pseudo-random texture.
inline void FillScene(Image& image) {
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < image->height; ++y)
    for (uint32_t x = 0; x < image->width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>((seed >> 24) % 7) - 3;
      uint8_t* p = image.Pixel(x, y, 3);
      int r, g, b;
      if (y >= image->height / 2) {
        r = g = b = static_cast<int>(x * 255 / (image->width - 1));
      } else {
        const int patch = static_cast<int>(x * 4 / image->width);
        static const int colours[4][3] = {{200, 60, 50}, {60, 160, 70}, {50, 80, 190}, {220, 200, 120}};
        const int shade = static_cast<int>(y * 80 / image->height);
        r = colours[patch][0] - shade;
        g = colours[patch][1] - shade;
        b = colours[patch][2] - shade;
      }
      p[0] = static_cast<uint8_t>(std::clamp(r + noise, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(g + noise, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(b + noise, 0, 255));
    }
}

// An engine object whose parameters are the defaults changed by `change`; QUILMO_THREADS is set to
// `threads` (0: unset) while it is created.
struct Engine {
  KOObject handle = nullptr;
  ParameterSet params;
  explicit Engine(const std::function<void(ParameterSet&)>& change = {}, int threads = 0) {
    if (threads > 0)
      setenv("QUILMO_THREADS", std::to_string(threads).c_str(), 1);
    else
      unsetenv("QUILMO_THREADS");
    handle = EngineCreate(KO_RGB, KO_PixelInterleaved);
    unsetenv("QUILMO_THREADS");
    EngineGetDefaultParameters(handle, &params);
    if (change) change(params);
    EngineSetParameters(handle, &params);
  }
  ~Engine() { EngineDestroy(handle); }
  std::string LastError() {
    char text[kEngineErrorSize];
    EngineGetLastError(handle, text);
    return text;
  }
};

// The mean absolute difference of two equally long byte runs (pixels).
inline double MeanAbsDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

}  // namespace engine_test
