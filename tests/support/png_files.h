#pragma once
// PNG files in memory for the tests, through libpng: written with exactly the pixels and profile a case
// needs, read back as stored (no transformation), and edited chunk by chunk (a chunk added or taken
// out, with its CRC), so that a file can carry chunks that libpng would not write together, such as a
// gAMA of 1.0 beside an sRGB chunk, or the animation chunks (acTL, fcTL, fdAT) that it does not write.

#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct TestPng {
  uint32_t width = 4;
  uint32_t height = 4;
  int colorType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;  // 8 or 16 (samples big-endian)
  bool interlaced = false;
  std::vector<uint8_t> profile;  // iCCP when not empty
  std::vector<uint8_t> samples;  // rows of width x channels x bitDepth / 8 bytes; short rows are padded
};

// What a PNG file holds, as stored.
struct StoredPng {
  bool read = false;
  uint32_t width = 0;
  uint32_t height = 0;
  int colorType = -1;
  int channels = 0;
  std::vector<uint8_t> profile;
  std::vector<uint8_t> samples;  // 8-bit files only: rows of width x channels bytes
};

// Samples per pixel of a PNG colour type (a palette index counts as three).
inline int PngChannels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 3;
  }
}

namespace png_detail {

inline void Append(png_structp png, png_bytep data, size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}
inline void NoFlush(png_structp) {}
inline void Quiet(png_structp, png_const_charp) {}

struct Source {
  const std::string* bytes;
  size_t at;
};
inline void Take(png_structp png, png_bytep into, size_t size) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (size > source->bytes->size() - source->at) png_error(png, "end of data");
  source->bytes->copy(reinterpret_cast<char*>(into), size, source->at);
  source->at += size;
}

// libpng calls only (its errors jump back here); false when libpng failed.
inline bool Write(png_structp png, png_infop info, const TestPng& testPng, png_bytepp rows, std::string* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, Append, NoFlush);
  png_set_benign_errors(png, 1);  // profiles with flaws that libpng lets pass are wanted too
  png_set_IHDR(png, info, testPng.width, testPng.height, testPng.bitDepth, testPng.colorType,
               testPng.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!testPng.profile.empty())
    png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, testPng.profile.data(),
                 static_cast<png_uint_32>(testPng.profile.size()));
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

inline bool Read(png_structp png, png_infop info, Source* source, StoredPng* out, std::vector<uint8_t>* samples,
                 std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, Take);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->colorType = png_get_color_type(png, info);
  out->channels = png_get_channels(png, info);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) out->profile.assign(profile, profile + length);
  if (png_get_bit_depth(png, info) != 8) return false;
  const size_t rowBytes = png_get_rowbytes(png, info);
  samples->resize(rowBytes * out->height);
  rows->resize(out->height);
  for (uint32_t y = 0; y < out->height; ++y) (*rows)[y] = samples->data() + rowBytes * y;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

inline std::string Be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

inline uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

}  // namespace png_detail

// The file, or "" when libpng refused to write it.
inline std::string EncodeTestPng(const TestPng& testPng) {
  const size_t rowBytes =
      static_cast<size_t>(testPng.width) * PngChannels(testPng.colorType) * static_cast<size_t>(testPng.bitDepth / 8);
  std::vector<uint8_t> samples = testPng.samples;
  samples.resize(rowBytes * testPng.height, 128);
  std::vector<png_bytep> rows(testPng.height);
  for (uint32_t y = 0; y < testPng.height; ++y) rows[y] = samples.data() + rowBytes * y;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, png_detail::Quiet);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::string out;
  const bool written = info && png_detail::Write(png, info, testPng, rows.data(), &out);
  png_destroy_write_struct(&png, &info);
  return written ? out : std::string();
}

// The 8-bit file's header, profile and samples as stored; `read` false when libpng could not read it.
inline StoredPng ReadStoredPng(const std::string& bytes) {
  StoredPng out;
  png_detail::Source source{&bytes, 8};
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) return out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, png_detail::Quiet);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> samples;
  std::vector<png_bytep> rows;
  if (png) png_set_sig_bytes(png, 8);
  out.read = info && png_detail::Read(png, info, &source, &out, &samples, &rows);
  png_destroy_read_struct(&png, &info, nullptr);
  out.samples = std::move(samples);
  return out;
}

// A whole chunk: length, type, data and CRC.
inline std::string PngChunk(const std::string& type, const std::string& data) {
  return png_detail::Be32(static_cast<uint32_t>(data.size())) + type + data +
         png_detail::Be32(png_detail::Crc(type + data));
}
inline std::string GammaChunk(double gamma) {
  return PngChunk("gAMA", png_detail::Be32(static_cast<uint32_t>(std::lround(gamma * 100000.0))));
}
inline std::string SrgbChunk() { return PngChunk("sRGB", std::string(1, '\0')); }  // perceptual intent

// A zlib stream of `bytes`; level 0 stores them as they are.
inline std::string Deflate(const std::string& bytes, int level = Z_BEST_COMPRESSION) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uLong>(bytes.size()), level);
  out.resize(size);
  return out;
}

// Text chunks: tEXt (plain), zTXt (compressed), iTXt (international, compressed or not, with a
// language tag and a translated key).
inline std::string TextChunk(const std::string& key, const std::string& text) {
  return PngChunk("tEXt", key + '\0' + text);
}
inline std::string CompressedTextChunk(const std::string& key, const std::string& text) {
  return PngChunk("zTXt", key + '\0' + '\0' + Deflate(text));
}
inline std::string InternationalTextChunk(const std::string& key, const std::string& text, bool compressed) {
  return PngChunk("iTXt", key + '\0' + (compressed ? '\1' : '\0') + '\0' + "en" + '\0' + "Kommentar" + '\0' +
                              (compressed ? Deflate(text) : text));
}

// An 8-bit RGB file whose image data is one chunk, as some encoders write it: the rows (filter 0, all
// samples 0) in a stored zlib stream, so that the chunk is as long as the rows.
inline std::string OneImageDataChunkPng(uint32_t width, uint32_t height) {
  const std::string header = png_detail::Be32(width) + png_detail::Be32(height) + std::string{8, 2, 0, 0, 0};
  const std::string rows(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)), '\0');
  return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", header) + PngChunk("IDAT", Deflate(rows, 0)) + PngChunk("IEND", "");
}

// The file with `chunk` right after IHDR (the signature's 8 bytes and IHDR's 25), or right before the
// first IDAT (after every other chunk that must precede the pixels).
inline std::string WithChunkAfterHeader(const std::string& png, const std::string& chunk) {
  return png.substr(0, 33) + chunk + png.substr(33);
}
inline std::string WithChunkBeforeData(const std::string& png, const std::string& chunk) {
  const size_t idat = png.find("IDAT");
  return idat == std::string::npos || idat < 4 ? std::string() : png.substr(0, idat - 4) + chunk + png.substr(idat - 4);
}

// The file with `chunk` right before its closing IEND chunk (its last 12 bytes), after the image data.
inline std::string WithChunkBeforeEnd(const std::string& png, const std::string& chunk) {
  return png.size() < 20 ? std::string() : png.substr(0, png.size() - 12) + chunk + png.substr(png.size() - 12);
}

// The file without its chunks of `type`.
inline std::string WithoutChunks(const std::string& png, const std::string& type) {
  std::string out = png.substr(0, 8);
  for (size_t at = 8; at + 12 <= png.size();) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(png[at + i])); };
    const size_t whole = 12 + (byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
    if (png.compare(at + 4, 4, type) != 0) out += png.substr(at, whole);
    at += whole;
  }
  return out;
}

// The image data of a file: its IDAT chunks' data joined (one zlib stream).
inline std::string ImageData(const std::string& png) {
  std::string data;
  for (size_t at = 8; at + 12 <= png.size();) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(png[at + i])); };
    const size_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (png.compare(at + 4, 4, "IDAT") == 0) data += png.substr(at + 8, length);
    at += 12 + length;
  }
  return data;
}

// The animation chunks. A frame control places a frame of `width` x `height` at the top left corner,
// shown for 1/10 s, left in place, drawn over what is there.
inline std::string AnimationControlChunk(uint32_t frames) {
  return PngChunk("acTL", png_detail::Be32(frames) + png_detail::Be32(0));  // played endlessly
}
inline std::string FrameControlChunk(uint32_t sequence, uint32_t width, uint32_t height) {
  const std::string delay{'\0', '\1', '\0', '\x0A'};  // 1 / 10
  const std::string disposeAndBlend{'\0', '\0'};
  return PngChunk("fcTL", png_detail::Be32(sequence) + png_detail::Be32(width) + png_detail::Be32(height) +
                              png_detail::Be32(0) + png_detail::Be32(0) + delay + disposeAndBlend);
}
inline std::string FrameDataChunk(uint32_t sequence, const std::string& imageData) {
  return PngChunk("fdAT", png_detail::Be32(sequence) + imageData);
}

// An animated PNG: the default image (the IDAT picture), either the animation's first frame or a
// picture of its own outside it, and the frames that follow it (each of the default image's colour
// type, depth and interlacing, no larger). The acTL declares every frame, unless `declaredFrames` says otherwise.
struct AnimatedPng {
  TestPng defaultImage;
  bool defaultIsFirstFrame = true;
  std::vector<TestPng> frames;
  int declaredFrames = -1;
};

// The file, or "" when libpng refused to write one of its pictures.
inline std::string EncodeAnimatedPng(const AnimatedPng& animated) {
  const std::string still = EncodeTestPng(animated.defaultImage);
  if (still.empty()) return {};
  const uint32_t frames = static_cast<uint32_t>(animated.frames.size()) + (animated.defaultIsFirstFrame ? 1 : 0);
  uint32_t sequence = 0;
  std::string png = WithChunkAfterHeader(
      still,
      AnimationControlChunk(animated.declaredFrames < 0 ? frames : static_cast<uint32_t>(animated.declaredFrames)));
  if (animated.defaultIsFirstFrame)
    png = WithChunkBeforeData(png,
                              FrameControlChunk(sequence++, animated.defaultImage.width, animated.defaultImage.height));
  std::string following;
  for (const TestPng& frame : animated.frames) {
    const std::string data = ImageData(EncodeTestPng(frame));
    if (data.empty()) return {};
    following += FrameControlChunk(sequence++, frame.width, frame.height);
    following += FrameDataChunk(sequence++, data);
  }
  const size_t iend = png.size() - 12;
  return png.substr(0, iend) + following + png.substr(iend);
}

struct GammaCase {
  const char* name;
  std::string file;
  int sample;  // what a sample of 128 becomes
};

// 1 x 1 RGB files of samples 128 with a gAMA chunk of 1.0 alone (corrected to about 186), and beside an
// ICC profile (`profile`) or an sRGB chunk, before or after it (ignored: 128 stays).
inline std::vector<GammaCase> GammaCases(const std::vector<uint8_t>& profile) {
  TestPng testPng;
  testPng.width = testPng.height = 1;
  testPng.samples = {128, 128, 128};
  const std::string plain = EncodeTestPng(testPng);
  testPng.profile = profile;
  const std::string profiled = EncodeTestPng(testPng);
  const std::string gamma = GammaChunk(1.0);
  return {
      {"gAMA 1.0 alone", WithChunkAfterHeader(plain, gamma), 186},
      {"gAMA 1.0 before the profile", WithChunkAfterHeader(profiled, gamma), 128},
      {"gAMA 1.0 after the profile", WithChunkBeforeData(profiled, gamma), 128},
      {"gAMA 1.0 before an sRGB chunk", WithChunkBeforeData(WithChunkAfterHeader(plain, gamma), SrgbChunk()), 128},
      {"gAMA 1.0 after an sRGB chunk", WithChunkBeforeData(WithChunkAfterHeader(plain, SrgbChunk()), gamma), 128},
  };
}

}  // namespace testing_support
