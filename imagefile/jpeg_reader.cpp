// The JPEG reader: decodes a file through libjpeg into a pixel-interleaved record in the file's own
// colour order (RGB, grey or plain CMYK), with the JFIF density, the embedded ICC profile and, through
// the EXIF reader, the camera values. The decompression object keeps the markers it saved from the file
// until the next read, so that the JPEG writer can copy them into the enhanced file.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/decode_damage.h"
#include "common/jpeg_conventions.h"
#include "common/owners.h"
#include "common/platform.h"
#include "imagefile/camera_metadata.h"
#include "imagefile/imgfile_io.h"
#include "imagefile/jpeg_error.h"

namespace {

// The row group that one jpeg_read_scanlines call may deliver; a file asking for more is refused.
constexpr int kMaxRowsPerRead = 16;
constexpr unsigned kMarkerSaveLimit = 0xFFFF;

// How the guarded part of a read ended; the caller turns it into a status and a message.
enum class DecodeEnd {
  kDone,
  kHeaderFailed,
  kStartFailed,
  kAllocationRefused,
  kRowGroupTooTall,
  kRowBufferFailed,
  kNoPixelBuffer,
  kUnsupportedColorSpace,
  kTooManyScans,
  kLibraryError,
};

struct DecodeRun;

// The library's progress monitor, called at every row group while the scans are read in: it stops a
// file with more scans than kMaxJpegScans.
struct ScanGuard {
  jpeg_progress_mgr manager;  // first, so that the library's pointer is the whole record
  DecodeRun* run;
};

// The state of one read that must outlive a long jump out of the library: plain data only, owned
// by the caller.
struct DecodeRun {
  FILE* file = nullptr;
  KoImage* image = nullptr;
  int headerResult = 0;          // result of the last jpeg_read_header
  int headerPass = 0;            // 0 the first header read, 1 the second one (with markers saved)
  uint8_t* rowBuffer = nullptr;  // the 16-row buffer (C heap)
  bool invertCmyk = false;       // an Adobe CMYK file: its samples are stored inverted
  bool tooManyScans = false;     // the scan guard stopped the read
  ScanGuard scanGuard{};
};

void CheckScanCount(j_common_ptr cinfo) {
  auto* guard = reinterpret_cast<ScanGuard*>(cinfo->progress);
  if (!cinfo->is_decompressor || reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxJpegScans) {
    return;
  }
  guard->run->tooManyScans = true;
  (*cinfo->err->error_exit)(cinfo);  // JpegErrorExit: back to the recovery point of the read
}

void SaveAllMarkers(j_decompress_ptr cinfo) {
  jpeg_save_markers(cinfo, JPEG_COM, kMarkerSaveLimit);
  for (int app = 0; app < 16; ++app) jpeg_save_markers(cinfo, JPEG_APP0 + app, kMarkerSaveLimit);
}

// Reads the header twice: once plainly, to find out that the file is a JPEG at all, then from the
// start again with every COM and APPn marker saved whole.
DecodeEnd ReadHeaders(j_decompress_ptr cinfo, DecodeRun* run) {
  jpeg_stdio_src(cinfo, run->file);
  run->headerPass = 0;
  run->headerResult = jpeg_read_header(cinfo, TRUE);
  if (run->headerResult != JPEG_HEADER_OK) return DecodeEnd::kHeaderFailed;

  run->headerPass = 1;
  jpeg_abort_decompress(cinfo);
  // The second reading repeats the first one's warnings: each is counted once.
  cinfo->err->num_warnings = 0;
  jpegFirstWarning[0] = '\0';
  std::fseek(run->file, 0, SEEK_SET);
  jpeg_stdio_src(cinfo, run->file);
  SaveAllMarkers(cinfo);
  std::fseek(run->file, 0, SEEK_SET);
  run->headerResult = jpeg_read_header(cinfo, TRUE);
  if (run->headerResult != JPEG_HEADER_OK) return DecodeEnd::kHeaderFailed;
  return DecodeEnd::kDone;
}

void ApplyJfifDensity(const jpeg_decompress_struct& cinfo, ImageInfo* info) {
  if (cinfo.density_unit != 1 && cinfo.density_unit != 2) return;
  info->ResolutionUnit = cinfo.density_unit;
  info->ResolutionX = static_cast<float>(cinfo.X_density);
  info->ResolutionY = static_cast<float>(cinfo.Y_density);
}

void TakeIccProfile(j_decompress_ptr cinfo, ImageInfo* info) {
  // The record owns its profile copy; a stale one would leak (or disagree with its size) otherwise.
  std::free(info->pInIccProfileData);
  info->pInIccProfileData = nullptr;
  info->inIccProfileDataSize = 0;
  JOCTET* data = nullptr;
  unsigned int length = 0;
  if (jpeg_read_icc_profile(cinfo, &data, &length) && data != nullptr) {
    info->pInIccProfileData = data;
    info->inIccProfileDataSize = static_cast<int32_t>(length);  // at most 255 x 65,519 bytes
  } else {
    std::free(data);
  }
}

int ColorOrderOf(J_COLOR_SPACE space) {
  if (space == JCS_CMYK) return KO_CMYK;
  if (space == JCS_GRAYSCALE) return KO_Gray;
  return KO_RGB;
}

bool IsReadableColorSpace(J_COLOR_SPACE space) {
  return space == JCS_RGB || space == JCS_GRAYSCALE || space == JCS_CMYK;
}

// Decodes the rows straight into the record's lines. Each call's rows go where the library says they
// belong (its output_scanline before the call), so a call that delivers fewer rows than asked for
// cannot shift the rest of the image; row slots past the record's last line point into the scratch
// buffer.
void ReadRows(j_decompress_ptr cinfo, DecodeRun* run, int rowsPerRead) {
  KoImage* image = run->image;
  const size_t rowSize = static_cast<size_t>(cinfo->output_components) * cinfo->output_width;
  JSAMPROW rows[kMaxRowsPerRead];
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION first = cinfo->output_scanline;
    for (int i = 0; i < rowsPerRead; ++i) {
      rows[i] = first + i < image->height ? image->pData + static_cast<size_t>(first + i) * image->bpl
                                          : run->rowBuffer + static_cast<size_t>(i) * rowSize;
    }
    const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(rowsPerRead));
    if (got == 0) break;  // a suspending source only; the stdio source never suspends
    if (!run->invertCmyk) continue;
    for (JDIMENSION i = 0; i < got && first + i < image->height; ++i) InvertSamples(rows[i], rowSize);
  }
}

// Everything from the creation of the decompression object to the last row (the caller owns the
// file and releases the row buffer).
DecodeEnd DecodeSteps(ImgfileIO* io, DecodeRun* run) {
  j_decompress_ptr cinfo = &io->decompressor;
  KoImage* image = run->image;
  io->InitDecompressor_IJG();
  if (cinfo->mem == nullptr) return DecodeEnd::kLibraryError;  // the library refused to create it
  io->exifParser.Reset();
  run->scanGuard.manager.progress_monitor = CheckScanCount;
  run->scanGuard.run = run;
  cinfo->progress = &run->scanGuard.manager;

  const DecodeEnd headers = ReadHeaders(cinfo, run);
  if (headers != DecodeEnd::kDone) return headers;
  // A size beyond the pixel limit is refused before jpeg_start_decompress, which for a progressive
  // file allocates coefficient buffers for the whole declared image.
  if (uint64_t{cinfo->image_width} * cinfo->image_height > kMaxImagePixels) {
    io->SetError(ImgMessageFormat(ImgMsg::kAllocateSize), static_cast<int>(cinfo->image_width),
                 static_cast<int>(cinfo->image_height));
    return DecodeEnd::kAllocationRefused;
  }
  ApplyJfifDensity(*cinfo, &image->info);
  TakeIccProfile(cinfo, &image->info);

  // Plain replication of the chroma samples and no inter-block smoothing; everything else (output
  // colour space, DCT method, scale) keeps the library's defaults.
  cinfo->do_fancy_upsampling = FALSE;
  cinfo->do_block_smoothing = FALSE;
  if (!jpeg_start_decompress(cinfo)) return DecodeEnd::kStartFailed;

  const int order = ColorOrderOf(cinfo->out_color_space);
  run->invertCmyk = cinfo->out_color_space == JCS_CMYK && cinfo->saw_Adobe_marker;
  if (io->AllocateMemory(image, static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height),
                         KO_PixelInterleaved, order, false) < 0) {
    return DecodeEnd::kAllocationRefused;
  }
  if (cinfo->rec_outbuf_height > kMaxRowsPerRead) return DecodeEnd::kRowGroupTooTall;
  const size_t rowSize = static_cast<size_t>(cinfo->output_components) * cinfo->output_width;
  run->rowBuffer = static_cast<uint8_t*>(std::malloc(kMaxRowsPerRead * rowSize));
  if (run->rowBuffer == nullptr) return DecodeEnd::kRowBufferFailed;
  if (image->pData == nullptr) return DecodeEnd::kNoPixelBuffer;

  if (!IsReadableColorSpace(cinfo->out_color_space)) {
    image->width = 0;
    image->height = 0;
    return DecodeEnd::kUnsupportedColorSpace;
  }
  ReadRows(cinfo, run, cinfo->rec_outbuf_height);
  return DecodeEnd::kDone;
}

struct DecodeCall {
  ImgfileIO* io;
  DecodeRun* run;
  DecodeEnd end;
};

void DecodeStep(void* context) {
  auto* call = static_cast<DecodeCall*>(context);
  call->end = DecodeSteps(call->io, call->run);
}

// Runs DecodeSteps under a recovery point: a fatal libjpeg error (JpegErrorExit) jumps back here.
// Neither this frame nor the frames it calls hold a C++ object with a destructor while the library
// runs, and everything the caller releases afterwards lives in `run`.
DecodeEnd DecodeGuarded(ImgfileIO* io, DecodeRun* run) {
  DecodeCall call{io, run, DecodeEnd::kLibraryError};
  if (!RunUnderJpegRecovery(DecodeStep, &call)) {
    return run->tooManyScans ? DecodeEnd::kTooManyScans : DecodeEnd::kLibraryError;
  }
  return call.end;
}

// Turns the way a decode ended into the load's status and message; *abort tells whether the
// decompression must be aborted before the object is read again.
int ReportDecodeEnd(ImgfileIO* io, DecodeEnd end, const DecodeRun* run, const char16_t* fileName, bool* abort) {
  int status = kImgOk;
  *abort = true;
  char libraryText[JMSG_LENGTH_MAX];
  switch (end) {
    case DecodeEnd::kDone:
      *abort = false;
      break;
    case DecodeEnd::kHeaderFailed:
      FormatJpegMessage(reinterpret_cast<j_common_ptr>(&io->decompressor), libraryText);
      status = io->Report<ImgMsg::kJpegHeader>(run->headerResult, run->headerPass, Utf16ToUtf8(fileName).c_str(),
                                               libraryText);
      break;
    case DecodeEnd::kStartFailed:
      FormatJpegMessage(reinterpret_cast<j_common_ptr>(&io->decompressor), libraryText);
      status = io->Report<ImgMsg::kJpegStart>(run->headerResult, Utf16ToUtf8(fileName).c_str(), libraryText);
      break;
    case DecodeEnd::kAllocationRefused:  // the allocator's text stands in lastError
      status = kImgMemory;
      break;
    case DecodeEnd::kRowGroupTooTall:
      status = io->Report<ImgMsg::kJpegRowGroup>();
      break;
    case DecodeEnd::kRowBufferFailed:
      status = io->Report<ImgMsg::kJpegReadBuffer>();
      break;
    case DecodeEnd::kNoPixelBuffer:
      status = io->Report<ImgMsg::kSourceBuffer>();
      break;
    case DecodeEnd::kUnsupportedColorSpace:
      // The object keeps its saved markers; only the next read re-creates it.
      status = io->Report<ImgMsg::kJpegColorSpace>(static_cast<int>(io->decompressor.out_color_space),
                                                   io->decompressor.output_components);
      *abort = false;
      break;
    case DecodeEnd::kTooManyScans:
      status = io->Report<ImgMsg::kJpegScans>(Utf16ToUtf8(fileName).c_str(), kMaxJpegScans);
      break;
    case DecodeEnd::kLibraryError:
      FormatJpegMessage(reinterpret_cast<j_common_ptr>(&io->decompressor), libraryText);
      status = io->Report<ImgMsg::kJpegRead>(Utf16ToUtf8(fileName).c_str(), libraryText);
      break;
  }
  return status;
}

// The header read of ReadSavedMarkers_IJG, under a recovery point.
struct MarkerReadCall {
  j_decompress_ptr cinfo;
  const uint8_t* bytes;
  uint32_t size;
  int headerResult;
};

void ReadMarkersStep(void* context) {
  auto* call = static_cast<MarkerReadCall*>(context);
  jpeg_mem_src(call->cinfo, call->bytes, call->size);
  SaveAllMarkers(call->cinfo);
  call->headerResult = jpeg_read_header(call->cinfo, TRUE);
}

}  // namespace

void ImgfileIO::InitDecompressor_IJG() {
  jpeg_destroy_decompress(&decompressor);
  // jpeg_std_error resets every handler, so the error manager is set up anew before each creation.
  decompressor.err = InitJpegErrorManager();
  CreateJpegDecompressor(&decompressor);
}

int ImgfileIO::LoadImageFile_IJG(const char16_t* fileName, KoImage* image) {
  loadDamage.clear();
  FilePtr file(WideFopen(fileName, "rb"));
  if (!file) {
    const int openError = errno;
    return Report<ImgMsg::kJpegOpen>(Utf16ToUtf8(fileName).c_str(), openError);
  }

  // A file of 16 bytes or more must begin with SOI and the next marker's 0xFF; a shorter one goes to
  // the library, which reports it as a failed read. A refused file leaves the decompression object, and
  // the markers it saved from the last JPEG, as they are.
  unsigned char signature[16];
  if (std::fread(signature, 1, sizeof signature, file.get()) == sizeof signature) {
    if (signature[0] != 0xFF || signature[1] != 0xD8 || signature[2] != 0xFF) {
      return Report<ImgMsg::kJpegSignature>(Utf16ToUtf8(fileName).c_str());
    }
    std::fseek(file.get(), 0, SEEK_SET);
  }

  DecodeRun run;
  run.file = file.get();
  run.image = image;
  DecodeEnd end;
  try {
    end = DecodeGuarded(this, &run);
  } catch (...) {
    end = DecodeEnd::kLibraryError;
  }
  decompressor.progress = nullptr;  // the guard lived in this frame

  bool abort = true;
  int status = ReportDecodeEnd(this, end, &run, fileName, &abort);
  if (abort) jpeg_abort_decompress(&decompressor);
  std::free(run.rowBuffer);
  file.reset();
  if (status != kImgOk) return status;

  status = AdaptColorOrderAndLayout(image);
  if (status != kImgOk) return status;
  ReadExifInfo_IJG(&image->info);
  image->pixelLayout = pixelLayout;
  image->info.FileFormat = KO_FormatJpeg;
  // libjpeg warned of damage (the file ended early, corrupt data was decoded around): the rows are as
  // the library filled them, which is not the picture the file should hold.
  if (decompressor.err->num_warnings > 0) {
    char damage[kLoadDamageCapacity];
    FormatDecodeDamage(damage, sizeof damage, "", jpegFirstWarning, decompressor.err->num_warnings);
    loadDamage = damage;
  }
  return kImgOk;
}

bool ImgfileIO::ReadSavedMarkers_IJG(const uint8_t* bytes, uint32_t size, ImageInfo* info) {
  thumbnailOffset = 0;
  thumbnailLength = 0;
  InitDecompressor_IJG();
  if (decompressor.mem == nullptr) return false;
  exifParser.Reset();
  MarkerReadCall call{&decompressor, bytes, size, 0};
  bool done = false;
  try {
    done = RunUnderJpegRecovery(ReadMarkersStep, &call);
  } catch (...) {
    done = false;
  }
  if (!done || call.headerResult != JPEG_HEADER_OK) {
    jpeg_abort_decompress(&decompressor);  // discards whatever markers were saved
    return false;
  }
  // The object keeps the markers (and its source's pointer into `bytes`, which nothing reads again:
  // the next JPEG read re-creates the object).
  ApplyJfifDensity(decompressor, info);
  ReadExifInfo_IJG(info);
  return true;
}
