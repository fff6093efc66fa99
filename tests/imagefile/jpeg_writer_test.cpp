// The JPEG writer: round trips through the reader (pixels, density, product marker, profile), every
// colour order, the markers copied from a JPEG source with the EXIF thumbnail cut, and the failures,
// none of which may touch an existing destination.

#include <cmath>
#include <cstring>
#include <limits>

#include "jpeg_test_support.h"
#include "support/stored_orientation.h"
#include "tiff_test_files.h"

namespace {

using namespace jpeg_test;
using testing_support::ReadFileBytes;
using testing_support::TestDataFile;

const char* const kWallpapers = "plasma-workspace-wallpapers";

class JpegWriterTest : public JpegFixture {
 protected:
  std::vector<Segment> SavedSegments(const fs::path& path) { return ReadSegments(ReadFileBytes(path)); }

  // Names in the folder other than the given ones: leftovers of a failed save.
  std::vector<std::string> OtherFiles(const std::vector<std::string>& expected) {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
    }
    return others;
  }
};

struct Jfif {
  int unit;
  int x;
  int y;
};

Jfif JfifOf(const std::vector<Segment>& segments) {
  for (const Segment& s : segments) {
    if (s.code == JPEG_APP0 && StartsWith(s.data, std::string("JFIF", 5)) && s.data.size() >= 12) {
      const auto byte = [&](size_t i) { return static_cast<uint8_t>(s.data[i]); };
      return {byte(7), (byte(8) << 8) | byte(9), (byte(10) << 8) | byte(11)};
    }
  }
  return {-1, -1, -1};
}

TEST_F(JpegWriterTest, RoundTripKeepsPixelsDensityAndMarker) {
  MakeImage(64, 48, KO_RGB);
  image.info.ResolutionUnit = 1;
  image.info.ResolutionX = 300.0f;
  image.info.ResolutionY = 300.0f;
  const fs::path path = dir / "round.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();

  const std::vector<Segment> segments = SavedSegments(path);
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(segments[0].code, JPEG_APP0);
  EXPECT_EQ(segments[1].code, JPEG_COM);
  EXPECT_EQ(segments[1].data, EngineGetVersionString());
  const Jfif jfif = JfifOf(segments);
  EXPECT_EQ(jfif.unit, 1);
  EXPECT_EQ(jfif.x, 300);
  EXPECT_EQ(jfif.y, 300);

  ASSERT_EQ(Load(path), 0) << LastError();
  EXPECT_EQ(image.colorOrder, KO_RGB);
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 48u);
  EXPECT_LT(Compare(image, 3, Pattern(64, 48, 3)).mean, 2.0);
  EXPECT_EQ(image.info.ResolutionUnit, 1);
  EXPECT_FLOAT_EQ(image.info.ResolutionX, 300.0f);
  EXPECT_EQ(image.info.alreadyEnhanced, 1);  // the comment carries the product marker
}

struct SaveDensityCase {
  const char* name;
  int32_t ownUnit;
  float ownX;
  float ownY;
  int32_t mode;
  Jfif expected;
  double resizeX = 0.0;  // resize factors, applied when not 0
  double resizeY = 0.0;
};

class JpegWriterDensityTest : public JpegWriterTest, public ::testing::WithParamInterface<SaveDensityCase> {};

TEST_P(JpegWriterDensityTest, DensityIsTheRoundedMeanWithinRange) {
  const SaveDensityCase& c = GetParam();
  MakeImage(16, 16, KO_RGB);
  image.info.ResolutionUnit = c.ownUnit;
  image.info.ResolutionX = c.ownX;
  image.info.ResolutionY = c.ownY;
  io.dpiResolutionSaveMode = c.mode;
  image.results.resizeApplied = c.resizeX != 0.0 ? 1 : 0;
  image.results.resizeFactorX = c.resizeX;
  image.results.resizeFactorY = c.resizeY;
  const fs::path path = dir / "density.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();
  const Jfif jfif = JfifOf(SavedSegments(path));
  EXPECT_EQ(jfif.unit, c.expected.unit) << c.name;
  EXPECT_EQ(jfif.x, c.expected.x) << c.name;
  EXPECT_EQ(jfif.y, c.expected.y) << c.name;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const float kHuge = std::numeric_limits<float>::max();

INSTANTIATE_TEST_SUITE_P(
    Policy, JpegWriterDensityTest,
    ::testing::Values(SaveDensityCase{"equal", 1, 300.0f, 300.0f, 0, {1, 300, 300}},
                      SaveDensityCase{"mean", 1, 300.0f, 200.0f, 0, {1, 250, 250}},
                      SaveDensityCase{"rounded up", 1, 300.0f, 301.0f, 0, {1, 301, 301}},
                      SaveDensityCase{"centimetre", 2, 118.0f, 118.0f, 0, {2, 118, 118}},
                      SaveDensityCase{"default", kResolutionUndefined, 0.0f, 0.0f, 0, {1, 72, 72}},
                      // no resolution: unit 0 with the valid aspect ratio 1:1, never a density of 0
                      SaveDensityCase{"none", kResolutionUndefined, 0.0f, 0.0f, 1, {0, 1, 1}},
                      SaveDensityCase{"huge", 1, kHuge, kHuge, 0, {1, 65535, 65535}},
                      SaveDensityCase{"above range", 1, 70000.0f, 70000.0f, 0, {1, 65535, 65535}},
                      SaveDensityCase{"scaled", 1, 300.0f, 300.0f, 4, {1, 225, 225}, 0.5, 1.0},
                      SaveDensityCase{"scaled beyond range", 1, 300.0f, 300.0f, 4, {1, 65535, 65535}, 1e300, 1e300},
                      SaveDensityCase{"not a number", 1, 300.0f, 300.0f, 4, {0, 1, 1}, kNaN, 1.0},
                      SaveDensityCase{"no number at all", 1, 300.0f, 300.0f, 4, {0, 1, 1}, kInf, -kInf},
                      SaveDensityCase{"unknown unit", 7, 300.0f, 300.0f, 0, {0, 1, 1}}),
    [](const ::testing::TestParamInfo<SaveDensityCase>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// Every colour order that can reach the writer: the file holds the colours in their places, a fourth
// byte (alpha) is dropped, and the record leaves the save exactly as it came.
struct OrderCase {
  int colorOrder;
  int bytes;
  int redAt;
  int greenAt;
  int blueAt;
};

class JpegWriterOrderTest : public JpegWriterTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(JpegWriterOrderTest, ColoursLandInTheirPlaces) {
  const OrderCase& c = GetParam();
  const int width = 40;
  const int height = 30;
  ASSERT_EQ(io.AllocateMemory(&image, width, height, KO_PixelInterleaved, c.colorOrder, false), 0);
  const std::vector<uint8_t> rgb = Pattern(width, height, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image.pData + y * image.bpl + x * c.bytes;
      const uint8_t* q = rgb.data() + (y * width + x) * 3;
      if (c.bytes == 4) std::memset(p, 0x7F, 4);  // alpha wherever the colours are not
      p[c.redAt] = q[0];
      p[c.greenAt] = q[1];
      p[c.blueAt] = q[2];
    }
  }
  const std::string before(reinterpret_cast<char*>(image.pData), image.bpl * image.height);
  const fs::path path = dir / "order.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();
  EXPECT_EQ(image.colorOrder, c.colorOrder);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image.pData), image.bpl * image.height), before);

  ASSERT_EQ(Load(path), 0) << LastError();
  EXPECT_EQ(image.colorOrder, KO_RGB);
  EXPECT_LT(Compare(image, 3, rgb).mean, 2.0) << "order " << c.colorOrder;
}

INSTANTIATE_TEST_SUITE_P(Orders, JpegWriterOrderTest,
                         ::testing::Values(OrderCase{KO_RGB, 3, 0, 1, 2}, OrderCase{KO_BGR, 3, 2, 1, 0},
                                           OrderCase{KO_RGBA, 4, 0, 1, 2}, OrderCase{KO_BGRA, 4, 2, 1, 0},
                                           OrderCase{KO_ARGB, 4, 1, 2, 3}, OrderCase{KO_ABGR, 4, 3, 2, 1}));

TEST_F(JpegWriterTest, GreyWritesOneComponent) {
  MakeImage(33, 21, KO_Gray);
  const fs::path path = dir / "grey.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();
  const std::vector<Segment> sof = SegmentsWithCode(SavedSegments(path), 0xC0);
  ASSERT_EQ(sof.size(), 1u);
  EXPECT_EQ(sof[0].data[5], 1);  // number of components
  ASSERT_EQ(Load(path), 0) << LastError();
  EXPECT_EQ(image.colorOrder, KO_Gray);
  EXPECT_LT(Compare(image, 1, Pattern(33, 21, 1)).mean, 2.0);
}

// Under the library's Adobe marker the file stores the inks inverted; reading it back gives the record's
// plain inks again.
TEST_F(JpegWriterTest, CmykWritesFourComponentsWithAdobeMarker) {
  MakeImage(24, 16, KO_CMYK);
  const fs::path path = dir / "cmyk.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();
  const std::vector<Segment> segments = SavedSegments(path);
  EXPECT_TRUE(SegmentsWithCode(segments, JPEG_APP0).empty());
  ASSERT_EQ(SegmentsWithCode(segments, JPEG_APP0 + 14).size(), 1u);
  int components = 0;
  const std::vector<uint8_t> stored = StoredSamples(testing_support::ReadFileBytes(path), &components);
  ASSERT_EQ(components, 4);
  ASSERT_EQ(stored.size(), 24u * 16 * 4);
  const std::vector<uint8_t> inverted = Inverted(Pattern(24, 16, 4));
  uint64_t sum = 0;
  for (size_t i = 0; i < stored.size(); ++i) sum += static_cast<uint64_t>(std::abs(stored[i] - inverted[i]));
  EXPECT_LT(static_cast<double>(sum) / static_cast<double>(stored.size()), 2.0);
  ASSERT_EQ(Load(path), 0) << LastError();
  EXPECT_EQ(image.colorOrder, KO_CMYK);
  EXPECT_LT(Compare(image, 4, Pattern(24, 16, 4)).mean, 2.0);
}

TEST_F(JpegWriterTest, QualityReachesTheQuantisationTables) {
  for (const auto& [quality, firstEntry] : {std::pair{50, 16}, std::pair{100, 1}}) {
    MakeImage(16, 16, KO_RGB);
    io.jpegComprQuality = quality;
    const fs::path path = dir / "quality.jpg";
    ASSERT_EQ(Save(path), 0) << LastError();
    const std::vector<Segment> dqt = SegmentsWithCode(SavedSegments(path), 0xDB);
    ASSERT_FALSE(dqt.empty());
    EXPECT_EQ(static_cast<uint8_t>(dqt[0].data[1]), firstEntry) << "quality " << quality;
  }
}

// The record from a line-interleaved engine goes back to pixel-interleaved by its own layout.
TEST_F(JpegWriterTest, LineInterleavedRecordIsConvertedFirst) {
  MakeImage(64, 48, KO_RGB);
  ASSERT_EQ(io.PixelToLineInt(&image), 0);
  ASSERT_EQ(image.pixelLayout, KO_LineInterleaved);
  const fs::path path = dir / "line.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();
  EXPECT_EQ(image.pixelLayout, KO_PixelInterleaved);
  ASSERT_EQ(Load(path), 0) << LastError();
  EXPECT_LT(Compare(image, 3, Pattern(64, 48, 3)).mean, 2.0);
}

// A little-endian EXIF segment: IFD0 with Orientation 6, IFD1 with the thumbnail's offset and length,
// and the thumbnail (a JPEG stream of `thumbnailLength` bytes) ending the segment.
std::string ExifWithThumbnail(uint32_t thumbnailLength) {
  std::string tiff = "II";
  const auto u16 = [&](uint16_t v) { tiff += static_cast<char>(v & 0xFF), tiff += static_cast<char>(v >> 8); };
  const auto u32 = [&](uint32_t v) { u16(static_cast<uint16_t>(v & 0xFFFF)), u16(static_cast<uint16_t>(v >> 16)); };
  u16(42);
  u32(8);
  u16(1);  // IFD0 at 8: Orientation SHORT 1 = 6
  u16(0x0112), u16(3), u32(1), u16(6), u16(0);
  u32(26);  // link to IFD1
  u16(2);   // IFD1 at 26
  u16(0x0201), u16(4), u32(1), u32(56);
  u16(0x0202), u16(4), u32(1), u32(thumbnailLength);
  u32(0);
  std::string thumbnail(thumbnailLength, '\x55');
  thumbnail[0] = '\xFF', thumbnail[1] = '\xD8';
  thumbnail[thumbnailLength - 2] = '\xFF', thumbnail[thumbnailLength - 1] = '\xD9';
  return std::string("Exif\0\0", 6) + tiff + thumbnail;
}

constexpr size_t kIfd1LinkInSegment = 6 + 8 + 2 + 12;

TEST_F(JpegWriterTest, SourceMarkersAreCopiedWithoutThumbnailProfileOrForeignHeaders) {
  const std::string exif = ExifWithThumbnail(200);
  const std::string adobeNoTransform = std::string("Adobe\0\x64\0\0\0\0\0", 12);
  const std::string photoshop = std::string("Photoshop 3.0\0", 14) + "8BIM";
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta/>";
  JpegFileFixture fixture;
  fixture.markers = {{JPEG_COM, "source comment"},
                     {JPEG_APP0 + 1, exif},
                     {JPEG_APP0 + 14, adobeNoTransform},
                     {JPEG_APP0 + 13, photoshop},
                     {JPEG_APP0 + 1, xmp}};
  fixture.iccProfile = std::string(3000, 'p');
  ASSERT_EQ(Load(WriteFile("source.jpg", MakeJpeg(fixture))), 0) << LastError();
  EXPECT_EQ(io.thumbnailOffset, 56u);
  EXPECT_EQ(io.thumbnailLength, 200u);

  const fs::path path = dir / "copy.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();
  std::vector<Segment> segments = SavedSegments(path);
  std::vector<Segment> header;
  for (const Segment& s : segments) {
    if (s.code == JPEG_COM || (s.code >= JPEG_APP0 && s.code <= JPEG_APP0 + 15)) header.push_back(s);
  }
  ASSERT_EQ(header.size(), 6u);
  EXPECT_EQ(header[0].code, JPEG_APP0);  // the library's JFIF, the only one
  EXPECT_EQ(header[1].data, EngineGetVersionString());
  EXPECT_EQ(header[2].data, "source comment");
  EXPECT_EQ(header[3].code, JPEG_APP0 + 1);
  EXPECT_EQ(header[4].data, photoshop);
  EXPECT_EQ(header[5].data, xmp);

  // The EXIF copy ends before the thumbnail and no longer links IFD1.
  const std::string& cut = header[3].data;
  ASSERT_EQ(cut.size(), exif.size() - 200);
  std::string expected = exif.substr(0, cut.size());
  expected.replace(kIfd1LinkInSegment, 4, std::string(4, '\0'));
  EXPECT_EQ(cut, expected);

  // Read again: the camera values survive, there is no thumbnail, and the product marker is there.
  ASSERT_EQ(Load(path), 0) << LastError();
  EXPECT_EQ(image.info.orientation, 6);
  EXPECT_EQ(io.thumbnailLength, 0u);
  EXPECT_EQ(image.info.alreadyEnhanced, 1);
}

TEST_F(JpegWriterTest, ExifWithoutTrailingThumbnailIsCopiedWhole) {
  std::string exif = ExifWithThumbnail(200) + "trailing data";  // the thumbnail no longer ends it
  JpegFileFixture fixture;
  fixture.markers = {{JPEG_APP0 + 1, exif}};
  ASSERT_EQ(Load(WriteFile("source.jpg", MakeJpeg(fixture))), 0) << LastError();
  const fs::path path = dir / "copy.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();
  const std::vector<Segment> app1 = SegmentsWithCode(SavedSegments(path), JPEG_APP0 + 1);
  ASSERT_EQ(app1.size(), 1u);
  EXPECT_EQ(app1[0].data, exif);
}

// A camera file whose EXIF has no thumbnail: its APP1 is copied byte for byte.
TEST_F(JpegWriterTest, ExifWithoutThumbnailOfARealFileIsCopiedWhole) {
  const fs::path source =
      TestDataFile("golang-github-disintegration-imaging-dev",
                   "usr/share/gocode/src/github.com/disintegration/imaging/testdata/orientation_6.jpg");
  ASSERT_FALSE(source.empty());
  const std::vector<Segment> original = SegmentsWithCode(ReadSegments(ReadFileBytes(source)), JPEG_APP0 + 1);
  ASSERT_EQ(original.size(), 1u);
  ASSERT_EQ(Load(source), 0) << LastError();
  EXPECT_EQ(io.thumbnailLength, 0u);
  const fs::path path = dir / "orientation.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();
  const std::vector<Segment> copied = SegmentsWithCode(SavedSegments(path), JPEG_APP0 + 1);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].data, original[0].data);
  ASSERT_EQ(Load(path), 0) << LastError();
  EXPECT_EQ(image.info.orientation, 6);
}

// Checks that an EXIF segment's TIFF structure stays inside the segment: every IFD of the chain and
// of the EXIF, GPS and interoperability pointers, and every value stored out of line.
void ExpectExifInsideSegment(const std::string& segment) {
  ASSERT_GE(segment.size(), 14u);
  const std::string tiff = segment.substr(6);
  const bool big = tiff[0] == 'M';
  const auto u16 = [&](size_t at) -> uint32_t {
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(tiff.at(i))); };
    return big ? (b(at) << 8) | b(at + 1) : (b(at + 1) << 8) | b(at);
  };
  const auto u32 = [&](size_t at) -> uint32_t {
    return big ? (u16(at) << 16) | u16(at + 2) : (u16(at + 2) << 16) | u16(at);
  };
  static const int kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  std::vector<uint32_t> pending = {u32(4)};
  int walked = 0;
  while (!pending.empty() && walked < 16) {
    const uint32_t ifd = pending.back();
    pending.pop_back();
    ++walked;
    ASSERT_LE(uint64_t{ifd} + 2, tiff.size());
    const uint32_t count = u16(ifd);
    ASSERT_LE(uint64_t{ifd} + 2 + 12 * uint64_t{count} + 4, tiff.size());
    for (uint32_t i = 0; i < count; ++i) {
      const size_t entry = ifd + 2 + 12 * i;
      const uint32_t tag = u16(entry);
      const uint32_t type = u16(entry + 2);
      const uint64_t size = (type < 13 ? kTypeSize[type] : 1) * uint64_t{u32(entry + 4)};
      if (size > 4) {
        EXPECT_LE(uint64_t{u32(entry + 8)} + size, tiff.size()) << "tag " << tag;
      }
      if (tag == 0x8769 || tag == 0x8825 || tag == 0xA005) pending.push_back(u32(entry + 8));
      if (tag == 0x0201) ADD_FAILURE() << "thumbnail offset still reachable";
    }
    const uint32_t next = u32(ifd + 2 + 12 * count);
    if (next != 0) pending.push_back(next);
  }
}

// Camera files of other writers, little- and big-endian, whose EXIF ends with its thumbnail.
class JpegWriterCameraTest : public JpegWriterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(JpegWriterCameraTest, ThumbnailIsCutAndTheExifStaysValid) {
  const fs::path source = TestDataFile(kWallpapers, GetParam());
  ASSERT_FALSE(source.empty());
  const std::vector<Segment> original = SegmentsWithCode(ReadSegments(ReadFileBytes(source)), JPEG_APP0 + 1);
  ASSERT_FALSE(original.empty());

  ASSERT_EQ(Load(source), 0) << LastError();
  const ImageInfo before = image.info;
  const uint32_t thumbnailLength = io.thumbnailLength;
  ASSERT_GT(thumbnailLength, 0u);
  ASSERT_EQ(6 + io.thumbnailOffset + thumbnailLength, original[0].data.size());

  const fs::path path = dir / "camera.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();
  const std::vector<Segment> copied = SegmentsWithCode(SavedSegments(path), JPEG_APP0 + 1);
  ASSERT_EQ(copied.size(), original.size());
  EXPECT_EQ(copied[0].data.size(), original[0].data.size() - thumbnailLength);
  ExpectExifInsideSegment(copied[0].data);

  ASSERT_EQ(Load(path), 0) << LastError();
  EXPECT_EQ(io.thumbnailLength, 0u);
  EXPECT_EQ(image.info.orientation, before.orientation);
  EXPECT_EQ(image.info.isospeedrating, before.isospeedrating);
  EXPECT_EQ(image.info.flash, before.flash);
  EXPECT_FLOAT_EQ(image.info.exposuretime, before.exposuretime);
  EXPECT_FLOAT_EQ(image.info.fnumber, before.fnumber);
  EXPECT_EQ(image.info.alreadyEnhanced, 1);
}

INSTANTIATE_TEST_SUITE_P(Wallpapers, JpegWriterCameraTest,
                         ::testing::Values("usr/share/wallpapers/Elarun/contents/screenshot.jpg",
                                           "usr/share/wallpapers/summer_1am/contents/screenshot.jpg",
                                           "usr/share/wallpapers/Path/contents/screenshot.jpg"));

// A CMYK image from a CMYK source gets the library's Adobe marker only: neither the source's Adobe
// marker nor its JFIF marker (which would claim YCbCr or grey) is copied.
TEST_F(JpegWriterTest, CmykFromCmykSourceCarriesNoForeignHeader) {
  JpegFileFixture fixture;
  fixture.components = 4;
  fixture.inSpace = JCS_CMYK;
  fixture.markers = {{JPEG_APP0, std::string("JFIF\0\1\2\0\0\1\0\1\0\0", 14)}};
  ASSERT_EQ(Load(WriteFile("source.jpg", MakeJpeg(fixture))), 0) << LastError();
  ASSERT_EQ(image.colorOrder, KO_CMYK);
  const fs::path path = dir / "cmyk.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();
  const std::vector<Segment> segments = SavedSegments(path);
  EXPECT_TRUE(SegmentsWithCode(segments, JPEG_APP0).empty());
  EXPECT_EQ(SegmentsWithCode(segments, JPEG_APP0 + 14).size(), 1u);
  ASSERT_EQ(Load(path), 0) << LastError();
  EXPECT_LT(Compare(image, 4, Inverted(Pattern(fixture.width, fixture.height, 4))).mean, 2.0);
}

// The source's Adobe marker reaches an RGB (YCbCr) file only when its transform says YCbCr.
TEST_F(JpegWriterTest, AdobeMarkerIsCopiedOnlyWhenItFitsTheFile) {
  for (const auto& [transform, copied] : {std::pair{'\0', false}, std::pair{'\1', true}, std::pair{'\2', false}}) {
    const std::string adobe = std::string("Adobe\0\x64\0\0\0\0", 11) + transform;
    JpegFileFixture fixture;
    fixture.markers = {{JPEG_APP0 + 14, adobe}};
    ASSERT_EQ(Load(WriteFile("source.jpg", MakeJpeg(fixture))), 0) << LastError();
    const fs::path path = dir / "rgb.jpg";
    ASSERT_EQ(Save(path), 0) << LastError();
    EXPECT_EQ(SegmentsWithCode(SavedSegments(path), JPEG_APP0 + 14).size(), copied ? 1u : 0u)
        << "transform " << int{transform};
  }
}

TEST_F(JpegWriterTest, RgbFromAdobeRgbSourceDropsItsAdobeMarker) {
  const fs::path source = TestDataFile("golang-1.19-src", "usr/share/go-*/src/image/testdata/video-001.rgb.jpeg");
  ASSERT_FALSE(source.empty());
  ASSERT_EQ(Load(source), 0) << LastError();
  const fs::path path = dir / "rgb.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();
  const std::vector<Segment> segments = SavedSegments(path);
  EXPECT_TRUE(SegmentsWithCode(segments, JPEG_APP0 + 14).empty());
  EXPECT_EQ(SegmentsWithCode(segments, JPEG_APP0).size(), 1u);
}

TEST_F(JpegWriterTest, RecordFromAnotherFormatGetsNoSavedMarkers) {
  JpegFileFixture fixture;
  fixture.markers = {{JPEG_COM, "belongs to another file"}, {JPEG_APP0 + 1, ExifWithThumbnail(100)}};
  ASSERT_EQ(Load(WriteFile("previous.jpg", MakeJpeg(fixture))), 0) << LastError();
  image.info.FileFormat = KO_FormatTiff;
  const fs::path path = dir / "fromtiff.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();
  const std::vector<Segment> segments = SavedSegments(path);
  EXPECT_EQ(SegmentsWithCode(segments, JPEG_COM).size(), 1u);
  // The record's orientation (6, from the other file) travels in an EXIF segment of the writer's own,
  // not in the other file's.
  const std::vector<Segment> app1 = SegmentsWithCode(segments, JPEG_APP0 + 1);
  ASSERT_EQ(app1.size(), 1u);
  EXPECT_EQ(app1[0].data.size(), 6u + 26u);
  EXPECT_EQ(testing_support::StoredOrientation(path), 6);
}

// A record from a TIFF or PNG source (or from no file) carries its orientation into an EXIF segment;
// one that names no turn gets none, as before.
TEST_F(JpegWriterTest, OrientationOfAnotherSourceGoesIntoAnExifSegment) {
  for (const int32_t format : {KO_FormatTiff, KO_FormatPng, KO_FormatUndefined}) {
    for (const int16_t orientation : {int16_t{6}, int16_t{5}, int16_t{1}, kUnsetShort}) {
      SCOPED_TRACE(std::to_string(format) + " " + std::to_string(orientation));
      MakeImage(24, 16, KO_RGB);
      image.info.FileFormat = format;
      image.info.orientation = orientation;
      const fs::path path = dir / "oriented.jpg";
      ASSERT_EQ(Save(path), 0) << LastError();
      const bool turned = orientation >= 2;
      EXPECT_EQ(SegmentsWithCode(SavedSegments(path), JPEG_APP0 + 1).size(), turned ? 1u : 0u);
      EXPECT_EQ(testing_support::StoredOrientation(path), turned ? orientation : 0);
      ASSERT_EQ(Load(path), 0) << LastError();
      EXPECT_EQ(image.info.orientation, turned ? orientation : kUnsetShort);
      EXPECT_EQ(image.width, 24u);
      EXPECT_EQ(image.height, 16u);
    }
  }
}

// The COM and APPn segments of a JPEG file after the encoder's own first one (its JFIF or Adobe marker).
std::vector<Segment> CarriedSegments(const fs::path& path) {
  std::vector<Segment> carried;
  for (const Segment& s : ReadSegments(ReadFileBytes(path)))
    if (s.code == JPEG_COM || (s.code >= JPEG_APP0 && s.code <= JPEG_APP0 + 15)) carried.push_back(s);
  if (!carried.empty()) carried.erase(carried.begin());
  return carried;
}

// A JPEG saved from a JPEG through the engine's codecs (-x) carries the same markers as one the JPEG
// writer saves: EXIF (cut before its thumbnail, in place of the encoder's own orientation segment),
// comments and other APP data, but no ICC chunks and no JFIF or Adobe marker that does not fit.
TEST_F(JpegWriterTest, EngineCodecsSaveCarriesTheSourceMarkersAsTheWriterDoes) {
  const std::string photoshop = std::string("Photoshop 3.0\0", 14) + "8BIM";
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta/>";
  const std::string jfif = std::string("JFIF\0\1\2\0\0\1\0\1\0\0", 14);
  const auto adobe = [](char transform) { return std::string("Adobe\0\x64\0\0\0\0", 11) + transform; };
  struct Case {
    const char* name;
    int components;
    J_COLOR_SPACE space;
    std::vector<Segment> markers;
    size_t carried;  // segments the saved file carries after the encoder's first
  };
  const Case cases[] = {
      {"camera RGB",
       3,
       JCS_RGB,
       {{JPEG_COM, "source comment"},
        {JPEG_APP0 + 1, ExifWithThumbnail(200)},
        {JPEG_APP0 + 14, adobe('\0')},
        {JPEG_APP0 + 13, photoshop},
        {JPEG_APP0 + 1, xmp}},
       5},
      {"RGB with a fitting Adobe marker", 3, JCS_RGB, {{JPEG_APP0 + 14, adobe('\1')}}, 2},
      {"CMYK with a JFIF marker", 4, JCS_CMYK, {{JPEG_APP0, jfif}, {JPEG_COM, "ink"}}, 2},
      {"grey", 1, JCS_GRAYSCALE, {{JPEG_COM, "grey comment"}, {JPEG_APP0 + 1, ExifWithThumbnail(64)}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegFileFixture fixture;
    fixture.components = c.components;
    fixture.inSpace = c.space;
    fixture.markers = c.markers;
    fixture.iccProfile = std::string(3000, 'p');
    const std::u16string source = Wide(WriteFile("source.jpg", MakeJpeg(fixture)));
    std::u16string engineName = Wide(dir / "engine.jpg");
    std::u16string ownName = Wide(dir / "own.jpg");
    engineName.resize(kSaveNameCapacity);
    ownName.resize(kSaveNameCapacity);

    ASSERT_EQ(io.LoadImageFile_Engine(source.c_str(), &image), 0) << LastError();
    ASSERT_EQ(io.SaveImageFile_Engine(engineName.data(), &image), 0) << LastError();
    ASSERT_EQ(io.LoadImageFile(source.c_str(), &image), 0) << LastError();
    ASSERT_EQ(io.SaveImageFile(ownName.data(), &image), 0) << LastError();

    const std::vector<Segment> own = CarriedSegments(dir / "own.jpg");
    const std::vector<Segment> engine = CarriedSegments(dir / "engine.jpg");
    EXPECT_EQ(own.size(), c.carried);
    ASSERT_EQ(engine.size(), own.size());
    for (size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(engine[i].code, own[i].code) << i;
      EXPECT_EQ(engine[i].data, own[i].data) << i;
    }
    EXPECT_NE(StoredSamples(ReadFileBytes(dir / "engine.jpg")).size(), 0u) << "the spliced file decodes";
  }
}

// Through the engine's codecs a record from another format gets the encoder's orientation segment
// and nothing of the JPEG read before it.
TEST_F(JpegWriterTest, EngineCodecsSaveOfAnotherFormatTakesNoMarkersOfAnEarlierJpeg) {
  JpegFileFixture fixture;
  fixture.markers = {{JPEG_COM, "belongs to another file"}, {JPEG_APP0 + 1, ExifWithThumbnail(100)}};
  const std::u16string jpeg = Wide(WriteFile("previous.jpg", MakeJpeg(fixture)));
  ASSERT_EQ(io.LoadImageFile_Engine(jpeg.c_str(), &image), 0) << LastError();

  tiff_test::TiffFileFixture tiff;
  tiff.width = 16;
  tiff.height = 8;
  tiff.orientation = 8;
  ASSERT_TRUE(tiff_test::WriteTiff(dir / "turned.tif", tiff));
  ASSERT_EQ(io.LoadImageFile_Engine(Wide(dir / "turned.tif").c_str(), &image), 0) << LastError();
  std::u16string name = Wide(dir / "saved.jpg");
  name.resize(kSaveNameCapacity);
  ASSERT_EQ(io.SaveImageFile_Engine(name.data(), &image), 0) << LastError();
  const std::vector<Segment> segments = SavedSegments(dir / "saved.jpg");
  EXPECT_EQ(SegmentsWithCode(segments, JPEG_COM).size(), 1u);
  ASSERT_EQ(SegmentsWithCode(segments, JPEG_APP0 + 1).size(), 1u);
  EXPECT_EQ(testing_support::StoredOrientation(dir / "saved.jpg"), 8);
}

std::string ProfileOf(const KoImage& image) {
  return std::string(reinterpret_cast<const char*>(image.info.pInIccProfileData),
                     static_cast<size_t>(image.info.inIccProfileDataSize));
}

// A CMYK image with a real CMYK output profile: the profile travels in the file whole.
TEST_F(JpegWriterTest, CmykWithOutputProfile) {
  const fs::path icc = TestDataFile("libgs-common", "usr/share/color/icc/ghostscript/default_cmyk.icc");
  ASSERT_FALSE(icc.empty());
  const std::string profile = ReadFileBytes(icc);
  MakeImage(48, 32, KO_CMYK);
  ASSERT_EQ(io.SetIccProfile(&image, false, reinterpret_cast<const uint8_t*>(profile.data()),
                             static_cast<int>(profile.size())),
            0);
  const fs::path path = dir / "cmyk-profile.jpg";
  ASSERT_EQ(Save(path), 0) << LastError();
  ASSERT_EQ(Load(path), 0) << LastError();
  EXPECT_EQ(image.colorOrder, KO_CMYK);
  EXPECT_EQ(ProfileOf(image), profile);
  EXPECT_LT(Compare(image, 4, Pattern(48, 32, 4)).mean, 2.0);
}

// The source's own profile chunks are never copied; the output profile is written when it may be
// embedded, and only then.
TEST_F(JpegWriterTest, OutputProfileReplacesTheSourceProfile) {
  const fs::path rocket = TestDataFile("python3-skimage", "usr/lib/python3/dist-packages/skimage/data/rocket.jpg");
  ASSERT_FALSE(rocket.empty());
  ASSERT_EQ(Load(rocket), 0) << LastError();
  const std::string sourceProfile = ProfileOf(image);
  ASSERT_FALSE(sourceProfile.empty());
  const fs::path plain = dir / "plain.jpg";
  ASSERT_EQ(Save(plain), 0) << LastError();
  EXPECT_TRUE(SegmentsWithCode(SavedSegments(plain), JPEG_APP0 + 2).empty());

  ASSERT_EQ(io.SetIccProfile(&image, false, image.info.pInIccProfileData, image.info.inIccProfileDataSize), 0);
  const fs::path embedded = dir / "embedded.jpg";
  ASSERT_EQ(Save(embedded), 0) << LastError();
  ASSERT_EQ(Load(embedded), 0) << LastError();
  EXPECT_EQ(ProfileOf(image), sourceProfile);
}

TEST_F(JpegWriterTest, ProfilesThatMustNotBeEmbedded) {
  struct Case {
    const char* name;
    std::string profile;
    int32_t cmsError;
  };
  std::string placeholder(32, '\0');
  placeholder.replace(0, 16, "Use default CMYK");
  // One byte more than 255 APP2 chunks can carry.
  const std::string tooLarge(255 * 65519 + 1, 'z');
  const std::vector<Case> cases = {{"placeholder", placeholder, 0},
                                   {"colour management failed", std::string(1000, 'p'), 1},
                                   {"too large", tooLarge, 0}};
  for (const Case& c : cases) {
    MakeImage(16, 16, KO_RGB);
    ASSERT_EQ(io.SetIccProfile(&image, false, reinterpret_cast<const uint8_t*>(c.profile.data()),
                               static_cast<int>(c.profile.size())),
              0);
    image.results.cmsError = c.cmsError;
    const fs::path path = dir / "noprofile.jpg";
    ASSERT_EQ(Save(path), 0) << c.name << ": " << LastError();
    EXPECT_TRUE(SegmentsWithCode(SavedSegments(path), JPEG_APP0 + 2).empty()) << c.name;
    ASSERT_EQ(Load(path), 0) << c.name;
  }
}

TEST_F(JpegWriterTest, LabIsRefusedAndTouchesNothing) {
  const fs::path path = WriteFile("existing.jpg", "old contents");
  MakeImage(16, 16, KO_Lab);
  EXPECT_EQ(Save(path), kImgMemory);
  EXPECT_FALSE(LastError().empty());
  EXPECT_EQ(ReadFileBytes(path), "old contents");
  EXPECT_TRUE(OtherFiles({"existing.jpg"}).empty());
}

TEST_F(JpegWriterTest, MissingFolderCannotBeOpened) {
  MakeImage(16, 16, KO_RGB);
  const fs::path path = dir / "no-such-folder" / "out.jpg";
  EXPECT_EQ(Save(path), kImgDestOpenFailed);
  EXPECT_EQ(LastError(), "Error in fopen when saving image " + path.string() + ". ");
}

// A fatal library error (an image wider than JPEG allows) is caught; the existing destination keeps
// its bytes, no temporary file stays behind, the record is as before and the next save works.
TEST_F(JpegWriterTest, LibraryFailureLeavesTheDestinationAlone) {
  const fs::path path = WriteFile("existing.jpg", "old contents");
  MakeImage(70000, 2, KO_BGR);
  const std::string before(reinterpret_cast<char*>(image.pData), image.bpl * image.height);
  EXPECT_LT(Save(path), 0);
  EXPECT_TRUE(StartsWith(LastError(), "Error in SaveImageFile_IJG while saving image " + path.string() + " ("))
      << LastError();
  EXPECT_EQ(ReadFileBytes(path), "old contents");
  EXPECT_TRUE(OtherFiles({"existing.jpg"}).empty());
  EXPECT_EQ(image.colorOrder, KO_BGR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image.pData), image.bpl * image.height), before);

  MakeImage(16, 16, KO_RGB);
  ASSERT_EQ(Save(path), 0) << LastError();
  ASSERT_EQ(Load(path), 0) << LastError();
}

// Saving under the source's own name (-i) replaces it in one step with a complete file.
TEST_F(JpegWriterTest, SaveOverTheSource) {
  JpegFileFixture fixture;
  fixture.markers = {{JPEG_COM, "source"}};
  const fs::path path = WriteFile("same.jpg", MakeJpeg(fixture));
  ASSERT_EQ(Load(path), 0) << LastError();
  ASSERT_EQ(Save(path), 0) << LastError();
  EXPECT_TRUE(OtherFiles({"same.jpg"}).empty());
  ASSERT_EQ(Load(path), 0) << LastError();
  EXPECT_EQ(image.info.alreadyEnhanced, 1);
  EXPECT_EQ(SegmentsWithCode(SavedSegments(path), JPEG_COM).size(), 2u);
}

TEST_F(JpegWriterTest, InvalidRecordIsRefused) {
  MakeImage(16, 16, KO_RGBA);
  image.bpl = 16 * 3;  // too short for four bytes per pixel
  EXPECT_EQ(Save(dir / "bad.jpg"), kImgMemory);
  EXPECT_TRUE(OtherFiles({}).empty());
  image.bpl = 64;
}

}  // namespace
