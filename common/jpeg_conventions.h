#pragma once
// Conventions that the program's JPEG reader and writer and the engine's own JPEG codec share: the limit
// on progressive scans and the inversion of Adobe CMYK samples. The two decoders do not give the same
// pixels: the program's reader repeats each chroma sample of a subsampled file (no fancy upsampling, no
// block smoothing), while the engine's codec keeps the library's defaults, which upsample chroma
// smoothly (and smooth the blocks of a progressive file whose later scans are missing). Colour edges of
// a 4:2:0 photo differ between the paths by up to a few tens of levels; grey files and 4:4:4 files
// decode alike.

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
