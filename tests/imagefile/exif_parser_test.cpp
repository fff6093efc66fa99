/*
 * Exercises ExifParser on TIFF data and Exif segments that TiffBuilder assembles in both byte
 * orders. Each test checks what ParseExifSegment or ParseTiffData returns and which ExifEntry
 * records end up in pEntries, where they are chained newest first and stored in pooled
 * ExifEntryBlock storage. GetTag* and the static EntryTo* calls then find a tag and convert its
 * value, reporting kExifOk, kExifAbsent or kExifNotConvertible. A parser keeps its entries, its
 * pool and its per-file budgets across segments until Reset, so several tests parse more than once
 * on one instance to check that carry-over. Further tests cover private directories read by
 * ParseIfdBlob, the product marker text check, and truncated, mutated and flooding input.
 */
#include "imagefile/exif_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/product_marker.h"
#include "imagefile/exif_test_builder.h"

using exif_test::Bytes;
using exif_test::Field;
using exif_test::Ifd;
using exif_test::Length;
using exif_test::TiffBuilder;

namespace {

// Follows pNext links from the given head; an empty list (nullptr) gives 0.
int CountEntries(const ExifEntry* list) {
  int n = 0;
  for (; list != nullptr; list = list->pNext) ++n;
  return n;
}

// Counts only the blocks chained after the parser's embedded firstBlock, so a parser that never
// outgrew its first block reports 0.
int CountExtraBlocks(const ExifParser& parser) {
  int n = 0;
  for (const ExifEntryBlock* b = parser.firstBlock.pNext; b != nullptr; b = b->pNext) ++n;
  return n;
}

// IFD0 (with an Exif pointer and a next link to IFD1), the Exif IFD and IFD1 carrying the thumbnail.
std::vector<Ifd> CameraLayout(const TiffBuilder& b) {
  // Pointer and nextIfd name positions in the returned vector: the Exif pointer names index 1 and
  // the next link names index 2. IFD1 repeats orientation, resolution and unit with other values
  // (1, 72, 3), so lookups can show which directory's value is returned.
  Ifd ifd0{{b.Ascii(0x010F, "Maker"), b.Short(0x0112, 6), b.Rational(0x011A, 300, 1), b.Rational(0x011B, 300, 1),
            b.Short(0x0128, 2), b.Pointer(0x8769, 1), b.Ascii(0x0131, "Firmware 1.2")}};
  ifd0.nextIfd = 2;
  Ifd exif{{b.Rational(0x829A, 1, 250), b.Rational(0x829D, 28, 10), b.Short(0x8827, 400), b.SRational(0x9201, 797, 100),
            b.SRational(0x9203, -150, 100), b.Short(0x9209, 16)}};
  Ifd ifd1{{b.Short(0x0103, 6), b.Rational(0x011A, 72, 1), b.Rational(0x011B, 72, 1), b.Short(0x0128, 3),
            b.Short(0x0112, 1), b.Long(0x0201, 4000), b.Long(0x0202, 5123)}};
  return {ifd0, exif, ifd1};
}

// Each prefix overwrites the first five bytes of a valid segment. Only the case of the four
// letters may vary: a fifth byte other than zero, or a different letter, leaves the segment
// unread. An unrecognised prefix still returns 0, but it sets no pSegment and adds no entry, so
// the orientation reads as kExifAbsent.
TEST(ExifParserSegment, PrefixIsCaseInsensitiveAndNeedsZeroFifthByte) {
  TiffBuilder b(false);
  std::string segment = b.Segment({Ifd{{b.Short(0x0112, 3)}}});
  struct Case {
    const char* prefix;
    bool parsed;
  } cases[] = {{"Exif\0", true}, {"exif\0", true}, {"EXIF\0", true}, {"Exif ", false}, {"Exig\0", false}};
  for (const Case& c : cases) {
    // The trace shows four characters because every prefix contains a zero byte.
    SCOPED_TRACE(std::string(c.prefix, 4));
    std::string data = segment;
    std::memcpy(data.data(), c.prefix, 5);
    ExifParser parser;
    EXPECT_EQ(parser.ParseExifSegment(Bytes(data), Length(data)), 0);
    int16_t orientation = 0;
    EXPECT_EQ(parser.GetTagInt16(0x0112, &orientation), c.parsed ? kExifOk : kExifAbsent);
    // pSegment records the start of the accepted segment, so it also shows whether the prefix was
    // recognised.
    EXPECT_EQ(parser.pSegment, c.parsed ? Bytes(data) : nullptr);
    if (c.parsed) {
      EXPECT_EQ(orientation, 3);
    }
  }
}

// The layout is a 6-byte prefix, the byte-order mark at 6, the magic at 8 and the IFD0 offset at
// 10, so 13 bytes is one short of the header. Data too short for the prefix, or a magic other than
// 42, returns 0; a recognised prefix followed by a broken header returns -1. byteOrder is set once
// a valid mark is read, which is why the magic and offset cases report little-endian.
TEST(ExifParserSegment, HeaderFaults) {
  TiffBuilder b(false);
  const std::string good = b.Segment({Ifd{{b.Short(0x0112, 3)}}});
  struct Case {
    const char* name;
    std::string data;
    int result;
    int32_t byteOrder;
  } cases[] = {
      {"shorter than the prefix", std::string("Exif\0", 5), 0, kExifOrderUnknown},
      {"prefix without TIFF header", good.substr(0, 13), -1, kExifOrderUnknown},
      {"lower-case byte-order mark", std::string("Exif\0\0ii", 8) + good.substr(8), -1, kExifOrderUnknown},
      {"magic other than 42", good.substr(0, 8) + b.U16(43) + good.substr(10), 0, kExifLittleEndian},
      {"IFD0 offset beyond the data", good.substr(0, 10) + b.U32(1000) + good.substr(14), -1, kExifLittleEndian},
      {"IFD0 offset overflowing", good.substr(0, 10) + b.U32(0xFFFFFFF8u) + good.substr(14), -1, kExifLittleEndian},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExifParser parser;
    EXPECT_EQ(parser.ParseExifSegment(Bytes(c.data), Length(c.data)), c.result);
    EXPECT_EQ(parser.byteOrder, c.byteOrder);
    EXPECT_EQ(parser.pEntries, nullptr);
  }
}

// The same layout is written little-endian and big-endian, and every conversion must give the same
// numbers from both. For example, RATIONAL 1/250 gives 0.004, 28/10 gives 2.8, and SRATIONAL
// -150/100 gives -1.5.
TEST(ExifParserSegment, BothByteOrdersGiveTheSameValues) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "MM" : "II");
    TiffBuilder b(bigEndian);
    const std::string segment = b.Segment(CameraLayout(b));
    ExifParser parser;
    ASSERT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), 0);
    EXPECT_EQ(parser.byteOrder, bigEndian ? kExifBigEndian : kExifLittleEndian);

    int16_t orientation = 0, iso = 0, flash = 0;
    float exposure = 0, fnumber = 0, shutter = 0, brightness = 0;
    uint32_t thumbOffset = 0, thumbLength = 0;
    EXPECT_EQ(parser.GetTagInt16(0x0112, &orientation), 0);
    EXPECT_EQ(parser.GetTagInt16(0x8827, &iso), 0);
    EXPECT_EQ(parser.GetTagInt16(0x9209, &flash), 0);
    EXPECT_EQ(parser.GetTagFloat(0x829A, &exposure), 0);
    EXPECT_EQ(parser.GetTagFloat(0x829D, &fnumber), 0);
    EXPECT_EQ(parser.GetTagFloat(0x9201, &shutter), 0);
    EXPECT_EQ(parser.GetTagFloat(0x9203, &brightness), 0);
    EXPECT_EQ(parser.GetTagUInt32(0x0201, &thumbOffset), 0);
    EXPECT_EQ(parser.GetTagUInt32(0x0202, &thumbLength), 0);
    EXPECT_EQ(orientation, 6);
    EXPECT_EQ(iso, 400);
    EXPECT_EQ(flash, 16);
    EXPECT_FLOAT_EQ(exposure, 0.004f);
    EXPECT_FLOAT_EQ(fnumber, 2.8f);
    EXPECT_FLOAT_EQ(shutter, 7.97f);
    EXPECT_FLOAT_EQ(brightness, -1.5f);
    EXPECT_EQ(thumbOffset, 4000u);
    EXPECT_EQ(thumbLength, 5123u);

    const char* text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(parser.GetTagString(0x0131, &text, &length), 0);
    // The returned length includes the terminating zero stored with the ASCII value: 13 bytes for
    // the 12 visible characters.
    EXPECT_EQ(std::string(text, length), std::string("Firmware 1.2\0", 13));
  }
}

// The thumbnail's directory (IFD1) answers only the thumbnail position: the main image's orientation
// and resolution win, and a tag that only IFD1 carries reads as absent.
TEST(ExifParserSegment, MainImageValuesWinOverThumbnailDirectory) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "MM" : "II");
    TiffBuilder b(bigEndian);
    const std::string segment = b.Segment(CameraLayout(b));
    ExifParser parser;
    ASSERT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), 0);
    int16_t orientation = 0, unit = 0, compression = 0;
    float x = 0, y = 0;
    EXPECT_EQ(parser.GetTagInt16(0x0112, &orientation), 0);
    EXPECT_EQ(parser.GetTagInt16(0x0128, &unit), 0);
    EXPECT_EQ(parser.GetTagFloat(0x011A, &x), 0);
    EXPECT_EQ(parser.GetTagFloat(0x011B, &y), 0);
    EXPECT_EQ(orientation, 6);
    EXPECT_EQ(unit, 2);
    EXPECT_FLOAT_EQ(x, 300.0f);
    EXPECT_FLOAT_EQ(y, 300.0f);
    // IFD1's entries come first in the list, as ListOrderIsNewestFirst shows. Yet the queries
    // answer with IFD0's 6, 2 and 300, not IFD1's 1, 3 and 72, so lookup does not simply take the
    // first entry with a matching tag. The output stays untouched when the tag reads as absent.
    EXPECT_EQ(parser.GetTagInt16(0x0103, &compression), kExifAbsent);
    EXPECT_EQ(compression, 0);
  }
}

// Each entry is put at the list head when read, and the Exif IFD is read as soon as its pointer
// (0x8769) is met, before the rest of IFD0. Reversing that read order gives the expected vector.
TEST(ExifParserSegment, ListOrderIsNewestFirst) {
  TiffBuilder b(false);
  const std::string segment = b.Segment(CameraLayout(b));
  ExifParser parser;
  ASSERT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), 0);
  // IFD1 (last entry first), IFD0 after the Exif pointer, the Exif IFD, IFD0 up to the pointer.
  const std::vector<uint16_t> expected = {0x0202, 0x0201, 0x0112, 0x0128, 0x011B, 0x011A, 0x0103,
                                          0x0131, 0x9209, 0x9203, 0x9201, 0x8827, 0x829D, 0x829A,
                                          0x8769, 0x0128, 0x011B, 0x011A, 0x0112, 0x010F};
  std::vector<uint16_t> tags;
  for (const ExifEntry* e = parser.pEntries; e != nullptr; e = e->pNext) tags.push_back(e->tag);
  EXPECT_EQ(tags, expected);
}

// In big-endian data, the DOUBLE is read from its offset and decoded. Format 13 then stops reading
// at its entry, and the parse returns -1. That entry still joins the list without a value, giving
// 3 entries, and the SHORT after it is never read.
TEST(ExifParserIfd, DoubleReadsAndFormatAbove12EndsTheIfd) {
  TiffBuilder b(true);
  Ifd ifd0{{b.Short(0x0100, 7), b.Double(0x9999, 1234.5625), b.Raw(0x0112, 13, 1, 0), b.Short(0x0101, 9)}};
  const std::string segment = b.Segment({ifd0});
  ExifParser parser;
  EXPECT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), -1);
  double d = 0;
  EXPECT_EQ(parser.GetTagDouble(0x9999, &d), 0);
  EXPECT_EQ(d, 1234.5625);
  int16_t v = 42;
  EXPECT_EQ(parser.GetTagInt16(0x0112, &v), kExifAbsent);  // format 13: in the list without value
  EXPECT_EQ(parser.GetTagInt16(0x0101, &v), kExifAbsent);  // never read
  EXPECT_EQ(v, 42);
  EXPECT_EQ(parser.GetTagInt16(0x0100, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(CountEntries(parser.pEntries), 3);
}

// A value whose bytes lie past the segment end stops the directory, here 20 ASCII bytes at offset
// 5000. The parse still returns 0 and keeps the entries read before it.
TEST(ExifParserIfd, ValueOutsideTheSegmentEndsTheIfdWithoutFailing) {
  TiffBuilder b(false);
  Ifd ifd0{{b.Short(0x0100, 7), b.Raw(0x0131, 2, 20, 5000), b.Short(0x0101, 9), b.Raw(0x0132, 2, 0x40000000, 8)}};
  const std::string segment = b.Segment({ifd0});
  ExifParser parser;
  EXPECT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), 0);
  const char* text = nullptr;
  int16_t v = 0;
  EXPECT_EQ(parser.GetTagString(0x0131, &text), kExifAbsent);
  EXPECT_EQ(parser.GetTagInt16(0x0101, &v), kExifAbsent);
  EXPECT_EQ(parser.GetTagInt16(0x0100, &v), 0);

  // A component count whose size does not fit in 32 bits is out of bounds too.
  Ifd huge{{b.Short(0x0100, 7), b.Raw(0x0131, 12, 0x80000000u, 8), b.Short(0x0101, 9)}};
  const std::string segment2 = b.Segment({huge});
  ExifParser parser2;
  // 0x80000000 DOUBLE components need 2^31 × 8 = 2^34 bytes, more than 32 bits can hold. The entry
  // reads as absent and the directory ends there, as it does for a distant offset.
  EXPECT_EQ(parser2.ParseExifSegment(Bytes(segment2), Length(segment2)), 0);
  double d = 0;
  EXPECT_EQ(parser2.GetTagDouble(0x0131, &d), kExifAbsent);
  EXPECT_EQ(parser2.GetTagInt16(0x0101, &v), kExifAbsent);
}

// The second 0x0112 names 100 SHORTs at offset 9000, beyond the segment, so it joins the list
// without a value. Being newer, it is found first, and the lookup reports absent instead of
// falling back to the earlier value 3.
TEST(ExifParserIfd, NewerEntryWithoutValueHidesAnOlderOne) {
  TiffBuilder b(false);
  Ifd ifd0{{b.Short(0x0112, 3), b.Raw(0x0112, 3, 100, 9000)}};
  const std::string segment = b.Segment({ifd0});
  ExifParser parser;
  EXPECT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), 0);
  int16_t v = 77;
  EXPECT_EQ(parser.GetTagInt16(0x0112, &v), kExifAbsent);
  EXPECT_EQ(v, 77);
}

// In each case the loop is caught when a link reaches a directory already read. The parse then
// returns -1 but keeps the entries read up to that point.
TEST(ExifParserIfd, LoopsEndWithTheEntriesReadSoFar) {
  TiffBuilder b(false);
  {
    SCOPED_TRACE("next link to itself");
    Ifd ifd0{{b.Short(0x0112, 3), b.Short(0x0100, 5)}};
    // nextIfd 0 points IFD0's next link back at IFD0 itself.
    ifd0.nextIfd = 0;
    const std::string segment = b.Segment({ifd0});
    ExifParser parser;
    EXPECT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), -1);
    EXPECT_EQ(CountEntries(parser.pEntries), 2);
    int16_t v = 0;
    EXPECT_EQ(parser.GetTagInt16(0x0112, &v), 0);
    EXPECT_EQ(v, 3);
  }
  {
    SCOPED_TRACE("Exif pointer back to IFD0");
    TiffBuilder padded(false);
    // Padding moves IFD0 from offset 8 to 12. A sub-IFD pointer of 8 or less is ignored (see
    // SubIfdAndNextLinkFaults), so only with the padding is the pointer back to IFD0 followed and
    // the loop reached.
    padded.padAfterHeader = 4;
    Ifd ifd0{{b.Short(0x0112, 3), b.Pointer(0x8769, 0), b.Short(0x0100, 5)}};
    const std::string segment = padded.Segment({ifd0});
    ExifParser parser;
    EXPECT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), -1);
    // 0x0112 and the pointer are listed; catching the loop at the pointer leaves 0x0100 unread.
    EXPECT_EQ(CountEntries(parser.pEntries), 2);
  }
  {
    SCOPED_TRACE("IFD1 links back to IFD0");
    Ifd ifd0{{b.Short(0x0112, 3)}};
    ifd0.nextIfd = 1;
    Ifd ifd1{{b.Long(0x0201, 10)}};
    ifd1.nextIfd = 0;
    const std::string segment = b.Segment({ifd0, ifd1});
    ExifParser parser;
    EXPECT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), -1);
    EXPECT_EQ(CountEntries(parser.pEntries), 2);
  }
  {
    SCOPED_TRACE("Exif IFD and Interoperability IFD point at each other");
    Ifd ifd0{{b.Pointer(0x8769, 1)}};
    Ifd exif{{b.Short(0x9209, 1), b.Pointer(0xA005, 2)}};
    Ifd interop{{b.Pointer(0xA005, 1), b.Short(0x0001, 2)}};
    const std::string segment = b.Segment({ifd0, exif, interop});
    ExifParser parser;
    EXPECT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), -1);
    // The four entries are IFD0's pointer, the Exif IFD's 0x9209 and 0xA005, and the
    // Interoperability IFD's pointer back to the Exif IFD; the 0x0001 after that pointer is never
    // read.
    EXPECT_EQ(CountEntries(parser.pEntries), 4);
  }
}

TEST(ExifParserIfd, SubIfdAndNextLinkFaults) {
  TiffBuilder b(false);
  struct Case {
    const char* name;
    std::vector<Ifd> ifds;
    int result;
    int entries;
  };
  // Raw takes tag, format, component count and value as given, so 60000 and 8 here are literal
  // offsets rather than directory indexes.
  Ifd beyond{{b.Short(0x0112, 3), b.Raw(0x8769, 4, 1, 60000), b.Short(0x0100, 5)}};
  Ifd small{{b.Short(0x0112, 3), b.Raw(0x8769, 4, 1, 8), b.Short(0x0100, 5)}};
  Ifd nextBackwards{{b.Short(0x0112, 3)}};
  Ifd before{{b.Short(0x0100, 1)}};
  before.nextIfd = 0;
  Ifd backFirst{{b.Short(0x0112, 3)}};
  backFirst.rawNext = true;
  backFirst.rawNextValue = 4;  // before the IFD itself
  Ifd nextBeyond{{b.Short(0x0112, 3)}};
  nextBeyond.rawNext = true;
  nextBeyond.rawNextValue = 0xFFFFFFF0u;
  Ifd emptyIfd{};
  // An Exif pointer past the end fails after listing the 2 entries before it, while a pointer of 8
  // or less is skipped and all 3 entries are read. A next link before its own directory or past
  // the end fails, keeping that directory's entry. An empty directory fails with nothing listed,
  // unlike the empty IFD0 with a next link in the following test.
  std::vector<Case> cases = {
      {"Exif pointer beyond the segment", {beyond}, -1, 2}, {"Exif pointer of 8 or less is ignored", {small}, 0, 3},
      {"next link before the IFD", {backFirst}, -1, 1},     {"next link beyond the segment", {nextBeyond}, -1, 1},
      {"IFD without entries", {emptyIfd}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string segment = b.Segment(c.ifds);
    ExifParser parser;
    EXPECT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), c.result);
    EXPECT_EQ(CountEntries(parser.pEntries), c.entries);
  }
}

// An empty IFD0 is not an error when it has a next link: the parse follows it to IFD1 and returns
// 0 with the thumbnail offset and length.
TEST(ExifParserIfd, EmptyIfd0StillLeadsToTheThumbnailDirectory) {
  for (bool bigEndian : {false, true}) {
    TiffBuilder b(bigEndian);
    Ifd ifd0{};
    ifd0.nextIfd = 1;
    Ifd ifd1{{b.Long(0x0201, 44), b.Long(0x0202, 5653)}};
    const std::string segment = b.Segment({ifd0, ifd1});
    ExifParser parser;
    EXPECT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), 0);
    uint32_t offset = 0, length = 0;
    EXPECT_EQ(parser.GetTagUInt32(0x0201, &offset), 0);
    EXPECT_EQ(parser.GetTagUInt32(0x0202, &length), 0);
    EXPECT_EQ(offset, 44u);
    EXPECT_EQ(length, 5653u);
  }
}

TEST(ExifParserIfd, TruncatedIfdAddsNothing) {
  TiffBuilder b(false);
  const std::string segment = b.Segment({Ifd{{b.Short(0x0112, 3), b.Short(0x0100, 5)}}});
  // Cut inside the second entry: the count and its entries reach past the end.
  const std::string cut = segment.substr(0, 6 + 8 + 2 + 12 + 6);
  ExifParser parser;
  // The 34 bytes are 6 of prefix, 8 of header, 2 of count, one full 12-byte entry and 6 bytes of
  // the second. The directory's size is checked as a whole, so the intact first entry is not
  // listed either.
  EXPECT_EQ(parser.ParseExifSegment(Bytes(cut), Length(cut)), -1);
  EXPECT_EQ(parser.pEntries, nullptr);
}

struct ConversionCase {
  const char* name;
  Field field;
};

// Each conversion reads the stored value as a number and then narrows it to the requested type.
// For example, SHORT 65535 as int16 gives -1, LONG 70000 gives 70000 − 65536 = 4464, and SHORT 300
// as uint8 gives 300 − 256 = 44.
TEST(ExifParserConvert, NumbersNarrowByTruncation) {
  TiffBuilder b(false);
  const Field nanDouble = b.Double(0x1000, std::nan(""));
  Ifd ifd0{{b.Rational(0x0001, 4294967295u, 1), b.SRational(0x0002, -1, 2), b.Rational(0x0003, 5, 0),
            b.Short(0x0004, 65535), b.Long(0x0005, 70000), b.Ascii(0x0006, "12"), b.Short(0x0007, 300),
            b.SShort(0x0008, -1), b.Rational(0x0009, 1, 250), nanDouble, b.Raw(0x000A, 5, 0, 0), b.Float(0x000B, 2.5f),
            b.SLong(0x000C, -70000), b.Double(0x000D, 1e300), b.Byte(0x000E, 200), b.SByte(0x000F, -3),
            b.Undefined(0x0010, "abcdefgh"), b.Raw(0x0011, 0, 1, 0)}};
  // Index 9 is the NaN DOUBLE; it is retagged from 0x1000 to 0x0012, the tag the query below uses.
  ifd0.fields[9].tag = 0x0012;
  const std::string segment = b.Segment({ifd0});
  ExifParser parser;
  ASSERT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), 0);

  double d = -7;
  EXPECT_EQ(parser.GetTagDouble(0x0001, &d), 0);
  EXPECT_EQ(d, 4294967295.0);
  EXPECT_EQ(parser.GetTagDouble(0x0002, &d), 0);
  EXPECT_EQ(d, -0.5);
  d = -7;
  // A RATIONAL with a zero denominator (5/0) converts to 0.0 instead of failing.
  EXPECT_EQ(parser.GetTagDouble(0x0003, &d), 0);
  EXPECT_EQ(d, 0.0);

  int16_t s = 99;
  EXPECT_EQ(parser.GetTagInt16(0x0004, &s), 0);
  EXPECT_EQ(s, -1);
  EXPECT_EQ(parser.GetTagInt16(0x0005, &s), 0);
  EXPECT_EQ(s, 4464);
  s = 99;
  // ASCII is not converted to a number even when its text is digits, and the output keeps its
  // previous value.
  EXPECT_EQ(parser.GetTagInt16(0x0006, &s), kExifNotConvertible);
  EXPECT_EQ(s, 99);
  EXPECT_EQ(parser.GetTagInt16(0x0012, &s), 0);  // not a number: smallest int32, low bits 0
  EXPECT_EQ(s, 0);

  int32_t i32 = 0;
  // The unsigned RATIONAL 4294967295/1 is beyond int32; the expected result is the smallest int32.
  EXPECT_EQ(parser.GetTagInt32(0x0001, &i32), 0);
  EXPECT_EQ(i32, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(parser.GetTagInt32(0x0002, &i32), 0);
  EXPECT_EQ(i32, 0);  // -0.5 truncates toward zero
  EXPECT_EQ(parser.GetTagInt32(0x000C, &i32), 0);
  EXPECT_EQ(i32, -70000);

  uint32_t u32 = 0;
  EXPECT_EQ(parser.GetTagUInt32(0x0001, &u32), 0);
  EXPECT_EQ(u32, 4294967295u);
  EXPECT_EQ(parser.GetTagUInt32(0x000D, &u32), 0);  // beyond int64: 0
  EXPECT_EQ(u32, 0u);
  EXPECT_EQ(parser.GetTagUInt32(0x000C, &u32), 0);
  // A negative SLONG read as uint32 keeps its 32-bit pattern.
  EXPECT_EQ(u32, static_cast<uint32_t>(-70000));

  uint8_t u8 = 0;
  EXPECT_EQ(parser.GetTagUInt8(0x0007, &u8), 0);
  EXPECT_EQ(u8, 44);
  EXPECT_EQ(parser.GetTagUInt8(0x000E, &u8), 0);
  EXPECT_EQ(u8, 200);
  int8_t i8 = 0;
  EXPECT_EQ(parser.GetTagInt8(0x0008, &i8), 0);
  EXPECT_EQ(i8, -1);
  EXPECT_EQ(parser.GetTagInt8(0x000F, &i8), 0);
  EXPECT_EQ(i8, -3);
  uint16_t u16 = 0;
  EXPECT_EQ(parser.GetTagUInt16(0x0008, &u16), 0);
  EXPECT_EQ(u16, 65535);

  float f = 0;
  EXPECT_EQ(parser.GetTagFloat(0x0009, &f), 0);
  EXPECT_EQ(f, 0.004f);
  EXPECT_EQ(parser.GetTagFloat(0x000B, &f), 0);
  EXPECT_EQ(f, 2.5f);
  // DOUBLE 1e300 exceeds the float range and becomes infinity.
  EXPECT_EQ(parser.GetTagFloat(0x000D, &f), 0);
  EXPECT_TRUE(std::isinf(f));

  // A RATIONAL with no component has no 8 bytes to read.
  d = -7;
  EXPECT_EQ(parser.GetTagDouble(0x000A, &d), kExifNotConvertible);
  EXPECT_EQ(d, -7);
  // UNDEFINED bytes and format 0 are not numbers either, so both report kExifNotConvertible.
  EXPECT_EQ(parser.GetTagDouble(0x0010, &d), kExifNotConvertible);
  EXPECT_EQ(parser.GetTagDouble(0x0011, &d), kExifNotConvertible);  // format 0

  const char* text = nullptr;
  EXPECT_EQ(parser.GetTagString(0x0004, &text), kExifNotConvertible);
  const uint8_t* raw = nullptr;
  uint32_t size = 0;
  // GetTagRaw returns the value bytes and their size even for UNDEFINED, which no numeric call
  // accepts.
  EXPECT_EQ(parser.GetTagRaw(0x0010, &raw, &size), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), size), "abcdefgh");
  EXPECT_EQ(parser.GetTagRaw(0x7777, &raw, &size), kExifAbsent);
}

// The static EntryTo* converters take an entry directly, as FindTagInList returns it. They treat
// nullptr as an absent tag and leave the output untouched.
TEST(ExifParserConvert, NullEntryIsAbsent) {
  int16_t s = 5;
  double d = 5;
  const char* text = nullptr;
  EXPECT_EQ(ExifParser::EntryToInt16(nullptr, &s), kExifAbsent);
  EXPECT_EQ(ExifParser::EntryToDouble(nullptr, &d), kExifAbsent);
  EXPECT_EQ(ExifParser::EntryToString(nullptr, &text), kExifAbsent);
  EXPECT_EQ(s, 5);
  EXPECT_EQ(d, 5);
}

// Entries of an earlier segment keep their own byte order after a segment of the other order.
TEST(ExifParserSegment, EachSegmentKeepsItsByteOrder) {
  // The big-endian segment is parsed first. After the little-endian one, byteOrder holds the later
  // order, yet the earlier orientation still decodes as 6, so each entry is decoded in the order
  // of the segment it came from. Both segments carry 0x829A, and the newer one, at the list head,
  // wins.
  TiffBuilder be(true), le(false);
  const std::string first = be.Segment({Ifd{{be.Short(0x0112, 6), be.Rational(0x829A, 1, 60)}}});
  const std::string second = le.Segment({Ifd{{le.Short(0x9209, 9), le.Rational(0x829A, 1, 250)}}});
  ExifParser parser;
  ASSERT_EQ(parser.ParseExifSegment(Bytes(first), Length(first)), 0);
  ASSERT_EQ(parser.ParseExifSegment(Bytes(second), Length(second)), 0);
  EXPECT_EQ(parser.byteOrder, kExifLittleEndian);
  int16_t orientation = 0, flash = 0;
  float exposure = 0;
  EXPECT_EQ(parser.GetTagInt16(0x0112, &orientation), 0);
  EXPECT_EQ(parser.GetTagInt16(0x9209, &flash), 0);
  EXPECT_EQ(parser.GetTagFloat(0x829A, &exposure), 0);
  EXPECT_EQ(orientation, 6);
  EXPECT_EQ(flash, 9);
  EXPECT_FLOAT_EQ(exposure, 0.004f);  // the later segment's value
}

// 100 entries outgrow the embedded first block and need one extra block. After Reset the list is
// empty, and a second parse fits in that same block. A third parse without Reset keeps those 100
// entries and adds 100 more, growing the pool to three extra blocks.
TEST(ExifParserPool, ResetEmptiesAndTheGrownPoolIsReused) {
  TiffBuilder b(false);
  Ifd big;
  for (uint16_t i = 0; i < 100; ++i) big.fields.push_back(b.Short(static_cast<uint16_t>(0x1000 + i), i));
  const std::string segment = b.Segment({big});
  ExifParser parser;
  ASSERT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), 0);
  EXPECT_EQ(CountEntries(parser.pEntries), 100);
  EXPECT_EQ(CountExtraBlocks(parser), 1);
  uint16_t v = 0;
  EXPECT_EQ(parser.GetTagUInt16(0x1000 + 99, &v), 0);
  EXPECT_EQ(v, 99);

  parser.Reset();
  EXPECT_EQ(parser.GetTagUInt16(0x1000 + 99, &v), kExifAbsent);
  EXPECT_EQ(parser.GetTagUInt16(0x1000, &v), kExifAbsent);
  ASSERT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), 0);
  EXPECT_EQ(CountExtraBlocks(parser), 1);
  ASSERT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), 0);
  EXPECT_EQ(CountExtraBlocks(parser), 3);
  EXPECT_EQ(CountEntries(parser.pEntries), 200);
}

// ParseTiffData reads the TIFF structure without the Exif prefix. 7 bytes cannot hold the 8-byte
// header, so that call fails with -1. After the full parse, pSegment points at the TIFF header
// itself.
TEST(ExifParserTiffData, BareTiffStructure) {
  TiffBuilder b(true);
  const std::string data = b.Build({Ifd{{b.Short(0x0112, 8)}}});
  ExifParser parser;
  EXPECT_EQ(parser.ParseTiffData(Bytes(data), 7), -1);
  EXPECT_EQ(parser.ParseTiffData(Bytes(data), Length(data)), 0);
  EXPECT_EQ(parser.pSegment, Bytes(data));
  int16_t v = 0;
  EXPECT_EQ(parser.GetTagInt16(0x0112, &v), 0);
  EXPECT_EQ(v, 8);
}

// A private directory inside an UNDEFINED value, always little-endian, offsets from the TIFF header.
TEST(ExifParserBlob, PrivateDirectoryIsBoundsChecked) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "MM" : "II");
    TiffBuilder b(bigEndian);
    TiffBuilder le(false);
    // Records: a SHORT inline, format 0 and 13 (stored as UNDEFINED), a value at an offset in the segment,
    // a value past the segment, a negative offset, a count whose size overflows.
    const std::string tail = "TAILTEXT";
    // A 2-byte count is followed by 12-byte records: tag, format, component count, then the value
    // or an offset. The blob is written little-endian even inside a big-endian segment.
    std::string blob = le.U16(7);
    blob += le.U16(0x0001) + le.U16(3) + le.U32(1) + le.U16(1234) + le.U16(0);
    blob += le.U16(0x0002) + le.U16(0) + le.U32(3) + le.U32(0x11223344);
    blob += le.U16(0x0003) + le.U16(13) + le.U32(2) + le.U32(0x55667788);
    blob += le.U16(0x0004) + le.U16(2) + le.U32(8) + le.U32(0);  // offset patched below
    blob += le.U16(0x0005) + le.U16(2) + le.U32(8) + le.U32(100000);
    blob += le.U16(0x0006) + le.U16(2) + le.U32(8) + le.U32(0xFFFFFFF0u);
    blob += le.U16(0x0007) + le.U16(12) + le.U32(0x40000000) + le.U32(8);
    Ifd ifd0{{b.Undefined(0x927C, blob)}};
    std::string segment = b.Segment({ifd0}, tail);
    // The tail follows the directories, and offsets count from the TIFF header, which starts after
    // the 6-byte prefix. With a 100-byte segment and the 8-byte tail, the offset is 100 − 6 − 8 =
    // 86.
    const uint32_t tailOffset = Length(segment) - 6 - Length(tail);
    const size_t blobStart = segment.find(blob);
    ASSERT_NE(blobStart, std::string::npos);
    const std::string patched = le.U32(tailOffset);
    // Skipping the 2-byte count, three 12-byte records, and the 8 bytes of tag, format and count
    // reaches the offset field of record 0x0004, which now names the tail.
    segment.replace(blobStart + 2 + 3 * 12 + 8, 4, patched);

    ExifParser parser;
    ASSERT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), 0);
    const ExifEntry* entry = parser.FindTag(0x927C);
    ASSERT_NE(entry, nullptr);
    // A non-null sentinel that no real list equals, so the test can see that ParseIfdBlob replaced
    // it.
    ExifEntry* list = reinterpret_cast<ExifEntry*>(0x1);
    ASSERT_EQ(parser.ParseIfdBlob(entry, &list), 0);
    // All seven records are listed, including the three whose values fall outside the segment;
    // those look up as nullptr below.
    EXPECT_EQ(CountEntries(list), 7);

    uint16_t u16 = 0;
    EXPECT_EQ(ExifParser::EntryToUInt16(ExifParser::FindTagInList(list, 0x0001), &u16), 0);
    EXPECT_EQ(u16, 1234);
    const ExifEntry* mapped0 = ExifParser::FindTagInList(list, 0x0002);
    const ExifEntry* mapped13 = ExifParser::FindTagInList(list, 0x0003);
    ASSERT_NE(mapped0, nullptr);
    ASSERT_NE(mapped13, nullptr);
    // Formats 0 and 13 are stored as UNDEFINED; the format-0 record keeps size 3, its component
    // count.
    EXPECT_EQ(mapped0->format, kExifUndefined);
    EXPECT_EQ(mapped0->size, 3u);
    EXPECT_EQ(mapped13->format, kExifUndefined);
    const char* text = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(ExifParser::EntryToString(ExifParser::FindTagInList(list, 0x0004), &text, &length), 0);
    EXPECT_EQ(std::string(text, length), tail);
    // 100000 lies past the segment end, 0xFFFFFFF0 falls outside it as well, and 0x40000000
    // DOUBLEs would need 2^33 bytes.
    EXPECT_EQ(ExifParser::FindTagInList(list, 0x0005), nullptr);
    EXPECT_EQ(ExifParser::FindTagInList(list, 0x0006), nullptr);
    EXPECT_EQ(ExifParser::FindTagInList(list, 0x0007), nullptr);
    // The blob's entries are not in the parser's own list.
    EXPECT_EQ(parser.FindTag(0x0004), nullptr);
  }
}

TEST(ExifParserBlob, DirectoryLargerThanTheValueIsRefused) {
  TiffBuilder b(false);
  // A count of 2 needs 2 + 2 × 12 = 26 bytes, but this value holds 14.
  std::string blob = b.U16(2) + b.U16(1) + b.U16(3) + b.U32(1) + b.U32(5);  // one record of two
  const std::string segment = b.Segment({Ifd{{b.Undefined(0x927C, blob), b.Short(0x0112, 1)}}});
  ExifParser parser;
  ASSERT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), 0);
  ExifEntry* list = reinterpret_cast<ExifEntry*>(0x1);
  ExifEntry* const untouched = list;
  EXPECT_EQ(parser.ParseIfdBlob(parser.FindTag(0x927C), &list), kExifNotConvertible);
  EXPECT_EQ(parser.ParseIfdBlob(nullptr, &list), kExifNotConvertible);
  // A one-byte value cannot even hold the count.
  const std::string tiny = b.Segment({Ifd{{b.Undefined(0x927C, "x")}}});
  ExifParser parser2;
  ASSERT_EQ(parser2.ParseExifSegment(Bytes(tiny), Length(tiny)), 0);
  EXPECT_EQ(parser2.ParseIfdBlob(parser2.FindTag(0x927C), &list), kExifNotConvertible);
  // None of the refused calls wrote to the output list.
  EXPECT_EQ(list, untouched);
}

// IsProductMarkerText accepts a fixed six-letter word at the start of the given length, in any
// case and with any text after it. It rejects five letters, a length that cuts the word, a zero
// byte inside it, a character before it, and nullptr.
TEST(ExifParserMarker, MarkerTextTest) {
  struct Case {
    std::string text;
    size_t length;
    bool marker;
  } cases[] = {
      {"QUILMO 2.0", 10, true}, {"quilmo", 6, true},  {"QuIlMo!", 7, true},
      {"QUILM", 5, false},      {"QUILMO", 5, false}, {std::string("QUIL\0MO", 7), 7, false},
      {"XQUILMO", 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsProductMarkerText(c.text.data(), c.length), c.marker);
  }
  EXPECT_FALSE(IsProductMarkerText(nullptr, 10));
}

// Hostile input: every truncation and many byte changes of a realistic segment must parse and query
// without reading outside the segment (the sanitizer build checks the reads), and every entry the
// parser returns, and every entry of a private directory read from one, has its value inside the
// segment.
TEST(ExifParserRobustness, TruncatedAndMutatedSegments) {
  for (bool bigEndian : {false, true}) {
    TiffBuilder b(bigEndian);
    std::vector<Ifd> ifds = CameraLayout(b);
    // The Exif IFD gains an UNDEFINED value holding a one-record private directory (ASCII, 40
    // bytes at offset 20), so ParseIfdBlob has a directory to read in the intact segment.
    ifds[1].fields.push_back(b.Undefined(0x927C, b.U16(1) + b.U16(1) + b.U16(2) + b.U32(40) + b.U32(20)));
    const std::string segment = b.Segment(ifds);
    uint64_t entriesChecked = 0;
    uint64_t entriesOutside = 0;
    // A value lies inside the segment with all its bytes (an inline one: its whole 4-byte field).
    auto checkInside = [&](const ExifEntry* e, const std::vector<uint8_t>& copy) {
      if (e->pValue == nullptr) return;
      ++entriesChecked;
      const uint64_t extent = e->size <= 4 ? 4 : e->size;
      const uint8_t* begin = copy.data();
      // A value is counted as outside when it starts before the copy or when its extent runs past
      // the copy's size.
      if (e->pValue < begin || static_cast<uint64_t>(e->pValue - begin) + extent > copy.size()) ++entriesOutside;
    };
    auto queryAll = [&](ExifParser& parser, const std::vector<uint8_t>& copy) {
      for (const ExifEntry* e = parser.pEntries; e != nullptr; e = e->pNext) {
        checkInside(e, copy);
        double d;
        const char* text;
        uint32_t length;
        const uint8_t* raw;
        uint32_t size;
        ExifParser::EntryToNumber(e, &d);
        ExifParser::EntryToDouble(e, &d);
        if (ExifParser::EntryToString(e, &text, &length) == 0 && length > 0) {
          // The volatile read makes the access happen, so a string or raw value reaching past the
          // copy trips the sanitizer.
          volatile char last = text[length - 1];
          (void)last;
        }
        if (ExifParser::EntryToRaw(e, &raw, &size) == 0 && size > 0) {
          volatile uint8_t last = raw[size - 1];
          (void)last;
        }
        ExifEntry* list = nullptr;
        // Every entry is offered to ParseIfdBlob, and each entry of any list it returns is checked
        // against the copy as well.
        if (parser.ParseIfdBlob(e, &list) == 0) {
          for (const ExifEntry* item = list; item != nullptr; item = item->pNext) checkInside(item, copy);
        }
      }
    };
    // Every length from 0 bytes to the whole segment is parsed. Return values are ignored, since
    // only the reads and the value bounds are checked.
    for (size_t cut = 0; cut <= segment.size(); ++cut) {
      // An exactly sized heap copy, so that any read past the end is caught.
      std::vector<uint8_t> copy(segment.begin(), segment.begin() + static_cast<long>(cut));
      ExifParser parser;
      parser.ParseExifSegment(copy.data(), static_cast<uint32_t>(copy.size()));
      queryAll(parser, copy);
    }
    // A fixed seed makes the mutations the same on every run, so a failure can be reproduced.
    uint32_t state = 12345;
    for (int round = 0; round < 3000; ++round) {
      std::vector<uint8_t> copy(segment.begin(), segment.end());
      for (int k = 0; k < 3; ++k) {
        // Each round changes three bytes. Positions start at 6, so the prefix stays intact and the
        // segment is always read. The new byte takes bits 16 to 23 of the next state.
        state = state * 1103515245u + 12345u;
        const size_t pos = 6 + (state >> 8) % (copy.size() - 6);
        state = state * 1103515245u + 12345u;
        copy[pos] = static_cast<uint8_t>(state >> 16);
      }
      ExifParser parser;
      parser.ParseExifSegment(copy.data(), static_cast<uint32_t>(copy.size()));
      queryAll(parser, copy);
    }
    EXPECT_EQ(entriesOutside, 0u) << "of " << entriesChecked << " entries with a value";
    // Checks that the inputs still yield more than 10000 entries with a value, so an outside count
    // of zero has been tested on enough entries.
    EXPECT_GT(entriesChecked, 10000u) << "the cases must yield entries to check";
  }
}

// A file flooded with segments of overlapping directories costs one bounded budget for the whole
// file: the entries stop at kMaxEntriesPerFile however many segments follow, the ones read before stay
// found, and Reset renews the budget and lets the grown pool go.
TEST(ExifParserBudget, FloodOfOverlappingDirectoriesStopsAtTheFileBudget) {
  TiffBuilder b(false);
  const std::string genuine = b.Segment({Ifd{{b.Short(0x0112, 6), b.Short(0x9209, 16)}}});
  const std::string hostile = exif_test::OverlappingIfdSegment(5000, 300);
  ASSERT_LE(hostile.size(), 65533u);  // fits one APP1 marker

  ExifParser parser;
  ASSERT_EQ(parser.ParseExifSegment(Bytes(genuine), Length(genuine)), 0);
  // One segment alone yields more than the whole file's budget.
  EXPECT_EQ(parser.ParseExifSegment(Bytes(hostile), Length(hostile)), -1);
  // The list stops at exactly kMaxEntriesPerFile, a total that includes the genuine segment's two
  // entries.
  EXPECT_EQ(CountEntries(parser.pEntries), static_cast<int>(ExifParser::kMaxEntriesPerFile));
  EXPECT_TRUE(parser.BudgetSpent());
  // Once the budget is spent, each further segment returns -1 and the entry count stays the same.
  for (int i = 0; i < 99; ++i) EXPECT_EQ(parser.ParseExifSegment(Bytes(hostile), Length(hostile)), -1);
  EXPECT_EQ(CountEntries(parser.pEntries), static_cast<int>(ExifParser::kMaxEntriesPerFile));
  // The embedded block plus the extra blocks hold exactly kMaxEntriesPerFile entries, so the extra
  // count is the budget divided by kEntries, minus one.
  EXPECT_EQ(CountExtraBlocks(parser), static_cast<int>(ExifParser::kMaxEntriesPerFile / ExifEntryBlock::kEntries) - 1);
  int16_t orientation = 0;
  EXPECT_EQ(parser.GetTagInt16(0x0112, &orientation), kExifOk);
  EXPECT_EQ(orientation, 6);

  // The next file: a fresh budget, and the pool shrunk back to the blocks Reset keeps.
  parser.Reset();
  EXPECT_FALSE(parser.BudgetSpent());
  // Reset frees extra blocks beyond kBlocksKeptByReset.
  EXPECT_EQ(CountExtraBlocks(parser), static_cast<int>(ExifParser::kBlocksKeptByReset));
  const std::string second = b.Segment({Ifd{{b.Short(0x0112, 3)}}});
  ASSERT_EQ(parser.ParseExifSegment(Bytes(second), Length(second)), 0);
  EXPECT_EQ(CountEntries(parser.pEntries), 1);
  EXPECT_EQ(parser.GetTagInt16(0x0112, &orientation), kExifOk);
  EXPECT_EQ(orientation, 3);
}

// Directories cost work even when they yield no entry: chains of empty directories spend the file's
// directory budget, after which a further segment of the same file is not read.
TEST(ExifParserBudget, EmptyDirectoriesSpendTheDirectoryBudget) {
  TiffBuilder b(false);
  std::vector<Ifd> empties(200);
  // Each link names the next index, chaining 200 empty directories in one segment.
  for (size_t i = 0; i + 1 < empties.size(); ++i) empties[i].nextIfd = static_cast<int>(i + 1);
  const std::string hollow = b.Segment(empties);
  const std::string genuine = b.Segment({Ifd{{b.Short(0x0112, 8)}}});

  ExifParser parser;
  // 200 × (kMaxIfdsPerFile / 200 + 1) always exceeds kMaxIfdsPerFile, because the integer division
  // drops less than 200. These segments therefore spend the directory budget without adding any
  // entry.
  const uint32_t segments = ExifParser::kMaxIfdsPerFile / 200 + 1;
  for (uint32_t i = 0; i < segments; ++i) parser.ParseExifSegment(Bytes(hollow), Length(hollow));
  EXPECT_EQ(parser.pEntries, nullptr);
  EXPECT_TRUE(parser.BudgetSpent());
  // The genuine segment is refused although no entry has been added, because the directory budget
  // is spent.
  EXPECT_EQ(parser.ParseExifSegment(Bytes(genuine), Length(genuine)), -1);
  int16_t orientation = 0;
  EXPECT_EQ(parser.GetTagInt16(0x0112, &orientation), kExifAbsent);

  parser.Reset();
  // After Reset the directory budget is renewed, so the same segment parses.
  EXPECT_EQ(parser.ParseExifSegment(Bytes(genuine), Length(genuine)), 0);
  EXPECT_EQ(parser.GetTagInt16(0x0112, &orientation), kExifOk);
  EXPECT_EQ(orientation, 8);
}

// A very long chain of next IFDs ends after a bounded number of directories.
TEST(ExifParserRobustness, LongIfdChainIsBounded) {
  TiffBuilder b(false);
  std::vector<Ifd> ifds(1000);
  for (size_t i = 0; i < ifds.size(); ++i) {
    ifds[i].fields.push_back(b.Short(0x0112, static_cast<uint16_t>(i)));
    if (i + 1 < ifds.size()) ifds[i].nextIfd = static_cast<int>(i + 1);
  }
  const std::string segment = b.Segment(ifds);
  ExifParser parser;
  // Each of the 1000 directories holds one entry, so 256 listed entries show that the chain is cut
  // after 256 directories, with the parse returning -1.
  EXPECT_EQ(parser.ParseExifSegment(Bytes(segment), Length(segment)), -1);
  EXPECT_EQ(CountEntries(parser.pEntries), 256);
}

}  // namespace
