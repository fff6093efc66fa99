// Noise reduction: a 3x3 sigma filter per channel. Each value becomes the mean of those of its
// neighbours (itself included) that lie within the threshold, so edges, which differ by more than
// the noise, keep their sharpness.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "enginelib/pixel_passes.h"

namespace quilmo_engine {

bool Denoise(RgbImage& image, float threshold, WorkerThreads& threads) {
  const int w = image.width, h = image.height;
  if (w < 3 || h < 3 || threshold <= 0.0f) return true;
  RgbImage source;
  if (!source.Allocate(w, h)) return false;
  for (int y = 0; y < h; ++y) std::copy_n(image.Row(y), static_cast<size_t>(w) * 3, source.Row(y));
  const int limit = static_cast<int>(threshold + 0.5f);
  int reciprocal[10];
  for (int k = 1; k < 10; ++k) reciprocal[k] = (65536 + k / 2) / k;
  threads.ParallelFor(h, kRowGrain, [&](int64_t first, int64_t last) {
    for (int64_t yy = first; yy < last; ++yy) {
      const int y = static_cast<int>(yy);
      const uint8_t* rows[3] = {source.Row(std::max(0, y - 1)), source.Row(y), source.Row(std::min(h - 1, y + 1))};
      uint8_t* out = image.Row(y);
      for (int x = 0; x < w; ++x) {
        const int xs[3] = {std::max(0, x - 1), x, std::min(w - 1, x + 1)};
        for (int c = 0; c < 3; ++c) {
          const int centre = rows[1][3 * x + c];
          int sum = 0, count = 0;
          for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
              const int v = rows[j][3 * xs[i] + c];
              if (std::abs(v - centre) <= limit) {
                sum += v;
                ++count;
              }
            }
          out[3 * x + c] = static_cast<uint8_t>((sum * reciprocal[count] + 32768) >> 16);
        }
      }
    }
  });
  return true;
}

}  // namespace quilmo_engine
