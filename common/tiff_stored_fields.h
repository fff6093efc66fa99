#pragma once
// What a TIFF directory stores, read from the file's own bytes, where libtiff hands on a corrected
// value instead. libtiff turns a palette image whose colour map is missing, or cannot be read because
// the file ends before it, into a grey (or RGB) one without a word: its indices would then be read as
// grey levels. Both readers look at the stored Photometric to refuse such a file.

#include <tiffio.h>

#include <cstdint>

#include "common/tiff_directory.h"

// The Photometric value of the current directory as the file stores it; false when the directory
// holds none, or its entries cannot be read, or the value is not stored in the entry itself.
inline bool TiffStoredPhotometric(TIFF* tif, uint16_t* photometric) {
  thandle_t handle = TIFFClientdata(tif);
  TIFFReadWriteProc read = TIFFGetReadProc(tif);
  TIFFSeekProc seek = TIFFGetSeekProc(tif);
  const uint64_t directory = TIFFCurrentDirOffset(tif);
  const TiffDirectoryLayout& layout = TIFFIsBigTIFF(tif) ? kBigTiffLayout : kClassicTiffLayout;
  const bool bigEndian = TIFFIsBigEndian(tif) != 0;
  if (!read || !seek || directory == 0) return false;
  const auto readAt = [&](uint64_t offset, uint8_t* into, uint64_t size) {
    const auto length = static_cast<tmsize_t>(size);
    return seek(handle, offset, SEEK_SET) == offset && read(handle, into, length) == length;
  };

  uint8_t bytes[kBigTiffLayout.entrySize];
  if (!readAt(directory, bytes, layout.countSize)) return false;
  const uint64_t count = TiffEntryCount(bytes, bigEndian, layout);
  if (count > 0xFFFF) return false;  // libtiff refuses such a directory long before
  const uint64_t first = directory + layout.countSize;
  for (uint64_t i = 0; i < count; ++i) {
    if (!readAt(first + i * layout.entrySize, bytes, layout.entrySize)) return false;
    const TiffEntry entry = TiffEntryAt(bytes, bigEndian, layout);
    if (entry.tag != TIFFTAG_PHOTOMETRIC) continue;
    switch (entry.type) {  // the types libtiff takes for a one-value SHORT tag
      case TIFF_BYTE:
        *photometric = entry.field[0];
        return true;
      case TIFF_SHORT:
        *photometric = entry.Field16();
        return true;
      case TIFF_LONG: {
        const uint32_t v = entry.Field32();
        *photometric = static_cast<uint16_t>(v <= 0xFFFF ? v : 0xFFFF);
        return true;
      }
      default:
        return false;
    }
  }
  return false;
}

// A palette image that libtiff read as another kind because it has no readable colour map.
inline bool TiffPaletteLostItsMap(TIFF* tif, uint16_t photometric) {
  uint16_t stored = 0;
  return photometric != PHOTOMETRIC_PALETTE && TiffStoredPhotometric(tif, &stored) && stored == PHOTOMETRIC_PALETTE;
}
