#pragma once
// Broken image files made in the test: small valid JPEG, TIFF and PNG files from the libraries, cut,
// patched and garbled into the damaged inputs a batch must survive.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hostile {

// Valid little files, made by libjpeg, libtiff and libpng.
std::string ValidJpeg(int width = 48, int height = 32, bool progressive = false);
std::string ValidTiff(int width = 40, int height = 24);
std::string ValidPng(int width = 40, int height = 24, bool alpha = false);
// A PNG of the given pixels (RGB, or RGBA with `alpha`), rows without gaps.
std::string PngOfPixels(int width, int height, const std::vector<uint8_t>& pixels, bool alpha);

// The same files with other declared dimensions (nothing else changed).
std::string JpegWithSize(uint32_t width, uint32_t height, bool progressive = false);
std::string PngWithSize(uint32_t width, uint32_t height);   // IHDR patched, its CRC made right
std::string TiffWithSize(uint32_t width, uint32_t height);  // one strip of 64 bytes

// A TIFF whose directory chain comes back to its first directory.
std::string TiffWithLoopingIfds();
// A JPEG whose EXIF segment holds directories that point at each other (IFD0 -> EXIF IFD -> IFD0).
std::string JpegWithLoopingExif();
// Files whose embedded ICC profile is garbage, cut short, or announced with a wrong chunk count.
std::string JpegWithCorruptIcc(int variant);
std::string PngWithCorruptIcc();
std::string TiffWithCorruptIcc();
// A JPEG with bogus markers between its headers: unknown codes, a length past the end, a zero length.
std::string JpegWithBogusMarkers(int variant);

// Random bytes of a fixed seed.
std::string Garbage(size_t size, uint32_t seed);

struct HostileFile {
  std::filesystem::path path;  // absolute
  std::string why;             // what is wrong with it, for failure messages
  bool isDirectory = false;
  // The damage may be decoded around: only metadata is broken, or a JPEG ends inside its scan data
  // (libjpeg fills the missing rows, the reader counts that as no failure).
  bool mayLoad = false;
  // A valid image under another format's extension: a decoder that looks at the content loads it.
  bool wrongExtension = false;
};

// Writes the whole hostile set into `folder` and returns its entries in list order.
std::vector<HostileFile> WriteHostileSet(const std::filesystem::path& folder);

}  // namespace hostile
