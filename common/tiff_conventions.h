#pragma once
// Conventions that the program's TIFF reader and the engine's own TIFF decoder share, so that a file
// is read, or refused, alike on both paths: how many colour channels each photometric interpretation
// has, the names of the sample formats neither reads, and how premultiplied colour becomes the
// straight colour that records hold.

#include <tiff.h>

#include <cstdint>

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

// One colour sample of a premultiplied pixel made straight: value x 255 / alpha, rounded to nearest
// and at most 255 (a sample above its alpha is damaged data). A fully transparent pixel keeps colour
// 0, which is all premultiplied data can hold there. At alpha 255 the sample is unchanged.
constexpr uint8_t StraightFromPremultiplied(uint8_t value, uint8_t alpha) {
  if (alpha == 0) return 0;
  const unsigned straight = (unsigned{value} * 255u + alpha / 2u) / alpha;
  return static_cast<uint8_t>(straight > 255u ? 255u : straight);
}

// The `count` colour samples of one pixel made straight in place.
inline void UnpremultiplyPixel(uint8_t* colours, int count, uint8_t alpha) {
  for (int c = 0; c < count; ++c) colours[c] = StraightFromPremultiplied(colours[c], alpha);
}
