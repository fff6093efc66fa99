#pragma once
// The EXIF / TIFF-IFD parser: the image file directories of one or more APP1 segments become one list
// of tag entries, read back through typed getters. The parser never copies segment bytes: entries point
// into the caller's segments, which must stay alive (and unchanged) until the next Reset.

#include <cstddef>
#include <cstdint>

struct TiffDirectory;

// Field types as numbered by TIFF 6.0.
enum ExifFormat : uint32_t {
  kExifByte = 1,
  kExifAscii = 2,
  kExifShort = 3,
  kExifLong = 4,
  kExifRational = 5,
  kExifSByte = 6,
  kExifUndefined = 7,
  kExifSShort = 8,
  kExifSLong = 9,
  kExifSRational = 10,
  kExifFloat = 11,
  kExifDouble = 12,
};
constexpr uint32_t kExifMaxFormat = 12;

// Byte orders of a TIFF structure.
enum ExifByteOrder : int32_t { kExifOrderUnknown = 0, kExifLittleEndian = 1, kExifBigEndian = 2 };

// Result codes of the getters and converters.
constexpr int kExifOk = 0;
constexpr int kExifNotConvertible = -100;  // the entry's format does not convert to the asked type
constexpr int kExifAbsent = -1000;         // no entry carries the tag, or the newest one has no value

// Element size of each format, indexed 0 to 12 (0 is no TIFF type).
extern const int32_t bytesPerFormat[kExifMaxFormat + 1];

// Tags the parser treats specially.
constexpr uint16_t kExifTagExifIfd = 0x8769;
constexpr uint16_t kExifTagInteropIfd = 0xA005;
constexpr uint16_t kExifTagThumbnailOffset = 0x0201;
constexpr uint16_t kExifTagThumbnailLength = 0x0202;

// One parsed IFD entry.
struct ExifEntry {
  uint32_t format = 0;
  uint16_t tag = 0;
  // Byte order of the segment the entry was found in: every value is read in its own segment's order.
  uint8_t byteOrder = kExifLittleEndian;
  // True for the entries of IFD1 and the directories chained after it (the thumbnail's): they answer
  // only the thumbnail-position look-ups, so that the main image's values always win.
  bool inThumbnailChain = false;
  // First value byte: the entry's own 4-byte field when size <= 4, else inside the segment. Null: no value.
  const uint8_t* pValue = nullptr;
  uint32_t size = 0;  // bytesPerFormat[format] x component count
  // The TIFF header of the entry's segment and the bytes available from it (for private directories
  // stored inside a value, whose offsets count from there).
  const uint8_t* pBase = nullptr;
  uint32_t baseLength = 0;
  ExifEntry* pNext = nullptr;  // the next older entry of the list
};

// A block of the entry pool.
struct ExifEntryBlock {
  static constexpr uint32_t kEntries = 64;
  ExifEntry entries[kEntries];
  uint32_t used = 0;
  ExifEntryBlock* pNext = nullptr;
};

class ExifParser {
 public:
  // The work one file may cost, counted from one Reset to the next over all its segments: entries
  // taken from the pool and directories visited. A hostile file can chain hundreds of overlapping
  // directories in every 64 KB segment and repeat such segments without end; genuine EXIF data stays
  // far below both. Once either is spent, further directories and entries are not read (the entries
  // already read stay and are found by the getters).
  static constexpr uint32_t kMaxEntriesPerFile = 65536;
  static constexpr uint32_t kMaxIfdsPerFile = 4096;
  // Pool blocks (after firstBlock) that Reset keeps for the next file; the rest are released, so that
  // a file that needed many does not hold their memory any longer.
  static constexpr uint32_t kBlocksKeptByReset = 16;

  ExifParser();
  ~ExifParser();
  ExifParser(const ExifParser&) = delete;
  ExifParser& operator=(const ExifParser&) = delete;

  // Empties the entries for the segments of a new file and renews the file's work budget; up to
  // kBlocksKeptByReset of the pool's blocks are kept for reuse, the others released.
  void Reset();

  // The payload of one APP1 segment (after the length field). 0: parsed, or not an EXIF segment;
  // -1: malformed header or a fault in its directories (entries read before the fault stay).
  int ParseExifSegment(const uint8_t* data, uint32_t length);
  // The same for bare TIFF data (byte-order mark at byte 0).
  int ParseTiffData(const uint8_t* data, uint32_t length);
  // Parses the IFD at `ifd`, its sub-IFDs and its chain of next IFDs; `length` counts the bytes from
  // `base` (the TIFF header) to the end of the segment. Uses the parser's current byte order.
  bool ParseIfd(const uint8_t* ifd, const uint8_t* base, uint32_t length);
  // Reads a private directory stored inside an entry's value (always little-endian) into a list of
  // its own. 0, or -100 when the entry has no value or the directory does not fit in it.
  int ParseIfdBlob(const ExifEntry* entry, ExifEntry** list);

  // A free entry from the pool, in constant time; null only when no memory for a further block can
  // be had. The budget is the callers' business.
  ExifEntry* AllocEntry();
  // True when the file's budget of entries or directories is spent.
  bool BudgetSpent() const { return entriesLeft_ == 0 || ifdsLeft_ == 0; }

  const ExifEntry* FindTag(uint16_t tag) const;
  static const ExifEntry* FindTagInList(const ExifEntry* list, uint16_t tag);

  // Getters: 0, -100 (does not convert) or -1000 (absent); the output is written only on 0.
  int GetTagUInt8(uint16_t tag, uint8_t* out) const;
  int GetTagInt8(uint16_t tag, int8_t* out) const;
  int GetTagInt16(uint16_t tag, int16_t* out) const;
  int GetTagUInt16(uint16_t tag, uint16_t* out) const;
  int GetTagInt32(uint16_t tag, int32_t* out) const;
  int GetTagUInt32(uint16_t tag, uint32_t* out) const;
  int GetTagFloat(uint16_t tag, float* out) const;
  int GetTagDouble(uint16_t tag, double* out) const;
  // The text is the entry's bytes inside the segment; it need not end with a zero byte, so a reader
  // goes no further than *length bytes (when length is given).
  int GetTagString(uint16_t tag, const char** out, uint32_t* length = nullptr) const;
  int GetTagRaw(uint16_t tag, const uint8_t** value, uint32_t* size) const;

  static int EntryToUInt8(const ExifEntry* entry, uint8_t* out);
  static int EntryToInt8(const ExifEntry* entry, int8_t* out);
  static int EntryToInt16(const ExifEntry* entry, int16_t* out);
  static int EntryToUInt16(const ExifEntry* entry, uint16_t* out);
  static int EntryToInt32(const ExifEntry* entry, int32_t* out);
  static int EntryToUInt32(const ExifEntry* entry, uint32_t* out);
  static int EntryToFloat(const ExifEntry* entry, float* out);
  static int EntryToDouble(const ExifEntry* entry, double* out);
  static int EntryToString(const ExifEntry* entry, const char** out, uint32_t* length = nullptr);
  static int EntryToRaw(const ExifEntry* entry, const uint8_t** value, uint32_t* size);
  // The first component of a numeric value as a double: 0 or -100.
  static int EntryToNumber(const ExifEntry* entry, double* out);

  // Numbers in the parser's current byte order.
  uint16_t Get16(const uint8_t* p) const;
  uint32_t Get32(const uint8_t* p) const;
  uint32_t GetU32(const uint8_t* p) const;
  uint16_t Read16(const uint8_t*& cursor) const;
  uint32_t Read32(const uint8_t*& cursor) const;
  uint32_t ReadU32(const uint8_t*& cursor) const;

  // The first pool block; further blocks are heap-allocated and chained from firstBlock.pNext, in the
  // order in which they were first needed.
  ExifEntryBlock firstBlock;
  // Byte order of the last segment whose prefix matched (0 when its mark was not recognised).
  int32_t byteOrder = kExifOrderUnknown;
  // Start and length of the last segment whose prefix matched (of the last data for ParseTiffData).
  const uint8_t* pSegment = nullptr;
  uint32_t segmentLength = 0;
  // Head of the entry list, newest entry first.
  ExifEntry* pEntries = nullptr;

 private:
  struct Walk;
  // The block that hands out the next entry: every block before it in the chain is full, every block
  // after it empty.
  ExifEntryBlock* pCurrentBlock_ = &firstBlock;
  uint32_t entriesLeft_ = kMaxEntriesPerFile;
  uint32_t ifdsLeft_ = kMaxIfdsPerFile;

  int ParseTiffHeader(const uint8_t* base, uint32_t length);
  bool ParseIfdChain(uint32_t ifdOffset, Walk& walk, bool thumbnailChain, bool topLevel);
  bool ParseIfdEntries(const TiffDirectory& ifd, Walk& walk, bool thumbnailChain);
};
