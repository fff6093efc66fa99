#include "imagefile/camera_metadata.h"

#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/product_marker.h"
#include "imagefile/imgfile_io.h"

namespace {

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagResolutionUnit = 0x0128;
constexpr uint16_t kTagXResolution = 0x011A;
constexpr uint16_t kTagYResolution = 0x011B;
constexpr uint16_t kTagSoftware = 0x0131;
constexpr uint16_t kTagExposureTime = 0x829A;
constexpr uint16_t kTagFNumber = 0x829D;
constexpr uint16_t kTagIsoSpeedRatings = 0x8827;
constexpr uint16_t kTagShutterSpeedValue = 0x9201;
constexpr uint16_t kTagApertureValue = 0x9202;
constexpr uint16_t kTagBrightnessValue = 0x9203;
constexpr uint16_t kTagLightSource = 0x9208;
constexpr uint16_t kTagFlash = 0x9209;
constexpr uint16_t kTagContrast = 0xA408;
constexpr uint16_t kTagSaturation = 0xA409;
constexpr uint16_t kTagSharpness = 0xA40A;

constexpr int kJpegApp1 = JPEG_APP0 + 1;
constexpr int kJpegCom = JPEG_COM;
constexpr unsigned kMarkerTextLength = 6;

// The camera values in the order they are read; `isospeedrating` is read on its own (it saturates).
struct ShortTag {
  uint16_t tag;
  int16_t ImageInfo::*field;
};
struct FloatTag {
  uint16_t tag;
  int type;  // the TIFF type asked for in a TIFF's EXIF directory
  float ImageInfo::*field;
};

constexpr ShortTag kShortTags[] = {
    {kTagFlash, &ImageInfo::flash},           {kTagLightSource, &ImageInfo::lightsource},
    {kTagSharpness, &ImageInfo::sharpness},   {kTagContrast, &ImageInfo::contrast},
    {kTagSaturation, &ImageInfo::saturation},
};
constexpr FloatTag kFloatTags[] = {
    {kTagShutterSpeedValue, TIFF_SRATIONAL, &ImageInfo::shutterspeed},
    {kTagExposureTime, TIFF_RATIONAL, &ImageInfo::exposuretime},
    {kTagApertureValue, TIFF_RATIONAL, &ImageInfo::aperture},
    {kTagFNumber, TIFF_RATIONAL, &ImageInfo::fnumber},
    {kTagBrightnessValue, TIFF_SRATIONAL, &ImageInfo::brightness},
};

// An ISO speed that does not fit the 16-bit field saturates instead of wrapping negative.
int16_t SaturateToInt16(double value) {
  if (value >= 32767.0) return 32767;
  if (value <= -32768.0) return -32768;
  return static_cast<int16_t>(value);
}

float DoubleToFloat(double value) {
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
    return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// Resolution from the EXIF data, used only when the JFIF header gave no density unit.
void ReadExifResolution(const ExifParser& parser, ImageInfo* info) {
  int16_t unit = -1;
  float x = -1.0f;
  float y = -1.0f;
  if (parser.GetTagInt16(kTagResolutionUnit, &unit) != kExifOk || parser.GetTagFloat(kTagXResolution, &x) != kExifOk ||
      parser.GetTagFloat(kTagYResolution, &y) != kExifOk) {
    return;
  }
  switch (unit) {
    case 1:  // no absolute unit: aspect ratio only
      info->ResolutionUnit = 0;
      break;
    case 2:  // inch
    case 3:  // centimetre
      info->ResolutionUnit = unit - 1;
      info->ResolutionX = x;
      info->ResolutionY = y;
      break;
    default:
      info->ResolutionUnit = kResolutionUndefined;
      break;
  }
}

// --- libtiff tag reading ---
// TIFFGetField is variadic: every slot must have exactly the type that the field's definition sets
// (its "set type"), which differs between libtiff versions (EXIF rationals come as float or double).

// How libtiff delivers a field: a plain value, or a count and an array pointer.
struct TiffFieldShape {
  bool passCount;
  int countSize;  // 2 or 4 bytes when passCount
  int valueSize;  // bytes of one value (or array element)
  int readCount;
};

TiffFieldShape ShapeOf(const TIFFField* field) {
  return {TIFFFieldPassCount(field) != 0, TIFFFieldSetGetCountSize(field), TIFFFieldSetGetSize(field),
          TIFFFieldReadCount(field)};
}

bool IsScalar(const TiffFieldShape& shape) { return !shape.passCount && shape.readCount == 1; }

// A scalar integer of 2, 4 or 8 bytes.
bool GetTiffInteger(TIFF* tif, uint32_t tag, int valueSize, uint64_t* value) {
  switch (valueSize) {
    case 2: {
      uint16_t slot = 0;
      if (TIFFGetField(tif, tag, &slot) != 1) return false;
      *value = slot;
      return true;
    }
    case 4: {
      uint32_t slot = 0;
      if (TIFFGetField(tif, tag, &slot) != 1) return false;
      *value = slot;
      return true;
    }
    case 8: {
      uint64_t slot = 0;
      if (TIFFGetField(tif, tag, &slot) != 1) return false;
      *value = slot;
      return true;
    }
    default:
      return false;
  }
}

// The first element of a counted integer array; read only when the count is above 0.
bool GetTiffFirstArrayInteger(TIFF* tif, uint32_t tag, const TiffFieldShape& shape, uint64_t* value) {
  uint32_t count = 0;
  void* array = nullptr;
  if (shape.countSize == 2) {
    uint16_t count16 = 0;
    if (TIFFGetField(tif, tag, &count16, &array) != 1) return false;
    count = count16;
  } else if (shape.countSize == 4) {
    if (TIFFGetField(tif, tag, &count, &array) != 1) return false;
  } else {
    return false;
  }
  if (count == 0 || array == nullptr) return false;
  switch (shape.valueSize) {
    case 2: {
      uint16_t element;
      std::memcpy(&element, array, sizeof element);
      *value = element;
      return true;
    }
    case 4: {
      uint32_t element;
      std::memcpy(&element, array, sizeof element);
      *value = element;
      return true;
    }
    default:
      return false;
  }
}

bool GetTiffReal(TIFF* tif, uint32_t tag, int valueSize, double* value) {
  if (valueSize == 4) {
    float slot = 0.0f;
    if (TIFFGetField(tif, tag, &slot) != 1) return false;
    *value = slot;
    return true;
  }
  if (valueSize == 8) {
    double slot = 0.0;
    if (TIFFGetField(tif, tag, &slot) != 1) return false;
    *value = slot;
    return true;
  }
  return false;
}

int GetTiffText(TIFF* tif, uint32_t tag, const TiffFieldShape& shape, char* out, size_t capacity) {
  if (shape.passCount || shape.valueSize != 1 || capacity == 0) return 0;
  const char* text = nullptr;
  if (TIFFGetField(tif, tag, &text) != 1 || text == nullptr || text[0] == '\0') return 0;
  const size_t length = strnlen(text, capacity - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
  return 1;
}

bool IsRealType(int type) {
  return type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
}

}  // namespace

void ParseJpegExif(ExifParser& parser, jpeg_saved_marker_ptr markers) {
  for (jpeg_saved_marker_ptr marker = markers; marker != nullptr; marker = marker->next) {
    if (marker->marker == kJpegApp1 && marker->data != nullptr) {
      parser.ParseExifSegment(marker->data, marker->data_length);
    }
  }
}

void ReadThumbnailPosition(const ExifParser& parser, uint32_t* thumbnailOffset, uint32_t* thumbnailLength) {
  *thumbnailOffset = 0;
  *thumbnailLength = 0;
  parser.GetTagUInt32(kExifTagThumbnailOffset, thumbnailOffset);
  parser.GetTagUInt32(kExifTagThumbnailLength, thumbnailLength);
}

void ReadJpegCameraInfo(ExifParser& parser, jpeg_saved_marker_ptr markers, ImageInfo* info, uint32_t* thumbnailOffset,
                        uint32_t* thumbnailLength) {
  ParseJpegExif(parser, markers);

  for (const ShortTag& item : kShortTags) parser.GetTagInt16(item.tag, &(info->*item.field));
  double iso;
  if (parser.GetTagDouble(kTagIsoSpeedRatings, &iso) == kExifOk && !std::isnan(iso)) {
    info->isospeedrating = SaturateToInt16(iso);
  }
  for (const FloatTag& item : kFloatTags) parser.GetTagFloat(item.tag, &(info->*item.field));
  parser.GetTagInt16(kTagOrientation, &info->orientation);

  if (info->ResolutionUnit == kResolutionUndefined) ReadExifResolution(parser, info);

  const char* software = nullptr;
  uint32_t softwareLength = 0;
  if (parser.GetTagString(kTagSoftware, &software, &softwareLength) == kExifOk &&
      IsProductMarkerText(software, softwareLength)) {
    info->alreadyEnhanced = 1;
  }
  for (jpeg_saved_marker_ptr marker = markers; marker != nullptr; marker = marker->next) {
    // A comment of exactly the marker's length never counts.
    if (marker->marker == kJpegCom && marker->data != nullptr && marker->data_length > kMarkerTextLength &&
        IsProductMarkerText(reinterpret_cast<const char*>(marker->data), marker->data_length)) {
      info->alreadyEnhanced = 1;
    }
  }

  ReadThumbnailPosition(parser, thumbnailOffset, thumbnailLength);
}

int ReadTiffTag(TIFF* tif, uint32_t tag, int type, void* out, size_t outCapacity) {
  if (tif == nullptr) return 0;
  const TIFFField* field = TIFFFieldWithTag(tif, tag);
  if (field != nullptr && static_cast<int>(TIFFFieldDataType(field)) != type) return 0;
  if (out == nullptr) return 0;

  // The caller's variable holds the unset value whenever a numeric value is not read.
  if (type == TIFF_SHORT) *static_cast<int16_t*>(out) = kUnsetShort;
  if (type == TIFF_LONG) *static_cast<uint32_t*>(out) = static_cast<uint32_t>(-32768);
  if (IsRealType(type)) *static_cast<float*>(out) = kUnsetFloat;
  // Without the field's definition the slot types are unknown; libtiff has reported the tag already.
  if (field == nullptr) return 0;

  const TiffFieldShape shape = ShapeOf(field);
  if (type == TIFF_ASCII) return GetTiffText(tif, tag, shape, static_cast<char*>(out), outCapacity);
  if (type == TIFF_SHORT) {
    uint64_t value = 0;
    const bool read = shape.passCount ? GetTiffFirstArrayInteger(tif, tag, shape, &value)
                                      : IsScalar(shape) && GetTiffInteger(tif, tag, shape.valueSize, &value);
    if (!read) return 0;
    *static_cast<int16_t*>(out) = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
    return 1;
  }
  if (type == TIFF_LONG) {
    uint64_t value = 0;
    if (!IsScalar(shape) || !GetTiffInteger(tif, tag, shape.valueSize, &value)) return 0;
    *static_cast<uint32_t*>(out) = static_cast<uint32_t>(value & 0xFFFFFFFFu);
    return 1;
  }
  if (IsRealType(type)) {
    double value = 0.0;
    if (!IsScalar(shape) || !GetTiffReal(tif, tag, shape.valueSize, &value)) return 0;
    *static_cast<float*>(out) = DoubleToFloat(value);
    return 1;
  }
  return 0;
}

void ReadTiffCameraInfo(ImageInfo* info, TIFF* tif) {
  ReadTiffTag(tif, kTagOrientation, TIFF_SHORT, &info->orientation);
  const char* description = nullptr;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) == 1 && description != nullptr &&
      IsProductMarkerText(description, strnlen(description, kMarkerTextLength))) {
    info->alreadyEnhanced = 1;
  }

  toff_t exifOffset = 0;
  if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) != 1 || TIFFReadEXIFDirectory(tif, exifOffset) != 1) {
    return;
  }
  for (const ShortTag& item : kShortTags) ReadTiffTag(tif, item.tag, TIFF_SHORT, &(info->*item.field));
  int16_t iso = 0;
  if (ReadTiffTag(tif, kTagIsoSpeedRatings, TIFF_SHORT, &iso) == 1) {
    info->isospeedrating = SaturateToInt16(static_cast<uint16_t>(iso));  // SHORT is unsigned
  }
  for (const FloatTag& item : kFloatTags) ReadTiffTag(tif, item.tag, item.type, &(info->*item.field));
}

void ImgfileIO::ReadExifInfo_IJG(ImageInfo* info) {
  ReadJpegCameraInfo(exifParser, decompressor.marker_list, info, &thumbnailOffset, &thumbnailLength);
  // The values are in the record now: the entries are let go at once, and with them the pool blocks
  // that a file flooded with EXIF data made the parser take.
  exifParser.Reset();
}

int ImgfileIO::GetTiffTag(TIFF* tif, uint32_t tag, int type, void* out, size_t outCapacity) {
  return ReadTiffTag(tif, tag, type, out, outCapacity);
}

void ImgfileIO::ReadExifInfo_TIFF(ImageInfo* info, TIFF* tif) { ReadTiffCameraInfo(info, tif); }

void ImgfileIO::ReadExifInfo_PNG(ImageInfo* info, const uint8_t* exif, uint32_t size) {
  if (exif == nullptr || size == 0) return;
  exifParser.Reset();
  exifParser.ParseTiffData(exif, size);
  exifParser.GetTagInt16(kTagOrientation, &info->orientation);
  exifParser.Reset();  // its entries point into the chunk, which libpng releases
}
