// PNG reader: a PNG arrives as 8-bit RGB, with its transparency in the record's alpha plane; a grey
// PNG whose embedded profile is handed on stays 8-bit grey, the pixels that its grey profile describes.
// Of an animated PNG it reads the default image (the IDAT picture) only, and tells whether the file
// holds more pictures than that.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/platform.h"
#include "common/png_chunks.h"
#include "imagefile/imgfile_io.h"

namespace {

constexpr double kScreenGamma = 2.2;
constexpr double kDefaultFileGamma = 0.45455;
constexpr double kPixelsPerMetreToPerCentimetre = 0.01;
constexpr int kSignatureLength = kPngSignatureBytes;
// The largest block libpng may allocate for itself (a chunk's data, a row): the declared length of
// a damaged chunk must not make it allocate and clear gigabytes before it finds that the file ends.
constexpr png_alloc_size_t kMaxLibraryBlock = png_alloc_size_t{64} << 20;

// Everything one read shares with the functions that run under libpng's long jump. It lives in the
// caller's frame, so what is stored in it before a jump is still there after it.
struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  FILE* file = nullptr;
  ImgfileIO* io = nullptr;
  KoImage* image = nullptr;
  const char* name = nullptr;  // UTF-8, for messages
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int colorType = 0;
  int bitDepth = 0;
  int compression = 0;
  int interlace = 0;
  int status = kImgPngRead;
  bool hasProfile = false;         // the record got the file's ICC profile
  bool grey = false;               // the rows stay grey (one colour sample per pixel)
  bool markerInTextChunk = false;  // a zTXt or iTXt chunk before the image data holds the product marker
  uint8_t* rowBuffer = nullptr;
  uint8_t* imageBuffer = nullptr;
  png_bytep* rowPointers = nullptr;
};

void ReleaseBuffers(PngReadState* s) {
  std::free(s->rowBuffer);
  std::free(s->imageBuffer);
  std::free(s->rowPointers);
  s->rowBuffer = nullptr;
  s->imageBuffer = nullptr;
  s->rowPointers = nullptr;
}

void ReadResolution(PngReadState* s) {
  ImageInfo& info = s->image->info;
  info.ResolutionUnit = kResolutionUndefined;
  info.ResolutionX = -1.0f;
  info.ResolutionY = -1.0f;
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if ((png_get_pHYs(s->png, s->info, &x, &y, &unit) & PNG_INFO_pHYs) && unit == PNG_RESOLUTION_METER) {
    info.ResolutionX = static_cast<float>(x * kPixelsPerMetreToPerCentimetre);
    info.ResolutionY = static_cast<float>(y * kPixelsPerMetreToPerCentimetre);
    info.ResolutionUnit = 2;
  }
}

void ReadIccProfile(PngReadState* s) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if ((png_get_iCCP(s->png, s->info, &name, &compression, &profile, &length) & PNG_INFO_iCCP) && length > 0 &&
      profile) {
    auto* copy = static_cast<uint8_t*>(std::calloc(length, 1));
    if (!copy) return;  // the read goes on without a profile
    std::memcpy(copy, profile, length);
    s->image->info.pInIccProfileData = copy;
    s->image->info.inIccProfileDataSize = static_cast<int32_t>(length);
    s->hasProfile = true;
  }
}

// The orientation of the file's eXIf chunk, wherever it stands: libpng hands one before the image data
// over with the header and one after it at png_read_end, into the same info. A file may hold one; libpng
// keeps the first and drops any further one.
void ReadExif(PngReadState* s) {
  png_bytep exif = nullptr;
  png_uint_32 size = 0;
  if (!png_get_eXIf_1(s->png, s->info, &size, &exif)) size = 0;
  s->io->ReadExifInfo_PNG(&s->image->info, exif, size);
}

png_voidp LimitedMalloc(png_structp, png_alloc_size_t size) {
  return size <= kMaxLibraryBlock ? std::malloc(size) : nullptr;
}
void LibraryFree(png_structp, png_voidp block) { std::free(block); }

// Steps under the first recovery point: the header. Returns false when libpng jumped back.
bool ReadHeaderGuarded(PngReadState* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_init_io(s->png, s->file);
  png_set_sig_bytes(s->png, kSignatureLength);
  PassOverZtxtAndItxt(s->png);
  png_read_info(s->png, s->info);
  s->width = png_get_image_width(s->png, s->info);
  s->height = png_get_image_height(s->png, s->info);
  s->colorType = png_get_color_type(s->png, s->info);
  s->bitDepth = png_get_bit_depth(s->png, s->info);
  s->compression = png_get_compression_type(s->png, s->info);
  s->interlace = png_get_interlace_type(s->png, s->info);
  ReadResolution(s);
  ReadIccProfile(s);
  if (s->interlace == PNG_INTERLACE_ADAM7) png_set_interlace_handling(s->png);
  return true;
}

// The checks of the header values; false with the message of the first that fails.
bool CheckHeader(PngReadState* s) {
  const int width = static_cast<int>(s->width);
  const int height = static_cast<int>(s->height);
  const int depth = s->bitDepth;
  const int type = s->colorType;
  if (width <= 0) {
    s->status = s->io->Report<ImgMsg::kPngWidth>(s->name, width);
  } else if (height <= 0) {
    s->status = s->io->Report<ImgMsg::kPngHeight>(s->name, height);
  } else if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) {
    s->status = s->io->Report<ImgMsg::kPngBitDepth>(s->name, depth);
  } else if (type < 0 || type == 1 || type == 5 || type > 6) {
    s->status = s->io->Report<ImgMsg::kPngColorType>(s->name, type);
  } else if ((type == 3 && depth > 8) || ((type == 2 || type == 4 || type == 6) && depth < 8)) {
    s->status = s->io->Report<ImgMsg::kPngTypeDepth>(s->name, type, depth);
  } else if (s->interlace >= 2) {
    s->status = s->io->Report<ImgMsg::kPngInterlace>(s->name, s->interlace);
  } else if (s->compression != 0) {
    s->status = s->io->Report<ImgMsg::kPngCompression>(s->name, s->compression);
  } else {
    return true;
  }
  return false;
}

// The product marker in the texts before the image data: the tEXt chunks that libpng read, and the
// zTXt and iTXt chunks that it passed over, which the caller looked at beforehand.
void ReadProductMarker(PngReadState* s) {
  if (s->markerInTextChunk) s->image->info.alreadyEnhanced = 1;
  png_textp texts = nullptr;
  int count = 0;
  const int reported = png_get_text(s->png, s->info, &texts, &count);
  if (reported <= 0 || reported != count || !texts) return;
  for (int i = 0; i < count; ++i)
    if (PngTextIsProductMarker(texts[i].key, texts[i].text, texts[i].text_length)) s->image->info.alreadyEnhanced = 1;
}

// The gamma that the file's samples are corrected from. An embedded profile or an sRGB chunk describes
// the samples' encoding whole, so a gAMA chunk beside it is ignored, as the PNG rules say: correcting
// by both would apply the tone curve twice. (libpng drops a profile that does not fit the file; the
// gAMA chunk then counts again.)
double FileGamma(const PngReadState* s) {
  double gamma = 0.0;
  if (!s->hasProfile && !png_get_valid(s->png, s->info, PNG_INFO_sRGB) && png_get_gAMA(s->png, s->info, &gamma))
    return gamma;
  return kDefaultFileGamma;
}

// Whether the rows stay grey: a grey file whose profile the record carries. libpng keeps only a profile
// whose colour space fits the colour type, a grey one here; widened to RGB, the pixels would no longer
// be the ones that the profile describes.
bool KeepsGrey(const PngReadState* s) { return (s->colorType & PNG_COLOR_MASK_COLOR) == 0 && s->hasProfile; }

// Asks libpng for 8-bit RGB or RGBA rows (grey or grey and alpha when s->grey); returns whether the
// rows carry alpha.
bool SetTransformations(PngReadState* s) {
  bool alpha = s->colorType == PNG_COLOR_TYPE_GRAY_ALPHA || s->colorType == PNG_COLOR_TYPE_RGB_ALPHA;
  if (s->colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
  if (s->colorType == PNG_COLOR_TYPE_GRAY && s->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
  if (png_get_valid(s->png, s->info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(s->png);
    alpha = true;
  }
  if (s->bitDepth == 16) png_set_strip_16(s->png);
  if (!s->grey && (s->colorType == PNG_COLOR_TYPE_GRAY || s->colorType == PNG_COLOR_TYPE_GRAY_ALPHA))
    png_set_gray_to_rgb(s->png);
  png_read_update_info(s->png, s->info);
  return alpha;
}

// Splits `rows` rows of RGBA (or grey and alpha, `colours` 1) samples into the record's lines and its
// alpha plane, starting at line `row`.
void SplitAlphaRows(const KoImage* image, const uint8_t* samples, int colours, uint32_t row, uint32_t rows) {
  const uint32_t width = image->width;
  uint8_t* alpha = image->info.pAlphaData + static_cast<size_t>(row) * width;
  for (uint32_t y = row; y < row + rows; ++y) {
    uint8_t* line = image->pData + static_cast<size_t>(y) * image->bpl;
    for (uint32_t x = 0; x < width; ++x, samples += colours + 1) {
      for (int c = 0; c < colours; ++c) line[colours * x + c] = samples[c];
      *alpha++ = samples[colours];
    }
  }
}

// Reads the rows into the record; false when a buffer could not be allocated (message set).
bool ReadRows(PngReadState* s, bool alpha) {
  KoImage* image = s->image;
  const uint32_t height = image->height;
  const int colours = s->grey ? 1 : 3;
  const size_t withAlphaRow = static_cast<size_t>(image->width) * (colours + 1);
  if (s->interlace == PNG_INTERLACE_NONE) {
    if (!alpha) {
      for (uint32_t y = 0; y < height; ++y)
        png_read_row(s->png, image->pData + static_cast<size_t>(y) * image->bpl, nullptr);
      return true;
    }
    s->rowBuffer = static_cast<uint8_t*>(std::malloc(withAlphaRow));
    if (!s->rowBuffer) return false;
    for (uint32_t y = 0; y < height; ++y) {
      png_read_row(s->png, s->rowBuffer, nullptr);
      SplitAlphaRows(image, s->rowBuffer, colours, y, 1);
    }
    return true;
  }
  s->rowPointers = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (!s->rowPointers) return false;
  if (!alpha) {
    for (uint32_t y = 0; y < height; ++y) s->rowPointers[y] = image->pData + static_cast<size_t>(y) * image->bpl;
    png_read_image(s->png, s->rowPointers);
    return true;
  }
  s->imageBuffer = static_cast<uint8_t*>(std::malloc(withAlphaRow * height));
  if (!s->imageBuffer) return false;
  for (uint32_t y = 0; y < height; ++y) s->rowPointers[y] = s->imageBuffer + withAlphaRow * y;
  png_read_image(s->png, s->rowPointers);
  SplitAlphaRows(image, s->imageBuffer, colours, 0, height);
  return true;
}

// Steps under the second recovery point: gamma, marker, transformations, pixels and the end.
// Returns false when libpng jumped back; s->status then tells whether all rows had been read.
bool ReadPixelsGuarded(PngReadState* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_gamma(s->png, kScreenGamma, FileGamma(s));
  ReadProductMarker(s);
  s->grey = KeepsGrey(s);
  const bool alpha = SetTransformations(s);
  if (s->io->AllocateMemory(s->image, static_cast<int>(s->width), static_cast<int>(s->height), KO_PixelInterleaved,
                            s->grey ? KO_Gray : KO_RGB, alpha) < 0) {
    s->status = s->io->Report<ImgMsg::kPngReadMemory>(s->name);
  } else if (!ReadRows(s, alpha)) {
    s->status = s->io->Report<ImgMsg::kPngReadMemory>(s->name);
  } else {
    s->status = kImgOk;
  }
  ReleaseBuffers(s);
  png_read_end(s->png, s->info);
  return true;
}

// Creates libpng's structures and reads everything; the file is open and its signature checked.
void ReadPng(PngReadState* s) {
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!s->png) {
    s->status = s->io->Report<ImgMsg::kPngReadStruct>(s->name);
    return;
  }
  png_set_mem_fn(s->png, nullptr, LimitedMalloc, LibraryFree);
  s->info = png_create_info_struct(s->png);
  if (!s->info) {
    s->status = s->io->Report<ImgMsg::kPngReadInfo>(s->name);
  } else if (!ReadHeaderGuarded(s)) {
    s->status = s->io->Report<ImgMsg::kPngReadJump>(s->name);
  } else if (CheckHeader(s) && !ReadPixelsGuarded(s)) {
    // A failure after every row was copied (a damaged end of file) keeps the complete image.
    s->io->SetError(ImgMessageFormat(ImgMsg::kPngReadData), s->name);
    ReleaseBuffers(s);
  }
  // Also after a damaged end: an eXIf chunk read before the fault counts.
  if (s->status == kImgOk) ReadExif(s);
  png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, nullptr);
}

// --- the metadata of a file the engine's decoder read (-x) ---

// A file held in memory, as the metadata read hands it to libpng: every image data chunk goes over
// empty (its length 0, with the CRC of an empty IDAT), so that libpng passes over the image data
// without copying or inflating it, however long its chunks are. A chunk whose length runs past the end
// of the data ends the read before libpng allocates anything for it.
struct MetadataView {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;                                                // the next byte of `data` to hand over
  size_t chunkAt = kSignatureLength;                                  // where the next chunk's header begins
  uint8_t emptyChunk[kPngChunkHeaderBytes + kPngChunkCrcBytes] = {};  // an empty IDAT in place of one ...
  size_t emptyPosition = sizeof emptyChunk;                           // ... and how much of it went over
};

// Called where a chunk begins: sets out how it goes over. False for a length past the end of the data.
bool EnterChunk(MetadataView* view) {
  const size_t left = view->size - view->position;
  if (left < static_cast<size_t>(kPngChunkHeaderBytes)) {  // a header cut off goes over as it is
    view->chunkAt = view->size;
    return true;
  }
  const uint8_t* header = view->data + view->position;
  const uint32_t length = png_get_uint_32(header);
  if (length > left - kPngChunkHeaderBytes) return false;
  view->chunkAt = std::min(view->size, view->position + kPngChunkHeaderBytes + length + kPngChunkCrcBytes);
  if (std::memcmp(header + 4, "IDAT", 4) != 0) return true;
  std::memset(view->emptyChunk, 0, sizeof view->emptyChunk);
  std::memcpy(view->emptyChunk + 4, "IDAT", 4);
  png_save_uint_32(view->emptyChunk + kPngChunkHeaderBytes,
                   static_cast<png_uint_32>(crc32(0, view->emptyChunk + 4, 4)));
  view->emptyPosition = 0;
  view->position = view->chunkAt;
  return true;
}

void ReadThroughView(png_structp png, png_bytep into, size_t count) {
  auto* view = static_cast<MetadataView*>(png_get_io_ptr(png));
  while (count > 0) {
    size_t n = 0;
    if (view->emptyPosition < sizeof view->emptyChunk) {
      n = std::min(count, sizeof view->emptyChunk - view->emptyPosition);
      std::memcpy(into, view->emptyChunk + view->emptyPosition, n);
      view->emptyPosition += n;
    } else if (view->position == view->size) {
      png_error(png, "unexpected end of data");
    } else if (view->position == view->chunkAt) {
      if (!EnterChunk(view)) png_error(png, "a chunk runs past the end of the data");
    } else {
      n = std::min({count, view->chunkAt - view->position, view->size - view->position});
      std::memcpy(into, view->data + view->position, n);
      view->position += n;
    }
    into += n;
    count -= n;
  }
}

// The metadata read reports nothing: the engine's decoder has read the file already, and a file with
// several image data chunks makes libpng warn when it passes over them. An error still ends the read.
void IgnoreWarning(png_structp, png_const_charp) {}
[[noreturn]] void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The metadata read hands libpng the (empty) image data chunks as chunks it does not know, and this
// takes them as dealt with, as it takes every other chunk that libpng does not know or is told to pass
// over (zTXt, iTXt): libpng passes over them without decompressing anything.
int PassOverChunk(png_structp, png_unknown_chunkp) { return 1; }

// Steps under the recovery point of the metadata read: the chunks before the image data, with the
// values the reader takes from them there, and the chunks after it. Returns false when libpng jumped
// back; what it took in until then stays in s->info.
bool ReadMetadataGuarded(PngReadState* s, MetadataView* view) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  static const png_byte kImageData[] = "IDAT";
  png_set_read_fn(s->png, view, ReadThroughView);
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, kImageData, 1);
  PassOverZtxtAndItxt(s->png);
  png_set_read_user_chunk_fn(s->png, nullptr, PassOverChunk);
  png_read_info(s->png, s->info);
  ReadResolution(s);
  ReadProductMarker(s);
  png_read_end(s->png, s->info);
  return true;
}

// --- animation chunks ---

// What the chunks walked so far say about an animation.
struct AnimationChunks {
  bool control = false;          // an acTL before the first IDAT: the file is animated
  uint32_t declaredFrames = 0;   // that acTL's frame count
  uint32_t frameControls = 0;    // the fcTL chunks, one for each frame present
  bool frameBeforeData = false;  // an fcTL before the first IDAT: the default image is the first frame
  bool dataSeen = false;         // the first IDAT was reached
};

// The pictures that an animated file holds: its frames (as many as declared, or as many as are there
// when more are), and its default image when that stands outside the animation.
uint64_t PicturesHeld(const AnimationChunks& chunks) {
  const uint64_t frames = std::max(chunks.declaredFrames, chunks.frameControls);
  return frames + (chunks.dataSeen && !chunks.frameBeforeData ? 1 : 0);
}

// The frame count of an acTL chunk (0 when its data is cut off).
uint32_t DeclaredFrames(const PngFileSource& source, const PngChunk& chunk) {
  uint8_t frames[4];
  return chunk.length >= sizeof frames && source.Read(chunk.dataAt, frames, sizeof frames) == sizeof frames
             ? png_get_uint_32(frames)
             : 0;
}

// Walks the chunks after the signature by their headers alone, seeking over their data, until the
// answer is known: a file without an acTL before its first IDAT is a still picture; an animated one
// holds more than one picture once the frames counted so far say so. A damaged chain (a length past
// the end of the file or beyond any chunk's) ends the walk with what was found before it.
bool WalkForMorePictures(FILE* file) {
  const PngFileSource source{file};
  PngChunkWalk walk(source);
  AnimationChunks chunks;
  PngChunk chunk;
  while (walk.Next(&chunk)) {
    if (chunk.Is("IDAT")) {
      if (!chunks.control) return false;
      chunks.dataSeen = true;
    } else if (chunk.Is("acTL") && !chunks.control && !chunks.dataSeen) {
      chunks.control = true;
      chunks.declaredFrames = DeclaredFrames(source, chunk);
    } else if (chunk.Is("fcTL")) {
      ++chunks.frameControls;
      if (!chunks.dataSeen) chunks.frameBeforeData = true;
    }
    if (chunks.control && PicturesHeld(chunks) > 1) return true;
  }
  return false;
}

}  // namespace

void ImgfileIO::ReadMetadata_PNG(const uint8_t* bytes, uint32_t size, KoImage* image) {
  PngReadState state;
  state.io = this;
  state.image = image;
  state.markerInTextChunk = TextChunksHoldProductMarker(PngMemorySource{bytes, size}, true);
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, IgnoreWarning);
  if (!state.png) return;
  png_set_mem_fn(state.png, nullptr, LimitedMalloc, LibraryFree);
  state.info = png_create_info_struct(state.png);
  if (state.info) {
    MetadataView view;
    view.data = bytes;
    view.size = size;
    ReadMetadataGuarded(&state, &view);
    ReadExif(&state);
  }
  png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr, nullptr);
}

bool ImgfileIO::PngHoldsMoreImages(const char16_t* fileName) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(WideFopen(fileName, "rb"), std::fclose);
  if (!file) return false;
  png_byte signature[kSignatureLength] = {};
  if (std::fread(signature, 1, kSignatureLength, file.get()) != static_cast<size_t>(kSignatureLength) ||
      png_sig_cmp(signature, 0, kSignatureLength) != 0)
    return false;
  return WalkForMorePictures(file.get());
}

int ImgfileIO::LoadImageFile_PNG(const char16_t* fileName, KoImage* image) {
  loadDamage.clear();  // libpng fails a damaged image; a damaged end after every row leaves it whole
  const std::string name = Utf16ToUtf8(fileName);
  FILE* file = WideFopen(fileName, "rb");
  if (!file) {
    return Report<ImgMsg::kPngOpen>(name.c_str());
  }
  png_byte signature[kSignatureLength] = {};
  const size_t got = std::fread(signature, 1, kSignatureLength, file);
  if (got < static_cast<size_t>(kSignatureLength) || png_sig_cmp(signature, 0, kSignatureLength) != 0) {
    std::fclose(file);
    return Report<ImgMsg::kPngSignature>(name.c_str());
  }

  PngReadState state;
  state.file = file;
  state.io = this;
  state.image = image;
  state.name = name.c_str();
  // libpng passes over zTXt and iTXt chunks; those before the image data are looked at here for the
  // product marker, and libpng reads on from the end of the signature.
  state.markerInTextChunk = TextChunksHoldProductMarker(PngFileSource{file}, true);
  std::fseek(file, kSignatureLength, SEEK_SET);
  ReadPng(&state);

  int status = state.status;
  if (status == kImgOk) {
    status = AdaptColorOrderAndLayout(image);
    if (status == kImgOk) {
      image->pixelLayout = pixelLayout;
      image->info.FileFormat = KO_FormatPng;
    }
  }
  std::fclose(file);
  return status;
}
