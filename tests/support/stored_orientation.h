#pragma once
// The orientation a saved file stores, read with the file formats' own rules and libtiff alone, not
// through the program's readers or the engine's decoders: the Orientation entry of IFD0 in a JPEG's
// first EXIF APP1 segment or a PNG's one eXIf chunk, and the Orientation tag of a TIFF's first directory.

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testing_support {

// The orientation in IFD0 of an EXIF block (a TIFF structure), 0 when it holds none.
inline int OrientationInExif(const std::string& tiff) {
  if (tiff.size() < 8) return 0;
  const bool big = tiff[0] == 'M';
  if (!big && tiff[0] != 'I') return 0;
  const auto u8 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(tiff[at])); };
  const auto u16 = [&](size_t at) { return big ? (u8(at) << 8) | u8(at + 1) : (u8(at + 1) << 8) | u8(at); };
  const auto u32 = [&](size_t at) { return big ? (u16(at) << 16) | u16(at + 2) : (u16(at + 2) << 16) | u16(at); };
  const size_t ifd = u32(4);
  if (ifd + 2 > tiff.size()) return 0;
  for (size_t i = 0, count = u16(ifd); i < count && ifd + 2 + 12 * (i + 1) <= tiff.size(); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) == 0x0112 && u16(entry + 2) == 3) return static_cast<int>(u16(entry + 8));
  }
  return 0;
}

// The EXIF blocks of a JPEG file: the payload of every APP1 segment that begins with "Exif\0\0",
// without that identifier, up to the first scan.
inline std::vector<std::string> JpegExifBlocks(const std::string& bytes) {
  std::vector<std::string> blocks;
  size_t pos = 2;
  while (pos + 4 <= bytes.size() && static_cast<uint8_t>(bytes[pos]) == 0xFF) {
    const int code = static_cast<uint8_t>(bytes[pos + 1]);
    const size_t length =
        (static_cast<size_t>(static_cast<uint8_t>(bytes[pos + 2])) << 8) | static_cast<uint8_t>(bytes[pos + 3]);
    if (code == 0xDA || length < 2 || pos + 2 + length > bytes.size()) break;
    const std::string data = bytes.substr(pos + 4, length - 2);
    if (code == 0xE1 && data.compare(0, 6, std::string("Exif\0\0", 6)) == 0) blocks.push_back(data.substr(6));
    pos += 2 + length;
  }
  return blocks;
}

// The data of each eXIf chunk of a PNG file, in file order (a valid file has one at most).
inline std::vector<std::string> PngExifChunks(const std::string& bytes) {
  std::vector<std::string> chunks;
  size_t pos = 8;
  while (pos + 12 <= bytes.size()) {
    const auto u8 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])); };
    const size_t length = (u8(pos) << 24) | (u8(pos + 1) << 16) | (u8(pos + 2) << 8) | u8(pos + 3);
    const std::string type = bytes.substr(pos + 4, 4);
    if (pos + 12 + length > bytes.size()) break;
    if (type == "eXIf") chunks.push_back(bytes.substr(pos + 8, length));
    if (type == "IEND") break;
    pos += 12 + length;
  }
  return chunks;
}

// The data of a PNG file's eXIf chunk, empty when it has none.
inline std::string PngExifChunk(const std::string& bytes) {
  const std::vector<std::string> chunks = PngExifChunks(bytes);
  return chunks.empty() ? std::string() : chunks.front();
}

// The orientation a JPEG, TIFF or PNG file stores (by its first bytes), 0 when it stores none.
inline int StoredOrientation(const std::filesystem::path& path) {
  const std::string bytes = ReadFileBytes(path);
  if (bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) {
    const std::vector<std::string> blocks = JpegExifBlocks(bytes);
    return blocks.empty() ? 0 : OrientationInExif(blocks[0]);
  }
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0) {
    // A PNG may hold one eXIf chunk; readers refuse or ignore a second, so a file with two stores
    // no orientation that they all see.
    const std::vector<std::string> chunks = PngExifChunks(bytes);
    return chunks.size() == 1 ? OrientationInExif(chunks.front()) : 0;
  }
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return 0;
  uint16_t orientation = 0;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) != 1) orientation = 0;
  TIFFClose(tif);
  return orientation;
}

}  // namespace testing_support
