/*
 * Tests how camera metadata (EXIF values, orientation, resolution and a product marker) reaches an
 * ImageInfo record from JPEG, TIFF and PNG files. JPEG cases build a small image with libjpeg and
 * hand-made EXIF segments from TiffBuilder, read its header with COM and APPn markers saved, apply
 * the JFIF density, then call ReadJpegCameraInfo. TIFF cases write files with libtiff and call
 * ReadTiffCameraInfo and ReadTiffTag. Real files from installed data packages are checked against
 * values from an independent reader. The last group loads files through ImgfileIO and requires the
 * engine-codec load to fill the same metadata as the format's own reader. Every read starts from a
 * record reset by EngineResetImageInfo, so a field the file lacks keeps its reset value.
 */
#include "imagefile/camera_metadata.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "common/owners.h"
#include "common/platform.h"
#include "engine/engine_api.h"
#include "imagefile/exif_test_builder.h"
#include "imagefile/image_record.h"
#include "imagefile/imgfile_io.h"
#include "imagefile/jpeg_test_support.h"
#include "imagefile/tiff_test_files.h"
#include "support/png_files.h"
#include "support/test_support.h"

using exif_test::Field;
using exif_test::Ifd;
using exif_test::TiffBuilder;

namespace {

using Marker = jpeg_test::Segment;

// A tiny greyscale JPEG with a JFIF header of the given density and the given extra markers.
std::string MakeJpeg(const std::vector<Marker>& markers, int densityUnit = 0, uint16_t xDensity = 1,
                     uint16_t yDensity = 1) {
  // The pixels, quality and JFIF density go to the shared fixture; the markers are written into
  // the header in the order given, so tests can stack several APP1 or COM segments.
  jpeg_test::JpegFileFixture fixture;
  fixture.width = 8;
  fixture.height = 8;
  fixture.components = 1;
  fixture.inSpace = JCS_GRAYSCALE;
  // Eight identical rows of eight grey values fill the 8 x 8 single-component image.
  for (int y = 0; y < 8; ++y) fixture.pixels.insert(fixture.pixels.end(), {10, 20, 30, 40, 50, 60, 70, 80});
  fixture.quality = 75;  // the library's default
  fixture.densityUnit = densityUnit;
  fixture.xDensity = xDensity;
  fixture.yDensity = yDensity;
  fixture.markers = markers;
  return jpeg_test::MakeJpeg(fixture);
}

// A JPEG header read with COM and APP0 to APP15 saved whole, as the JPEG reader reads it.
class SavedMarkers {
 public:
  // The bytes are copied into jpeg_ because jpeg_mem_src reads from the caller's buffer rather
  // than a copy, and that buffer must outlive the decompress object.
  explicit SavedMarkers(const std::string& jpeg) : jpeg_(jpeg) {
    cinfo_.err = jpeg_std_error(&jerr_);
    jpeg_create_decompress(&cinfo_);
    jpeg_mem_src(&cinfo_, reinterpret_cast<const unsigned char*>(jpeg_.data()), jpeg_.size());
    // A length limit of 0xFFFF keeps every marker whole, since a JPEG marker segment cannot be
    // longer.
    jpeg_save_markers(&cinfo_, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo_, JPEG_APP0 + m, 0xFFFF);
    // Only the header is read, which is enough to fill marker_list and the JFIF density fields; no
    // scan data is decoded.
    jpeg_read_header(&cinfo_, TRUE);
  }
  ~SavedMarkers() { jpeg_destroy_decompress(&cinfo_); }
  // The list belongs to cinfo_ and is valid only while this object lives.
  jpeg_saved_marker_ptr list() const { return cinfo_.marker_list; }
  // The density step of the reader: a JFIF unit of dpi or dots per cm sets the resolution.
  void ApplyDensity(ImageInfo* info) const {
    // Units 1 and 2 are dots per inch and dots per cm; unit 0 (aspect ratio only) leaves the
    // record's resolution as reset, so the EXIF values can still supply it.
    if (cinfo_.density_unit == 1 || cinfo_.density_unit == 2) {
      info->ResolutionUnit = cinfo_.density_unit;
      info->ResolutionX = cinfo_.X_density;
      info->ResolutionY = cinfo_.Y_density;
    }
  }

 private:
  std::string jpeg_;
  jpeg_decompress_struct cinfo_;
  jpeg_error_mgr jerr_;
};

// The thumbnail fields start at 77 rather than 0 so a test can see that ReadJpegCameraInfo wrote
// them; the XMP-only case expects 0.
struct JpegResult {
  ImageInfo info;
  uint32_t thumbnailOffset = 77;
  uint32_t thumbnailLength = 77;
};

JpegResult ReadJpeg(const std::string& jpeg) {
  JpegResult r;
  // Zeroing first also clears padding bytes, which the memcmp comparisons against a reset record
  // depend on.
  std::memset(&r.info, 0, sizeof r.info);
  EngineResetImageInfo(&r.info);
  SavedMarkers markers(jpeg);
  // The JFIF density is applied before the EXIF read, in the reader's order; the ResolutionRules
  // cases show a JFIF dpi unit winning over the EXIF resolution.
  markers.ApplyDensity(&r.info);
  ExifParser parser;
  parser.Reset();
  // The parser, the saved marker list and the ImageInfo all live in this scope, so nothing from
  // one ReadJpeg call reaches the next.
  ReadJpegCameraInfo(parser, markers.list(), &r.info, &r.thumbnailOffset, &r.thumbnailLength);
  return r;
}

// APP1 is JPEG_APP0 + 1; the payload is written as the marker's data.
Marker App1(const std::string& payload) { return {JPEG_APP0 + 1, payload}; }
Marker Comment(const std::string& text) { return {JPEG_COM, text}; }

// IFD0 with orientation, resolution and Software, the Exif IFD with the eleven camera values, and
// IFD1 with its own resolution and orientation and the thumbnail position.
std::string CameraSegment(const TiffBuilder& b, const std::string& software = "Firmware 1.0", uint16_t iso = 400) {
  // IFD0 holds orientation 8, X and Y resolution 300 and 240, ResolutionUnit 2, Software, and the
  // Exif IFD pointer to the second IFD of the list.
  Ifd ifd0{{b.Short(0x0112, 8), b.Rational(0x011A, 300, 1), b.Rational(0x011B, 240, 1), b.Short(0x0128, 2),
            b.Ascii(0x0131, software), b.Pointer(0x8769, 1)}};
  // Chains the third IFD of the list after IFD0, so it is read as IFD1, the thumbnail directory.
  ifd0.nextIfd = 2;
  // Rationals give the expected floats: exposure 1/250 = 0.004, f-number 56/10 = 5.6, shutter
  // 797/100 = 7.97, aperture 497/100 = 4.97, brightness -125/100 = -1.25.
  Ifd exif{{b.Rational(0x829A, 1, 250), b.Rational(0x829D, 56, 10), b.Short(0x8827, iso), b.SRational(0x9201, 797, 100),
            b.Rational(0x9202, 497, 100), b.SRational(0x9203, -125, 100), b.Short(0x9208, 4), b.Short(0x9209, 16),
            b.Short(0xA408, 1), b.Short(0xA409, 2), b.Short(0xA40A, 0)}};
  // IFD1 repeats orientation and resolution with other values (1, 72, unit 3) so the tests can
  // tell whether IFD0 or IFD1 supplied a value; 1234 and 5678 are the expected thumbnail offset
  // and length.
  Ifd ifd1{{b.Short(0x0103, 6), b.Short(0x0112, 1), b.Rational(0x011A, 72, 1), b.Rational(0x011B, 72, 1),
            b.Short(0x0128, 3), b.Long(0x0201, 1234), b.Long(0x0202, 5678)}};
  return b.Segment({ifd0, exif, ifd1});
}

TEST(CameraMetadataJpeg, TwelveValuesThumbnailAndResolution) {
  // Both byte orders build the same content, so every value must come out identical for little-
  // and big-endian EXIF.
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "MM" : "II");
    TiffBuilder b(bigEndian);
    const JpegResult r = ReadJpeg(MakeJpeg({App1(CameraSegment(b))}));
    // IFD1 carries orientation 1, so 8 shows that only IFD0's orientation is taken.
    EXPECT_EQ(r.info.orientation, 8);  // IFD0's, not the thumbnail's
    EXPECT_EQ(r.info.flash, 16);
    EXPECT_EQ(r.info.lightsource, 4);
    EXPECT_EQ(r.info.sharpness, 0);
    EXPECT_EQ(r.info.contrast, 1);
    EXPECT_EQ(r.info.saturation, 2);
    EXPECT_EQ(r.info.isospeedrating, 400);
    EXPECT_FLOAT_EQ(r.info.shutterspeed, 7.97f);
    EXPECT_EQ(r.info.exposuretime, 0.004f);
    EXPECT_FLOAT_EQ(r.info.aperture, 4.97f);
    EXPECT_FLOAT_EQ(r.info.fnumber, 5.6f);
    EXPECT_FLOAT_EQ(r.info.brightness, -1.25f);
    // Software "Firmware 1.0" does not begin with the product marker, so alreadyEnhanced stays 0.
    EXPECT_EQ(r.info.alreadyEnhanced, 0);
    EXPECT_EQ(r.thumbnailOffset, 1234u);
    EXPECT_EQ(r.thumbnailLength, 5678u);
    // The JFIF header gave no unit: IFD0's resolution, not the thumbnail's.
    EXPECT_EQ(r.info.ResolutionUnit, 1);
    EXPECT_EQ(r.info.ResolutionX, 300.0f);
    EXPECT_EQ(r.info.ResolutionY, 240.0f);
  }
}

TEST(CameraMetadataJpeg, XmpOnlyLeavesEverythingUnset) {
  // The 29-byte length keeps the zero that ends the XMP namespace identifier; the packet holds an
  // ISO value that must not be taken as EXIF.
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta ISOSpeed=\"100\"/>";
  const JpegResult r = ReadJpeg(MakeJpeg({App1(xmp)}));
  ImageInfo unset;
  std::memset(&unset, 0, sizeof unset);
  EngineResetImageInfo(&unset);
  // The whole record must equal a freshly reset one byte for byte: not one field may change.
  EXPECT_EQ(std::memcmp(&r.info, &unset, sizeof unset), 0);
  // The thumbnail position is written as 0 when no EXIF data is found, replacing the 77 that
  // ReadJpeg started with.
  EXPECT_EQ(r.thumbnailOffset, 0u);
  EXPECT_EQ(r.thumbnailLength, 0u);
}

TEST(CameraMetadataJpeg, ResolutionRules) {
  TiffBuilder b(false);
  // Each case sets a JFIF density unit, always with density 96 x 96, plus IFD0 fields, and gives
  // the expected unit and resolution.
  struct Case {
    const char* name;
    int jfifUnit;
    std::vector<Field> fields;
    int32_t unit;
    float x;
    float y;
  };
  // Traced cases: JFIF unit 1 gives 96 dpi regardless of EXIF; EXIF inch (2) maps to 1, centimetre
  // (3) to 2, unit 1 to 0 with no resolution; unit 5, a missing XResolution or an ASCII-typed unit
  // leave the unit at -32768.
  const std::vector<Case> cases = {
      {"JFIF dpi wins over EXIF",
       1,
       {b.Short(0x0128, 2), b.Rational(0x011A, 300, 1), b.Rational(0x011B, 300, 1)},
       1,
       96.0f,
       96.0f},
      {"JFIF aspect only, EXIF inch",
       0,
       {b.Short(0x0128, 2), b.Rational(0x011A, 300, 1), b.Rational(0x011B, 300, 1)},
       1,
       300.0f,
       300.0f},
      {"EXIF centimetre",
       0,
       {b.Short(0x0128, 3), b.Rational(0x011A, 118, 1), b.Rational(0x011B, 59, 1)},
       2,
       118.0f,
       59.0f},
      {"EXIF no absolute unit",
       0,
       {b.Short(0x0128, 1), b.Rational(0x011A, 300, 1), b.Rational(0x011B, 300, 1)},
       0,
       0.0f,
       0.0f},
      {"EXIF unit 5",
       0,
       {b.Short(0x0128, 5), b.Rational(0x011A, 300, 1), b.Rational(0x011B, 300, 1)},
       -32768,
       0.0f,
       0.0f},
      {"EXIF unit without XResolution", 0, {b.Short(0x0128, 2), b.Rational(0x011B, 300, 1)}, -32768, 0.0f, 0.0f},
      {"EXIF ASCII unit",
       0,
       {b.Ascii(0x0128, "2"), b.Rational(0x011A, 300, 1), b.Rational(0x011B, 300, 1)},
       -32768,
       0.0f,
       0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A single IFD0 with no Exif pointer, so only the resolution fields are in play.
    const JpegResult r = ReadJpeg(MakeJpeg({App1(b.Segment({Ifd{c.fields}}))}, c.jfifUnit, 96, 96));
    EXPECT_EQ(r.info.ResolutionUnit, c.unit);
    EXPECT_EQ(r.info.ResolutionX, c.x);
    EXPECT_EQ(r.info.ResolutionY, c.y);
  }
}

TEST(CameraMetadataJpeg, ProductMarkerInSoftwareAndComments) {
  TiffBuilder b(true);
  // Software counted as 5 characters although "QUILMO" stands in the segment: the value ends first.
  Field shortSoftware = b.Ascii(0x0131, "QUILMO 9");
  shortSoftware.count = 5;
  struct Case {
    const char* name;
    std::vector<Marker> markers;
    int16_t enhanced;
  };
  // Software must start with the marker in any letter case and be longer than five letters; a COM
  // segment needs more than six bytes, so exactly "QUILMO" is 0 and seven bytes are 1; every COM
  // segment is looked at, not only the first.
  const std::vector<Case> cases = {
      {"Software in lower case", {App1(b.Segment({Ifd{{b.Ascii(0x0131, "quilmo 2.1")}}}))}, 1},
      {"Software of five letters", {App1(b.Segment({Ifd{{b.Ascii(0x0131, "QUILM")}}}))}, 0},
      {"Software cut by its count", {App1(b.Segment({Ifd{{shortSoftware}}}))}, 0},
      {"Software of another program", {App1(b.Segment({Ifd{{b.Ascii(0x0131, "Editor QUILMO")}}}))}, 0},
      {"comment of exactly six bytes", {Comment("QUILMO")}, 0},
      {"comment of seven bytes", {Comment("QuilMo ")}, 1},
      {"comment with a version", {Comment("QUILMO Engine 1.0.0")}, 1},
      {"other comment", {Comment("Created with something")}, 0},
      {"marker comment after another", {Comment("hello world"), Comment("quilmo 1")}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadJpeg(MakeJpeg(c.markers)).info.alreadyEnhanced, c.enhanced);
  }
}

TEST(CameraMetadataJpeg, IsoSpeedSaturates) {
  TiffBuilder b(false);
  struct Case {
    Field iso;
    int16_t expected;
  } cases[] = {
      {b.Short(0x8827, 40000), 32767}, {b.Short(0x8827, 32767), 32767},       {b.Long(0x8827, 70000), 32767},
      {b.Short(0x8827, 100), 100},     {b.Rational(0x8827, 64000, 1), 32767},
  };
  for (const Case& c : cases) {
    // The ISO tag sits in the Exif IFD, reached through IFD0's pointer to the second IFD.
    const JpegResult r = ReadJpeg(MakeJpeg({App1(b.Segment({Ifd{{b.Pointer(0x8769, 1)}}, Ifd{{c.iso}}}))}));
    EXPECT_EQ(r.info.isospeedrating, c.expected);
  }
}

TEST(CameraMetadataJpeg, LaterSegmentWinsAndEachKeepsItsByteOrder) {
  TiffBuilder be(true), le(false);
  // The first segment is big-endian with orientation 6, exposure 1/60 and flash 1; the second is
  // little-endian with only exposure 1/250.
  const std::string first = be.Segment(
      {Ifd{{be.Short(0x0112, 6), be.Pointer(0x8769, 1)}}, Ifd{{be.Rational(0x829A, 1, 60), be.Short(0x9209, 1)}}});
  const std::string second = le.Segment({Ifd{{le.Pointer(0x8769, 1)}}, Ifd{{le.Rational(0x829A, 1, 250)}}});
  const JpegResult r = ReadJpeg(MakeJpeg({App1(first), App1(second)}));
  // 1/250 = 0.004 shows the later segment overwrote the exposure, while orientation and flash,
  // absent from it, keep the first segment's values.
  EXPECT_EQ(r.info.exposuretime, 0.004f);
  EXPECT_EQ(r.info.orientation, 6);
  EXPECT_EQ(r.info.flash, 1);
}

// --- real camera files, checked against an independent EXIF reader ---

// The values that exiftool 12.57 reported for each file (raw EXIF values of IFD0 and the Exif IFD; the
// thumbnail position from IFD1), with the resolution that the JPEG reader keeps: the JFIF density when
// its unit is dpi or dots per cm, else the EXIF resolution. -32768 marks a value the file does not carry.
struct RealJpegCase {
  // The data package the file ships in; TestDataFile resolves it with path to the file on disk.
  const char* package;
  const char* path;
  // Integer values, -32768 where the file has none.
  int16_t orientation, flash, lightsource, sharpness, contrast, saturation, iso;
  double shutterspeed, exposuretime, aperture, fnumber, brightness;
  int32_t resolutionUnit;
  double resolutionX, resolutionY;
  // Both 0 when the file has no thumbnail.
  uint32_t thumbnailOffset, thumbnailLength;
};

constexpr const char* kWallpapers = "plasma-workspace-wallpapers";
constexpr const char* kOrientationSet = "golang-github-disintegration-imaging-dev";
// Stringizes n into the file name, so ORIENTATION_FILE(3) names orientation_3.jpg.
#define ORIENTATION_FILE(n) "usr/share/gocode/src/github.com/disintegration/imaging/testdata/orientation_" #n ".jpg"

const RealJpegCase kRealJpegs[] = {
    // Canon EOS 70D; JFIF 609 dpi wins over the EXIF 609 per cm.
    {kWallpapers, "usr/share/wallpapers/FallenLeaf/contents/images/1280x1024.jpg", -32768, 16, -32768, -32768, -32768,
     -32768, 100, 11.965784, 0.00025, 2.0, 2.0, -32768.0, 1, 609.0, 609.0, 882, 12804},
    // Olympus E-M1; JFIF without unit and EXIF ResolutionUnit 0: no resolution.
    {kWallpapers, "usr/share/wallpapers/Path/contents/images/1280x1024.jpg", -32768, 8, 10, 1, 0, 0, 200,
     3.906890590269202, 0.06666666666666667, 4.339850004213365, 4.5, -32768.0, -32768, 0.0, 0.0, 1010, 5612},
    {kWallpapers, "usr/share/wallpapers/DarkestHour/contents/images/1280x1024.jpg", -32768, 8, 255, 0, 0, 2, 200,
     0.37851162324314386, 0.7692307692307693, 2.9708536585365852, 2.8, -32768.0, -32768, 0.0, 0.0, 996, 1930},
    // Sony NEX-3N.
    {kWallpapers, "usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg", 1, 16, 0, 0, 0, 0, 400, -32768.0,
     0.0015625, -32768.0, 8.0, 8.634375, 1, 350.0, 350.0, 37094, 7189},
    // Nokia N9, no thumbnail.
    {kWallpapers, "usr/share/wallpapers/BytheWater/contents/images/1280x1024.jpg", 1, 16, -32768, 0, 0, 0, 100,
     9.965784284662087, 0.001, 2.275007110039015, 2.200000047683716, -32768.0, 1, 96.0, 96.0, 0, 0},
    // No camera data; JFIF dots per cm.
    {kWallpapers, "usr/share/wallpapers/Grey/contents/images/1280x1024.jpg", -32768, -32768, -32768, -32768, -32768,
     -32768, -32768, -32768.0, -32768.0, -32768.0, -32768.0, -32768.0, 2, 28.0, 28.0, 0, 0},
    {kWallpapers, "usr/share/wallpapers/Elarun/contents/screenshot.jpg", -32768, -32768, -32768, -32768, -32768, -32768,
     -32768, -32768.0, -32768.0, -32768.0, -32768.0, -32768.0, 2, 35.0, 35.0, 230, 3504},
    // Big-endian EXIF whose IFD0 is empty; IFD1 holds only the thumbnail position.
    {kWallpapers, "usr/share/wallpapers/EveningGlow/contents/screenshot.jpg", -32768, -32768, -32768, -32768, -32768,
     -32768, -32768, -32768.0, -32768.0, -32768.0, -32768.0, -32768.0, 1, 300.0, 300.0, 44, 5653},
    // The orientation set: no JFIF header, EXIF 72 dpi (orientation_0 has no EXIF data at all).
    {kOrientationSet, ORIENTATION_FILE(0), -32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768.0, -32768.0,
     -32768.0, -32768.0, -32768.0, -32768, 0.0, 0.0, 0, 0},
    {kOrientationSet, ORIENTATION_FILE(1), 1, -32768, -32768, -32768, -32768, -32768, -32768, -32768.0, -32768.0,
     -32768.0, -32768.0, -32768.0, 1, 72.0, 72.0, 0, 0},
    {kOrientationSet, ORIENTATION_FILE(2), 2, -32768, -32768, -32768, -32768, -32768, -32768, -32768.0, -32768.0,
     -32768.0, -32768.0, -32768.0, 1, 72.0, 72.0, 0, 0},
    {kOrientationSet, ORIENTATION_FILE(3), 3, -32768, -32768, -32768, -32768, -32768, -32768, -32768.0, -32768.0,
     -32768.0, -32768.0, -32768.0, 1, 72.0, 72.0, 0, 0},
    {kOrientationSet, ORIENTATION_FILE(4), 4, -32768, -32768, -32768, -32768, -32768, -32768, -32768.0, -32768.0,
     -32768.0, -32768.0, -32768.0, 1, 72.0, 72.0, 0, 0},
    {kOrientationSet, ORIENTATION_FILE(5), 5, -32768, -32768, -32768, -32768, -32768, -32768, -32768.0, -32768.0,
     -32768.0, -32768.0, -32768.0, 1, 72.0, 72.0, 0, 0},
    {kOrientationSet, ORIENTATION_FILE(6), 6, -32768, -32768, -32768, -32768, -32768, -32768, -32768.0, -32768.0,
     -32768.0, -32768.0, -32768.0, 1, 72.0, 72.0, 0, 0},
    {kOrientationSet, ORIENTATION_FILE(7), 7, -32768, -32768, -32768, -32768, -32768, -32768, -32768.0, -32768.0,
     -32768.0, -32768.0, -32768.0, 1, 72.0, 72.0, 0, 0},
    {kOrientationSet, ORIENTATION_FILE(8), 8, -32768, -32768, -32768, -32768, -32768, -32768, -32768.0, -32768.0,
     -32768.0, -32768.0, -32768.0, 1, 72.0, 72.0, 0, 0},
};

TEST(CameraMetadataRealFiles, JpegValuesMatchAnIndependentReader) {
  int checked = 0;
  for (const RealJpegCase& c : kRealJpegs) {
    const auto path = testing_support::TestDataFile(c.package, c.path);
    // A file that cannot be found is skipped here; the count check after the loop then falls
    // short.
    if (path.empty()) continue;
    SCOPED_TRACE(path.string());
    const JpegResult r = ReadJpeg(testing_support::ReadFileBytes(path));
    EXPECT_EQ(r.info.orientation, c.orientation);
    EXPECT_EQ(r.info.flash, c.flash);
    EXPECT_EQ(r.info.lightsource, c.lightsource);
    EXPECT_EQ(r.info.sharpness, c.sharpness);
    EXPECT_EQ(r.info.contrast, c.contrast);
    EXPECT_EQ(r.info.saturation, c.saturation);
    EXPECT_EQ(r.info.isospeedrating, c.iso);
    EXPECT_FLOAT_EQ(r.info.shutterspeed, static_cast<float>(c.shutterspeed));
    EXPECT_FLOAT_EQ(r.info.exposuretime, static_cast<float>(c.exposuretime));
    EXPECT_FLOAT_EQ(r.info.aperture, static_cast<float>(c.aperture));
    EXPECT_FLOAT_EQ(r.info.fnumber, static_cast<float>(c.fnumber));
    EXPECT_FLOAT_EQ(r.info.brightness, static_cast<float>(c.brightness));
    EXPECT_EQ(r.info.ResolutionUnit, c.resolutionUnit);
    EXPECT_FLOAT_EQ(r.info.ResolutionX, static_cast<float>(c.resolutionX));
    EXPECT_FLOAT_EQ(r.info.ResolutionY, static_cast<float>(c.resolutionY));
    EXPECT_EQ(r.thumbnailOffset, c.thumbnailOffset);
    EXPECT_EQ(r.thumbnailLength, c.thumbnailLength);
    // None of these files carries the product marker.
    EXPECT_EQ(r.info.alreadyEnhanced, 0);
    ++checked;
  }
  // Every table entry must have been checked once.
  EXPECT_EQ(checked, static_cast<int>(std::size(kRealJpegs)));  // a missing file has failed the test above
}

// The thumbnail position points at a JPEG (its SOI marker) inside the EXIF segment; the offset counts
// from the segment's TIFF header.
TEST(CameraMetadataRealFiles, ThumbnailPositionPointsAtAJpeg) {
  // The first table entry has a thumbnail (offset 882, length 12804).
  const auto path = testing_support::TestDataFile(kWallpapers, kRealJpegs[0].path);
  ASSERT_FALSE(path.empty());
  const std::string jpeg = testing_support::ReadFileBytes(path);
  SavedMarkers markers(jpeg);
  ExifParser parser;
  ImageInfo info;
  EngineResetImageInfo(&info);
  uint32_t offset = 0, length = 0;
  ReadJpegCameraInfo(parser, markers.list(), &info, &offset, &length);
  // pSegment and segmentLength are kept in the parser after the call, pointing into the saved
  // marker data that lives as long as markers.
  ASSERT_NE(parser.pSegment, nullptr);
  // Summed in 64 bits so offset plus length cannot wrap; the 6 covers the bytes that precede the
  // TIFF header in the segment.
  ASSERT_LE(uint64_t{offset} + length + 6, parser.segmentLength);
  // Skips those 6 bytes, then the offset counted from the TIFF header.
  const uint8_t* thumbnail = parser.pSegment + 6 + offset;
  // FF D8 is the JPEG start-of-image marker, and the next FF starts the thumbnail's following
  // marker.
  EXPECT_EQ(thumbnail[0], 0xFF);
  EXPECT_EQ(thumbnail[1], 0xD8);
  EXPECT_EQ(thumbnail[2], 0xFF);
}

// chelsea.png carries its camera values (exiftool: ExposureTime 1/6, FNumber 8.0, ISO 800) only in an XMP
// packet, no EXIF data: that packet as a JPEG's APP1 segment leaves every camera value unset.
TEST(CameraMetadataRealFiles, XmpCameraValuesAreNotExif) {
  const auto path =
      testing_support::TestDataFile("python3-skimage", "usr/lib/python3/dist-packages/skimage/data/chelsea.png");
  ASSERT_FALSE(path.empty());
  const std::string png = testing_support::ReadFileBytes(path);
  std::string xmp;
  bool hasExifChunk = false;
  // PNG chunks start after the 8-byte signature; each is a 4-byte big-endian length, 4-byte type,
  // the data and a 4-byte CRC, so the step is 12 + length.
  for (size_t p = 8; p + 12 <= png.size();) {
    const uint32_t n = (uint32_t(uint8_t(png[p])) << 24) | (uint32_t(uint8_t(png[p + 1])) << 16) |
                       (uint32_t(uint8_t(png[p + 2])) << 8) | uint32_t(uint8_t(png[p + 3]));
    const std::string type = png.substr(p + 4, 4);
    // A chunk whose declared length runs past the file ends the scan instead of reading beyond the
    // buffer.
    if (p + 12 + uint64_t{n} > png.size()) break;
    const std::string body = png.substr(p + 8, n);
    const std::string key("XML:com.adobe.xmp\0\0\0\0\0", 22);  // keyword, no compression, no language
    // The 22-byte key is the keyword with its zero, the compression flag and method, and the empty
    // language and translated keyword, each closed by zero; what follows is the XMP text.
    if (type == "iTXt" && body.compare(0, key.size(), key) == 0) xmp = body.substr(key.size());
    if (type == "eXIf") hasExifChunk = true;
    p += 12 + n;
  }
  EXPECT_FALSE(hasExifChunk);
  // Ensures the packet really carries camera values, so the unchanged record below proves they
  // were ignored, not absent.
  ASSERT_NE(xmp.find("exif:ISOSpeedRatings"), std::string::npos);
  // Wrapped as an XMP APP1 segment, with the identifier's terminating zero, like the hand-made XMP
  // case.
  const std::string segment = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmp;
  const JpegResult r = ReadJpeg(MakeJpeg({App1(segment)}));
  ImageInfo unset;
  std::memset(&unset, 0, sizeof unset);
  EngineResetImageInfo(&unset);
  EXPECT_EQ(std::memcmp(&r.info, &unset, sizeof unset), 0);
  EXPECT_EQ(r.thumbnailOffset, 0u);
}

// --- TIFF ---

// Silences libtiff's messages for the scope (a tag unknown to libtiff is reported as an error).
class QuietTiff {
 public:
  // Setting a null handler returns the previous one, which the destructor restores; libtiff then
  // prints nothing in between.
  QuietTiff() : oldError_(TIFFSetErrorHandler(nullptr)), oldWarning_(TIFFSetWarningHandler(nullptr)) {}
  ~QuietTiff() {
    TIFFSetErrorHandler(oldError_);
    TIFFSetWarningHandler(oldWarning_);
  }

 private:
  TIFFErrorHandler oldError_;
  // libtiff uses one handler type for errors and warnings.
  TIFFErrorHandler oldWarning_;
};

// A 2 x 2 grey TIFF with the given description and orientation and, when `exif` is given, an EXIF
// directory whose fields it sets.
void WriteTiff(const std::filesystem::path& path, const char* description, int orientation,
               const std::function<void(TIFF*)>& exif) {
  // Orientation 0 or less and a null description leave those tags out, so tests can check what an
  // absent tag gives.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  // One row per strip, so each of the two scanlines is written as its own strip.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
  if (description) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description);
  if (orientation > 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  uint8_t row[2] = {1, 2};
  for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tif, row, y, 0);
  if (exif) {
    // A zero EXIFIFD entry is written first so the main directory already holds the tag; its real
    // offset is only known after the EXIF directory is written.
    TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t{0});  // placeholder, set below
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    // From here on the handle addresses the EXIF directory, and the callback's TIFFSetField calls
    // land there.
    ASSERT_EQ(TIFFCreateEXIFDirectory(tif), 0);
    exif(tif);
    uint64_t exifOffset = 0;
    // Writing the custom directory reports where it was placed in exifOffset.
    ASSERT_EQ(TIFFWriteCustomDirectory(tif, &exifOffset), 1);
    // Returns to the main directory so its EXIFIFD entry can be set to the real offset and
    // rewritten in place.
    ASSERT_EQ(TIFFSetDirectory(tif, 0), 1);
    TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
    ASSERT_EQ(TIFFRewriteDirectory(tif), 1);
  }
  TIFFClose(tif);
}

// The same reset as ReadJpeg, so fields the file lacks keep their reset values.
ImageInfo ReadTiffInfo(const std::filesystem::path& path) {
  ImageInfo info;
  std::memset(&info, 0, sizeof info);
  EngineResetImageInfo(&info);
  TiffHandle tif(TIFFOpen(path.c_str(), "r"));
  // A failed open is recorded as a test failure, and the reset record is returned unread.
  EXPECT_NE(tif, nullptr);
  if (tif) ReadTiffCameraInfo(&info, tif.get());
  return info;
}

void SetCameraValues(TIFF* tif, uint16_t iso) {
  // 1.0 / 250.0 narrows to the expected 0.004f.
  TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 1.0 / 250.0);
  TIFFSetField(tif, EXIFTAG_FNUMBER, 2.8);
  TIFFSetField(tif, EXIFTAG_APERTUREVALUE, 2.97);
  TIFFSetField(tif, EXIFTAG_SHUTTERSPEEDVALUE, 7.97);
  TIFFSetField(tif, EXIFTAG_BRIGHTNESSVALUE, -1.5);
  TIFFSetField(tif, EXIFTAG_FLASH, 16);
  TIFFSetField(tif, EXIFTAG_LIGHTSOURCE, 4);
  TIFFSetField(tif, EXIFTAG_SHARPNESS, 2);
  TIFFSetField(tif, EXIFTAG_CONTRAST, 1);
  TIFFSetField(tif, EXIFTAG_SATURATION, 0);
  // ISOSpeedRatings is an array tag in libtiff, passed as a count and a pointer; one value is
  // given.
  TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, &iso);
}

TEST(CameraMetadataTiff, ExifDirectoryMarkerAndOrientation) {
  testing_support::TempDir dir;
  const auto path = dir / "camera.tif";
  // The description holds the marker in mixed case, which still sets alreadyEnhanced.
  WriteTiff(path, "QuIlMo Engine 2.0", 6, [](TIFF* tif) { SetCameraValues(tif, 40000); });
  const ImageInfo info = ReadTiffInfo(path);
  EXPECT_EQ(info.alreadyEnhanced, 1);
  EXPECT_EQ(info.orientation, 6);
  EXPECT_EQ(info.exposuretime, 0.004f);
  EXPECT_FLOAT_EQ(info.fnumber, 2.8f);
  EXPECT_FLOAT_EQ(info.aperture, 2.97f);
  EXPECT_FLOAT_EQ(info.shutterspeed, 7.97f);
  EXPECT_FLOAT_EQ(info.brightness, -1.5f);
  EXPECT_EQ(info.flash, 16);
  EXPECT_EQ(info.lightsource, 4);
  EXPECT_EQ(info.sharpness, 2);
  EXPECT_EQ(info.contrast, 1);
  EXPECT_EQ(info.saturation, 0);
  // int16 caps at 32767.
  EXPECT_EQ(info.isospeedrating, 32767);  // 40000 saturates
  // The TIFF path sets no resolution.
  EXPECT_EQ(info.ResolutionUnit, -32768);
}

TEST(CameraMetadataTiff, WithoutExifDirectory) {
  testing_support::TempDir dir;
  struct Case {
    const char* description;
    int orientation;
    int16_t expectedOrientation;
    int16_t enhanced;
  } cases[] = {{"Scanned page", 3, 3, 0}, {nullptr, 0, -32768, 0}, {"quilmo", 8, 8, 1}, {"QUILM", 1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description ? c.description : "(none)");
    // Every case overwrites the same file.
    const auto path = dir / "plain.tif";
    WriteTiff(path, c.description, c.orientation, nullptr);
    const ImageInfo info = ReadTiffInfo(path);
    EXPECT_EQ(info.orientation, c.expectedOrientation);
    EXPECT_EQ(info.alreadyEnhanced, c.enhanced);
    // Without an EXIF directory no camera value is set.
    EXPECT_EQ(info.flash, -32768);
    EXPECT_EQ(info.exposuretime, -32768.0f);
  }
}

TEST(CameraMetadataTiff, GetTiffTagTypesAndCapacity) {
  testing_support::TempDir dir;
  const auto path = dir / "tags.tif";
  WriteTiff(path, "Quilmo text", 5, nullptr);
  {
    TiffHandle tif(TIFFOpen(path.c_str(), "r"));
    ASSERT_NE(tif, nullptr);
    // Resolutions are set only on the open read handle, in memory, to give RATIONAL tags to read.
    TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, 150.0);
    // Silenced before the reads because the unknown tag below makes libtiff report an error.
    QuietTiff quiet;

    int16_t orientation = 0;
    // The last argument is omitted for single values; for ASCII it is the buffer capacity in
    // bytes.
    EXPECT_EQ(ReadTiffTag(tif.get(), TIFFTAG_ORIENTATION, TIFF_SHORT, &orientation), 1);
    EXPECT_EQ(orientation, 5);
    uint32_t asLong = 99;
    // A type other than the tag's own returns 0 and leaves the output untouched, as 99 shows.
    EXPECT_EQ(ReadTiffTag(tif.get(), TIFFTAG_ORIENTATION, TIFF_LONG, &asLong), 0);  // type mismatch
    EXPECT_EQ(asLong, 99u);
    EXPECT_EQ(ReadTiffTag(tif.get(), TIFFTAG_ORIENTATION, TIFF_SHORT, nullptr), 0);

    float x = 0;
    EXPECT_EQ(ReadTiffTag(tif.get(), TIFFTAG_XRESOLUTION, TIFF_RATIONAL, &x), 1);
    EXPECT_EQ(x, 300.0f);
    uint32_t width = 0;
    EXPECT_EQ(ReadTiffTag(tif.get(), TIFFTAG_IMAGEWIDTH, TIFF_LONG, &width), 1);
    EXPECT_EQ(width, 2u);

    float missing = 1.0f;
    // A capacity of 0 returns 0 even for an ASCII read.
    EXPECT_EQ(ReadTiffTag(tif.get(), TIFFTAG_ARTIST, TIFF_ASCII, &missing, 0), 0);  // capacity 0
    int16_t unknown = 1;
    // A tag libtiff does not know returns 0.
    EXPECT_EQ(ReadTiffTag(tif.get(), 0xC5F1, TIFF_SHORT, &unknown), 0);

    char text[64];
    EXPECT_EQ(ReadTiffTag(tif.get(), TIFFTAG_IMAGEDESCRIPTION, TIFF_ASCII, text, sizeof text), 1);
    EXPECT_STREQ(text, "Quilmo text");
    char small[6];
    std::memset(small, 'x', sizeof small);
    // Capacity 5 copies four characters plus the terminating zero.
    EXPECT_EQ(ReadTiffTag(tif.get(), TIFFTAG_IMAGEDESCRIPTION, TIFF_ASCII, small, 5), 1);
    EXPECT_STREQ(small, "Quil");
    // Nothing is written beyond the given capacity.
    EXPECT_EQ(small[5], 'x');
    EXPECT_EQ(ReadTiffTag(tif.get(), TIFFTAG_ARTIST, TIFF_ASCII, text, sizeof text), 0);  // not set
  }
}

// A DOUBLE field is delivered by libtiff in a double slot and narrowed; the same tag unknown to the
// reading handle comes as a counted array, which the float read must not take for a plain value.
constexpr uint32_t kTestDoubleTag = 50001;
// The field is DOUBLE, one value read and written, custom, changeable, with no separate count
// passed, so libtiff delivers it in an 8-byte double slot.
const TIFFFieldInfo kTestDoubleField[] = {
    {kTestDoubleTag, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 0, const_cast<char*>("QuilmoTestDouble")}};
TIFFExtendProc previousExtender = nullptr;
// Adds the field to every TIFF opened while the extender is set, then calls the extender it
// replaced so others still run.
void RegisterTestDouble(TIFF* tif) {
  TIFFMergeFieldInfo(tif, kTestDoubleField, 1);
  if (previousExtender) previousExtender(tif);
}

TEST(CameraMetadataTiff, DoubleSlotAndAnonymousFields) {
  testing_support::TempDir dir;
  const auto path = dir / "double.tif";
  // The extender must be in place before the write, or the tag could not be set by number.
  previousExtender = TIFFSetTagExtender(RegisterTestDouble);
  WriteTiff(path, nullptr, 1, nullptr);
  {
    TiffHandle tif(TIFFOpen(path.c_str(), "r+"));
    ASSERT_NE(tif, nullptr);
    // Opened read-write and the directory rewritten, so the tag is stored in the file.
    ASSERT_EQ(TIFFSetField(tif.get(), kTestDoubleTag, 0.1), 1);
    ASSERT_EQ(TIFFRewriteDirectory(tif.get()), 1);
  }
  {
    TiffHandle tif(TIFFOpen(path.c_str(), "r"));
    ASSERT_NE(tif, nullptr);
    const TIFFField* field = TIFFFieldWithTag(tif.get(), kTestDoubleTag);
    ASSERT_NE(field, nullptr);
    // Confirms libtiff hands this tag back in a double slot before ReadTiffTag reads it.
    EXPECT_EQ(TIFFFieldSetGetSize(field), 8);
    float value = 0;
    EXPECT_EQ(ReadTiffTag(tif.get(), kTestDoubleTag, TIFF_DOUBLE, &value), 1);
    // 0.1 read as a double and narrowed equals 0.1f exactly.
    EXPECT_EQ(value, 0.1f);
  }
  // With the extender restored, a new handle no longer knows the tag and registers it as an
  // anonymous field with a counted array.
  TIFFSetTagExtender(previousExtender);
  {
    QuietTiff quiet;
    TiffHandle tif(TIFFOpen(path.c_str(), "r"));
    ASSERT_NE(tif, nullptr);
    float value = 5;
    EXPECT_EQ(ReadTiffTag(tif.get(), kTestDoubleTag, TIFF_DOUBLE, &value), 0);
    // The failed read writes the unset value -32768 rather than leaving the 5.
    EXPECT_EQ(value, -32768.0f);
  }
}

// An EXIF directory written byte by byte: ISOSpeedRatings with a component count of 0 must not be read
// as an array element.
TEST(CameraMetadataTiff, IsoWithoutComponentsStaysUnset) {
  TiffBuilder b(false);
  // Image data (one byte) in the tail; its offset is fixed by the layout below.
  Ifd ifd0{{b.Long(0x0100, 1), b.Long(0x0101, 1), b.Short(0x0102, 8), b.Short(0x0103, 1), b.Short(0x0106, 1),
            b.Raw(0x0111, 4, 1, 0), b.Short(0x0112, 7), b.Short(0x0115, 1), b.Long(0x0116, 1), b.Long(0x0117, 1),
            b.Pointer(0x8769, 1)}};
  // A SHORT ISO entry with a count of 0, next to flash 5.
  Ifd exif{{b.Raw(0x8827, 3, 0, 0), b.Short(0x9209, 5)}};
  // The single pixel byte is the tail, placed at the very end, so its offset is the size minus 1.
  std::string data = b.Build({ifd0, exif}, std::string(1, '\x80'));
  const uint32_t pixelOffset = static_cast<uint32_t>(data.size() - 1);
  // Patch StripOffsets (the sixth entry of IFD0) to the pixel byte.
  const size_t valueField = 8 + 2 + 5 * 12 + 8;
  data.replace(valueField, 4, b.U32(pixelOffset));
  testing_support::TempDir dir;
  const auto path = dir / "iso0.tif";
  testing_support::WriteFileBytes(path, data);
  // Silenced because libtiff may report the malformed entry.
  QuietTiff quiet;
  const ImageInfo info = ReadTiffInfo(path);
  // Orientation 7 and flash 5 show the file was read; only the ISO stays unset.
  EXPECT_EQ(info.orientation, 7);
  EXPECT_EQ(info.flash, 5);
  EXPECT_EQ(info.isospeedrating, -32768);
}

// --- through the image-file I/O object, as the readers call it ---

class CameraMetadataLoadTest : public ::testing::Test {
 protected:
  // Sets the colour order and layout once, before any test loads a file.
  void SetUp() override { io.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved); }
  int LoadJpeg(const std::filesystem::path& path) {
    // ICC profiles and metadata from a previous load are cleared, so every load starts from a
    // reset record.
    io.FreeIccProfiles(&image);
    EngineResetImageInfo(&image.info);
    return io.LoadImageFile_IJG(Utf8ToUtf16(path.string()).c_str(), &image);
  }
  int LoadTiff(const std::filesystem::path& path) {
    io.FreeIccProfiles(&image);
    EngineResetImageInfo(&image.info);
    return io.LoadImageFile_TIFF(Utf8ToUtf16(path.string()).c_str(), &image);
  }

  ImgfileIO io;
  // Built from io, and image refers into it, so io must be declared first and these three in this
  // order.
  ImageRecord record{io};
  KoImage& image = *record;
  testing_support::TempDir dir;
};

// Two JPEG files in a row: the second, without EXIF data, keeps nothing of the first.
TEST_F(CameraMetadataLoadTest, JpegValuesComeFromTheFileJustRead) {
  TiffBuilder b(true);
  const auto camera = dir / "camera.jpg";
  // ISO 40000 and Software with the marker go in big-endian EXIF.
  testing_support::WriteFileBytes(camera, MakeJpeg({App1(CameraSegment(b, "Quilmo 1.0", 40000))}));
  ASSERT_EQ(LoadJpeg(camera), 0) << Utf16ToUtf8(io.lastError);
  EXPECT_EQ(image.info.orientation, 8);
  // Saturated as in the direct read.
  EXPECT_EQ(image.info.isospeedrating, 32767);
  EXPECT_EQ(image.info.exposuretime, 0.004f);
  EXPECT_EQ(image.info.alreadyEnhanced, 1);
  EXPECT_EQ(image.info.ResolutionUnit, 1);
  EXPECT_EQ(image.info.ResolutionX, 300.0f);
  // The reader keeps the thumbnail position on the I/O object, not in the record.
  EXPECT_EQ(io.thumbnailOffset, 1234u);
  EXPECT_EQ(io.thumbnailLength, 5678u);

  const auto plain = dir / "plain.jpg";
  // A plain comment and a JFIF density of 150 dpi, no EXIF.
  testing_support::WriteFileBytes(plain, MakeJpeg({Comment("just a comment")}, 1, 150, 150));
  ASSERT_EQ(LoadJpeg(plain), 0) << Utf16ToUtf8(io.lastError);
  // Unset, not 8 from the previous file.
  EXPECT_EQ(image.info.orientation, -32768);
  EXPECT_EQ(image.info.exposuretime, -32768.0f);
  EXPECT_EQ(image.info.alreadyEnhanced, 0);
  EXPECT_EQ(image.info.ResolutionUnit, 1);
  EXPECT_EQ(image.info.ResolutionX, 150.0f);
  // Cleared for the file without EXIF data, not kept from the first.
  EXPECT_EQ(io.thumbnailOffset, 0u);
  EXPECT_EQ(io.thumbnailLength, 0u);
}

TEST_F(CameraMetadataLoadTest, TiffValuesThroughTheReader) {
  const auto path = dir / "camera.tif";
  WriteTiff(path, "quilmo 3", 3, [](TIFF* tif) { SetCameraValues(tif, 800); });
  ASSERT_EQ(LoadTiff(path), 0) << Utf16ToUtf8(io.lastError);
  EXPECT_EQ(image.info.orientation, 3);
  EXPECT_EQ(image.info.alreadyEnhanced, 1);
  // 800 fits int16 and passes unchanged.
  EXPECT_EQ(image.info.isospeedrating, 800);
  EXPECT_EQ(image.info.exposuretime, 0.004f);
  EXPECT_FLOAT_EQ(image.info.brightness, -1.5f);
}

}  // namespace

// --- a load through the engine's codecs (-x) ---

// Every metadata value of a record, for comparing two loads of one file.
std::vector<double> MetadataValues(const ImageInfo& info) {
  // All fields become doubles so one vector comparison covers the whole record, including format
  // and file size.
  return {static_cast<double>(info.orientation),     static_cast<double>(info.flash),
          static_cast<double>(info.lightsource),     static_cast<double>(info.sharpness),
          static_cast<double>(info.contrast),        static_cast<double>(info.saturation),
          static_cast<double>(info.isospeedrating),  static_cast<double>(info.shutterspeed),
          static_cast<double>(info.exposuretime),    static_cast<double>(info.aperture),
          static_cast<double>(info.fnumber),         static_cast<double>(info.brightness),
          static_cast<double>(info.alreadyEnhanced), static_cast<double>(info.ResolutionUnit),
          static_cast<double>(info.ResolutionX),     static_cast<double>(info.ResolutionY),
          static_cast<double>(info.FileFormat),      static_cast<double>(info.fileSize)};
}

// A load through the engine's codecs fills the record's metadata as the program's reader of the file's
// format does: the camera values, the orientation, the resolution and the product marker, from JPEG,
// TIFF and PNG files, hand-made and real.
TEST_F(CameraMetadataLoadTest, EngineCodecLoadHoldsWhatTheReaderTakes) {
  struct Case {
    std::string name;
    std::filesystem::path path;
    // The expected orientation and resolution unit, with the same purpose.
    int16_t iso;  // what both loads must find, so that the comparison is not of two empty records
    int16_t orientation;
    int32_t resolutionUnit;
  };
  std::vector<Case> cases;
  const auto add = [&](const std::string& name, const std::string& bytes, int16_t iso, int16_t orientation,
                       int32_t unit) {
    // Each case's bytes are written to a file under its name in the temporary directory.
    cases.push_back({name, dir / name, iso, orientation, unit});
    testing_support::WriteFileBytes(dir / name, bytes);
  };
  // A little- and a big-endian builder for the hand-made files.
  const TiffBuilder little(false), big(true);
  // A camera photo without an orientation, and no JFIF unit: the EXIF resolution counts.
  const std::string camera =
      little.Build({{{little.Ascii(0x010F, "Acme"), little.Ascii(0x0110, "Z1"), little.Rational(0x011A, 72, 1),
                      little.Rational(0x011B, 72, 1), little.Short(0x0128, 2), little.Pointer(0x8769, 1)}},
                    {{little.Rational(0x829A, 1, 60), little.Rational(0x829D, 28, 10), little.Short(0x8827, 200)}}});
  // The bare TIFF data needs the 6-byte EXIF header for a JPEG segment, as the ThumbnailPosition
  // test counts; the EXIF inch unit becomes 1.
  add("camera.jpg", MakeJpeg({App1(std::string("Exif\0\0", 6) + camera)}), 200, kUnsetShort, 1);
  // Both byte orders' segments, a JFIF density in dots per cm, the marker in the Software tag.
  add("marked.jpg",
      MakeJpeg({App1(CameraSegment(little, "QUILMO 1.0", 800)), App1(CameraSegment(big, "Quilmo 2", 1600))}, 2, 40, 40),
      1600, 8, 2);
  // Only a comment with the marker and no JFIF unit: no ISO, orientation or resolution.
  add("comment.jpg", MakeJpeg({Comment("quilmo engine 3")}, 0), kUnsetShort, kUnsetShort, kResolutionUndefined);

  WriteTiff(dir / "camera.tif", "QuIlMo 2.0", 6, [](TIFF* tif) { SetCameraValues(tif, 400); });
  // The TIFF path sets no resolution.
  cases.push_back({"camera.tif", dir / "camera.tif", 400, 6, kResolutionUndefined});
  tiff_test::TiffFileFixture scan;
  // A centimetre unit gives record unit 2.
  scan.resolutionUnit = RESUNIT_CENTIMETER;
  scan.xResolution = 118.0f;
  scan.yResolution = 59.0f;
  scan.orientation = 3;
  ASSERT_TRUE(tiff_test::WriteTiff(dir / "scan.tif", scan));
  cases.push_back({"scan.tif", dir / "scan.tif", kUnsetShort, 3, 2});

  testing_support::TestPng testPng;
  std::string png = testing_support::EncodeTestPng(testPng);
  png = testing_support::WithChunkBeforeData(
      png, testing_support::PngChunk("pHYs", big.U32(11811) + big.U32(5906) + std::string(1, '\1')));
  png =
      testing_support::WithChunkBeforeData(png, testing_support::PngChunk("tEXt", std::string("Comment\0QUILMO", 14)));
  // eXIf carries the bare TIFF data with no EXIF header, so the same bytes serve here; its ISO 200
  // is expected to stay unset.
  png = testing_support::WithChunkBeforeEnd(png, testing_support::PngChunk("eXIf", camera));
  add("camera.png", png, kUnsetShort, kUnsetShort, 2);
  png = testing_support::WithChunkBeforeEnd(testing_support::EncodeTestPng(testPng),
                                            testing_support::PngChunk("eXIf", big.Build({{{big.Short(0x0112, 7)}}})));
  add("turned.png", png, kUnsetShort, 7, kResolutionUndefined);
  // The whole image data in one chunk, longer than libpng would copy a chunk it is handed as unknown
  // (8,000,000 bytes): the resolution and the marker before it and the orientation after it count.
  png = testing_support::OneImageDataChunkPng(1000, 2700);
  // Ensures the one chunk really exceeds the 8,000,000-byte limit named above.
  ASSERT_GT(png.size(), 8'100'000u);
  png = testing_support::WithChunkBeforeData(
      png, testing_support::PngChunk("pHYs", big.U32(11811) + big.U32(11811) + std::string(1, '\1')));
  png = testing_support::WithChunkBeforeData(png, testing_support::TextChunk("Comment", "QUILMO"));
  png = testing_support::WithChunkBeforeEnd(png,
                                            testing_support::PngChunk("eXIf", big.Build({{{big.Short(0x0112, 6)}}})));
  add("one-chunk.png", png, kUnsetShort, 6, 2);

  for (const RealJpegCase& real : kRealJpegs) {
    const auto path = testing_support::TestDataFile(real.package, real.path);
    // Here a missing real file fails the test outright.
    ASSERT_FALSE(path.empty()) << real.path;
    cases.push_back({path.filename().string(), path, real.iso, real.orientation, real.resolutionUnit});
  }
  const auto png8 = testing_support::TestDataFile("libpng-dev", "usr/share/doc/libpng-dev/examples/pngtest.png");
  ASSERT_FALSE(png8.empty());
  // Expects orientation 5 and resolution unit 2 from this file.
  cases.push_back({"pngtest.png", png8, kUnsetShort, 5, 2});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string name = Utf8ToUtf16(c.path.string());
    // A fresh record for each load, so neither load inherits values from another case.
    ImageRecord own{io};
    ASSERT_EQ(io.LoadImageFile(name.c_str(), own.get()), 0) << Utf16ToUtf8(io.lastError);
    ImageRecord engine{io};
    ASSERT_EQ(io.LoadImageFile_Engine(name.c_str(), engine.get()), 0) << Utf16ToUtf8(io.lastError);
    // The engine load must match the format's own reader in every field, not only the three
    // checked next.
    EXPECT_EQ(MetadataValues(engine->info), MetadataValues(own->info));
    EXPECT_EQ(engine->info.isospeedrating, c.iso);
    EXPECT_EQ(engine->info.orientation, c.orientation);
    EXPECT_EQ(engine->info.ResolutionUnit, c.resolutionUnit);
  }
}
