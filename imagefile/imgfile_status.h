#pragma once

#include <cstdint>

// Status codes of every load, save, allocation and conversion routine.
enum ImgfileStatus : int32_t {
  kImgOk = 0,
  kImgEngineCodecFailed = -1,      // the engine's codecs failed, or a loaded image cannot be adapted
  kImgFileNotFound = -3,           // the file's status cannot be queried
  kImgFileEmpty = -4,              // the file holds 0 bytes
  kImgSourceOpenFailed = -5,       // the source image file cannot be opened
  kImgDestOpenFailed = -6,         // the destination file cannot be opened or created
  kImgProfileReadFailed = -7,      // the output ICC profile file cannot be read
  kImgMemory = -8,                 // allocation failed, invalid size, or conversion refused
  kImgJpegHeader = -9,             // the JPEG header cannot be read
  kImgJpegStart = -10,             // no JPEG signature, or decompression cannot start
  kImgJpegColorSpace = -11,        // unsupported JPEG output colour space
  kImgJpegRead = -12,              // row group too tall, or a failure caught while reading a JPEG
  kImgTiffKind = -13,              // TIFF photometric / samples / bits combination not accepted
  kImgTiffRead = -14,              // any other TIFF read failure
  kImgPngRead = -15,               // a PNG read failure
  kImgPngWrite = -18,              // a PNG write failure
  kImgNeedsPixelInterleaved = -19  // needs pixel-interleaved layout
};
