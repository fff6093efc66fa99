// Image memory of a KoImage record: pixel buffer, alpha plane and the two ICC-profile copies. All
// blocks are zero-filled blocks of the C heap (the engine shares them), released with free.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/engine_api.h"
#include "imagefile/image_geometry.h"
#include "imagefile/imgfile_io.h"

namespace {

constexpr uint64_t kMaxField32 = UINT32_MAX;  // bpl and alphaDataSize are unsigned 32-bit fields
constexpr double kBytesPerMiB = 1048576.0;

uint64_t RoundUpTo16(uint64_t value) { return (value + 15) / 16 * 16; }

unsigned long long AsULL(uint64_t value) { return static_cast<unsigned long long>(value); }

// calloc that gives a non-null block also for 0 bytes, so that "attached" always means non-null.
uint8_t* ZeroBlock(uint64_t size) {
  return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(std::max<uint64_t>(size, 1)), 1));
}

void DropAlphaPlane(ImageInfo& info) {
  std::free(info.pAlphaData);
  info.pAlphaData = nullptr;
  info.alphaDataSize = 0;
  info.hasAlpha = 0;
}

}  // namespace

namespace {

// The sizes an allocation needs, and whether the size or layout was refused.
struct AllocationPlan {
  uint64_t bytesPerLine = 0;
  uint64_t needed = 0;
  uint64_t alphaSize = 0;
  bool refused = false;  // the record gets no new alpha plane either
};

int PlanAllocation(ImgfileIO& io, int width, int height, int layout, int order, bool alpha, AllocationPlan* plan) {
  if (width < 0 || height < 0) {
    plan->refused = true;
    return io.Report<ImgMsg::kAllocateSize>(width, height);
  }
  if (layout != KO_PixelInterleaved && IsAlphaOrder(order)) {
    plan->refused = true;
    return io.Report<ImgMsg::kAllocateAlphaLayout>();
  }
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t h = static_cast<uint64_t>(height);
  plan->bytesPerLine = RoundUpTo16(layout == KO_PixelInterleaved ? w * PixelBytes(order) : w);
  plan->needed = layout == KO_PixelInterleaved ? plan->bytesPerLine * h : plan->bytesPerLine * ChannelLines(order) * h;
  plan->alphaSize = w * h;
  // A line or an alpha plane that the record's 32-bit fields cannot describe is refused, and so is
  // an image beyond the pixel limit.
  if (plan->bytesPerLine > kMaxField32 || (alpha && plan->alphaSize > kMaxField32) || w * h > kMaxImagePixels) {
    plan->refused = true;
    return io.Report<ImgMsg::kAllocateSize>(width, height);
  }
  return kImgOk;
}

// Pixel buffer: kept with its old bytes when it already has the needed size.
int ReplacePixelBuffer(ImgfileIO& io, KoImage* image, uint64_t needed, bool* replaced) {
  if (image->pData != nullptr && PixelBufferSize(*image) == needed) return kImgOk;
  std::free(image->pData);
  image->pData = nullptr;
  if (needed == 0) return kImgOk;
  image->pData = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(needed), 1));
  if (image->pData == nullptr) {
    return io.Report<ImgMsg::kAllocatePixels>(AsULL(needed), static_cast<double>(needed) / kBytesPerMiB);
  }
  *replaced = true;
  return kImgOk;
}

// Alpha plane: also run after a refusal (wantAlpha false), when it only drops the record's plane (a
// plane attached to a refused geometry would have no size to match).
int AttachAlphaPlane(ImgfileIO& io, ImageInfo& info, bool wantAlpha, uint64_t alphaSize) {
  if (wantAlpha && info.pAlphaData != nullptr && info.alphaDataSize == alphaSize) {
    info.hasAlpha = 1;
    return kImgOk;
  }
  DropAlphaPlane(info);
  if (!wantAlpha) return kImgOk;
  info.pAlphaData = ZeroBlock(alphaSize);
  if (info.pAlphaData == nullptr) {
    return io.Report<ImgMsg::kAllocateAlpha>(AsULL(alphaSize), static_cast<double>(alphaSize) / kBytesPerMiB);
  }
  info.hasAlpha = 1;
  info.alphaDataSize = static_cast<uint32_t>(alphaSize);
  return kImgOk;
}

}  // namespace

int ImgfileIO::AllocateMemory(KoImage* image, int width, int height, int layout, int order, bool alpha) {
  AllocationPlan plan;
  int status = PlanAllocation(*this, width, height, layout, order, alpha, &plan);
  bool replacedBuffer = false;
  if (status == kImgOk) status = ReplacePixelBuffer(*this, image, plan.needed, &replacedBuffer);
  const int alphaStatus = AttachAlphaPlane(*this, image->info, alpha && !plan.refused, plan.alphaSize);
  if (alphaStatus != kImgOk) status = alphaStatus;

  if (status != kImgOk) {
    // The record keeps its old geometry, so it must not keep a new buffer of another size.
    if (replacedBuffer) {
      std::free(image->pData);
      image->pData = nullptr;
    }
    return status;
  }
  image->width = static_cast<uint32_t>(width);
  image->height = static_cast<uint32_t>(height);
  image->bpl = static_cast<uint32_t>(plan.bytesPerLine);
  image->pixelLayout = layout;
  image->colorOrder = order;
  return kImgOk;
}

int ImgfileIO::ExpandBytesPerLine(KoImage* image, int bytesPerPixel) {
  if (image->pixelLayout != KO_PixelInterleaved) return kImgNeedsPixelInterleaved;
  const int64_t newBpl = static_cast<int64_t>(bytesPerPixel) * image->width;
  if (newBpl <= static_cast<int64_t>(image->bpl)) return kImgOk;

  const uint64_t size = static_cast<uint64_t>(newBpl) * image->height;
  uint8_t* block = nullptr;
  if (static_cast<uint64_t>(newBpl) <= kMaxField32 && size > 0) {
    block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
  }
  if (block == nullptr && size > 0) {
    return Report<ImgMsg::kAllocateBytes>(AsULL(size));
  }
  // Each line keeps all its old bytes at its start and gains zero bytes at its end.
  if (block != nullptr && image->pData != nullptr) {
    for (uint32_t y = 0; y < image->height; ++y) {
      std::memcpy(block + y * static_cast<uint64_t>(newBpl), image->pData + y * static_cast<uint64_t>(image->bpl),
                  image->bpl);
    }
  }
  std::free(image->pData);
  image->pData = block;
  image->bpl = static_cast<uint32_t>(newBpl);
  return kImgOk;
}

int ImgfileIO::CopyImageInfo(const KoImage* source, KoImage* destination) {
  if (source == destination) return kImgOk;
  int status = kImgOk;
  std::memcpy(destination->fileName, source->fileName, sizeof(destination->fileName));
  destination->pAnalysis = source->pAnalysis;

  const ImageInfo& from = source->info;
  ImageInfo& to = destination->info;
  to.orientation = from.orientation;
  to.flash = from.flash;
  to.lightsource = from.lightsource;
  to.sharpness = from.sharpness;
  to.contrast = from.contrast;
  to.saturation = from.saturation;
  to.isospeedrating = from.isospeedrating;
  to.shutterspeed = from.shutterspeed;
  to.exposuretime = from.exposuretime;
  to.aperture = from.aperture;
  to.fnumber = from.fnumber;
  to.brightness = from.brightness;
  to.alreadyEnhanced = from.alreadyEnhanced;
  to.fileSize = from.fileSize;
  to.reserved = from.reserved;
  to.hasAlpha = from.hasAlpha;

  // Alpha plane: a plane of the same size is overwritten in place.
  const uint32_t alphaSize = from.pAlphaData != nullptr ? from.alphaDataSize : 0;
  if (to.alphaDataSize != alphaSize || to.pAlphaData == nullptr || alphaSize == 0) {
    std::free(to.pAlphaData);
    to.pAlphaData = nullptr;
    to.alphaDataSize = 0;
    if (alphaSize > 0) {
      to.pAlphaData = static_cast<uint8_t*>(std::calloc(alphaSize, 1));
      if (to.pAlphaData == nullptr) {
        to.hasAlpha = 0;
        status = Report<ImgMsg::kCopyAlpha>(alphaSize);
      }
    }
  }
  if (status == kImgOk) {
    to.alphaDataSize = alphaSize;
    if (alphaSize > 0) std::memcpy(to.pAlphaData, from.pAlphaData, alphaSize);
  }

  int profileStatus = SetIccProfile(destination, true, from.pInIccProfileData, from.inIccProfileDataSize);
  if (status == kImgOk) status = profileStatus;
  profileStatus = SetIccProfile(destination, false, from.pOutIccProfileData, from.outIccProfileDataSize);
  if (status == kImgOk) status = profileStatus;

  to.ResolutionUnit = from.ResolutionUnit;
  to.ResolutionX = from.ResolutionX;
  to.ResolutionY = from.ResolutionY;
  to.FileFormat = from.FileFormat;
  return status;
}

int ImgfileIO::SetIccProfile(KoImage* image, bool input, const uint8_t* data, int size) {
  uint8_t*& slotData = input ? image->info.pInIccProfileData : image->info.pOutIccProfileData;
  int32_t& slotSize = input ? image->info.inIccProfileDataSize : image->info.outIccProfileDataSize;
  // No bytes to take means an empty slot.
  if (data == nullptr || size < 0) size = 0;

  if (size > 0 && slotData != nullptr && slotSize == size) {
    std::memmove(slotData, data, static_cast<size_t>(size));  // same size: overwritten in place
    return kImgOk;
  }
  int status = kImgOk;
  uint8_t* block = nullptr;
  if (size > 0) {
    block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
    if (block == nullptr) {
      status = input ? Report<ImgMsg::kInputProfileMemory>(size) : Report<ImgMsg::kOutputProfileMemory>(size);
    } else {
      std::memcpy(block, data, static_cast<size_t>(size));  // before the old block goes: data may be it
    }
  }
  std::free(slotData);
  slotData = block;
  slotSize = block != nullptr ? size : 0;
  return status;
}

void ImgfileIO::FreeIccProfiles(KoImage* image) {
  ImageInfo& info = image->info;
  if (info.inIccProfileDataSize > 0) {
    std::free(info.pInIccProfileData);
    info.pInIccProfileData = nullptr;
    info.inIccProfileDataSize = 0;
  }
  if (info.outIccProfileDataSize > 0) {
    std::free(info.pOutIccProfileData);
    info.pOutIccProfileData = nullptr;
    info.outIccProfileDataSize = 0;
  }
}

int ImgfileIO::CopyImage(const KoImage* source, KoImage* destination) {
  if (source == destination) return kImgOk;
  const uint64_t size = source->pData != nullptr ? PixelBufferSize(*source) : 0;
  const bool reuse = destination->pData != nullptr && destination->width == source->width &&
                     destination->height == source->height && destination->bpl == source->bpl &&
                     destination->pixelLayout == source->pixelLayout && PixelBufferSize(*destination) == size;
  if (!reuse) {
    std::free(destination->pData);
    destination->pData = nullptr;
    if (size > 0) {
      destination->pData = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
      if (destination->pData == nullptr) {
        return Report<ImgMsg::kAllocateBytes>(AsULL(size));
      }
    }
  }
  destination->height = source->height;
  destination->width = source->width;
  destination->bpl = source->bpl;
  if (size > 0) std::memcpy(destination->pData, source->pData, static_cast<size_t>(size));
  destination->pixelLayout = source->pixelLayout;
  destination->colorOrder = source->colorOrder;
  return CopyImageInfo(source, destination);
}

void ImgfileIO::FreeImage(KoImage* image) {
  std::free(image->pData);
  image->pData = nullptr;
  image->bpl = 0;
  image->height = 0;
  image->width = 0;
  std::memset(image->fileName, 0, sizeof(image->fileName));
  FreeIccProfiles(image);
  std::free(image->info.pAlphaData);
  image->info.pAlphaData = nullptr;
  image->info.alphaDataSize = 0;
  EngineResetImageInfo(&image->info);
}
