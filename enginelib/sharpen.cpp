// Sharpening on the luma: a local, adaptive part (fine detail above a noise-dependent coring level)
// and a global unsharp mask of a wider radius. The luma difference is added to all three channels,
// so the colours keep their hue.
#include <algorithm>
#include <cstdlib>

#include "enginelib/pixel_passes.h"

namespace quilmo_engine {

void ComputeLuma(const RgbImage& image, std::vector<uint8_t>* luma, WorkerThreads& threads) {
  const int w = image.width;
  luma->resize(static_cast<size_t>(w) * image.height);
  threads.ParallelFor(image.height, kRowGrain, [&](int64_t first, int64_t last) {
    for (int64_t y = first; y < last; ++y) {
      const uint8_t* p = image.Row(static_cast<int>(y));
      uint8_t* l = luma->data() + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) l[x] = static_cast<uint8_t>((77 * p[3 * x] + 150 * p[3 * x + 1] + 29 * p[3 * x + 2] + 128) >> 8);
    }
  });
}

void Sharpen(RgbImage& image, const std::vector<uint8_t>& luma, const EnhancementPlan& plan, WorkerThreads& threads) {
  const int w = image.width, h = image.height;
  if (w < 3 || h < 3) return;
  const int local = static_cast<int>(plan.localSharpen * 256.0f + 0.5f);
  const int global = static_cast<int>(plan.globalSharpen * 256.0f + 0.5f);
  if (local <= 0 && global <= 0) return;
  const int coring = plan.sharpenCoring;
  threads.ParallelFor(h, kRowGrain, [&](int64_t first, int64_t last) {
    std::vector<int> v3(w), v5(w);
    for (int64_t yy = first; yy < last; ++yy) {
      const int y = static_cast<int>(yy);
      auto row = [&](int r) { return luma.data() + static_cast<size_t>(std::clamp(r, 0, h - 1)) * w; };
      const uint8_t *m2 = row(y - 2), *m1 = row(y - 1), *c0 = row(y), *p1 = row(y + 1), *p2 = row(y + 2);
      for (int x = 0; x < w; ++x) {
        v3[x] = m1[x] + 2 * c0[x] + p1[x];
        v5[x] = m2[x] + 4 * m1[x] + 6 * c0[x] + 4 * p1[x] + p2[x];
      }
      uint8_t* p = image.Row(y);
      for (int x = 0; x < w; ++x) {
        const int xl = x > 0 ? x - 1 : 0, xr = x + 1 < w ? x + 1 : w - 1;
        const int xl2 = x > 1 ? x - 2 : 0, xr2 = x + 2 < w ? x + 2 : w - 1;
        const int centre = c0[x] * 256;
        int delta = 0;
        if (local > 0) {
          // Detail against the 3x3 binomial blur, in 1/16 units.
          const int detail = c0[x] * 16 - (v3[xl] + 2 * v3[x] + v3[xr]);
          int cored = std::abs(detail) - coring * 16;
          if (cored > 0) delta += (detail > 0 ? cored : -cored) * local / 16;
        }
        if (global > 0) {
          const int blur = v5[xl2] + 4 * v5[xl] + 6 * v5[x] + 4 * v5[xr] + v5[xr2];
          delta += (centre - blur) * global / 256;
        }
        delta = std::clamp(delta / 256, -40, 40);
        if (delta != 0) {
          p[3 * x] = ClampByte(p[3 * x] + delta);
          p[3 * x + 1] = ClampByte(p[3 * x + 1] + delta);
          p[3 * x + 2] = ClampByte(p[3 * x + 2] + delta);
        }
      }
    }
  });
}

}  // namespace quilmo_engine
