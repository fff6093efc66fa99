// Channel-order swap and layout conversions: exact byte positions, round trips, refusals.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagefile/imgfile_io.h"
#include "io_test_support.h"

using testing_support::ImageRecord;
using testing_support::LastError;

namespace {

// A distinct value for every channel of every pixel.
uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) { return static_cast<uint8_t>(1 + x * 7 + y * 31 + c * 59); }

// Writes only the first `channels` bytes of each pixel, and finds each row through the record's
// own bpl. Padding bytes past the width therefore keep whatever the allocation left in them, which
// the layout tests rely on when they check those bytes.
void FillPixels(KoImage* image, uint32_t channels) {
  for (uint32_t y = 0; y < image->height; ++y) {
    for (uint32_t x = 0; x < image->width; ++x) {
      for (uint32_t c = 0; c < channels; ++c) image->pData[y * image->bpl + channels * x + c] = Sample(x, y, c);
    }
  }
}

// Checks every channel of every pixel against Sample, using the same addressing as FillPixels.
// Because this is a void helper, a failing ASSERT_EQ ends only the helper, and the calling test
// goes on.
void ExpectPixels(const KoImage* image, uint32_t channels) {
  for (uint32_t y = 0; y < image->height; ++y) {
    for (uint32_t x = 0; x < image->width; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        ASSERT_EQ(image->pData[y * image->bpl + channels * x + c], Sample(x, y, c))
            << "pixel " << x << "," << y << " channel " << c;
      }
    }
  }
}

// Copies the first `size` bytes of the pixel buffer, so that a later state of the record can be
// compared with an earlier one byte for byte.
std::vector<uint8_t> Bytes(const KoImage* image, size_t size) { return {image->pData, image->pData + size}; }

}  // namespace

// Width 10 is rounded up to planes of 16 bytes a line ((10 + 7) / 8 * 8 = 16). The columns 10 to
// 15 added by that rounding must be zero, both in the planes and in the pixel lines they turn back
// into.
TEST(LayoutConversionTest, RgbToPlanesAndBackWithZeroPadding) {
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 10, 2, KO_PixelInterleaved, KO_RGB, false), kImgOk);
  FillPixels(image.get(), 3);
  ASSERT_EQ(io.PixelToPlaneInt(image.get()), kImgOk);
  EXPECT_EQ(image->bpl, 16u);
  EXPECT_EQ(image->pixelLayout, KO_PlaneInterleaved);
  // Plane c starts at c * 16 * 2, because each plane holds both 16-byte rows of one channel. For
  // example, green of pixel 3 in row 1 sits at 32 + 16 + 3 = 51.
  for (uint32_t c = 0; c < 3; ++c) {
    for (uint32_t y = 0; y < 2; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        const uint8_t expected = x < 10 ? Sample(x, y, c) : 0;
        ASSERT_EQ(image->pData[c * 16 * 2 + y * 16 + x], expected) << c << "," << y << "," << x;
      }
    }
  }
  ASSERT_EQ(io.PlaneToPixelInt(image.get()), kImgOk);
  // Back in pixels, a line is 3 * 16 = 48 bytes, wider than the 30 bytes of ten RGB pixels, while
  // the width stays 10.
  EXPECT_EQ(image->bpl, 48u);
  EXPECT_EQ(image->pixelLayout, KO_PixelInterleaved);
  EXPECT_EQ(image->width, 10u);
  EXPECT_EQ(image->colorOrder, KO_RGB);
  ExpectPixels(image.get(), 3);
  // Bytes 30 to 47 of each row are the three channels of padding columns 10 to 15, which the
  // planes held as zeros.
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t i = 30; i < 48; ++i) EXPECT_EQ(image->pData[y * 48 + i], 0) << y << "," << i;
  }
}

// The line layout keeps the width as the line length (bpl 10, no padding). Each image row becomes
// three consecutive lines, one per channel.
TEST(LayoutConversionTest, RgbToLinesAndBack) {
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 10, 2, KO_PixelInterleaved, KO_RGB, false), kImgOk);
  FillPixels(image.get(), 3);
  ASSERT_EQ(io.PixelToLineInt(image.get()), kImgOk);
  EXPECT_EQ(image->bpl, 10u);
  EXPECT_EQ(image->pixelLayout, KO_LineInterleaved);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t c = 0; c < 3; ++c) {
      for (uint32_t x = 0; x < 10; ++x) ASSERT_EQ(image->pData[(3 * y + c) * 10 + x], Sample(x, y, c));
    }
  }
  ASSERT_EQ(io.LineToPixelInt(image.get()), kImgOk);
  // Back in pixels, bpl is 3 * 10 = 30 with no padding, since lines had none.
  EXPECT_EQ(image->bpl, 30u);
  EXPECT_EQ(image->pixelLayout, KO_PixelInterleaved);
  ExpectPixels(image.get(), 3);
}

// Each case takes a pixel record to the layout set as the delivery, then back to pixels. The
// record must come home with the same order and samples; only the line length differs between the
// two layouts.
TEST(LayoutConversionTest, RoundTripsKeepEveryPixelForEachOrder) {
  struct Case {
    int order;
    uint32_t channels;
    int layout;
    uint32_t width;
    uint32_t height;
  };
  const Case cases[] = {
      {KO_RGB, 3, KO_LineInterleaved, 1, 1},    {KO_BGR, 3, KO_PlaneInterleaved, 8, 3},
      {KO_Lab, 3, KO_LineInterleaved, 17, 4},   {KO_Lab, 3, KO_PlaneInterleaved, 9, 5},
      {KO_CMYK, 4, KO_LineInterleaved, 13, 3},  {KO_CMYK, 4, KO_PlaneInterleaved, 13, 3},
      {KO_CMYK, 4, KO_PlaneInterleaved, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << " layout " << c.layout << " " << c.width << "x"
                                    << c.height);
    ImgfileIO io;
    // The delivery order is RGB, but the record orders differ from it. The test expects each
    // record's own order back at the end, so only the layout is under test here.
    io.SetColorOrderAndLayout(KO_RGB, c.layout);
    ImageRecord image(io);
    ASSERT_EQ(io.AllocateMemory(image.get(), static_cast<int>(c.width), static_cast<int>(c.height), KO_PixelInterleaved,
                                c.order, false),
              kImgOk);
    FillPixels(image.get(), c.channels);
    ASSERT_EQ(io.AdaptColorOrderAndLayout(image.get()), kImgOk);
    EXPECT_EQ(image->pixelLayout, c.layout);
    // Planes round the width up to a multiple of 8, while lines keep it. Width 13 gives 16 for
    // planes and 13 for lines; width 8 gives 8 either way; the 1 x 1 line case gives 1.
    const uint32_t lineLength = c.layout == KO_LineInterleaved ? c.width : (c.width + 7) / 8 * 8;
    EXPECT_EQ(image->bpl, lineLength);
    ASSERT_EQ(io.ConvertToPixelInterleaved(image.get()), kImgOk);
    // Back in pixels, a line holds every channel of one padded line. For example, 13-pixel CMYK
    // planes give 4 * 16 = 64.
    EXPECT_EQ(image->bpl, c.channels * lineLength);
    EXPECT_EQ(image->colorOrder, c.order);
    ExpectPixels(image.get(), c.channels);
  }
}

TEST(LayoutConversionTest, CmykUsesFourChannelLines) {
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 3, 2, KO_PixelInterleaved, KO_CMYK, false), kImgOk);
  FillPixels(image.get(), 4);
  ASSERT_EQ(io.PixelToLineInt(image.get()), kImgOk);
  ASSERT_EQ(image->bpl, 3u);
  // Row 1, channel K is the eighth line.
  for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(image->pData[7 * 3 + x], Sample(x, 1, 3));
}

TEST(LayoutConversionTest, ConvertsALineRecordThatAllocateMemoryPadded) {
  // The record's own bpl (16, not the width 5) is how its lines are read.
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 5, 2, KO_LineInterleaved, KO_CMYK, false), kImgOk);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t c = 0; c < 4; ++c) {
      // Line (4 * y + c) starts at (4 * y + c) * 16, the line length the allocation gave. Bytes 5
      // to 15 of each line are padding and are never written.
      for (uint32_t x = 0; x < 5; ++x) image->pData[(4 * y + c) * 16 + x] = Sample(x, y, c);
    }
  }
  ASSERT_EQ(io.LineToPixelInt(image.get()), kImgOk);
  // Back in pixels, bpl becomes 4 * 16 = 64: four channels for each of the 16 padded columns.
  EXPECT_EQ(image->bpl, 64u);
  ExpectPixels(image.get(), 4);
}

// Each case calls one conversion, through a member-function pointer, on a grey record in the
// layout that conversion starts from. Every call must refuse with kImgMemory and its own text, and
// leave buffer, bpl and layout as they were.
TEST(LayoutConversionTest, GreyIsRefusedWithTheConversionsText) {
  struct Case {
    int layout;
    int (ImgfileIO::*convert)(KoImage*);
    const char* text;
  };
  const Case cases[] = {
      {KO_PixelInterleaved, &ImgfileIO::PixelToLineInt,
       "PixelToLineInt implementation for KO_Gray colororder still open. "},
      {KO_PixelInterleaved, &ImgfileIO::PixelToPlaneInt,
       "PixelToPlaneInt implementation for KO_Gray colororder still open. "},
      {KO_LineInterleaved, &ImgfileIO::LineToPixelInt,
       "LineToPixelInt implementation for KO_Gray colororder still open. "},
      {KO_PlaneInterleaved, &ImgfileIO::PlaneToPixelInt,
       "PlaneToPixelInt implementation for KO_Gray colororder still open. "},
  };
  for (const Case& c : cases) {
    ImgfileIO io;
    ImageRecord image(io);
    ASSERT_EQ(io.AllocateMemory(image.get(), 4, 2, c.layout, KO_Gray, false), kImgOk);
    // The pointer and bpl are kept so the test can show the refusal attached no new buffer and
    // changed no line length.
    uint8_t* buffer = image->pData;
    const uint32_t bpl = image->bpl;
    EXPECT_EQ((io.*c.convert)(image.get()), kImgMemory);
    EXPECT_EQ(LastError(io), c.text);
    EXPECT_EQ(image->pData, buffer);
    EXPECT_EQ(image->bpl, bpl);
    EXPECT_EQ(image->pixelLayout, c.layout);
  }
}

TEST(LayoutConversionTest, BackToPixelGoesByTheRecordsOwnLayout) {
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 6, 2, KO_PixelInterleaved, KO_RGB, false), kImgOk);
  FillPixels(image.get(), 3);
  // With bpl 32 these are the first row's bytes. They must survive both conversions that find the
  // record already pixel-interleaved.
  const std::vector<uint8_t> before = Bytes(image.get(), 32);
  // Already pixel-interleaved: left as it is, whichever conversion is asked.
  EXPECT_EQ(io.LineToPixelInt(image.get()), kImgOk);
  EXPECT_EQ(io.PlaneToPixelInt(image.get()), kImgOk);
  EXPECT_EQ(image->bpl, 32u);
  EXPECT_EQ(Bytes(image.get(), 32), before);
  // A plane record handed to LineToPixelInt is still read as planes.
  ASSERT_EQ(io.PixelToPlaneInt(image.get()), kImgOk);
  ASSERT_EQ(io.LineToPixelInt(image.get()), kImgOk);
  // Width 6 gives planes of 8 bytes a line, so back in pixels bpl is 3 * 8 = 24, not the 32 the
  // allocation had.
  EXPECT_EQ(image->bpl, 24u);
  ExpectPixels(image.get(), 3);
}

// PixelToLineInt on a record already in lines returns kImgOk and changes nothing. PixelToPlaneInt
// on the same record is refused with its message, and the record stays line-interleaved.
TEST(LayoutConversionTest, FromPixelRefusesARecordInTheOtherLayout) {
  ImgfileIO io;
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 6, 2, KO_LineInterleaved, KO_RGB, false), kImgOk);
  EXPECT_EQ(io.PixelToLineInt(image.get()), kImgOk);  // already there
  // 16 is the line length AllocateMemory gave this six-pixel line record; the no-op conversion
  // keeps it.
  EXPECT_EQ(image->bpl, 16u);
  EXPECT_EQ(io.PixelToPlaneInt(image.get()), kImgMemory);
  EXPECT_EQ(LastError(io), "PixelToPlaneInt error (image is not pixel-interleaved). ");
  EXPECT_EQ(image->pixelLayout, KO_LineInterleaved);
}

TEST(LayoutConversionTest, RefusesRecordsWhoseBufferCannotHoldTheirGeometry) {
  ImgfileIO io;
  ImageRecord image(io);
  // A grey buffer (three bytes per pixel, bpl 16 for width 5) that claims to be CMYK would be read
  // four bytes a pixel, past its lines.
  ASSERT_EQ(io.AllocateMemory(image.get(), 4, 2, KO_PixelInterleaved, KO_RGB, false), kImgOk);
  // Five CMYK pixels need 20 bytes a line, more than this four-pixel RGB buffer was given, so the
  // conversion must refuse before reading any line.
  image->width = 5;
  image->colorOrder = KO_CMYK;
  EXPECT_EQ(io.PixelToLineInt(image.get()), kImgMemory);
  EXPECT_EQ(LastError(io), "PixelToLineInt error (pixel buffer does not match the image geometry). ");
  EXPECT_EQ(image->pixelLayout, KO_PixelInterleaved);

  // A second record on the same io object. Only the refusal code and the untouched layout are
  // checked here, not a message.
  ImageRecord alpha(io);
  ASSERT_EQ(io.AllocateMemory(alpha.get(), 4, 2, KO_PixelInterleaved, KO_RGBA, false), kImgOk);
  EXPECT_EQ(io.PixelToPlaneInt(alpha.get()), kImgMemory);
  EXPECT_EQ(alpha->pixelLayout, KO_PixelInterleaved);
}

// Each case names an order, its pixel size in bytes, the two byte offsets that hold red and blue,
// and the order expected after the swap.
TEST(SwapRedBlueTest, ExchangesTheRightBytesAndFlipsTheOrder) {
  struct Case {
    int order;
    uint32_t pixelBytes;
    uint32_t first;
    uint32_t second;
    int swapped;
  };
  const Case cases[] = {
      {KO_RGB, 3, 0, 2, KO_BGR},   {KO_BGR, 3, 0, 2, KO_RGB},   {KO_RGBA, 4, 0, 2, KO_BGRA},
      {KO_BGRA, 4, 0, 2, KO_RGBA}, {KO_ARGB, 4, 1, 3, KO_ABGR}, {KO_ABGR, 4, 1, 3, KO_ARGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order);
    ImgfileIO io;
    ImageRecord image(io);
    ASSERT_EQ(io.AllocateMemory(image.get(), 5, 3, KO_PixelInterleaved, c.order, false), kImgOk);
    const size_t size = static_cast<size_t>(image->bpl) * image->height;
    // Every byte, padding included, gets a value from its position. A moved byte can then be
    // recognised by the position its value came from.
    for (size_t i = 0; i < size; ++i) image->pData[i] = static_cast<uint8_t>(i * 13 + 1);
    const std::vector<uint8_t> before = Bytes(image.get(), size);
    ASSERT_EQ(io.SwapRedBlue(image.get()), 1);
    EXPECT_EQ(image->colorOrder, c.swapped);
    // Walks each row byte by byte. Within the five real pixels, the bytes at the two offsets must
    // have traded places; every other byte, including all padding past pixel 5, must be unchanged.
    // For example, for RGB, byte 5 (pixel 1, offset 2) must hold what byte 3 held.
    for (uint32_t y = 0; y < 3; ++y) {
      for (uint32_t i = 0; i < image->bpl; ++i) {
        const size_t at = y * image->bpl + i;
        const uint32_t x = i / c.pixelBytes;
        const uint32_t b = i % c.pixelBytes;
        size_t from = at;
        if (x < 5 && b == c.first) from = at + (c.second - c.first);
        if (x < 5 && b == c.second) from = at - (c.second - c.first);
        ASSERT_EQ(image->pData[at], before[from]) << "row " << y << " byte " << i;
      }
    }
    // A second swap must restore both the bytes and the original order, so the exchange undoes
    // itself.
    ASSERT_EQ(io.SwapRedBlue(image.get()), 1);
    EXPECT_EQ(image->colorOrder, c.order);
    EXPECT_EQ(Bytes(image.get(), size), before);
  }
}

// Grey, CMYK, Lab and an integer outside the listed orders have no red-blue pair: they return 1
// with neither bytes nor order changed. A line-interleaved record returns 0 and is left alone as
// well.
TEST(SwapRedBlueTest, LeavesOtherOrdersAndOtherLayoutsAlone) {
  ImgfileIO io;
  for (int order : {static_cast<int>(KO_Gray), static_cast<int>(KO_CMYK), static_cast<int>(KO_Lab), 42}) {
    ImageRecord image(io);
    ASSERT_EQ(io.AllocateMemory(image.get(), 2, 2, KO_PixelInterleaved, KO_RGB, false), kImgOk);
    image->pData[0] = 1;
    image->pData[2] = 3;
    // The buffer is RGB-sized and only the order label changes, so byte 0 still holding 1 shows
    // that no swap was made.
    image->colorOrder = order;
    EXPECT_EQ(io.SwapRedBlue(image.get()), 1);
    EXPECT_EQ(image->pData[0], 1);
    EXPECT_EQ(image->colorOrder, order);
  }
  ImageRecord lines(io);
  ASSERT_EQ(io.AllocateMemory(lines.get(), 2, 2, KO_LineInterleaved, KO_RGB, false), kImgOk);
  lines->pData[0] = 1;
  EXPECT_EQ(io.SwapRedBlue(lines.get()), 0);
  EXPECT_EQ(lines->pData[0], 1);
  EXPECT_EQ(lines->colorOrder, KO_RGB);
}

// Seven RGB pixels fill 21 of the 32 bytes a line. All three rows (96 bytes) must stay identical
// when the record already matches an RGB pixel-interleaved delivery.
TEST(AdaptColorOrderAndLayoutTest, RgbDeliveryChangesNothing) {
  ImgfileIO io;
  io.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved);
  ImageRecord image(io);
  ASSERT_EQ(io.AllocateMemory(image.get(), 7, 3, KO_PixelInterleaved, KO_RGB, false), kImgOk);
  FillPixels(image.get(), 3);
  const std::vector<uint8_t> before = Bytes(image.get(), 96);
  ASSERT_EQ(io.AdaptColorOrderAndLayout(image.get()), kImgOk);
  EXPECT_EQ(Bytes(image.get(), 96), before);
  EXPECT_EQ(image->bpl, 32u);
  EXPECT_EQ(image->colorOrder, KO_RGB);
}

TEST(AdaptColorOrderAndLayoutTest, BgrDeliverySwapsRgbOnly) {
  ImgfileIO io;  // delivers KO_BGR by default
  // Under a BGR delivery only an RGB record is swapped, to BGR, with bytes 0 and 2 exchanged.
  // Grey, CMYK and Lab records keep both their order and their bytes.
  for (int order : {KO_RGB, KO_Gray, KO_CMYK, KO_Lab}) {
    ImageRecord image(io);
    ASSERT_EQ(io.AllocateMemory(image.get(), 2, 1, KO_PixelInterleaved, order, false), kImgOk);
    image->pData[0] = 10;
    image->pData[2] = 30;
    ASSERT_EQ(io.AdaptColorOrderAndLayout(image.get()), kImgOk);
    EXPECT_EQ(image->colorOrder, order == KO_RGB ? KO_BGR : order);
    EXPECT_EQ(image->pData[0], order == KO_RGB ? 30 : 10);
  }
}

// For a delivery in lines or planes, the grey record reaches PixelToLineInt or PixelToPlaneInt.
// The refusal text of that conversion is what lastError then holds, and the buffer and layout stay
// as they were.
TEST(AdaptColorOrderAndLayoutTest, GreyCannotBeDeliveredInLinesOrPlanes) {
  for (int layout : {KO_LineInterleaved, KO_PlaneInterleaved}) {
    ImgfileIO io;
    io.SetColorOrderAndLayout(KO_RGB, layout);
    ImageRecord image(io);
    ASSERT_EQ(io.AllocateMemory(image.get(), 4, 4, KO_PixelInterleaved, KO_Gray, false), kImgOk);
    uint8_t* buffer = image->pData;
    EXPECT_EQ(io.AdaptColorOrderAndLayout(image.get()), kImgMemory);
    EXPECT_EQ(LastError(io), layout == KO_LineInterleaved
                                 ? "PixelToLineInt implementation for KO_Gray colororder still open. "
                                 : "PixelToPlaneInt implementation for KO_Gray colororder still open. ");
    EXPECT_EQ(image->pData, buffer);
    EXPECT_EQ(image->pixelLayout, KO_PixelInterleaved);
  }
}

// Both a zero-width record and one already in lines give kImgEngineCodecFailed. The text set
// beforehand survives, so this return writes no message of its own.
TEST(AdaptColorOrderAndLayoutTest, EmptyOrNonPixelRecordGivesMinusOneWithoutText) {
  ImgfileIO io;
  io.SetError("kept");
  ImageRecord empty(io);
  // AllocateMemory accepts width 0 and reports kImgOk, which leaves an empty record to pass on.
  ASSERT_EQ(io.AllocateMemory(empty.get(), 0, 4, KO_PixelInterleaved, KO_RGB, false), kImgOk);
  EXPECT_EQ(io.AdaptColorOrderAndLayout(empty.get()), kImgEngineCodecFailed);
  ImageRecord lines(io);
  ASSERT_EQ(io.AllocateMemory(lines.get(), 4, 4, KO_LineInterleaved, KO_RGB, false), kImgOk);
  EXPECT_EQ(io.AdaptColorOrderAndLayout(lines.get()), kImgEngineCodecFailed);
  EXPECT_EQ(LastError(io), "kept");
}
