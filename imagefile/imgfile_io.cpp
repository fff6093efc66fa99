// The image-file I/O object itself: construction, save settings, the message buffer and the
// process-wide libjpeg error manager with its three handlers.

#include "imagefile/imgfile_io.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common/decode_damage.h"
#include "common/platform.h"
#include "imagefile/jpeg_error.h"

jpeg_error_mgr jpegErrorManager;
std::jmp_buf* jpegErrorJump = nullptr;
char jpegFirstWarning[JMSG_LENGTH_MAX];

extern "C" void JpegErrorExit(j_common_ptr cinfo) {
  std::jmp_buf* target = jpegErrorJump;
  jpegErrorJump = nullptr;  // a recovery point serves one failure only
  if (target == nullptr) {
    // Nobody is waiting for the failure, and libjpeg must not get control back: stop here.
    char text[JMSG_LENGTH_MAX];
    FormatJpegMessage(cinfo, text);
    std::fprintf(stderr, "Fatal libjpeg error outside a protected call: %s\n", text);
    std::abort();
  }
  std::longjmp(*target, 1);
}

// Warnings (corrupt data decoded around, a file that ends early) are not fatal: the library call goes
// on. Those that mean damage (common/decode_damage.h) are counted in the manager's num_warnings and
// the first one's text is kept in jpegFirstWarning, so that the reader can tell a file that did not
// decode cleanly; the others (an unknown JFIF revision ...) leave the pixels whole and are dropped.
// Nothing is shown; trace messages are dropped.
extern "C" void JpegEmitMessage(j_common_ptr cinfo, int msgLevel) {
  if (msgLevel >= 0 || !IsLibjpegDamageWarning(cinfo->err->msg_code)) return;
  if (cinfo->err->num_warnings == 0) FormatJpegMessage(cinfo, jpegFirstWarning);
  ++cinfo->err->num_warnings;
}
extern "C" void JpegOutputMessage(j_common_ptr) {}

jpeg_error_mgr* InitJpegErrorManager() {
  jpeg_std_error(&jpegErrorManager);
  jpegErrorManager.error_exit = JpegErrorExit;
  jpegErrorManager.emit_message = JpegEmitMessage;
  jpegErrorManager.output_message = JpegOutputMessage;
  jpegFirstWarning[0] = '\0';  // jpeg_std_error has set the count to 0
  return &jpegErrorManager;
}

void FormatJpegMessage(j_common_ptr cinfo, char* buffer) {
  buffer[0] = '\0';
  if (cinfo != nullptr && cinfo->err != nullptr && cinfo->err->format_message != nullptr) {
    cinfo->err->format_message(cinfo, buffer);
  }
}

bool RunUnderJpegRecovery(void (*step)(void* context), void* context) {
  std::jmp_buf* const previous = jpegErrorJump;
  std::jmp_buf jump;
  if (setjmp(jump) != 0) {
    jpegErrorJump = previous;
    return false;
  }
  jpegErrorJump = &jump;
  try {
    step(context);
  } catch (...) {
    jpegErrorJump = previous;  // an exception from the step leaves by the same door
    throw;
  }
  jpegErrorJump = previous;
  return true;
}

namespace {

void CreateDecompressorStep(void* cinfo) { jpeg_create_decompress(static_cast<j_decompress_ptr>(cinfo)); }

}  // namespace

bool CreateJpegDecompressor(j_decompress_ptr cinfo) { return RunUnderJpegRecovery(CreateDecompressorStep, cinfo); }

ImgfileIO::ImgfileIO()
    : colorOrder(KO_BGR),
      pixelLayout(KO_PixelInterleaved),
      thumbnailOffset(0),
      thumbnailLength(0),
      pOutIccProfileData(nullptr),
      outIccProfileDataSize(0),
      jpegComprQuality(0),
      dpiResolutionSaveDefault(0.0),
      dpiResolutionSaveMode(0) {
  SetColorOrderAndLayout(KO_BGR, KO_PixelInterleaved);
  std::memset(lastError, 0, sizeof(lastError));

  std::memset(&decompressor, 0, sizeof(decompressor));
  decompressor.err = InitJpegErrorManager();
  CreateJpegDecompressor(&decompressor);

  jpegComprQuality = DefaultJpegQuality();
  dpiResolutionSaveDefault = DefaultDpiResolution();
  dpiResolutionSaveMode = DefaultDpiSaveMode();
}

ImgfileIO::~ImgfileIO() {
  jpeg_destroy_decompress(&decompressor);
  std::free(pOutIccProfileData);
  pOutIccProfileData = nullptr;
}

void ImgfileIO::SetColorOrderAndLayout(int order, int layout) {
  // Loaded images are delivered in RGB or BGR only; any other order keeps the current one.
  if (order == KO_BGR || order == KO_RGB) colorOrder = order;
  pixelLayout = layout;
}

void ImgfileIO::SetSaveParameters(const ParameterSet* params) {
  jpegComprQuality = params->JpegComprQuality;
  dpiResolutionSaveDefault = params->DPIResolutionSaveDefault;
  dpiResolutionSaveMode = static_cast<int32_t>(params->DPIResolutionSaveMode);
}

void ImgfileIO::SetError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatWideV(lastError, kMessageCapacity, format, args);
  va_end(args);
}
