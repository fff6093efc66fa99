#pragma once
// Sizes of a KoImage pixel buffer by colour order and layout, shared by the image memory and the
// layout conversions so that both count the same bytes. All sizes are 64-bit.

#include <cstdint>

#include "engine/engine_records.h"

// Bytes per pixel of a pixel-interleaved buffer: 4 for CMYK and the four orders with alpha, 3 for
// everything else (grey included: a grey buffer gets the room of an RGB buffer).
inline int PixelBytes(int32_t colorOrder) {
  switch (colorOrder) {
    case KO_CMYK:
    case KO_BGRA:
    case KO_RGBA:
    case KO_ABGR:
    case KO_ARGB:
      return 4;
    default:
      return 3;
  }
}

// Channel lines per image row (line-interleaved) or planes (plane-interleaved): 4 for CMYK, else 3.
inline int ChannelLines(int32_t colorOrder) { return colorOrder == KO_CMYK ? 4 : 3; }

// The four-byte orders with alpha, which exist only in pixel-interleaved layout.
inline bool IsAlphaOrder(int32_t colorOrder) {
  return colorOrder == KO_BGRA || colorOrder == KO_RGBA || colorOrder == KO_ABGR || colorOrder == KO_ARGB;
}

// Size of the buffer that a record of this geometry holds: bpl x height when pixel-interleaved,
// bpl x channel lines x height otherwise.
inline uint64_t PixelBufferSize(uint32_t bpl, uint32_t height, int32_t pixelLayout, int32_t colorOrder) {
  uint64_t size = static_cast<uint64_t>(bpl) * height;
  return pixelLayout == KO_PixelInterleaved ? size : size * ChannelLines(colorOrder);
}

inline uint64_t PixelBufferSize(const KoImage& image) {
  return PixelBufferSize(image.bpl, image.height, image.pixelLayout, image.colorOrder);
}
