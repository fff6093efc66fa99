// The engine's whole-file codecs in memory: round trips through each format, the record they fill
// (geometry, padded lines, colour order and layout, metadata), real files of several encoders, and
// malformed or oversized data, which must fail with a text and never crash.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine_api.h"
#include "imagefile/exif_test_builder.h"
#include "support/icc_profiles.h"
#include "support/png_files.h"
#include "support/record_support.h"
#include "support/stored_orientation.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An image record that frees its C-heap blocks.
struct Record {
  explicit Record(int32_t order = KO_RGB, int32_t layout = KO_PixelInterleaved) : image(new KoImage) {
    EngineInitImage(image.get(), order, layout);
  }
  ~Record() { testing_support::FreeRecordBlocks(image.get()); }
  KoImage* operator->() { return image.get(); }
  KoImage* get() { return image.get(); }
  uint8_t* Row(uint32_t y) { return image->pData + static_cast<size_t>(y) * image->bpl; }
  std::unique_ptr<KoImage> image;
};

std::string CodecError() {
  char text[kEngineErrorSize];
  EngineGetCodecError(text);
  return text;
}

int32_t Decode(const Bytes& bytes, Record* record) {
  return EngineDecodeImageFile(record->get(), bytes.data(), static_cast<uint32_t>(bytes.size()));
}

Bytes Encode(Record* record, int32_t format) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  const int32_t result = EngineEncodeImage(record->get(), &data, &size, format);
  EXPECT_EQ(result, 0) << CodecError();
  Bytes bytes(data, data + size);
  std::free(data);
  return bytes;
}

Bytes ReadFile(const std::filesystem::path& path) {
  const std::string s = testing_support::ReadFileBytes(path);
  return Bytes(s.begin(), s.end());
}

// Fills a pixel-interleaved record with a smooth pattern (JPEG keeps smooth images close).
void Fill(Record* r, uint32_t w, uint32_t h, int32_t order, int bytesPerPixel, bool alphaPlane = false) {
  KoImage* im = r->get();
  im->width = w;
  im->height = h;
  im->bpl = (w * bytesPerPixel + 15) / 16 * 16;
  im->colorOrder = order;
  im->pixelLayout = KO_PixelInterleaved;
  im->pData = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(im->bpl) * h, 1));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < bytesPerPixel; ++c)
        r->Row(y)[x * bytesPerPixel + c] = static_cast<uint8_t>((x * 3 + y * 2 + c * 40) & 0xFF);
  if (alphaPlane) {
    im->info.pAlphaData = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * h));
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) im->info.pAlphaData[i] = static_cast<uint8_t>(i * 7);
    im->info.alphaDataSize = w * h;
    im->info.hasAlpha = 1;
  }
}

int MaxDifference(Record& a, Record& b, int bytesPerPixel) {
  int worst = 0;
  for (uint32_t y = 0; y < a->height; ++y)
    for (uint32_t i = 0; i < a->width * static_cast<uint32_t>(bytesPerPixel); ++i)
      worst = std::max(worst, std::abs(a.Row(y)[i] - b.Row(y)[i]));
  return worst;
}

struct RoundTripCase {
  const char* name;
  int32_t format;
  int32_t order;
  int bytesPerPixel;
  int tolerance;
  int32_t fileFormat;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodesWhatWasEncoded) {
  const RoundTripCase& c = GetParam();
  Record source;
  Fill(&source, 37, 23, c.order, c.bytesPerPixel);
  const Bytes file = Encode(&source, c.format);
  ASSERT_FALSE(file.empty());

  Record decoded;
  ASSERT_EQ(Decode(file, &decoded), 0) << CodecError();
  EXPECT_EQ(decoded->width, 37u);
  EXPECT_EQ(decoded->height, 23u);
  EXPECT_EQ(decoded->colorOrder, c.order);
  EXPECT_EQ(decoded->pixelLayout, KO_PixelInterleaved);
  // Lines are padded to 16 bytes; grey gets the room of three bytes per pixel.
  const uint32_t room = c.order == KO_Gray ? 3 : c.bytesPerPixel;
  EXPECT_EQ(decoded->bpl, (37 * room + 15) / 16 * 16);
  EXPECT_EQ(decoded->info.FileFormat, c.fileFormat);
  EXPECT_EQ(decoded->info.fileSize, file.size());
  EXPECT_EQ(decoded->info.alreadyEnhanced, 1) << "the encoder writes the product marker";
  EXPECT_LE(MaxDifference(source, decoded, c.bytesPerPixel), c.tolerance);
  EXPECT_EQ(CodecError(), "");
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTrip,
                         ::testing::Values(RoundTripCase{"JpegRgb", KO_EncodeJpeg, KO_RGB, 3, 12, KO_FormatJpeg},
                                           RoundTripCase{"JpegGray", KO_EncodeJpeg, KO_Gray, 1, 6, KO_FormatJpeg},
                                           RoundTripCase{"JpegCmyk", KO_EncodeJpeg, KO_CMYK, 4, 12, KO_FormatJpeg},
                                           RoundTripCase{"TiffRgb", KO_EncodeTiff, KO_RGB, 3, 0, KO_FormatTiff},
                                           RoundTripCase{"TiffGray", KO_EncodeTiff, KO_Gray, 1, 0, KO_FormatTiff},
                                           RoundTripCase{"TiffCmyk", KO_EncodeTiff, KO_CMYK, 4, 0, KO_FormatTiff},
                                           RoundTripCase{"TiffLab", KO_EncodeTiff, KO_Lab, 3, 0, KO_FormatTiff},
                                           RoundTripCase{"PngRgb", KO_EncodePng, KO_RGB, 3, 0, KO_FormatPng},
                                           RoundTripCase{"PngGray", KO_EncodePng, KO_Gray, 1, 0, KO_FormatPng}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Codecs, AlphaPlaneSurvivesPngAndTiff) {
  struct Case {
    int32_t format, order;
    int bytesPerPixel;
  };
  const Case cases[] = {{KO_EncodePng, KO_RGB, 3},
                        {KO_EncodePng, KO_Gray, 1},
                        {KO_EncodeTiff, KO_RGB, 3},
                        {KO_EncodeTiff, KO_Gray, 1},
                        {KO_EncodeTiff, KO_CMYK, 4}};
  for (const Case& c : cases) {
    Record source;
    Fill(&source, 19, 11, c.order, c.bytesPerPixel, true);
    const Bytes file = Encode(&source, c.format);
    Record decoded;
    ASSERT_EQ(Decode(file, &decoded), 0) << CodecError();
    EXPECT_EQ(decoded->colorOrder, c.order);
    ASSERT_EQ(decoded->info.hasAlpha, 1) << c.format << " " << c.order;
    ASSERT_EQ(decoded->info.alphaDataSize, 19u * 11u);
    EXPECT_EQ(std::memcmp(decoded->info.pAlphaData, source->info.pAlphaData, 19 * 11), 0);
    EXPECT_EQ(MaxDifference(source, decoded, c.bytesPerPixel), 0);
  }
}

TEST(Codecs, FourByteOrdersAreWrittenAsRgbWithTheirAlpha) {
  // KO_ABGR: alpha, blue, green, red in each pixel.
  Record source;
  Fill(&source, 8, 4, KO_ABGR, 4);
  const Bytes file = Encode(&source, KO_EncodePng);
  Record decoded;
  ASSERT_EQ(Decode(file, &decoded), 0) << CodecError();
  ASSERT_EQ(decoded->info.hasAlpha, 1);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      const uint8_t* s = source.Row(y) + 4 * x;
      const uint8_t* d = decoded.Row(y) + 3 * x;
      EXPECT_EQ(d[0], s[3]);
      EXPECT_EQ(d[1], s[2]);
      EXPECT_EQ(d[2], s[1]);
      EXPECT_EQ(decoded->info.pAlphaData[y * 8 + x], s[0]);
    }
}

TEST(Codecs, BgrRecordsAreDecodedAndEncodedInTheirOrder) {
  Record rgb;
  Fill(&rgb, 16, 9, KO_RGB, 3);
  const Bytes file = Encode(&rgb, KO_EncodePng);
  Record bgr(KO_BGR);
  ASSERT_EQ(Decode(file, &bgr), 0) << CodecError();
  EXPECT_EQ(bgr->colorOrder, KO_BGR);
  for (uint32_t x = 0; x < 16; ++x) {
    EXPECT_EQ(bgr.Row(3)[3 * x], rgb.Row(3)[3 * x + 2]);
    EXPECT_EQ(bgr.Row(3)[3 * x + 2], rgb.Row(3)[3 * x]);
  }
  // Encoding the BGR record gives back the same colours.
  for (int32_t format : {KO_EncodeJpeg, KO_EncodeTiff, KO_EncodePng}) {
    const Bytes again = Encode(&bgr, format);
    Record back;
    ASSERT_EQ(Decode(again, &back), 0) << CodecError();
    EXPECT_LE(MaxDifference(rgb, back, 3), format == KO_EncodeJpeg ? 12 : 0) << format;
  }
  // A JPEG decodes straight into BGR as well.
  const Bytes jpeg = Encode(&rgb, KO_EncodeJpeg);
  Record jpegRgb, jpegBgr(KO_BGR);
  ASSERT_EQ(Decode(jpeg, &jpegRgb), 0);
  ASSERT_EQ(Decode(jpeg, &jpegBgr), 0);
  EXPECT_EQ(jpegBgr->colorOrder, KO_BGR);
  EXPECT_EQ(jpegBgr.Row(5)[0], jpegRgb.Row(5)[2]);
  EXPECT_EQ(jpegBgr.Row(5)[2], jpegRgb.Row(5)[0]);
}

TEST(Codecs, LineAndPlaneLayoutsAreHonoured) {
  Record rgb;
  Fill(&rgb, 10, 3, KO_RGB, 3);
  const Bytes file = Encode(&rgb, KO_EncodeTiff);

  Record line(KO_RGB, KO_LineInterleaved);
  ASSERT_EQ(Decode(file, &line), 0) << CodecError();
  EXPECT_EQ(line->pixelLayout, KO_LineInterleaved);
  EXPECT_EQ(line->bpl, 10u);
  Record plane(KO_RGB, KO_PlaneInterleaved);
  ASSERT_EQ(Decode(file, &plane), 0) << CodecError();
  EXPECT_EQ(plane->bpl, 16u);  // plane lines padded to a multiple of 8
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 10; ++x)
      for (uint32_t c = 0; c < 3; ++c) {
        const uint8_t expected = rgb.Row(y)[3 * x + c];
        EXPECT_EQ(line->pData[(3 * y + c) * 10 + x], expected);
        EXPECT_EQ(plane->pData[c * 16 * 3 + y * 16 + x], expected);
      }
  // Both layouts encode back to the same pixels.
  for (Record* r : {&line, &plane}) {
    Record back;
    ASSERT_EQ(Decode(Encode(r, KO_EncodePng), &back), 0) << CodecError();
    EXPECT_EQ(MaxDifference(rgb, back, 3), 0);
  }
  // Grey has no line or plane form.
  Record gray;
  Fill(&gray, 10, 3, KO_Gray, 1);
  Record grayLine(KO_RGB, KO_LineInterleaved);
  EXPECT_EQ(Decode(Encode(&gray, KO_EncodePng), &grayLine), -6);
  EXPECT_NE(CodecError(), "");
  EXPECT_EQ(grayLine->pData, nullptr) << "a failed decode leaves the record alone";
}

Bytes SrgbProfile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

TEST(Codecs, ResolutionAndOutputProfileAreStoredAndReadBack) {
  const Bytes profile = SrgbProfile();
  for (int32_t format : {KO_EncodeJpeg, KO_EncodeTiff, KO_EncodePng}) {
    Record source;
    Fill(&source, 12, 12, KO_RGB, 3);
    source->info.ResolutionUnit = 1;
    source->info.ResolutionX = 300.0f;
    source->info.ResolutionY = 150.0f;
    source->info.pOutIccProfileData = static_cast<uint8_t*>(std::malloc(profile.size()));
    std::memcpy(source->info.pOutIccProfileData, profile.data(), profile.size());
    source->info.outIccProfileDataSize = static_cast<int32_t>(profile.size());
    Record decoded;
    ASSERT_EQ(Decode(Encode(&source, format), &decoded), 0) << CodecError();
    ASSERT_EQ(decoded->info.inIccProfileDataSize, static_cast<int32_t>(profile.size())) << format;
    EXPECT_EQ(std::memcmp(decoded->info.pInIccProfileData, profile.data(), profile.size()), 0);
    if (format == KO_EncodePng) {  // PNG stores pixels per metre: read back per centimetre
      EXPECT_EQ(decoded->info.ResolutionUnit, 2);
      EXPECT_NEAR(decoded->info.ResolutionX, 300.0 / 2.54, 0.01);
      EXPECT_NEAR(decoded->info.ResolutionY, 150.0 / 2.54, 0.01);
    } else {
      EXPECT_EQ(decoded->info.ResolutionUnit, 1) << format;
      EXPECT_FLOAT_EQ(decoded->info.ResolutionX, 300.0f);
      EXPECT_FLOAT_EQ(decoded->info.ResolutionY, 150.0f);
    }
  }
}

// An EXIF block (APP1) with IFD0's XResolution, YResolution and ResolutionUnit, in either byte order.
Bytes ExifSegment(bool little, uint16_t unit, uint32_t xNum, uint32_t den) {
  Bytes t;
  auto u16 = [&](uint32_t v) {
    if (little)
      t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8)});
    else
      t.insert(t.end(), {uint8_t(v >> 8), uint8_t(v)});
  };
  auto u32 = [&](uint32_t v) {
    if (little)
      u16(v & 0xFFFF), u16(v >> 16);
    else
      u16(v >> 16), u16(v & 0xFFFF);
  };
  t.insert(t.end(), little ? std::initializer_list<uint8_t>{'I', 'I'} : std::initializer_list<uint8_t>{'M', 'M'});
  u16(42), u32(8), u16(3);
  const uint32_t data = 8 + 2 + 3 * 12 + 4;
  u16(0x011A), u16(5), u32(1), u32(data);
  u16(0x011B), u16(5), u32(1), u32(data + 8);
  u16(0x0128), u16(3), u32(1), u16(unit), u16(0);
  u32(0);
  u32(xNum), u32(den), u32(xNum / 2), u32(den);
  Bytes segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), t.begin(), t.end());
  segment[2] = uint8_t((segment.size() - 2) >> 8), segment[3] = uint8_t(segment.size() - 2);
  return segment;
}

TEST(Codecs, JpegResolutionComesFromExifWhenJfifGivesNone) {
  Record source;
  Fill(&source, 8, 8, KO_RGB, 3);
  const Bytes plain = Encode(&source, KO_EncodeJpeg);  // JFIF without a unit
  struct Case {
    bool little;
    uint16_t exifUnit;
    int32_t unit;
  };
  for (const Case& c : {Case{true, 2, 1}, Case{false, 3, 2}, Case{true, 1, kResolutionUndefined}}) {
    Bytes file(plain.begin(), plain.begin() + 2);
    const Bytes exif = ExifSegment(c.little, c.exifUnit, 600, 2);
    file.insert(file.end(), exif.begin(), exif.end());
    file.insert(file.end(), plain.begin() + 2, plain.end());
    Record r;
    ASSERT_EQ(Decode(file, &r), 0) << CodecError();
    EXPECT_EQ(r->info.ResolutionUnit, c.unit) << c.little << " " << c.exifUnit;
    if (c.unit != kResolutionUndefined) {
      EXPECT_FLOAT_EQ(r->info.ResolutionX, 300.0f);
      EXPECT_FLOAT_EQ(r->info.ResolutionY, 150.0f);
    }
  }
  // A damaged EXIF block (offsets past its end) is ignored.
  Bytes file(plain.begin(), plain.begin() + 2);
  Bytes exif = ExifSegment(true, 2, 600, 2);
  exif[14] = 0xFF, exif[15] = 0xFF;  // IFD0 offset
  file.insert(file.end(), exif.begin(), exif.end());
  file.insert(file.end(), plain.begin() + 2, plain.end());
  Record r;
  ASSERT_EQ(Decode(file, &r), 0) << CodecError();
  EXPECT_EQ(r->info.ResolutionUnit, kResolutionUndefined);
}

// The record's orientation goes into every format that can hold it (JPEG EXIF, TIFF tag, PNG eXIf),
// read back from the bytes without the engine and by its decoder; nothing is turned, and a record
// that names no turn gets nothing new (the TIFF encoder has always written the neutral 1).
TEST(Codecs, OrientationIsStoredAndReadBackWithThePixelsAsTheyAre) {
  const testing_support::TempDir dir;
  for (const int32_t format : {KO_EncodeJpeg, KO_EncodeTiff, KO_EncodePng}) {
    for (const int16_t orientation : {int16_t{6}, int16_t{2}, int16_t{8}, int16_t{1}, kUnsetShort}) {
      SCOPED_TRACE(std::to_string(format) + " " + std::to_string(orientation));
      Record source;
      Fill(&source, 13, 7, KO_RGB, 3);
      source->info.orientation = orientation;
      const Bytes file = Encode(&source, format);
      testing_support::WriteFileBytes(dir / "saved", std::string(file.begin(), file.end()));
      const bool turned = orientation >= 2;
      const int neutral = format == KO_EncodeTiff ? 1 : 0;
      EXPECT_EQ(testing_support::StoredOrientation(dir / "saved"), turned ? orientation : neutral);

      Record decoded;
      ASSERT_EQ(Decode(file, &decoded), 0) << CodecError();
      EXPECT_EQ(decoded->info.orientation, turned ? orientation : neutral ? neutral : kUnsetShort);
      EXPECT_EQ(decoded->width, 13u);
      EXPECT_EQ(decoded->height, 7u);
      EXPECT_LE(MaxDifference(source, decoded, 3), format == KO_EncodeJpeg ? 12 : 0);
    }
  }
}

// The decoders take the orientation from an EXIF segment of a JPEG and the eXIf chunk of a PNG, in
// either byte order.
TEST(Codecs, OrientationComesFromJpegExifAndPngExif) {
  Record source;
  Fill(&source, 8, 8, KO_RGB, 3);
  const Bytes jpeg = Encode(&source, KO_EncodeJpeg);
  const Bytes png = Encode(&source, KO_EncodePng);
  for (const bool bigEndian : {false, true}) {
    const exif_test::TiffBuilder b(bigEndian);
    const std::string exif = b.Build({{{b.Ascii(0x010F, "Maker"), b.Short(0x0112, 3)}}});
    const std::string app1 = std::string("\xFF\xE1") + static_cast<char>((exif.size() + 8) >> 8) +
                             static_cast<char>((exif.size() + 8) & 0xFF) + std::string("Exif\0\0", 6) + exif;
    Bytes withExif(jpeg.begin(), jpeg.begin() + 2);
    withExif.insert(withExif.end(), app1.begin(), app1.end());
    withExif.insert(withExif.end(), jpeg.begin() + 2, jpeg.end());
    Record fromJpeg;
    ASSERT_EQ(Decode(withExif, &fromJpeg), 0) << CodecError();
    EXPECT_EQ(fromJpeg->info.orientation, 3) << "JPEG, big-endian " << bigEndian;

    const std::string body = "eXIf" + exif;
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    const auto big32 = [](uint32_t v) {
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
    };
    const std::string chunk = big32(static_cast<uint32_t>(exif.size())) + body + big32(crc);
    Bytes withChunk(png.begin(), png.begin() + 33);  // signature and IHDR
    withChunk.insert(withChunk.end(), chunk.begin(), chunk.end());
    withChunk.insert(withChunk.end(), png.begin() + 33, png.end());
    Record fromPng;
    ASSERT_EQ(Decode(withChunk, &fromPng), 0) << CodecError();
    EXPECT_EQ(fromPng->info.orientation, 3) << "PNG, big-endian " << bigEndian;
  }
}

// TIFF kinds that libtiff renders through its RGBA interface (tiles, separate planes) come with the
// rows as stored, not mirrored by the file's orientation, which the record keeps as a value.
TEST(Codecs, TiffThroughTheRgbaInterfaceKeepsTheStoredRows) {
  constexpr uint32_t kW = 20, kH = 18;
  const auto sample = [](uint32_t x, uint32_t y, int c) { return static_cast<uint8_t>(x * 11 + y * 5 + c * 70); };
  const testing_support::TempDir dir;
  for (const bool tiled : {true, false}) {
    for (const uint16_t orientation : {uint16_t{6}, uint16_t{3}, uint16_t{1}}) {
      SCOPED_TRACE(std::string(tiled ? "tiled " : "separate planes ") + std::to_string(orientation));
      const std::filesystem::path path = dir / "rgba.tif";
      TIFF* tif = TIFFOpen(path.c_str(), "w");
      ASSERT_NE(tif, nullptr);
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, tiled ? PLANARCONFIG_CONTIG : PLANARCONFIG_SEPARATE);
      if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        Bytes tile(16 * 16 * 3);
        for (uint32_t ty = 0; ty < kH; ty += 16)
          for (uint32_t tx = 0; tx < kW; tx += 16) {
            for (uint32_t y = 0; y < 16; ++y)
              for (uint32_t x = 0; x < 16; ++x)
                for (int c = 0; c < 3; ++c) tile[(y * 16 + x) * 3 + c] = sample(tx + x, ty + y, c);
            ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
          }
      } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kH);
        Bytes line(kW);
        for (uint16_t c = 0; c < 3; ++c)
          for (uint32_t y = 0; y < kH; ++y) {
            for (uint32_t x = 0; x < kW; ++x) line[x] = sample(x, y, c);
            ASSERT_EQ(TIFFWriteScanline(tif, line.data(), y, c), 1);
          }
      }
      TIFFClose(tif);

      Record decoded;
      ASSERT_EQ(Decode(ReadFile(path), &decoded), 0) << CodecError();
      EXPECT_EQ(decoded->info.orientation, orientation);
      ASSERT_EQ(decoded->width, kW);
      ASSERT_EQ(decoded->height, kH);
      int wrong = 0;
      for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
          for (int c = 0; c < 3; ++c) wrong += decoded.Row(y)[x * 3 + c] != sample(x, y, c);
      EXPECT_EQ(wrong, 0);
    }
  }
}

// The first entry of a JPEG's first quantisation table (the byte after the table's Pq/Tq byte).
int FirstQuantisationEntry(const Bytes& jpeg) {
  for (size_t i = 2; i + 5 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) return jpeg[i + 5];
  return -1;
}

// The encoder has no engine handle: it saves with the JpegComprQuality of the latest parameters set
// on a live engine object, and with the default 95 once that object is gone.
TEST(Codecs, JpegQualityIsTheOneOfTheLatestParameters) {
  Record source;
  Fill(&source, 64, 48, KO_RGB, 3);
  KOObject engine = EngineCreate(KO_RGB, KO_PixelInterleaved);
  ASSERT_NE(engine, nullptr);
  ParameterSet params;
  ASSERT_EQ(EngineGetDefaultParameters(engine, &params), 0);
  std::map<int, Bytes> saved;
  for (const int quality : {30, 95, 30}) {
    params.JpegComprQuality = quality;
    ASSERT_EQ(EngineSetParameters(engine, &params), 0);
    saved[quality] = Encode(&source, KO_EncodeJpeg);
  }
  EXPECT_LT(saved[30].size(), saved[95].size());
  // libjpeg's luminance table scaled: its first entry 16 becomes 27 at quality 30 and 2 at 95.
  EXPECT_EQ(FirstQuantisationEntry(saved[30]), 27);
  EXPECT_EQ(FirstQuantisationEntry(saved[95]), 2);
  EngineDestroy(engine);
  EXPECT_EQ(FirstQuantisationEntry(Encode(&source, KO_EncodeJpeg)), 2);
}

TEST(Codecs, PlaceholderProfilesAndProfilesAfterColourErrorsAreNotEmbedded) {
  Record source;
  Fill(&source, 8, 8, KO_RGB, 3);
  source->info.pOutIccProfileData = static_cast<uint8_t*>(std::calloc(32, 1));
  std::strcpy(reinterpret_cast<char*>(source->info.pOutIccProfileData), "Use default Gray");
  source->info.outIccProfileDataSize = 32;
  Record decoded;
  ASSERT_EQ(Decode(Encode(&source, KO_EncodeJpeg), &decoded), 0);
  EXPECT_EQ(decoded->info.inIccProfileDataSize, 0);

  const Bytes profile = SrgbProfile();
  std::free(source->info.pOutIccProfileData);
  source->info.pOutIccProfileData = static_cast<uint8_t*>(std::malloc(profile.size()));
  std::memcpy(source->info.pOutIccProfileData, profile.data(), profile.size());
  source->info.outIccProfileDataSize = static_cast<int32_t>(profile.size());
  source->results.cmsError = 1;
  Record decoded2;
  ASSERT_EQ(Decode(Encode(&source, KO_EncodeTiff), &decoded2), 0);
  EXPECT_EQ(decoded2->info.inIccProfileDataSize, 0);
}

// The engine's encoders take a slot for a placeholder by the same rule as the program's writers:
// only 9 to 32 bytes, the text up to the first zero byte; every other slot is a profile to embed.
TEST(Codecs, PlaceholderRuleIsTheWritersRule) {
  auto block32 = [](const std::string& text) {
    std::string bytes(32, '\0');
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
  };
  const struct {
    const char* name;
    std::string slot;
    bool embedded;
  } cases[] = {
      {"USE LAB in capitals", block32("USE LAB"), false},
      {"Use Lab as 9 bytes", std::string("Use Lab\0\0", 9), false},
      {"Use Lab followed by more text after a zero", block32(std::string("Use Lab\0junk", 12)), false},
      {"Use Lab as exactly 7 bytes", "Use Lab", true},
      {"Use Lab in a 33-byte slot", std::string("Use Lab") + std::string(26, '\0'), true},
      {"Use default CMYK followed by a blank", block32("Use default CMYK "), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record source;
    Fill(&source, 8, 8, KO_RGB, 3);
    source->info.pOutIccProfileData = static_cast<uint8_t*>(std::malloc(c.slot.size()));
    std::memcpy(source->info.pOutIccProfileData, c.slot.data(), c.slot.size());
    source->info.outIccProfileDataSize = static_cast<int32_t>(c.slot.size());
    Record decoded;
    ASSERT_EQ(Decode(Encode(&source, KO_EncodeJpeg), &decoded), 0) << CodecError();
    if (!c.embedded) {
      EXPECT_EQ(decoded->info.inIccProfileDataSize, 0);
      continue;
    }
    ASSERT_EQ(decoded->info.inIccProfileDataSize, static_cast<int32_t>(c.slot.size()));
    EXPECT_EQ(std::memcmp(decoded->info.pInIccProfileData, c.slot.data(), c.slot.size()), 0);
  }
}

TEST(Codecs, DecodeReplacesTheBuffersTheRecordHeld) {
  Record source;
  Fill(&source, 20, 10, KO_RGB, 3, true);
  const Bytes withAlpha = Encode(&source, KO_EncodePng);
  Record opaque;
  Fill(&opaque, 5, 5, KO_RGB, 3);
  const Bytes withoutAlpha = Encode(&opaque, KO_EncodePng);

  Record r;
  ASSERT_EQ(Decode(withAlpha, &r), 0);
  ASSERT_EQ(r->info.hasAlpha, 1);
  ASSERT_EQ(Decode(withoutAlpha, &r), 0);  // the sanitizers see a leak or a stale plane
  EXPECT_EQ(r->width, 5u);
  EXPECT_EQ(r->info.hasAlpha, 0);
  EXPECT_EQ(r->info.pAlphaData, nullptr);
  EXPECT_EQ(r->info.alphaDataSize, 0u);
}

TEST(Codecs, EncoderRefusesUnusableRequests) {
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  uint32_t size = 77;
  Record empty;
  EXPECT_LT(EngineEncodeImage(empty.get(), &data, &size, KO_EncodePng), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_NE(CodecError(), "");

  Record rgb;
  Fill(&rgb, 10, 10, KO_RGB, 3);
  EXPECT_EQ(EngineEncodeImage(rgb.get(), &data, &size, 4), -1);
  EXPECT_EQ(EngineEncodeImage(rgb.get(), nullptr, &size, KO_EncodePng), -1);
  EXPECT_EQ(EngineEncodeImage(nullptr, &data, &size, KO_EncodePng), -1);
  rgb->bpl = 29;  // too short for ten RGB pixels
  EXPECT_EQ(EngineEncodeImage(rgb.get(), &data, &size, KO_EncodePng), -1);
  EXPECT_NE(CodecError().find("bytes per line"), std::string::npos) << CodecError();

  // PNG has neither CMYK nor Lab; JPEG has no Lab.
  const std::pair<int32_t, int32_t> refused[] = {
      {KO_CMYK, KO_EncodePng}, {KO_Lab, KO_EncodePng}, {KO_Lab, KO_EncodeJpeg}};
  for (const auto& [order, format] : refused) {
    Record r;
    Fill(&r, 4, 4, order, order == KO_CMYK ? 4 : 3);
    EXPECT_EQ(EngineEncodeImage(r.get(), &data, &size, format), -6) << order << " " << format;
    EXPECT_EQ(data, nullptr);
  }
}

// --- Hand-made BMP files -------------------------------------------------------------------------

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A BMP with a 40-byte header (or `headerSize`), `extra` bytes (masks, palette) after it, then `pixels`.
Bytes MakeBmp(int32_t w, int32_t h, int bpp, uint32_t compression, const Bytes& extra, const Bytes& pixels,
              uint32_t headerSize = 40) {
  Bytes b(14 + headerSize);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 10, static_cast<uint32_t>(14 + headerSize + extra.size()));
  Put32(b, 14, headerSize);
  Put32(b, 18, static_cast<uint32_t>(w));
  Put32(b, 22, static_cast<uint32_t>(h));
  Put16(b, 26, 1);
  Put16(b, 28, bpp);
  Put32(b, 30, compression);
  Put32(b, 38, 11811);  // 300 dpi in pixels per metre
  Put32(b, 42, 11811);
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

TEST(Bmp, TwentyFourBitsBottomUpAndTopDown) {
  // 2 x 2: stored rows are 8 bytes (6 + 2 padding), blue-green-red.
  const Bytes rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  for (int32_t h : {2, -2}) {
    Record r;
    ASSERT_EQ(Decode(MakeBmp(2, h, 24, 0, {}, rows), &r), 0) << CodecError();
    EXPECT_EQ(r->info.FileFormat, KO_FormatBmp);
    EXPECT_EQ(r->colorOrder, KO_RGB);
    const uint8_t* top = r.Row(0);
    const uint8_t expectedTop = h > 0 ? 9 : 3;  // bottom-up files store the top row last
    EXPECT_EQ(top[0], expectedTop);
    EXPECT_EQ(r->info.ResolutionUnit, 2);
    EXPECT_NEAR(r->info.ResolutionX, 118.11, 0.01);
  }
}

TEST(Bmp, GreyPaletteGivesGreyAndColourPaletteGivesRgb) {
  Bytes grayPalette, colourPalette;
  for (int i = 0; i < 256; ++i) {
    grayPalette.insert(grayPalette.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    colourPalette.insert(colourPalette.end(), {uint8_t(i), uint8_t(255 - i), 0, 0});
  }
  const Bytes pixels = {10, 200, 30, 0};  // one row of 3 pixels, padded to 4
  Record gray;
  ASSERT_EQ(Decode(MakeBmp(3, 1, 8, 0, grayPalette, pixels), &gray), 0) << CodecError();
  EXPECT_EQ(gray->colorOrder, KO_Gray);
  EXPECT_EQ(gray.Row(0)[1], 200);
  Record colour;
  ASSERT_EQ(Decode(MakeBmp(3, 1, 8, 0, colourPalette, pixels), &colour), 0);
  EXPECT_EQ(colour->colorOrder, KO_RGB);
  EXPECT_EQ(colour.Row(0)[3], 0);    // red of index 200
  EXPECT_EQ(colour.Row(0)[4], 55);   // green
  EXPECT_EQ(colour.Row(0)[5], 200);  // blue
}

TEST(Bmp, RunLengthEncodedEightBits) {
  Bytes palette;
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {0, 0, uint8_t(i), 0});
  // Bottom row: run of 3 x index 5, then an absolute run of 1 (7, padded). Top row: delta, end.
  const Bytes rle = {3, 5, 0, 3, 7, 8, 9, 0, 0, 0, 0, 2, 4, 7, 0, 1};
  Record r;
  ASSERT_EQ(Decode(MakeBmp(6, 2, 8, 1, palette, rle), &r), 0) << CodecError();
  const uint8_t* bottom = r.Row(1);
  const uint8_t expected[6] = {5, 5, 5, 7, 8, 9};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(bottom[3 * x], expected[x]) << x;
  EXPECT_EQ(r.Row(0)[0], 0);
}

TEST(Bmp, OneAndFourBitPalettes) {
  // One bit, nine pixels: the row is 2 bytes, padded to 4; the first pixel is the highest bit.
  const Bytes blackWhite = {0, 0, 0, 0, 255, 255, 255, 0};
  Record mono;
  ASSERT_EQ(Decode(MakeBmp(9, 1, 1, 0, blackWhite, {0xB0, 0x80, 0, 0}), &mono), 0) << CodecError();
  EXPECT_EQ(mono->colorOrder, KO_Gray);
  const uint8_t expected[9] = {255, 0, 255, 255, 0, 0, 0, 0, 255};
  for (int x = 0; x < 9; ++x) EXPECT_EQ(mono.Row(0)[x], expected[x]) << x;

  // Four bits, run-length encoded: a run of five pixels alternating indices 1 and 2.
  Bytes grays;
  for (int i = 0; i < 16; ++i) grays.insert(grays.end(), {uint8_t(i * 16), uint8_t(i * 16), uint8_t(i * 16), 0});
  Record rle4;
  ASSERT_EQ(Decode(MakeBmp(5, 1, 4, 2, grays, {5, 0x12, 0, 1}), &rle4), 0) << CodecError();
  const uint8_t expected4[5] = {16, 32, 16, 32, 16};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(rle4.Row(0)[x], expected4[x]) << x;
}

TEST(Bmp, BitfieldsWithAlphaGiveAnAlphaPlane) {
  Bytes masks(16);
  Put32(masks, 0, 0x00FF0000);
  Put32(masks, 4, 0x0000FF00);
  Put32(masks, 8, 0x000000FF);
  Put32(masks, 12, 0xFF000000);
  const Bytes pixel = {30, 20, 10, 128};  // B G R A
  Record r;
  ASSERT_EQ(Decode(MakeBmp(1, 1, 32, 6, masks, pixel), &r), 0) << CodecError();
  EXPECT_EQ(r.Row(0)[0], 10);
  EXPECT_EQ(r.Row(0)[2], 30);
  ASSERT_EQ(r->info.hasAlpha, 1);
  EXPECT_EQ(r->info.pAlphaData[0], 128);
  // Sixteen bits, 5-6-5.
  Bytes masks565(12);
  Put32(masks565, 0, 0xF800);
  Put32(masks565, 4, 0x07E0);
  Put32(masks565, 8, 0x001F);
  Record r16;
  ASSERT_EQ(Decode(MakeBmp(1, 1, 16, 3, masks565, {0xFF, 0xFF, 0, 0}), &r16), 0) << CodecError();
  EXPECT_EQ(r16.Row(0)[0], 255);
  EXPECT_EQ(r16.Row(0)[1], 255);
  EXPECT_EQ(r16->info.hasAlpha, 0);
}

TEST(Bmp, MalformedHeadersFail) {
  const Bytes rows = {1, 2, 3, 0};
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes badHeader = MakeBmp(1, 1, 24, 0, {}, rows);
  Put32(badHeader, 14, 20);
  Bytes pastEnd = MakeBmp(1, 1, 24, 0, {}, rows);
  Put32(pastEnd, 10, 0xFFFFFFF0);
  const Case cases[] = {
      {"truncated pixels", MakeBmp(100, 100, 24, 0, {}, rows)},
      {"unknown header size", badHeader},
      {"pixel data beyond the file", pastEnd},
      {"zero width", MakeBmp(0, 1, 24, 0, {}, rows)},
      {"huge", MakeBmp(1 << 30, 1 << 30, 24, 0, {}, rows)},
      {"negative width", MakeBmp(-5, 1, 24, 0, {}, rows)},
      {"jpeg inside", MakeBmp(1, 1, 24, 4, {}, rows)},
      {"rle top-down", MakeBmp(1, -1, 8, 1, Bytes(1024), {0, 1})},
      {"bits per pixel 7", MakeBmp(1, 1, 7, 0, {}, rows)},
  };
  for (const Case& c : cases) {
    Record r;
    EXPECT_LT(Decode(c.file, &r), 0) << c.name;
    EXPECT_NE(CodecError(), "") << c.name;
    EXPECT_EQ(r->pData, nullptr) << c.name;
  }
}

// --- Malformed and oversized data ----------------------------------------------------------------

// The codecs keep no shared state: threads decode at once, and each sees only its own failure text.
TEST(Codecs, ThreadsDecodeAtOnceWithTheirOwnErrorTexts) {
  Record source;
  Fill(&source, 64, 48, KO_RGB, 3, true);
  const Bytes files[] = {Encode(&source, KO_EncodeJpeg), Encode(&source, KO_EncodeTiff), Encode(&source, KO_EncodePng)};
  const Bytes garbage = {'B', 'M', 1, 2, 3};
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        Record r;
        if (t % 2) {
          if (Decode(garbage, &r) >= 0 || CodecError().find("BMP") == std::string::npos) ++failures[t];
        } else if (Decode(files[i % 3], &r) != 0 || !CodecError().empty()) {
          ++failures[t];
        }
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(Codecs, UnknownDataAndEmptyInputFail) {
  Record r;
  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(Decode(text, &r), -2);
  EXPECT_NE(CodecError(), "");
  EXPECT_EQ(EngineDecodeImageFile(r.get(), text.data(), 0), -1);
  EXPECT_EQ(EngineDecodeImageFile(r.get(), nullptr, 5), -1);
  EXPECT_EQ(EngineDecodeImageFile(nullptr, text.data(), 5), -1);
}

TEST(Codecs, AbsurdDimensionsAreRefusedBeforeAllocating) {
  Record small;
  Fill(&small, 16, 16, KO_RGB, 3);
  // JPEG: patch the frame header's height and width to 65000.
  Bytes jpeg = Encode(&small, KO_EncodeJpeg);
  for (size_t i = 2; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 0xFD, jpeg[i + 6] = 0xE8, jpeg[i + 7] = 0xFD, jpeg[i + 8] = 0xE8;
      break;
    }
  // PNG: a 100000 x 100000 header (the CRC is checked first: fix it up too).
  Bytes png = Encode(&small, KO_EncodePng);
  Put32(png, 16, 0), png[16] = 0x00, png[17] = 0x01, png[18] = 0x86, png[19] = 0xA0;
  std::memcpy(&png[20], &png[16], 4);
  const uint32_t crc = [&] {
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 12; i < 29; ++i) {
      c ^= png[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
    }
    return ~c;
  }();
  png[29] = crc >> 24, png[30] = (crc >> 16) & 0xFF, png[31] = (crc >> 8) & 0xFF, png[32] = crc & 0xFF;

  Record a, b;
  EXPECT_EQ(Decode(jpeg, &a), -4) << CodecError();
  EXPECT_LT(Decode(png, &b), 0);
  EXPECT_NE(CodecError(), "");
}

// Every prefix of a valid file and many corrupted copies decode or fail, without crashing or leaking
// (the sanitizer build runs this too).
TEST(Codecs, TruncatedAndCorruptedFilesNeverCrash) {
  Record source;
  Fill(&source, 33, 17, KO_RGB, 3, true);
  std::mt19937 rng(1234);
  for (int32_t format : {KO_EncodeJpeg, KO_EncodeTiff, KO_EncodePng}) {
    const Bytes file = Encode(&source, format);
    int failures = 0;
    for (size_t n = 1; n < file.size(); n += 1 + file.size() / 150) {
      Record r;
      const Bytes prefix(file.begin(), file.begin() + n);
      const int32_t result = Decode(prefix, &r);
      if (result < 0) {
        ++failures;
        EXPECT_NE(CodecError(), "") << format << " prefix " << n;
        EXPECT_EQ(r->pData, nullptr);
      }
    }
    EXPECT_GT(failures, 0) << format;
    for (int trial = 0; trial < 300; ++trial) {
      Bytes damaged = file;
      for (int k = 0; k < 4; ++k) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
      Record r;
      const int32_t result = Decode(damaged, &r);
      if (result == 0 || result == KO_EngineDecodedDamaged) {
        EXPECT_NE(r->pData, nullptr);
      } else {
        EXPECT_LT(result, 0);
      }
    }
  }
  // BMP: damaged headers, palettes and run-length data.
  Bytes palette, rle;
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(i * 7), 0});
  for (int i = 0; i < 40; ++i) rle.insert(rle.end(), {uint8_t(i % 5), uint8_t(i * 11), 0, uint8_t(i % 3)});
  const Bytes bmps[] = {MakeBmp(33, 17, 8, 1, palette, rle), MakeBmp(5, 4, 24, 0, {}, Bytes(4 * 16, 7)),
                        MakeBmp(6, 3, 4, 2, Bytes(64, 9), rle)};
  for (const Bytes& bmp : bmps)
    for (int trial = 0; trial < 300; ++trial) {
      Bytes damaged = bmp;
      for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
      Record r;
      if (Decode(damaged, &r) < 0) {
        EXPECT_EQ(r->pData, nullptr);
      }
    }
}

// Where the entropy-coded data of a JPEG's first scan begins (after its SOS segment).
size_t ScanDataStart(const Bytes& jpeg) {
  for (size_t i = 2; i + 3 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
  return jpeg.size();
}

// Data that ends early or is corrupt, but that the library decodes all the same (filling in what is
// missing): the record gets the whole picture, and the result says that it is damaged, with the
// library's first warning that means damage as the codec text. A clean file, a JPEG whose only flaw is
// an unknown JFIF revision (libjpeg warns of it), and a PNG whose pixels are all there although its
// closing IEND chunk is missing, decode with 0 and no text.
TEST(Codecs, DamagedDataDecodesAndSaysSo) {
  Record source;
  Fill(&source, 128, 96, KO_RGB, 3);
  const Bytes jpeg = Encode(&source, KO_EncodeJpeg);
  const size_t scan = ScanDataStart(jpeg);
  ASSERT_LT(scan + 100, jpeg.size());
  Bytes truncated(jpeg.begin(), jpeg.begin() + (scan + jpeg.size()) / 2);
  Bytes marked = jpeg;  // a restart marker where the file defines no restarts: the scan breaks off there
  size_t at = (scan + jpeg.size()) / 2;
  while (marked[at - 1] == 0xFF) ++at;
  marked[at] = 0xFF;
  marked[at + 1] = 0xD5;
  Bytes jfif201 = jpeg;  // the revision of the JFIF APP0 segment right after SOI: 2.01
  ASSERT_EQ(std::string(jfif201.begin() + 6, jfif201.begin() + 11), std::string("JFIF\0", 5));
  jfif201[11] = 2;
  jfif201[12] = 1;
  const Bytes jfif201Cut(jfif201.begin(), jfif201.begin() + static_cast<long>(truncated.size()));
  Bytes palette;
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {0, 0, uint8_t(i), 0});
  const Bytes png = Encode(&source, KO_EncodePng);
  ASSERT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
  struct DamageCase {
    const char* name;
    Bytes file;
    int32_t result;
    std::string text;  // the codec text begins with it
  };
  const DamageCase cases[] = {
      {"clean jpeg", jpeg, 0, ""},
      {"jpeg cut in its scan", truncated, KO_EngineDecodedDamaged, "JPEG: Premature end of JPEG file"},
      {"jpeg with a marker in its scan", marked, KO_EngineDecodedDamaged, "JPEG: Corrupt JPEG data: "},
      {"jpeg with JFIF revision 2.01", jfif201, 0, ""},
      {"jpeg with JFIF revision 2.01 cut in its scan", jfif201Cut, KO_EngineDecodedDamaged,
       "JPEG: Premature end of JPEG file"},
      // Two rows, run-length data that ends inside the first one.
      {"bmp with its run-length data cut", MakeBmp(6, 2, 8, 1, palette, {3, 5}), KO_EngineDecodedDamaged,
       "BMP: the run-length data ends before the image does"},
      {"png without IEND", Bytes(png.begin(), png.end() - 12), 0, ""},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    EXPECT_EQ(Decode(c.file, &r), c.result) << CodecError();
    EXPECT_EQ(CodecError().rfind(c.text, 0), 0u) << CodecError();
    if (c.text.empty()) {
      EXPECT_EQ(CodecError(), "");
    }
    ASSERT_NE(r->pData, nullptr);
    EXPECT_GT(r->width, 0u);
  }
  // Only the damage is told and counted: the cut file with the unknown revision says exactly what the
  // same cut says without it.
  Record cut, cutJfif201;
  ASSERT_EQ(Decode(truncated, &cut), KO_EngineDecodedDamaged);
  const std::string cutText = CodecError();
  ASSERT_EQ(Decode(jfif201Cut, &cutJfif201), KO_EngineDecodedDamaged);
  EXPECT_EQ(CodecError(), cutText);
}

// A flipped bit in a text chunk's length (found by the corruption test above) once made libpng
// allocate and clear 800 MB before it noticed that the data ended.
TEST(Codecs, PngChunkLengthBeyondTheDataFails) {
  Record source;
  Fill(&source, 8, 8, KO_RGB, 3);
  Bytes png = Encode(&source, KO_EncodePng);
  ASSERT_EQ(std::string(png.begin() + 37, png.begin() + 41), "tEXt");  // right after IHDR
  png[33] = 0x32, png[34] = 0;
  Record r;
  EXPECT_EQ(Decode(png, &r), -3);
  EXPECT_NE(CodecError().find("PNG"), std::string::npos);
}

TEST(Codecs, TruncatedPngAndTiffFailWithAText) {
  Record source;
  Fill(&source, 40, 40, KO_RGB, 3);
  for (int32_t format : {KO_EncodeTiff, KO_EncodePng}) {
    const Bytes file = Encode(&source, format);
    const Bytes half(file.begin(), file.begin() + file.size() / 2);
    Record r;
    EXPECT_LT(Decode(half, &r), 0) << format;
    EXPECT_NE(CodecError(), "") << format;
  }
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An ICC profile or an sRGB chunk describes the samples' encoding whole: a gAMA chunk beside it is
// ignored (the profile would apply the tone curve a second time); alone it still counts.
TEST(Codecs, PngGammaBesideAProfileOrAnSrgbChunkIsIgnored) {
  for (const auto& c : testing_support::GammaCases(testing_support::WideRgbProfileBytes())) {
    SCOPED_TRACE(c.name);
    Record r;
    ASSERT_EQ(Decode(AsBytes(c.file), &r), 0) << CodecError();
    EXPECT_NEAR(r.Row(0)[0], c.sample, 2);
    EXPECT_EQ(r->info.inIccProfileDataSize > 0, std::string(c.name).find("profile") != std::string::npos);
  }
}

// A grey PNG with its grey profile comes as grey, the pixels that the profile describes, alpha apart.
TEST(Codecs, GreyPngWithItsProfileStaysGrey) {
  testing_support::TestPng testPng;
  testPng.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
  testPng.samples = {10, 200, 20, 100, 30, 0};
  testPng.profile = testing_support::LinearGreyProfileBytes();
  Record r;
  ASSERT_EQ(Decode(AsBytes(testing_support::EncodeTestPng(testPng)), &r), 0) << CodecError();
  EXPECT_EQ(r->colorOrder, KO_Gray);
  ASSERT_EQ(r->info.inIccProfileDataSize, static_cast<int32_t>(testPng.profile.size()));
  EXPECT_EQ(std::memcmp(r->info.pInIccProfileData, testPng.profile.data(), testPng.profile.size()), 0);
  ASSERT_EQ(r->info.hasAlpha, 1);
  EXPECT_EQ(r.Row(0)[2], 30);
  EXPECT_EQ(r->info.pAlphaData[1], 100);
}

// The output profile as libpng's checks find it: a flaw that libpng lets pass leaves the profile
// embedded as it is, a profile that libpng refuses whole fails the encoding with libpng's reason, and
// one of another colour space is left out, as in the program's PNG writer.
TEST(Codecs, PngProfileFlawsLibpngLetsPassAreEmbeddedAndRefusedProfilesFail) {
  for (const testing_support::ProfileFault& fault : testing_support::ProfileFaults()) {
    SCOPED_TRACE(fault.name);
    Record source;
    Fill(&source, 3, 2, KO_RGB, 3);
    source->info.pOutIccProfileData = static_cast<uint8_t*>(std::malloc(fault.profile.size()));
    std::memcpy(source->info.pOutIccProfileData, fault.profile.data(), fault.profile.size());
    source->info.outIccProfileDataSize = static_cast<int32_t>(fault.profile.size());
    uint8_t* data = nullptr;
    uint32_t size = 0;
    const int32_t result = EngineEncodeImage(source.get(), &data, &size, KO_EncodePng);
    const Bytes file(data, data + size);
    std::free(data);
    if (fault.outcome == testing_support::ProfileOutcome::kRefused) {
      EXPECT_EQ(result, KO_EngineUnsupported);
      EXPECT_EQ(CodecError().rfind("PNG: libpng cannot embed the ICC profile (", 0), 0u) << CodecError();
      EXPECT_NE(CodecError().find(fault.reason), std::string::npos) << CodecError();
      continue;
    }
    ASSERT_EQ(result, 0) << CodecError();
    const testing_support::StoredPng stored = testing_support::ReadStoredPng(std::string(file.begin(), file.end()));
    ASSERT_TRUE(stored.read);
    if (fault.outcome == testing_support::ProfileOutcome::kEmbedded) {
      EXPECT_EQ(stored.profile, fault.profile);
    } else {
      EXPECT_TRUE(stored.profile.empty());
    }
  }
}

// --- Real files ------------------------------------------------------------------------------------

const char kXImage[] = "usr/share/gocode/src/golang.org/x/image/testdata/";

const char kGoImage[] = "usr/share/go-*/src/image/";

// A file of x/image's test data, or of the standard library's when the name starts with "go:".
Bytes XImageFile(const std::string& name) {
  const auto path = name.rfind("go:", 0) == 0
                        ? testing_support::TestDataFile("golang-1.19-src", kGoImage + name.substr(3))
                        : testing_support::TestDataFile("golang-golang-x-image-dev", kXImage + name);
  return path.empty() ? Bytes() : ReadFile(path);
}

struct RealFileCase {
  const char* file;
  const char* reference;  // a PNG with the same pixels, or "" when the file only has to decode
  int32_t order;
  int tolerance;
};

class RealFiles : public ::testing::TestWithParam<RealFileCase> {};

TEST_P(RealFiles, DecodeLikeTheirReference) {
  const RealFileCase& c = GetParam();
  const Bytes file = XImageFile(c.file);
  ASSERT_FALSE(file.empty());
  Record r;
  ASSERT_EQ(Decode(file, &r), 0) << CodecError();
  EXPECT_EQ(r->colorOrder, c.order);
  if (!*c.reference) return;
  Record ref;
  ASSERT_EQ(Decode(XImageFile(c.reference), &ref), 0) << CodecError();
  ASSERT_EQ(r->width, ref->width);
  ASSERT_EQ(r->height, ref->height);
  EXPECT_LE(MaxDifference(r, ref, 3), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, RealFiles,
    ::testing::Values(RealFileCase{"video-001.tiff", "video-001.png", KO_RGB, 0},
                      RealFileCase{"video-001-uncompressed.tiff", "video-001.png", KO_RGB, 0},
                      RealFileCase{"video-001-strip-64.tiff", "video-001.png", KO_RGB, 0},
                      RealFileCase{"video-001-tile-64x64.tiff", "video-001.png", KO_RGB, 0},
                      RealFileCase{"video-001-16bit.tiff", "video-001.png", KO_RGB, 1},
                      RealFileCase{"video-001-paletted.tiff", "", KO_RGB, 0},
                      RealFileCase{"video-001-gray.tiff", "", KO_Gray, 0},
                      RealFileCase{"video-001-gray-16bit.tiff", "", KO_Gray, 0},
                      RealFileCase{"bw-packbits.tiff", "", KO_Gray, 0},
                      RealFileCase{"bw-gopher_ccittGroup4.tiff", "", KO_Gray, 0},
                      RealFileCase{"video-001.bmp", "video-001.png", KO_RGB, 0},
                      RealFileCase{"yellow_rose-small.bmp", "yellow_rose-small.png", KO_RGB, 0},
                      RealFileCase{"colormap.bmp", "colormap.png", KO_RGB, 0},
                      RealFileCase{"go:testdata/video-001.q50.410.jpeg", "", KO_RGB, 0},
                      RealFileCase{"go:testdata/video-001.q50.440.progressive.jpeg", "", KO_RGB, 0},
                      RealFileCase{"go:testdata/video-001.progressive.jpeg", "go:testdata/video-001.png", KO_RGB, 60},
                      RealFileCase{"go:testdata/video-001.cmyk.jpeg", "", KO_CMYK, 0},
                      RealFileCase{"go:testdata/video-001.progressive.truncated.jpeg", "", KO_RGB, 0},
                      RealFileCase{"go:png/testdata/pngsuite/basn6a08.png", "", KO_RGB, 0},
                      RealFileCase{"go:png/testdata/pngsuite/basn0g02.png", "", KO_Gray, 0},
                      RealFileCase{"go:testdata/video-001.221212.png", "", KO_RGB, 0}),
    [](const auto& info) {
      std::string name = info.param.file;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A small progressive file whose last scan repeats thousands of times would keep the decoder busy for
// minutes; past a sane number of scans it is refused.
TEST(Codecs, JpegWithEndlessScansIsRefused) {
  const auto path =
      testing_support::TestDataFile("golang-1.19-src", "usr/share/go-*/src/image/testdata/video-001.progressive.jpeg");
  ASSERT_FALSE(path.empty());
  const Bytes file = ReadFile(path);
  size_t lastScan = 0;
  for (size_t i = 0; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) lastScan = i;
  ASSERT_GT(lastScan, 0u);
  const Bytes scan(file.begin() + lastScan, file.end() - 2);  // up to the end-of-image marker
  Bytes endless(file.begin(), file.end() - 2);
  for (int i = 0; i < 2000; ++i) endless.insert(endless.end(), scan.begin(), scan.end());
  endless.insert(endless.end(), {0xFF, 0xD9});
  Record r;
  EXPECT_EQ(Decode(endless, &r), -3);
  EXPECT_NE(CodecError().find("scans"), std::string::npos) << CodecError();
  Record ok;
  EXPECT_EQ(Decode(file, &ok), 0) << CodecError();
}

TEST(Codecs, LargeCameraJpegDecodesAndReencodes) {
  const auto path = testing_support::TestDataFile("plasma-workspace-wallpapers",
                                                  "usr/share/wallpapers/Flow/contents/images/5120x2880.jpg");
  ASSERT_FALSE(path.empty());
  Record r;
  ASSERT_EQ(Decode(ReadFile(path), &r), 0) << CodecError();
  EXPECT_EQ(r->width, 5120u);
  EXPECT_EQ(r->height, 2880u);
  EXPECT_EQ(r->bpl, 15360u);
  EXPECT_EQ(r->info.FileFormat, KO_FormatJpeg);
  Record back;
  ASSERT_EQ(Decode(Encode(&r, KO_EncodeJpeg), &back), 0);
  EXPECT_EQ(back->width, 5120u);
}

}  // namespace
