// TIFF in memory through libtiff, with a client that reads from and writes to memory. Errors and
// warnings go to handlers of each open file (libtiff's per-file options), so the process-wide
// handlers of the program's own TIFF reader and writer are neither used nor disturbed.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/decode_damage.h"
#include "common/exif_orientation.h"
#include "common/owners.h"
#include "common/product_marker.h"
#include "common/tiff_conventions.h"
#include "common/tiff_stored_fields.h"
#include "enginelib/codec_internal.h"

namespace codec {
namespace {

// The largest single block libtiff may allocate for one file (strip buffers and the like).
constexpr tmsize_t kTiffAllocationLimit = tmsize_t{1} << 30;

struct TiffMemory {
  const uint8_t* data = nullptr;  // reading
  OutputBuffer* out = nullptr;    // writing
  uint64_t size = 0;
  uint64_t position = 0;
  char text[512] = "";
  // The first warning of libjpeg decoding a JPEG-compressed strip or tile that means damage, and the
  // number of those: the data ended early or was corrupt, and libjpeg filled in what it lacked.
  char libjpegWarning[256] = "";
  long libjpegWarnings = 0;
};

tmsize_t ReadMemory(thandle_t handle, void* into, tmsize_t count) {
  auto* m = static_cast<TiffMemory*>(handle);
  if (!m->data || count < 0 || m->position >= m->size) return 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), m->size - m->position);
  std::memcpy(into, m->data + m->position, n);
  m->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteMemory(thandle_t handle, void* bytes, tmsize_t count) {
  auto* m = static_cast<TiffMemory*>(handle);
  if (!m->out || count < 0) return -1;
  const uint64_t end = m->position + static_cast<uint64_t>(count);
  if (end > UINT32_MAX) return -1;
  if (end > m->out->size && !m->out->Resize(end)) return -1;
  std::memcpy(m->out->data + m->position, bytes, static_cast<size_t>(count));
  m->position = end;
  m->size = m->out->size;
  return count;
}

toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
  auto* m = static_cast<TiffMemory*>(handle);
  uint64_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->size : 0;
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  m->position = base + offset;
  return m->position;
}

int CloseMemory(thandle_t) { return 0; }
toff_t SizeOfMemory(thandle_t handle) { return static_cast<TiffMemory*>(handle)->size; }

int MapMemory(thandle_t handle, void** base, toff_t* size) {
  auto* m = static_cast<TiffMemory*>(handle);
  if (!m->data) return 0;
  *base = const_cast<uint8_t*>(m->data);
  *size = m->size;
  return 1;
}

void UnmapMemory(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* m = static_cast<TiffMemory*>(user);
  if (m->text[0] == 0) {  // keep the first error: later ones are usually its consequences
    char message[400];
    std::vsnprintf(message, sizeof message, format, args);
    std::snprintf(m->text, sizeof m->text, "%s%s%s", module ? module : "", module ? ": " : "", message);
  }
  return 1;  // handled: the process-wide handler is not called
}

// libtiff's own warnings are dropped; libjpeg's that mean a damaged picture are kept.
int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* m = static_cast<TiffMemory*>(user);
  NoteTiffLibjpegWarning(module, format, args, m->libjpegWarning, sizeof m->libjpegWarning, &m->libjpegWarnings);
  return 1;  // handled: the process-wide handler is not called
}

struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

TiffHandle OpenMemory(TiffMemory* memory, const char* mode) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, memory);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kTiffAllocationLimit);
  return TiffHandle(TIFFClientOpenExt("memory", mode, memory, ReadMemory, WriteMemory, SeekMemory, CloseMemory,
                                      SizeOfMemory, MapMemory, UnmapMemory, options.get()));
}

int32_t TiffFail(const TiffMemory& memory, int32_t code, const char* what) {
  return Fail(code, "TIFF: %s%s%s", what, memory.text[0] ? ": " : "", memory.text);
}

using CBuffer = CHeapPtr<uint8_t>;

// The kinds whose samples the decoder reads itself, whether the file holds them in strips or tiles,
// with the samples of a pixel together or in separate planes.
enum class Direct { kNone, kRgb, kGray, kPalette, kCmyk, kLab };

// CheckSamples has made sure that the samples leave the kind's colour channels once the extra samples
// are counted off; the first extra sample is the alpha, any further ones are skipped.
Direct DirectKind(TIFF* tif, uint16_t photometric, uint16_t bits, uint16_t extra) {
  const bool byteSamples = bits == 8 || bits == 16;
  switch (photometric) {
    case PHOTOMETRIC_RGB:
      return byteSamples ? Direct::kRgb : Direct::kNone;
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      return byteSamples ? Direct::kGray : Direct::kNone;
    case PHOTOMETRIC_PALETTE:
      return bits == 8 ? Direct::kPalette : Direct::kNone;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inkSet = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
      return bits == 8 && inkSet == INKSET_CMYK ? Direct::kCmyk : Direct::kNone;
    }
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
      return byteSamples && extra == 0 ? Direct::kLab : Direct::kNone;
    default:
      return Direct::kNone;
  }
}

// How the samples of one pixel lie in a line of contiguous samples, and what the record makes of them.
struct PixelFormat {
  Direct kind = Direct::kNone;
  int colours = 0;             // colour samples of a pixel in the file (a palette index counts as one)
  int samples = 0;             // samples of a pixel, extra ones included
  int bytes = 1;               // bytes per sample: 2 for 16-bit samples, in the machine's byte order
  bool premultiplied = false;  // the colours are multiplied by the alpha (divided out: records hold it straight)
  bool invert = false;         // white is zero
  bool signedLab = false;      // CIELab stores a* and b* signed; the record holds them offset by 128
  uint8_t palette[3][256] = {};
};

// A sample at its own depth: a byte, or a 16-bit sample in the machine's byte order.
template <int kBytes>
auto SampleAt(const uint8_t* sample) {
  if constexpr (kBytes == 1) {
    return *sample;
  } else {
    uint16_t value;
    std::memcpy(&value, sample, sizeof value);
    return value;
  }
}

// A sample reduced to the record's 8 bits: the high byte of a 16-bit sample, or the sample itself.
template <typename Sample>
uint8_t To8(Sample value) {
  return static_cast<uint8_t>(value >> (8 * (sizeof(Sample) - 1)));
}

template <int kBytes>
uint8_t Sample8(const uint8_t* sample) {
  return To8(SampleAt<kBytes>(sample));
}

// The colour samples of a premultiplied pixel (the alpha follows them) made straight at their own
// depth, and only then reduced to 8 bits.
template <int kBytes>
void StraightColours(const uint8_t* src, int colours, uint8_t* pixel) {
  const auto alpha = SampleAt<kBytes>(src + colours * kBytes);
  for (int c = 0; c < colours; ++c)
    pixel[c] = To8(StraightFromPremultiplied(SampleAt<kBytes>(src + c * kBytes), alpha));
}

// One line of contiguous samples into a record line (and its alpha line, when the record has one).
template <int kBytes>
void DecodeLineOf(const PixelFormat& f, const uint8_t* src, uint32_t width, uint8_t* dst, uint8_t* alpha) {
  const size_t step = static_cast<size_t>(f.samples) * kBytes;
  for (uint32_t x = 0; x < width; ++x, src += step) {
    if (alpha) alpha[x] = Sample8<kBytes>(src + f.colours * kBytes);
    if (f.kind == Direct::kPalette) {  // the colours are the map's: nothing in the file multiplied them
      const uint8_t index = Sample8<kBytes>(src);
      for (int c = 0; c < 3; ++c) dst[3 * x + c] = f.palette[c][index];
      continue;
    }
    uint8_t* pixel = dst + static_cast<size_t>(f.colours) * x;
    // The alpha multiplies the samples as stored: it is divided out before white-is-zero grey is inverted.
    if (alpha && f.premultiplied)
      StraightColours<kBytes>(src, f.colours, pixel);
    else
      for (int c = 0; c < f.colours; ++c) pixel[c] = Sample8<kBytes>(src + c * kBytes);
    if (f.invert) pixel[0] = static_cast<uint8_t>(255 - pixel[0]);
    if (f.signedLab) {
      pixel[1] = static_cast<uint8_t>(pixel[1] + 128);
      pixel[2] = static_cast<uint8_t>(pixel[2] + 128);
    }
  }
}

void DecodeLine(const PixelFormat& f, const uint8_t* line, uint32_t y, DecodedImage* out) {
  uint8_t* alpha = out->alpha ? out->AlphaRow(y) : nullptr;
  if (f.bytes == 2)
    DecodeLineOf<2>(f, line, out->width, out->Row(y), alpha);
  else
    DecodeLineOf<1>(f, line, out->width, out->Row(y), alpha);
}

// Lines of contiguous samples, read one after the other through the scanline interface.
int32_t ReadLines(TIFF* tif, const TiffMemory& memory, const PixelFormat& f, DecodedImage* out) {
  const tmsize_t lineSize = TIFFScanlineSize(tif);
  if (lineSize != static_cast<tmsize_t>(static_cast<uint64_t>(out->width) * f.samples * f.bytes))
    return TiffFail(memory, kCorrupt, "unexpected line size");
  CBuffer line(static_cast<uint8_t*>(std::malloc(lineSize)));
  if (!line) return Fail(kNoMemory, "TIFF: out of memory");
  for (uint32_t y = 0; y < out->height; ++y) {
    if (TIFFReadScanline(tif, line.get(), y, 0) < 0) return TiffFail(memory, kCorrupt, "cannot read the image data");
    DecodeLine(f, line.get(), y, out);
  }
  return kOk;
}

// Tiles, or strips of separate planes, read block by block. The blocks of one band of rows (a row of
// tiles, or the same strip of every plane) are gathered into lines of contiguous samples, which are
// then decoded as scanlines are. A block that cannot be read stops the read, as a line does.
int32_t ReadBlocks(TIFF* tif, const TiffMemory& memory, const PixelFormat& f, bool separate, DecodedImage* out) {
  const uint32_t w = out->width, h = out->height;
  const bool tiled = TIFFIsTiled(tif);
  uint32_t blockWidth = w, blockLength = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &blockWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &blockLength);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &blockLength);
  }
  if (blockWidth == 0 || blockLength == 0) return TiffFail(memory, kCorrupt, "no tile or strip size");
  // Of separate planes, those of the colours and of the alpha (the first extra sample); the decoding
  // never looks at the others.
  const uint32_t planes = separate ? static_cast<uint32_t>(std::min(f.samples, f.colours + 1)) : 1;
  const uint64_t sampleBytes =
      separate ? f.bytes : static_cast<uint64_t>(f.samples) * f.bytes;  // per pixel, in a block
  const uint64_t blockRowBytes = blockWidth * sampleBytes;
  if (static_cast<uint64_t>(tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif)) != blockRowBytes)
    return TiffFail(memory, kCorrupt, "unexpected line size");
  // A block and a band are held whole; neither may be larger than libtiff may allocate for one block.
  const uint64_t limit = static_cast<uint64_t>(kTiffAllocationLimit);
  const uint32_t bandRows = std::min(blockLength, h);
  const uint32_t blockRows = tiled ? blockLength : bandRows;
  const uint64_t lineBytes = static_cast<uint64_t>(w) * f.samples * f.bytes;
  if (blockRowBytes == 0 || blockRows > limit / blockRowBytes || bandRows > limit / lineBytes)
    return Fail(kTooLarge, "TIFF: blocks of %u x %u pixels are beyond the decoder's limits", blockWidth, blockLength);
  const uint64_t blockBytes = blockRowBytes * blockRows;
  const uint64_t bandBytes = lineBytes * bandRows;
  CBuffer block(static_cast<uint8_t*>(std::malloc(blockBytes)));
  CBuffer band(static_cast<uint8_t*>(std::malloc(bandBytes)));
  if (!block || !band) return Fail(kNoMemory, "TIFF: out of memory");

  for (uint64_t y0 = 0; y0 < h; y0 += blockLength) {
    const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(blockLength, h - y0));
    for (uint32_t plane = 0; plane < planes; ++plane) {
      for (uint64_t x0 = 0; x0 < w; x0 += blockWidth) {
        const uint32_t x = static_cast<uint32_t>(x0), y = static_cast<uint32_t>(y0);
        const uint16_t sample = static_cast<uint16_t>(plane);
        const tmsize_t got =
            tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, sample), block.get(), blockBytes)
                  : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, sample), block.get(), blockBytes);
        if (got < 0 || static_cast<uint64_t>(got) < rows * blockRowBytes)
          return TiffFail(memory, kCorrupt, "cannot read the image data");
        const uint64_t columns = std::min<uint64_t>(blockWidth, w - x0);
        for (uint32_t r = 0; r < rows; ++r) {
          const uint8_t* src = block.get() + r * blockRowBytes;
          uint8_t* dst = band.get() + r * lineBytes + x0 * f.samples * f.bytes;
          if (!separate) {
            std::memcpy(dst, src, columns * sampleBytes);
            continue;
          }
          dst += plane * f.bytes;
          for (uint64_t i = 0; i < columns; ++i, src += f.bytes, dst += f.samples * f.bytes)
            std::memcpy(dst, src, f.bytes);
        }
      }
    }
    for (uint32_t r = 0; r < rows; ++r) DecodeLine(f, band.get() + r * lineBytes, static_cast<uint32_t>(y0) + r, out);
  }
  return kOk;
}

// Fills the format of a direct kind; fails for a palette file without a colour map.
int32_t DescribePixels(TIFF* tif, const TiffMemory& memory, Direct kind, uint16_t photometric, uint16_t bits,
                       uint16_t samples, bool premultiplied, PixelFormat* f) {
  f->kind = kind;
  f->colours = kind == Direct::kGray || kind == Direct::kPalette ? 1 : kind == Direct::kCmyk ? 4 : 3;
  f->samples = samples;
  f->bytes = bits / 8;
  f->premultiplied = premultiplied;
  f->invert = photometric == PHOTOMETRIC_MINISWHITE;
  f->signedLab = photometric == PHOTOMETRIC_CIELAB;
  if (kind != Direct::kPalette) return kOk;
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) return TiffFail(memory, kCorrupt, "no colour map");
  bool wide = false;  // colour maps are 16-bit; some writers store 8-bit values in them
  for (int i = 0; i < 256; ++i) wide = wide || red[i] > 255 || green[i] > 255 || blue[i] > 255;
  const int shift = wide ? 8 : 0;
  for (int i = 0; i < 256; ++i) {
    f->palette[0][i] = static_cast<uint8_t>(red[i] >> shift);
    f->palette[1][i] = static_cast<uint8_t>(green[i] >> shift);
    f->palette[2][i] = static_cast<uint8_t>(blue[i] >> shift);
  }
  return kOk;
}

// libtiff's RGBA reader of one image, ended on every path.
struct RgbaImage {
  RgbaImage() = default;
  RgbaImage(const RgbaImage&) = delete;
  RgbaImage& operator=(const RgbaImage&) = delete;
  ~RgbaImage() {
    if (begun) TIFFRGBAImageEnd(&image);
  }
  TIFFRGBAImage image{};
  bool begun = false;
};

// Everything else that libtiff can render (YCbCr, 1-, 2- and 4-bit grey and palette, RGB without extra
// samples in tiles or separate planes ...) goes through its RGBA interface, which stops at the first
// damaged strip or tile, as the line reader does. It takes no extra samples here: it multiplies
// straight alpha into the colours, and drops the alpha of several kinds altogether.
int32_t CheckRgba(TIFF* tif, uint16_t photometric, uint16_t bits, uint16_t extraCount) {
  char message[1024] = "";
  if (!TIFFRGBAImageOK(tif, message)) return Fail(kUnsupported, "TIFF: %s", message);
  if (extraCount > 0)
    return Fail(kUnsupported, "TIFF: photometric %d with %d bits per sample and %d extra samples is not read",
                photometric, bits, extraCount);
  return kOk;
}

// Reads a file that CheckRgba accepted.
int32_t ReadThroughRgba(TIFF* tif, const TiffMemory& memory, bool gray, DecodedImage* out) {
  char message[1024] = "";
  // libtiff 4.5 places a tile that the image's right edge cuts with a skew that some of its routines
  // get wrong (YCbCr subsampled 4 x 4): the raster is as wide as the whole tiles across, and libtiff is
  // told that the image is as wide, so that it cuts no tile. (It reads only the tiles the image has.)
  const uint64_t h = out->height;
  uint64_t stride = out->width;
  if (TIFFIsTiled(tif)) {
    uint32_t tileWidth = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    if (tileWidth == 0) return TiffFail(memory, kCorrupt, "no tile width");
    stride = (stride + tileWidth - 1) / tileWidth * tileWidth;
    if (stride * h > kMaxPixels)
      return Fail(kTooLarge, "TIFF: image size %u x %u in tiles %u pixels wide is beyond the limit of %llu pixels",
                  out->width, out->height, tileWidth, static_cast<unsigned long long>(kMaxPixels));
  }
  CBuffer raster(static_cast<uint8_t*>(std::malloc(stride * h * sizeof(uint32_t))));
  if (!raster)
    return Fail(kNoMemory, "TIFF: out of memory for %llu x %llu pixels", static_cast<unsigned long long>(stride),
                static_cast<unsigned long long>(h));
  auto* pixels = reinterpret_cast<uint32_t*>(raster.get());
  RgbaImage rgba;
  rgba.begun = TIFFRGBAImageBegin(&rgba.image, tif, 1, message) == 1;
  if (!rgba.begun) return Fail(kCorrupt, "TIFF: cannot read the image data: %s", message);
  // Rows as stored, as the line reader gives them: the file's orientation is not applied to the pixels.
  rgba.image.req_orientation = rgba.image.orientation;
  rgba.image.width = static_cast<uint32_t>(stride);
  if (!TIFFRGBAImageGet(&rgba.image, pixels, static_cast<uint32_t>(stride), out->height))
    return TiffFail(memory, kCorrupt, "cannot read the image data");
  for (uint32_t y = 0; y < out->height; ++y) {
    const uint32_t* src = pixels + y * stride;
    uint8_t* dst = out->Row(y);
    for (uint32_t x = 0; x < out->width; ++x) {
      const uint32_t p = src[x];
      if (gray) {
        dst[x] = static_cast<uint8_t>(TIFFGetR(p));
      } else {
        dst[3 * x] = static_cast<uint8_t>(TIFFGetR(p));
        dst[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(p));
        dst[3 * x + 2] = static_cast<uint8_t>(TIFFGetB(p));
      }
    }
  }
  return kOk;
}

void ReadMetadata(TIFF* tif, DecodedImage* out) {
  float x = 0.0f, y = 0.0f;
  uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && x > 0.0f &&
      y > 0.0f) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER) {
      out->resolutionUnit = unit == RESUNIT_INCH ? 1 : 2;
      out->resolutionX = x;
      out->resolutionY = y;
    }
  }
  uint16_t orientation = 0;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation)) out->orientation = static_cast<int16_t>(orientation);
  const char* description = nullptr;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description)
    out->alreadyEnhanced = IsProductMarkerText(description, std::strlen(description));
}

// Samples that would be taken for something they are not are refused: samples other than unsigned
// integers, and fewer colour channels than the photometric interpretation needs once the extra samples
// are counted off. (libtiff itself counts any samples beyond the colour channels as extra ones.)
int32_t CheckSamples(TIFF* tif, bool hasPhotometric, uint16_t photometric, uint16_t bits, uint16_t samples,
                     uint16_t extra) {
  uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (format != SAMPLEFORMAT_UINT)
    return Fail(kUnsupported, "TIFF: %s samples of %d bits (sample format %d) are not read, only unsigned integers",
                TiffSampleFormatName(format), bits, format);
  if (!hasPhotometric) return kOk;  // libtiff then takes the kind from the colour channels
  const int colours = int{samples} - int{extra};
  const int needed = TiffColourChannels(photometric);
  if (colours < needed)
    return Fail(kUnsupported,
                "TIFF: %d samples per pixel with %d extra samples leave %d colour channels; photometric %d needs %d",
                samples, extra, colours, photometric, needed);
  return kOk;
}

int32_t DecodeFirstImage(TIFF* tif, const TiffMemory& memory, DecodedImage* out) {
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    return TiffFail(memory, kCorrupt, "no image size");
  uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, extraCount = 0;
  uint16_t* extraKinds = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
  const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  const int32_t sizeCheck = CheckDimensions(width, height, "TIFF");
  if (sizeCheck != kOk) return sizeCheck;
  const int32_t sampleCheck = CheckSamples(tif, hasPhotometric, photometric, bits, samples, extraCount);
  if (sampleCheck != kOk) return sampleCheck;
  // libtiff reads the indices of a palette image without a readable colour map as grey levels.
  if (hasPhotometric && TiffPaletteLostItsMap(tif, photometric))
    return Fail(kCorrupt, "TIFF: palette image without a readable colour map");

  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;  // one plane is one line of samples
  Direct kind = hasPhotometric ? DirectKind(tif, photometric, bits, extraCount) : Direct::kNone;
  // libtiff's RGBA reader renders RGB without extra samples right (and rounds 16-bit samples where the
  // line reader takes their high byte): the files of that kind that the line reader never took, in
  // tiles, in separate planes or with samples the file leaves undescribed, keep going through it.
  if (kind == Direct::kRgb && extraCount == 0 && (TIFFIsTiled(tif) || separate || samples != 3)) kind = Direct::kNone;
  const bool withAlpha = extraCount > 0 && samples > extraCount;
  const bool premultiplied = extraCount > 0 && extraKinds && extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
  int32_t result;
  if (kind != Direct::kNone) {
    const int32_t order = kind == Direct::kGray   ? KO_Gray
                          : kind == Direct::kCmyk ? KO_CMYK
                          : kind == Direct::kLab  ? KO_Lab
                                                  : KO_RGB;
    PixelFormat format;
    result = DescribePixels(tif, memory, kind, photometric, bits, samples, premultiplied, &format);
    if (result == kOk) result = out->Allocate(width, height, order, withAlpha, "TIFF");
    if (result == kOk)
      result = TIFFIsTiled(tif) || separate ? ReadBlocks(tif, memory, format, separate, out)
                                            : ReadLines(tif, memory, format, out);
  } else {
    const bool gray = hasPhotometric && samples - extraCount == 1 &&
                      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    result = CheckRgba(tif, photometric, bits, extraCount);
    if (result == kOk) result = out->Allocate(width, height, gray ? KO_Gray : KO_RGB, false, "TIFF");
    if (result == kOk) result = ReadThroughRgba(tif, memory, gray, out);
  }
  if (result != kOk) return result;

  ReadMetadata(tif, out);
  uint32_t iccSize = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc) && !out->SetIcc(static_cast<uint8_t*>(icc), iccSize))
    return Fail(kNoMemory, "TIFF: out of memory for the ICC profile");
  return kOk;
}

int32_t WriteImage(TIFF* tif, const TiffMemory& memory, const KoImage* image, const RowSource& rows) {
  const bool alpha = rows.hasAlpha();
  const int colours = rows.channels();
  const uint16_t samples = static_cast<uint16_t>(colours + (alpha ? 1 : 0));
  uint16_t photometric = PHOTOMETRIC_RGB;
  if (rows.kind() == PixelKind::kGray) photometric = PHOTOMETRIC_MINISBLACK;
  if (rows.kind() == PixelKind::kCmyk) photometric = PHOTOMETRIC_SEPARATED;
  if (rows.kind() == PixelKind::kLab) photometric = PHOTOMETRIC_ICCLAB;  // a* and b* offset by 128, as held

  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rows.width());
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows.height());
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  const int16_t orientation = image->info.orientation;
  TIFFSetField(tif, TIFFTAG_ORIENTATION, IsOrientationToWrite(orientation) ? orientation : ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (alpha) {
    const uint16_t kinds[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
  }
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, ProductMarker());
  int32_t unit;
  float x, y;
  if (ResolutionToStore(image, &unit, &x, &y)) {
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit == 1 ? RESUNIT_INCH : RESUNIT_CENTIMETER);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, x);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, y);
  }
  uint32_t iccSize = 0;
  if (const uint8_t* icc = ProfileToEmbed(image, &iccSize)) TIFFSetField(tif, TIFFTAG_ICCPROFILE, iccSize, icc);

  // The predictor differences the line in place, so every line is copied before it is written.
  const size_t lineBytes = static_cast<size_t>(rows.width()) * samples;
  CBuffer scratch(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(rows.width()) * 5)));
  CBuffer line(static_cast<uint8_t*>(std::malloc(lineBytes)));
  if (!scratch || !line) return Fail(kNoMemory, "TIFF: out of memory");
  for (uint32_t row = 0; row < rows.height(); ++row) {
    std::memcpy(line.get(), rows.Row(row, true, scratch.get()), lineBytes);
    if (TIFFWriteScanline(tif, line.get(), row, 0) < 0)
      return TiffFail(memory, kCorrupt, "cannot write the image data");
  }
  if (!TIFFWriteDirectory(tif)) return TiffFail(memory, kCorrupt, "cannot write the directory");
  return kOk;
}

}  // namespace

int32_t DecodeTiff(const uint8_t* bytes, size_t size, DecodedImage* out) {
  TiffMemory memory;
  memory.data = bytes;
  memory.size = size;
  TiffHandle tif = OpenMemory(&memory, "r");
  if (!tif) return TiffFail(memory, kCorrupt, "cannot open the data");
  const int32_t result = DecodeFirstImage(tif.get(), memory, out);
  if (result == kOk) {
    out->fileFormat = KO_FormatTiff;
    if (memory.libjpegWarnings > 0)
      FormatDecodeDamage(out->damage, sizeof out->damage, "TIFF: ", memory.libjpegWarning, memory.libjpegWarnings);
  }
  return result;
}

int32_t EncodeTiff(const KoImage* image, const RowSource& rows, OutputBuffer* out) {
  TiffMemory memory;
  memory.out = out;
  TiffHandle tif = OpenMemory(&memory, "w");
  if (!tif) return TiffFail(memory, kNoMemory, "cannot start the encoder");
  const int32_t result = WriteImage(tif.get(), memory, image, rows);
  tif.reset();  // closing flushes nothing more: the directory is already written
  if (result == kOk && memory.text[0]) return TiffFail(memory, kCorrupt, "encoding failed");
  return result;
}

}  // namespace codec
