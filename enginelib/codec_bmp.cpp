// BMP decoding (no library on this path): the Windows and OS/2 headers, 1, 4 and 8 bits with a
// palette (RLE4 and RLE8 included), 16 and 32 bits with bit fields, 24 bits, an alpha mask and an
// embedded ICC profile. Every read goes through bounds checks that cannot overflow.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "enginelib/codec_internal.h"

namespace codec {
namespace {

enum : uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6 };
constexpr uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Has(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }
  uint16_t U16(size_t at) const { return Has(at, 2) ? static_cast<uint16_t>(data_[at] | data_[at + 1] << 8) : 0; }
  uint32_t U32(size_t at) const {
    return Has(at, 4) ? static_cast<uint32_t>(data_[at]) | static_cast<uint32_t>(data_[at + 1]) << 8 |
                            static_cast<uint32_t>(data_[at + 2]) << 16 | static_cast<uint32_t>(data_[at + 3]) << 24
                      : 0;
  }
  const uint8_t* At(size_t offset) const { return data_ + offset; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// One colour mask of a bit-field pixel: where its bits lie and how to widen them to 8 bits.
struct Mask {
  explicit Mask(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!(m & 1)) {
      m >>= 1;
      ++shift;
    }
    while (m & 1) {
      m >>= 1;
      ++bits;
    }
  }
  uint8_t Get(uint32_t pixel) const {
    if (!mask) return 0;
    uint32_t v = (pixel & mask) >> shift;
    if (bits > 8) return static_cast<uint8_t>(v >> (bits - 8));
    const uint32_t max = (1u << bits) - 1;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};

struct Header {
  uint32_t dataOffset = 0;
  uint32_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;  // negative: rows stored top-down
  uint16_t bitCount = 0;
  uint32_t compression = kBiRgb;
  uint32_t colorsUsed = 0;
  int32_t xPerMetre = 0;
  int32_t yPerMetre = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  size_t paletteOffset = 0;
  int paletteEntryBytes = 4;
  uint32_t profileOffset = 0;  // from the start of the info header
  uint32_t profileSize = 0;
};

int32_t ReadHeader(const Bytes& in, Header* h) {
  if (!in.Has(0, 18)) return Fail(kCorrupt, "BMP: the file is too short");
  h->dataOffset = in.U32(10);
  h->headerSize = in.U32(14);
  const size_t info = 14;
  if (h->headerSize == 12) {  // OS/2 core header
    if (!in.Has(info, 12)) return Fail(kCorrupt, "BMP: truncated header");
    h->width = in.U16(info + 4);
    h->height = in.U16(info + 6);
    h->bitCount = in.U16(info + 10);
    h->paletteEntryBytes = 3;
  } else if (h->headerSize >= 40 && h->headerSize <= 124) {
    if (!in.Has(info, h->headerSize)) return Fail(kCorrupt, "BMP: truncated header");
    h->width = static_cast<int32_t>(in.U32(info + 4));
    h->height = static_cast<int32_t>(in.U32(info + 8));
    h->bitCount = in.U16(info + 14);
    h->compression = in.U32(info + 16);
    h->xPerMetre = static_cast<int32_t>(in.U32(info + 24));
    h->yPerMetre = static_cast<int32_t>(in.U32(info + 28));
    h->colorsUsed = in.U32(info + 32);
    if (h->headerSize == 64) h->compression = h->compression == 3 || h->compression == 4 ? ~0u : h->compression;
  } else {
    return Fail(kUnsupported, "BMP: unknown header size %u", h->headerSize);
  }
  h->paletteOffset = info + h->headerSize;

  const bool bitfields = h->compression == kBiBitfields || h->compression == kBiAlphaBitfields;
  if (bitfields && h->headerSize != 64) {
    // Version 2 and later headers hold the masks; a plain 40-byte header is followed by them.
    const size_t at = h->headerSize >= 52 ? info + 40 : h->paletteOffset;
    const int count = h->headerSize >= 56 || h->compression == kBiAlphaBitfields ? 4 : 3;
    if (!in.Has(at, 4 * count)) return Fail(kCorrupt, "BMP: truncated bit fields");
    for (int i = 0; i < count; ++i) h->masks[i] = in.U32(at + 4 * i);
    if (h->headerSize < 52) h->paletteOffset += 4 * count;
  } else if (h->headerSize >= 56 && h->compression == kBiRgb && h->bitCount == 32) {
    h->masks[3] = in.U32(info + 52);  // an alpha mask beside plain 32-bit pixels
  }
  if (h->headerSize >= 124 && in.U32(info + 56) == kProfileEmbedded) {
    h->profileOffset = in.U32(info + 112);
    h->profileSize = in.U32(info + 116);
  }
  return kOk;
}

// Expands RLE8 or RLE4 data into one palette index per pixel (rows bottom-up as stored). Runs that
// leave the image are clipped; data that ends early leaves the rest at index 0 and returns false (an
// end-of-bitmap code that skips the rest is the file's own choice, no damage).
bool DecodeRle(const Bytes& in, size_t at, bool four, uint32_t w, uint32_t hgt, uint8_t* indices) {
  uint64_t x = 0, y = 0;
  auto put = [&](uint8_t index) {
    if (x < w && y < hgt) indices[y * w + x] = index;
    ++x;
  };
  while (in.Has(at, 2) && y < hgt) {
    const uint8_t count = *in.At(at), value = *in.At(at + 1);
    at += 2;
    if (count) {
      for (int i = 0; i < count; ++i) put(four ? (i & 1 ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return true;
    } else if (value == 2) {
      if (!in.Has(at, 2)) break;
      x += *in.At(at);
      y += *in.At(at + 1);
      at += 2;
    } else {
      const size_t bytes = four ? (value + 1) / 2 : value;
      if (!in.Has(at, bytes)) break;
      for (int i = 0; i < value; ++i) {
        const uint8_t b = *in.At(at + (four ? i / 2 : i));
        put(four ? (i & 1 ? b & 15 : b >> 4) : b);
      }
      at += (bytes + 1) / 2 * 2;  // absolute runs are padded to 16 bits
    }
  }
  return y >= hgt || (y + 1 == hgt && x >= w);  // every row given, the last one without its end code
}

// The compressions and pixel sizes this decoder reads.
bool SupportedLayout(const Header& h) {
  const int bpp = h.bitCount;
  const bool bitfields = h.compression == kBiBitfields || h.compression == kBiAlphaBitfields;
  return (h.compression == kBiRgb && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) ||
         (h.compression == kBiRle8 && bpp == 8) || (h.compression == kBiRle4 && bpp == 4) ||
         (bitfields && (bpp == 16 || bpp == 32));
}

// The palette of an image of up to 8 bits per pixel, as R, G, B, and whether it is all grey.
int32_t ReadPalette(const Bytes& in, const Header& h, uint8_t palette[256][3], bool* gray) {
  const int bpp = h.bitCount;
  uint32_t count = h.colorsUsed ? h.colorsUsed : 1u << bpp;
  if (count > (1u << bpp)) count = 1u << bpp;
  if (!in.Has(h.paletteOffset, static_cast<size_t>(count) * h.paletteEntryBytes))
    return Fail(kCorrupt, "BMP: truncated palette");
  *gray = true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = in.At(h.paletteOffset + static_cast<size_t>(i) * h.paletteEntryBytes);
    palette[i][0] = e[2];
    palette[i][1] = e[1];
    palette[i][2] = e[0];
    *gray = *gray && e[0] == e[1] && e[1] == e[2];
  }
  return kOk;
}

// The fixed masks of 16- and 32-bit pixels without bit fields.
void SetDefaultMasks(Header* h, bool bitfields) {
  if (!bitfields && h->bitCount == 16) {
    h->masks[0] = 0x7C00, h->masks[1] = 0x03E0, h->masks[2] = 0x001F, h->masks[3] = 0;
  } else if (!bitfields && h->bitCount == 32) {  // keeps an alpha mask that a newer header gave
    h->masks[0] = 0xFF0000, h->masks[1] = 0xFF00, h->masks[2] = 0xFF;
  }
}

// One stored row into an image row: palette indices (from `src`, or from `indices` when
// RLE-compressed), 24-bit B, G, R, or 16/32-bit pixels through the masks.
void DecodeRow(const uint8_t* src, const uint8_t* indices, int bpp, uint32_t w, const uint8_t (*palette)[3], bool gray,
               const Mask* masks, uint8_t* dst, uint8_t* alpha) {
  for (uint32_t x = 0; x < w; ++x) {
    if (bpp <= 8) {
      uint8_t index;
      if (indices) {
        index = indices[x];
      } else {
        const uint64_t bit = static_cast<uint64_t>(x) * bpp;
        index = static_cast<uint8_t>((src[bit / 8] >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1));
      }
      if (gray) {
        dst[x] = palette[index][0];
      } else {
        std::memcpy(dst + 3 * x, palette[index], 3);
      }
    } else if (bpp == 24) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    } else {
      const uint8_t* p = src + x * (bpp / 8);
      const uint32_t pixel = bpp == 16 ? static_cast<uint32_t>(p[0] | p[1] << 8)
                                       : static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
      for (int c = 0; c < 3; ++c) dst[3 * x + c] = masks[c].Get(pixel);
      if (alpha) alpha[x] = masks[3].Get(pixel);
    }
  }
}

// Many writers declare an alpha mask and leave every alpha byte 0: such an image is opaque.
void DropEmptyAlpha(DecodedImage* out, uint32_t w, uint32_t hgt) {
  const size_t n = static_cast<size_t>(w) * hgt;
  bool allZero = true;
  for (size_t i = 0; i < n && allZero; ++i) allZero = out->alpha[i] == 0;
  if (allZero) {
    std::free(out->alpha);
    out->alpha = nullptr;
  }
}

// The resolution and the embedded ICC profile.
int32_t ReadResolutionAndProfile(const Bytes& in, const Header& h, DecodedImage* out) {
  if (h.xPerMetre > 0 && h.yPerMetre > 0) {
    out->resolutionUnit = 2;  // pixels per centimetre
    out->resolutionX = static_cast<float>(h.xPerMetre * 0.01);
    out->resolutionY = static_cast<float>(h.yPerMetre * 0.01);
  }
  if (h.profileSize > 0) {
    const size_t at = 14 + static_cast<size_t>(h.profileOffset);
    if (in.Has(at, h.profileSize) && !out->SetIcc(in.At(at), h.profileSize))
      return Fail(kNoMemory, "BMP: out of memory for the ICC profile");
  }
  return kOk;
}

}  // namespace

int32_t DecodeBmp(const uint8_t* bytes, size_t size, DecodedImage* out) {
  const Bytes in(bytes, size);
  Header h;
  int32_t result = ReadHeader(in, &h);
  if (result != kOk) return result;
  const bool topDown = h.height < 0;
  const int64_t height = topDown ? -h.height : h.height;
  result = CheckDimensions(h.width < 0 ? 0 : h.width, height, "BMP");
  if (result != kOk) return result;
  const uint32_t w = static_cast<uint32_t>(h.width), hgt = static_cast<uint32_t>(height);

  const bool rle = h.compression == kBiRle8 || h.compression == kBiRle4;
  const bool bitfields = h.compression == kBiBitfields || h.compression == kBiAlphaBitfields;
  const int bpp = h.bitCount;
  if (!SupportedLayout(h))
    return Fail(kUnsupported, "BMP: compression %u with %d bits per pixel is not supported", h.compression, bpp);
  if (rle && topDown) return Fail(kCorrupt, "BMP: compressed images cannot be stored top-down");

  uint8_t palette[256][3] = {};
  bool gray = false;
  if (bpp <= 8) {
    result = ReadPalette(in, h, palette, &gray);
    if (result != kOk) return result;
  }
  SetDefaultMasks(&h, bitfields);
  const Mask masks[4] = {Mask(h.masks[0]), Mask(h.masks[1]), Mask(h.masks[2]), Mask(bpp >= 16 ? h.masks[3] : 0)};
  const bool withAlpha = masks[3].mask != 0;

  // The pixel data must be there before any memory is spent on the image it claims.
  const uint64_t stride = (static_cast<uint64_t>(w) * bpp + 31) / 32 * 4;
  if (rle ? h.dataOffset >= size : !in.Has(h.dataOffset, stride * hgt))
    return Fail(kCorrupt, "BMP: the pixel data is missing or truncated");
  result = out->Allocate(w, hgt, gray ? KO_Gray : KO_RGB, withAlpha, "BMP");
  if (result != kOk) return result;

  std::vector<uint8_t> indices;
  if (rle) {
    indices.assign(static_cast<size_t>(w) * hgt, 0);
    if (!DecodeRle(in, h.dataOffset, bpp == 4, w, hgt, indices.data()))
      std::snprintf(out->damage, sizeof out->damage, "BMP: the run-length data ends before the image does");
  }
  for (uint32_t row = 0; row < hgt; ++row) {
    const uint32_t y = topDown ? row : hgt - 1 - row;  // the image row this stored row belongs to
    DecodeRow(rle ? nullptr : in.At(h.dataOffset + stride * row),
              rle ? indices.data() + static_cast<size_t>(row) * w : nullptr, bpp, w, palette, gray, masks, out->Row(y),
              withAlpha ? out->AlphaRow(y) : nullptr);
  }
  if (withAlpha) DropEmptyAlpha(out, w, hgt);
  result = ReadResolutionAndProfile(in, h, out);
  if (result != kOk) return result;
  out->fileFormat = KO_FormatBmp;
  return kOk;
}

}  // namespace codec
