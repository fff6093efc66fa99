// Whole image files held in memory, decoded into and encoded from image records: the two calls of the
// interface, the choice of codec, the hand-over of decoded blocks to the record, and the pieces the
// codec files share (failure texts, limits, the row source and the output buffer).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/engine_api.h"
#include "engine/profile_placeholders.h"
#include "enginelib/allocation_faults.h"
#include "enginelib/codec_internal.h"
#include "params/parameter_set.h"

namespace codec {
namespace {

// The text of the last codec failure. The codecs get no engine object, so the text is kept per thread.
thread_local char tLastError[kEngineErrorSize] = "";

// The JPEG quality of the run and the engine object whose parameters gave it (null: the default).
struct RunQuality {
  // The mutex guards both fields; every reader and writer of the run quality locks it.
  std::mutex mutex;
  // Compared only by address in ForgetJpegQualityOf, so an engine can reset the quality only while
  // it is the one that set it.
  const void* engine = nullptr;
  int32_t quality = DefaultJpegQuality();
};
RunQuality gRunQuality;

// The size test comes first, so memcmp never reads past the data. The length is passed explicitly
// because the TIFF signatures contain NUL bytes, which strlen would stop at.
bool StartsWith(const uint8_t* bytes, size_t size, const char* signature, size_t length) {
  return size >= length && std::memcmp(bytes, signature, length) == 0;
}

// The record's requested colour order decides, before decoding, whether the red and blue bytes
// should end up swapped.
bool IsBgrFamily(int32_t colorOrder) { return colorOrder == KO_BGR || colorOrder == KO_BGRA || colorOrder == KO_ABGR; }

// Assumes 3 bytes per pixel. Decode calls it only for KO_RGB and KO_BGR images, and it flips the
// colour order between the two, so a second call undoes the first.
void SwapRedBlue(DecodedImage* image) {
  for (uint32_t y = 0; y < image->height; ++y) {
    uint8_t* p = image->Row(y);
    for (uint32_t x = 0; x < image->width; ++x, p += 3) {
      const uint8_t r = p[0];
      p[0] = p[2];
      p[2] = r;
    }
  }
  image->colorOrder = image->colorOrder == KO_RGB ? KO_BGR : KO_RGB;
}

// Lab and every other order not named here count as 3 channels.
int ChannelCount(int32_t colorOrder) { return colorOrder == KO_CMYK ? 4 : colorOrder == KO_Gray ? 1 : 3; }

// Rearranges a decoded image into line- or plane-interleaved layout (the layouts the record may ask
// for): channel lines of `width` bytes, or planes whose lines are padded to a multiple of 8.
int32_t ToLayout(DecodedImage* image, int32_t layout) {
  // Pixel-interleaved output keeps the decoder's buffer and its 16-byte padded line length.
  if (layout == KO_PixelInterleaved) return kOk;
  if (layout != KO_LineInterleaved && layout != KO_PlaneInterleaved)
    return Fail(kInvalidArgument, "unknown pixel layout %d", layout);
  if (image->colorOrder == KO_Gray) return Fail(kUnsupported, "grey images can only be delivered pixel-interleaved");
  const size_t n = ChannelCount(image->colorOrder);
  const size_t w = image->width, h = image->height;
  // For width 10 and 3 channels, line-interleaved lines are 10 bytes, and channel c of row y
  // starts at (3*y+c)*10. Plane-interleaved lines are 16 bytes, and with height 2 that row starts
  // at c*32+y*16.
  const size_t line = layout == KO_LineInterleaved ? w : (w + 7) / 8 * 8;
  // Zero-filled, so the padding bytes at the end of plane lines are defined.
  auto* converted = static_cast<uint8_t*>(std::calloc(line * n * h, 1));
  if (!converted) return Fail(kNoMemory, "out of memory converting the pixel layout");
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* src = image->Row(static_cast<uint32_t>(y));
    for (size_t c = 0; c < n; ++c) {
      uint8_t* dst =
          layout == KO_LineInterleaved ? converted + (n * y + c) * line : converted + c * line * h + y * line;
      // Reads the decoded row as packed n-byte pixels.
      for (size_t x = 0; x < w; ++x) dst[x] = src[n * x + c];
    }
  }
  // The old buffer is freed only after the conversion succeeded; on any earlier return the decoded
  // image still owns its original pixels.
  std::free(image->pixels);
  image->pixels = converted;
  image->bpl = static_cast<uint32_t>(line);
  return kOk;
}

// Hands the decoded blocks to the record, replacing (and freeing) what it held.
void Deliver(DecodedImage* decoded, int32_t layout, uint32_t byteCount, KoImage* image) {
  // Ownership of each block moves from the decoded image to the record. The decoded side's pointer
  // is nulled so the block has a single owner.
  std::free(image->pData);
  image->pData = decoded->pixels;
  decoded->pixels = nullptr;
  image->width = decoded->width;
  image->height = decoded->height;
  image->bpl = decoded->bpl;
  image->colorOrder = decoded->colorOrder;
  image->pixelLayout = layout;

  ImageInfo& info = image->info;
  std::free(info.pAlphaData);
  info.pAlphaData = decoded->alpha;
  decoded->alpha = nullptr;
  info.hasAlpha = info.pAlphaData ? 1 : 0;
  // Matches the unpadded width*height alpha plane that DecodedImage::Allocate creates.
  info.alphaDataSize = info.pAlphaData ? decoded->width * decoded->height : 0;

  std::free(info.pInIccProfileData);
  info.pInIccProfileData = decoded->icc;
  info.inIccProfileDataSize = decoded->icc ? static_cast<int32_t>(decoded->iccSize) : 0;
  decoded->icc = nullptr;

  // When the file carries no resolution, the record keeps the values it already had.
  if (decoded->resolutionUnit != kResolutionUndefined) {
    info.ResolutionUnit = decoded->resolutionUnit;
    info.ResolutionX = decoded->resolutionX;
    info.ResolutionY = decoded->resolutionY;
  }
  // Only ever set here, never cleared, so an earlier mark on the record survives.
  if (decoded->alreadyEnhanced) info.alreadyEnhanced = 1;
  info.orientation = decoded->orientation;
  info.FileFormat = decoded->fileFormat;
  info.fileSize = byteCount;
}

int32_t Decode(KoImage* image, const uint8_t* bytes, uint32_t byteCount) {
  if (!image || !bytes || byteCount == 0) return Fail(kInvalidArgument, "no image or no data to decode");
  const int32_t layout = image->pixelLayout;
  // Checked before any decoding work, so a bad layout costs nothing.
  if (layout < KO_PixelInterleaved || layout > KO_PlaneInterleaved)
    return Fail(kInvalidArgument, "unknown pixel layout %d", layout);
  const bool wantBgr = IsBgrFamily(image->colorOrder);

  DecodedImage decoded;
  int32_t result;
  // Dispatch is by leading bytes only. The TIFF test accepts both byte orders of classic TIFF and
  // of BigTIFF.
  if (StartsWith(bytes, byteCount, "\xFF\xD8\xFF", 3)) {
    // Only the JPEG and PNG decoders are told the wanted order; the swap below covers TIFF and BMP
    // output.
    result = DecodeJpeg(bytes, byteCount, wantBgr, &decoded);
  } else if (StartsWith(bytes, byteCount, "\x89PNG\r\n\x1A\n", 8)) {
    result = DecodePng(bytes, byteCount, wantBgr, &decoded);
  } else if (StartsWith(bytes, byteCount, "II*\0", 4) || StartsWith(bytes, byteCount, "MM\0*", 4) ||
             StartsWith(bytes, byteCount, "II+\0", 4) || StartsWith(bytes, byteCount, "MM\0+", 4)) {
    result = DecodeTiff(bytes, byteCount, &decoded);
  } else if (StartsWith(bytes, byteCount, "BM", 2)) {
    result = DecodeBmp(bytes, byteCount, &decoded);
  } else {
    return Fail(kUnknownFormat, "the data is no JPEG, TIFF, PNG or BMP file");
  }
  if (result != kOk) return result;
  // A decoder that reports success without pixels is treated as corrupt data.
  if (!decoded.pixels) return Fail(kCorrupt, "the decoder delivered no pixels");

  // Only 3-byte RGB and BGR results are swapped; CMYK, grey and other orders pass through
  // unchanged.
  if (wantBgr && decoded.colorOrder == KO_RGB) SwapRedBlue(&decoded);
  if (!wantBgr && decoded.colorOrder == KO_BGR) SwapRedBlue(&decoded);
  result = ToLayout(&decoded, layout);
  if (result != kOk) return result;
  // A layout failure returns before this point, leaving the record's previous contents untouched.
  Deliver(&decoded, layout, byteCount, image);
  // Delivered all the same: the record holds the picture as far as the data gave it.
  if (decoded.damage[0]) return Fail(kDamaged, "%s", decoded.damage);
  return kOk;
}

int32_t Encode(KoImage* image, uint8_t** bytes, uint32_t* size, int32_t format) {
  // The outputs are reset first, so the caller sees null and 0 after every later failure.
  if (!bytes || !size) return Fail(kInvalidArgument, "no place for the encoded bytes");
  *bytes = nullptr;
  *size = 0;
  if (!image) return Fail(kInvalidArgument, "no image to encode");
  RowSource rows;
  // RowSource validates the record's order, layout, pixels, size and line length before any
  // encoder runs.
  int32_t result = rows.Open(image);
  if (result != kOk) return result;

  OutputBuffer out;
  switch (format) {
    case KO_EncodeJpeg:
      result = EncodeJpeg(image, rows, &out);
      break;
    case KO_EncodeTiff:
      result = EncodeTiff(image, rows, &out);
      break;
    case KO_EncodePng:
      result = EncodePng(image, rows, &out);
      break;
    default:
      // Returns before the output buffer is used, so nothing is handed out.
      return Fail(kInvalidArgument, "unknown encode format %d (1 JPEG, 2 TIFF, 3 PNG)", format);
  }
  if (result != kOk) return result;
  // An empty result is also rejected, under the same error code.
  if (out.size == 0 || out.size > UINT32_MAX) return Fail(kTooLarge, "the encoded file does not fit 4 GiB");
  *size = static_cast<uint32_t>(out.size);
  *bytes = out.Release();
  return kOk;
}

}  // namespace

// Formats into the calling thread's buffer, truncating at kEngineErrorSize, and returns the code
// so call sites can write return Fail(...).
int32_t Fail(int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(tLastError, sizeof tLastError, format, args);
  va_end(args);
  return code;
}

// Called at the start of each public call, so the stored text always belongs to the latest call on
// that thread.
void ClearError() { tLastError[0] = 0; }

int32_t CheckDimensions(uint64_t width, uint64_t height, const char* codecName) {
  if (width == 0 || height == 0)
    return Fail(kCorrupt, "%s: image size %llu x %llu is empty", codecName, static_cast<unsigned long long>(width),
                static_cast<unsigned long long>(height));
  // Because || short-circuits, the product is formed only once both sides are within
  // kMaxDimension. The 64-bit arguments keep the product from wrapping.
  if (width > kMaxDimension || height > kMaxDimension || width * height > kMaxPixels)
    return Fail(kTooLarge, "%s: image size %llu x %llu is beyond the limit of %u pixels per side and %llu pixels",
                codecName, static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                kMaxDimension, static_cast<unsigned long long>(kMaxPixels));
  return kOk;
}

// Returns the engine's version string.
const char* ProductMarker() { return EngineGetVersionString(); }

// Four bytes per pixel for CMYK and for the alpha-carrying orders from KO_BGRA on, otherwise
// three, rounded up to 16. For width 10, RGB gives 30 → 32 bytes and CMYK gives 40 → 48.
uint32_t PaddedLineBytes(uint32_t width, int32_t colorOrder) {
  const uint64_t pixelBytes = (colorOrder == KO_CMYK || colorOrder >= KO_BGRA) ? 4 : 3;
  return static_cast<uint32_t>((width * pixelBytes + 15) / 16 * 16);
}

// Dimensions are checked before anything changes. Earlier blocks are freed, so repeated calls
// don't leak. Zero-filled pixels mean rows the decoder never writes stay zero. If the alpha
// allocation fails, the pixel block stays allocated.
int32_t DecodedImage::Allocate(uint32_t w, uint32_t h, int32_t order, bool withAlpha, const char* codecName) {
  const int32_t check = CheckDimensions(w, h, codecName);
  if (check != kOk) return check;
  width = w;
  height = h;
  colorOrder = order;
  bpl = PaddedLineBytes(w, order);
  std::free(pixels);
  std::free(alpha);
  alpha = nullptr;
  pixels = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bpl) * h, 1));
  if (!pixels) return Fail(kNoMemory, "%s: out of memory for %u x %u pixels", codecName, w, h);
  if (withAlpha) {
    alpha = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(w) * h, 1));
    if (!alpha) return Fail(kNoMemory, "%s: out of memory for the alpha plane", codecName);
  }
  return kOk;
}

// Null, empty or oversized input leaves no profile but still reports success. Only an allocation
// failure returns false. The INT32_MAX cap matches the int32_t size field that Deliver fills.
bool DecodedImage::SetIcc(const uint8_t* data, size_t size) {
  std::free(icc);
  icc = nullptr;
  iccSize = 0;
  if (!data || size == 0 || size > INT32_MAX) return true;
  icc = static_cast<uint8_t*>(std::calloc(size, 1));
  if (!icc) return false;
  std::memcpy(icc, data, size);
  iccSize = static_cast<uint32_t>(size);
  return true;
}

// Capacity starts at 64 KiB and then doubles, but is never less than the request. For example,
// capacity 0 asked for 100 gives 65536, and 65536 asked for 70000 gives 131072. Added bytes are
// zeroed, and shrinking keeps the capacity. Sizes stay within UINT32_MAX, the limit Encode hands
// out.
bool OutputBuffer::Resize(size_t newSize) {
  if (newSize > UINT32_MAX) return false;
  if (newSize > capacity) {
    size_t grown = capacity < 65536 ? 65536 : capacity * 2;
    if (grown < newSize) grown = newSize;
    auto* p = static_cast<uint8_t*>(std::realloc(data, grown));
    if (!p) return false;
    data = p;
    capacity = grown;
  }
  if (newSize > size) std::memset(data + size, 0, newSize - size);
  size = newSize;
  return true;
}

// Since Resize keeps size within UINT32_MAX, the subtraction cannot wrap. A zero count skips
// memcpy, so bytes may then be null.
bool OutputBuffer::Append(const void* bytes, size_t count) {
  const size_t at = size;
  if (count > UINT32_MAX - at || !Resize(at + count)) return false;
  if (count) std::memcpy(data + at, bytes, count);
  return true;
}

int32_t RowSource::Open(const KoImage* image) {
  image_ = image;
  const int32_t order = image->colorOrder;
  const int32_t layout = image->pixelLayout;
  // kOrders is indexed directly by this value, so its rows must follow the colour order values
  // from KO_BGR upward.
  if (order < KO_BGR || order > KO_ARGB) return Fail(kInvalidArgument, "unknown colour order %d", order);
  if (layout < KO_PixelInterleaved || layout > KO_PlaneInterleaved)
    return Fail(kInvalidArgument, "unknown pixel layout %d", layout);
  if (!image->pData) return Fail(kInvalidArgument, "the image holds no pixels");
  const int32_t check = CheckDimensions(image->width, image->height, "encoder");
  // A zero size counts as a caller error here rather than damaged data.
  if (check != kOk) return check == kCorrupt ? Fail(kInvalidArgument, "the image is empty") : check;

  // Where R, G, B (or the channels of the other kinds) lie within a pixel-interleaved pixel.
  struct OrderInfo {
    PixelKind kind;
    int pixelBytes;
    // Byte offset of R, G, B (or the other kind's channels) within one pixel. For KO_ABGR, R is at
    // 3, G at 2, B at 1 and alpha at 0.
    int at[4];
    int alphaAt;
  };
  static const OrderInfo kOrders[] = {
      {PixelKind::kRgb, 3, {2, 1, 0, 0}, -1},   // KO_BGR
      {PixelKind::kRgb, 3, {0, 1, 2, 0}, -1},   // KO_RGB
      {PixelKind::kGray, 1, {0, 0, 0, 0}, -1},  // KO_Gray
      {PixelKind::kCmyk, 4, {0, 1, 2, 3}, -1},  // KO_CMYK
      {PixelKind::kLab, 3, {0, 1, 2, 0}, -1},   // KO_Lab
      {PixelKind::kRgb, 4, {2, 1, 0, 0}, 3},    // KO_BGRA
      {PixelKind::kRgb, 4, {0, 1, 2, 0}, 3},    // KO_RGBA
      {PixelKind::kRgb, 4, {3, 2, 1, 0}, 0},    // KO_ABGR
      {PixelKind::kRgb, 4, {1, 2, 3, 0}, 0},    // KO_ARGB
  };
  const OrderInfo& info = kOrders[order];
  kind_ = info.kind;
  pixelBytes_ = info.pixelBytes;
  std::memcpy(channelAt_, info.at, sizeof channelAt_);
  alphaInPixel_ = info.alphaAt;

  const uint64_t w = image->width;
  if (layout != KO_PixelInterleaved) {
    // Line and plane layouts hold no interleaved alpha, and grey cannot use them.
    if (alphaInPixel_ >= 0 || kind_ == PixelKind::kGray)
      return Fail(kUnsupported, "colour order %d is only supported pixel-interleaved", order);
    // The channel lines or planes follow the record's channel order.
    for (int c = 0; c < 4; ++c) channelAt_[c] = info.at[c];
    // In these layouts each line holds a single channel, so width bytes suffice.
    if (image->bpl < w) return Fail(kInvalidArgument, "bytes per line %u below the width %u", image->bpl, image->width);
  } else if (image->bpl < w * pixelBytes_) {
    return Fail(kInvalidArgument, "bytes per line %u too small for %u pixels", image->bpl, image->width);
  }
  alphaPlane_ = nullptr;
  const ImageInfo& meta = image->info;
  // A separate alpha plane is used only when it covers width*height bytes; otherwise the source
  // reports no alpha.
  if (alphaInPixel_ < 0 && meta.hasAlpha && meta.pAlphaData && meta.alphaDataSize >= w * image->height)
    alphaPlane_ = meta.pAlphaData;
  return kOk;
}

// Returns either a pointer into the record's own row or into scratch. Scratch must hold
// width*(channels+1) bytes whenever a copy is needed.
const uint8_t* RowSource::Row(uint32_t y, bool withAlpha, uint8_t* scratch) const {
  const KoImage& im = *image_;
  const size_t w = im.width, h = im.height, bpl = im.bpl;
  const int n = channels();
  const bool alpha = withAlpha && hasAlpha();
  const int outBytes = n + (alpha ? 1 : 0);
  if (im.pixelLayout == KO_PixelInterleaved) {
    const uint8_t* src = im.pData + y * bpl;
    // Rows are already in encoder order for grey, CMYK, Lab and RGB without alpha. BGR (R at 2)
    // and any alpha request go through the copy below.
    const bool identity = pixelBytes_ == n && !alpha && (n != 3 || (channelAt_[0] == 0 && channelAt_[2] == 2));
    if (identity) return src;
    for (size_t x = 0; x < w; ++x, src += pixelBytes_) {
      uint8_t* dst = scratch + x * outBytes;
      for (int c = 0; c < n; ++c) dst[c] = src[channelAt_[c]];
      // Alpha comes from inside the pixel when the order carries it, otherwise from the separate
      // plane.
      if (alpha) dst[n] = alphaInPixel_ >= 0 ? src[alphaInPixel_] : alphaPlane_[y * w + x];
    }
    return scratch;
  }
  // Number of channel lines stored per row or plane set. For line-interleaved BGR, the R line of
  // row 1 starts at (3*1+2)*bpl.
  const int stored = kind_ == PixelKind::kCmyk ? 4 : 3;
  for (int c = 0; c < n; ++c) {
    const int from = channelAt_[c];
    const uint8_t* line = im.pixelLayout == KO_LineInterleaved
                              ? im.pData + (static_cast<size_t>(stored) * y + from) * bpl
                              : im.pData + from * bpl * h + y * bpl;
    for (size_t x = 0; x < w; ++x) scratch[x * outBytes + c] = line[x];
  }
  if (alpha)
    for (size_t x = 0; x < w; ++x) scratch[x * outBytes + n] = alphaPlane_[y * w + x];
  return scratch;
}

void UseJpegQualityOf(const void* engine, int32_t quality) {
  // The last caller wins, whichever engine it is.
  const std::lock_guard<std::mutex> lock(gRunQuality.mutex);
  gRunQuality.engine = engine;
  gRunQuality.quality = quality;
}

void ForgetJpegQualityOf(const void* engine) {
  const std::lock_guard<std::mutex> lock(gRunQuality.mutex);
  // Another engine's later setting stays in force when an earlier engine forgets its own.
  if (gRunQuality.engine != engine) return;
  gRunQuality.engine = nullptr;
  gRunQuality.quality = DefaultJpegQuality();
}

int32_t RunJpegQuality() {
  const std::lock_guard<std::mutex> lock(gRunQuality.mutex);
  return gRunQuality.quality;
}

// Returns a pointer into the record itself, with no copy. It returns null when there is no output
// profile or when the colour management step reported an error.
const uint8_t* ProfileToEmbed(const KoImage* image, uint32_t* size) {
  *size = 0;
  const ImageInfo& info = image->info;
  if (info.outIccProfileDataSize <= 0 || !info.pOutIccProfileData || image->results.cmsError != 0) return nullptr;
  // A placeholder text asks for a default profile: it is no profile to embed.
  if (ProfilePlaceholderOrder(info.pOutIccProfileData, info.outIccProfileDataSize) >= 0) return nullptr;
  *size = static_cast<uint32_t>(info.outIccProfileDataSize);
  return info.pOutIccProfileData;
}

bool ResolutionToStore(const KoImage* image, int32_t* unit, float* x, float* y) {
  const ImageInfo& info = image->info;
  // Only units 1 and 2 are stored. The negated >= tests also reject NaN.
  if ((info.ResolutionUnit != 1 && info.ResolutionUnit != 2) || !(info.ResolutionX >= 1.0f) ||
      !(info.ResolutionY >= 1.0f))
    return false;
  *unit = info.ResolutionUnit;
  *x = info.ResolutionX;
  *y = info.ResolutionY;
  return true;
}

}  // namespace codec

int32_t EngineDecodeImageFile(KoImage* image, const uint8_t* bytes, uint32_t byteCount) {
  [[maybe_unused]] const quilmo_engine::ImageCallScope scope;
  codec::ClearError();
  // Exceptions are turned into codes and texts, so none leaves the interface.
  try {
    return codec::Decode(image, bytes, byteCount);
  } catch (const std::bad_alloc&) {
    return codec::Fail(codec::kNoMemory, "out of memory while decoding");
  } catch (...) {
    return codec::Fail(KO_EngineInternalError, "unexpected failure while decoding");
  }
}

int32_t EngineEncodeImage(KoImage* image, uint8_t** bytes, uint32_t* size, int32_t format) {
  [[maybe_unused]] const quilmo_engine::ImageCallScope scope;
  codec::ClearError();
  try {
    return codec::Encode(image, bytes, size, format);
  } catch (const std::bad_alloc&) {
    return codec::Fail(codec::kNoMemory, "out of memory while encoding");
  } catch (...) {
    return codec::Fail(KO_EngineInternalError, "unexpected failure while encoding");
  }
}

// The text buffer must hold kEngineErrorSize bytes. It receives the calling thread's text, so it
// must be read on the thread that made the failing call.
int32_t EngineGetCodecError(char* text) {
  if (!text) return -1;
  std::snprintf(text, kEngineErrorSize, "%s", codec::tLastError);
  return 0;
}
