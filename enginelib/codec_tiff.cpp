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
#include "common/tiff_conventions.h"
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
  // The first warning of libjpeg decoding a JPEG-compressed strip or tile, and their number: the
  // data ended early or was corrupt, and libjpeg filled in what it lacked.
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

// libtiff's own warnings are dropped; libjpeg's are kept, for they mean a damaged picture.
int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* m = static_cast<TiffMemory*>(user);
  if (IsLibjpegWarningModule(module) && m->libjpegWarnings++ == 0)
    std::vsnprintf(m->libjpegWarning, sizeof m->libjpegWarning, format, args);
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

// The kinds read line by line, straight from the file's samples.
enum class Direct { kNone, kRgb, kGray, kPalette, kCmyk, kLab };

// A direct kind holds exactly its colour channels, then at most one extra sample (the alpha): the
// reader takes the alpha from the sample right after the colours, so that sample must be in the line.
Direct DirectKind(TIFF* tif, uint16_t photometric, uint16_t bits, uint16_t samples, uint16_t extra) {
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || extra > 1) return Direct::kNone;
  if (samples != TiffColourChannels(photometric) + extra) return Direct::kNone;
  switch (photometric) {
    case PHOTOMETRIC_RGB:
      return bits == 8 || bits == 16 ? Direct::kRgb : Direct::kNone;
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      return bits == 8 ? Direct::kGray : Direct::kNone;
    case PHOTOMETRIC_PALETTE:
      return bits == 8 && extra == 0 ? Direct::kPalette : Direct::kNone;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inkSet = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
      return bits == 8 && inkSet == INKSET_CMYK ? Direct::kCmyk : Direct::kNone;
    }
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
      return bits == 8 && extra == 0 ? Direct::kLab : Direct::kNone;
    default:
      return Direct::kNone;
  }
}

// `premultiplied`: the file stores colours multiplied by their alpha; they are divided out, since
// records hold straight alpha.
int32_t ReadDirect(TIFF* tif, const TiffMemory& memory, Direct kind, uint16_t photometric, uint16_t bits,
                   uint16_t samples, bool premultiplied, DecodedImage* out) {
  const uint32_t w = out->width;
  const tmsize_t lineSize = TIFFScanlineSize(tif);
  if (lineSize != static_cast<tmsize_t>((static_cast<uint64_t>(w) * samples * bits + 7) / 8))
    return TiffFail(memory, kCorrupt, "unexpected line size");
  CBuffer line(static_cast<uint8_t*>(std::malloc(lineSize)));
  if (!line) return Fail(kNoMemory, "TIFF: out of memory");

  uint8_t palette[3][256];
  if (kind == Direct::kPalette) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) return TiffFail(memory, kCorrupt, "no colour map");
    bool wide = false;  // colour maps are 16-bit; some writers store 8-bit values in them
    for (int i = 0; i < 256; ++i) wide = wide || red[i] > 255 || green[i] > 255 || blue[i] > 255;
    const int shift = wide ? 8 : 0;
    for (int i = 0; i < 256; ++i) {
      palette[0][i] = static_cast<uint8_t>(red[i] >> shift);
      palette[1][i] = static_cast<uint8_t>(green[i] >> shift);
      palette[2][i] = static_cast<uint8_t>(blue[i] >> shift);
    }
  }
  const int colours = kind == Direct::kGray || kind == Direct::kPalette ? 1 : kind == Direct::kCmyk ? 4 : 3;
  const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
  const bool signedLab = photometric == PHOTOMETRIC_CIELAB;
  for (uint32_t y = 0; y < out->height; ++y) {
    if (TIFFReadScanline(tif, line.get(), y, 0) < 0) return TiffFail(memory, kCorrupt, "cannot read the image data");
    uint8_t* dst = out->Row(y);
    uint8_t* alpha = out->alpha ? out->AlphaRow(y) : nullptr;
    if (bits == 16) {  // RGB with 16-bit samples, already in the machine's byte order
      const auto* src = reinterpret_cast<const uint16_t*>(line.get());
      for (uint32_t x = 0; x < w; ++x, src += samples) {
        for (int c = 0; c < 3; ++c) dst[3 * x + c] = static_cast<uint8_t>(src[c] >> 8);
        if (alpha) alpha[x] = static_cast<uint8_t>(src[3] >> 8);
        if (alpha && premultiplied) UnpremultiplyPixel(dst + 3 * x, 3, alpha[x]);
      }
      continue;
    }
    const uint8_t* src = line.get();
    for (uint32_t x = 0; x < w; ++x, src += samples) {
      if (kind == Direct::kPalette) {
        for (int c = 0; c < 3; ++c) dst[3 * x + c] = palette[c][src[0]];
        continue;
      }
      for (int c = 0; c < colours; ++c) dst[colours * x + c] = src[c];
      if (alpha) alpha[x] = src[colours];
      // The alpha multiplies the samples as stored: it is divided out before white-is-zero grey is inverted.
      if (alpha && premultiplied) UnpremultiplyPixel(dst + colours * x, colours, alpha[x]);
      if (invert) dst[x] = static_cast<uint8_t>(255 - dst[x]);
      if (signedLab) {  // CIELab stores a* and b* signed; the record holds them offset by 128
        dst[3 * x + 1] = static_cast<uint8_t>(dst[3 * x + 1] + 128);
        dst[3 * x + 2] = static_cast<uint8_t>(dst[3 * x + 2] + 128);
      }
    }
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

// Everything else that libtiff can render (tiles, separate planes, YCbCr, bilevel, 16-bit grey ...)
// goes through its RGBA interface, which stops at the first damaged strip or tile, as the line reader
// does. Its pixels are premultiplied where the file's are (`premultiplied`) and where it multiplies
// straight alpha in itself, which it does exactly when it builds its table for that; either way the
// alpha is divided out again.
int32_t ReadThroughRgba(TIFF* tif, const TiffMemory& memory, bool gray, bool withAlpha, bool premultiplied,
                        DecodedImage* out) {
  char message[1024] = "";
  if (!TIFFRGBAImageOK(tif, message)) return Fail(kUnsupported, "TIFF: %s", message);
  const size_t w = out->width, h = out->height;
  CBuffer raster(static_cast<uint8_t*>(std::malloc(w * h * sizeof(uint32_t))));
  if (!raster) return Fail(kNoMemory, "TIFF: out of memory for %zu x %zu pixels", w, h);
  auto* pixels = reinterpret_cast<uint32_t*>(raster.get());
  RgbaImage rgba;
  rgba.begun = TIFFRGBAImageBegin(&rgba.image, tif, 1, message) == 1;
  if (!rgba.begun) return Fail(kCorrupt, "TIFF: cannot read the image data: %s", message);
  // Asked for in the file's own orientation, libtiff delivers the rows as stored, mirrored by nothing:
  // the record keeps the stored pixels and the orientation travels as a value, as on every other path.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
  rgba.image.req_orientation = orientation;
  if (!TIFFRGBAImageGet(&rgba.image, pixels, out->width, out->height))
    return TiffFail(memory, kCorrupt, "cannot read the image data");
  const bool divide = withAlpha && (premultiplied || rgba.image.UaToAa != nullptr);
  for (size_t y = 0; y < h; ++y) {
    const uint32_t* src = pixels + y * w;
    uint8_t* dst = out->Row(static_cast<uint32_t>(y));
    uint8_t* alpha = withAlpha ? out->AlphaRow(static_cast<uint32_t>(y)) : nullptr;
    for (size_t x = 0; x < w; ++x) {
      const uint32_t p = src[x];
      if (gray) {
        dst[x] = static_cast<uint8_t>(TIFFGetR(p));
      } else {
        dst[3 * x] = static_cast<uint8_t>(TIFFGetR(p));
        dst[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(p));
        dst[3 * x + 2] = static_cast<uint8_t>(TIFFGetB(p));
      }
      if (alpha) alpha[x] = static_cast<uint8_t>(TIFFGetA(p));
      if (divide) UnpremultiplyPixel(gray ? dst + x : dst + 3 * x, gray ? 1 : 3, alpha[x]);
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
    out->alreadyEnhanced = IsProductMarker(description, std::strlen(description));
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

  const Direct kind = hasPhotometric ? DirectKind(tif, photometric, bits, samples, extraCount) : Direct::kNone;
  const bool withAlpha = extraCount > 0 && samples > extraCount;
  const bool premultiplied = extraCount > 0 && extraKinds && extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
  int32_t result;
  if (kind != Direct::kNone) {
    const int32_t order = kind == Direct::kGray   ? KO_Gray
                          : kind == Direct::kCmyk ? KO_CMYK
                          : kind == Direct::kLab  ? KO_Lab
                                                  : KO_RGB;
    result = out->Allocate(width, height, order, withAlpha && kind != Direct::kPalette, "TIFF");
    if (result == kOk) result = ReadDirect(tif, memory, kind, photometric, bits, samples, premultiplied, out);
  } else {
    const bool gray = hasPhotometric && samples - extraCount == 1 &&
                      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    result = out->Allocate(width, height, gray ? KO_Gray : KO_RGB, withAlpha, "TIFF");
    if (result == kOk) result = ReadThroughRgba(tif, memory, gray, withAlpha, premultiplied, out);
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
