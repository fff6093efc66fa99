#pragma once
// Helpers of the JPEG reader and writer tests: JPEG files made in the test with libjpeg itself (so
// that the files under test come from an encoder other than ours), a scanner of a file's markers,
// reference PNGs, and a fixture that owns an ImgfileIO object and one image record.

#include <cstdio>  // before jpeglib.h

#include <jpeglib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform.h"
#include "engine/engine_api.h"
#include "imagefile/image_record.h"
#include "imagefile/imgfile_io.h"
#include "support/test_support.h"

namespace jpeg_test {

namespace fs = std::filesystem;

inline std::u16string Wide(const fs::path& path) { return Utf8ToUtf16(path.string()); }

// One marker segment of a file: its code (0xE0 for APP0 ...) and its data without the length field.
struct Segment {
  int code = 0;
  std::string data;
};

// The marker segments of a JPEG file from SOI up to the first SOS (the SOS included, without its
// scan data).
inline std::vector<Segment> ReadSegments(const std::string& bytes) {
  std::vector<Segment> segments;
  size_t pos = 2;
  while (pos + 4 <= bytes.size() && static_cast<uint8_t>(bytes[pos]) == 0xFF) {
    const int code = static_cast<uint8_t>(bytes[pos + 1]);
    const size_t length = (static_cast<uint8_t>(bytes[pos + 2]) << 8) | static_cast<uint8_t>(bytes[pos + 3]);
    if (length < 2 || pos + 2 + length > bytes.size()) break;
    segments.push_back({code, bytes.substr(pos + 4, length - 2)});
    if (code == 0xDA) break;
    pos += 2 + length;
  }
  return segments;
}

inline std::vector<Segment> SegmentsWithCode(const std::vector<Segment>& all, int code) {
  std::vector<Segment> found;
  for (const Segment& s : all) {
    if (s.code == code) found.push_back(s);
  }
  return found;
}

inline bool StartsWith(const std::string& data, const std::string& prefix) {
  return data.compare(0, prefix.size(), prefix) == 0;
}

// What a test file made by MakeJpeg holds.
struct JpegFileFixture {
  int width = 32;
  int height = 24;
  int components = 3;
  J_COLOR_SPACE inSpace = JCS_RGB;
  std::vector<uint8_t> pixels;  // width x height x components; a pattern when empty
  int quality = 95;
  bool writeJfif = true;   // as jpeg_set_defaults chooses, or off
  bool writeAdobe = true;  // as jpeg_set_defaults chooses (CMYK: on), or off
  int densityUnit = 0;
  int xDensity = 1;
  int yDensity = 1;
  std::vector<Segment> markers;  // written after the library's own header markers
  std::string iccProfile;        // written with jpeg_write_icc_profile when not empty
  bool progressive = false;
};

// A smooth pattern that survives JPEG compression well: every channel a different gradient.
inline std::vector<uint8_t> Pattern(int width, int height, int components) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * components);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        const int value = (c % 3 == 0)   ? x * 255 / std::max(1, width - 1)
                          : (c % 3 == 1) ? y * 255 / std::max(1, height - 1)
                                         : (x + y) * 255 / std::max(1, width + height - 2);
        pixels[(static_cast<size_t>(y) * width + x) * components + c] =
            static_cast<uint8_t>(c == 3 ? 255 - value / 2 : value);
      }
    }
  }
  return pixels;
}

inline std::string MakeJpeg(JpegFileFixture fixture) {
  if (fixture.pixels.empty()) fixture.pixels = Pattern(fixture.width, fixture.height, fixture.components);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(fixture.width);
  cinfo.image_height = static_cast<JDIMENSION>(fixture.height);
  cinfo.input_components = fixture.components;
  cinfo.in_color_space = fixture.inSpace;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, fixture.quality, TRUE);
  if (fixture.progressive) jpeg_simple_progression(&cinfo);
  if (!fixture.writeJfif) cinfo.write_JFIF_header = FALSE;
  if (!fixture.writeAdobe) cinfo.write_Adobe_marker = FALSE;
  cinfo.density_unit = static_cast<UINT8>(fixture.densityUnit);
  cinfo.X_density = static_cast<UINT16>(fixture.xDensity);
  cinfo.Y_density = static_cast<UINT16>(fixture.yDensity);
  jpeg_start_compress(&cinfo, TRUE);
  for (const Segment& m : fixture.markers) {
    jpeg_write_marker(&cinfo, m.code, reinterpret_cast<const JOCTET*>(m.data.data()),
                      static_cast<unsigned>(m.data.size()));
  }
  if (!fixture.iccProfile.empty()) {
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(fixture.iccProfile.data()),
                           static_cast<unsigned>(fixture.iccProfile.size()));
  }
  const size_t rowSize = static_cast<size_t>(fixture.width) * fixture.components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = fixture.pixels.data() + cinfo.next_scanline * rowSize;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

// Every sample v as 255 - v: plain inks as an Adobe CMYK file stores them, and back.
inline std::vector<uint8_t> Inverted(std::vector<uint8_t> samples) {
  for (uint8_t& v : samples) v = static_cast<uint8_t>(255 - v);
  return samples;
}

// The samples of a JPEG file exactly as it stores them (libjpeg's output colour space for the file,
// nothing inverted), packed row after row; empty when the file cannot be decoded.
inline std::vector<uint8_t> StoredSamples(const std::string& bytes, int* components = nullptr,
                                          bool* sawAdobe = nullptr) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::vector<uint8_t> samples;
  if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK && jpeg_start_decompress(&cinfo)) {
    const size_t rowSize = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    samples.resize(rowSize * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = samples.data() + cinfo.output_scanline * rowSize;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    if (components != nullptr) *components = cinfo.output_components;
    if (sawAdobe != nullptr) *sawAdobe = cinfo.saw_Adobe_marker;
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return samples;
}

// A PNG read as 8-bit RGB or grey through libpng's simplified interface; empty when unreadable.
struct Picture {
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<uint8_t> pixels;
};

inline Picture ReadPng(const fs::path& path, bool grey) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.components = grey ? 1 : 3;
  picture.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) picture = Picture{};
  return picture;
}

// Mean and largest absolute difference between a record's samples and reference pixels packed with
// the same number of components.
struct Difference {
  double mean = 0.0;
  int largest = 0;
};

inline Difference Compare(const KoImage& image, int components, const std::vector<uint8_t>& reference) {
  Difference d;
  uint64_t sum = 0;
  const size_t rowSize = static_cast<size_t>(image.width) * components;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (size_t i = 0; i < rowSize; ++i) {
      const int delta = std::abs(image.pData[y * image.bpl + i] - reference[y * rowSize + i]);
      sum += static_cast<uint64_t>(delta);
      d.largest = std::max(d.largest, delta);
    }
  }
  d.mean = static_cast<double>(sum) / static_cast<double>(rowSize * image.height);
  return d;
}

// An ImgfileIO object delivering RGB pixel-interleaved images, one image record and a temporary
// folder.
class JpegFixture : public ::testing::Test {
 protected:
  void SetUp() override { io.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved); }

  // Loads as the load dispatch does: profiles dropped and metadata reset first.
  int Load(const fs::path& path) {
    io.FreeIccProfiles(&image);
    EngineResetImageInfo(&image.info);
    return io.LoadImageFile_IJG(Wide(path).c_str(), &image);
  }
  int Save(const fs::path& path) { return io.SaveImageFile_IJG(Wide(path).c_str(), &image); }

  fs::path WriteFile(const std::string& name, const std::string& bytes) {
    const fs::path path = dir / name;
    testing_support::WriteFileBytes(path, bytes);
    return path;
  }

  std::string LastError() const { return Utf16ToUtf8(io.lastError); }

  // Fills the record with a freshly allocated image of the given order and a pattern.
  void MakeImage(int width, int height, int colorOrder) {
    ASSERT_EQ(io.AllocateMemory(&image, width, height, KO_PixelInterleaved, colorOrder, false), 0);
    const int bytes = (colorOrder == KO_CMYK || colorOrder >= KO_BGRA) ? 4 : colorOrder == KO_Gray ? 1 : 3;
    const std::vector<uint8_t> pixels = Pattern(width, height, bytes);
    for (int y = 0; y < height; ++y) {
      std::copy_n(pixels.data() + static_cast<size_t>(y) * width * bytes, static_cast<size_t>(width) * bytes,
                  image.pData + static_cast<size_t>(y) * image.bpl);
    }
  }

  ImgfileIO io;
  ImageRecord record{io};
  KoImage& image = *record;
  testing_support::TempDir dir;
};

}  // namespace jpeg_test
