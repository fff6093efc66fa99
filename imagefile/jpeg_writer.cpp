// The JPEG writer: encodes a pixel-interleaved record as 8-bit YCbCr, grey or CMYK through libjpeg
// (CMYK with the library's Adobe marker, so with its samples inverted as readers of such files expect),
// with the JFIF density of the save-resolution policy, the engine's version text as a comment (the
// product marker that tells an enhanced file), the markers saved from the source JPEG (by the rule of
// source_markers.cpp) or, from any other source, its orientation in an EXIF segment, and the output
// ICC profile. The file is written under a temporary name and renamed over the destination only when
// it is complete, so a failed save never truncates or replaces an existing file.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/exif_orientation.h"
#include "common/jpeg_conventions.h"
#include "common/owners.h"
#include "common/platform.h"
#include "engine/engine_api.h"
#include "imagefile/imgfile_io.h"
#include "imagefile/jpeg_error.h"

namespace {

constexpr int kJfifUnitNone = 0;
constexpr int kJfifUnitCentimetre = 2;
constexpr uint16_t kMaxDensity = 0xFFFF;
// An ICC profile travels in APP2 chunks of at most 65,519 bytes, numbered in one byte.
constexpr uint64_t kMaxIccChunkBytes = 65519;
constexpr uint64_t kMaxEmbeddedProfileSize = 255 * kMaxIccChunkBytes;

// How a record's pixels go to the library.
struct PixelPacking {
  int components;       // samples per pixel handed to the library
  J_COLOR_SPACE space;  // their colour space
  int recordBytes;      // bytes per pixel in the record
  int firstByte;        // the first of the `components` bytes taken from each record pixel
};

// By colour order. The BGR orders pack like their RGB twins: the record is swapped before writing.
PixelPacking PackingOf(int32_t colorOrder) {
  switch (colorOrder) {
    case KO_CMYK:
      return {4, JCS_CMYK, 4, 0};
    case KO_Gray:
      return {1, JCS_GRAYSCALE, 1, 0};
    case KO_RGBA:
    case KO_BGRA:
      return {3, JCS_RGB, 4, 0};
    case KO_ARGB:
    case KO_ABGR:
      return {3, JCS_RGB, 4, 1};
    default:
      return {3, JCS_RGB, 3, 0};
  }
}

bool IsBgrOrder(int32_t colorOrder) { return colorOrder == KO_BGR || colorOrder == KO_BGRA || colorOrder == KO_ABGR; }

// The JFIF density. Both directions get the rounded mean of the two resolutions, within 1..65535; a
// policy answer without a resolution, a unit JFIF does not know, or a value that is not a number
// gives unit 0 with the neutral aspect ratio 1:1.
void SetDensity(j_compress_ptr cinfo, int32_t unit, double x, double y) {
  const double mean = (x + y) * 0.5 + 0.5;
  if (unit < kJfifUnitNone || unit > kJfifUnitCentimetre || std::isnan(mean)) {
    cinfo->density_unit = kJfifUnitNone;
    cinfo->X_density = 1;
    cinfo->Y_density = 1;
    return;
  }
  uint16_t density = 1;
  if (mean >= kMaxDensity) {
    density = kMaxDensity;
  } else if (mean >= 1.0) {
    density = static_cast<uint16_t>(mean);
  }
  cinfo->density_unit = static_cast<UINT8>(unit);
  cinfo->X_density = density;
  cinfo->Y_density = density;
}

// Fills `row` with the `components` samples of every pixel of one record line, inverted when the file
// stores them so (Adobe CMYK).
void PackRow(const uint8_t* line, uint32_t width, const PixelPacking& packing, bool invert, uint8_t* row) {
  if (packing.recordBytes == packing.components) {
    const size_t size = static_cast<size_t>(width) * packing.components;
    std::memcpy(row, line, size);
    if (invert) InvertSamples(row, size);
    return;
  }
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* pixel = line + static_cast<size_t>(x) * packing.recordBytes + packing.firstByte;
    row[3 * static_cast<size_t>(x)] = pixel[0];
    row[3 * static_cast<size_t>(x) + 1] = pixel[1];
    row[3 * static_cast<size_t>(x) + 2] = pixel[2];
  }
}

// Plain inputs of one encoding; nothing here has a destructor, so it may live across a long jump.
struct EncodeRun {
  FILE* file;
  KoImage* image;
  uint8_t* rowBuffer;
  PixelPacking packing;
  int32_t resolutionUnit;
  double resolutionX;
  double resolutionY;
  bool embedProfile;
  bool orientationExif;  // an EXIF segment holding the record's orientation is written
  char* libraryText;     // JMSG_LENGTH_MAX bytes: the library's text of a fatal error
};

void EncodeSteps(ImgfileIO* io, j_compress_ptr cinfo, const EncodeRun* run) {
  KoImage* image = run->image;
  jpeg_create_compress(cinfo);
  jpeg_stdio_dest(cinfo, run->file);
  cinfo->image_width = image->width;
  cinfo->image_height = image->height;
  cinfo->input_components = run->packing.components;
  cinfo->in_color_space = run->packing.space;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, io->jpegComprQuality, TRUE);
  SetDensity(cinfo, run->resolutionUnit, run->resolutionX, run->resolutionY);
  // The library writes its Adobe marker for CMYK; the samples under it are then stored inverted.
  const bool invert = cinfo->write_Adobe_marker && cinfo->in_color_space == JCS_CMYK;
  jpeg_start_compress(cinfo, TRUE);  // writes SOI and the JFIF or Adobe marker

  const char* version = EngineGetVersionString();
  if (version != nullptr) {
    jpeg_write_marker(cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(version),
                      static_cast<unsigned int>(std::strlen(version)));
  }
  // The header is written, so the flag writes nothing any more; it keeps CopySavedMarkers from copying
  // the source's Adobe marker for images that the engine read as grey or CMYK.
  if (image->results.inputColorSpace == KO_Gray || image->results.inputColorSpace == KO_CMYK) {
    cinfo->write_Adobe_marker = TRUE;
  }
  // The pixels are written as the source stored them; its orientation tells viewers how to turn them.
  // A source's own EXIF segment, copied below, carries it; any other source's goes into one of ours.
  if (run->orientationExif) {
    const auto exif = OrientationExifSegment(static_cast<uint16_t>(image->info.orientation));
    jpeg_write_marker(cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned int>(exif.size()));
  }
  if (image->info.FileFormat == KO_FormatJpeg) io->CopySavedMarkers(&io->decompressor, cinfo);
  if (run->embedProfile) {
    jpeg_write_icc_profile(cinfo, image->info.pOutIccProfileData,
                           static_cast<unsigned int>(image->info.outIccProfileDataSize));
  }

  JSAMPROW rows[1] = {run->rowBuffer};
  while (cinfo->next_scanline < cinfo->image_height) {
    const uint8_t* line = image->pData + static_cast<size_t>(cinfo->next_scanline) * image->bpl;
    PackRow(line, image->width, run->packing, invert, run->rowBuffer);
    jpeg_write_scanlines(cinfo, rows, 1);
  }
  jpeg_finish_compress(cinfo);
}

// Runs the encoding under a recovery point; false after a fatal library error, whose text is then in
// run->libraryText. The compression object lives in this frame and is destroyed on both ways out.
struct EncodeCall {
  ImgfileIO* io;
  j_compress_ptr cinfo;
  const EncodeRun* run;
};

void EncodeStep(void* context) {
  const auto* call = static_cast<const EncodeCall*>(context);
  EncodeSteps(call->io, call->cinfo, call->run);
}

bool EncodeGuarded(ImgfileIO* io, const EncodeRun* run) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = InitJpegErrorManager();
  EncodeCall call{io, &cinfo, run};
  const bool done = RunUnderJpegRecovery(EncodeStep, &call);
  if (!done) FormatJpegMessage(reinterpret_cast<j_common_ptr>(&cinfo), run->libraryText);
  jpeg_destroy_compress(&cinfo);
  return done;
}

}  // namespace

int ImgfileIO::SaveImageFile_IJG(const char16_t* fileName, KoImage* image) {
  if (image->colorOrder == KO_Lab) {
    return Report<ImgMsg::kJpegSaveLab>();
  }

  // Back to pixel-interleaved, by the record's own layout: a record already pixel-interleaved stays.
  int status = kImgOk;
  if (image->pixelLayout == KO_LineInterleaved) {
    status = LineToPixelInt(image);
  } else if (image->pixelLayout == KO_PlaneInterleaved) {
    status = PlaneToPixelInt(image);
  }
  if (status != kImgOk) return status;

  const bool swapped = IsBgrOrder(image->colorOrder);
  const PixelPacking packing = PackingOf(image->colorOrder);
  if (image->pData == nullptr || image->width == 0 || image->height == 0 ||
      image->bpl < static_cast<uint64_t>(image->width) * packing.recordBytes) {
    return Report<ImgMsg::kJpegSaveInvalid>(image->width, image->height, image->bpl);
  }
  if (swapped) SwapRedBlue(image);

  CHeapPtr<uint8_t> rowBuffer(static_cast<uint8_t*>(std::malloc(image->bpl)));
  AtomicFile output;
  char libraryText[JMSG_LENGTH_MAX] = "";
  if (!rowBuffer) {
    status = Report<ImgMsg::kJpegSaveMemory>();
  } else if (!output.Create(fileName)) {
    status = Report<ImgMsg::kJpegSaveOpen>(Utf16ToUtf8(fileName).c_str());
  } else {
    double x = 0.0;
    double y = 0.0;
    const int32_t unit = GetSaveResolution(image, &x, &y);
    const int32_t size = image->info.outIccProfileDataSize;
    const bool embed =
        CanEmbedOutputProfile(image) == 1 && size > 0 && static_cast<uint64_t>(size) <= kMaxEmbeddedProfileSize;
    const bool orientationExif = IsOrientationToWrite(image->info.orientation) && !CopiesSourceExif(image);
    const EncodeRun run{output.Stream(), image,           rowBuffer.get(), packing, unit, x, y,
                        embed,           orientationExif, libraryText};
    bool encoded = false;
    try {
      encoded = EncodeGuarded(this, &run);
    } catch (...) {
      encoded = false;
    }
    if (!encoded) {
      status = Report<ImgMsg::kJpegWrite>(Utf16ToUtf8(fileName).c_str(), libraryText);
    } else if (!output.Commit()) {
      status = Report<ImgMsg::kJpegWriteFile>(Utf16ToUtf8(fileName).c_str());
    }
  }
  if (swapped) SwapRedBlue(image);
  return status;
}
