#pragma once
// The EXIF / TIFF-IFD parser: entries of one or more APP1 segments, read through typed getters.
// (Interface placeholder: the parser itself lives in exif_parser.cpp.)

#include <cstdint>

class ExifParser {
 public:
  ExifParser();
  ~ExifParser();
  ExifParser(const ExifParser&) = delete;
  ExifParser& operator=(const ExifParser&) = delete;

  // Empties the entries for the segments of a new file.
  void Reset();
};
