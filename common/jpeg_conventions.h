#pragma once
// Conventions that the program's JPEG reader and writer and the engine's own JPEG codec share, so that
// a file gives the same record (and a record the same file) on both paths.

#include <cstddef>
#include <cstdint>

// A progressive file may hold any number of scans, and each one makes the decoder pass over the
// whole coefficient buffer: a small file whose last scan repeats thousands of times would keep it
// busy for minutes. Real files have a few dozen at most; a file with more scans than this is refused.
constexpr int kMaxJpegScans = 500;

// CMYK JPEG files that carry an Adobe APP14 marker store every sample inverted (255 = no ink), as the
// print tools that write them do and as every reader of such files expects. Records always hold plain
// CMYK (0 = no ink), so the samples are inverted at the file boundary: on reading a file that has the
// marker, and on writing, where the library always writes the marker for CMYK.
inline void InvertSamples(uint8_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(255 - samples[i]);
}
