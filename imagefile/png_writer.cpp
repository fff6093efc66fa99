// PNG writer: a non-interlaced 8-bit PNG (RGB, RGBA, grey or grey with alpha) with the save
// resolution, the engine's version text as "Comment", the source's orientation (eXIf) and, when it is
// to be embedded, the output ICC profile.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/exif_orientation.h"
#include "common/platform.h"
#include "engine/engine_api.h"
#include "imagefile/imgfile_io.h"

namespace {

constexpr const char* kProfileName = "ICC profile embedded by QUILMO";
constexpr double kMetresPerInch = 0.0254;

// What one save shares with the functions that run under libpng's long jump; it lives in the
// caller's frame, so its values survive a jump.
struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  FILE* file = nullptr;
  ImgfileIO* io = nullptr;
  KoImage* image = nullptr;
  const char* name = nullptr;  // UTF-8, for messages
  int status = kImgPngWrite;
  bool grey = false;     // a KO_Gray record, written as grey
  bool alpha = false;    // the file gets an alpha channel
  bool swapped = false;  // red and blue were exchanged for the write
  bool embedProfile = false;
  uint8_t* rowBuffer = nullptr;
  char text[1024] = {};
  char warning[256] = {};  // libpng's last warning while the profile was handed over
};

// The alpha plane can be used when it holds exactly one byte per pixel.
bool HasValidAlphaPlane(const KoImage* image) {
  const ImageInfo& info = image->info;
  return info.hasAlpha != 0 && info.pAlphaData != nullptr &&
         static_cast<uint64_t>(info.alphaDataSize) == static_cast<uint64_t>(image->width) * image->height;
}

int BytesPerPixel(int32_t colorOrder) {
  switch (colorOrder) {
    case KO_RGBA:
    case KO_ARGB:
    case KO_BGRA:
    case KO_ABGR:
      return 4;
    case KO_Gray:
      return 1;
    default:
      return 3;
  }
}

// Byte offsets of red (then green, blue) and of the pixel's own alpha, after the channel swap.
int ColorOffset(int32_t colorOrder) { return colorOrder == KO_ARGB ? 1 : 0; }
int OwnAlphaOffset(int32_t colorOrder) {
  if (colorOrder == KO_RGBA) return 3;
  if (colorOrder == KO_ARGB) return 0;
  return -1;  // no alpha byte in the pixel
}

// The save resolution as pixels per metre, or false for no pHYs chunk.
bool PixelsPerMetre(ImgfileIO* io, const KoImage* image, png_uint_32* x, png_uint_32* y) {
  double rx = 0.0, ry = 0.0;
  const int32_t unit = io->GetSaveResolution(image, &rx, &ry);
  if (unit < 0) return false;
  if (unit == 2) {
    rx *= 100.0;
    ry *= 100.0;
  } else if (unit == 1) {
    rx /= kMetresPerInch;
    ry /= kMetresPerInch;
  }
  if (!(rx > 0.0 && ry > 0.0) || rx >= 4294967295.0 || ry >= 4294967295.0) return false;
  *x = static_cast<png_uint_32>(rx + 0.5);
  *y = static_cast<png_uint_32>(ry + 0.5);
  return true;
}

// Whether the output profile's colour space fits the PNG's colour type; libpng refuses the others.
bool ProfileFitsColorType(ImgfileIO* io, const KoImage* image, bool grey) {
  int32_t order = -1;
  if (!io->GetIccProfileColorOrder(image->info.pOutIccProfileData,
                                   static_cast<uint32_t>(image->info.outIccProfileDataSize), &order))
    return false;
  return grey ? order == KO_Gray : (order == KO_RGB || order == KO_BGR);
}

void RecordWarning(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngWriteState*>(png_get_error_ptr(png));
  std::snprintf(s->warning, sizeof s->warning, "%s", message ? message : "");
}

// Hands the output profile to libpng, under the recovery point of the caller; true when libpng kept
// it. libpng's checks of a profile count as warnings from here on, as in the engine's encoder: a
// profile with a flaw that libpng also lets pass when it reads one (a PCS illuminant other than D50, an
// unusual profile class) is embedded as it is, and one that libpng refuses whole (lengths or tags that
// do not fit, an abstract or device-link profile) is left to the caller, with libpng's reason in
// s->warning.
bool SetProfile(PngWriteState* s) {
  png_set_error_fn(s->png, s, nullptr, RecordWarning);
  png_set_benign_errors(s->png, 1);
  png_set_iCCP(s->png, s->info, kProfileName, PNG_COMPRESSION_TYPE_BASE, s->image->info.pOutIccProfileData,
               static_cast<png_uint_32>(s->image->info.outIccProfileDataSize));
  png_set_error_fn(s->png, nullptr, nullptr, nullptr);  // libpng's own reports again
  return png_get_valid(s->png, s->info, PNG_INFO_iCCP) != 0;
}

bool SetUpOutputGuarded(PngWriteState* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_init_io(s->png, s->file);
  return true;
}

bool SetHeaderGuarded(PngWriteState* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  const int colorType = s->grey ? (s->alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                : (s->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
  png_set_IHDR(s->png, s->info, s->image->width, s->image->height, 8, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_uint_32 x = 0, y = 0;
  if (PixelsPerMetre(s->io, s->image, &x, &y)) png_set_pHYs(s->png, s->info, x, y, PNG_RESOLUTION_METER);
  return true;
}

// Packs line y of the record into the row buffer in the file's pixel format.
void PackRow(const PngWriteState* s, uint32_t y, bool validPlane) {
  const KoImage* image = s->image;
  const uint8_t* line = image->pData + static_cast<size_t>(y) * image->bpl;
  const int bytes = BytesPerPixel(image->colorOrder);
  const int color = ColorOffset(image->colorOrder);
  const int ownAlpha = OwnAlphaOffset(image->colorOrder);
  const uint8_t* plane = image->info.pAlphaData + static_cast<size_t>(y) * image->width;
  const int channels = s->grey ? 1 : 3;
  uint8_t* out = s->rowBuffer;
  for (uint32_t x = 0; x < image->width; ++x, line += bytes) {
    for (int c = 0; c < channels; ++c) *out++ = line[color + c];
    if (!s->alpha) continue;
    if (validPlane)
      *out++ = plane[x];
    else if (ownAlpha >= 0)
      *out++ = line[ownAlpha];
    else
      *out++ = 255;  // no alpha value anywhere: opaque
  }
}

bool WriteRowsGuarded(PngWriteState* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  std::strncpy(s->text, EngineGetVersionString(), sizeof(s->text) - 1);
  png_text comment{};
  comment.compression = PNG_TEXT_COMPRESSION_NONE;
  comment.key = const_cast<char*>("Comment");
  comment.text = s->text;
  png_set_text(s->png, s->info, &comment, 1);
  // Pixels in the profile's colours saved without it would show wrong: a profile that libpng refuses
  // fails the save, with libpng's reason.
  if (s->embedProfile && !SetProfile(s)) {
    s->status = s->io->Report<ImgMsg::kPngWriteProfile>(s->name, s->warning);
    return true;  // s->status holds the failure
  }
  if (IsOrientationToWrite(s->image->info.orientation)) {
    // The rows are written as the source stored them; its orientation tells viewers how to turn them.
    // libpng copies the block and writes it as the eXIf chunk before the image data.
    auto exif = OrientationExif(static_cast<uint16_t>(s->image->info.orientation));
    png_set_eXIf_1(s->png, s->info, static_cast<png_uint_32>(exif.size()), exif.data());
  }
  png_write_info(s->png, s->info);

  KoImage* image = s->image;
  const bool validPlane = HasValidAlphaPlane(image);
  const bool straight = !s->alpha && BytesPerPixel(image->colorOrder) == (s->grey ? 1 : 3);
  if (!straight) {
    const int channels = (s->grey ? 1 : 3) + (s->alpha ? 1 : 0);
    s->rowBuffer = static_cast<uint8_t*>(std::calloc(image->width, channels));
    if (!s->rowBuffer) {
      s->status = s->io->Report<ImgMsg::kPngWriteMemory>(s->name);
      return true;  // s->status holds the failure
    }
  }
  for (uint32_t y = 0; y < image->height; ++y) {
    if (straight) {
      png_write_row(s->png, image->pData + static_cast<size_t>(y) * image->bpl);
    } else {
      PackRow(s, y, validPlane);
      png_write_row(s->png, s->rowBuffer);
    }
  }
  std::free(s->rowBuffer);
  s->rowBuffer = nullptr;
  s->status = kImgOk;
  return true;
}

bool WriteEndGuarded(PngWriteState* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_write_end(s->png, nullptr);
  return true;
}

// Brings the record to pixel-interleaved RGB order; a status other than 0 stops the save. A record
// without pixels, or whose lines are shorter than its pixels need, is refused before anything reads
// its lines.
int PrepareRecord(ImgfileIO* io, KoImage* image, PngWriteState* s) {
  int status = kImgOk;
  if (io->pixelLayout == KO_LineInterleaved)
    status = io->LineToPixelInt(image);
  else if (io->pixelLayout == KO_PlaneInterleaved)
    status = io->PlaneToPixelInt(image);
  if (status != kImgOk) return status;
  if (image->pData == nullptr || image->width == 0 || image->height == 0 ||
      uint64_t{image->bpl} < uint64_t{image->width} * BytesPerPixel(image->colorOrder)) {
    return io->Report<ImgMsg::kPngSaveInvalid>(image->width, image->height, image->bpl);
  }
  if (image->colorOrder == KO_BGR || image->colorOrder == KO_BGRA || image->colorOrder == KO_ABGR) {
    io->SwapRedBlue(image);
    s->swapped = true;
  }
  return kImgOk;
}

void WritePng(PngWriteState* s) {
  s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!s->png) {
    s->status = s->io->Report<ImgMsg::kPngWriteStruct>(s->name);
    return;
  }
  s->info = png_create_info_struct(s->png);
  if (!s->info) {
    s->status = s->io->Report<ImgMsg::kPngWriteInfo>(s->name);
  } else if (!SetUpOutputGuarded(s)) {
    s->status = s->io->Report<ImgMsg::kPngWriteJump>(s->name);
  } else if (!SetHeaderGuarded(s)) {
    s->status = s->io->Report<ImgMsg::kPngWriteHeader>(s->name);
  } else if (!WriteRowsGuarded(s)) {
    s->status = s->io->Report<ImgMsg::kPngWriteRows>(s->name);
  } else if (s->status == kImgOk && !WriteEndGuarded(s)) {
    s->status = s->io->Report<ImgMsg::kPngWriteEnd>(s->name);
  }
  std::free(s->rowBuffer);
  s->rowBuffer = nullptr;
  png_destroy_write_struct(&s->png, s->info ? &s->info : nullptr);
}

}  // namespace

int ImgfileIO::SaveImageFile_PNG(const char16_t* fileName, KoImage* image) {
  const std::string name = Utf16ToUtf8(fileName);
  // CMYK and Lab bytes are no RGB: writing them as RGB would give a wrong picture.
  if (image->colorOrder == KO_CMYK || image->colorOrder == KO_Lab) {
    return Report<ImgMsg::kPngSaveKind>(name.c_str());
  }
  AtomicFile output;
  if (!output.Create(name)) {
    return Report<ImgMsg::kPngSaveOpen>(name.c_str());
  }

  PngWriteState state;
  state.file = output.Stream();
  state.io = this;
  state.image = image;
  state.name = name.c_str();
  state.grey = image->colorOrder == KO_Gray;
  state.alpha = image->info.hasAlpha != 0;
  state.embedProfile = CanEmbedOutputProfile(image) == 1 && ProfileFitsColorType(this, image, state.grey);

  int status = PrepareRecord(this, image, &state);
  if (status == kImgOk) {
    WritePng(&state);
    status = state.status;
  }
  if (state.swapped) SwapRedBlue(image);
  if (status == kImgOk && !output.Commit()) {
    status = Report<ImgMsg::kPngWriteFile>(name.c_str());
  }
  return status;  // an uncommitted temporary file is removed with `output`
}
