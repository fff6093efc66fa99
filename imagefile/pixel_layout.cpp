// Channel-order swap and the conversions between pixel-interleaved and line- or plane-interleaved
// layout. Every conversion reads its input with the record's own bytes per line and writes a new
// zero-filled buffer, which replaces the old one only when everything succeeded.

#include <cstdlib>

#include "imagefile/image_geometry.h"
#include "imagefile/imgfile_io.h"

namespace {

// Channels of a record in a layout conversion; 0 for grey, which the conversions do not handle.
int ConversionChannels(int32_t colorOrder) {
  if (colorOrder == KO_Gray) return 0;
  return colorOrder == KO_CMYK ? 4 : 3;
}

uint64_t RoundUpTo8(uint64_t value) { return (value + 7) / 8 * 8; }

// Offset of the line that holds channel c of image row y, outside pixel layout.
uint64_t ChannelLineStart(int32_t layout, uint64_t y, uint64_t c, uint64_t n, uint64_t height, uint64_t lineLength) {
  return layout == KO_LineInterleaved ? (n * y + c) * lineLength : (c * height + y) * lineLength;
}

// Converts between KO_PixelInterleaved and `target` (or back, when `toPixel`); `name` is the name of
// the public operation in its messages.
int ConvertLayout(ImgfileIO& io, KoImage* image, const char* name, int32_t otherLayout, bool toPixel) {
  if (IsAlphaOrder(image->colorOrder)) {
    return io.Report<ImgMsg::kLayoutFourByte>(name);
  }
  const uint64_t n = static_cast<uint64_t>(ConversionChannels(image->colorOrder));
  const uint64_t width = image->width;
  const uint64_t height = image->height;
  const uint64_t bpl = image->bpl;

  uint64_t newBpl;
  uint64_t newSize;
  if (toPixel) {
    newBpl = n * bpl;
    newSize = height * newBpl;
  } else {
    newBpl = otherLayout == KO_LineInterleaved ? width : RoundUpTo8(width);
    newSize = newBpl * n * height;
  }
  if (newSize == 0) {
    return io.Report<ImgMsg::kLayoutGray>(name);
  }
  // The input must hold the pixels that its geometry names, or the copy would read past it.
  const uint64_t neededBpl = toPixel ? width : n * width;
  if (image->pData == nullptr || bpl < neededBpl) {
    return io.Report<ImgMsg::kLayoutGeometry>(name);
  }
  uint8_t* block = nullptr;
  if (newBpl <= UINT32_MAX) block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(newSize), 1));
  if (block == nullptr) {
    return io.Report<ImgMsg::kLayoutMemory>(name);
  }

  const uint64_t pixelBpl = toPixel ? newBpl : bpl;
  const uint64_t channelBpl = toPixel ? bpl : newBpl;
  uint8_t* pixels = toPixel ? block : image->pData;
  uint8_t* channels = toPixel ? image->pData : block;
  for (uint64_t y = 0; y < height; ++y) {
    uint8_t* pixelRow = pixels + y * pixelBpl;
    for (uint64_t c = 0; c < n; ++c) {
      uint8_t* line = channels + ChannelLineStart(otherLayout, y, c, n, height, channelBpl);
      uint8_t* pixel = pixelRow + c;
      if (toPixel) {
        for (uint64_t x = 0; x < width; ++x) pixel[n * x] = line[x];
      } else {
        for (uint64_t x = 0; x < width; ++x) line[x] = pixel[n * x];
      }
    }
  }

  std::free(image->pData);
  image->pData = block;
  image->bpl = static_cast<uint32_t>(newBpl);
  image->pixelLayout = toPixel ? KO_PixelInterleaved : otherLayout;
  return kImgOk;
}

// Conversion away from pixel layout: a record already in the target layout stays as it is; one in
// the other non-pixel layout is refused, since it cannot be read as pixel-interleaved.
int FromPixel(ImgfileIO& io, KoImage* image, const char* name, int32_t target) {
  if (image->pixelLayout == target) return kImgOk;
  if (image->pixelLayout != KO_PixelInterleaved) {
    return io.Report<ImgMsg::kLayoutNotPixel>(name);
  }
  return ConvertLayout(io, image, name, target, false);
}

// Conversion back to pixel layout goes by the record's own layout: a pixel-interleaved record is
// left as it is.
int ToPixel(ImgfileIO& io, KoImage* image) {
  switch (image->pixelLayout) {
    case KO_PixelInterleaved:
      return kImgOk;
    case KO_LineInterleaved:
      return ConvertLayout(io, image, "LineToPixelInt", KO_LineInterleaved, true);
    default:
      return ConvertLayout(io, image, "PlaneToPixelInt", KO_PlaneInterleaved, true);
  }
}

}  // namespace

int ImgfileIO::PixelToLineInt(KoImage* image) { return FromPixel(*this, image, "PixelToLineInt", KO_LineInterleaved); }

int ImgfileIO::PixelToPlaneInt(KoImage* image) {
  return FromPixel(*this, image, "PixelToPlaneInt", KO_PlaneInterleaved);
}

int ImgfileIO::LineToPixelInt(KoImage* image) { return ToPixel(*this, image); }

int ImgfileIO::PlaneToPixelInt(KoImage* image) { return ToPixel(*this, image); }

int ImgfileIO::ConvertToPixelInterleaved(KoImage* image) { return ToPixel(*this, image); }

int ImgfileIO::SwapRedBlue(KoImage* image) {
  // The orders with red and blue: bytes per pixel, the two bytes exchanged, the order after the swap.
  struct SwapRule {
    int32_t order;
    uint32_t pixelBytes;
    uint32_t first;
    uint32_t second;
    int32_t swapped;
  };
  static constexpr SwapRule kRules[] = {
      {KO_RGB, 3, 0, 2, KO_BGR},   {KO_BGR, 3, 0, 2, KO_RGB},   {KO_RGBA, 4, 0, 2, KO_BGRA},
      {KO_BGRA, 4, 0, 2, KO_RGBA}, {KO_ARGB, 4, 1, 3, KO_ABGR}, {KO_ABGR, 4, 1, 3, KO_ARGB},
  };
  const SwapRule* rule = nullptr;
  for (const SwapRule& candidate : kRules) {
    if (candidate.order == image->colorOrder) rule = &candidate;
  }
  if (rule == nullptr) return 1;  // no red and blue: nothing to do
  if (image->pixelLayout != KO_PixelInterleaved) return 0;
  const uint64_t rowBytes = static_cast<uint64_t>(rule->pixelBytes) * image->width;
  const bool empty = image->width == 0 || image->height == 0;
  if (!empty && (image->pData == nullptr || image->bpl < rowBytes)) return 0;  // buffer too small

  for (uint64_t y = 0; y < image->height; ++y) {
    uint8_t* pixel = image->pData + y * image->bpl;
    for (uint32_t x = 0; x < image->width; ++x, pixel += rule->pixelBytes) {
      const uint8_t keep = pixel[rule->first];
      pixel[rule->first] = pixel[rule->second];
      pixel[rule->second] = keep;
    }
  }
  image->colorOrder = rule->swapped;
  return 1;
}

int ImgfileIO::AdaptColorOrderAndLayout(KoImage* image) {
  if (image->width == 0 || image->height == 0 || image->pixelLayout != KO_PixelInterleaved)
    return kImgEngineCodecFailed;
  const int swapped = colorOrder == KO_BGR ? SwapRedBlue(image) : 1;
  if (swapped != 1) return kImgEngineCodecFailed;
  switch (pixelLayout) {
    case KO_PixelInterleaved:
      return kImgOk;
    case KO_LineInterleaved:
      return PixelToLineInt(image);
    default:
      return PixelToPlaneInt(image);
  }
}
