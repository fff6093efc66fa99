// The TIFF writer: 8 bits per sample, contiguous samples, one row per strip, LZW with the horizontal
// predictor, the save resolution, the engine's version text as ImageDescription, the output profile,
// the source's orientation and an optional unassociated alpha sample. The file is written under a temporary name and
// renamed over the destination only when every row, the directory and the close succeeded.

#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "common/exif_orientation.h"
#include "common/platform.h"
#include "engine/engine_api.h"
#include "imagefile/imgfile_io.h"
#include "imagefile/tiff_errors.h"
#include "imagefile/tiff_handle.h"

namespace {

constexpr size_t kDescriptionSize = 1024;
constexpr uint8_t kOpaque = 255;

// How the record's pixels become samples of the file, by the record's colour order.
struct OutputFormat {
  uint16_t photometric;
  uint32_t colorSamples;    // colour samples per pixel in the file
  uint32_t recordBytes;     // bytes per pixel in the record
  uint32_t firstColorByte;  // where the colour bytes start within the record pixel
  int pixelAlphaByte;       // the record pixel's own alpha byte, or -1 when it has none
  bool labOffset;           // a* and b* are stored with +128 in the record and signed in the file
};

OutputFormat FormatFor(int32_t colorOrder) {
  switch (colorOrder) {
    case KO_CMYK:
      return {PHOTOMETRIC_SEPARATED, 4, 4, 0, -1, false};
    case KO_Gray:
      return {PHOTOMETRIC_MINISBLACK, 1, 1, 0, -1, false};
    case KO_Lab:
      return {PHOTOMETRIC_CIELAB, 3, 3, 0, -1, true};
    case KO_RGBA:
    case KO_BGRA:
      return {PHOTOMETRIC_RGB, 3, 4, 0, 3, false};
    case KO_ARGB:
    case KO_ABGR:
      return {PHOTOMETRIC_RGB, 3, 4, 1, 0, false};
    default:
      return {PHOTOMETRIC_RGB, 3, 3, 0, -1, false};
  }
}

bool IsBgrFamily(int32_t colorOrder) { return colorOrder == KO_BGR || colorOrder == KO_BGRA || colorOrder == KO_ABGR; }

// Sets the fields in their order; returns 0, or the tag that libtiff refused.
uint32_t SetFields(ImgfileIO& io, TIFF* tif, const KoImage* image, const OutputFormat& format, bool alpha) {
  uint32_t failedTag = 0;
  auto set = [&](uint32_t tag, auto... values) {
    if (failedTag == 0 && TIFFSetField(tif, tag, values...) != 1) failedTag = tag;
  };
  set(TIFFTAG_IMAGEWIDTH, uint32_t{image->width});
  set(TIFFTAG_IMAGELENGTH, uint32_t{image->height});
  set(TIFFTAG_PLANARCONFIG, int{PLANARCONFIG_CONTIG});
  set(TIFFTAG_PHOTOMETRIC, int{format.photometric});
  double x = -1.0;
  double y = -1.0;
  const int32_t unit = io.GetSaveResolution(image, &x, &y);
  if (unit >= 0) {
    set(TIFFTAG_XRESOLUTION, x);
    set(TIFFTAG_YRESOLUTION, y);
  }
  set(TIFFTAG_RESOLUTIONUNIT, int{unit == 2 ? RESUNIT_CENTIMETER : unit == 1 ? RESUNIT_INCH : RESUNIT_NONE});
  // Without alpha the file carries no ExtraSamples field at all.
  uint16_t extraKind = EXTRASAMPLE_UNASSALPHA;
  if (alpha) set(TIFFTAG_EXTRASAMPLES, int{1}, &extraKind);
  set(TIFFTAG_SAMPLESPERPIXEL, static_cast<int>(format.colorSamples + (alpha ? 1 : 0)));
  set(TIFFTAG_BITSPERSAMPLE, int{8});
  set(TIFFTAG_ROWSPERSTRIP, uint32_t{1});
  set(TIFFTAG_COMPRESSION, int{COMPRESSION_LZW});
  set(TIFFTAG_PREDICTOR, int{PREDICTOR_HORIZONTAL});
  // The rows are written as the source stored them; its orientation tells viewers how to turn them.
  if (IsOrientationToWrite(image->info.orientation)) set(TIFFTAG_ORIENTATION, int{image->info.orientation});
  char description[kDescriptionSize] = {};
  if (const char* version = EngineGetVersionString()) std::strncpy(description, version, kDescriptionSize - 1);
  set(TIFFTAG_IMAGEDESCRIPTION, static_cast<const char*>(description));
  if (io.CanEmbedOutputProfile(image) == 1)
    set(TIFFTAG_ICCPROFILE, static_cast<uint32_t>(image->info.outIccProfileDataSize),
        static_cast<const void*>(image->info.pOutIccProfileData));
  return failedTag;
}

// Builds one row of the file from one record line. `plane` is the row's part of a valid alpha plane,
// or null; without it the alpha sample comes from the pixel's own alpha byte, or is opaque.
void BuildRow(const OutputFormat& format, bool alpha, const uint8_t* line, const uint8_t* plane, uint32_t width,
              uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x, line += format.recordBytes) {
    const uint8_t* color = line + format.firstColorByte;
    for (uint32_t c = 0; c < format.colorSamples; ++c) {
      const bool signedChannel = format.labOffset && c > 0;
      *out++ = signedChannel ? static_cast<uint8_t>(color[c] - 128) : color[c];
    }
    if (alpha) {
      if (plane)
        *out++ = plane[x];
      else
        *out++ = format.pixelAlphaByte >= 0 ? line[format.pixelAlphaByte] : kOpaque;
    }
  }
}

// Writes every row. Returns 0 or a negative status with its message set.
int WriteRows(ImgfileIO& io, TIFF* tif, const KoImage* image, const OutputFormat& format, bool alpha,
              const std::string& name) {
  const char* n = name.c_str();
  const uint64_t rowBytes = uint64_t{image->width} * (format.colorSamples + (alpha ? 1 : 0));
  if (!image->pData || image->width == 0 || image->height == 0 ||
      uint64_t{image->bpl} < uint64_t{image->width} * format.recordBytes) {
    return io.Report<ImgMsg::kTiffSaveBuffer>(n);
  }
  const int64_t lineSize = TIFFScanlineSize64(tif);
  if (lineSize <= 0 || static_cast<uint64_t>(lineSize) != rowBytes) {
    return io.Report<ImgMsg::kTiffSaveLineSize>(n, static_cast<long long>(lineSize), static_cast<long long>(rowBytes));
  }
  std::unique_ptr<uint8_t, TiffFree> row(static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(lineSize))));
  if (!row) {
    return io.Report<ImgMsg::kTiffLineMemory>(static_cast<long long>(lineSize));
  }
  const ImageInfo& info = image->info;
  const bool planeValid = info.pAlphaData && uint64_t{info.alphaDataSize} == uint64_t{image->width} * image->height;
  const uint8_t* line = image->pData;
  for (uint32_t y = 0; y < image->height; ++y, line += image->bpl) {
    const uint8_t* plane = alpha && planeValid ? info.pAlphaData + static_cast<size_t>(y) * image->width : nullptr;
    BuildRow(format, alpha, line, plane, image->width, row.get());
    if (TIFFWriteScanline(tif, row.get(), y, 0) != 1) {
      return io.Report<ImgMsg::kTiffSaveRow>(n, y);
    }
  }
  return kImgOk;
}

}  // namespace

int ImgfileIO::SaveImageFile_TIFF(const char16_t* fileName, KoImage* image) {
  BeginTiffOperation();
  const std::string name = Utf16ToUtf8(fileName);
  const char* n = name.c_str();

  AtomicFile output;
  if (!output.Create(name)) {
    const int error = errno;
    return Report<ImgMsg::kTiffSaveSystem>(n, std::strerror(error));
  }
  // libtiff writes through its own copy of the temporary file's descriptor and knows the file by the
  // destination's name, which its messages then show.
  const int fd = ::dup(::fileno(output.Stream()));
  TiffHandle tif(fd >= 0 ? TIFFFdOpen(fd, n, "w") : nullptr);
  if (!tif && fd >= 0) ::close(fd);
  if (!tif) {
    const int status = Report<ImgMsg::kTiffSave>(n);
    AppendPendingTiffError(lastError, kMessageCapacity);
    return status;
  }

  const bool alpha = image->info.hasAlpha != 0;
  int status = kImgOk;
  if (const uint32_t tag = SetFields(*this, tif.get(), image, FormatFor(image->colorOrder), alpha)) {
    status = Report<ImgMsg::kTiffSaveTag>(n, tag);
  }
  // Back to pixel-interleaved layout by the record's own layout: every record a reader delivered
  // carries the object's layout, and a record that is already pixel-interleaved (saved once before,
  // say) must not be read as line or plane data.
  if (status == kImgOk) {
    if (image->pixelLayout == KO_LineInterleaved)
      status = LineToPixelInt(image);
    else if (image->pixelLayout == KO_PlaneInterleaved)
      status = PlaneToPixelInt(image);
  }
  if (status == kImgOk) {
    const bool swapped = IsBgrFamily(image->colorOrder) && SwapRedBlue(image) == 1;
    status = WriteRows(*this, tif.get(), image, FormatFor(image->colorOrder), alpha, name);
    if (swapped) SwapRedBlue(image);
  }
  if (status == kImgOk && TIFFFlush(tif.get()) != 1) {
    status = Report<ImgMsg::kTiffSaveDirectory>(n);
  }
  if (status == kImgOk) {
    tif.reset();
    if (!output.Commit()) {
      const int error = errno;
      status = Report<ImgMsg::kTiffSaveSystem>(n, std::strerror(error));
    }
  }
  if (status != kImgOk) AppendPendingTiffError(lastError, kMessageCapacity);
  return status;
}
