// The few EXIF values the engine's decoders take from a file: the resolution that camera JPEGs carry
// when their JFIF header gives none, and the orientation (JPEG APP1, PNG eXIf). Only IFD0, the main
// image's directory, is read; every read is checked against the block's end.
#include "common/exif_orientation.h"
#include "common/tiff_directory.h"
#include "enginelib/codec_internal.h"

namespace codec {
namespace {

constexpr uint16_t kTagXResolution = 0x011A;
constexpr uint16_t kTagYResolution = 0x011B;
constexpr uint16_t kTagResolutionUnit = 0x0128;
constexpr uint32_t kTypeShort = 3;
constexpr uint32_t kTypeRational = 5;

// The value of a RATIONAL entry, or 0 when it cannot be read.
double RationalValue(const TiffBlock& exif, const TiffEntry& entry) {
  const uint64_t at = entry.Field32();
  uint32_t numerator = 0;
  uint32_t denominator = 0;
  if (entry.type != kTypeRational || !exif.Read32(at, &numerator) || !exif.Read32(at + 4, &denominator) ||
      denominator == 0) {
    return 0.0;
  }
  return static_cast<double>(numerator) / denominator;
}

}  // namespace

bool ReadExifMainValues(const uint8_t* tiff, size_t size, ExifMainValues* out) {
  TiffHeader header;
  if (!tiff || !ReadTiffHeader(tiff, size, &header) || !header.classic) return false;
  const TiffBlock exif(tiff, size, header.bigEndian);
  TiffDirectory ifd0;
  if (!exif.ReadDirectory(header.firstDirectory, &ifd0)) return false;
  TiffEntry entry;
  for (uint32_t i = 0; i < ifd0.count && exif.ReadEntry(ifd0, i, &entry); ++i) {
    const bool isShort = entry.type == kTypeShort && entry.count >= 1;
    if (entry.tag == kTagXResolution) out->resolutionX = RationalValue(exif, entry);
    if (entry.tag == kTagYResolution) out->resolutionY = RationalValue(exif, entry);
    if (entry.tag == kTagResolutionUnit && isShort) out->resolutionUnit = entry.Field16();
    if (entry.tag == kExifTagOrientation && isShort) out->orientation = static_cast<int16_t>(entry.Field16());
  }
  return true;
}

}  // namespace codec
