#pragma once
// Conventions that the program's TIFF reader and the engine's own TIFF decoder share, so that a file
// is read, or refused, alike on both paths: how many colour channels each photometric interpretation
// has, the names of the sample formats neither reads, and how premultiplied colour becomes the
// straight colour that records hold.

#include <tiff.h>

#include <cstdint>
#include <limits>
#include <type_traits>

// The colour channels a photometric interpretation describes. A file's SamplesPerPixel minus its
// ExtraSamples count must leave at least this many, or the samples it calls extra would be read as
// colours (or colours as alpha). 0 for an interpretation that neither reader knows.
constexpr int TiffColourChannels(uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_MASK:
    case PHOTOMETRIC_LOGL:
      return 1;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
    case PHOTOMETRIC_LOGLUV:
      return 3;
    case PHOTOMETRIC_SEPARATED:
      return 4;
    default:
      return 0;
  }
}

// Both readers take samples as unsigned integers only: any other SampleFormat read that way would give
// a wrong picture, so such a file is refused with the format's name.
constexpr const char* TiffSampleFormatName(uint16_t format) {
  switch (format) {
    case SAMPLEFORMAT_UINT:
      return "unsigned integer";
    case SAMPLEFORMAT_INT:
      return "signed integer";
    case SAMPLEFORMAT_IEEEFP:
      return "floating-point";
    case SAMPLEFORMAT_VOID:
      return "untyped";
    case SAMPLEFORMAT_COMPLEXINT:
      return "complex signed integer";
    case SAMPLEFORMAT_COMPLEXIEEEFP:
      return "complex floating-point";
    default:
      return "unknown";
  }
}

// One colour sample of a premultiplied pixel made straight, at the depth of its samples (8 or 16 bits):
// value x max / alpha, rounded to nearest and at most max (a sample above its alpha is damaged data).
// A fully transparent pixel keeps colour 0, which is all premultiplied data can hold there. At full
// alpha the sample is unchanged. 16-bit samples are divided before they are reduced to 8 bits: the
// division scales up whatever the reduction drops, far off at low alpha.
template <typename Sample>
constexpr Sample StraightFromPremultiplied(Sample value, Sample alpha) {
  static_assert(std::is_same_v<Sample, uint8_t> || std::is_same_v<Sample, uint16_t>);
  constexpr uint32_t kMax = std::numeric_limits<Sample>::max();  // value x kMax fits in 32 bits
  if (alpha == 0) return 0;
  const uint32_t straight = (uint32_t{value} * kMax + alpha / 2u) / alpha;
  return static_cast<Sample>(straight > kMax ? kMax : straight);
}

// The `count` colour samples of one pixel made straight in place.
inline void UnpremultiplyPixel(uint8_t* colours, int count, uint8_t alpha) {
  for (int c = 0; c < count; ++c) colours[c] = StraightFromPremultiplied(colours[c], alpha);
}
