// Sharpening on the luma: a local, adaptive part (fine detail above a noise-dependent coring level)
// and a global unsharp mask of a wider radius. The luma difference is added to all three channels,
// so the colours keep their hue.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "enginelib/pixel_passes.h"

namespace quilmo_engine {

void ComputeLuma(const RgbImage& image, BytePlane* luma, WorkerThreads& threads) {
  const int w = image.width;
  luma->Allocate(static_cast<size_t>(w) * image.height);
  threads.ParallelFor(image.height, kRowGrain, [&](int64_t first, int64_t last) {
    for (int64_t y = first; y < last; ++y) {
      const uint8_t* p = image.Row(static_cast<int>(y));
      uint8_t* l = luma->data.get() + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) l[x] = static_cast<uint8_t>(Luma(p[3 * x], p[3 * x + 1], p[3 * x + 2]));
    }
  });
}

namespace {

// Vertical sums of one row: 1 2 1 over three rows (v3), 1 4 6 4 1 over five rows (v5), padded by two
// columns on each side with the edge values so the horizontal pass needs no tests.
void VerticalSums(const uint8_t* const* rows, int w, bool wide, int* v3, int* v5) {
  const uint8_t *m2 = rows[0], *m1 = rows[1], *c0 = rows[2], *p1 = rows[3], *p2 = rows[4];
  for (int x = 0; x < w; ++x) v3[x + 2] = m1[x] + 2 * c0[x] + p1[x];
  v3[0] = v3[1] = v3[2];
  v3[w + 2] = v3[w + 3] = v3[w + 1];
  if (!wide) return;
  for (int x = 0; x < w; ++x) v5[x + 2] = m2[x] + 4 * m1[x] + 6 * c0[x] + 4 * p1[x] + p2[x];
  v5[0] = v5[1] = v5[2];
  v5[w + 2] = v5[w + 3] = v5[w + 1];
}

}  // namespace

void Sharpen(RgbImage& image, const BytePlane& luma, const EnhancementPlan& plan, WorkerThreads& threads) {
  const int w = image.width, h = image.height;
  if (w < 3 || h < 3) return;
  const int local = static_cast<int>(plan.localSharpen * 256.0f + 0.5f);
  const int global = static_cast<int>(plan.globalSharpen * 256.0f + 0.5f);
  if (local <= 0 && global <= 0) return;
  const int coring = plan.sharpenCoring * 16;
  threads.ParallelFor(h, kRowGrain, [&](int64_t first, int64_t last) {
    std::vector<int> v3(w + 4), v5(w + 4), delta(w);
    for (int64_t yy = first; yy < last; ++yy) {
      const int y = static_cast<int>(yy);
      const uint8_t* rows[5];
      for (int k = 0; k < 5; ++k) rows[k] = luma.data.get() + static_cast<size_t>(std::clamp(y + k - 2, 0, h - 1)) * w;
      VerticalSums(rows, w, global > 0, v3.data(), v5.data());
      const uint8_t* c0 = rows[2];
      const int* a = v3.data() + 2;
      for (int x = 0; x < w; ++x) {
        // Detail against the 3x3 binomial blur, in 1/16 units, less the coring level.
        const int detail = c0[x] * 16 - (a[x - 1] + 2 * a[x] + a[x + 1]);
        const int magnitude = std::max(std::abs(detail) - coring, 0);
        delta[x] = (detail < 0 ? -magnitude : magnitude) * local;  // 1/4096 units
      }
      if (global > 0) {
        const int* b = v5.data() + 2;
        for (int x = 0; x < w; ++x) {
          const int blur = b[x - 2] + 4 * b[x - 1] + 6 * b[x] + 4 * b[x + 1] + b[x + 2];
          delta[x] += (c0[x] * 256 - blur) * global / 16;
        }
      }
      uint8_t* p = image.Row(y);
      for (int x = 0; x < w; ++x) {
        const int d = std::clamp(delta[x] / 4096, -40, 40);
        p[3 * x] = ClampByte(p[3 * x] + d);
        p[3 * x + 1] = ClampByte(p[3 * x + 1] + d);
        p[3 * x + 2] = ClampByte(p[3 * x + 2] + d);
      }
    }
  });
}

}  // namespace quilmo_engine
