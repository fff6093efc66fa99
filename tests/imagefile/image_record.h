#pragma once
// A KoImage on the heap, initialised as the driver does it and emptied with FreeImage at the end,
// for the tests of the image-file I/O object.

#include <memory>
#include <string>

#include "common/platform.h"
#include "engine/engine_api.h"
#include "imagefile/imgfile_io.h"

namespace testing_support {

class ImageRecord {
 public:
  explicit ImageRecord(ImgfileIO& io, int32_t colorOrder = KO_RGB, int32_t pixelLayout = KO_PixelInterleaved)
      : io_(io), image_(std::make_unique<KoImage>()) {
    EngineInitImage(image_.get(), colorOrder, pixelLayout);
  }
  ~ImageRecord() { io_.FreeImage(image_.get()); }
  ImageRecord(const ImageRecord&) = delete;
  ImageRecord& operator=(const ImageRecord&) = delete;

  KoImage* get() { return image_.get(); }
  KoImage* operator->() { return image_.get(); }

 private:
  ImgfileIO& io_;
  std::unique_ptr<KoImage> image_;
};

// lastError as UTF-8, for comparisons with the message texts.
inline std::string LastError(const ImgfileIO& io) { return Utf16ToUtf8(io.lastError); }

}  // namespace testing_support
