// The TIFF reader: the first image of a strip-organised TIFF file, read row by row through libtiff's
// scanline interface into a pixel-interleaved record with one byte per sample; whether a file holds
// more images than that first one; and the process-wide libtiff message handlers that the reader and
// the writer share.

#include <tiffio.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/decode_damage.h"
#include "common/platform.h"
#include "common/text_conv.h"
#include "common/tiff_conventions.h"
#include "common/tiff_stored_fields.h"
#include "imagefile/imgfile_io.h"
#include "imagefile/tiff_errors.h"
#include "imagefile/tiff_handle.h"

char tiffErrorText[kTiffErrorTextSize];
int32_t tiffErrorPending = 0;
char tiffLibjpegWarning[kTiffWarningTextSize];
long tiffLibjpegWarnings = 0;

extern "C" void TiffWarningHandler(const char* module, const char* format, va_list args) {
  NoteTiffLibjpegWarning(module, format, args, tiffLibjpegWarning, sizeof tiffLibjpegWarning, &tiffLibjpegWarnings);
}

extern "C" void TiffErrorHandler(const char* /*module*/, const char* format, va_list args) {
  std::memset(tiffErrorText, 0, sizeof tiffErrorText);
  std::vsnprintf(tiffErrorText, sizeof tiffErrorText, format, args);
  tiffErrorPending = 1;
}

void BeginTiffOperation() {
  TIFFSetWarningHandler(TiffWarningHandler);
  TIFFSetErrorHandler(TiffErrorHandler);
  std::memset(tiffErrorText, 0, sizeof tiffErrorText);
  tiffErrorPending = 0;
  tiffLibjpegWarning[0] = '\0';
  tiffLibjpegWarnings = 0;
}

void AppendPendingTiffError(char16_t* message, size_t capacity) {
  if (!tiffErrorPending || capacity == 0) return;
  tiffErrorPending = 0;
  std::u16string text;
  Utf8ToWString(text, tiffErrorText);
  size_t length = 0;
  while (length < capacity - 1 && message[length] != 0) ++length;
  // Utf8ToWString never produces surrogate pairs, so cutting by units cannot split a character.
  for (char16_t unit : text) {
    if (length >= capacity - 1) break;
    message[length++] = unit;
  }
  message[length] = 0;
}

namespace {

// The fields of the first directory that decide how the image is read.
struct TiffLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitsPerSample = 0;
  uint16_t photometric = 0;
  uint16_t samplesPerPixel = 0;
  uint16_t planarConfig = 0;
  uint32_t rowsPerStrip = 1;
  uint16_t extraSamples = 0;
  uint16_t firstExtraKind = EXTRASAMPLE_UNSPECIFIED;  // what the first extra sample is, when there is one
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  uint16_t inkSet = INKSET_CMYK;  // what the samples of a separated image are
};

// How one row of the file becomes one line of the record (and of the alpha plane).
enum class RowKind {
  kCopy3,       // RGB or Lab, 8 bits: 3 bytes per pixel copied
  kHigh3,       // RGB or Lab, 16 bits: the high byte of each of the 3 samples
  kRgbAlpha,    // 4 bytes: 3 colour bytes, the fourth to the alpha plane
  kCopy4,       // CMYK: 4 bytes per pixel copied
  kCmykAlpha,   // 5 bytes: 4 ink bytes, the fifth to the alpha plane
  kGreyMap,     // 1 index byte -> 1 byte through the red map
  kPaletteMap,  // 1 index byte -> 3 bytes through the three maps
};

struct TiffKind {
  int32_t colorOrder;
  bool alpha;
  RowKind rows;
  uint32_t recordBytesPerPixel;  // bytes per pixel this reader writes into a record line
  bool premultiplied = false;    // the file's colours are multiplied by their alpha (associated alpha)
};

constexpr size_t kMapEntries = 256;  // 2^8: every accepted one-sample kind has 8 bits per sample
struct DecodeMaps {
  std::array<uint16_t, kMapEntries> red{};
  std::array<uint16_t, kMapEntries> green{};
  std::array<uint16_t, kMapEntries> blue{};
};

// Resolution, read before anything else is checked: the unit, then X and (only after X) Y.
void ReadResolution(TIFF* tif, ImageInfo* info) {
  uint16_t unit = 0;
  if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) != 1) unit = 0;
  float x = 0.0f;
  float y = 0.0f;
  bool both = false;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) == 1) both = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) == 1;
  if (both) {
    info->ResolutionX = x;
    info->ResolutionY = y;
  }
  switch (unit) {
    case RESUNIT_CENTIMETER:
      info->ResolutionUnit = 2;
      break;
    case RESUNIT_INCH:
      info->ResolutionUnit = 1;
      break;
    case RESUNIT_NONE:
      info->ResolutionUnit = 0;
      break;
    default:
      info->ResolutionUnit = (both && x > 1.0f && y > 1.0f) ? 1 : kResolutionUndefined;
      break;
  }
}

// Reads the required fields in their order. Returns 0, or the status of the first missing one's message.
int ReadRequiredFields(ImgfileIO& io, TIFF* tif, TiffLayout* layout) {
  struct RequiredField {
    uint32_t tag;
    ImgMsg message;
    uint32_t* value32;  // exactly one of the two is set: the type libtiff writes for the tag
    uint16_t* value16;
  };
  const RequiredField fields[] = {
      {TIFFTAG_IMAGEWIDTH, ImgMsg::kTiffWidthTag, &layout->width, nullptr},
      {TIFFTAG_IMAGELENGTH, ImgMsg::kTiffLengthTag, &layout->height, nullptr},
      {TIFFTAG_BITSPERSAMPLE, ImgMsg::kTiffBitsTag, nullptr, &layout->bitsPerSample},
      {TIFFTAG_PHOTOMETRIC, ImgMsg::kTiffPhotometricTag, nullptr, &layout->photometric},
      {TIFFTAG_SAMPLESPERPIXEL, ImgMsg::kTiffSamplesTag, nullptr, &layout->samplesPerPixel},
      {TIFFTAG_PLANARCONFIG, ImgMsg::kTiffPlanarTag, nullptr, &layout->planarConfig},
  };
  for (const RequiredField& field : fields) {
    const int got =
        field.value32 ? TIFFGetField(tif, field.tag, field.value32) : TIFFGetField(tif, field.tag, field.value16);
    if (got != 1) {
      io.SetError(ImgMessageFormat(field.message), static_cast<int>(field.tag));
      return ImgMessageStatus(field.message);
    }
  }
  return kImgOk;
}

// The samples must be unsigned integers, and SamplesPerPixel less the extra samples must leave the
// colour channels the photometric interpretation needs: otherwise extra samples would be read as
// colours, or colours as alpha. Returns 0, or -13 with the message set.
int CheckSamples(ImgfileIO& io, const TiffLayout& f, const char* n) {
  if (f.sampleFormat != SAMPLEFORMAT_UINT) {
    return io.Report<ImgMsg::kTiffSampleFormat>(n, TiffSampleFormatName(f.sampleFormat), f.bitsPerSample,
                                                f.sampleFormat);
  }
  const int colours = int{f.samplesPerPixel} - int{f.extraSamples};
  const int needed = TiffColourChannels(f.photometric);
  if (colours < needed) {
    return io.Report<ImgMsg::kTiffColorChannels>(n, f.samplesPerPixel, f.extraSamples, colours, f.photometric, needed);
  }
  return kImgOk;
}

// Three-sample RGB: 8 or 16 bits, strips of rows, contiguous samples. 0, or -14 with the message set.
int ClassifyRgb(ImgfileIO& io, const TiffLayout& f, const char* n, TiffKind* kind) {
  const uint16_t bps = f.bitsPerSample;
  if (bps != 8 && bps != 16) {
    return io.Report<ImgMsg::kTiffBits>(n);
  }
  if (f.rowsPerStrip == 0) {
    return io.Report<ImgMsg::kTiffRowsPerStrip>(n);
  }
  if (f.planarConfig == PLANARCONFIG_SEPARATE) {
    return bps == 16 ? io.Report<ImgMsg::kTiffSeparateHigh>(n) : io.Report<ImgMsg::kTiffSeparate>(n);
  }
  *kind = {KO_RGB, false, bps == 8 ? RowKind::kCopy3 : RowKind::kHigh3, 3};
  return kImgOk;
}

// Every other accepted kind, by photometric interpretation; false when the combination is not one.
bool MatchOtherKind(const TiffLayout& f, TiffKind* kind) {
  const uint16_t bps = f.bitsPerSample;
  const uint16_t spp = f.samplesPerPixel;
  bool matched = true;
  switch (f.photometric) {
    case PHOTOMETRIC_RGB:
      matched = spp == 4 && bps == 8 && f.extraSamples == 1;
      *kind = {KO_RGB, true, RowKind::kRgbAlpha, 3};
      break;
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      matched = spp == 1 && bps == 8;
      *kind = {KO_Gray, false, RowKind::kGreyMap, 1};
      break;
    case PHOTOMETRIC_PALETTE:
      matched = spp == 1 && bps == 8;
      *kind = {KO_RGB, false, RowKind::kPaletteMap, 3};
      break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
      matched = spp == 3 && (bps == 8 || bps == 16);
      *kind = {KO_Lab, false, bps == 8 ? RowKind::kCopy3 : RowKind::kHigh3, 3};
      break;
    case PHOTOMETRIC_SEPARATED:
      // Four inks, and a fifth sample as alpha when it is the one extra sample (CheckSamples has refused
      // four samples of which any is extra).
      matched = bps == 8 && (spp == 4 || (spp == 5 && f.extraSamples == 1));
      *kind = spp == 4 ? TiffKind{KO_CMYK, false, RowKind::kCopy4, 4} : TiffKind{KO_CMYK, true, RowKind::kCmykAlpha, 4};
      break;
    default:
      matched = false;
      break;
  }
  return matched;
}

// Matches the directory against the accepted kinds. Returns 0, or -13 / -14 with the message set.
int ClassifyKind(ImgfileIO& io, const TiffLayout& f, const std::string& name, TiffKind* kind) {
  const char* n = name.c_str();
  const uint16_t bps = f.bitsPerSample;
  const uint16_t spp = f.samplesPerPixel;
  if (f.photometric == PHOTOMETRIC_RGB && spp == 3) return ClassifyRgb(io, f, n, kind);
  if (!MatchOtherKind(f, kind)) {
    if (f.photometric == PHOTOMETRIC_RGB) return io.Report<ImgMsg::kTiffSamples>(n, spp, bps);
    return io.Report<ImgMsg::kTiffPhotometric>(n, f.photometric, bps);
  }
  // A separated image is read as cyan, magenta, yellow and black: inks of any other set would be
  // taken for those.
  if (f.photometric == PHOTOMETRIC_SEPARATED && f.inkSet != INKSET_CMYK) {
    return io.Report<ImgMsg::kTiffInkSet>(n, f.inkSet);
  }
  // Separate planes decode like contiguous data only with one sample per pixel; anything else would
  // need the planes merged and is refused like separate-plane RGB.
  if (f.planarConfig == PLANARCONFIG_SEPARATE && spp != 1) {
    return io.Report<ImgMsg::kTiffSeparate>(n);
  }
  // Records hold straight alpha: colours that the file stores multiplied by their alpha are divided
  // out as the rows are read.
  kind->premultiplied = kind->alpha && f.firstExtraKind == EXTRASAMPLE_ASSOCALPHA;
  return kImgOk;
}

// Copies the embedded ICC profile into the record's input slot; a profile that cannot be copied is
// dropped without a message.
void ReadIccProfile(ImgfileIO& io, TIFF* tif, KoImage* image) {
  uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) != 1 || count == 0 || !data) return;
  if (count > static_cast<uint32_t>(INT32_MAX)) return;
  char16_t savedMessage[kMessageCapacity];
  std::memcpy(savedMessage, io.lastError, sizeof savedMessage);
  if (io.SetIccProfile(image, true, static_cast<const uint8_t*>(data), static_cast<int>(count)) != kImgOk)
    std::memcpy(io.lastError, savedMessage, sizeof savedMessage);
}

// Fills the decode maps of a one-sample kind; false for a palette file without a colour map.
bool FillDecodeMaps(TIFF* tif, uint16_t photometric, DecodeMaps* maps) {
  if (photometric == PHOTOMETRIC_PALETTE) {
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue) return false;
    bool sixteenBit = false;
    for (size_t i = 0; i < kMapEntries; ++i) {
      maps->red[i] = red[i];
      maps->green[i] = green[i];
      maps->blue[i] = blue[i];
      sixteenBit = sixteenBit || red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
    }
    if (sixteenBit) {
      for (size_t i = 0; i < kMapEntries; ++i) {
        maps->red[i] >>= 8;
        maps->green[i] >>= 8;
        maps->blue[i] >>= 8;
      }
    }
    return true;
  }
  const bool whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
  for (size_t i = 0; i < kMapEntries; ++i) {
    const uint16_t value = static_cast<uint16_t>(whiteIsZero ? kMapEntries - 1 - i : i);
    maps->red[i] = maps->green[i] = maps->blue[i] = value;
  }
  return true;
}

uint8_t HighByte(const uint8_t* sample) {
  uint16_t value;
  std::memcpy(&value, sample, sizeof value);  // libtiff delivers 16-bit samples in machine order
  return static_cast<uint8_t>(value >> 8);
}

void DecodeRow(RowKind kind, const uint8_t* src, uint8_t* dst, uint8_t* alpha, uint32_t width, const DecodeMaps& maps) {
  switch (kind) {
    case RowKind::kCopy3:
      std::memcpy(dst, src, static_cast<size_t>(width) * 3);
      break;
    case RowKind::kCopy4:
      std::memcpy(dst, src, static_cast<size_t>(width) * 4);
      break;
    case RowKind::kHigh3:
      for (size_t i = 0; i < static_cast<size_t>(width) * 3; ++i) dst[i] = HighByte(src + 2 * i);
      break;
    case RowKind::kRgbAlpha:
      for (uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
        std::memcpy(dst, src, 3);
        alpha[x] = src[3];
      }
      break;
    case RowKind::kCmykAlpha:
      for (uint32_t x = 0; x < width; ++x, src += 5, dst += 4) {
        std::memcpy(dst, src, 4);
        alpha[x] = src[4];
      }
      break;
    case RowKind::kGreyMap:
      for (uint32_t x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>(maps.red[src[x]]);
      break;
    case RowKind::kPaletteMap:
      for (uint32_t x = 0; x < width; ++x, dst += 3) {
        dst[0] = static_cast<uint8_t>(maps.red[src[x]]);
        dst[1] = static_cast<uint8_t>(maps.green[src[x]]);
        dst[2] = static_cast<uint8_t>(maps.blue[src[x]]);
      }
      break;
  }
}

// CIELab stores a* and b* signed; the record holds them with an offset of 128.
void OffsetLabChannels(KoImage* image) {
  for (uint32_t y = 0; y < image->height; ++y) {
    uint8_t* pixel = image->pData + static_cast<size_t>(y) * image->bpl;
    for (uint32_t x = 0; x < image->width; ++x, pixel += 3) {
      pixel[1] = static_cast<uint8_t>(pixel[1] + 128);
      pixel[2] = static_cast<uint8_t>(pixel[2] + 128);
    }
  }
}

// Allocates the record and reads every row into it. Returns 0 or a negative status with its message.
int ReadPixels(ImgfileIO& io, TIFF* tif, const TiffLayout& f, const TiffKind& kind, const std::string& name,
               KoImage* image) {
  const char* n = name.c_str();
  DecodeMaps maps;
  if ((kind.rows == RowKind::kGreyMap || kind.rows == RowKind::kPaletteMap) &&
      !FillDecodeMaps(tif, f.photometric, &maps)) {
    return io.Report<ImgMsg::kTiffPalette>(n);
  }

  if (io.AllocateMemory(image, static_cast<int>(f.width), static_cast<int>(f.height), KO_PixelInterleaved,
                        kind.colorOrder, kind.alpha) < 0)
    return kImgMemory;

  uint64_t expected = 0;
  if (f.planarConfig == PLANARCONFIG_CONTIG)
    expected = (uint64_t{f.samplesPerPixel} * f.width * f.bitsPerSample + 7) / 8;
  else if (f.planarConfig == PLANARCONFIG_SEPARATE)
    expected = (uint64_t{f.width} * f.bitsPerSample + 7) / 8;
  const int64_t lineSize = TIFFScanlineSize64(tif);
  if (lineSize < 0 || static_cast<uint64_t>(lineSize) != expected) {
    return io.Report<ImgMsg::kTiffLineSize>(n, static_cast<long long>(lineSize), static_cast<long long>(expected));
  }

  // The record must have room for every line this reader writes, and the plane for every alpha byte.
  const uint64_t pixels = uint64_t{f.width} * f.height;
  if (!image->pData || uint64_t{image->bpl} < uint64_t{f.width} * kind.recordBytesPerPixel ||
      (kind.alpha && (!image->info.pAlphaData || image->info.alphaDataSize != pixels))) {
    return io.Report<ImgMsg::kSourceBuffer>();
  }
  std::unique_ptr<uint8_t, TiffFree> line(static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(lineSize))));
  if (!line) {
    return io.Report<ImgMsg::kTiffLineMemory>(static_cast<long long>(lineSize));
  }
  std::memset(line.get(), 0, static_cast<size_t>(lineSize));

  if (f.planarConfig != PLANARCONFIG_CONTIG && f.planarConfig != PLANARCONFIG_SEPARATE) {
    return io.Report<ImgMsg::kTiffPlanarConfig>(n, f.planarConfig);
  }
  // Contiguous rows, or the single plane of a one-sample image (the same bytes in TIFF).
  uint8_t* target = image->pData;
  for (uint32_t row = 0; row < f.height; ++row, target += image->bpl) {
    if (TIFFReadScanline(tif, line.get(), row, 0) < 0) {
      return io.Report<ImgMsg::kTiffRow>(n, row);
    }
    uint8_t* alpha = kind.alpha ? image->info.pAlphaData + static_cast<size_t>(row) * f.width : nullptr;
    DecodeRow(kind.rows, line.get(), target, alpha, f.width, maps);
    if (kind.premultiplied) {
      const int colours = static_cast<int>(kind.recordBytesPerPixel);
      for (uint32_t x = 0; x < f.width; ++x)
        UnpremultiplyPixel(target + static_cast<size_t>(x) * colours, colours, alpha[x]);
    }
  }
  if (f.photometric == PHOTOMETRIC_CIELAB) OffsetLabChannels(image);
  return kImgOk;
}

}  // namespace

int ImgfileIO::LoadImageFile_TIFF(const char16_t* fileName, KoImage* image) {
  loadDamage.clear();
  BeginTiffOperation();
  const std::string name = Utf16ToUtf8(fileName);
  TiffHandle tif(TIFFOpen(name.c_str(), "r"));
  int status = kImgOk;
  if (!tif) {
    status = Report<ImgMsg::kTiffOpen>(name.c_str());
  }

  TiffLayout layout;
  TiffKind kind{};
  if (status == kImgOk) {
    ReadResolution(tif.get(), &image->info);
    uint32_t rowsPerStrip = 0;
    if (TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) == 1) layout.rowsPerStrip = rowsPerStrip;
    uint16_t extraCount = 0;
    uint16_t* extraKinds = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) == 1) {
      layout.extraSamples = extraCount;
      if (extraCount > 0 && extraKinds) layout.firstExtraKind = extraKinds[0];
    }
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_INKSET, &layout.inkSet);
    status = ReadRequiredFields(*this, tif.get(), &layout);
  }
  // libtiff reads the indices of a palette image without a readable colour map as grey levels.
  if (status == kImgOk && TiffPaletteLostItsMap(tif.get(), layout.photometric)) {
    status = Report<ImgMsg::kTiffPalette>(name.c_str());
  }
  if (status == kImgOk && TIFFIsTiled(tif.get())) {
    status = Report<ImgMsg::kTiffTiled>(name.c_str());
  }
  if (status == kImgOk && (layout.width == 0 || layout.height == 0)) {
    status = Report<ImgMsg::kTiffEmpty>(name.c_str());
  }
  if (status == kImgOk) status = CheckSamples(*this, layout, name.c_str());
  if (status == kImgOk) status = ClassifyKind(*this, layout, name, &kind);
  if (status == kImgOk) {
    ReadIccProfile(*this, tif.get(), image);
    status = ReadPixels(*this, tif.get(), layout, kind, name, image);
  }
  if (status == kImgOk) status = AdaptColorOrderAndLayout(image);
  if (status == kImgOk) {
    ReadExifInfo_TIFF(&image->info, tif.get());
    image->pixelLayout = pixelLayout;
    image->info.FileFormat = KO_FormatTiff;
    // A JPEG-compressed strip whose data ended early or was corrupt: libjpeg filled in the rows.
    if (tiffLibjpegWarnings > 0) {
      char damage[kLoadDamageCapacity];
      FormatDecodeDamage(damage, sizeof damage, "", tiffLibjpegWarning, tiffLibjpegWarnings);
      loadDamage = damage;
    }
  }
  if (status != kImgOk) AppendPendingTiffError(lastError, kMessageCapacity);
  return status;
}

void ImgfileIO::ReadMetadata_TIFF(const char16_t* fileName, ImageInfo* info) {
  BeginTiffOperation();
  TiffHandle tif(TIFFOpen(Utf16ToUtf8(fileName).c_str(), "r"));
  if (tif) {
    ReadResolution(tif.get(), info);
    ReadExifInfo_TIFF(info, tif.get());
  }
  tiffErrorPending = 0;  // what libtiff said of the file fails no load or save
}

bool ImgfileIO::TiffHoldsMoreImages(const char16_t* fileName) {
  BeginTiffOperation();
  TiffHandle tif(TIFFOpen(Utf16ToUtf8(fileName).c_str(), "r"));
  // A next-directory offset that leads nowhere readable (past the end, back into a loop) is no image.
  const bool more = tif && TIFFReadDirectory(tif.get()) == 1;
  tiffErrorPending = 0;
  return more;
}
