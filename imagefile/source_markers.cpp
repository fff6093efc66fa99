// The markers a JPEG saved from a JPEG source takes over from that source: every COM and APPn marker
// that the reader saved, except the ICC profile chunks (the output profile is written on its own), a
// JFIF or Adobe marker that does not describe the file written, and an EXIF thumbnail that ends the
// EXIF data. One rule, applied in two places: the JPEG writer writes the markers through libjpeg
// (CopySavedMarkers), and a save through the engine's encoder (-x) splices them into the encoded bytes
// (SpliceSavedMarkers).

#include <cstring>

#include "common/tiff_directory.h"
#include "imagefile/imgfile_io.h"

namespace {

// "Exif\0\0" stands before the TIFF header, from which EXIF offsets count.
constexpr uint64_t kExifHeaderSize = 6;
constexpr int kSoi = 0xD8;
constexpr int kSos = 0xDA;
constexpr int kEoi = 0xD9;
constexpr int kTem = 0x01;
constexpr int kAdobeMarker = JPEG_APP0 + 14;
constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr int kExifMarker = JPEG_APP0 + 1;

// What the rule needs to know of the file being written.
struct MarkerTarget {
  bool writesJfif = false;                 // the file has a JFIF marker of its own
  bool writesAdobe = false;                // the file has an Adobe marker of its own, or must carry none
  J_COLOR_SPACE colorSpace = JCS_UNKNOWN;  // how its components are coded
};

bool StartsWith(const jpeg_saved_marker_ptr marker, const char* tag, size_t tagLength) {
  return marker->data_length >= tagLength && std::memcmp(marker->data, tag, tagLength) == 0;
}

bool IsJfifMarker(const jpeg_saved_marker_ptr marker) {
  return marker->marker == JPEG_APP0 && StartsWith(marker, "JFIF\0", 5);
}

bool IsAdobeMarker(const jpeg_saved_marker_ptr marker) {
  return marker->marker == kAdobeMarker && StartsWith(marker, "Adobe", 5);
}

bool IsExifMarker(const jpeg_saved_marker_ptr marker) {
  return marker->marker == kExifMarker && StartsWith(marker, "Exif\0", 5);
}

// A JFIF marker describes a grey or YCbCr file; any other file must not carry one.
bool JfifMarkerFits(const MarkerTarget& target) {
  return !target.writesJfif && (target.colorSpace == JCS_GRAYSCALE || target.colorSpace == JCS_YCbCr);
}

// An Adobe marker's transform byte (its 12th) tells decoders how the components are coded: 1 YCbCr,
// 2 YCCK, 0 as they are. A copy that says otherwise than the file written would make them convert
// the colours wrongly, and one where the library writes its own would be a second, conflicting one.
bool AdobeMarkerFits(const jpeg_saved_marker_ptr marker, const MarkerTarget& target) {
  if (target.writesAdobe || marker->data_length < 12) return false;
  const int expected = target.colorSpace == JCS_YCbCr ? 1 : target.colorSpace == JCS_YCCK ? 2 : 0;
  return marker->data[11] == expected;
}

// How one saved marker goes into the file: not at all, or its first `length` bytes with the four at
// `zeroedAt` written as zero (an EXIF segment cut before its thumbnail: IFD0's link to IFD1, the
// thumbnail's directory, so that the copy no longer points at the thumbnail it lost).
struct MarkerCopy {
  bool copied = false;
  unsigned int length = 0;
  unsigned int zeroedAt = 0;
  bool zeroes = false;
};

// True when the segment ends exactly with the thumbnail of the last read and IFD0 with its link to
// IFD1 lies whole in the part that is kept. Any other segment is copied whole.
bool FindExifThumbnailCut(const jpeg_saved_marker_ptr marker, uint32_t thumbnailOffset, uint32_t thumbnailLength,
                          MarkerCopy* copy) {
  const uint64_t length = marker->data_length;
  if (thumbnailLength == 0 || length < kExifHeaderSize + 8) return false;
  if (kExifHeaderSize + thumbnailOffset + thumbnailLength != length) return false;
  const uint64_t kept = length - thumbnailLength;

  const JOCTET* tiff = marker->data + kExifHeaderSize;
  TiffHeader header;
  if (!ReadTiffHeader(tiff, length - kExifHeaderSize, &header) || !header.classic) return false;
  if (header.firstDirectory < kTiffHeaderSize) return false;  // IFD0 would overlap the TIFF header
  // IFD0 and its link to IFD1 must lie whole in the part that is kept.
  const TiffBlock keptTiff(tiff, kept - kExifHeaderSize, header.bigEndian);
  TiffDirectory ifd0;
  uint32_t ifd1 = 0;
  if (!keptTiff.ReadDirectory(header.firstDirectory, &ifd0) || !keptTiff.ReadLink(ifd0, &ifd1)) return false;
  if (ifd1 == 0) return false;  // no IFD1: not this segment's thumbnail
  const uint64_t link = kExifHeaderSize + ifd0.LinkAt();
  copy->length = static_cast<unsigned int>(kept);
  copy->zeroedAt = static_cast<unsigned int>(link);
  copy->zeroes = true;
  return true;
}

MarkerCopy PlanMarkerCopy(const jpeg_saved_marker_ptr marker, const MarkerTarget& target, uint32_t thumbnailOffset,
                          uint32_t thumbnailLength) {
  MarkerCopy copy;
  if (IsJfifMarker(marker) && !JfifMarkerFits(target)) return copy;
  if (IsAdobeMarker(marker) && !AdobeMarkerFits(marker, target)) return copy;
  if (marker->marker == kIccMarker) return copy;  // ICC chunks: the output profile is written on its own
  copy.copied = true;
  if (!IsExifMarker(marker) || !FindExifThumbnailCut(marker, thumbnailOffset, thumbnailLength, &copy)) {
    copy.length = marker->data_length;
  }
  return copy;
}

uint8_t CopiedByte(const jpeg_saved_marker_ptr marker, const MarkerCopy& copy, unsigned int i) {
  const bool zeroed = copy.zeroes && i >= copy.zeroedAt && i < copy.zeroedAt + 4;
  return zeroed ? 0 : marker->data[i];
}

// --- the engine's encoded bytes ---

// One marker segment of an encoded JPEG: where it starts (its 0xFF), its code and its data.
struct EncodedSegment {
  size_t start = 0;
  size_t end = 0;  // one past its last byte
  int code = 0;
  const uint8_t* data = nullptr;
  size_t dataLength = 0;
};

// The segment at `at`, or false when the bytes there are no complete marker segment. Fill bytes
// (0xFF repeated) before a marker code belong to the segment.
bool SegmentAt(const uint8_t* bytes, size_t size, size_t at, EncodedSegment* segment) {
  size_t pos = at;
  if (pos >= size || bytes[pos] != 0xFF) return false;
  while (pos < size && bytes[pos] == 0xFF) ++pos;
  if (pos >= size) return false;
  const int code = bytes[pos++];
  if (code == kSoi || code == kEoi || code == kTem || (code >= 0xD0 && code <= 0xD7) || code == 0) return false;
  if (size - pos < 2) return false;
  const size_t length = (static_cast<size_t>(bytes[pos]) << 8) | bytes[pos + 1];
  if (length < 2 || size - pos < length) return false;
  segment->start = at;
  segment->code = code;
  segment->data = bytes + pos + 2;
  segment->dataLength = length - 2;
  segment->end = pos + length;
  return true;
}

bool SegmentStartsWith(const EncodedSegment& segment, const char* tag, size_t tagLength) {
  return segment.dataLength >= tagLength && std::memcmp(segment.data, tag, tagLength) == 0;
}

// What the encoded header says of the file: its own JFIF and Adobe markers and, from the frame
// header's component count (and the Adobe transform), how its components are coded, as a decoder
// reads them. False when the bytes are no JPEG whose segments run whole up to the first scan.
bool DescribeEncoded(const uint8_t* bytes, size_t size, MarkerTarget* target) {
  if (size < 4 || bytes[0] != 0xFF || bytes[1] != kSoi) return false;
  int adobeTransform = -1;
  int components = 0;
  EncodedSegment segment;
  for (size_t at = 2; SegmentAt(bytes, size, at, &segment); at = segment.end) {
    if (segment.code == JPEG_APP0 && SegmentStartsWith(segment, "JFIF\0", 5)) target->writesJfif = true;
    if (segment.code == kAdobeMarker && SegmentStartsWith(segment, "Adobe", 5)) {
      target->writesAdobe = true;
      if (segment.dataLength >= 12) adobeTransform = segment.data[11];
    }
    const bool frame = segment.code >= 0xC0 && segment.code <= 0xCF && segment.code != 0xC4 && segment.code != 0xC8 &&
                       segment.code != 0xCC;
    if (frame && segment.dataLength >= 6) components = segment.data[5];
    if (segment.code == kSos) {
      if (components == 1) target->colorSpace = JCS_GRAYSCALE;
      if (components == 3) target->colorSpace = adobeTransform == 0 ? JCS_RGB : JCS_YCbCr;
      if (components == 4) target->colorSpace = adobeTransform == 2 ? JCS_YCCK : JCS_CMYK;
      return true;
    }
  }
  return false;
}

void AppendSegment(std::vector<uint8_t>* out, int code, const jpeg_saved_marker_ptr marker, const MarkerCopy& copy) {
  const unsigned int length = copy.length + 2;
  out->insert(out->end(), {0xFF, static_cast<uint8_t>(code), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length & 0xFF)});
  for (unsigned int i = 0; i < copy.length; ++i) out->push_back(CopiedByte(marker, copy, i));
}

}  // namespace

// Runs inside the writer's recovery point: it calls the library and holds nothing with a destructor.
void ImgfileIO::CopySavedMarkers(j_decompress_ptr source, j_compress_ptr destination) {
  MarkerTarget target;
  target.writesJfif = destination->write_JFIF_header;
  target.writesAdobe = destination->write_Adobe_marker;
  target.colorSpace = destination->jpeg_color_space;
  for (jpeg_saved_marker_ptr marker = source->marker_list; marker != nullptr; marker = marker->next) {
    const MarkerCopy copy = PlanMarkerCopy(marker, target, thumbnailOffset, thumbnailLength);
    if (!copy.copied) continue;
    if (!copy.zeroes) {
      jpeg_write_marker(destination, marker->marker, marker->data, copy.length);
      continue;
    }
    jpeg_write_m_header(destination, marker->marker, copy.length);
    for (unsigned int i = 0; i < copy.length; ++i) jpeg_write_m_byte(destination, CopiedByte(marker, copy, i));
  }
}

bool ImgfileIO::CopiesSourceExif(const KoImage* image) const {
  if (image->info.FileFormat != KO_FormatJpeg) return false;
  for (jpeg_saved_marker_ptr marker = decompressor.marker_list; marker != nullptr; marker = marker->next) {
    if (IsExifMarker(marker)) return true;  // the rule copies every EXIF segment
  }
  return false;
}

bool ImgfileIO::SpliceSavedMarkers(const uint8_t* encoded, size_t size, const KoImage* image,
                                   std::vector<uint8_t>* spliced) {
  spliced->clear();
  MarkerTarget target;
  if (encoded == nullptr || !DescribeEncoded(encoded, size, &target)) return false;
  // As the JPEG writer does: an image the engine read as grey or CMYK keeps no Adobe marker of its source.
  if (image->results.inputColorSpace == KO_Gray || image->results.inputColorSpace == KO_CMYK) {
    target.writesAdobe = true;
  }
  const bool sourceExif = CopiesSourceExif(image);

  // The source's markers go behind the encoder's header markers and comment (where the JPEG writer
  // puts them); the rest of the file follows unchanged.
  size_t insertAt = 2;
  EncodedSegment segment;
  while (SegmentAt(encoded, size, insertAt, &segment) &&
         (segment.code == JPEG_APP0 || segment.code == kAdobeMarker || segment.code == JPEG_COM)) {
    insertAt = segment.end;
  }
  spliced->reserve(size + 65536);
  spliced->insert(spliced->end(), encoded, encoded + insertAt);
  if (image->info.FileFormat == KO_FormatJpeg) {
    for (jpeg_saved_marker_ptr marker = decompressor.marker_list; marker != nullptr; marker = marker->next) {
      const MarkerCopy copy = PlanMarkerCopy(marker, target, thumbnailOffset, thumbnailLength);
      if (copy.copied) AppendSegment(spliced, marker->marker, marker, copy);
    }
  }
  size_t at = insertAt;
  while (SegmentAt(encoded, size, at, &segment) && segment.code != kSos) {
    const bool ownExif = segment.code == kExifMarker && SegmentStartsWith(segment, "Exif\0", 5);
    if (!(ownExif && sourceExif)) spliced->insert(spliced->end(), encoded + segment.start, encoded + segment.end);
    at = segment.end;
  }
  spliced->insert(spliced->end(), encoded + at, encoded + size);
  return true;
}
