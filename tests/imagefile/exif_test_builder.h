#pragma once
// Builds small TIFF structures (and EXIF APP1 payloads around them) for the parser tests, in either
// byte order: a list of IFDs, each a list of fields; values of more than 4 bytes go to a data area
// behind the IFDs, and a field can point at another IFD (Exif / Interoperability pointers, next links).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace exif_test {

struct Field {
  uint16_t tag = 0;
  uint16_t format = 0;
  uint32_t count = 0;
  std::string data;            // the value bytes, already in the builder's byte order
  int linkIfd = -1;            // >= 0: the value is the offset of that IFD
  bool rawValueField = false;  // the value field holds `rawValue` as is (no data area)
  uint32_t rawValue = 0;
};

struct Ifd {
  std::vector<Field> fields;
  int nextIfd = -1;      // >= 0: the next-IFD link points at that IFD
  bool rawNext = false;  // the next-IFD link holds `rawNextValue` as is
  uint32_t rawNextValue = 0;
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian) : bigEndian_(bigEndian) {}

  std::string U16(uint32_t v) const { return Bytes(v, 2); }
  std::string U32(uint32_t v) const { return Bytes(v, 4); }

  Field Short(uint16_t tag, uint16_t v) const { return {tag, 3, 1, U16(v)}; }
  Field SShort(uint16_t tag, int16_t v) const { return {tag, 8, 1, U16(static_cast<uint16_t>(v))}; }
  Field Long(uint16_t tag, uint32_t v) const { return {tag, 4, 1, U32(v)}; }
  Field SLong(uint16_t tag, int32_t v) const { return {tag, 9, 1, U32(static_cast<uint32_t>(v))}; }
  Field Byte(uint16_t tag, uint8_t v) const { return {tag, 1, 1, std::string(1, static_cast<char>(v))}; }
  Field SByte(uint16_t tag, int8_t v) const { return {tag, 6, 1, std::string(1, static_cast<char>(v))}; }
  Field Rational(uint16_t tag, uint32_t num, uint32_t den) const { return {tag, 5, 1, U32(num) + U32(den)}; }
  Field SRational(uint16_t tag, int32_t num, int32_t den) const {
    return {tag, 10, 1, U32(static_cast<uint32_t>(num)) + U32(static_cast<uint32_t>(den))};
  }
  Field Float(uint16_t tag, float v) const {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return {tag, 11, 1, U32(bits)};
  }
  Field Double(uint16_t tag, double v) const {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    const uint32_t high = static_cast<uint32_t>(bits >> 32), low = static_cast<uint32_t>(bits);
    return {tag, 12, 1, bigEndian_ ? U32(high) + U32(low) : U32(low) + U32(high)};
  }
  // ASCII with its terminating zero counted.
  Field Ascii(uint16_t tag, const std::string& text) const {
    return {tag, 2, static_cast<uint32_t>(text.size() + 1), text + std::string(1, '\0')};
  }
  Field Undefined(uint16_t tag, const std::string& bytes) const {
    return {tag, 7, static_cast<uint32_t>(bytes.size()), bytes};
  }
  Field Pointer(uint16_t tag, int ifd) const {
    Field f{tag, 4, 1, ""};
    f.linkIfd = ifd;
    return f;
  }
  Field Raw(uint16_t tag, uint16_t format, uint32_t count, uint32_t valueField) const {
    Field f{tag, format, count, ""};
    f.rawValueField = true;
    f.rawValue = valueField;
    return f;
  }

  // Bytes left free between the header and IFD0 (so that IFD0 lies beyond offset 8).
  uint32_t padAfterHeader = 0;

  // The TIFF structure: header, the IFDs in order (IFD 0 first), then the data area, then `tail`.
  std::string Build(const std::vector<Ifd>& ifds, const std::string& tail = "") const {
    std::vector<uint32_t> ifdOffsets;
    uint32_t offset = 8 + padAfterHeader;
    for (const Ifd& ifd : ifds) {
      ifdOffsets.push_back(offset);
      offset += 2 + 12 * static_cast<uint32_t>(ifd.fields.size()) + 4;
    }
    std::string out = std::string(bigEndian_ ? "MM" : "II") + U16(42) +
                      U32(ifdOffsets.empty() ? 0 : 8 + padAfterHeader) + std::string(padAfterHeader, '\0');
    std::string data;
    uint32_t dataOffset = offset;
    for (size_t i = 0; i < ifds.size(); ++i) {
      const Ifd& ifd = ifds[i];
      out += U16(static_cast<uint32_t>(ifd.fields.size()));
      for (const Field& f : ifd.fields) {
        out += U16(f.tag) + U16(f.format) + U32(f.count);
        if (f.linkIfd >= 0) {
          out += U32(ifdOffsets[f.linkIfd]);
        } else if (f.rawValueField) {
          out += U32(f.rawValue);
        } else if (f.data.size() <= 4) {
          out += f.data + std::string(4 - f.data.size(), '\0');
        } else {
          out += U32(dataOffset + static_cast<uint32_t>(data.size()));
          data += f.data;
          if (data.size() % 2) data += '\0';
        }
      }
      if (ifd.rawNext) {
        out += U32(ifd.rawNextValue);
      } else {
        out += U32(ifd.nextIfd >= 0 ? ifdOffsets[ifd.nextIfd] : 0);
      }
    }
    return out + data + tail;
  }

  // An APP1 payload: "Exif\0\0" and the TIFF structure.
  std::string Segment(const std::vector<Ifd>& ifds, const std::string& tail = "") const {
    return std::string("Exif\0\0", 6) + Build(ifds, tail);
  }

 private:
  std::string Bytes(uint32_t v, int n) const {
    std::string s(n, '\0');
    for (int i = 0; i < n; ++i) {
      const int shift = bigEndian_ ? 8 * (n - 1 - i) : 8 * i;
      s[i] = static_cast<char>((v >> shift) & 0xFF);
    }
    return s;
  }
  bool bigEndian_;
};

// A hostile APP1 payload (little-endian): `directories` IFDs of `entriesPerIfd` entries each, every one
// 12 bytes after the one before, so that they overlap and the same bytes are read as entries again
// and again. IFD k lies at offset 8 + 12 k: its count is the last two value bytes of the entry before
// it, and its next link, the tag and format of the entry behind its last one, points at IFD k + 1.
// One 64 KB segment so yields millions of entries unless the parser bounds its work.
inline std::string OverlappingIfdSegment(uint32_t entriesPerIfd, uint32_t directories) {
  const TiffBuilder b(false);
  const uint32_t count = entriesPerIfd;
  std::string out = std::string("Exif\0\0", 6) + "II" + b.U16(42) + b.U32(8) + b.U16(count);
  for (uint32_t j = 0; j < count + directories; ++j) {
    // The first `count` entries are ordinary SHORTs; the ones behind them double as next links.
    const uint32_t tagAndFormat = j < count ? 0xFFF0u | (3u << 16) : 20 + 12 * (j - count);
    out += b.U32(tagAndFormat) + b.U32(1) + b.U16(0) + b.U16(count);
  }
  return out + b.U32(0);
}

inline const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
inline uint32_t Length(const std::string& s) { return static_cast<uint32_t>(s.size()); }

}  // namespace exif_test
