// PNG in memory through libpng. Errors come back by libpng's long jump into the small functions that
// own the png structures; everything they allocate is held in plain state records of the caller.
#include <lcms2.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/exif_orientation.h"
#include "common/png_chunks.h"
#include "enginelib/codec_internal.h"

namespace codec {
namespace {

// The largest ancillary chunk (an ICC profile, decompressed) accepted.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{64} << 20;

struct PngState {
  const uint8_t* data = nullptr;  // decoding: the file
  size_t size = 0;
  size_t position = 0;
  OutputBuffer* out = nullptr;  // encoding: the output
  png_bytepp rowPointers = nullptr;
  uint8_t* rowBuffer = nullptr;
  const uint8_t* icc = nullptr;  // encoding: the profile to embed, or null
  uint32_t iccSize = 0;
  bool pixelsDone = false;
  bool markerInTextChunk = false;  // a zTXt or iTXt chunk holds the product marker
  char text[256] = "";
  char warning[256] = "";  // libpng's last warning
};

void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->text, sizeof state->text, "%s", message ? message : "error");
  png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->warning, sizeof state->warning, "%s", message ? message : "");
}

void ReadFromMemory(png_structp png, png_bytep into, size_t count) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (count > state->size - state->position) png_error(png, "unexpected end of data");
  std::memcpy(into, state->data + state->position, count);
  state->position += count;
}

void WriteToBuffer(png_structp png, png_bytep bytes, size_t count) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (!state->out->Append(bytes, count)) png_error(png, "out of memory for the encoded data");
}

void FlushNothing(png_structp) {}

// The product marker in a text: a tEXt chunk that libpng read, or a zTXt or iTXt chunk that it passed
// over, which DecodePng looked at beforehand.
bool HasProductComment(png_structp png, png_infop info, const PngState& state) {
  if (state.markerInTextChunk) return true;
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  for (int i = 0; i < count; ++i)
    if (PngTextIsProductMarker(texts[i].key, texts[i].text, texts[i].text_length)) return true;
  return false;
}

// The steps of the decoding below. They call libpng, so a long jump may leave any of them: none holds
// a C++ object with a destructor, and what they allocate is kept in the caller's PngState.

// The image header as the file gives it.
struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
};

// Points libpng at the data, with limits against damaged sizes, and reads everything before the pixels.
PngHeader ReadHeader(png_structp png, png_infop info, PngState* state) {
  png_set_read_fn(png, state, ReadFromMemory);
  png_set_user_limits(png, kMaxDimension, kMaxDimension);
  // A damaged profile length must not make libpng allocate (and clear) gigabytes for it.
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  PassOverZtxtAndItxt(png);
  png_read_info(png, info);
  PngHeader header;
  png_get_IHDR(png, info, &header.width, &header.height, &header.bitDepth, &header.colorType, &header.interlace,
               nullptr, nullptr);
  return header;
}

// Asks libpng for 8-bit grey or colour samples (with alpha when the file has any transparency), gamma
// corrected and in the component order the caller wants; returns the number of channels per pixel.
// An embedded profile or an sRGB chunk describes the samples' encoding whole: a gAMA chunk beside it
// is ignored, as the PNG rules say, or the tone curve would be applied twice (here and by the profile).
int SetTransformations(png_structp png, png_infop info, const PngHeader& header, bool wantBgr) {
  if (header.colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (header.colorType == PNG_COLOR_TYPE_GRAY && header.bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (header.bitDepth == 16) png_set_scale_16(png);
  double fileGamma = 0.0;
  if (!png_get_valid(png, info, PNG_INFO_iCCP | PNG_INFO_sRGB) && png_get_gAMA(png, info, &fileGamma) &&
      fileGamma > 0.0)
    png_set_gamma(png, 2.2, fileGamma);
  const bool colour = (header.colorType & PNG_COLOR_MASK_COLOR) != 0;
  if (colour && wantBgr) png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return png_get_channels(png, info);
}

// The orientation of the file's eXIf chunk. libpng hands one before the image data over with the header
// and one after it at png_read_end, into the same info; a file may hold one, and libpng keeps the first.
void ReadExifOrientation(png_structp png, png_infop info, DecodedImage* out) {
  png_bytep exif = nullptr;
  png_uint_32 exifSize = 0;
  ExifMainValues values;
  if (png_get_eXIf_1(png, info, &exifSize, &exif) && ReadExifMainValues(exif, exifSize, &values))
    out->orientation = values.orientation;
}

// The ICC profile and the resolution.
int32_t ReadMetadata(png_structp png, png_infop info, DecodedImage* out) {
  png_charp iccName = nullptr;
  int compression = 0;
  png_bytep icc = nullptr;
  png_uint_32 iccSize = 0;
  if (png_get_iCCP(png, info, &iccName, &compression, &icc, &iccSize) && !out->SetIcc(icc, iccSize))
    return Fail(kNoMemory, "PNG: out of memory for the ICC profile");
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER && resX && resY) {
    out->resolutionUnit = 2;  // pixels per centimetre
    out->resolutionX = static_cast<float>(resX * 0.01);
    out->resolutionY = static_cast<float>(resY * 0.01);
  }
  return kOk;
}

// Moves the alpha samples of the decoded rows into the record's alpha plane and the colours into its rows.
void SplitAlpha(const PngState& state, const PngHeader& header, int channels, DecodedImage* out) {
  const int colours = channels - 1;
  for (png_uint_32 y = 0; y < header.height; ++y) {
    const uint8_t* src = state.rowPointers[y];
    uint8_t* dst = out->Row(y);
    uint8_t* a = out->AlphaRow(y);
    for (png_uint_32 x = 0; x < header.width; ++x, src += channels, dst += colours) {
      std::memcpy(dst, src, colours);
      a[x] = src[colours];
    }
  }
}

// Decodes the pixels. Without alpha the rows go straight into the image; with it, into one buffer that
// is split after.
int32_t ReadPixels(png_structp png, PngState* state, const PngHeader& header, int channels, DecodedImage* out) {
  const bool alpha = channels == 2 || channels == 4;
  state->rowPointers = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * header.height));
  if (!state->rowPointers) return Fail(kNoMemory, "PNG: out of memory");
  const size_t rowBytes = static_cast<size_t>(header.width) * channels;
  if (alpha) {
    state->rowBuffer = static_cast<uint8_t*>(std::malloc(rowBytes * header.height));
    if (!state->rowBuffer) return Fail(kNoMemory, "PNG: out of memory");
  }
  for (png_uint_32 y = 0; y < header.height; ++y)
    state->rowPointers[y] = alpha ? state->rowBuffer + rowBytes * y : out->Row(y);
  png_read_image(png, state->rowPointers);
  if (alpha) SplitAlpha(*state, header, channels, out);
  return kOk;
}

int32_t DecodePngInner(png_structp png, png_infop info, PngState* state, bool wantBgr, DecodedImage* out) {
  if (setjmp(png_jmpbuf(png))) return state->pixelsDone ? kOk : -100;
  const PngHeader header = ReadHeader(png, info, state);
  const int32_t sizeCheck = CheckDimensions(header.width, header.height, "PNG");
  if (sizeCheck != kOk) return sizeCheck;
  const int channels = SetTransformations(png, info, header, wantBgr);
  const bool alpha = channels == 2 || channels == 4;
  const int32_t order = channels <= 2 ? KO_Gray : wantBgr ? KO_BGR : KO_RGB;
  const int32_t allocated = out->Allocate(header.width, header.height, order, alpha, "PNG");
  if (allocated != kOk) return allocated;
  if (png_get_rowbytes(png, info) != static_cast<size_t>(header.width) * channels)
    return Fail(kUnsupported, "PNG: unexpected row size");
  const int32_t metadata = ReadMetadata(png, info, out);
  if (metadata != kOk) return metadata;
  const int32_t pixels = ReadPixels(png, state, header, channels, out);
  if (pixels != kOk) return pixels;
  state->pixelsDone = true;  // a damaged tail after the image data does not spoil the pixels
  out->alreadyEnhanced = HasProductComment(png, info, *state);
  png_read_end(png, info);
  out->alreadyEnhanced = HasProductComment(png, info, *state);
  return kOk;
}

// EncodePngInner's result when libpng refused the profile.
constexpr int32_t kProfileRefused = -101;

// The profile to embed, or null: the record's output profile when its colour space fits the pixels
// (grey or RGB), as in the program's PNG writer. One of another colour space cannot describe them and
// is left out.
const uint8_t* ProfileForPng(const KoImage* image, bool gray, uint32_t* size) {
  const uint8_t* icc = ProfileToEmbed(image, size);
  if (!icc) return nullptr;
  cmsHPROFILE profile = cmsOpenProfileFromMem(icc, *size);
  if (!profile) return nullptr;
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
  cmsCloseProfile(profile);
  return space == (gray ? cmsSigGrayData : cmsSigRgbData) ? icc : nullptr;
}

int32_t EncodePngInner(png_structp png, png_infop info, PngState* state, const KoImage* image, const RowSource& rows) {
  if (setjmp(png_jmpbuf(png))) return -100;
  png_set_write_fn(png, state, WriteToBuffer, FlushNothing);
  // libpng's checks of a profile count as warnings: a profile with a flaw that libpng also lets pass
  // when it reads one (a PCS illuminant other than D50, an unusual profile class) is embedded as it is.
  // One that libpng refuses whole (lengths or tags that do not fit, an abstract or device-link profile)
  // fails the encoding: the pixels are in its colours and would show wrong without it.
  png_set_benign_errors(png, 1);
  const bool gray = rows.kind() == PixelKind::kGray;
  const bool alpha = rows.hasAlpha();
  const int colorType = gray ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                             : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
  png_set_IHDR(png, info, rows.width(), rows.height(), 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  int32_t unit;
  float x, y;
  if (ResolutionToStore(image, &unit, &x, &y)) {
    const double perMetre = unit == 1 ? 1.0 / 0.0254 : 100.0;
    png_set_pHYs(png, info, static_cast<png_uint_32>(x * perMetre + 0.5), static_cast<png_uint_32>(y * perMetre + 0.5),
                 PNG_RESOLUTION_METER);
  }
  if (state->icc) {
    png_set_iCCP(png, info, "ICC Profile", 0, state->icc, state->iccSize);
    if (!png_get_valid(png, info, PNG_INFO_iCCP)) return kProfileRefused;
  }
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<png_charp>("Comment");
  text.text = const_cast<png_charp>(ProductMarker());
  text.text_length = std::strlen(text.text);
  png_set_text(png, info, &text, 1);
  if (IsOrientationToWrite(image->info.orientation)) {
    // libpng copies the block; it goes out as the eXIf chunk before the image data.
    auto exif = OrientationExif(static_cast<uint16_t>(image->info.orientation));
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
  }
  png_write_info(png, info);
  for (uint32_t row = 0; row < rows.height(); ++row)
    png_write_row(png, const_cast<png_bytep>(rows.Row(row, true, state->rowBuffer)));
  // Every chunk went out before the image data; handed the info again, libpng would write the eXIf
  // chunk a second time, which a PNG may not hold.
  png_write_end(png, nullptr);
  return kOk;
}

// Walks the chunk lengths before libpng sees them: a damaged length larger than the data would make
// libpng allocate and clear a buffer of that size before it finds out that the data ends. Data that
// ends without IEND, or inside a chunk's CRC, claims nothing beyond itself: libpng reports such an end,
// and after the last row it leaves the picture whole (a file whose IEND is missing loads).
bool ChunkLengthsFit(const uint8_t* bytes, size_t size) {
  size_t at = 8;
  while (size - at >= 8) {
    const uint32_t length =
        static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    if (length > size - at - 8) return false;
    if (std::memcmp(bytes + at + 4, "IEND", 4) == 0) return true;
    at += 8 + static_cast<size_t>(length);
    if (size - at < 4) return true;  // no room for the CRC
    at += 4;
  }
  return true;
}

}  // namespace

int32_t DecodePng(const uint8_t* bytes, size_t size, bool wantBgr, DecodedImage* out) {
  if (!ChunkLengthsFit(bytes, size)) return Fail(kCorrupt, "PNG: the chunks run past the end of the data");
  PngState state;
  state.data = bytes;
  state.size = size;
  state.markerInTextChunk = TextChunksHoldProductMarker(PngMemorySource{bytes, size}, false);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Fail(kNoMemory, "PNG: cannot create the decoder");
  }
  const int32_t result = DecodePngInner(png, info, &state, wantBgr, out);
  // After the end of the file, also a damaged one: an eXIf chunk after the image data is in by now.
  if (result == kOk) ReadExifOrientation(png, info, out);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(state.rowPointers);
  std::free(state.rowBuffer);
  if (result == -100) return Fail(kCorrupt, "PNG: %s", state.text);
  if (result == kOk) out->fileFormat = KO_FormatPng;
  return result;
}

int32_t EncodePng(const KoImage* image, const RowSource& rows, OutputBuffer* out) {
  if (rows.kind() == PixelKind::kCmyk || rows.kind() == PixelKind::kLab)
    return Fail(kUnsupported, "PNG: CMYK and Lab images cannot be stored as PNG");
  PngState state;
  state.out = out;
  state.icc = ProfileForPng(image, rows.kind() == PixelKind::kGray, &state.iccSize);
  state.rowBuffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(rows.width()) * 5));
  png_structp png =
      state.rowBuffer ? png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning) : nullptr;
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::free(state.rowBuffer);
    return Fail(kNoMemory, "PNG: cannot create the encoder");
  }
  const int32_t result = EncodePngInner(png, info, &state, image, rows);
  png_destroy_write_struct(&png, &info);
  std::free(state.rowBuffer);
  if (result == -100) return Fail(kCorrupt, "PNG: %s", state.text);
  if (result == kProfileRefused)
    return Fail(kUnsupported, "PNG: libpng cannot embed the ICC profile (%s)", state.warning);
  return result;
}

}  // namespace codec
