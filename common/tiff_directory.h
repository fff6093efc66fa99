#pragma once
// The walk over a TIFF structure's directories that all its readers share: the program's EXIF parser,
// the JPEG writer's cut of an EXIF thumbnail, the engine decoders' EXIF values and the look at a TIFF
// file's stored Photometric. The header names the byte order ("II" little-endian, "MM" big-endian),
// every number is read in that order byte by byte, and a directory (its entry count, its entries of
// tag, type, count and value field, the link to the next directory) is read only where it lies whole
// inside the bytes that hold it. Which directories a reader follows, and what it takes from their
// entries, stays with the reader.

#include <cstdint>

// Numbers in a structure's byte order, assembled byte by byte: no unaligned or type-punned loads.
constexpr uint16_t TiffLoad16(const uint8_t* p, bool bigEndian) {
  return static_cast<uint16_t>(bigEndian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
}

constexpr uint32_t TiffLoad32(const uint8_t* p, bool bigEndian) {
  const uint32_t first = TiffLoad16(p, bigEndian);
  const uint32_t second = TiffLoad16(p + 2, bigEndian);
  return bigEndian ? (first << 16) | second : (second << 16) | first;
}

constexpr uint64_t TiffLoad64(const uint8_t* p, bool bigEndian) {
  const uint64_t first = TiffLoad32(p, bigEndian);
  const uint64_t second = TiffLoad32(p + 4, bigEndian);
  return bigEndian ? (first << 32) | second : (second << 32) | first;
}

constexpr uint64_t kTiffHeaderSize = 8;  // byte-order mark, 42, offset of the first directory
constexpr uint16_t kTiffMagic = 42;      // classic TIFF; BigTIFF has 43

// What a structure's 8-byte header says.
struct TiffHeader {
  bool bigEndian = false;
  bool classic = false;         // the number after the mark is 42
  uint32_t firstDirectory = 0;  // IFD0's offset, counted from the header
};

// The header at the start of `size` bytes; false when they are fewer than a header or do not start
// with a byte-order mark.
constexpr bool ReadTiffHeader(const uint8_t* data, uint64_t size, TiffHeader* header) {
  if (size < kTiffHeaderSize) return false;
  if (data[0] == 'I' && data[1] == 'I') {
    header->bigEndian = false;
  } else if (data[0] == 'M' && data[1] == 'M') {
    header->bigEndian = true;
  } else {
    return false;
  }
  header->classic = TiffLoad16(data + 2, header->bigEndian) == kTiffMagic;
  header->firstDirectory = TiffLoad32(data + 4, header->bigEndian);
  return true;
}

// Where a directory of classic TIFF and one of BigTIFF differ: the size of its entry count, of each
// entry, and of the words in an entry behind its tag and type (the value count and the value field)
// and behind its last entry (the link to the next directory).
struct TiffDirectoryLayout {
  uint64_t countSize;
  uint64_t entrySize;
  uint64_t wordSize;
};
constexpr TiffDirectoryLayout kClassicTiffLayout{2, 12, 4};
constexpr TiffDirectoryLayout kBigTiffLayout{8, 20, 8};

// The entry count of a directory whose count field (layout.countSize bytes, all readable) is at `bytes`.
constexpr uint64_t TiffEntryCount(const uint8_t* bytes, bool bigEndian, const TiffDirectoryLayout& layout) {
  return layout.countSize == 2 ? TiffLoad16(bytes, bigEndian) : TiffLoad64(bytes, bigEndian);
}

// One directory entry. Its value field (4 bytes, 8 in BigTIFF) holds the value itself when it fits,
// else the value's offset; its first bytes are read in the structure's order through the helpers.
struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  const uint8_t* field = nullptr;
  bool bigEndian = false;
  uint16_t Field16() const { return TiffLoad16(field, bigEndian); }
  uint32_t Field32() const { return TiffLoad32(field, bigEndian); }
};

// The entry whose bytes (layout.entrySize of them, all readable) start at `record`.
inline TiffEntry TiffEntryAt(const uint8_t* record, bool bigEndian, const TiffDirectoryLayout& layout) {
  TiffEntry entry;
  entry.tag = TiffLoad16(record, bigEndian);
  entry.type = TiffLoad16(record + 2, bigEndian);
  entry.count = layout.wordSize == 4 ? TiffLoad32(record + 4, bigEndian) : TiffLoad64(record + 4, bigEndian);
  entry.field = record + 4 + layout.wordSize;
  entry.bigEndian = bigEndian;
  return entry;
}

// A directory of a classic TIFF structure: where it starts and how many entries its 2-byte count
// names. The entries follow the count; the 4-byte link to the next directory follows the last entry.
struct TiffDirectory {
  uint64_t at = 0;
  uint32_t count = 0;
  uint64_t EntryAt(uint32_t index) const {
    return at + kClassicTiffLayout.countSize + kClassicTiffLayout.entrySize * index;
  }
  uint64_t LinkAt() const { return EntryAt(count); }
};

// The bytes of a classic TIFF structure in memory (an EXIF block, a private directory), offsets
// counted from their start. Every read is checked against their end: a read that would pass it
// fails and gives nothing.
class TiffBlock {
 public:
  TiffBlock(const uint8_t* data, uint64_t size, bool bigEndian) : data_(data), size_(size), bigEndian_(bigEndian) {}

  const uint8_t* Data() const { return data_; }
  uint64_t Size() const { return size_; }
  bool BigEndian() const { return bigEndian_; }
  bool Fits(uint64_t at, uint64_t count) const { return at <= size_ && count <= size_ - at; }

  bool Read16(uint64_t at, uint16_t* value) const {
    if (!Fits(at, 2)) return false;
    *value = TiffLoad16(data_ + at, bigEndian_);
    return true;
  }
  bool Read32(uint64_t at, uint32_t* value) const {
    if (!Fits(at, 4)) return false;
    *value = TiffLoad32(data_ + at, bigEndian_);
    return true;
  }

  // The directory at `at`; false when its entry count does not fit.
  bool ReadDirectory(uint64_t at, TiffDirectory* directory) const {
    uint16_t count = 0;
    if (!Read16(at, &count)) return false;
    directory->at = at;
    directory->count = count;
    return true;
  }
  // True when every entry the directory counts lies inside the block.
  bool HoldsEntries(const TiffDirectory& directory) const { return directory.LinkAt() <= size_; }
  // The entry `index` of the directory; false when it does not lie whole inside the block.
  bool ReadEntry(const TiffDirectory& directory, uint32_t index, TiffEntry* entry) const {
    const uint64_t at = directory.EntryAt(index);
    if (!Fits(at, kClassicTiffLayout.entrySize)) return false;
    *entry = TiffEntryAt(data_ + at, bigEndian_, kClassicTiffLayout);
    return true;
  }
  // The offset of the next directory (0: none); false when the link does not fit.
  bool ReadLink(const TiffDirectory& directory, uint32_t* next) const { return Read32(directory.LinkAt(), next); }

 private:
  const uint8_t* data_;
  uint64_t size_;
  bool bigEndian_;
};
