#include "e2e/hostile_files.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "imagefile/jpeg_test_support.h"
#include "imagefile/tiff_test_files.h"
#include "support/test_support.h"

namespace hostile {
namespace fs = std::filesystem;

namespace {

void PutBig16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}
void PutBig32(std::string& s, size_t at, uint32_t v) {
  PutBig16(s, at, v >> 16);
  PutBig16(s, at + 2, v & 0xFFFF);
}

std::string Big32(uint32_t v) {
  std::string s(4, '\0');
  PutBig32(s, 0, v);
  return s;
}

// A PNG chunk with its length and CRC.
std::string PngChunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return Big32(static_cast<uint32_t>(data.size())) + body + Big32(static_cast<uint32_t>(crc));
}

size_t FindSof(const std::string& jpeg) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    const auto m = static_cast<uint8_t>(jpeg[i + 1]);
    if (static_cast<uint8_t>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC1 || m == 0xC2)) return i;
  }
  throw std::runtime_error("no SOF marker");
}

// A JPEG with `segments` written after the library's header markers.
std::string JpegWithMarkers(std::vector<jpeg_test::Segment> segments) {
  jpeg_test::JpegFileFixture fixture;
  fixture.markers = std::move(segments);
  return jpeg_test::MakeJpeg(fixture);
}

// Inserts raw bytes right before the first SOF marker of a valid JPEG.
std::string InsertBeforeSof(const std::string& raw) {
  std::string jpeg = ValidJpeg();
  jpeg.insert(FindSof(jpeg), raw);
  return jpeg;
}

std::string TiffFile(const tiff_test::TiffFileFixture& fixture) {
  const testing_support::TempDir dir;
  const fs::path path = dir / "t.tif";
  if (!tiff_test::WriteTiff(path, fixture)) throw std::runtime_error("libtiff refused the test file");
  return testing_support::ReadFileBytes(path);
}

void Write(const fs::path& path, const std::string& bytes) { testing_support::WriteFileBytes(path, bytes); }

}  // namespace

std::string ValidJpeg(int width, int height, bool progressive) {
  jpeg_test::JpegFileFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.progressive = progressive;
  return jpeg_test::MakeJpeg(fixture);
}

std::string ValidTiff(int width, int height) {
  tiff_test::TiffFileFixture fixture;
  fixture.width = static_cast<uint32_t>(width);
  fixture.height = static_cast<uint32_t>(height);
  fixture.samples.assign(static_cast<size_t>(width) * height * 3, 0x80);
  return TiffFile(fixture);
}

std::string ValidPng(int width, int height, bool alpha) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * (alpha ? 4 : 3));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  return PngOfPixels(width, height, pixels, alpha);
}

std::string PngOfPixels(int width, int height, const std::vector<uint8_t>& pixels, bool alpha) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr))
    throw std::runtime_error("libpng refused the test file");
  bytes.resize(size);
  return bytes;
}

std::string JpegWithSize(uint32_t width, uint32_t height, bool progressive) {
  std::string jpeg = ValidJpeg(48, 32, progressive);
  const size_t sof = FindSof(jpeg);
  PutBig16(jpeg, sof + 5, height);
  PutBig16(jpeg, sof + 7, width);
  return jpeg;
}

std::string PngWithSize(uint32_t width, uint32_t height) {
  std::string png = ValidPng();
  // The signature (8 bytes), then IHDR: length, type, width, height, 5 more bytes, CRC.
  PutBig32(png, 16, width);
  PutBig32(png, 20, height);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  PutBig32(png, 29, static_cast<uint32_t>(crc));
  return png;
}

std::string TiffWithSize(uint32_t width, uint32_t height) {
  using tiff_test::IfdEntry;
  // Eight entries of 12 bytes after the 10 bytes of header and count, then the next-IFD link: the
  // strip follows at 8 + 2 + 8 * 12 + 4 = 110.
  return tiff_test::HandMadeTiff({{256, 4, width},
                                  {257, 4, height},
                                  {258, 3, 8},
                                  {259, 3, 1},
                                  {262, 3, 2},
                                  {273, 4, 110},
                                  {277, 3, 3},
                                  {279, 4, 64}},
                                 std::string(64, '\x40'));
}

std::string TiffWithLoopingIfds() {
  std::string tiff = ValidTiff();
  // The next-directory link of IFD0 (after its entries) points back at IFD0.
  const auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(tiff[at]) | static_cast<uint8_t>(tiff[at + 1]) << 8 |
                                 static_cast<uint8_t>(tiff[at + 2]) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(tiff[at + 3])) << 24);
  };
  const uint32_t ifd = le32(4);
  const uint32_t count = static_cast<uint8_t>(tiff[ifd]) | static_cast<uint8_t>(tiff[ifd + 1]) << 8;
  const size_t link = ifd + 2 + count * 12;
  for (int k = 0; k < 4; ++k) tiff[link + k] = static_cast<char>(ifd >> (8 * k));
  return tiff;
}

std::string JpegWithLoopingExif() {
  // "Exif\0\0", a little-endian TIFF header, IFD0 at 8 with one entry: the EXIF IFD pointer back at
  // 8, and a next link back at 8 as well.
  std::string exif("Exif\0\0II*\0\x08\0\0\0", 14);
  exif += std::string("\x01\0", 2);                               // one entry
  exif += std::string("\x69\x87\x04\0\x01\0\0\0\x08\0\0\0", 12);  // 0x8769 LONG 1 -> 8
  exif += std::string("\x08\0\0\0", 4);                           // next IFD -> 8
  return JpegWithMarkers({{0xE1, exif}});
}

std::string JpegWithCorruptIcc(int variant) {
  const std::string tag("ICC_PROFILE\0", 12);
  switch (variant) {
    case 0:  // a chunk with garbage instead of a profile
      return JpegWithMarkers({{0xE2, tag + "\x01\x01" + Garbage(300, 1)}});
    case 1:  // chunk 2 of 3 only
      return JpegWithMarkers({{0xE2, tag + "\x02\x03" + Garbage(64, 2)}});
    case 2:  // chunk number 0 and count 0
      return JpegWithMarkers({{0xE2, tag + std::string("\0\0", 2) + Garbage(64, 3)}});
    default: {  // a profile header claiming 4 GB, cut after 128 bytes
      std::string profile = Garbage(128, 4);
      PutBig32(profile, 0, 0xFFFFFFF0u);
      return JpegWithMarkers({{0xE2, tag + "\x01\x01" + profile}});
    }
  }
}

std::string PngWithCorruptIcc() {
  std::string png = ValidPng();
  // iCCP after IHDR (8 + 25 bytes): a name, compression 0, then data that is no zlib stream.
  const std::string chunk = PngChunk("iCCP", std::string("bad\0\0", 5) + Garbage(200, 5));
  png.insert(33, chunk);
  return png;
}

std::string TiffWithCorruptIcc() {
  tiff_test::TiffFileFixture fixture;
  fixture.width = 16;
  fixture.height = 8;
  fixture.samples.assign(16 * 8 * 3, 0x20);
  const std::string garbage = Garbage(90, 6);
  fixture.iccProfile.assign(garbage.begin(), garbage.end());
  return TiffFile(fixture);
}

std::string JpegWithBogusMarkers(int variant) {
  switch (variant) {
    case 0:  // an APP marker whose length runs past the end of the file
      return InsertBeforeSof(std::string("\xFF\xE5\xFF\xF0", 4) + "abc");
    case 1:  // a marker with a length below 2
      return InsertBeforeSof(std::string("\xFF\xE4\x00\x01", 4));
    case 2:  // a second SOI and an RSTn between the headers
      return InsertBeforeSof(std::string("\xFF\xD8\xFF\xD3", 4));
    case 3: {  // a frame header with zero components
      std::string jpeg = ValidJpeg();
      jpeg[FindSof(jpeg) + 9] = 0;
      return jpeg;
    }
    case 4: {  // a Huffman table whose counts claim far more codes than follow
      std::string jpeg = ValidJpeg();
      const size_t dht = jpeg.find("\xFF\xC4");
      for (size_t i = dht + 5; i < dht + 21; ++i) jpeg[i] = '\xFF';
      return jpeg;
    }
    default: {  // the scan data replaced by 0xFF fill bytes and unknown markers
      std::string jpeg = ValidJpeg();
      const size_t sos = jpeg.find("\xFF\xDA");
      const size_t data = sos + 2 + (static_cast<uint8_t>(jpeg[sos + 2]) << 8 | static_cast<uint8_t>(jpeg[sos + 3]));
      for (size_t i = data; i + 2 < jpeg.size(); i += 2) {
        jpeg[i] = '\xFF';
        jpeg[i + 1] = static_cast<char>(0x01 + (i % 0x30));
      }
      return jpeg;
    }
  }
}

std::string Garbage(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::vector<HostileFile> WriteHostileSet(const fs::path& folder) {
  std::vector<HostileFile> files;
  auto add = [&](const std::string& name, const std::string& bytes, const std::string& why, bool mayLoad = false) {
    const fs::path path = folder / name;
    Write(path, bytes);
    files.push_back({path, why, false, mayLoad});
  };

  // Valid files cut at many points.
  const struct {
    const char* ext;
    std::string bytes;
  } sources[] = {
      {"jpg", ValidJpeg()}, {"jpg", ValidJpeg(48, 32, true)}, {"tif", ValidTiff()}, {"png", ValidPng(40, 24, true)}};
  int index = 0;
  for (const auto& source : sources) {
    const size_t n = source.bytes.size();
    // For a JPEG, the first byte of its entropy-coded data: a cut after it may still decode. A PNG
    // cut inside its closing IEND chunk has all its pixels.
    const size_t sos = source.bytes.find("\xFF\xDA");
    const size_t scanData =
        std::string(source.ext) == "jpg" && sos != std::string::npos
            ? sos + 2 + (static_cast<uint8_t>(source.bytes[sos + 2]) << 8 | static_cast<uint8_t>(source.bytes[sos + 3]))
            : n;
    for (size_t cut : {size_t{1},  size_t{2},  size_t{3},  size_t{4},  size_t{7},   size_t{8},   size_t{12},
                       size_t{16}, size_t{24}, size_t{33}, size_t{60}, size_t{100}, size_t{180}, n / 4,
                       n / 3,      n / 2,      2 * n / 3,  n - 40,     n - 12,      n - 2,       n - 1}) {
      if (cut >= n) continue;
      add("cut" + std::to_string(index) + "_" + std::to_string(cut) + "." + source.ext, source.bytes.substr(0, cut),
          "truncated at " + std::to_string(cut) + " of " + std::to_string(n),
          cut > scanData || (std::string(source.ext) == "png" && cut >= n - 12));
    }
    ++index;
  }
  // Empty files.
  for (const char* ext : {"jpg", "jpeg", "tif", "tiff", "png", "bmp"}) add(std::string("empty.") + ext, "", "0 bytes");

  // Content that does not match the extension.
  const std::pair<const char*, std::string> misnamed[] = {
      {"png_inside.jpg", ValidPng()},  {"tiff_inside.jpeg", ValidTiff()}, {"jpeg_inside.tif", ValidJpeg()},
      {"png_inside.tiff", ValidPng()}, {"jpeg_inside.png", ValidJpeg()},  {"tiff_inside.png", ValidTiff()}};
  for (const auto& [name, bytes] : misnamed) {
    add(name, bytes, "valid content under another format's extension");
    files.back().wrongExtension = true;
  }
  add("text.txt", "just some text\n", "a text file");

  // A folder with an image extension.
  fs::create_directories(folder / "folder.jpg");
  files.push_back({folder / "folder.jpg", "a directory", true});

  // Huge declared dimensions: refused before any allocation.
  add("huge.jpg", JpegWithSize(60000, 60000), "JPEG declaring 60000 x 60000");
  add("huge_progressive.jpg", JpegWithSize(65500, 65500, true), "progressive JPEG declaring 65500 x 65500");
  add("huge_wide.jpg", JpegWithSize(65500, 8), "JPEG declaring 65500 x 8 from 48 x 32 data", true);
  add("huge.png", PngWithSize(60000, 60000), "PNG declaring 60000 x 60000");
  add("huge_limit.png", PngWithSize(0x7FFFFFFF, 0x7FFFFFFF), "PNG declaring 2^31-1 squared");
  add("huge.tif", TiffWithSize(60000, 60000), "TIFF declaring 60000 x 60000");
  add("huge_max.tif", TiffWithSize(0xFFFFFFFF, 0xFFFFFFFF), "TIFF declaring 2^32-1 squared");
  add("zero_size.tif", TiffWithSize(0, 10), "TIFF declaring a width of 0");
  add("zero_size.png", PngWithSize(0, 10), "PNG declaring a width of 0");
  add("zero_size.jpg", JpegWithSize(0, 10), "JPEG declaring a width of 0");

  // Bogus markers.
  // libjpeg skips a too-short marker and decodes around damaged scan data (warnings only).
  for (int v = 0; v < 6; ++v)
    add("bogus_marker" + std::to_string(v) + ".jpg", JpegWithBogusMarkers(v), "bogus markers", v == 1 || v == 5);

  // Looping directories.
  add("looping_ifds.tif", TiffWithLoopingIfds(), "TIFF directory chain in a loop", true);
  add("looping_exif.jpg", JpegWithLoopingExif(), "EXIF directories in a loop", true);

  // Corrupt ICC profiles.
  for (int v = 0; v < 4; ++v)
    add("bad_icc" + std::to_string(v) + ".jpg", JpegWithCorruptIcc(v), "corrupt ICC chunk", true);
  add("bad_icc.png", PngWithCorruptIcc(), "corrupt iCCP chunk", true);
  add("bad_icc.tif", TiffWithCorruptIcc(), "garbage ICC tag", true);

  // Binary garbage with image extensions, some with a valid signature in front.
  int seed = 10;
  for (const char* ext : {"jpg", "jpeg", "JPG", "tif", "tiff", "png", "PNG"}) {
    add(std::string("garbage_") + std::to_string(seed) + "." + ext, Garbage(3000, seed), "random bytes");
    ++seed;
  }
  add("garbage_soi.jpg", std::string("\xFF\xD8\xFF", 3) + Garbage(5000, 30), "JPEG signature, then random bytes");
  add("garbage_sig.png", std::string("\x89PNG\r\n\x1A\n", 8) + Garbage(5000, 31), "PNG signature, then random bytes");
  add("garbage_ii.tif", std::string("II*\0", 4) + Garbage(5000, 32), "TIFF header, then random bytes");
  add("garbage_mm.tif", std::string("MM\0*", 4) + Garbage(5000, 33), "big-endian TIFF header, then random bytes");

  // Names: non-ASCII and very long (the list line stays below its 1,022 bytes).
  add("caf\xC3\xA9_\xE6\x97\xA5\xE6\x9C\xAC_\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.jpg",
      ValidJpeg().substr(0, 200), "non-ASCII name, truncated JPEG");
  add("emoji_\xF0\x9F\x93\xB7 space.png", Garbage(100, 40), "non-ASCII name with a space, garbage");
  const fs::path deep = folder / std::string(200, 'd') / std::string(200, 'e');
  fs::create_directories(deep);
  const std::string longName = std::string(240, 'n') + ".tif";
  Write(deep / longName, ValidTiff().substr(0, 150));
  files.push_back({deep / longName, "very long name, truncated TIFF"});
  const std::string longUtf8 = [] {
    std::string s;
    while (s.size() < 230) s += "\xC3\xA4\xE2\x82\xAC";  // a-umlaut and the euro sign
    return s + ".jpg";
  }();
  add(longUtf8, Garbage(64, 41), "long non-ASCII name, garbage");
  return files;
}

}  // namespace hostile
