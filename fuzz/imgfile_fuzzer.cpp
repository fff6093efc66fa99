// One of the program's image readers (chosen at build time by QUILMO_FUZZ_FORMAT: 1 JPEG, 2 TIFF,
// One of the program's image readers (chosen at build time by QUILMO_FUZZ_FORMAT: 1 JPEG, 2 TIFF,
// 3 PNG) on a temporary file, as a run loads an image: one ImgfileIO object for all inputs, the
// record reset through the engine before each load and freed after it; then the same format's metadata
// read that follows a load through the engine's codecs, and whether the file holds more images than
// the one loaded, as a save in place asks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/platform.h"
#include "engine/engine_api.h"
#include "fuzz/fuzz_support.h"
#include "imagefile/imgfile_io.h"

#ifndef QUILMO_FUZZ_FORMAT
#error "QUILMO_FUZZ_FORMAT is set for each reader's target by fuzz/CMakeLists.txt"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz_support::DeclaredSizeWithin(data, size)) return -1;  // not added to the corpus
  static ImgfileIO* io = [] {
    auto* object = new ImgfileIO();
    object->SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved);
    return object;
  }();
  static KoImage* image = [] {
    auto* record = new KoImage();
    EngineInitImage(record, KO_RGB, KO_PixelInterleaved);
    return record;
  }();

  const char* extension = QUILMO_FUZZ_FORMAT == 1 ? ".jpg" : QUILMO_FUZZ_FORMAT == 2 ? ".tif" : ".png";
  const std::u16string name = Utf8ToUtf16(fuzz_support::WriteTempFile(data, size, extension));
  io->lastError[0] = 0;
  io->FreeIccProfiles(image);
  EngineResetImageInfo(&image->info);
  int status;
  if (QUILMO_FUZZ_FORMAT == 1) {
    status = io->LoadImageFile_IJG(name.c_str(), image);
  } else if (QUILMO_FUZZ_FORMAT == 2) {
    status = io->LoadImageFile_TIFF(name.c_str(), image);
  } else {
    status = io->LoadImageFile_PNG(name.c_str(), image);
  }
  // A loaded image is touched whole, so that a buffer smaller than its geometry is found here.
  if (status == kImgOk && image->pData != nullptr) {
    volatile uint8_t sum = 0;
    const uint64_t bytes = uint64_t{image->bpl} * image->height;
    for (uint64_t i = 0; i < bytes; i += 61) sum = sum + image->pData[i];
    if (bytes > 0) sum = sum + image->pData[bytes - 1];
    if (image->info.pAlphaData != nullptr && image->info.alphaDataSize > 0)
      sum = sum + image->info.pAlphaData[image->info.alphaDataSize - 1];
  }
  // The metadata read that follows a load through the engine's codecs (-x), on the same file.
  EngineResetImageInfo(&image->info);
  const auto byteCount = static_cast<uint32_t>(size);
  if (QUILMO_FUZZ_FORMAT == 1) {
    io->ReadSavedMarkers_IJG(data, byteCount, &image->info);
  } else if (QUILMO_FUZZ_FORMAT == 2) {
    io->ReadMetadata_TIFF(name.c_str(), &image->info);
  } else {
    io->ReadMetadata_PNG(data, byteCount, image);
  }
  // The question a save in place (-i) asks of its source walks the file's structure too.
  ImgfileIO::SourceHoldsMoreImages(name.c_str());
  // The message buffer always holds a terminated text.
  if (std::char_traits<char16_t>::length(io->lastError) >= kMessageCapacity) __builtin_trap();
  io->FreeImage(image);
  return 0;
}
