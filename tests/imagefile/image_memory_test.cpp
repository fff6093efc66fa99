// Image memory: sizes and strides per colour order and layout, the reuse rules, the refusals and
// the record copies.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "imagefile/imgfile_io.h"
#include "io_test_support.h"

using testing_support::ImageRecord;
using testing_support::LastError;

namespace {

// Every byte of the buffer is zero, and the whole expected size can be written (ASan checks the end).
void ExpectZeroFilledBlockOf(const uint8_t* data, size_t size) {
  // After checking for zeros, the helper writes 0xA5 over the whole expected size. ASan then flags
  // a short buffer, and later tests use the 0xA5 bytes to see whether a reused block was cleared.
  ASSERT_NE(data, nullptr);
  std::vector<uint8_t> zeros(size, 0);
  EXPECT_EQ(std::memcmp(data, zeros.data(), size), 0);
  std::memset(const_cast<uint8_t*>(data), 0xA5, size);
}

}  // namespace

// In pixel layout, bytes per line are bytes per pixel times width, rounded up to 16. For example,
// 100 grey pixels take 300 bytes, rounded to 304. In the other layouts, bpl is the width rounded
// up to 16 and each row holds one line per channel. So 5 x 2 line-interleaved RGB gives 16 x 3 x 2
// = 96 bytes, and 17 x 2 planar BGR gives 32 x 3 x 2 = 192.
TEST(AllocateMemoryTest, SizesAndStridesPerColorOrderAndLayout) {
  struct Case {
    int width;
    int height;
    int layout;
    int order;
    uint32_t bpl;
    size_t size;
  };
  const Case cases[] = {
      {1, 4, KO_PixelInterleaved, KO_RGB, 16, 64},
      {16, 2, KO_PixelInterleaved, KO_CMYK, 64, 128},
      {100, 3, KO_PixelInterleaved, KO_Gray, 304, 912},  // grey gets the room of RGB
      {5, 4, KO_PixelInterleaved, KO_Lab, 16, 64},
      {7, 2, KO_PixelInterleaved, KO_RGBA, 32, 64},
      {4, 2, KO_PixelInterleaved, KO_ARGB, 16, 32},
      {16, 1, KO_PixelInterleaved, KO_BGR, 48, 48},  // a multiple of 16 stays
      {5, 2, KO_LineInterleaved, KO_RGB, 16, 96},    // three channel lines per row
      {17, 2, KO_PlaneInterleaved, KO_BGR, 32, 192},
      {5, 2, KO_LineInterleaved, KO_CMYK, 16, 128},   // four lines for CMYK
      {5, 3, KO_PlaneInterleaved, KO_CMYK, 16, 192},  // four planes for CMYK
      {3, 1, 7, KO_RGB, 16, 48},                      // an unknown layout counts as channel lines
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " layout " << c.layout << " order " << c.order);
    ImgfileIO io;
    ImageRecord image(io);
    ASSERT_EQ(io.AllocateMemory(image.get(), c.width, c.height, c.layout, c.order, false), kImgOk);
    EXPECT_EQ(image->width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(image->height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(image->bpl, c.bpl);
    EXPECT_EQ(image->pixelLayout, c.layout);
    EXPECT_EQ(image->colorOrder, c.order);
    EXPECT_EQ(image->info.pAlphaData, nullptr);
    EXPECT_EQ(image->info.hasAlpha, 0);
    ExpectZeroFilledBlockOf(image->pData, c.size);
  }
}

// Width 0 frees the earlier 8 x 8 buffer and leaves pData null and bpl 0, yet the height of 5 is
// still recorded.
TEST(AllocateMemoryTest, EmptyImageSucceedsWithoutABuffer) {
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 8, 8, KO_PixelInterleaved, KO_RGB, false), kImgOk);
  ASSERT_EQ(io.AllocateMemory(image.get(), 0, 5, KO_PixelInterleaved, KO_RGB, false), kImgOk);
  EXPECT_EQ(image->pData, nullptr);
  EXPECT_EQ(image->width, 0u);
  EXPECT_EQ(image->height, 5u);
  EXPECT_EQ(image->bpl, 0u);
}

// 16 RGB pixels give bpl 48, and 48 x 2 = 96 bytes, the same as 96 x 1. The block is kept and not
// cleared. Byte 95 is the last byte of both sizes.
TEST(AllocateMemoryTest, SameTotalSizeKeepsTheBufferAndItsBytes) {
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 16, 2, KO_PixelInterleaved, KO_RGB, false), kImgOk);  // 48 x 2
  uint8_t* first = image->pData;
  first[95] = 0x5A;
  ASSERT_EQ(io.AllocateMemory(image.get(), 32, 1, KO_PixelInterleaved, KO_RGB, false), kImgOk);  // 96 x 1
  EXPECT_EQ(image->pData, first);
  EXPECT_EQ(image->pData[95], 0x5A);  // not cleared
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->height, 1u);
  EXPECT_EQ(image->bpl, 96u);
}

// 64 bytes become 8 x 3 = 24, rounded to 32, times 4 = 128 bytes. The new block must be zero even
// though the old one was filled with 0xFF.
TEST(AllocateMemoryTest, AnotherSizeGetsAFreshZeroFilledBuffer) {
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 4, 4, KO_PixelInterleaved, KO_RGB, false), kImgOk);
  std::memset(image->pData, 0xFF, 64);
  ASSERT_EQ(io.AllocateMemory(image.get(), 8, 4, KO_PixelInterleaved, KO_RGB, false), kImgOk);
  EXPECT_EQ(image->bpl, 32u);
  ExpectZeroFilledBlockOf(image->pData, 128);
}

// Negative sizes return kImgMemory with the text ending in a blank, and the pixel buffer and
// geometry stay. The alpha plane from the first call is dropped all the same. The -2 x -3 case
// shows each dimension is checked, not only their product.
TEST(AllocateMemoryTest, NegativeSizeIsRefusedAndAllocatesNoAlphaPlane) {
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 4, 4, KO_PixelInterleaved, KO_RGB, true), kImgOk);
  uint8_t* pixels = image->pData;
  struct Case {
    int width;
    int height;
    const char* text;
  };
  const Case cases[] = {
      {10, -3, "AllocateMemory error (image size 10 x -3). "},
      {-2, -3, "AllocateMemory error (image size -2 x -3). "},  // w x h would be positive
      {-1, 5, "AllocateMemory error (image size -1 x 5). "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(io.AllocateMemory(image.get(), c.width, c.height, KO_PixelInterleaved, KO_RGB, true), kImgMemory);
    EXPECT_EQ(LastError(io), c.text);
    EXPECT_EQ(image->pData, pixels);  // the pixel buffer is untouched
    EXPECT_EQ(image->width, 4u);
    EXPECT_EQ(image->height, 4u);
    EXPECT_EQ(image->bpl, 16u);
    EXPECT_EQ(image->info.pAlphaData, nullptr);
    EXPECT_EQ(image->info.alphaDataSize, 0u);
    EXPECT_EQ(image->info.hasAlpha, 0);
  }
}

// Each size is checked against the 32-bit record fields before allocating. For example, 3 x
// 1,431,655,766 = 4,294,967,298, which would wrap to 2. A fresh record stays empty after each
// refusal.
TEST(AllocateMemoryTest, SizesBeyondTheRecordFieldsAreRefusedNotWrapped) {
  struct Case {
    int width;
    int height;
    int order;
    bool alpha;
    const char* text;
  };
  const Case cases[] = {
      // bytes per line 8,589,934,588 do not fit bpl
      {2147483647, 1, KO_CMYK, false, "AllocateMemory error (image size 2147483647 x 1). "},
      // 3 x 1,431,655,766 would wrap to 2 (16 after rounding) in 32 bits
      {1431655766, 1, KO_RGB, false, "AllocateMemory error (image size 1431655766 x 1). "},
      // an alpha plane of 4,900,000,000 bytes does not fit alphaDataSize
      {70000, 70000, KO_RGB, true, "AllocateMemory error (image size 70000 x 70000). "},
  };
  for (const Case& c : cases) {
    ImgfileIO io;
    ImageRecord image(io);
    EXPECT_EQ(io.AllocateMemory(image.get(), c.width, c.height, KO_PixelInterleaved, c.order, c.alpha), kImgMemory);
    EXPECT_EQ(LastError(io), c.text);
    EXPECT_EQ(image->pData, nullptr);
    EXPECT_EQ(image->info.pAlphaData, nullptr);
    EXPECT_EQ(image->width, 0u);
    EXPECT_EQ(image->bpl, 0u);
  }
}

// Alpha colour orders need pixel layout, and the refusal keeps the old pixel buffer, layout and
// order. The alpha request of this call, false, is still applied, so the plane from the first call
// is freed.
TEST(AllocateMemoryTest, AlphaOrderOutsidePixelLayoutIsRefusedButTheAlphaStepRuns) {
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 4, 2, KO_PixelInterleaved, KO_RGB, true), kImgOk);
  uint8_t* pixels = image->pData;
  EXPECT_EQ(io.AllocateMemory(image.get(), 4, 2, KO_LineInterleaved, KO_RGBA, false), kImgNeedsPixelInterleaved);
  EXPECT_EQ(LastError(io), "AllocateMemory error (RGBA only supp. for pix.int).");
  EXPECT_EQ(image->pData, pixels);
  EXPECT_EQ(image->pixelLayout, KO_PixelInterleaved);
  EXPECT_EQ(image->colorOrder, KO_RGB);
  EXPECT_EQ(image->bpl, 16u);
  EXPECT_EQ(image->info.pAlphaData, nullptr);  // freed all the same
  EXPECT_EQ(image->info.hasAlpha, 0);
  for (int order : {KO_BGRA, KO_ABGR, KO_ARGB}) {
    EXPECT_EQ(io.AllocateMemory(image.get(), 4, 2, KO_PlaneInterleaved, order, false), kImgNeedsPixelInterleaved);
  }
}

// An alpha plane asked for with a refused layout is not attached: like a refused size, the refusal
// leaves the record without a plane and with hasAlpha 0, whatever plane it had.
TEST(AllocateMemoryTest, RefusedLayoutAttachesNoAlphaPlane) {
  ImgfileIO io;
  ImageRecord image(io);
  // The same object and record serve both passes, so the second pass starts from a record that
  // holds a plane.
  for (const bool hadPlane : {false, true}) {
    SCOPED_TRACE(hadPlane ? "record with a plane" : "record without a plane");
    ASSERT_EQ(io.AllocateMemory(image.get(), 4, 2, KO_PixelInterleaved, KO_RGB, hadPlane), kImgOk);
    EXPECT_EQ(io.AllocateMemory(image.get(), 4, 2, KO_LineInterleaved, KO_RGBA, true), kImgNeedsPixelInterleaved);
    EXPECT_EQ(LastError(io), "AllocateMemory error (RGBA only supp. for pix.int).");
    EXPECT_EQ(image->info.hasAlpha, 0);
    EXPECT_EQ(image->info.pAlphaData, nullptr);
    EXPECT_EQ(image->info.alphaDataSize, 0u);
    EXPECT_EQ(image->pixelLayout, KO_PixelInterleaved);
    EXPECT_EQ(image->colorOrder, KO_RGB);
  }
}

TEST(AllocateMemoryTest, AlphaPlaneOfTheSameSizeIsReusedWithItsBytes) {
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 6, 5, KO_PixelInterleaved, KO_RGB, true), kImgOk);
  ASSERT_NE(image->info.pAlphaData, nullptr);
  // 6 x 5 = 30 bytes, one per pixel. The second size, 10 x 3, is also 30, which is why the plane
  // is reused.
  EXPECT_EQ(image->info.alphaDataSize, 30u);
  EXPECT_EQ(image->info.hasAlpha, 1);
  ExpectZeroFilledBlockOf(image->info.pAlphaData, 30);
  uint8_t* plane = image->info.pAlphaData;
  image->info.hasAlpha = 0;  // whatever the flag says, a reused plane is attached
  ASSERT_EQ(io.AllocateMemory(image.get(), 10, 3, KO_PixelInterleaved, KO_RGB, true), kImgOk);
  EXPECT_EQ(image->info.pAlphaData, plane);
  // 0xA5 was written by ExpectZeroFilledBlockOf, so the reused plane has not been cleared.
  EXPECT_EQ(image->info.pAlphaData[29], 0xA5);
  EXPECT_EQ(image->info.hasAlpha, 1);
  // Without an alpha request the plane goes.
  ASSERT_EQ(io.AllocateMemory(image.get(), 10, 3, KO_PixelInterleaved, KO_RGB, false), kImgOk);
  EXPECT_EQ(image->info.pAlphaData, nullptr);
  EXPECT_EQ(image->info.alphaDataSize, 0u);
  EXPECT_EQ(image->info.hasAlpha, 0);
}

TEST(AllocateMemoryTest, AlphaSizeWithoutAPlaneIsNotTakenForAPlane) {
  ImgfileIO io;
  ImageRecord image(io);
  // 4 x 3 = 12 matches this size, so the reuse test must look at the pointer, not only the size.
  image->info.alphaDataSize = 12;  // a size, but no block behind it
  ASSERT_EQ(io.AllocateMemory(image.get(), 4, 3, KO_PixelInterleaved, KO_RGB, true), kImgOk);
  ASSERT_NE(image->info.pAlphaData, nullptr);
  EXPECT_EQ(image->info.alphaDataSize, 12u);
  EXPECT_EQ(image->info.hasAlpha, 1);
  ExpectZeroFilledBlockOf(image->info.pAlphaData, 12);
}

// The argument is bytes per pixel. 10 x 3 = 30 fits the existing 32 and nothing changes. 10 x 4 =
// 40 is taken as is, not rounded to 48. Each line's 32 old bytes move to the new stride and the 8
// new bytes are zero.
TEST(ExpandBytesPerLineTest, WidensEachLineWithoutRounding) {
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 10, 3, KO_PixelInterleaved, KO_RGB, false), kImgOk);
  ASSERT_EQ(image->bpl, 32u);
  for (uint32_t i = 0; i < 96; ++i) image->pData[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(io.ExpandBytesPerLine(image.get(), 3), kImgOk);  // 30 is not above 32
  EXPECT_EQ(image->bpl, 32u);
  ASSERT_EQ(io.ExpandBytesPerLine(image.get(), 4), kImgOk);
  EXPECT_EQ(image->bpl, 40u);
  EXPECT_EQ(image->width, 10u);
  EXPECT_EQ(image->colorOrder, KO_RGB);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 40; ++x) {
      // The original index of this byte was y * 32 + x, and the fill stored that index plus 1.
      const uint8_t expected = x < 32 ? static_cast<uint8_t>(y * 32 + x + 1) : 0;
      EXPECT_EQ(image->pData[y * 40 + x], expected) << "line " << y << " byte " << x;
    }
  }
}

TEST(ExpandBytesPerLineTest, RefusesOtherLayoutsAndOversizedLines) {
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 10, 2, KO_LineInterleaved, KO_RGB, false), kImgOk);
  io.SetError("before");
  // Only pixel layout can be widened. This refusal writes no error text and keeps bpl.
  EXPECT_EQ(io.ExpandBytesPerLine(image.get(), 4), kImgNeedsPixelInterleaved);
  EXPECT_EQ(LastError(io), "before");  // no text
  EXPECT_EQ(image->bpl, 16u);

  ImageRecord wide(io);
  ASSERT_EQ(io.AllocateMemory(wide.get(), 1000, 2, KO_PixelInterleaved, KO_RGB, false), kImgOk);
  uint8_t* pixels = wide->pData;
  // 1000 pixels x 5,000,000 bytes gives 5e9 bytes per line, and two lines give the 1e10 in the
  // message. The old buffer and its bpl of 3000, rounded to 3008, remain.
  EXPECT_EQ(io.ExpandBytesPerLine(wide.get(), 5000000), kImgMemory);  // 5e9 bytes per line
  EXPECT_EQ(LastError(io), "Error allocating 10000000000 bytes of memory.");
  EXPECT_EQ(wide->pData, pixels);
  EXPECT_EQ(wide->bpl, 3008u);
}

// Each slot holds its own copy. A profile of equal size is written into the existing block, a new
// size gets a new block, and size 0 empties the slot.
TEST(SetIccProfileTest, CopiesIntoTheSlotAndOverwritesEqualSizesInPlace) {
  ImgfileIO io;
  ImageRecord image(io);
  const uint8_t first[] = {1, 2, 3, 4};
  const uint8_t second[] = {9, 8, 7, 6};
  const uint8_t longer[] = {5, 5, 5, 5, 5, 5};
  ASSERT_EQ(io.SetIccProfile(image.get(), true, first, 4), kImgOk);
  ASSERT_EQ(image->info.inIccProfileDataSize, 4);
  uint8_t* block = image->info.pInIccProfileData;
  EXPECT_EQ(std::memcmp(block, first, 4), 0);
  EXPECT_EQ(image->info.pOutIccProfileData, nullptr);  // the other slot is untouched

  ASSERT_EQ(io.SetIccProfile(image.get(), true, second, 4), kImgOk);
  EXPECT_EQ(image->info.pInIccProfileData, block);
  EXPECT_EQ(std::memcmp(block, second, 4), 0);

  ASSERT_EQ(io.SetIccProfile(image.get(), false, longer, 6), kImgOk);
  EXPECT_EQ(image->info.outIccProfileDataSize, 6);
  EXPECT_EQ(std::memcmp(image->info.pOutIccProfileData, longer, 6), 0);

  ASSERT_EQ(io.SetIccProfile(image.get(), true, first, 0), kImgOk);
  EXPECT_EQ(image->info.pInIccProfileData, nullptr);
  EXPECT_EQ(image->info.inIccProfileDataSize, 0);
}

TEST(SetIccProfileTest, AcceptsTheSlotsOwnBytesAsTheNewProfile) {
  ImgfileIO io;
  ImageRecord image(io);
  const uint8_t profile[] = {10, 20, 30, 40, 50, 60};
  ASSERT_EQ(io.SetIccProfile(image.get(), false, profile, 6), kImgOk);
  // A shorter profile taken from the slot's own block: the bytes must be read before it is freed.
  ASSERT_EQ(io.SetIccProfile(image.get(), false, image->info.pOutIccProfileData, 3), kImgOk);
  ASSERT_EQ(image->info.outIccProfileDataSize, 3);
  EXPECT_EQ(std::memcmp(image->info.pOutIccProfileData, profile, 3), 0);
  ASSERT_EQ(io.SetIccProfile(image.get(), false, image->info.pOutIccProfileData, 3), kImgOk);
  EXPECT_EQ(std::memcmp(image->info.pOutIccProfileData, profile, 3), 0);
}

TEST(FreeIccProfilesTest, DropsBothSlots) {
  ImgfileIO io;
  ImageRecord image(io);
  const uint8_t profile[] = {1, 2, 3};
  ASSERT_EQ(io.SetIccProfile(image.get(), true, profile, 3), kImgOk);
  ASSERT_EQ(io.SetIccProfile(image.get(), false, profile, 2), kImgOk);
  io.FreeIccProfiles(image.get());
  EXPECT_EQ(image->info.pInIccProfileData, nullptr);
  EXPECT_EQ(image->info.inIccProfileDataSize, 0);
  EXPECT_EQ(image->info.pOutIccProfileData, nullptr);
  EXPECT_EQ(image->info.outIccProfileDataSize, 0);
  io.FreeIccProfiles(image.get());  // twice is harmless
}

namespace {

// Gives a 3 x 2 RGB record with alpha, so bpl is 16, with 32 pixel bytes and 6 alpha bytes filled
// with 200 to 205. Every metadata field gets a distinct value so that copies can be told apart.
// The analysis tag is cast to a pointer that is only compared, never dereferenced.
void FillSource(ImgfileIO& io, KoImage* source, int analysisTag) {
  ASSERT_EQ(io.AllocateMemory(source, 3, 2, KO_PixelInterleaved, KO_RGB, true), kImgOk);
  for (uint32_t i = 0; i < source->bpl * source->height; ++i) source->pData[i] = static_cast<uint8_t>(i * 3);
  for (uint32_t i = 0; i < 6; ++i) source->info.pAlphaData[i] = static_cast<uint8_t>(200 + i);
  std::strcpy(source->fileName, "photo.jpg");
  source->pAnalysis = reinterpret_cast<void*>(static_cast<intptr_t>(analysisTag));
  source->info.orientation = 6;
  source->info.isospeedrating = 400;
  source->info.fnumber = 2.8f;
  source->info.alreadyEnhanced = 1;
  source->info.fileSize = 12345;
  source->info.ResolutionUnit = 2;
  source->info.ResolutionX = 118.0f;
  source->info.ResolutionY = 119.0f;
  source->info.FileFormat = KO_FormatJpeg;
  const uint8_t inProfile[] = {1, 2, 3, 4, 5};
  const uint8_t outProfile[] = {7, 7};
  ASSERT_EQ(io.SetIccProfile(source, true, inProfile, 5), kImgOk);
  ASSERT_EQ(io.SetIccProfile(source, false, outProfile, 2), kImgOk);
}

}  // namespace

// The alpha plane and both profiles arrive as separate blocks with equal bytes. pAnalysis is the
// same pointer. Geometry, pixels and results keep the destination's values.
TEST(CopyImageInfoTest, CopiesEverythingButPixelsGeometryAndResults) {
  ImgfileIO io;
  ImageRecord source(io);
  ImageRecord destination(io);
  FillSource(io, source.get(), 77);
  // A non-zero source cmsError must not reach the destination, which stays at 0.
  source->results.cmsError = 5;
  ASSERT_EQ(io.AllocateMemory(destination.get(), 8, 8, KO_PixelInterleaved, KO_BGR, false), kImgOk);

  ASSERT_EQ(io.CopyImageInfo(source.get(), destination.get()), kImgOk);
  EXPECT_STREQ(destination->fileName, "photo.jpg");
  EXPECT_EQ(destination->pAnalysis, source->pAnalysis);  // the same analysis record
  EXPECT_EQ(destination->info.orientation, 6);
  EXPECT_EQ(destination->info.isospeedrating, 400);
  EXPECT_FLOAT_EQ(destination->info.fnumber, 2.8f);
  EXPECT_EQ(destination->info.alreadyEnhanced, 1);
  EXPECT_EQ(destination->info.fileSize, 12345u);
  EXPECT_EQ(destination->info.hasAlpha, 1);
  ASSERT_EQ(destination->info.alphaDataSize, 6u);
  EXPECT_NE(destination->info.pAlphaData, source->info.pAlphaData);
  EXPECT_EQ(std::memcmp(destination->info.pAlphaData, source->info.pAlphaData, 6), 0);
  ASSERT_EQ(destination->info.inIccProfileDataSize, 5);
  EXPECT_NE(destination->info.pInIccProfileData, source->info.pInIccProfileData);
  EXPECT_EQ(std::memcmp(destination->info.pInIccProfileData, source->info.pInIccProfileData, 5), 0);
  ASSERT_EQ(destination->info.outIccProfileDataSize, 2);
  EXPECT_EQ(destination->info.ResolutionUnit, 2);
  EXPECT_FLOAT_EQ(destination->info.ResolutionX, 118.0f);
  EXPECT_FLOAT_EQ(destination->info.ResolutionY, 119.0f);
  EXPECT_EQ(destination->info.FileFormat, KO_FormatJpeg);
  // Not copied: geometry, pixels, results.
  EXPECT_EQ(destination->width, 8u);
  EXPECT_EQ(destination->colorOrder, KO_BGR);
  EXPECT_EQ(destination->results.cmsError, 0);
}

TEST(CopyImageInfoTest, ReusesAnAlphaPlaneOfTheSameSizeAndDropsOneTheSourceLacks) {
  ImgfileIO io;
  ImageRecord source(io);
  ImageRecord destination(io);
  FillSource(io, source.get(), 1);
  // A 2 x 3 plane is 6 bytes, the same as the source's, so CopyImageInfo overwrites it in place.
  // plane[5] then holds 200 + 5.
  ASSERT_EQ(io.AllocateMemory(destination.get(), 2, 3, KO_PixelInterleaved, KO_RGB, true), kImgOk);
  uint8_t* plane = destination->info.pAlphaData;
  ASSERT_EQ(io.CopyImageInfo(source.get(), destination.get()), kImgOk);
  EXPECT_EQ(destination->info.pAlphaData, plane);
  EXPECT_EQ(plane[5], 205);

  ImageRecord plain(io);
  // Copying from an empty record drops the destination's alpha plane and input profile instead of
  // keeping them.
  ASSERT_EQ(io.CopyImageInfo(plain.get(), destination.get()), kImgOk);
  EXPECT_EQ(destination->info.pAlphaData, nullptr);
  EXPECT_EQ(destination->info.alphaDataSize, 0u);
  EXPECT_EQ(destination->info.hasAlpha, 0);
  EXPECT_EQ(destination->info.pInIccProfileData, nullptr);
  EXPECT_EQ(destination->info.inIccProfileDataSize, 0);
}

TEST(CopyImageTest, MakesAFullCopyAndReusesAMatchingBuffer) {
  ImgfileIO io;
  ImageRecord source(io);
  ImageRecord destination(io);
  FillSource(io, source.get(), 3);
  ASSERT_EQ(io.CopyImage(source.get(), destination.get()), kImgOk);
  EXPECT_EQ(destination->width, 3u);
  EXPECT_EQ(destination->height, 2u);
  EXPECT_EQ(destination->bpl, 16u);
  EXPECT_EQ(destination->colorOrder, KO_RGB);
  EXPECT_EQ(destination->pixelLayout, KO_PixelInterleaved);
  ASSERT_NE(destination->pData, source->pData);
  // 32 bytes is bpl 16 times height 2.
  EXPECT_EQ(std::memcmp(destination->pData, source->pData, 32), 0);
  EXPECT_STREQ(destination->fileName, "photo.jpg");
  EXPECT_EQ(destination->info.alphaDataSize, 6u);

  uint8_t* buffer = destination->pData;
  source->pData[0] = 99;
  // The destination already has the matching geometry, so its buffer is reused and overwritten.
  ASSERT_EQ(io.CopyImage(source.get(), destination.get()), kImgOk);
  EXPECT_EQ(destination->pData, buffer);
  EXPECT_EQ(destination->pData[0], 99);
}

TEST(CopyImageTest, CopiesAFourLineCmykRecordWhole) {
  ImgfileIO io;
  ImageRecord source(io);
  ImageRecord destination(io);
  ASSERT_EQ(io.AllocateMemory(source.get(), 5, 2, KO_LineInterleaved, KO_CMYK, false), kImgOk);
  // Five CMYK pixels per channel line give bpl 16, with four lines per row and two rows. bpl times
  // height alone would cover only 32 of these 128 bytes.
  const size_t size = 16 * 4 * 2;
  for (size_t i = 0; i < size; ++i) source->pData[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(io.CopyImage(source.get(), destination.get()), kImgOk);
  EXPECT_EQ(std::memcmp(destination->pData, source->pData, size), 0);
}

TEST(FreeImageTest, ReturnsTheRecordToEmpty) {
  ImgfileIO io;
  ImageRecord image(io);
  FillSource(io, image.get(), 9);
  io.FreeImage(image.get());
  EXPECT_EQ(image->pData, nullptr);
  EXPECT_EQ(image->width, 0u);
  EXPECT_EQ(image->height, 0u);
  EXPECT_EQ(image->bpl, 0u);
  EXPECT_EQ(image->fileName[0], '\0');
  EXPECT_EQ(image->info.pAlphaData, nullptr);
  EXPECT_EQ(image->info.alphaDataSize, 0u);
  EXPECT_EQ(image->info.pInIccProfileData, nullptr);
  EXPECT_EQ(image->info.pOutIccProfileData, nullptr);
  // FreeImage also returns metadata to its unset values, not only the memory.
  EXPECT_EQ(image->info.ResolutionUnit, kResolutionUndefined);  // reset by the engine
  EXPECT_EQ(image->info.orientation, kUnsetShort);
  io.FreeImage(image.get());  // twice is harmless
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// Limits the address space of this (child) process to what it uses now plus `extraBytes`, so that
// a larger allocation fails.
bool LimitAddressSpace(uint64_t extraBytes) {
  // The first field of statm is the process's total virtual size in pages. The limit is that size
  // plus the extra bytes. Only the soft limit is lowered, and either step failing returns false.
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  unsigned long pages = 0;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  const rlimit limit{pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + extraBytes, RLIM_INFINITY};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

constexpr uint64_t kMiB = 1024 * 1024;

// Runs in a child: a 4096 x 16384 RGB image needs 192 MiB of pixels and 64 MiB of alpha plane; with
// room for the pixels only, the alpha plane fails after a new pixel buffer was allocated.
[[noreturn]] void FailAlphaAfterNewPixelBuffer() {
  // The new pixel buffer is 4096 x 3 = 12,288 bytes per line times 16,384 lines = 201,326,592
  // bytes (192 MiB). The alpha plane is 4096 x 16,384 = 67,108,864 bytes (64 MiB). A 224 MiB
  // margin fits the first but not both.
  ImgfileIO io;
  KoImage image;
  EngineInitImage(&image, KO_RGB, KO_PixelInterleaved);
  // Exit codes 2 and 3 mark failed set-up, kept apart from 1 for a failed check.
  if (io.AllocateMemory(&image, 16, 16, KO_PixelInterleaved, KO_RGB, false) != kImgOk) std::_Exit(2);
  if (!LimitAddressSpace(224 * kMiB)) std::_Exit(3);
  const int status = io.AllocateMemory(&image, 4096, 16384, KO_PixelInterleaved, KO_RGB, true);
  const std::string text = LastError(io);
  bool ok = status == kImgMemory &&
            text == "AllocateMemory error. Allocation of 67108864 bytes (64.0 MBytes) for alpha channel failed.";
  // The record keeps its old geometry and so holds no buffer of the new size.
  ok = ok && image.pData == nullptr && image.width == 16 && image.height == 16 && image.bpl == 48;
  ok = ok && image.info.pAlphaData == nullptr && image.info.alphaDataSize == 0 && image.info.hasAlpha == 0;
  // A later call of the old size must allocate again, not take a missing buffer for a match.
  ok = ok && io.AllocateMemory(&image, 16, 16, KO_PixelInterleaved, KO_RGB, false) == kImgOk && image.pData != nullptr;
  if (!ok) std::fprintf(stderr, "status %d, text \"%s\", pData %p\n", status, text.c_str(), (void*)image.pData);
  std::_Exit(ok ? 0 : 1);
}

[[noreturn]] void FailPixelBuffer() {
  ImgfileIO io;
  KoImage image;
  EngineInitImage(&image, KO_RGB, KO_PixelInterleaved);
  if (io.AllocateMemory(&image, 16, 16, KO_PixelInterleaved, KO_RGB, true) != kImgOk) std::_Exit(2);
  // 32 MiB is far below the 192 MiB pixel buffer, so the pixel allocation itself fails.
  if (!LimitAddressSpace(32 * kMiB)) std::_Exit(3);
  const int status = io.AllocateMemory(&image, 4096, 16384, KO_PixelInterleaved, KO_RGB, false);
  const std::string text = LastError(io);
  bool ok =
      status == kImgMemory && text == "AllocateMemory error. Allocation of 201326592 bytes (192.0 MBytes) failed.";
  ok = ok && image.pData == nullptr && image.width == 16 && image.height == 16 && image.bpl == 48;
  ok = ok && image.info.pAlphaData == nullptr && image.info.hasAlpha == 0;  // no alpha asked: freed
  if (!ok) std::fprintf(stderr, "status %d, text \"%s\"\n", status, text.c_str());
  std::_Exit(ok ? 0 : 1);
}

}  // namespace

// EXPECT_EXIT runs the function in a child process, so the address-space limit never reaches the
// rest of the suite. Exit code 0 means every check passed, and the empty pattern accepts any
// output. These tests are built only without AddressSanitizer, whose large memory reservations do
// not fit under such a limit.
TEST(AllocateMemoryDeathTest, FailedAlphaPlaneLeavesNoBufferOfTheWrongSize) {
  EXPECT_EXIT(FailAlphaAfterNewPixelBuffer(), testing::ExitedWithCode(0), "");
}

TEST(AllocateMemoryDeathTest, FailedPixelBufferKeepsTheOldGeometryWithoutABuffer) {
  EXPECT_EXIT(FailPixelBuffer(), testing::ExitedWithCode(0), "");
}
#endif
