// The few EXIF values the engine's decoders take from a file: the resolution that camera JPEGs carry
// when their JFIF header gives none, and the orientation (JPEG APP1, PNG eXIf). Only IFD0, the main
// image's directory, is read; every read is checked against the block's end.
#include "common/exif_orientation.h"
#include "enginelib/codec_internal.h"

namespace codec {
namespace {

constexpr uint16_t kTagXResolution = 0x011A;
constexpr uint16_t kTagYResolution = 0x011B;
constexpr uint16_t kTagResolutionUnit = 0x0128;
constexpr uint32_t kTypeShort = 3;
constexpr uint32_t kTypeRational = 5;

class ExifReader {
 public:
  ExifReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Fits(size_t at, size_t count) const { return at <= size_ && count <= size_ - at; }
  uint32_t U16(size_t at) const { return little_ ? data_[at] | data_[at + 1] << 8 : data_[at] << 8 | data_[at + 1]; }
  uint32_t U32(size_t at) const { return little_ ? U16(at) | U16(at + 2) << 16 : U16(at) << 16 | U16(at + 2); }
  bool Start() {
    if (!Fits(0, 8)) return false;
    if (data_[0] == 'I' && data_[1] == 'I') {
      little_ = true;
    } else if (!(data_[0] == 'M' && data_[1] == 'M')) {
      return false;
    }
    return U16(2) == 42;
  }
  // The value of a RATIONAL entry, or 0 when it cannot be read.
  double Rational(size_t entry) const {
    const size_t at = U32(entry + 8);
    if (U16(entry + 2) != kTypeRational || !Fits(at, 8) || U32(at + 4) == 0) return 0.0;
    return static_cast<double>(U32(at)) / U32(at + 4);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  bool little_ = false;
};

}  // namespace

bool ReadExifMainValues(const uint8_t* tiff, size_t size, ExifMainValues* out) {
  if (!tiff) return false;
  ExifReader exif(tiff, size);
  if (!exif.Start()) return false;
  const size_t ifd = exif.U32(4);
  if (!exif.Fits(ifd, 2)) return false;
  const size_t count = exif.U16(ifd);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (!exif.Fits(entry, 12)) break;
    const uint32_t tag = exif.U16(entry);
    const bool isShort = exif.U16(entry + 2) == kTypeShort && exif.U32(entry + 4) >= 1;
    if (tag == kTagXResolution) out->resolutionX = exif.Rational(entry);
    if (tag == kTagYResolution) out->resolutionY = exif.Rational(entry);
    if (tag == kTagResolutionUnit && isShort) out->resolutionUnit = exif.U16(entry + 8);
    if (tag == kExifTagOrientation && isShort) out->orientation = static_cast<int16_t>(exif.U16(entry + 8));
  }
  return true;
}

}  // namespace codec
