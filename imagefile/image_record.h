#pragma once
// An image record owned together with the image-file object that fills it: initialised in the given
// colour order and pixel layout, and emptied with FreeImage (pixels, alpha, ICC profiles, metadata)
// when the owner goes.

#include <cstdint>

#include "engine/engine_api.h"
#include "imagefile/imgfile_io.h"

class ImageRecord {
 public:
  // `io` frees the record at the end and must outlive the owner.
  explicit ImageRecord(ImgfileIO& io, int32_t colorOrder = KO_RGB, int32_t pixelLayout = KO_PixelInterleaved)
      : io_(io) {
    EngineInitImage(&record_, colorOrder, pixelLayout);
  }
  ~ImageRecord() { io_.FreeImage(&record_); }
  ImageRecord(const ImageRecord&) = delete;
  ImageRecord& operator=(const ImageRecord&) = delete;

  KoImage* get() { return &record_; }
  const KoImage* get() const { return &record_; }
  KoImage& operator*() { return record_; }
  const KoImage& operator*() const { return record_; }
  KoImage* operator->() { return &record_; }
  const KoImage* operator->() const { return &record_; }

 private:
  ImgfileIO& io_;
  KoImage record_;
};
