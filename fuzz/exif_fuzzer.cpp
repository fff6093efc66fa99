// The EXIF parser on one APP1 payload or on bare TIFF data (the first byte chooses), followed by
// every getter on the tags the readers ask for and the private directories stored in values.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/product_marker.h"
#include "imagefile/exif_parser.h"

namespace {

const uint16_t kTags[] = {0x0112, 0x9209, 0x9208, 0xA40A, 0xA408, 0xA409, 0x8827, 0x9201, 0x829A, 0x9202,
                          0x829D, 0x9203, 0x0131, 0x010F, 0x0110, 0x0201, 0x0202, 0x927C, 0x8769, 0xA005};

void QueryEverything(ExifParser& parser) {
  for (uint16_t tag : kTags) {
    uint8_t u8;
    int8_t i8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    float f;
    double d;
    parser.GetTagUInt8(tag, &u8);
    parser.GetTagInt8(tag, &i8);
    parser.GetTagInt16(tag, &i16);
    parser.GetTagUInt16(tag, &u16);
    parser.GetTagInt32(tag, &i32);
    parser.GetTagUInt32(tag, &u32);
    parser.GetTagFloat(tag, &f);
    parser.GetTagDouble(tag, &d);
    const char* text = nullptr;
    uint32_t length = 0;
    if (parser.GetTagString(tag, &text, &length) == kExifOk && text != nullptr) {
      IsProductMarkerText(text, length);
      // Reading the whole text must stay inside the data.
      volatile uint8_t sum = 0;
      for (uint32_t i = 0; i < length; ++i) sum = sum + static_cast<uint8_t>(text[i]);
    }
    const uint8_t* raw = nullptr;
    uint32_t size = 0;
    if (parser.GetTagRaw(tag, &raw, &size) == kExifOk && raw != nullptr) {
      volatile uint8_t sum = 0;
      for (uint32_t i = 0; i < size; ++i) sum = sum + raw[i];
    }
  }
  // Every entry with a value may hold a private directory.
  for (const ExifEntry* e = parser.pEntries; e != nullptr; e = e->pNext) {
    ExifEntry* list = nullptr;
    if (parser.ParseIfdBlob(e, &list) == kExifOk) {
      for (const ExifEntry* p = list; p != nullptr; p = p->pNext) {
        double d;
        ExifParser::EntryToNumber(p, &d);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static ExifParser parser;  // one per run in the program too: the pool's blocks are reused
  parser.Reset();
  // An exact-size copy, so that a read past the end is seen by the address sanitizer.
  std::vector<uint8_t> bytes(data + 1, data + size);
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  if (data[0] & 1) {
    parser.ParseTiffData(p, n);
  } else {
    parser.ParseExifSegment(p, n);
  }
  QueryEverything(parser);
  return 0;
}
