#pragma once
// Helpers of the TIFF reader and writer tests: TIFF files written with libtiff exactly as a case needs
// them, a hand-made file for what libtiff will not write, files read back sample by sample, and an
// image record that frees its heap blocks.

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/platform.h"
#include "engine/engine_api.h"
#include "imagefile/imgfile_io.h"
#include "support/record_support.h"

namespace tiff_test {

// A file to write: its fields and its samples, row after row (plane after plane for separate planes).
struct TiffFileFixture {
  uint32_t width = 3;
  uint32_t height = 2;
  uint16_t photometric = PHOTOMETRIC_RGB;
  uint16_t samplesPerPixel = 3;
  uint16_t bitsPerSample = 8;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t compression = COMPRESSION_NONE;
  std::vector<uint16_t> extraSamples;
  std::optional<uint16_t> sampleFormat;
  std::vector<uint16_t> colorMap;  // red, green, blue lists one after the other (3 x 2^bps entries)
  std::optional<uint16_t> resolutionUnit;
  std::optional<float> xResolution;
  std::optional<float> yResolution;
  std::vector<uint8_t> iccProfile;
  std::string description;
  bool tiled = false;  // tiles of tileWidth x tileLength (0x55 beyond the samples, or everywhere without them)
  uint32_t tileWidth = 16;
  uint32_t tileLength = 16;
  uint32_t rowsPerStrip = 0;  // 0: one strip (per plane)
  std::optional<uint16_t> orientation;
  std::optional<uint16_t> inkSet;
  std::optional<uint16_t> yCbCrSubsampling;  // the same across and down; 1 keeps YCbCr samples plain
  bool bigEndian = false;
  bool bigTiff = false;          // BigTIFF: 64-bit offsets and 20-byte directory entries
  std::vector<uint8_t> samples;  // 16-bit samples in the machine's byte order
};

inline uint64_t RowBytes(const TiffFileFixture& fixture) {
  const uint64_t perRow = fixture.planar == PLANARCONFIG_CONTIG ? fixture.samplesPerPixel : 1;
  return (perRow * fixture.width * fixture.bitsPerSample + 7) / 8;
}

// Writes `fixture` to `path` through libtiff; false when libtiff refused anything.
inline bool WriteTiff(const std::filesystem::path& path, const TiffFileFixture& fixture) {
  const std::string mode = std::string(fixture.bigEndian ? "wb" : "wl") + (fixture.bigTiff ? "8" : "");
  TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
  if (!tif) return false;
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, fixture.width) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, fixture.height) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, int{fixture.samplesPerPixel}) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, int{fixture.bitsPerSample}) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, int{fixture.photometric}) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, int{fixture.planar}) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, int{fixture.compression}) == 1;
  if (fixture.sampleFormat) ok &= TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, int{*fixture.sampleFormat}) == 1;
  if (!fixture.extraSamples.empty())
    ok &= TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<int>(fixture.extraSamples.size()),
                       fixture.extraSamples.data()) == 1;
  if (!fixture.colorMap.empty()) {
    const size_t n = fixture.colorMap.size() / 3;
    ok &= TIFFSetField(tif, TIFFTAG_COLORMAP, fixture.colorMap.data(), fixture.colorMap.data() + n,
                       fixture.colorMap.data() + 2 * n) == 1;
  }
  if (fixture.resolutionUnit) ok &= TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, int{*fixture.resolutionUnit}) == 1;
  if (fixture.xResolution) ok &= TIFFSetField(tif, TIFFTAG_XRESOLUTION, double{*fixture.xResolution}) == 1;
  if (fixture.yResolution) ok &= TIFFSetField(tif, TIFFTAG_YRESOLUTION, double{*fixture.yResolution}) == 1;
  if (!fixture.iccProfile.empty())
    ok &= TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(fixture.iccProfile.size()),
                       fixture.iccProfile.data()) == 1;
  if (!fixture.description.empty()) ok &= TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, fixture.description.c_str()) == 1;
  if (fixture.orientation) ok &= TIFFSetField(tif, TIFFTAG_ORIENTATION, int{*fixture.orientation}) == 1;
  if (fixture.inkSet) ok &= TIFFSetField(tif, TIFFTAG_INKSET, int{*fixture.inkSet}) == 1;
  if (fixture.yCbCrSubsampling)
    ok &= TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, int{*fixture.yCbCrSubsampling}, int{*fixture.yCbCrSubsampling}) ==
          1;

  const uint64_t rowBytes = RowBytes(fixture);
  const uint32_t planes = fixture.planar == PLANARCONFIG_CONTIG ? 1 : fixture.samplesPerPixel;
  std::vector<uint8_t> samples = fixture.samples;
  samples.resize(rowBytes * fixture.height * planes);
  if (fixture.tiled) {
    // Every tile of every plane; byte-aligned samples only (8 or 16 bits) when there is more than one
    // tile across.
    ok &= TIFFSetField(tif, TIFFTAG_TILEWIDTH, fixture.tileWidth) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_TILELENGTH, fixture.tileLength) == 1;
    const size_t tileRowBytes = static_cast<size_t>(TIFFTileRowSize(tif));
    const size_t pixelBytes = static_cast<size_t>(rowBytes / fixture.width);
    for (uint32_t plane = 0; ok && plane < planes; ++plane)
      for (uint32_t y = 0; ok && y < fixture.height; y += fixture.tileLength)
        for (uint32_t x = 0; ok && x < fixture.width; x += fixture.tileWidth) {
          std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)), 0x55);
          const size_t start = x == 0 ? 0 : x * pixelBytes;
          const size_t bytes = std::min<size_t>(tileRowBytes, rowBytes - start);
          for (uint32_t row = 0; !fixture.samples.empty() && row < fixture.tileLength && y + row < fixture.height;
               ++row)
            std::memcpy(tile.data() + row * tileRowBytes,
                        samples.data() + (uint64_t{plane} * fixture.height + y + row) * rowBytes + start, bytes);
          ok &= TIFFWriteTile(tif, tile.data(), x, y, 0, static_cast<uint16_t>(plane)) >= 0;
        }
  } else {
    ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, fixture.rowsPerStrip ? fixture.rowsPerStrip : fixture.height) == 1;
    for (uint32_t plane = 0; ok && plane < planes; ++plane)
      for (uint32_t row = 0; ok && row < fixture.height; ++row)
        ok &= TIFFWriteScanline(tif, samples.data() + (plane * fixture.height + row) * rowBytes, row,
                                static_cast<uint16_t>(plane)) == 1;
  }
  TIFFClose(tif);
  return ok;
}

// A little-endian TIFF file with one directory of SHORT or LONG entries, for files libtiff does not
// write (a strip beyond the end of the file, a missing field).
struct IfdEntry {
  uint16_t tag;
  uint16_t type;  // 3 SHORT or 4 LONG
  uint32_t value;
};
inline std::string HandMadeTiff(std::vector<IfdEntry> entries, const std::string& trailingData = {}) {
  std::string bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint16_t v) { bytes += static_cast<char>(v & 0xFF), bytes += static_cast<char>(v >> 8); };
  auto put32 = [&](uint32_t v) { put16(static_cast<uint16_t>(v & 0xFFFF)), put16(static_cast<uint16_t>(v >> 16)); };
  put16(static_cast<uint16_t>(entries.size()));
  for (const IfdEntry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(1);
    if (e.type == 3) {
      put16(static_cast<uint16_t>(e.value));
      put16(0);
    } else {
      put32(e.value);
    }
  }
  put32(0);
  return bytes + trailingData;
}

// A file read back through libtiff: its fields and its rows as stored.
struct TiffContents {
  bool opened = false;
  uint32_t width = 0, height = 0;
  uint16_t samplesPerPixel = 0, bitsPerSample = 0, photometric = 0, planar = 0, compression = 0, predictor = 0;
  uint32_t rowsPerStrip = 0;
  bool hasExtraSamples = false;
  std::vector<uint16_t> extraSamples;
  bool hasResolution = false;
  float xResolution = 0, yResolution = 0;
  bool hasResolutionUnit = false;
  uint16_t resolutionUnit = 0;
  std::string description;
  std::vector<uint8_t> iccProfile;
  std::vector<uint8_t> samples;  // rows as stored, one after the other
  uint32_t directories = 0;
};

inline TiffContents ReadTiff(const std::filesystem::path& path) {
  TiffContents c;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return c;
  c.opened = true;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &c.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &c.height);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &c.samplesPerPixel);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &c.bitsPerSample);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &c.photometric);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &c.planar);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &c.compression);
  TIFFGetField(tif, TIFFTAG_PREDICTOR, &c.predictor);
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &c.rowsPerStrip);
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 && extraCount > 0) {
    c.hasExtraSamples = true;
    c.extraSamples.assign(extra, extra + extraCount);
  }
  c.hasResolution = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &c.xResolution) == 1 &&
                    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &c.yResolution) == 1;
  c.hasResolutionUnit = TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &c.resolutionUnit) == 1;
  char* description = nullptr;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) == 1 && description) c.description = description;
  uint32_t iccSize = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc) == 1 && icc)
    c.iccProfile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccSize);
  const tmsize_t lineSize = TIFFScanlineSize(tif);
  std::vector<uint8_t> line(static_cast<size_t>(lineSize > 0 ? lineSize : 0));
  for (uint32_t row = 0; row < c.height && lineSize > 0; ++row) {
    if (TIFFReadScanline(tif, line.data(), row, 0) < 0) break;
    c.samples.insert(c.samples.end(), line.begin(), line.end());
  }
  do ++c.directories;
  while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return c;
}

// An image record as the program keeps one; its heap blocks are freed on destruction.
class TestImage {
 public:
  TestImage() : image_(std::make_unique<KoImage>()) { EngineInitImage(image_.get(), KO_RGB, KO_PixelInterleaved); }
  ~TestImage() { testing_support::FreeRecordBlocks(image_.get()); }
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;
  KoImage* get() { return image_.get(); }
  KoImage* operator->() { return image_.get(); }
  // Byte `index` of line `y`.
  uint8_t At(uint32_t y, uint32_t index) const { return image_->pData[static_cast<size_t>(y) * image_->bpl + index]; }

 private:
  std::unique_ptr<KoImage> image_;
};

inline std::string LastError(const ImgfileIO& io) { return Utf16ToUtf8(io.lastError); }

inline std::string Format(const char* format, const std::string& name) {
  char text[2048];
  std::snprintf(text, sizeof text, format, name.c_str());
  return text;
}

}  // namespace tiff_test
