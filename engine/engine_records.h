/*
 * The records are the structs a program hands the engine. KoImage holds the pixel-buffer geometry,
 * the file's ImageInfo, a file name, an ImageResults block and an analysis pointer. ImageResults
 * holds fixed arrays of 128 FaceRecord and 256 RedEyeRecord entries beside text buffers and
 * counters. ProcessingParams and ProcessingStatistics stand apart from the image. Every named
 * field and every record size is pinned at compile time by the KO_CHECK_RECORD and KO_CHECK_FIELD
 * asserts at the end, so any layout change fails to build until the expected offsets are edited
 * too.
 */
#pragma once
// The records that cross the engine boundary. The engine library reads and writes them directly, so
// every field's offset and every record's size are fixed (x86-64, little-endian, natural alignment);
// the static_asserts below each record are the guard.

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Stored as a plain int32_t in KoImage::colorOrder, so each enumerator's number is part of the
// record: renumbering one changes what the engine reads for an existing value.
enum KoColorOrder : int32_t {
  KO_BGR = 0,
  KO_RGB = 1,
  KO_Gray = 2,
  KO_CMYK = 3,
  KO_Lab = 4,
  KO_BGRA = 5,
  KO_RGBA = 6,
  KO_ABGR = 7,
  KO_ARGB = 8,
};

// Kept in KoImage::pixelLayout as an int32_t, so the numbers, not the names, are what cross the
// boundary.
enum KoPixelLayout : int32_t {
  KO_PixelInterleaved = 0,
  KO_LineInterleaved = 1,
  KO_PlaneInterleaved = 2,
};

// Value of an int16 camera field that the file did not give.
constexpr int16_t kUnsetShort = -32768;
// Value of a float camera field that the file did not give.
constexpr float kUnsetFloat = -32768.0f;
// ResolutionUnit when the file gave no resolution.
constexpr int32_t kResolutionUndefined = -32768;

// Kept in ImageInfo::FileFormat as an int32_t.
enum KoFileFormat : int32_t {
  KO_FormatUndefined = 0,
  KO_FormatJpeg = 1,
  KO_FormatTiff = 2,
  KO_FormatPng = 3,
  KO_FormatBmp = 4,
};

// 112 bytes: seven int16 fields, then floats, then three pointer-and-size pairs, each pair padded
// to 16 bytes so every pointer falls on an 8-byte boundary (0x30, 0x40, 0x50).
struct ImageInfo {
  int16_t orientation;
  int16_t flash;
  int16_t lightsource;
  int16_t sharpness;
  int16_t contrast;
  int16_t saturation;
  int16_t isospeedrating;
  // Seven shorts end at byte 14; these two bytes put shutterspeed at 0x10 as the float needs.
  uint8_t reservedA[2];
  float shutterspeed;
  float exposuretime;
  float aperture;
  float fnumber;
  float brightness;
  int16_t alreadyEnhanced;
  // alreadyEnhanced ends at 0x26; two bytes put fileSize at 0x28.
  uint8_t reservedB[2];
  uint32_t fileSize;
  uint32_t reserved;
  uint8_t* pInIccProfileData;
  int32_t inIccProfileDataSize;
  // inIccProfileDataSize ends at 0x3C; four bytes put the next pointer at 0x40.
  uint8_t reservedC[4];
  uint8_t* pOutIccProfileData;
  int32_t outIccProfileDataSize;
  uint8_t reservedD[4];
  uint8_t* pAlphaData;
  uint32_t alphaDataSize;
  int32_t hasAlpha;
  int32_t ResolutionUnit;
  float ResolutionX;
  float ResolutionY;
  int32_t FileFormat;
};

// 88 bytes. The constructor sets only reserved; a constructor does not stop the type from being
// trivially copyable, which KO_CHECK_RECORD requires.
struct FaceRecord {
  FaceRecord() : reserved(0) {}
  int32_t centerX;
  int32_t centerY;
  int32_t sizeX;
  int32_t sizeY;
  // Four int32 fields fill 16 bytes, so the double lands 8-aligned at 0x10.
  double reliability;
  int32_t orientation;
  // orientation ends at 0x1C; these bytes put reserved at 0x20, and enginePrivate then runs from
  // 0x24 to 0x58, which is 88.
  uint8_t reservedA[4];
  int32_t reserved;
  uint8_t enginePrivate[52];
};

// 32 bytes: reservedA takes the int32 fields from 12 to 16 bytes for the double, and reservedB
// makes the tail explicit.
struct RedEyeRecord {
  int32_t centerX;
  int32_t centerY;
  int32_t size;
  uint8_t reservedA[4];
  double reliability;
  int32_t processed;
  uint8_t reservedB[4];
};

// 22704 bytes. Every array has a fixed length, so the record never points to storage of its own
// and can be copied as a single block.
struct ImageResults {
  ImageResults() = default;  // constructs the 128 face entries
  char inputProfileDescription[1024];
  char outputProfileDescription[1024];
  char iccInfo[1024];
  int32_t inputColorSpace;
  int32_t inputProfileApplied;
  int32_t outputProfileApplied;
  int32_t cmsError;
  int16_t isMonochrome;
  int16_t isArtificial;
  int16_t ieApplied;
  int16_t rerApplied;
  int16_t nrApplied;
  int16_t localShpApplied;
  int16_t globalShpApplied;
  int16_t fdApplied;
  int16_t resizeApplied;
  // resizeApplied ends at 0x0C22; six bytes bring the first double to 0x0C28.
  uint8_t reservedA[6];
  double brightnessCorrStrength;
  double colorCorrStrength;
  double contrastCorrStrength;
  double noiseStrength;
  // noiseStrength ends at 0x0C48; sixteen bytes put numFaces at 0x0C58.
  uint8_t reservedB[16];
  uint32_t numFaces;
  uint8_t reservedC[4];
  // 128 × 88 = 11264 bytes (0x2C00), so this array runs from 0x0C60 to 0x3860, where
  // numRedEyesDetected sits.
  FaceRecord faces[128];
  uint32_t numRedEyesDetected;
  uint32_t numRedEyesProcessed;
  // 256 × 32 = 8192 bytes (0x2000), so the array runs from 0x3868 to 0x5868, the offset of
  // orientationLikelihood.
  RedEyeRecord redEyes[256];
  double orientationLikelihood[4];
  double processingTime;
  double resizeFactorX;
  double resizeFactorY;
  int32_t roiTop;
  int32_t roiLeft;
  int32_t roiBottom;
  int32_t roiRight;
};

// 23880 bytes: results starts at 0x0490 and is 0x58B0 bytes long, ending at 0x5D40 exactly where
// pAnalysis begins. 0x5D40 plus 8 gives the total.
struct KoImage {
  KoImage() = default;  // constructs `results`; EngineInitImage sets everything else
  uint32_t width;
  uint32_t height;
  uint32_t bpl;
  // Three uint32 fields end at 12; four bytes align pData to 0x10.
  uint8_t reservedA[4];
  uint8_t* pData;
  int32_t colorOrder;
  int32_t pixelLayout;
  ImageInfo info;
  char fileName[1024];
  ImageResults results;
  void* pAnalysis;
};

// The per-image parameters of an enhancement into a resized output. Nineteen 32-bit slots; the ones
// without a name belong to the engine.
struct ProcessingParams {
  // Nine slots take 36 bytes, placing resizeMode at 0x24.
  int32_t engineSlotsA[9];
  int32_t resizeMode;
  uint32_t cropTop;
  uint32_t cropLeft;
  uint32_t cropBottom;
  uint32_t cropRight;
  // Counted among the nineteen 32-bit slots (19 × 4 = 76 bytes), like the engine slots around it.
  float reserved1;
  int32_t engineSlotsB[4];
};

// 88 bytes. The engine byte arrays fill the space between the named fields: for example,
// numProcessedImages ends at 0x1C and engineB's 12 bytes bring processingSpeed to 0x28.
struct ProcessingStatistics {
  double totalProcessingTime;
  uint8_t engineA[16];
  int32_t numProcessedImages;
  uint8_t engineB[12];
  double processingSpeed;
  uint8_t engineC[8];
  double averageImageSize;
  uint8_t engineD[16];
  double processingTimePerImage;
};

// standard_layout makes offsetof well defined for KO_CHECK_FIELD. trivially_copyable allows a
// record to be copied byte for byte. The stringized type name in each message says which record
// broke.
#define KO_CHECK_RECORD(T, size)                                      \
  static_assert(sizeof(T) == (size), #T " size");                     \
  static_assert(std::is_standard_layout_v<T>, #T " standard layout"); \
  static_assert(std::is_trivially_copyable_v<T>, #T " trivially copyable")
// Only named fields are checked. Reserved and engine arrays are covered by the offsets of their
// neighbours and by the record size.
#define KO_CHECK_FIELD(T, field, offset) static_assert(offsetof(T, field) == (offset), #T "::" #field)

KO_CHECK_RECORD(ImageInfo, 112);
KO_CHECK_FIELD(ImageInfo, orientation, 0x00);
KO_CHECK_FIELD(ImageInfo, flash, 0x02);
KO_CHECK_FIELD(ImageInfo, lightsource, 0x04);
KO_CHECK_FIELD(ImageInfo, sharpness, 0x06);
KO_CHECK_FIELD(ImageInfo, contrast, 0x08);
KO_CHECK_FIELD(ImageInfo, saturation, 0x0A);
KO_CHECK_FIELD(ImageInfo, isospeedrating, 0x0C);
KO_CHECK_FIELD(ImageInfo, shutterspeed, 0x10);
KO_CHECK_FIELD(ImageInfo, exposuretime, 0x14);
KO_CHECK_FIELD(ImageInfo, aperture, 0x18);
KO_CHECK_FIELD(ImageInfo, fnumber, 0x1C);
KO_CHECK_FIELD(ImageInfo, brightness, 0x20);
KO_CHECK_FIELD(ImageInfo, alreadyEnhanced, 0x24);
KO_CHECK_FIELD(ImageInfo, fileSize, 0x28);
KO_CHECK_FIELD(ImageInfo, reserved, 0x2C);
KO_CHECK_FIELD(ImageInfo, pInIccProfileData, 0x30);
KO_CHECK_FIELD(ImageInfo, inIccProfileDataSize, 0x38);
KO_CHECK_FIELD(ImageInfo, pOutIccProfileData, 0x40);
KO_CHECK_FIELD(ImageInfo, outIccProfileDataSize, 0x48);
KO_CHECK_FIELD(ImageInfo, pAlphaData, 0x50);
KO_CHECK_FIELD(ImageInfo, alphaDataSize, 0x58);
KO_CHECK_FIELD(ImageInfo, hasAlpha, 0x5C);
KO_CHECK_FIELD(ImageInfo, ResolutionUnit, 0x60);
KO_CHECK_FIELD(ImageInfo, ResolutionX, 0x64);
KO_CHECK_FIELD(ImageInfo, ResolutionY, 0x68);
KO_CHECK_FIELD(ImageInfo, FileFormat, 0x6C);

KO_CHECK_RECORD(FaceRecord, 88);
KO_CHECK_FIELD(FaceRecord, centerX, 0x00);
KO_CHECK_FIELD(FaceRecord, centerY, 0x04);
KO_CHECK_FIELD(FaceRecord, sizeX, 0x08);
KO_CHECK_FIELD(FaceRecord, sizeY, 0x0C);
KO_CHECK_FIELD(FaceRecord, reliability, 0x10);
KO_CHECK_FIELD(FaceRecord, orientation, 0x18);
KO_CHECK_FIELD(FaceRecord, reserved, 0x20);
KO_CHECK_FIELD(FaceRecord, enginePrivate, 0x24);

KO_CHECK_RECORD(RedEyeRecord, 32);
KO_CHECK_FIELD(RedEyeRecord, centerX, 0x00);
KO_CHECK_FIELD(RedEyeRecord, centerY, 0x04);
KO_CHECK_FIELD(RedEyeRecord, size, 0x08);
KO_CHECK_FIELD(RedEyeRecord, reliability, 0x10);
KO_CHECK_FIELD(RedEyeRecord, processed, 0x18);

KO_CHECK_RECORD(ImageResults, 22704);
KO_CHECK_FIELD(ImageResults, inputProfileDescription, 0x0000);
KO_CHECK_FIELD(ImageResults, outputProfileDescription, 0x0400);
KO_CHECK_FIELD(ImageResults, iccInfo, 0x0800);
KO_CHECK_FIELD(ImageResults, inputColorSpace, 0x0C00);
KO_CHECK_FIELD(ImageResults, inputProfileApplied, 0x0C04);
KO_CHECK_FIELD(ImageResults, outputProfileApplied, 0x0C08);
KO_CHECK_FIELD(ImageResults, cmsError, 0x0C0C);
KO_CHECK_FIELD(ImageResults, isMonochrome, 0x0C10);
KO_CHECK_FIELD(ImageResults, isArtificial, 0x0C12);
KO_CHECK_FIELD(ImageResults, ieApplied, 0x0C14);
KO_CHECK_FIELD(ImageResults, rerApplied, 0x0C16);
KO_CHECK_FIELD(ImageResults, nrApplied, 0x0C18);
KO_CHECK_FIELD(ImageResults, localShpApplied, 0x0C1A);
KO_CHECK_FIELD(ImageResults, globalShpApplied, 0x0C1C);
KO_CHECK_FIELD(ImageResults, fdApplied, 0x0C1E);
KO_CHECK_FIELD(ImageResults, resizeApplied, 0x0C20);
KO_CHECK_FIELD(ImageResults, brightnessCorrStrength, 0x0C28);
KO_CHECK_FIELD(ImageResults, colorCorrStrength, 0x0C30);
KO_CHECK_FIELD(ImageResults, contrastCorrStrength, 0x0C38);
KO_CHECK_FIELD(ImageResults, noiseStrength, 0x0C40);
KO_CHECK_FIELD(ImageResults, numFaces, 0x0C58);
KO_CHECK_FIELD(ImageResults, faces, 0x0C60);
KO_CHECK_FIELD(ImageResults, numRedEyesDetected, 0x3860);
KO_CHECK_FIELD(ImageResults, numRedEyesProcessed, 0x3864);
KO_CHECK_FIELD(ImageResults, redEyes, 0x3868);
KO_CHECK_FIELD(ImageResults, orientationLikelihood, 0x5868);
KO_CHECK_FIELD(ImageResults, processingTime, 0x5888);
KO_CHECK_FIELD(ImageResults, resizeFactorX, 0x5890);
KO_CHECK_FIELD(ImageResults, resizeFactorY, 0x5898);
KO_CHECK_FIELD(ImageResults, roiTop, 0x58A0);
KO_CHECK_FIELD(ImageResults, roiLeft, 0x58A4);
KO_CHECK_FIELD(ImageResults, roiBottom, 0x58A8);
KO_CHECK_FIELD(ImageResults, roiRight, 0x58AC);

KO_CHECK_RECORD(KoImage, 23880);
KO_CHECK_FIELD(KoImage, width, 0x0000);
KO_CHECK_FIELD(KoImage, height, 0x0004);
KO_CHECK_FIELD(KoImage, bpl, 0x0008);
KO_CHECK_FIELD(KoImage, pData, 0x0010);
KO_CHECK_FIELD(KoImage, colorOrder, 0x0018);
KO_CHECK_FIELD(KoImage, pixelLayout, 0x001C);
KO_CHECK_FIELD(KoImage, info, 0x0020);
KO_CHECK_FIELD(KoImage, fileName, 0x0090);
KO_CHECK_FIELD(KoImage, results, 0x0490);
KO_CHECK_FIELD(KoImage, pAnalysis, 0x5D40);

// engineSlotsA sits at offset 0 by definition, so the checks start at resizeMode.
KO_CHECK_RECORD(ProcessingParams, 76);
KO_CHECK_FIELD(ProcessingParams, resizeMode, 0x24);
KO_CHECK_FIELD(ProcessingParams, cropTop, 0x28);
KO_CHECK_FIELD(ProcessingParams, cropLeft, 0x2C);
KO_CHECK_FIELD(ProcessingParams, cropBottom, 0x30);
KO_CHECK_FIELD(ProcessingParams, cropRight, 0x34);
KO_CHECK_FIELD(ProcessingParams, reserved1, 0x38);
KO_CHECK_FIELD(ProcessingParams, engineSlotsB, 0x3C);

KO_CHECK_RECORD(ProcessingStatistics, 88);
KO_CHECK_FIELD(ProcessingStatistics, totalProcessingTime, 0x00);
KO_CHECK_FIELD(ProcessingStatistics, numProcessedImages, 0x18);
KO_CHECK_FIELD(ProcessingStatistics, processingSpeed, 0x28);
KO_CHECK_FIELD(ProcessingStatistics, averageImageSize, 0x38);
KO_CHECK_FIELD(ProcessingStatistics, processingTimePerImage, 0x50);
