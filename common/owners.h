#pragma once
// Owners of the C resources the program and the engine library hold: a stdio file, a block of the C
// heap, a libtiff handle and a Little CMS profile. Each closes or frees its resource once, when the
// owner goes. Header-only, so that the engine library can use it without linking program code.

#include <lcms2.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A block from malloc/calloc/realloc, given back with free.
struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using CHeapPtr = std::unique_ptr<T, FreeDeleter>;

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct ProfileCloser {
  void operator()(cmsHPROFILE profile) const { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;
