#pragma once
// The orientation of a photograph (EXIF and TIFF tag 0x0112), which the program's writers and the
// engine's encoders carry from the source into every output that can hold it. Pixels are never turned:
// a camera stores them as the sensor saw them and names the turn a viewer applies, so an output that
// lost the value would show the picture on its side.
//
// Values: 1 the stored rows as they are, 2 to 8 the mirrorings and quarter turns of TIFF 6.0; a record
// holds kUnsetShort when its file named none.

#include <array>
#include <cstddef>
#include <cstdint>

constexpr uint16_t kExifTagOrientation = 0x0112;

// True for a value that asks a viewer to mirror or turn the picture. Writers store nothing new for
// the others (1 asks for nothing, and unset or unknown values are no orientation), so a file without
// one is written as before.
inline bool IsOrientationToWrite(int orientation) { return orientation >= 2 && orientation <= 8; }

// The smallest EXIF block that carries an orientation: a big-endian TIFF header and IFD0 holding the
// one Orientation entry (SHORT, count 1). A PNG holds it as its eXIf chunk; a JPEG in an APP1 segment
// behind the "Exif\0\0" identifier (OrientationExifSegment).
constexpr size_t kOrientationExifSize = 26;
inline std::array<uint8_t, kOrientationExifSize> OrientationExif(uint16_t orientation) {
  const auto high = static_cast<uint8_t>(orientation >> 8);
  const auto low = static_cast<uint8_t>(orientation & 0xFF);
  return {'M',  'M',  0, 42,              // header: big-endian, 42
          0,    0,    0, 8,               // IFD0 at offset 8
          0,    1,                        // one entry
          0x01, 0x12, 0, 3,  0, 0, 0, 1,  // Orientation, SHORT, count 1
          high, low,  0, 0,               // the value, left-justified in the value field
          0,    0,    0, 0};              // no next IFD
}

constexpr size_t kOrientationExifSegmentSize = 6 + kOrientationExifSize;
inline std::array<uint8_t, kOrientationExifSegmentSize> OrientationExifSegment(uint16_t orientation) {
  std::array<uint8_t, kOrientationExifSegmentSize> segment{'E', 'x', 'i', 'f', 0, 0};
  const std::array<uint8_t, kOrientationExifSize> exif = OrientationExif(orientation);
  for (size_t i = 0; i < exif.size(); ++i) segment[6 + i] = exif[i];
  return segment;
}
