#pragma once
// Camera metadata into ImageInfo: the EXIF camera values, the EXIF resolution, the product marker and
// the thumbnail position of a JPEG file (from the markers libjpeg saved), and the camera values of a
// TIFF file (through libtiff). ImgfileIO's ReadExifInfo_IJG, GetTiffTag and ReadExifInfo_TIFF are thin
// wrappers around these functions, which need no ImgfileIO state of their own.

#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "engine/engine_records.h"
#include "imagefile/exif_parser.h"

struct tiff;
typedef struct tiff TIFF;

// Parses every saved APP1 marker of `markers` (in file order) into `parser`.
void ParseJpegExif(ExifParser& parser, jpeg_saved_marker_ptr markers);
// The EXIF thumbnail's offset (from the TIFF header of its segment) and length, 0 when absent.
void ReadThumbnailPosition(const ExifParser& parser, uint32_t* thumbnailOffset, uint32_t* thumbnailLength);

// Parses every saved APP1 marker of `markers` (in file order) into `parser` and fills `info`; the
// thumbnail position of the EXIF data goes to *thumbnailOffset and *thumbnailLength (0 when absent).
// The caller has reset `parser` before the file's markers were saved.
void ReadJpegCameraInfo(ExifParser& parser, jpeg_saved_marker_ptr markers, ImageInfo* info, uint32_t* thumbnailOffset,
                        uint32_t* thumbnailLength);

// Reads one tag of the current libtiff directory into `out` as a value of TIFF field type `type`
// (2 ASCII: a text of at most outCapacity bytes with its zero, cut when longer; 3 SHORT: int16_t;
// 4 LONG: uint32_t; 5, 10, 11, 12: float). 1 when the value was read, else 0.
int ReadTiffTag(TIFF* tif, uint32_t tag, int type, void* out, size_t outCapacity = 0);

// Orientation and the marker of the main directory, then the camera values of the EXIF directory
// (which stays the current directory).
void ReadTiffCameraInfo(ImageInfo* info, TIFF* tif);
