/*
 * Resizes an interleaved 8-bit plane in two separable passes. For each axis it builds a tap table
 * that gives, for every output index, a first input index, a tap count and weights normalised to
 * sum to 1; the weights come from either area coverage or a filter kernel. The first pass filters
 * only the input rows the vertical taps use, horizontally, into a float buffer. The second pass
 * combines those buffered rows vertically and rounds the results to bytes. Both passes split their
 * rows across `threads.ParallelFor`, and the second pass reads the rows the first one wrote.
 */
#include "enginelib/resample.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace quilmo_engine {
namespace {

constexpr double kPi = 3.14159265358979323846;

double Sinc(double x) {
  // Near zero it returns the limit 1 instead of dividing 0 by 0.
  if (std::abs(x) < 1e-9) return 1.0;
  return std::sin(kPi * x) / (kPi * x);
}

double Kernel(ResampleFilter filter, double x) {
  x = std::abs(x);
  switch (filter) {
    case ResampleFilter::Lanczos3:
      // The windowed sinc gives 1 at x = 0 and 0 at every other integer below 3, because sin(πx)
      // is 0 there.
      return x < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
    case ResampleFilter::Bicubic: {
      // This cubic with a = -0.5 gives 1 at x = 0 and 0 at x = 1 and at x = 2, so the two pieces
      // join.
      constexpr double a = -0.5;
      if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
      if (x < 2.0) return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
      return 0.0;
    }
    case ResampleFilter::Bilinear:
      return x < 1.0 ? 1.0 - x : 0.0;
    default:
      return 0.0;
  }
}

// Each radius is the distance at which its kernel above reaches zero; the default of 1 matches
// Bilinear.
double Radius(ResampleFilter filter) {
  switch (filter) {
    case ResampleFilter::Lanczos3:
      return 3.0;
    case ResampleFilter::Bicubic:
      return 2.0;
    default:
      return 1.0;
  }
}

// The input positions and weights of every output position along one axis.
struct Taps {
  std::vector<int> first;      // first input index of each output index
  std::vector<int> count;      // number of taps
  std::vector<float> weights;  // `stride` weights per output index
  int stride = 0;
};

// Divides one output position's weights by their total, so that they sum to 1, and records where
// its taps start and how many there are.
void FinishOutputTaps(Taps* taps, int i, float* w, int first, int last, double total) {
  for (int k = 0; k <= last - first; ++k) w[k] = static_cast<float>(w[k] / total);
  taps->first[i] = first;
  taps->count[i] = last - first + 1;
}

// Area averaging: each output pixel averages the input pixels it covers, weighted by how much of
// each it covers.
void MakeAreaTaps(int in, int out, double scale, Taps* taps) {
  const double span = 1.0 / scale;  // input pixels per output pixel
  // A span that starts partway into a pixel can touch ceil(span)+1 pixels, so the stride adds room
  // for that. For example, scale 0.4 gives span 2.5 and stride 5.
  taps->stride = static_cast<int>(std::ceil(span)) + 2;
  taps->weights.assign(static_cast<size_t>(out) * taps->stride, 0.0f);
  for (int i = 0; i < out; ++i) {
    const double start = i * span, end = (i + 1) * span;
    int first = std::clamp(static_cast<int>(std::floor(start)), 0, in - 1);
    int last = std::clamp(static_cast<int>(std::ceil(end)) - 1, first, in - 1);
    // Capping `last` keeps the weight writes inside this output index's stride.
    last = std::min(last, first + taps->stride - 1);
    double total = 0;
    float* w = &taps->weights[static_cast<size_t>(i) * taps->stride];
    for (int k = first; k <= last; ++k) {
      // Worked example with span 2.5 and i = 1: the span is [2.5, 5.0), so first = 2 and last = 4.
      // The covers are 0.5, 1 and 1, the total is 2.5, and the weights become 0.2, 0.4 and 0.4.
      const double cover = std::max(0.0, std::min(end, k + 1.0) - std::max(start, static_cast<double>(k)));
      w[k - first] = static_cast<float>(cover);
      total += cover;
    }
    // When clamping leaves no covered input, the output takes its first tap whole, which avoids
    // dividing by zero.
    if (total <= 0) {
      w[0] = 1.0f;
      total = 1.0;
    }
    FinishOutputTaps(taps, i, w, first, last, total);
  }
}

// A filter kernel centred on each output position, widened by the reduction factor when reducing;
// a position whose weights cancel out takes its nearest input pixel.
void MakeKernelTaps(int in, int out, double scale, ResampleFilter filter, Taps* taps) {
  // When reducing by 4, the kernel becomes 4 times wider, so every input pixel contributes instead
  // of being skipped.
  const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;  // widen the kernel when reducing
  const double support = Radius(filter) * stretch;
  // This stride holds every integer position within ±support of the centre, plus slack.
  taps->stride = static_cast<int>(std::ceil(support)) * 2 + 2;
  taps->weights.assign(static_cast<size_t>(out) * taps->stride, 0.0f);
  for (int i = 0; i < out; ++i) {
    // This maps the output pixel's centre into input coordinates. For example, with in = 4 and out
    // = 2, i = 0 gives 0.5, midway between inputs 0 and 1.
    const double centre = (i + 0.5) / scale - 0.5;
    int first = static_cast<int>(std::ceil(centre - support));
    int last = static_cast<int>(std::floor(centre + support));
    first = std::max(first, 0);
    last = std::min(last, in - 1);
    // Clamping at an edge can leave no taps, so the output falls back to its nearest valid input
    // pixel.
    if (last < first) first = last = std::clamp(static_cast<int>(std::lround(centre)), 0, in - 1);
    last = std::min(last, first + taps->stride - 1);
    float* w = &taps->weights[static_cast<size_t>(i) * taps->stride];
    double total = 0;
    for (int k = first; k <= last; ++k) {
      const double v = Kernel(filter, (k - centre) / stretch);
      w[k - first] = static_cast<float>(v);
      total += v;
    }
    // Weights that sum to nearly zero would blow up on division, so the output takes a single tap
    // instead.
    if (std::abs(total) < 1e-12) {
      std::fill(w, w + taps->stride, 0.0f);
      w[0] = 1.0f;
      total = 1.0;
      last = first;
    }
    FinishOutputTaps(taps, i, w, first, last, total);
  }
}

Taps MakeTaps(int in, int out, ResampleFilter filter) {
  Taps taps;
  const double scale = static_cast<double>(out) / in;
  taps.first.resize(out);
  taps.count.resize(out);
  if (filter == ResampleFilter::AreaAverage)
    MakeAreaTaps(in, out, scale, &taps);
  else
    MakeKernelTaps(in, out, scale, filter, &taps);
  return taps;
}

}  // namespace

ResampleFilter FilterForMode(uint32_t resizeMode, double scaleX, double scaleY) {
  switch (resizeMode) {
    case 1:
      return ResampleFilter::Lanczos3;
    case 2:
      return ResampleFilter::Bicubic;
    case 3:
      return ResampleFilter::AreaAverage;
    case 4:
      return ResampleFilter::Bilinear;
    default:
      // Area averaging is chosen only when both axes shrink to half or less; otherwise Lanczos3 is
      // used.
      return (scaleX <= 0.5 && scaleY <= 0.5) ? ResampleFilter::AreaAverage : ResampleFilter::Lanczos3;
  }
}

bool Resample(const PlaneView& source, int channels, uint8_t* destination, size_t destinationStride, int width,
              int height, ResampleFilter filter, WorkerThreads& threads) {
  // Empty sizes return false; an allocation failure also returns false below.
  if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return false;
  try {
    const Taps horizontal = MakeTaps(source.width, width, filter);
    const Taps vertical = MakeTaps(source.height, height, filter);
    const size_t lineFloats = static_cast<size_t>(width) * channels;
    // Only the input rows that some output row reads are filtered horizontally.
    const int firstRow = vertical.first.front();
    // The buffered band runs from the first tap of output row 0 to the last tap of the final
    // output row.
    const int lastRow = std::min(source.height - 1, vertical.first.back() + vertical.count.back() - 1);
    const int rows = lastRow - firstRow + 1;
    std::vector<float> middle(lineFloats * rows);
    threads.ParallelFor(rows, 16, [&](int64_t begin, int64_t end) {
      for (int64_t r = begin; r < end; ++r) {
        const uint8_t* in = source.data + static_cast<size_t>(firstRow + r) * source.stride;
        float* out = middle.data() + lineFloats * r;
        for (int x = 0; x < width; ++x) {
          const float* w = &horizontal.weights[static_cast<size_t>(x) * horizontal.stride];
          const uint8_t* p = in + static_cast<size_t>(horizontal.first[x]) * channels;
          const int n = horizontal.count[x];
          for (int c = 0; c < channels; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < n; ++k) sum += w[k] * p[k * channels + c];
            out[x * channels + c] = sum;
          }
        }
      }
    });
    threads.ParallelFor(height, 8, [&](int64_t begin, int64_t end) {
      std::vector<float> line(lineFloats);
      for (int64_t y = begin; y < end; ++y) {
        const float* w = &vertical.weights[static_cast<size_t>(y) * vertical.stride];
        // Rows in `middle` are numbered from `firstRow`, so the tap index is shifted by it.
        const int first = vertical.first[y] - firstRow;
        std::fill(line.begin(), line.end(), 0.0f);
        for (int k = 0; k < vertical.count[y]; ++k) {
          const float* in = middle.data() + lineFloats * (first + k);
          const float weight = w[k];
          for (size_t i = 0; i < lineFloats; ++i) line[i] += weight * in[i];
        }
        uint8_t* out = destination + static_cast<size_t>(y) * destinationStride;
        for (size_t i = 0; i < lineFloats; ++i) {
          const float v = line[i];
          // The value is clamped to [0, 255] and rounded half up; for example, 254.6 becomes 255
          // and -3 becomes 0.
          out[i] = static_cast<uint8_t>(v <= 0.0f ? 0 : (v >= 255.0f ? 255 : static_cast<int>(v + 0.5f)));
        }
      }
    });
  } catch (const std::bad_alloc&) {
    // A `std::bad_alloc` thrown by any of the tap or row vectors ends the resize with false.
    return false;
  }
  return true;
}

}  // namespace quilmo_engine
