// JPEG in memory through the libjpeg API of libjpeg-turbo (memory source and destination). Fatal
// library errors come back by a long jump into the small functions that own the codec objects; no C++
// object with a destructor lives in those frames. CMYK leaves and enters records as plain inks: the
// samples of an Adobe CMYK file are inverted on the way in and out (common/jpeg_conventions.h).
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
// After jpeglib.h: its configuration decides which message codes jerror.h lists (without it the
// arithmetic-coding codes are left out and every later code is numbered wrong).
#include <jerror.h>

#include "common/decode_damage.h"
#include "common/exif_orientation.h"
#include "common/jpeg_conventions.h"
#include "common/product_marker.h"
#include "enginelib/codec_internal.h"

namespace codec {
namespace {

struct JpegError {
  jpeg_error_mgr manager;  // first, so that the library's pointer is the whole record
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  char firstWarning[JMSG_LENGTH_MAX];
};

void JumpOnError(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->text);
  std::longjmp(error->jump, 1);
}

// Warnings (a file that ends early, a corrupt entropy segment that the decoder resyncs) are not
// fatal: the image decodes as far as the data goes, as the program's own reader does. The manager
// counts those that mean damage (num_warnings, common/decode_damage.h) and the first one's text is
// kept: a decode with such warnings is delivered as damaged. The other warnings (an unknown JFIF
// revision ...) and trace messages are dropped.
void NoteWarning(j_common_ptr info, int level) {
  if (level >= 0 || !IsLibjpegDamageWarning(info->err->msg_code)) return;
  auto* error = reinterpret_cast<JpegError*>(info->err);
  if (info->err->num_warnings == 0) (*info->err->format_message)(info, error->firstWarning);
  ++info->err->num_warnings;
}

struct ScanLimit {
  jpeg_progress_mgr manager;  // first, so that the library's pointer is the whole record
  JpegError* error;
};

void CheckScanCount(j_common_ptr info) {
  auto* limit = reinterpret_cast<ScanLimit*>(info->progress);
  if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) {
    std::snprintf(limit->error->text, sizeof limit->error->text, "more than %d scans", kMaxJpegScans);
    std::longjmp(limit->error->jump, 1);
  }
}

void InstallErrorHandler(JpegError* error) {
  jpeg_std_error(&error->manager);
  error->manager.error_exit = JumpOnError;
  error->manager.emit_message = NoteWarning;
  error->text[0] = 0;
  error->firstWarning[0] = 0;
}

bool IsComplete(const jpeg_decompress_struct& info, const DecodedImage& out) {
  return info.output_width == out.width && info.output_height == out.height;
}

// Reads the markers this engine uses: the product marker in a comment.
bool HasProductComment(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
    if (m->marker == JPEG_COM && m->data_length > 6 &&
        IsProductMarkerText(reinterpret_cast<const char*>(m->data), m->data_length))
      return true;
  return false;
}

// The orientation of the first EXIF segment, and its resolution (IFD0's XResolution, YResolution and
// ResolutionUnit) when the JFIF header gave none, as camera files that carry no density there do.
void ReadExif(const jpeg_decompress_struct& info, bool resolutionKnown, DecodedImage* out) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    ExifMainValues exif;
    if (!ReadExifMainValues(m->data + 6, m->data_length - 6, &exif)) return;
    out->orientation = exif.orientation;
    const double x = exif.resolutionX, y = exif.resolutionY;
    const uint32_t unit = exif.resolutionUnit;
    if (!resolutionKnown && x >= 1.0 && y >= 1.0 && x < 1e6 && y < 1e6 && (unit == 2 || unit == 3)) {
      out->resolutionUnit = unit == 2 ? 1 : 2;  // EXIF 2 inch, 3 centimetre
      out->resolutionX = static_cast<float>(x);
      out->resolutionY = static_cast<float>(y);
    }
    return;
  }
}

// The steps of the decoding below. They call the library, so a long jump may leave any of them: none
// holds a C++ object with a destructor.

// Points the decoder at the data, keeps the markers this engine reads and reads the header.
void ReadHeader(jpeg_decompress_struct* info, JpegError* error, ScanLimit* scanLimit, const uint8_t* bytes,
                size_t size) {
  scanLimit->manager.progress_monitor = CheckScanCount;
  scanLimit->error = error;
  info->progress = &scanLimit->manager;
  jpeg_mem_src(info, bytes, static_cast<unsigned long>(size));
  jpeg_save_markers(info, JPEG_COM, 0xFFFF);
  jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);  // EXIF, for the orientation and the resolution
  jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);  // ICC profile chunks
  jpeg_read_header(info, TRUE);
}

// Sets the colour space the decoder delivers and returns the record's colour order for it; -1 for a
// colour space the engine does not take.
int32_t ChooseOutputOrder(jpeg_decompress_struct* info, bool wantBgr) {
  switch (info->jpeg_color_space) {
    case JCS_GRAYSCALE:
      info->out_color_space = JCS_GRAYSCALE;
      return KO_Gray;
    case JCS_YCbCr:
    case JCS_RGB:
      info->out_color_space = wantBgr ? JCS_EXT_BGR : JCS_RGB;
      return wantBgr ? KO_BGR : KO_RGB;
    case JCS_CMYK:
    case JCS_YCCK:
      info->out_color_space = JCS_CMYK;
      return KO_CMYK;
    default:
      return -1;
  }
}

// The resolution (from the JFIF header, else from EXIF), the orientation, the ICC profile and the
// product marker.
void ReadMetadata(jpeg_decompress_struct* info, DecodedImage* out) {
  const bool jfifDensity = info->saw_JFIF_marker && (info->density_unit == 1 || info->density_unit == 2) &&
                           info->X_density && info->Y_density;
  if (jfifDensity) {
    out->resolutionUnit = info->density_unit;
    out->resolutionX = info->X_density;
    out->resolutionY = info->Y_density;
  }
  ReadExif(*info, jfifDensity, out);
  JOCTET* icc = nullptr;
  unsigned int iccSize = 0;
  if (jpeg_read_icc_profile(info, &icc, &iccSize)) {
    out->icc = icc;  // malloc'd by the library: the C heap the record uses
    out->iccSize = iccSize;
  }
  out->alreadyEnhanced = HasProductComment(*info);
}

// Decodes the rows straight into the record, a few at a time.
void ReadRows(jpeg_decompress_struct* info, int32_t order, DecodedImage* out) {
  const bool invert = order == KO_CMYK && info->saw_Adobe_marker;
  while (info->output_scanline < info->output_height) {
    JSAMPROW rows[16];
    const JDIMENSION first = info->output_scanline;
    JDIMENSION count = info->output_height - first;
    if (count > 16) count = 16;
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = out->Row(first + i);
    const JDIMENSION got = jpeg_read_scanlines(info, rows, count);
    if (got == 0) break;  // suspension cannot happen with a memory source
    for (JDIMENSION i = 0; invert && i < got; ++i) InvertSamples(rows[i], size_t{4} * info->output_width);
  }
}

// The decoding proper; returns kOk or a failure code with the text already recorded, or -100 after a
// long jump with the library's text in `error`.
int32_t DecodeJpegInner(jpeg_decompress_struct* info, JpegError* error, ScanLimit* scanLimit, const uint8_t* bytes,
                        size_t size, bool wantBgr, DecodedImage* out) {
  info->err = &error->manager;
  InstallErrorHandler(error);
  if (setjmp(error->jump)) {
    jpeg_destroy_decompress(info);
    return -100;
  }
  jpeg_create_decompress(info);
  ReadHeader(info, error, scanLimit, bytes, size);
  const int32_t order = ChooseOutputOrder(info, wantBgr);
  if (order < 0) {
    const int components = info->num_components;
    jpeg_destroy_decompress(info);
    return Fail(kUnsupported, "JPEG: unsupported colour space with %d components", components);
  }
  const int32_t sized = out->Allocate(info->image_width, info->image_height, order, false, "JPEG");
  if (sized != kOk) {
    jpeg_destroy_decompress(info);
    return sized;
  }
  ReadMetadata(info, out);
  jpeg_start_decompress(info);
  if (!IsComplete(*info, *out)) {
    jpeg_destroy_decompress(info);
    return Fail(kCorrupt, "JPEG: output size differs from the header");
  }
  ReadRows(info, order, out);
  jpeg_destroy_decompress(info);
  return kOk;
}

// A destination that writes into an OutputBuffer (the library's own memory destination leaves a
// stale pointer behind when an error interrupts it after the buffer has grown).
struct BufferDestination {
  jpeg_destination_mgr manager;  // first, so that the library's pointer is the whole record
  OutputBuffer* out;
};

void FailOutOfMemory(j_compress_ptr info) {
  info->err->msg_code = JERR_OUT_OF_MEMORY;
  (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
}

void StartBuffer(j_compress_ptr info) {
  auto* dest = reinterpret_cast<BufferDestination*>(info->dest);
  if (!dest->out->Resize(1 << 16)) FailOutOfMemory(info);
  dest->manager.next_output_byte = dest->out->data;
  dest->manager.free_in_buffer = dest->out->size;
}

boolean GrowBuffer(j_compress_ptr info) {
  auto* dest = reinterpret_cast<BufferDestination*>(info->dest);
  const size_t used = dest->out->size;  // the library calls this only when the buffer is full
  if (!dest->out->Resize(used * 2)) FailOutOfMemory(info);
  dest->manager.next_output_byte = dest->out->data + used;
  dest->manager.free_in_buffer = dest->out->size - used;
  return TRUE;
}

void FinishBuffer(j_compress_ptr info) {
  auto* dest = reinterpret_cast<BufferDestination*>(info->dest);
  dest->out->size -= dest->manager.free_in_buffer;
}

int32_t EncodeJpegInner(jpeg_compress_struct* info, JpegError* error, BufferDestination* dest, const KoImage* image,
                        const RowSource& rows, int quality, uint8_t* scratch) {
  info->err = &error->manager;
  InstallErrorHandler(error);
  if (setjmp(error->jump)) {
    jpeg_destroy_compress(info);
    return -100;
  }
  jpeg_create_compress(info);
  dest->manager.init_destination = StartBuffer;
  dest->manager.empty_output_buffer = GrowBuffer;
  dest->manager.term_destination = FinishBuffer;
  info->dest = &dest->manager;
  info->image_width = rows.width();
  info->image_height = rows.height();
  switch (rows.kind()) {
    case PixelKind::kGray:
      info->input_components = 1;
      info->in_color_space = JCS_GRAYSCALE;
      break;
    case PixelKind::kCmyk:
      info->input_components = 4;
      info->in_color_space = JCS_CMYK;
      break;
    default:
      info->input_components = 3;
      info->in_color_space = JCS_RGB;
      break;
  }
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  int32_t unit;
  float x, y;
  if (ResolutionToStore(image, &unit, &x, &y) && x <= 65535.0f && y <= 65535.0f) {
    info->density_unit = static_cast<UINT8>(unit);
    info->X_density = static_cast<UINT16>(x + 0.5f);
    info->Y_density = static_cast<UINT16>(y + 0.5f);
  }
  // The library writes its Adobe marker for CMYK; the samples under it are then stored inverted.
  const bool invert = info->write_Adobe_marker && info->in_color_space == JCS_CMYK;
  jpeg_start_compress(info, TRUE);
  const char* marker = ProductMarker();
  jpeg_write_marker(info, JPEG_COM, reinterpret_cast<const JOCTET*>(marker),
                    static_cast<unsigned int>(std::strlen(marker)));
  // A record holds pixels as its source stored them: the source's orientation tells viewers how to
  // turn them. (A program that copies the source's own EXIF segment into the file puts it in place of
  // this one.)
  if (IsOrientationToWrite(image->info.orientation)) {
    const auto exif = OrientationExifSegment(static_cast<uint16_t>(image->info.orientation));
    jpeg_write_marker(info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned int>(exif.size()));
  }
  uint32_t iccSize = 0;
  if (const uint8_t* icc = ProfileToEmbed(image, &iccSize)) jpeg_write_icc_profile(info, icc, iccSize);
  while (info->next_scanline < info->image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rows.Row(info->next_scanline, false, scratch));
    if (invert) {
      // The row may point into the record, which must stay as it is: invert a copy.
      const size_t size = size_t{4} * info->image_width;
      if (row != scratch) std::memcpy(scratch, row, size);
      InvertSamples(scratch, size);
      row = scratch;
    }
    jpeg_write_scanlines(info, &row, 1);
  }
  jpeg_finish_compress(info);
  jpeg_destroy_compress(info);
  return kOk;
}

// The failure after a long jump: memory that ran out inside the library (none to allocate, or more
// needed than the library may use, with no backing store to turn to) is no fault of the data.
int32_t JumpFailure(const JpegError& error) {
  const int code = error.manager.msg_code;
  if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE)
    return Fail(kNoMemory, "JPEG: out of memory (%s)", error.text);
  return Fail(kCorrupt, "JPEG: %s", error.text);
}

}  // namespace

int32_t DecodeJpeg(const uint8_t* bytes, size_t size, bool wantBgr, DecodedImage* out) {
  jpeg_decompress_struct info;
  JpegError error;
  ScanLimit scanLimit{};
  const int32_t result = DecodeJpegInner(&info, &error, &scanLimit, bytes, size, wantBgr, out);
  if (result == -100) return JumpFailure(error);
  if (result == kOk) {
    out->fileFormat = KO_FormatJpeg;
    if (error.manager.num_warnings > 0)
      FormatDecodeDamage(out->damage, sizeof out->damage, "JPEG: ", error.firstWarning, error.manager.num_warnings);
  }
  return result;
}

int32_t EncodeJpeg(const KoImage* image, const RowSource& rows, OutputBuffer* out) {
  if (rows.kind() == PixelKind::kLab) return Fail(kUnsupported, "JPEG: Lab images cannot be stored as JPEG");
  auto* scratch = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(rows.width()) * 5));
  if (!scratch) return Fail(kNoMemory, "JPEG: out of memory");
  jpeg_compress_struct info;
  JpegError error;
  BufferDestination dest{};
  dest.out = out;
  const int32_t result = EncodeJpegInner(&info, &error, &dest, image, rows, RunJpegQuality(), scratch);
  std::free(scratch);
  if (result == -100) return JumpFailure(error);
  return result;
}

}  // namespace codec
