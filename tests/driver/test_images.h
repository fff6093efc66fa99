/*
 * Writes small JPEG, PNG and TIFF files from one fixed gradient, and checks that files decode
 * completely with the same three libraries. Gradient supplies the pixels for every writer, and
 * ExifWithOrientation builds an APP1 body to pass to WriteJpeg. ReadJpeg, IsPng and IsTiff check
 * the files; IsPng and IsTiff first compare the magic bytes from Signature and only then decode.
 * Each function opens and closes its own file, and no state is kept between calls.
 */
#pragma once
// Small image files made by the tests themselves (libjpeg, libpng, libtiff), and the checks of files
// written.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace test_images {

// A smooth RGB gradient of width x height pixels, with a little noise so that the JPEG is not trivial.
inline std::vector<uint8_t> Gradient(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  // A fixed seed makes every call with the same size give identical bytes.
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Linear congruential step; unsigned arithmetic wraps modulo 2^32.
      seed = seed * 1103515245u + 12345u;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // Red runs from 40 to 190 across the row, for example 190 at x = 59 when width is 60; the
      // guard avoids dividing by zero when width is 1.
      p[0] = static_cast<uint8_t>(40 + 150 * x / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<uint8_t>(60 + 120 * y / (height > 1 ? height - 1 : 1));
      // Blue is 90 plus bits 16 to 19 of the seed, so it stays within 90..105.
      p[2] = static_cast<uint8_t>(90 + ((seed >> 16) & 15));
    }
  return rgb;
}

// An APP1 EXIF segment body ("Exif\0\0" and a little-endian TIFF structure) whose first directory
// holds one entry, Orientation.
inline std::string ExifWithOrientation(uint16_t orientation) {
  const uint8_t bytes[] = {'E',
                           'x',
                           'i',
                           'f',
                           0,
                           0,
                           'I',
                           'I',
                           42,
                           0,
                           8,
                           0,
                           0,
                           0,  // TIFF header, directory at 8
                           1,
                           0,  // one entry
                           0x12,
                           0x01,
                           3,
                           0,
                           1,
                           0,
                           0,
                           0,  // Orientation, SHORT, count 1
                           static_cast<uint8_t>(orientation & 0xFF),
                           static_cast<uint8_t>(orientation >> 8),
                           0,
                           0,
                           0,
                           0,
                           0,
                           0};  // no next directory
  // The explicit length keeps the embedded zero bytes: 6 for the Exif header, 8 for the TIFF
  // header, 2 for the count, 12 for the entry and 4 for the next-directory link, 32 in all.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Writes an RGB JPEG; `exif` (when not empty) becomes an APP1 segment.
inline bool WriteJpeg(const std::filesystem::path& path, int width, int height, const std::string& exif = {}) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const std::vector<uint8_t> rgb = Gradient(width, height);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  // With libjpeg's standard error manager a fatal error exits the process, so false comes back
  // only when fopen or fclose fails.
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the colour space must be set before it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  // Markers may only be written after jpeg_start_compress and before the first scanline.
  jpeg_start_compress(&cinfo, TRUE);
  if (!exif.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                      static_cast<unsigned>(exif.size()));
  while (cinfo.next_scanline < cinfo.image_height) {
    // JSAMPROW is a non-const pointer, hence the const_cast; compression only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(cinfo.next_scanline) * width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(file) == 0;
}

// Writes an 8-bit RGB PNG.
inline bool WritePng(const std::filesystem::path& path, int width, int height) {
  const std::vector<uint8_t> rgb = Gradient(width, height);
  // The simplified libpng API needs a zeroed png_image with only version, size and format set.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 means tightly packed rows of width * 3 bytes; libpng returns nonzero on
  // success.
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// Writes an uncompressed 8-bit TIFF with `samples` samples per pixel (1 grey, 3 RGB, 4 CMYK) holding
// `pages` images, each the gradient with its own offset.
inline bool WriteTiff(const std::filesystem::path& path, int width, int height, int samples, int pages = 1) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  const std::vector<uint8_t> rgb = Gradient(width, height);
  // Any count other than 1 or 4 is written as RGB.
  const uint16_t photometric = samples == 1   ? PHOTOMETRIC_MINISBLACK
                               : samples == 4 ? PHOTOMETRIC_SEPARATED
                                              : PHOTOMETRIC_RGB;
  std::vector<uint8_t> row(static_cast<size_t>(width) * samples);
  bool ok = true;
  // The loop stops at the first failed call, but the file is still closed below.
  for (int page = 0; ok && page < pages; ++page) {
    ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    // The whole page is one strip.
    ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height)) == 1;
    if (pages > 1) {
      ok &= TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) == 1;
      // PAGENUMBER takes two values, this page's index and the page total.
      ok &= TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, pages) == 1;
    }
    for (int y = 0; ok && y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        uint8_t* out = &row[static_cast<size_t>(x) * samples];
        // Each page adds 30 per page index, and the cast wraps modulo 256: 190 on page 3 becomes
        // 280 - 256 = 24.
        const auto shifted = [&](int c) { return static_cast<uint8_t>(p[c] + 30 * page); };
        if (samples == 1) {
          out[0] = shifted(1);
        } else if (samples == 4) {  // plain inks: the complements, a little black
          out[0] = static_cast<uint8_t>(255 - shifted(0));
          out[1] = static_cast<uint8_t>(255 - shifted(1));
          out[2] = static_cast<uint8_t>(255 - shifted(2));
          // Black rises from 0 to 39 across the row.
          out[3] = static_cast<uint8_t>(x * 40 / width);
        } else {
          for (int c = 0; c < 3; ++c) out[c] = shifted(c);
        }
      }
      ok &= TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    // Writing the directory ends this page; the next TIFFSetField calls describe the next one.
    ok &= TIFFWriteDirectory(tif) == 1;
  }
  TIFFClose(tif);
  return ok;
}

// What ReadJpeg found; valid stays false only when the file cannot be opened or does not start
// with the SOI marker.
struct JpegFacts {
  bool valid = false;
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<std::string> comments;
  std::vector<std::string> app2;  // APP2 segments (ICC profile chunks)
};

// Decodes a JPEG file completely with libjpeg; `valid` only when that succeeded.
inline JpegFacts ReadJpeg(const std::filesystem::path& path) {
  JpegFacts facts;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return facts;
  unsigned char signature[2] = {};
  // Checks the FF D8 start marker before libjpeg sees the file.
  if (std::fread(signature, 1, 2, file) != 2 || signature[0] != 0xFF || signature[1] != 0xD8) {
    std::fclose(file);
    return facts;
  }
  // Rewinding is needed so that libjpeg reads the start marker itself.
  std::rewind(file);
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  // Markers must be registered before jpeg_read_header; 0xFFFF keeps each one whole.
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  // Only COM and APP2 are saved, so every other marker in this list is an APP2.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
    (m->marker == JPEG_COM ? facts.comments : facts.app2)
        .emplace_back(reinterpret_cast<const char*>(m->data), m->data_length);
  jpeg_start_decompress(&cinfo);
  std::vector<uint8_t> row(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
  // Each row overwrites the one before; the pixels are discarded, and only the full decode
  // matters.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rowPointer = row.data();
    jpeg_read_scanlines(&cinfo, &rowPointer, 1);
  }
  facts.width = static_cast<int>(cinfo.output_width);
  facts.height = static_cast<int>(cinfo.output_height);
  // num_components is the file's count of components, which output_components need not match.
  facts.components = cinfo.num_components;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  facts.valid = true;
  return facts;
}

// The first bytes of a file, to tell its format.
inline std::string Signature(const std::filesystem::path& path, size_t n = 4) {
  // A file shorter than n gives fewer bytes, and a file that cannot be opened gives an empty
  // string.
  std::string bytes(n, '\0');
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  bytes.resize(std::fread(bytes.data(), 1, n, file));
  std::fclose(file);
  return bytes;
}
// A PNG file that libpng decodes completely.
inline bool IsPng(const std::filesystem::path& path) {
  if (Signature(path, 4) != "\x89PNG") return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Asking for RGBA fixes the buffer size that PNG_IMAGE_SIZE computes from width, height and
  // format.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

// A TIFF file that libtiff decodes completely.
inline bool IsTiff(const std::filesystem::path& path) {
  const std::string s = Signature(path, 4);
  // Length 4 is given explicitly because of the NUL; "II" marks little-endian and "MM" big-endian.
  if (s != std::string("II*\0", 4) && s != std::string("MM\0*", 4)) return false;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint32_t width = 0;
  uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  // A zero width or height skips the read; the final 1 makes TIFFReadRGBAImage stop on the first
  // error.
  const bool ok = width > 0 && height > 0 && TIFFReadRGBAImage(tif, width, height, pixels.data(), 1) == 1;
  TIFFClose(tif);
  return ok;
}

}  // namespace test_images
