#pragma once
// Owners of libtiff's handles (common/owners.h) and blocks, shared by the TIFF reader and writer.

#include <tiffio.h>

#include <memory>

#include "common/owners.h"

struct TiffFree {
  void operator()(void* block) const { _TIFFfree(block); }
};
