#pragma once
// Pieces the fuzz targets share: a temporary file for the readers that take a file name, and a look
// at the image size that a file declares, so that a target can skip inputs whose pixel buffers would
// only make the fuzzer slow (the readers' own size limits are tested by the regression suite).

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_support {

// Largest image a target decodes: 4 megapixels keep one run well below the fuzzer's memory limit.
constexpr uint64_t kMaxFuzzPixels = uint64_t{1} << 22;

// Writes the bytes to one file per process (in /dev/shm when it exists) with the given extension
// and returns its name; the same name is reused by every run of the process.
std::string WriteTempFile(const uint8_t* data, size_t size, const char* extension);

// The largest image a target decodes: kMaxFuzzPixels, or the number in QUILMO_FUZZ_MAX_PIXELS. A
// target given larger sizes runs under a memory limit of the sanitizer's allocator (scripts/fuzz.sh),
// so that the readers meet allocations that fail.
uint64_t MaxFuzzPixels();

// False when the data is a JPEG, PNG, TIFF or BMP whose header declares more than `maxPixels`
// pixels (or a side above 65535 for BMP); true for everything else, the malformed included.
bool DeclaredSizeWithin(const uint8_t* data, size_t size, uint64_t maxPixels = MaxFuzzPixels());

}  // namespace fuzz_support
