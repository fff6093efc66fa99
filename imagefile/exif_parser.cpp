/*
 * Parses EXIF data (an APP1 segment) or a whole TIFF header into a list of ExifEntry records, then
 * looks tags up and converts their values. ParseExifSegment and ParseTiffData read the header, and
 * ParseIfdChain walks each IFD chain, recursing into the EXIF and Interop sub-IFDs. Every entry
 * comes from the parser's ExifEntryBlock chain and is pushed onto the head of pEntries; each value
 * points into the parsed bytes or into the entry's 4-byte field. A file-wide budget of entries and
 * IFDs bounds the work, and Reset restores it and recycles the blocks, so Reset is needed before
 * each new file. FindTag and the GetTag and EntryTo families then read values by TIFF field type,
 * with lossy narrowing where the types differ.
 */
#include "imagefile/exif_parser.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "common/tiff_directory.h"

// Element size in bytes per TIFF field type, indexed by type 0 to kExifMaxFormat; for example a
// RATIONAL (5) count of 3 takes 24 bytes and so lives at an offset, not in the 4-byte field.
const int32_t bytesPerFormat[kExifMaxFormat + 1] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

namespace {

// Directories of one segment that the loop guard remembers; a segment with more is cut there (the
// file's budget in ExifParser bounds the whole file).
constexpr uint32_t kMaxIfdsPerSegment = 256;

// Only the first five of these bytes are checked (four letters and a zero); the sixth is skipped
// unchecked.
constexpr uint32_t kExifPrefixSize = 6;  // "Exif\0" and one more byte

// Numbers in a segment's byte order; an order that is not big-endian reads as little-endian.
uint16_t Load16(const uint8_t* p, int32_t order) { return TiffLoad16(p, order == kExifBigEndian); }
uint32_t Load32(const uint8_t* p, int32_t order) { return TiffLoad32(p, order == kExifBigEndian); }
uint64_t Load64(const uint8_t* p, int32_t order) { return TiffLoad64(p, order == kExifBigEndian); }

// The memcpy gives the float with these bits exactly, with no numeric conversion.
float BitsToFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double BitsToDouble(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Truncation toward zero; a number outside the range (or not a number) becomes the range's minimum.
int32_t TruncateToInt32(double value) {
  // The bounds are exclusive just past the int32 range, so -2147483648.9 still truncates to the
  // minimum; NaN fails both comparisons. Examples: 3.9 gives 3, -3.9 gives -3, 3e9 gives
  // INT32_MIN.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int64_t TruncateToInt64(double value) {
  // Both bounds are exact powers of two, so the lower one is inclusive and the upper one
  // exclusive; NaN falls to the minimum.
  if (!(value >= -0x1p63 && value < 0x1p63)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// Round to the nearest float; magnitudes beyond the float range become infinities.
float NarrowToFloat(double value) {
  // Checked before the cast, because converting a finite double outside float range is undefined
  // in C++; infinities and NaN pass through the cast unchanged.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
    return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// These two tags are the only ones that FindTagInList accepts from the thumbnail chain.
bool IsThumbnailPositionTag(uint16_t tag) { return tag == kExifTagThumbnailOffset || tag == kExifTagThumbnailLength; }

// An entry whose value did not fit its segment keeps a null pValue and reads as absent.
bool HasValue(const ExifEntry* entry) { return entry != nullptr && entry->pValue != nullptr; }

// The entry's first element is fully available: values of up to 4 bytes always have the 4-byte field.
bool FirstElementAvailable(const ExifEntry* entry) {
  // Unknown types have no element size. For a RATIONAL (8 bytes) with count 0, size is 0, so the
  // function returns false. A SHORT with count 0 still passes, because it points at the entry's
  // 4-byte field.
  if (entry->format > kExifMaxFormat) return false;
  const uint32_t elementSize = static_cast<uint32_t>(bytesPerFormat[entry->format]);
  return elementSize <= 4 || entry->size >= elementSize;
}

}  // namespace

// The state of one segment's walk: its bytes and byte order, the IFDs already visited (the loop
// guard), and the file's budget, which the walk spends.
struct ExifParser::Walk {
  // The budgets are references to the parser's counters, so every walk over every segment of a
  // file spends the same budget.
  Walk(const uint8_t* base, uint32_t length, int32_t walkOrder, uint32_t& fileEntriesLeft, uint32_t& fileIfdsLeft)
      : block(base, length, walkOrder == kExifBigEndian),
        order(walkOrder),
        entriesLeft(fileEntriesLeft),
        ifdsLeft(fileIfdsLeft) {}
  TiffBlock block;  // from the TIFF header to the end of the segment
  int32_t order;    // as the parser had it, kept in every entry
  uint32_t& entriesLeft;
  uint32_t& ifdsLeft;
  // Offsets of the IFDs visited in this walk, searched linearly; at most 256.
  uint32_t visited[kMaxIfdsPerSegment];
  uint32_t visitedCount = 0;
  // Set on allocation failure; it aborts the whole walk, whereas other faults only make the
  // current chain return false.
  bool outOfMemory = false;

  bool Seen(uint32_t offset) const {
    for (uint32_t i = 0; i < visitedCount; ++i) {
      if (visited[i] == offset) return true;
    }
    return false;
  }
  // Records an IFD about to be parsed; false when it was seen already or a budget is spent.
  bool Visit(uint32_t offset) {
    // The budget and capacity checks come first, so ifdsLeft drops only for an IFD that will
    // actually be parsed.
    if (ifdsLeft == 0 || visitedCount == kMaxIfdsPerSegment || Seen(offset)) return false;
    --ifdsLeft;
    visited[visitedCount++] = offset;
    return true;
  }
};

ExifParser::ExifParser() = default;

// firstBlock is a member, so only the blocks chained behind it are deleted.
ExifParser::~ExifParser() {
  ExifEntryBlock* block = firstBlock.pNext;
  while (block != nullptr) {
    ExifEntryBlock* next = block->pNext;
    delete block;
    block = next;
  }
}

// Keeps firstBlock plus up to kBlocksKeptByReset chained blocks, emptied for reuse, and deletes
// the rest. Every entry handed out before the reset becomes invalid, since its block is rewritten.
void ExifParser::Reset() {
  ExifEntryBlock* last = &firstBlock;  // the last block kept
  last->used = 0;
  for (uint32_t kept = 0; kept < kBlocksKeptByReset && last->pNext != nullptr; ++kept) {
    last = last->pNext;
    last->used = 0;
  }
  ExifEntryBlock* surplus = last->pNext;
  last->pNext = nullptr;
  while (surplus != nullptr) {
    ExifEntryBlock* next = surplus->pNext;
    delete surplus;
    surplus = next;
  }
  pCurrentBlock_ = &firstBlock;
  pEntries = nullptr;
  entriesLeft_ = kMaxEntriesPerFile;
  ifdsLeft_ = kMaxIfdsPerFile;
}

// Hands out the next slot of the current block. A full block moves on to a kept block or a newly
// allocated one; a null return is what sets outOfMemory in the walk.
ExifEntry* ExifParser::AllocEntry() {
  ExifEntryBlock* block = pCurrentBlock_;
  if (block->used == ExifEntryBlock::kEntries) {
    if (block->pNext == nullptr) {
      block->pNext = new (std::nothrow) ExifEntryBlock;
      if (block->pNext == nullptr) return nullptr;
    }
    block = block->pNext;  // empty: blocks behind the current one are never handed out from
    pCurrentBlock_ = block;
  }
  return &block->entries[block->used++];
}

uint16_t ExifParser::Get16(const uint8_t* p) const { return Load16(p, byteOrder); }
uint32_t ExifParser::Get32(const uint8_t* p) const { return Load32(p, byteOrder); }
uint32_t ExifParser::GetU32(const uint8_t* p) const { return Load32(p, byteOrder); }

// Reads in the parser's byte order and advances the cursor past the value (2 bytes here, 4 in
// Read32).
uint16_t ExifParser::Read16(const uint8_t*& cursor) const {
  const uint16_t value = Get16(cursor);
  cursor += 2;
  return value;
}

uint32_t ExifParser::Read32(const uint8_t*& cursor) const {
  const uint32_t value = Get32(cursor);
  cursor += 4;
  return value;
}

uint32_t ExifParser::ReadU32(const uint8_t*& cursor) const { return Read32(cursor); }

// Returns 0, recording nothing, for a segment that is not EXIF. It returns -1 for one too short
// for the prefix and the 8-byte header (14 bytes); otherwise it returns ParseTiffHeader's result.
int ExifParser::ParseExifSegment(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length < kExifPrefixSize) return 0;
  static const char kPrefix[] = "EXIF";
  for (int i = 0; i < 4; ++i) {
    uint8_t c = data[i];
    // Folding to upper case makes "Exif" and "EXIF" both match.
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c != static_cast<uint8_t>(kPrefix[i])) return 0;
  }
  if (data[4] != 0) return 0;  // not EXIF: an XMP packet or other APP1 content
  pSegment = data;
  segmentLength = length;
  if (length < kExifPrefixSize + kTiffHeaderSize) return -1;
  return ParseTiffHeader(data + kExifPrefixSize, length - kExifPrefixSize);
}

// For data that starts right at a TIFF header; the segment is recorded even when it is then
// refused.
int ExifParser::ParseTiffData(const uint8_t* data, uint32_t length) {
  pSegment = data;
  segmentLength = length;
  if (data == nullptr || length < kTiffHeaderSize) return -1;
  return ParseTiffHeader(data, length);
}

// The 8-byte TIFF header at `base` (at least 8 bytes of `length`), then IFD0 and what hangs from it.
int ExifParser::ParseTiffHeader(const uint8_t* base, uint32_t length) {
  TiffHeader header;
  if (!ReadTiffHeader(base, length, &header)) {
    byteOrder = kExifOrderUnknown;
    return -1;
  }
  byteOrder = header.bigEndian ? kExifBigEndian : kExifLittleEndian;
  // A header that is not classic TIFF is accepted with nothing parsed.
  if (!header.classic) return 0;
  const uint64_t ifd0 = header.firstDirectory;
  // For example, with length 100, an IFD0 at 92 gives 100 >= 100 and is refused.
  if (ifd0 + kTiffHeaderSize >= length) return -1;
  return ParseIfd(base + ifd0, base, length) ? 0 : -1;
}

// The IFD must lie within [base, base + length]. Each call builds a fresh Walk, so the loop guard
// is per call while the budgets stay file-wide.
bool ExifParser::ParseIfd(const uint8_t* ifd, const uint8_t* base, uint32_t length) {
  if (ifd == nullptr || base == nullptr) return false;
  const uintptr_t ifdAddress = reinterpret_cast<uintptr_t>(ifd);
  const uintptr_t baseAddress = reinterpret_cast<uintptr_t>(base);
  if (ifdAddress < baseAddress || ifdAddress - baseAddress > length) return false;
  Walk walk(base, length, byteOrder, entriesLeft_, ifdsLeft_);
  return ParseIfdChain(static_cast<uint32_t>(ifdAddress - baseAddress), walk, false, true);
}

// One IFD and the chain of next IFDs behind it, followed by iteration. The IFDs chained behind the
// top-level IFD0 are the thumbnail's (IFD1 and any after it).
bool ExifParser::ParseIfdChain(uint32_t ifdOffset, Walk& walk, bool thumbnailChain, bool topLevel) {
  // Next links are followed by iteration; recursion happens only for sub-IFDs, which the visited
  // list and the budget bound.
  for (;;) {
    if (!walk.Visit(ifdOffset)) return false;
    TiffDirectory ifd;
    if (!walk.block.ReadDirectory(ifdOffset, &ifd) || !walk.block.HoldsEntries(ifd)) return false;

    // An IFD without entries counts as a fault, but its next link is still followed: some writers
    // leave IFD0 empty and put the thumbnail's directory behind it.
    const bool result = ifd.count != 0 && ParseIfdEntries(ifd, walk, thumbnailChain);
    if (walk.outOfMemory) return false;

    uint32_t next = 0;
    if (!walk.block.ReadLink(ifd, &next) || next == 0) return result;
    // Links must point forward; a backward or repeated link ends the chain with false.
    if (next < ifdOffset || next >= walk.block.Size() || walk.Seen(next)) return false;
    ifdOffset = next;
    // Only the top-level chain switches: IFD1 and later carry thumbnailChain. Sub-IFDs keep the
    // flag they were given, so a sub-IFD reached from IFD1 is also in the thumbnail chain.
    if (topLevel) thumbnailChain = true;
  }
}

bool ExifParser::ParseIfdEntries(const TiffDirectory& ifd, Walk& walk, bool thumbnailChain) {
  bool result = true;
  TiffEntry record;
  // A record that cannot be read ends the loop without changing result.
  for (uint32_t i = 0; i < ifd.count && walk.block.ReadEntry(ifd, i, &record); ++i) {
    if (walk.entriesLeft == 0) return false;
    ExifEntry* entry = AllocEntry();
    if (entry == nullptr) {
      walk.outOfMemory = true;
      return false;
    }
    --walk.entriesLeft;
    entry->tag = record.tag;
    entry->format = record.type;
    entry->byteOrder = static_cast<uint8_t>(walk.order);
    entry->inThumbnailChain = thumbnailChain;
    entry->pBase = walk.block.Data();
    entry->baseLength = static_cast<uint32_t>(walk.block.Size());
    entry->pValue = nullptr;
    entry->size = 0;
    // Pushed at the head, the list is newest-first, so FindTag sees the last parsed entry for a
    // tag first.
    entry->pNext = pEntries;
    pEntries = entry;

    // The entry is already linked with a null value, so an unknown type stays in the list as
    // absent.
    if (entry->format > kExifMaxFormat) return false;
    // For example, SHORT count 2 gives 4 bytes, held inline; count 3 gives 6 bytes, read from the
    // offset in the field.
    const uint64_t size = uint64_t(bytesPerFormat[entry->format]) * record.count;
    if (size <= 4) {
      entry->pValue = record.field;
    } else {
      const uint64_t valueOffset = record.Field32();
      if (!walk.block.Fits(valueOffset, size)) break;  // no value; the IFD's further entries are skipped
      entry->pValue = walk.block.Data() + valueOffset;
    }
    entry->size = static_cast<uint32_t>(size);

    // The value is the sub-IFD's offset. One at or below 8 (inside the header) is skipped, while
    // one past the segment or already visited fails the IFD.
    if (entry->tag == kExifTagExifIfd || entry->tag == kExifTagInteropIfd) {
      const uint32_t subIfd = Load32(entry->pValue, walk.order);
      if (subIfd <= kTiffHeaderSize) continue;
      if (subIfd >= walk.block.Size() || walk.Seen(subIfd)) return false;
      // result becomes the outcome of the most recent sub-IFD chain.
      result = ParseIfdChain(subIfd, walk, thumbnailChain, false);
      if (walk.outOfMemory) return false;
    }
  }
  return result;
}

// Parses a directory stored at offset 0 of an entry's value, always as little-endian, into a
// separate list returned through *list. Its items draw on the same blocks and entry budget.
// Unknown types become UNDEFINED, and an out-of-range value leaves an item absent. Running out of
// budget or memory stops early, yet still returns kExifOk.
int ExifParser::ParseIfdBlob(const ExifEntry* entry, ExifEntry** list) {
  if (!HasValue(entry) || list == nullptr) return kExifNotConvertible;
  const TiffBlock blob(entry->pValue, entry->size, false);  // little-endian whatever the segment's order
  TiffDirectory directory;
  if (!blob.ReadDirectory(0, &directory) || !blob.HoldsEntries(directory)) return kExifNotConvertible;

  *list = nullptr;
  TiffEntry record;
  for (uint32_t i = 0; i < directory.count && entriesLeft_ > 0 && blob.ReadEntry(directory, i, &record); ++i) {
    ExifEntry* item = AllocEntry();
    if (item == nullptr) break;
    --entriesLeft_;
    item->tag = record.tag;
    uint32_t format = record.type;
    if (format == 0 || format > kExifMaxFormat) format = kExifUndefined;
    item->format = format;
    item->byteOrder = kExifLittleEndian;
    item->inThumbnailChain = false;
    item->pBase = entry->pBase;
    item->baseLength = entry->baseLength;
    item->pValue = nullptr;
    item->size = 0;
    item->pNext = *list;
    *list = item;

    const uint64_t size = uint64_t(bytesPerFormat[format]) * record.count;
    if (size <= 4) {
      item->pValue = record.field;
      item->size = static_cast<uint32_t>(size);
      continue;
    }
    // Offsets count from the TIFF header of the segment that holds the directory.
    const int64_t valueOffset = static_cast<int32_t>(record.Field32());
    if (entry->pBase == nullptr || valueOffset < 0 || uint64_t(valueOffset) + size > entry->baseLength) {
      continue;
    }
    item->pValue = entry->pBase + valueOffset;
    item->size = static_cast<uint32_t>(size);
  }
  return kExifOk;
}

const ExifEntry* ExifParser::FindTag(uint16_t tag) const { return FindTagInList(pEntries, tag); }

// Static, so it also searches lists built by ParseIfdBlob. The first matching entry decides: if it
// has no value, the result is null rather than an older match.
const ExifEntry* ExifParser::FindTagInList(const ExifEntry* list, uint16_t tag) {
  const bool thumbnailTag = IsThumbnailPositionTag(tag);
  for (const ExifEntry* entry = list; entry != nullptr; entry = entry->pNext) {
    if (entry->tag != tag) continue;
    if (entry->inThumbnailChain && !thumbnailTag) continue;  // the main image's values win
    return entry->pValue != nullptr ? entry : nullptr;
  }
  return nullptr;
}

// Converts only the first element. A zero denominator gives 0.0, so RATIONAL 1/250 gives 0.004 and
// 1/0 gives 0. ASCII and UNDEFINED are not convertible.
int ExifParser::EntryToNumber(const ExifEntry* entry, double* out) {
  if (!HasValue(entry) || !FirstElementAvailable(entry)) return kExifNotConvertible;
  const uint8_t* p = entry->pValue;
  const int32_t order = entry->byteOrder;
  double value;
  switch (entry->format) {
    case kExifByte:
      value = p[0];
      break;
    case kExifSByte:
      value = static_cast<int8_t>(p[0]);
      break;
    case kExifShort:
      value = Load16(p, order);
      break;
    case kExifSShort:
      value = static_cast<int16_t>(Load16(p, order));
      break;
    case kExifLong:
      value = Load32(p, order);
      break;
    case kExifSLong:
      value = static_cast<int32_t>(Load32(p, order));
      break;
    case kExifRational: {
      const uint32_t denominator = Load32(p + 4, order);
      value = denominator == 0 ? 0.0 : double(Load32(p, order)) / double(denominator);
      break;
    }
    case kExifSRational: {
      const int32_t denominator = static_cast<int32_t>(Load32(p + 4, order));
      value = denominator == 0 ? 0.0 : double(static_cast<int32_t>(Load32(p, order))) / double(denominator);
      break;
    }
    case kExifFloat:
      value = BitsToFloat(Load32(p, order));
      break;
    case kExifDouble:
      value = BitsToDouble(Load64(p, order));
      break;
    default:
      return kExifNotConvertible;
  }
  *out = value;
  return kExifOk;
}

namespace {

// The shared shape of the integer converters: the direct format is read as is, any other numeric
// format goes through the double and is narrowed.
template <typename T, typename Direct, typename Narrow>
int ConvertEntry(const ExifEntry* entry, T* out, uint32_t directFormat, Direct direct, Narrow narrow) {
  if (!HasValue(entry)) return kExifAbsent;
  if (entry->format == directFormat) {
    *out = direct(entry->pValue, entry->byteOrder);
    return kExifOk;
  }
  double number;
  if (ExifParser::EntryToNumber(entry, &number) != kExifOk) return kExifNotConvertible;
  *out = narrow(number);
  return kExifOk;
}

}  // namespace

// Other types are truncated and then keep their low byte: SHORT 300 gives 44, and DOUBLE 2.7 gives
// 2.
int ExifParser::EntryToUInt8(const ExifEntry* entry, uint8_t* out) {
  return ConvertEntry(
      entry, out, kExifByte, [](const uint8_t* p, int32_t) { return p[0]; },
      [](double v) { return static_cast<uint8_t>(TruncateToInt32(v) & 0xFF); });
}

// The low byte is read as signed: SHORT 200 gives -56.
int ExifParser::EntryToInt8(const ExifEntry* entry, int8_t* out) {
  return ConvertEntry(
      entry, out, kExifSByte, [](const uint8_t* p, int32_t) { return static_cast<int8_t>(p[0]); },
      [](double v) { return static_cast<int8_t>(static_cast<uint8_t>(TruncateToInt32(v) & 0xFF)); });
}

int ExifParser::EntryToInt16(const ExifEntry* entry, int16_t* out) {
  return ConvertEntry(
      entry, out, kExifSShort, [](const uint8_t* p, int32_t order) { return static_cast<int16_t>(Load16(p, order)); },
      [](double v) { return static_cast<int16_t>(static_cast<uint16_t>(TruncateToInt32(v) & 0xFFFF)); });
}

// LONG 70000 keeps its low 16 bits: 4464.
int ExifParser::EntryToUInt16(const ExifEntry* entry, uint16_t* out) {
  return ConvertEntry(
      entry, out, kExifShort, [](const uint8_t* p, int32_t order) { return Load16(p, order); },
      [](double v) { return static_cast<uint16_t>(TruncateToInt32(v) & 0xFFFF); });
}

// Values outside int32 range become INT32_MIN: LONG 3000000000 gives -2147483648.
int ExifParser::EntryToInt32(const ExifEntry* entry, int32_t* out) {
  return ConvertEntry(
      entry, out, kExifSLong, [](const uint8_t* p, int32_t order) { return static_cast<int32_t>(Load32(p, order)); },
      [](double v) { return TruncateToInt32(v); });
}

// Goes through int64 so that large unsigned values survive: SLONG -1 gives 4294967295, and LONG
// values pass through directly.
int ExifParser::EntryToUInt32(const ExifEntry* entry, uint32_t* out) {
  return ConvertEntry(
      entry, out, kExifLong, [](const uint8_t* p, int32_t order) { return Load32(p, order); },
      [](double v) { return static_cast<uint32_t>(static_cast<uint64_t>(TruncateToInt64(v)) & 0xFFFFFFFFu); });
}

// RATIONAL 1/3 is computed in double and then rounded to the nearest float.
int ExifParser::EntryToFloat(const ExifEntry* entry, float* out) {
  return ConvertEntry(
      entry, out, kExifFloat, [](const uint8_t* p, int32_t order) { return BitsToFloat(Load32(p, order)); },
      [](double v) { return NarrowToFloat(v); });
}

int ExifParser::EntryToDouble(const ExifEntry* entry, double* out) {
  if (!HasValue(entry)) return kExifAbsent;
  // DOUBLE, RATIONAL and SRATIONAL read exactly as EntryToNumber computes them.
  return EntryToNumber(entry, out);
}

// No terminator is added; *length is the stored byte count, which bounds what the caller may read.
int ExifParser::EntryToString(const ExifEntry* entry, const char** out, uint32_t* length) {
  if (!HasValue(entry)) return kExifAbsent;
  if (entry->format != kExifAscii) return kExifNotConvertible;
  *out = reinterpret_cast<const char*>(entry->pValue);
  if (length != nullptr) *length = entry->size;
  return kExifOk;
}

// Returns the bytes of any type without conversion.
int ExifParser::EntryToRaw(const ExifEntry* entry, const uint8_t** value, uint32_t* size) {
  if (!HasValue(entry)) return kExifAbsent;
  *value = entry->pValue;
  *size = entry->size;
  return kExifOk;
}

// Each getter searches the main entries (the thumbnail chain only for the two thumbnail position
// tags); a tag not found gives kExifAbsent.
int ExifParser::GetTagUInt8(uint16_t tag, uint8_t* out) const { return EntryToUInt8(FindTag(tag), out); }
int ExifParser::GetTagInt8(uint16_t tag, int8_t* out) const { return EntryToInt8(FindTag(tag), out); }
int ExifParser::GetTagInt16(uint16_t tag, int16_t* out) const { return EntryToInt16(FindTag(tag), out); }
int ExifParser::GetTagUInt16(uint16_t tag, uint16_t* out) const { return EntryToUInt16(FindTag(tag), out); }
int ExifParser::GetTagInt32(uint16_t tag, int32_t* out) const { return EntryToInt32(FindTag(tag), out); }
int ExifParser::GetTagUInt32(uint16_t tag, uint32_t* out) const { return EntryToUInt32(FindTag(tag), out); }
int ExifParser::GetTagFloat(uint16_t tag, float* out) const { return EntryToFloat(FindTag(tag), out); }
int ExifParser::GetTagDouble(uint16_t tag, double* out) const { return EntryToDouble(FindTag(tag), out); }

int ExifParser::GetTagString(uint16_t tag, const char** out, uint32_t* length) const {
  return EntryToString(FindTag(tag), out, length);
}

int ExifParser::GetTagRaw(uint16_t tag, const uint8_t** value, uint32_t* size) const {
  return EntryToRaw(FindTag(tag), value, size);
}
