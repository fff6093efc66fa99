/*
 * Decides whether an input's header declares an image small enough to decode, and writes inputs to
 * one temporary file per extension and process. DeclaredSizeWithin picks a scanner by the leading
 * magic bytes. Each scanner reads its format's fields in that format's byte order and compares
 * width times height with the limit through Within. WriteTempFile and MaxFuzzPixels compute their
 * state once per process in function-local statics.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace fuzz_support {
namespace {

// Big-endian reads; callers make sure the bytes lie inside the data.
uint32_t Big16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Big32(const uint8_t* p) { return Big16(p) << 16 | Big16(p + 2); }

// For sides of at most 32 bits the product fits in 64 bits, so it cannot wrap.
bool Within(uint64_t width, uint64_t height, uint64_t maxPixels) { return width * height <= maxPixels; }

// Every frame header (SOF0 to SOF15 but DHT, JPG and DAC) is checked, wherever it stands.
bool JpegWithin(const uint8_t* d, size_t n, uint64_t maxPixels) {
  // Starting at 2 skips SOI; i + 9 <= n keeps the height (i+5, i+6) and width (i+7, i+8) of a
  // frame header inside the data. Every byte is scanned, entropy data included, so a stray match
  // can also reject.
  for (size_t i = 2; i + 9 <= n; ++i) {
    if (d[i] != 0xFF) continue;
    const uint8_t m = d[i + 1];
    if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) continue;
    if (!Within(Big16(d + i + 7), Big16(d + i + 5), maxPixels)) return false;
  }
  return true;
}

bool PngWithin(const uint8_t* d, size_t n, uint64_t maxPixels) {
  // Every IHDR-named chunk counts, not only the first.
  for (size_t i = 8; i + 16 <= n; ++i) {
    if (std::memcmp(d + i, "IHDR", 4) == 0 && !Within(Big32(d + i + 4), Big32(d + i + 8), maxPixels)) return false;
  }
  return true;
}

struct TiffReader {
  const uint8_t* d;
  size_t n;
  bool little;
  // Assembles `bytes` bytes in file order ('I' means little-endian) without bounds checks; callers
  // test with fits first.
  uint64_t U(size_t at, int bytes) const {
    uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) {
      const uint64_t byte = d[at + k];
      v |= little ? byte << (8 * k) : byte << (8 * (bytes - 1 - k));
    }
    return v;
  }
};

// Walks the chain of directories (at most 64) and checks width x length in each.
bool TiffWithin(const uint8_t* d, size_t n, uint64_t maxPixels) {
  if (n < 8) return true;
  const TiffReader r{d, n, d[0] == 'I'};
  // Version 43 marks BigTIFF: first offset of 8 bytes at 8, 8-byte counts, 20-byte entries;
  // classic uses 4 bytes at 4 and 12-byte entries.
  const bool big = r.U(2, 2) == 43;
  if (big && n < 16) return true;
  uint64_t ifd = big ? r.U(8, 8) : r.U(4, 4);
  const size_t countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, offsetBytes = big ? 8 : 4;
  // Written as length <= n - at so that at + length cannot overflow.
  auto fits = [n](uint64_t at, uint64_t length) { return at <= n && length <= n - at; };
  for (int dir = 0; dir < 64 && ifd != 0 && fits(ifd, countBytes); ++dir) {
    const uint64_t count = r.U(ifd, static_cast<int>(countBytes));
    uint64_t width = 0, height = 0;
    for (uint64_t e = 0; e < count && e < 4096; ++e) {
      const uint64_t at = ifd + countBytes + e * entryBytes;
      if (!fits(at, entryBytes)) break;
      const uint64_t tag = r.U(at, 2), type = r.U(at + 2, 2);
      // The value field follows tag, type and count: at+8 in classic TIFF, at+12 in BigTIFF.
      const size_t valueAt = at + 4 + offsetBytes;
      // SHORT, LONG or LONG8 values stand in the entry's own field.
      const uint64_t value = type == 3           ? r.U(valueAt, 2)
                             : type == 4         ? r.U(valueAt, 4)
                             : type == 16 && big ? r.U(valueAt, 8)
                                                 : 0;
      if (tag == 256) width = value;
      if (tag == 257) height = value;
    }
    // A missing width or height stays 0, so the product is 0 and the directory passes.
    if (!Within(width, height, maxPixels)) return false;
    const uint64_t nextAt = ifd + countBytes + count * entryBytes;
    if (count >= 4096 || !fits(nextAt, offsetBytes)) break;
    ifd = r.U(nextAt, static_cast<int>(offsetBytes));
  }
  return true;
}

bool BmpWithin(const uint8_t* d, size_t n, uint64_t maxPixels) {
  if (n < 26) return true;
  auto le32 = [&](size_t at) {
    return int64_t{static_cast<int32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t{d[at + 3]} << 24)};
  };
  const int64_t width = le32(18), height = le32(22);
  // A negative height (top-down rows) counts by its magnitude, e.g. -600 becomes 600.
  const uint64_t w = static_cast<uint64_t>(width < 0 ? -width : width);
  const uint64_t h = static_cast<uint64_t>(height < 0 ? -height : height);
  return w <= 65535 && h <= 65535 && Within(w, h, maxPixels);
}

}  // namespace

std::string WriteTempFile(const uint8_t* data, size_t size, const char* extension) {
  static const std::string base = [] {
    const std::filesystem::path folder =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    // The process id keeps parallel fuzzer processes from sharing files.
    return (folder / ("quilmo_fuzz_" + std::to_string(getpid()))).string();
  }();
  const std::string name = base + extension;
  // Each name is removed when the fuzzer ends normally (at the end of its time or its runs).
  static std::set<std::string>* names = [] {
    static std::set<std::string> created;
    // `created` is constructed before this handler is registered, so it is still alive when the
    // handler runs at exit.
    std::atexit([] {
      for (const std::string& n : created) std::remove(n.c_str());
    });
    return &created;
  }();
  names->insert(name);
  FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) std::abort();
  // A size of 0 writes nothing and leaves an empty file.
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  return name;
}

uint64_t MaxFuzzPixels() {
  static const uint64_t pixels = [] {
    const char* text = std::getenv("QUILMO_FUZZ_MAX_PIXELS");
    // An unset, zero or unparsable value falls back to kMaxFuzzPixels.
    const unsigned long long wanted = text ? std::strtoull(text, nullptr, 10) : 0;
    return wanted > 0 ? static_cast<uint64_t>(wanted) : kMaxFuzzPixels;
  }();
  return pixels;
}

bool DeclaredSizeWithin(const uint8_t* data, size_t size, uint64_t maxPixels) {
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8) return JpegWithin(data, size, maxPixels);
  if (size >= 8 && std::memcmp(data, "\x89PNG", 4) == 0) return PngWithin(data, size, maxPixels);
  // Matches "II" or "MM" by requiring the first two bytes to be equal.
  if (size >= 4 && (data[0] == 'I' || data[0] == 'M') && data[0] == data[1]) return TiffWithin(data, size, maxPixels);
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return BmpWithin(data, size, maxPixels);
  return true;
}

}  // namespace fuzz_support
