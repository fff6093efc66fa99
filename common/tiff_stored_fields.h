#pragma once
// What a TIFF directory stores, read from the file's own bytes, where libtiff hands on a corrected
// value instead. libtiff turns a palette image whose colour map is missing, or cannot be read because
// the file ends before it, into a grey (or RGB) one without a word: its indices would then be read as
// grey levels. Both readers look at the stored Photometric to refuse such a file.

#include <tiffio.h>

#include <cstdint>
#include <cstring>

// The Photometric value of the current directory as the file stores it; false when the directory
// holds none, or its entries cannot be read, or the value is not stored in the entry itself.
inline bool TiffStoredPhotometric(TIFF* tif, uint16_t* photometric) {
  thandle_t handle = TIFFClientdata(tif);
  TIFFReadWriteProc read = TIFFGetReadProc(tif);
  TIFFSeekProc seek = TIFFGetSeekProc(tif);
  const uint64_t directory = TIFFCurrentDirOffset(tif);
  const bool big = TIFFIsBigTIFF(tif) != 0;
  const bool swapped = TIFFIsByteSwapped(tif) != 0;
  if (!read || !seek || directory == 0) return false;
  const auto readAt = [&](uint64_t offset, void* into, tmsize_t size) {
    return seek(handle, offset, SEEK_SET) == offset && read(handle, into, size) == size;
  };
  const auto value16 = [swapped](const uint8_t* bytes) {
    uint16_t v;
    std::memcpy(&v, bytes, sizeof v);
    if (swapped) TIFFSwabShort(&v);
    return v;
  };
  const auto value32 = [swapped](const uint8_t* bytes) {
    uint32_t v;
    std::memcpy(&v, bytes, sizeof v);
    if (swapped) TIFFSwabLong(&v);
    return v;
  };

  uint64_t count = 0;
  if (big) {
    if (!readAt(directory, &count, sizeof count)) return false;
    if (swapped) TIFFSwabLong8(&count);
  } else {
    uint8_t bytes[2];
    if (!readAt(directory, bytes, sizeof bytes)) return false;
    count = value16(bytes);
  }
  if (count > 0xFFFF) return false;  // libtiff refuses such a directory long before
  const uint64_t entrySize = big ? 20 : 12;
  const uint64_t first = directory + (big ? 8 : 2);
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t entry[20];
    if (!readAt(first + i * entrySize, entry, static_cast<tmsize_t>(entrySize))) return false;
    if (value16(entry) != TIFFTAG_PHOTOMETRIC) continue;
    const uint8_t* value = entry + (big ? 12 : 8);
    switch (value16(entry + 2)) {  // the types libtiff takes for a one-value SHORT tag
      case TIFF_BYTE:
        *photometric = value[0];
        return true;
      case TIFF_SHORT:
        *photometric = value16(value);
        return true;
      case TIFF_LONG: {
        const uint32_t v = value32(value);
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
