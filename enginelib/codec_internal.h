#pragma once
// Shared parts of the engine's in-memory codecs (codecs.cpp and codec_*.cpp): the decoded image that
// every decoder fills, the failure codes with their per-thread text, the size limits, a growable
// output buffer on the C heap, and the row source from which the encoders read a record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/engine_api.h"
#include "engine/engine_records.h"

namespace codec {

// Results of EngineDecodeImageFile and EngineEncodeImage (the engine's result codes); each failure
// also leaves a text for EngineGetCodecError, and so does a damaged decode (kDamaged).
constexpr int32_t kOk = KO_EngineOk;
constexpr int32_t kDamaged = KO_EngineDecodedDamaged;
constexpr int32_t kInvalidArgument = KO_EngineInvalidArgument;
constexpr int32_t kUnknownFormat = KO_EngineUnknownFormat;
constexpr int32_t kCorrupt = KO_EngineCorrupt;
constexpr int32_t kTooLarge = KO_EngineTooLarge;  // dimensions beyond the limits below
constexpr int32_t kNoMemory = KO_EngineNoMemory;
constexpr int32_t kUnsupported = KO_EngineUnsupported;

// Limits checked before any pixel memory is allocated. Real photographs stay far below them; a header
// that claims more is refused rather than trusted.
constexpr uint32_t kMaxDimension = 1u << 18;  // pixels per side
constexpr uint64_t kMaxPixels = 1ull << 28;   // 268 megapixels

// The JPEG quality of the run. EngineEncodeImage takes no engine handle, so the encoder uses the
// JpegComprQuality of the parameters most recently set on a live engine object (EngineSetParameters),
// and the parameter record's default (DefaultJpegQuality) when there is none or when the object that
// set it was destroyed.
void UseJpegQualityOf(const void* engine, int32_t quality);
void ForgetJpegQualityOf(const void* engine);
int32_t RunJpegQuality();

// Records the text of the current failure (or of a damaged decode) for this thread (printf rules);
// returns `code` so that callers can write `return Fail(kCorrupt, "...")`.
int32_t Fail(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ClearError();
// kOk when the size is acceptable, else kInvalidArgument or kTooLarge with a text.
int32_t CheckDimensions(uint64_t width, uint64_t height, const char* codecName);

// The engine's version text, written as the product marker into encoded files.
const char* ProductMarker();

// Bytes per line of a pixel-interleaved buffer as the program sizes them: grey gets the room of three
// bytes per pixel, every line is padded to a multiple of 16.
uint32_t PaddedLineBytes(uint32_t width, int32_t colorOrder);

// A decoded image, always pixel-interleaved, with lines of PaddedLineBytes. It owns its C-heap blocks
// until they are handed to a record. Decoders that use long jumps keep it in the caller's frame.
struct DecodedImage {
  DecodedImage() = default;
  DecodedImage(const DecodedImage&) = delete;
  DecodedImage& operator=(const DecodedImage&) = delete;
  ~DecodedImage() {
    std::free(pixels);
    std::free(alpha);
    std::free(icc);
  }

  // Allocates the zero-filled pixel buffer (and the alpha plane when asked) after the size checks.
  int32_t Allocate(uint32_t w, uint32_t h, int32_t order, bool withAlpha, const char* codecName);
  uint8_t* Row(uint32_t y) { return pixels + static_cast<size_t>(y) * bpl; }
  uint8_t* AlphaRow(uint32_t y) { return alpha + static_cast<size_t>(y) * width; }
  // Takes a copy of an ICC profile (calloc'd); false when out of memory.
  bool SetIcc(const uint8_t* data, size_t size);

  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bpl = 0;
  int32_t colorOrder = KO_RGB;  // KO_RGB, KO_BGR, KO_Gray, KO_CMYK or KO_Lab
  uint8_t* pixels = nullptr;
  uint8_t* alpha = nullptr;  // width x height, no gaps, or null
  uint8_t* icc = nullptr;
  uint32_t iccSize = 0;
  int32_t resolutionUnit = kResolutionUndefined;
  float resolutionX = 0.0f;
  float resolutionY = 0.0f;
  int32_t fileFormat = KO_FormatUndefined;
  bool alreadyEnhanced = false;
  int16_t orientation = kUnsetShort;  // the file's orientation (common/exif_orientation.h), or unset
  // Set by a decoder that delivered the picture although the data ended early or was corrupt (the
  // library filled in what was missing): what was wrong, "JPEG: Premature end of JPEG file". Empty
  // for a clean decode; the decode then returns kDamaged with this text.
  char damage[512] = "";
};

// The values of an EXIF block's IFD0 (a TIFF structure: byte-order mark, 42, IFD0) that the decoders
// use; a value the block does not hold keeps the default below.
struct ExifMainValues {
  double resolutionX = 0.0;  // XResolution, 0 when absent or unreadable
  double resolutionY = 0.0;
  uint32_t resolutionUnit = 2;  // ResolutionUnit, inches when absent (the EXIF default)
  int16_t orientation = kUnsetShort;
};
// Reads them with every access checked against the block's end; false when the block has no valid
// TIFF header or no IFD0 inside it.
bool ReadExifMainValues(const uint8_t* tiff, size_t size, ExifMainValues* out);

// Decoders: bytes in, a filled DecodedImage out. `wantBgr` asks for KO_BGR instead of KO_RGB where the
// decoder can deliver it directly; codecs.cpp swaps whatever still arrives as RGB.
int32_t DecodeJpeg(const uint8_t* bytes, size_t size, bool wantBgr, DecodedImage* out);
int32_t DecodePng(const uint8_t* bytes, size_t size, bool wantBgr, DecodedImage* out);
int32_t DecodeTiff(const uint8_t* bytes, size_t size, DecodedImage* out);
int32_t DecodeBmp(const uint8_t* bytes, size_t size, DecodedImage* out);

// A growable block on the C heap; the encoders hand `data` to the caller, who frees it.
struct OutputBuffer {
  OutputBuffer() = default;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() { std::free(data); }
  // Appends; false when out of memory or beyond 4 GiB (the size the interface can report).
  bool Append(const void* bytes, size_t count);
  // Makes the block at least `newSize` long, zero-filling the new part.
  bool Resize(size_t newSize);
  uint8_t* Release() {
    uint8_t* p = data;
    data = nullptr;
    size = capacity = 0;
    return p;
  }

  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
};

// The kinds of pixel data an encoder can be asked to write.
enum class PixelKind { kRgb, kGray, kCmyk, kLab };

// Reads the lines of a record in a canonical order: R, G, B (whatever the record's order), grey, C, M,
// Y, K or L, a, b, each followed by the alpha byte when `withAlpha` is set and the record has alpha
// (in its pixels or in its alpha plane). Any of the three layouts is accepted.
class RowSource {
 public:
  // Checks the record; kOk or a failure with its text.
  int32_t Open(const KoImage* image);
  PixelKind kind() const { return kind_; }
  bool hasAlpha() const { return alphaInPixel_ >= 0 || alphaPlane_ != nullptr; }
  uint32_t width() const { return image_->width; }
  uint32_t height() const { return image_->height; }
  int channels() const { return kind_ == PixelKind::kGray ? 1 : kind_ == PixelKind::kCmyk ? 4 : 3; }
  // Line y, `channels()` bytes per pixel plus one for alpha when `withAlpha` and hasAlpha(). The result
  // points into the record when no conversion is needed, else into `scratch`, which holds at least
  // width x (channels() + 1) bytes.
  const uint8_t* Row(uint32_t y, bool withAlpha, uint8_t* scratch) const;

 private:
  const KoImage* image_ = nullptr;
  PixelKind kind_ = PixelKind::kRgb;
  int pixelBytes_ = 3;               // bytes per pixel in the pixel-interleaved record
  int channelAt_[4] = {0, 1, 2, 3};  // where each canonical channel lies within the pixel
  int alphaInPixel_ = -1;            // byte of the alpha within the pixel, or -1
  const uint8_t* alphaPlane_ = nullptr;
};

// The ICC profile an encoder embeds: the record's output profile when colour management raised no
// error and the slot holds a real profile (not one of the engine's placeholder texts). Null when none.
const uint8_t* ProfileToEmbed(const KoImage* image, uint32_t* size);
// The record's own resolution when it is usable (unit 1 or 2, both values at least 1).
bool ResolutionToStore(const KoImage* image, int32_t* unit, float* x, float* y);

int32_t EncodeJpeg(const KoImage* image, const RowSource& rows, OutputBuffer* out);
int32_t EncodePng(const KoImage* image, const RowSource& rows, OutputBuffer* out);
int32_t EncodeTiff(const KoImage* image, const RowSource& rows, OutputBuffer* out);

}  // namespace codec
