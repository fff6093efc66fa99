#pragma once
// Owners of libtiff's handles and blocks, shared by the TIFF reader and writer.

#include <tiffio.h>

#include <memory>

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct TiffFree {
  void operator()(void* block) const { _TIFFfree(block); }
};
