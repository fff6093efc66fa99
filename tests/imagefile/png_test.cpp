// PNG reader and writer: real files of the PNG suite, hand-made chunks, and round trips.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/platform.h"
#include "engine/engine_api.h"
#include "imagefile/exif_test_builder.h"
#include "imagefile/imgfile_io.h"
#include "support/icc_profiles.h"
#include "support/png_files.h"
#include "support/record_support.h"
#include "support/stored_orientation.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::TestDataFile;
using testing_support::WriteFileBytes;

constexpr const char* kGoSrc = "golang-1.19-src";
// Paths inside installed packages. TestDataFile can return an empty path, and every caller asserts
// against that before loading.
const std::string kPngSuite = "usr/share/go-*/src/image/png/testdata/pngsuite/";
const std::string kPngTestdata = "usr/share/go-*/src/image/png/testdata/";
const std::string kSkimage = "usr/lib/python3/dist-packages/skimage/data/";

// The program's file functions take UTF-16 names, so each path goes through its UTF-8 string
// first.
std::u16string Wide(const fs::path& path) { return Utf8ToUtf16(path.string()); }

// An image record as the driver keeps it: initialised by the engine, released after each test.
struct Record {
  // Each record starts as the engine initialises it, RGB and pixel-interleaved, so every load or
  // fill begins from the same empty state.
  Record() : image(std::make_unique<KoImage>()) { EngineInitImage(image.get(), KO_RGB, KO_PixelInterleaved); }
  // Releases the blocks the record holds, pixels and metadata alike, when the test's scope ends.
  ~Record() { testing_support::FreeRecordBlocks(image.get()); }
  KoImage* operator->() { return image.get(); }
  KoImage* get() { return image.get(); }
  // Address of pixel (x, y), found through the record's own bpl. `bytes` must match the record's
  // pixel size: 3 by default, 1 for kept grey, 4 for four-byte orders.
  const uint8_t* Pixel(uint32_t x, uint32_t y, int bytes = 3) const {
    return image->pData + static_cast<size_t>(y) * image->bpl + static_cast<size_t>(x) * bytes;
  }
  std::unique_ptr<KoImage> image;
};

struct Loader {
  // Every load through this helper delivers RGB pixel-interleaved, unless a test changes the order
  // on `io` before loading.
  Loader() { io.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved); }
  int Load(const fs::path& path, Record& record) {
    // Clearing the message and resetting the metadata first means no text or field from one load
    // shows in the next. This matters when a Loader or a Record is reused, as in
    // FailuresCarryTheirMessages.
    io.lastError[0] = 0;
    EngineResetImageInfo(&record->info);
    return io.LoadImageFile_PNG(Wide(path).c_str(), record.get());
  }
  // lastError is UTF-16; it is converted so tests can compare it with std::string.
  std::string Message() const { return Utf16ToUtf8(io.lastError); }
  ImgfileIO io;
};

// Hand-made PNG files with exactly the chunks a test needs.
struct PngFileFixture {
  uint32_t width = 2;
  uint32_t height = 2;
  int colorType = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  // Values from PNG_RESOLUTION_UNKNOWN and PNG_RESOLUTION_METER choose a chunk's unit; physX and
  // physY are its two counts.
  int physUnit = -1;  // -1: no pHYs chunk
  uint32_t physX = 0, physY = 0;
  double gamma = 0.0;  // 0: no gAMA chunk
  // Key and text pairs, each written as an uncompressed text chunk; an empty list writes none.
  std::vector<std::pair<std::string, std::string>> texts;
  // Profile bytes for an iCCP chunk named "test"; an empty vector writes no chunk.
  std::vector<uint8_t> profile;
  std::string exif;             // the eXIf chunk's data; empty: no chunk
  std::vector<uint8_t> pixels;  // rows of width * channels bytes
};

// Writes through libpng in the order a PNG needs: the header, any optional chunk the fixture asks
// for, the info block, then every row and the end. All samples are 8-bit.
void WriteTestPng(const fs::path& path, const PngFileFixture& fixture) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error, and FAIL() then ends this helper with a fatal failure.
  if (setjmp(png_jmpbuf(png))) FAIL() << "libpng refused the test file";
  png_init_io(png, file);
  png_set_IHDR(png, info, fixture.width, fixture.height, 8, fixture.colorType,
               fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (fixture.physUnit >= 0) png_set_pHYs(png, info, fixture.physX, fixture.physY, fixture.physUnit);
  if (fixture.gamma > 0) png_set_gAMA(png, info, fixture.gamma);
  std::vector<png_text> texts;
  for (const auto& [key, text] : fixture.texts) {
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    // Key and text point into the fixture's strings, which stay alive for the whole write.
    t.key = const_cast<char*>(key.c_str());
    t.text = const_cast<char*>(text.c_str());
    texts.push_back(t);
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  if (!fixture.profile.empty())
    png_set_iCCP(png, info, "test", 0, fixture.profile.data(), static_cast<png_uint_32>(fixture.profile.size()));
  if (!fixture.exif.empty())
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(fixture.exif.size()),
                   reinterpret_cast<png_bytep>(const_cast<char*>(fixture.exif.data())));
  png_write_info(png, info);
  // Row length is width times the channels of the colour type, one byte each because the depth is
  // 8.
  const size_t rowBytes = static_cast<size_t>(fixture.width) * testing_support::PngChannels(fixture.colorType);
  std::vector<uint8_t> pixels = fixture.pixels;
  // Missing bytes are filled with 128. For example, the 2 x 2 RGB fixture with pixels {10, 20, 30}
  // becomes 12 bytes, nine of them 128.
  pixels.resize(rowBytes * fixture.height, 128);
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < fixture.height; ++y) rows.push_back(pixels.data() + rowBytes * y);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

using testing_support::ProfileBytes;

// Both profiles are built with Little CMS and turned into their stored bytes by ProfileBytes.
std::vector<uint8_t> SrgbProfile() { return ProfileBytes(cmsCreate_sRGBProfile()); }
std::vector<uint8_t> LabProfile() { return ProfileBytes(cmsCreateLab4Profile(nullptr)); }

// Reads back what a saved PNG holds, with libpng itself.
struct SavedPng {
  uint32_t width = 0, height = 0;
  int colorType = -1;
  bool hasPhys = false;
  png_uint_32 physX = 0, physY = 0;
  std::vector<std::pair<std::string, std::string>> texts;
  std::string profileName;
  std::vector<uint8_t> profile;
  std::vector<uint8_t> pixels;
};

// Reads a saved file back with libpng and no transforms, so `pixels` holds the stored samples as
// they are, e.g. 15 bytes a row for five 8-bit RGB pixels. On a missing file or a libpng error it
// returns what it had filled so far: width 0 and colorType -1 if nothing.
SavedPng ReadSavedPng(const fs::path& path) {
  SavedPng out;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return out;
  }
  png_init_io(png, file);
  // png_read_info stops at the image data, so texts, pHYs and profile come from chunks before it.
  // png_read_end is given no info struct and keeps nothing from after.
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.colorType = png_get_color_type(png, info);
  int unit = 0;
  out.hasPhys = png_get_pHYs(png, info, &out.physX, &out.physY, &unit) != 0;
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  for (int i = 0; i < count; ++i) out.texts.emplace_back(texts[i].key, texts[i].text);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) {
    out.profileName = name;
    out.profile.assign(profile, profile + length);
  }
  const size_t rowBytes = png_get_rowbytes(png, info);
  out.pixels.resize(rowBytes * out.height);
  for (uint32_t y = 0; y < out.height; ++y) png_read_row(png, out.pixels.data() + rowBytes * y, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return out;
}

// --- reading real files ---

struct SuiteCase {
  const char* file;
  bool alpha;
};

// Each parameter names a file of the PNG suite and whether its load must bring an alpha plane.
class PngSuiteTest : public ::testing::TestWithParam<SuiteCase> {};

// Every listed suite file is 32 by 32. Whatever its bit depth, palette or grey type, the load must
// deliver RGB pixels with at least 96 bytes a line. Where transparency is expected, it must also
// give an alpha plane of one byte per pixel, 1024 bytes.
TEST_P(PngSuiteTest, LoadsAsRgbWithAlphaPlane) {
  const fs::path path = TestDataFile(kGoSrc, kPngSuite + GetParam().file);
  ASSERT_FALSE(path.empty());
  Loader loader;
  Record record;
  ASSERT_EQ(loader.Load(path, record), 0) << loader.Message();
  EXPECT_EQ(record->width, 32u);
  EXPECT_EQ(record->height, 32u);
  EXPECT_EQ(record->colorOrder, KO_RGB);
  EXPECT_EQ(record->pixelLayout, KO_PixelInterleaved);
  EXPECT_EQ(record->info.FileFormat, KO_FormatPng);
  EXPECT_GE(record->bpl, 96u);
  EXPECT_EQ(record->info.hasAlpha, GetParam().alpha ? 1 : 0);
  if (GetParam().alpha) {
    EXPECT_NE(record->info.pAlphaData, nullptr);
    EXPECT_EQ(record->info.alphaDataSize, 32u * 32u);
  }
}

INSTANTIATE_TEST_SUITE_P(Suite, PngSuiteTest,
                         ::testing::Values(SuiteCase{"basn0g01.png", false}, SuiteCase{"basn0g02.png", false},
                                           SuiteCase{"basn0g04.png", false}, SuiteCase{"basn0g08.png", false},
                                           SuiteCase{"basn0g16.png", false}, SuiteCase{"basn2c08.png", false},
                                           SuiteCase{"basn2c16.png", false}, SuiteCase{"basn3p01.png", false},
                                           SuiteCase{"basn3p02.png", false}, SuiteCase{"basn3p04.png", false},
                                           SuiteCase{"basn3p08.png", false}, SuiteCase{"basn3p08-trns.png", true},
                                           SuiteCase{"basn4a08.png", true}, SuiteCase{"basn4a16.png", true},
                                           SuiteCase{"basn6a08.png", true}, SuiteCase{"basn6a16.png", true},
                                           SuiteCase{"ftbrn2c08.png", true}, SuiteCase{"ftbwn0g16.png", true},
                                           SuiteCase{"ftp0n0g08.png", false}, SuiteCase{"ftp1n3p08.png", true}));

// A one-bit grey file must widen each sample to 0 or 255 and copy it to all three channels.
TEST(PngReader, OneBitGreyGivesBlackAndWhiteSamples) {
  const fs::path path = TestDataFile(kGoSrc, kPngSuite + "basn0g01.png");
  ASSERT_FALSE(path.empty());
  Loader loader;
  Record record;
  ASSERT_EQ(loader.Load(path, record), 0);
  for (uint32_t y = 0; y < record->height; ++y)
    for (uint32_t x = 0; x < record->width; ++x) {
      const uint8_t* p = record.Pixel(x, y);
      ASSERT_TRUE(p[0] == 0 || p[0] == 255) << x << "," << y;
      ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
    }
}

// The same 13 x 7 RGBA samples are written once plain and once Adam7-interlaced. Both loads must
// give identical pixel lines and identical alpha planes.
TEST(PngReader, InterlacedFileMatchesItsTwin) {
  TempDir dir;
  PngFileFixture fixture;
  fixture.width = 13;
  fixture.height = 7;
  fixture.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  for (uint32_t i = 0; i < fixture.width * fixture.height * 4; ++i)
    fixture.pixels.push_back(static_cast<uint8_t>(i * 7));
  fixture.gamma = 1.0 / 2.2;  // no correction: the bytes come through unchanged
  WriteTestPng(dir / "plain.png", fixture);
  fixture.interlaced = true;
  WriteTestPng(dir / "adam7.png", fixture);
  Loader loader;
  Record a, b;
  ASSERT_EQ(loader.Load(dir / "plain.png", a), 0) << loader.Message();
  ASSERT_EQ(loader.Load(dir / "adam7.png", b), 0) << loader.Message();
  // 13 * 7 = 91 alpha bytes, one per pixel.
  ASSERT_EQ(a->info.alphaDataSize, 13u * 7u);
  EXPECT_EQ(std::memcmp(a->pData, b->pData, static_cast<size_t>(a->bpl) * a->height), 0);
  EXPECT_EQ(std::memcmp(a->info.pAlphaData, b->info.pAlphaData, 13 * 7), 0);
  // Alpha is the fourth byte of every source pixel; colour the first three.
  EXPECT_EQ(a->info.pAlphaData[1], fixture.pixels[7]);
  // Pixel 1 starts at source byte 4, so its red is byte 4 and its alpha is byte 7.
  EXPECT_EQ(a.Pixel(1, 0)[0], fixture.pixels[4]);
}

// With a BGR delivery, the loaded record is labelled BGR and the first pixel's 10, 20, 30 arrive
// as 30, 20, 10.
TEST(PngReader, BgrObjectDeliversBgr) {
  TempDir dir;
  PngFileFixture fixture;
  fixture.pixels = {10, 20, 30};
  // This gAMA leaves the samples unchanged, so 30 and 10 can be checked exactly.
  fixture.gamma = 1.0 / 2.2;
  WriteTestPng(dir / "rgb.png", fixture);
  Loader loader;
  loader.io.SetColorOrderAndLayout(KO_BGR, KO_PixelInterleaved);
  Record record;
  ASSERT_EQ(loader.Load(dir / "rgb.png", record), 0);
  EXPECT_EQ(record->colorOrder, KO_BGR);
  EXPECT_EQ(record.Pixel(0, 0)[0], 30);
  EXPECT_EQ(record.Pixel(0, 0)[2], 10);
}

// One pHYs setting, together with the resolution unit and value the load must report for it.
struct ChunkCase {
  const char* name;
  int physUnit;
  uint32_t physX;
  int unit;
  float resolution;
};

// 11811 pixels per metre arrive as 118.11 under unit 2, the metre count divided by 100. An unknown
// unit (aspect ratio only) and a missing chunk both leave the unit undefined and the values at -1.
TEST(PngReader, ResolutionFromPhys) {
  const ChunkCase cases[] = {
      {"metre", PNG_RESOLUTION_METER, 11811, 2, 118.11f},
      {"aspect_only", PNG_RESOLUTION_UNKNOWN, 11811, kResolutionUndefined, -1.0f},
      {"none", -1, 0, kResolutionUndefined, -1.0f},
  };
  TempDir dir;
  for (const auto& c : cases) {
    PngFileFixture fixture;
    fixture.physUnit = c.physUnit;
    fixture.physX = fixture.physY = c.physX;
    WriteTestPng(dir / "r.png", fixture);
    Loader loader;
    Record record;
    ASSERT_EQ(loader.Load(dir / "r.png", record), 0) << c.name;
    EXPECT_EQ(record->info.ResolutionUnit, c.unit) << c.name;
    EXPECT_FLOAT_EQ(record->info.ResolutionX, c.resolution) << c.name;
    EXPECT_FLOAT_EQ(record->info.ResolutionY, c.resolution) << c.name;
  }
}

// The orientation comes from the eXIf chunk, in either byte order; a chunk without one, or no chunk,
// leaves it unset.
TEST(PngReader, OrientationFromTheExifChunk) {
  // Builders of TIFF-structured data in either byte order, the form an eXIf chunk carries.
  const exif_test::TiffBuilder little(false), big(true);
  // Tag 0x0112 holds the orientation. The third case's data has another tag but not 0x0112, so its
  // load must leave the orientation unset, as a file with no chunk does.
  const struct {
    const char* name;
    std::string exif;
    int16_t orientation;
  } cases[] = {
      {"little-endian", little.Build({{{little.Ascii(0x010F, "Maker"), little.Short(0x0112, 3)}}}), 3},
      {"big-endian", big.Build({{{big.Short(0x0112, 7)}}}), 7},
      {"no orientation", little.Build({{{little.Short(0x0128, 2)}}}), kUnsetShort},
      {"no chunk", "", kUnsetShort},
  };
  TempDir dir;
  for (const auto& c : cases) {
    PngFileFixture fixture;
    fixture.exif = c.exif;
    WriteTestPng(dir / "o.png", fixture);
    Loader loader;
    Record record;
    ASSERT_EQ(loader.Load(dir / "o.png", record), 0) << c.name << ": " << loader.Message();
    EXPECT_EQ(record->info.orientation, c.orientation) << c.name;
  }
}

// What each of the three ways of loading a PNG takes from a file into one field of the record's
// metadata: the program's reader, the engine's decoder, and the load through the engine's codecs (-x),
// whose metadata the program reads.
template <class T>
struct ThreeLoads {
  // The value each way of loading found. Comparing all three at once lets a test state one
  // expectation for the whole.
  T reader{};
  T decoder{};
  T engineLoad{};
  // An expectation in which every load agrees on one value.
  static ThreeLoads All(T value) { return {value, value, value}; }
  // Defaulted comparison: equal only when reader, decoder and engine load each match.
  bool operator==(const ThreeLoads&) const = default;
};

// Lets gtest print both sides of a failed comparison as three named values.
template <class T>
void PrintTo(const ThreeLoads<T>& loads, std::ostream* out) {
  *out << "reader " << loads.reader << ", decoder " << loads.decoder << ", engine load " << loads.engineLoad;
}

// Loads one file three ways, each into a fresh record: through the program's PNG reader, through
// EngineDecodeImageFile from the file's bytes in memory, and through LoadImageFile_Engine. It
// returns the chosen ImageInfo field from each. Failures are EXPECTs, so all three values are
// still returned and compared.
template <class T>
ThreeLoads<T> LoadThreeWays(const fs::path& path, T ImageInfo::*field) {
  ThreeLoads<T> got;
  Loader loader;
  Record own;
  EXPECT_EQ(loader.Load(path, own), 0) << path << ": " << loader.Message();
  got.reader = own->info.*field;

  Record decoded;
  const std::string bytes = ReadFileBytes(path);
  // The decoder reports success with any value of 0 or more.
  EXPECT_GE(EngineDecodeImageFile(decoded.get(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size())),
            0)
      << path;
  got.decoder = decoded->info.*field;

  Record engineLoad;
  EXPECT_EQ(loader.io.LoadImageFile_Engine(Wide(path).c_str(), engineLoad.get()), 0)
      << path << ": " << loader.Message();
  got.engineLoad = engineLoad->info.*field;
  return got;
}

// The eXIf chunk counts wherever it stands: the PNG rules put no order on it, and libpng hands one after
// the image data over at the end of the read. A file may hold one; of two, the first counts, as libpng
// keeps it. An end damaged after the chunk does not lose it.
TEST(PngReader, ExifChunkCountsWhereverItStands) {
  using testing_support::PngChunk;
  using testing_support::WithChunkBeforeData;
  using testing_support::WithChunkBeforeEnd;
  // Two eXIf chunks that differ only in orientation, 6 and 3, so the value read shows which chunk
  // counted.
  const exif_test::TiffBuilder b(false);
  const std::string turned = PngChunk("eXIf", b.Build({{{b.Short(0x0112, 6)}}}));
  const std::string upsideDown = PngChunk("eXIf", b.Build({{{b.Short(0x0112, 3)}}}));
  testing_support::TestPng testPng;
  testPng.width = 8;
  testPng.height = 6;
  const std::string plain = testing_support::EncodeTestPng(testPng);
  ASSERT_FALSE(plain.empty());
  // `after` holds the chunk just before IEND. Dropping its last 12 bytes removes IEND whole
  // (length, type and CRC, no data), which gives the third case's cut-off end.
  const std::string after = WithChunkBeforeEnd(plain, turned);
  const struct {
    const char* name;
    std::string file;
    int16_t orientation;
  } cases[] = {
      {"before the image data", WithChunkBeforeData(plain, turned), 6},
      {"after the image data", after, 6},
      {"after the image data, the end cut off", after.substr(0, after.size() - 12), 6},
      {"one before and one after", WithChunkBeforeEnd(WithChunkBeforeData(plain, upsideDown), turned), 3},
      {"two after", WithChunkBeforeEnd(WithChunkBeforeEnd(plain, upsideDown), turned), 3},
      {"none", plain, kUnsetShort},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir / "o.png", c.file);
    // All three loads must agree on each case's orientation.
    EXPECT_EQ(LoadThreeWays(dir / "o.png", &ImageInfo::orientation), ThreeLoads<int16_t>::All(c.orientation));
  }
}

// The metadata read of -x takes a file cut anywhere, also inside its signature, without reading past
// the cut: a cut file gives the whole file's values or none, the whole file all of them.
TEST(PngReader, MetadataReadTakesAFileCutAnywhere) {
  using testing_support::PngChunk;
  // The pHYs data is two big-endian 32-bit counts of 11811 and a unit byte of 1, the PNG unit for
  // metres. The whole file therefore reads as unit 2 with the value per centimetre.
  const exif_test::TiffBuilder big(true);
  testing_support::TestPng testPng;
  std::string png = testing_support::EncodeTestPng(testPng);
  png = testing_support::WithChunkBeforeData(png, PngChunk("pHYs", big.U32(11811) + big.U32(11811) + '\1'));
  // A Comment text holding the marker, which sets alreadyEnhanced when the whole file is read.
  png = testing_support::WithChunkBeforeData(png, testing_support::TextChunk("Comment", "QUILMO"));
  png = testing_support::WithChunkBeforeEnd(png, PngChunk("eXIf", big.Build({{{big.Short(0x0112, 6)}}})));
  // One io object serves every cut, while each cut reads into a fresh Record.
  ImgfileIO io;
  // `cut` runs from 0 bytes up to the whole length inclusive, so every signature byte, chunk
  // header, chunk body and CRC is a cut point once.
  for (size_t cut = 0; cut <= png.size(); ++cut) {
    SCOPED_TRACE(cut);
    // A block of exactly the cut's size, so that the sanitizer build sees any read past it.
    const auto bytes = std::make_unique<uint8_t[]>(cut);
    std::memcpy(bytes.get(), png.data(), cut);
    Record record;
    io.ReadMetadata_PNG(bytes.get(), static_cast<uint32_t>(cut), record.get());
    const ImageInfo& info = record->info;
    // Only the whole file must yield all three values. A cut file may give each value or leave it
    // unset, but never any other value.
    if (cut == png.size()) {
      EXPECT_EQ(info.ResolutionUnit, 2);
      EXPECT_EQ(info.alreadyEnhanced, 1);
      EXPECT_EQ(info.orientation, 6);
    } else {
      EXPECT_TRUE(info.ResolutionUnit == 2 || info.ResolutionUnit == kResolutionUndefined) << info.ResolutionUnit;
      EXPECT_TRUE(info.orientation == 6 || info.orientation == kUnsetShort) << info.orientation;
    }
  }
}

// libpng's own test image stores orientation 5 in an eXIf chunk after its image data.
TEST(PngReader, LibpngsTestImageIsTurnedByItsLateExifChunk) {
  const fs::path path = TestDataFile("libpng-dev", "usr/share/doc/libpng-dev/examples/pngtest.png");
  ASSERT_FALSE(path.empty());
  // Orientation 5 must come from all three loads, even though the chunk stands after the image
  // data.
  EXPECT_EQ(LoadThreeWays(path, &ImageInfo::orientation), ThreeLoads<int16_t>::All(5));
}

// The cases show that the keys Comment, COMMENT and Comments count while Com and Title do not. A
// text holding the marker's six letters in any case counts, and one with only five letters does
// not.
TEST(PngReader, ProductMarkerInCommentText) {
  struct MarkerCase {
    std::string key, text;
    int enhanced;
  };
  const MarkerCase cases[] = {
      {"Comment", "QUILMO Image Enhancement Engine", 1},
      {"COMMENT", "quilmo", 1},
      {"Comments", "Quilmo 2", 1},
      {"Com", "QUILMO", 0},
      {"Comment", "QUILM", 0},
      {"Title", "QUILMO", 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    PngFileFixture fixture;
    // An Author text comes first, so the marker must be found in a text chunk other than the
    // first.
    fixture.texts = {{"Author", "someone"}, {c.key, c.text}};
    WriteTestPng(dir / "m.png", fixture);
    Loader loader;
    Record record;
    ASSERT_EQ(loader.Load(dir / "m.png", record), 0);
    EXPECT_EQ(record->info.alreadyEnhanced, c.enhanced) << c.key << " / " << c.text;
  }
}

// The marker counts in every kind of text chunk: tEXt, zTXt, and iTXt compressed or not. libpng passes
// over zTXt and iTXt chunks, and of a compressed "Comment" text only the first six letters are inflated:
// the marker counts behind a thousand other compressed texts (more than libpng keeps), and in one that
// inflates far beyond libpng's limit for a chunk. Before the image data it counts on every read; after
// it only for the engine's decoder, as for a tEXt chunk.
TEST(PngReader, ProductMarkerInEveryKindOfText) {
  using testing_support::CompressedTextChunk;
  using testing_support::InternationalTextChunk;
  using testing_support::TextChunk;
  using testing_support::WithChunkBeforeData;
  using testing_support::WithChunkBeforeEnd;
  testing_support::TestPng testPng;
  testPng.width = 8;
  testPng.height = 6;
  const std::string plain = testing_support::EncodeTestPng(testPng);
  ASSERT_FALSE(plain.empty());
  std::string otherTexts;
  // Each of the 1001 titles carries its own number, so no two of these chunks are alike.
  for (int i = 0; i < 1001; ++i) otherTexts += CompressedTextChunk("Title", "picture " + std::to_string(i));
  const std::string marker = CompressedTextChunk("Comment", "QUILMO 1.0");
  // Expected alreadyEnhanced per load, in the order reader, decoder, engine load. {0, 1, 0} means
  // only the engine's decoder found the marker.
  const struct {
    const char* name;
    std::string file;
    ThreeLoads<int16_t> enhanced;
  } cases[] = {
      {"tEXt", WithChunkBeforeData(plain, TextChunk("Comment", "QUILMO 1.0")), {1, 1, 1}},
      {"zTXt", WithChunkBeforeData(plain, CompressedTextChunk("comment", "quilmo engine")), {1, 1, 1}},
      {"compressed iTXt", WithChunkBeforeData(plain, InternationalTextChunk("Comments", "Quilmo", true)), {1, 1, 1}},
      {"plain iTXt", WithChunkBeforeData(plain, InternationalTextChunk("Comment", "QUILMO", false)), {1, 1, 1}},
      {"zTXt behind a thousand other compressed texts", WithChunkBeforeData(plain, otherTexts + marker), {1, 1, 1}},
      {"zTXt inflating to 20 MB",
       WithChunkBeforeData(plain, CompressedTextChunk("Comment", "QUILMO" + std::string(20'000'000, ' '))),
       {1, 1, 1}},
      {"zTXt after the image data", WithChunkBeforeEnd(plain, marker), {0, 1, 0}},
      {"iTXt after the image data",
       WithChunkBeforeEnd(plain, InternationalTextChunk("Comment", "QUILMO", true)),
       {0, 1, 0}},
      {"zTXt of another key", WithChunkBeforeData(plain, CompressedTextChunk("Title", "QUILMO")), {0, 0, 0}},
      {"zTXt shorter than the marker", WithChunkBeforeData(plain, CompressedTextChunk("Comment", "QUILM")), {0, 0, 0}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir / "m.png", c.file);
    // Each case's three values must match together, so a change to one way of loading shows up by
    // name.
    EXPECT_EQ(LoadThreeWays(dir / "m.png", &ImageInfo::alreadyEnhanced), c.enhanced);
  }
}

TEST(PngReader, GammaIsCorrectedForTheDisplay) {
  TempDir dir;
  PngFileFixture fixture;
  fixture.width = fixture.height = 1;
  fixture.pixels = {128, 128, 128};
  fixture.gamma = 1.0;  // linear file: 128 becomes about 255 * (128/255)^(1/2.2)
  WriteTestPng(dir / "linear.png", fixture);
  fixture.gamma = 0.0;  // no gAMA: taken as 0.45455, almost no change
  WriteTestPng(dir / "plain.png", fixture);
  Loader loader;
  Record linear, plain;
  ASSERT_EQ(loader.Load(dir / "linear.png", linear), 0);
  ASSERT_EQ(loader.Load(dir / "plain.png", plain), 0);
  // The linear sample must land within 2 of 186, and the one with no gAMA within 1 of 128.
  EXPECT_NEAR(linear.Pixel(0, 0)[0], 186, 2);
  EXPECT_NEAR(plain.Pixel(0, 0)[0], 128, 1);
}

// An ICC profile or an sRGB chunk describes the samples' encoding whole: a gAMA chunk beside it, before
// or after it, is ignored; alone it still counts (a gAMA of 1.0 makes 128 about 186).
TEST(PngReader, GammaBesideAProfileOrAnSrgbChunkIsIgnored) {
  TempDir dir;
  // GammaCases pairs each arrangement of a gAMA chunk with a profile or an sRGB chunk, giving the
  // sample expected at pixel (0, 0). A case whose name contains "profile" must also leave that
  // profile on the record.
  for (const auto& c : testing_support::GammaCases(testing_support::WideRgbProfileBytes())) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.file.size(), 8u);
    WriteFileBytes(dir / "g.png", c.file);
    Loader loader;
    Record record;
    ASSERT_EQ(loader.Load(dir / "g.png", record), 0) << loader.Message();
    EXPECT_NEAR(record.Pixel(0, 0)[0], c.sample, 2);
    EXPECT_EQ(record->info.inIccProfileDataSize > 0, std::string(c.name).find("profile") != std::string::npos);
  }
}

// A grey file whose (grey) profile the record gets stays grey, the pixels that the profile describes,
// with its alpha in the plane; without a profile it is widened to RGB as before.
TEST(PngReader, GreyWithItsProfileStaysGrey) {
  // Four kinds of grey file, each loaded with and without a linear grey profile, and under both an
  // RGB and a BGR delivery: 16 loads in all.
  const struct {
    const char* name;
    int colorType;
    int bitDepth;
    bool interlaced;
  } cases[] = {
      {"grey", PNG_COLOR_TYPE_GRAY, 8, false},
      {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
      {"16-bit grey", PNG_COLOR_TYPE_GRAY, 16, false},
      {"interlaced grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    for (const bool withProfile : {true, false}) {
      for (const int objectOrder : {KO_RGB, KO_BGR}) {
        SCOPED_TRACE(std::string(c.name) + (withProfile ? ", profile" : ", no profile") +
                     (objectOrder == KO_BGR ? ", BGR object" : ""));
        testing_support::TestPng testPng;
        testPng.width = 7;
        testPng.height = 5;
        testPng.colorType = c.colorType;
        testPng.bitDepth = c.bitDepth;
        testPng.interlaced = c.interlaced;
        // Grey with alpha has 2 channels, plain grey 1; a 16-bit sample takes 2 bytes.
        const int channels = c.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
        const int sampleBytes = c.bitDepth / 8;
        // Samples i * 37 + 11 vary from byte to byte, so a shifted or swapped byte would not
        // match.
        for (uint32_t i = 0; i < testPng.width * testPng.height * channels * sampleBytes; ++i)
          testPng.samples.push_back(static_cast<uint8_t>(i * 37 + 11));
        if (withProfile) testPng.profile = testing_support::LinearGreyProfileBytes();
        WriteFileBytes(dir / "grey.png", testing_support::EncodeTestPng(testPng));
        Loader loader;
        loader.io.SetColorOrderAndLayout(objectOrder, KO_PixelInterleaved);
        Record record;
        ASSERT_EQ(loader.Load(dir / "grey.png", record), 0) << loader.Message();
        EXPECT_EQ(record->info.inIccProfileDataSize > 0, withProfile);
        // With a profile the record is KO_Gray whatever the delivery; without one it takes the
        // delivery's order.
        EXPECT_EQ(record->colorOrder, withProfile ? KO_Gray : objectOrder);
        EXPECT_EQ(record->info.hasAlpha, channels == 2 ? 1 : 0);
        // One byte per pixel when grey is kept, three equal bytes when it is widened.
        const int bytes = withProfile ? 1 : 3;
        for (uint32_t y = 0; y < testPng.height; ++y)
          for (uint32_t x = 0; x < testPng.width; ++x) {
            // Index of the pixel's first sample, counted in samples; times sampleBytes it gives
            // the first byte. For example, pixel (2, 1) of the 7-wide 16-bit grey-and-alpha file
            // has i = (7 + 2) * 2 = 18, its grey at byte 36 and its alpha at byte 38.
            const size_t i = (static_cast<size_t>(y) * testPng.width + x) * channels;
            const uint8_t grey = testPng.samples[i * sampleBytes];  // the high byte of a 16-bit sample
            for (int b = 0; b < bytes; ++b) ASSERT_EQ(record.Pixel(x, y, bytes)[b], grey) << x << "," << y;
            if (channels == 2) {
              // The alpha plane holds one byte per pixel; for 16-bit samples that is the alpha
              // sample's high byte.
              ASSERT_EQ(record->info.pAlphaData[y * testPng.width + x], testPng.samples[(i + 1) * sampleBytes]);
            }
          }
      }
    }
  }
}

// The profile must reach the record byte for byte, with its length.
TEST(PngReader, EmbeddedProfileIsCopied) {
  TempDir dir;
  PngFileFixture fixture;
  fixture.profile = SrgbProfile();
  WriteTestPng(dir / "icc.png", fixture);
  Loader loader;
  Record record;
  ASSERT_EQ(loader.Load(dir / "icc.png", record), 0);
  ASSERT_EQ(record->info.inIccProfileDataSize, static_cast<int32_t>(fixture.profile.size()));
  EXPECT_EQ(std::memcmp(record->info.pInIccProfileData, fixture.profile.data(), fixture.profile.size()), 0);
}

// Three failures, each with its return code and exact message, file names included: a file of only
// five signature bytes, a file that does not exist, and a header libpng refuses.
TEST(PngReader, FailuresCarryTheirMessages) {
  TempDir dir;
  WriteFileBytes(dir / "short.png", "\x89PNG\r");
  Loader loader;
  Record record;
  const std::string shortName = (dir / "short.png").string();
  EXPECT_EQ(loader.Load(dir / "short.png", record), kImgPngRead);
  EXPECT_EQ(loader.Message(), "Error reading file: " + shortName + " is not a PNG file ");

  EXPECT_EQ(loader.Load(dir / "absent.png", record), kImgSourceOpenFailed);
  EXPECT_EQ(loader.Message(), "Error opening image file " + (dir / "absent.png").string() + " ");

  // An IHDR that libpng refuses (width 0) fails while the header is read.
  PngFileFixture fixture;
  WriteTestPng(dir / "zero.png", fixture);
  std::string bytes = ReadFileBytes(dir / "zero.png");
  // The IHDR width field starts at byte 16: 8 signature bytes, then the chunk's 4-byte length and
  // 4-byte type.
  bytes.replace(16, 4, std::string("\0\0\0\0", 4));
  WriteFileBytes(dir / "zero.png", bytes);
  EXPECT_EQ(loader.Load(dir / "zero.png", record), kImgPngRead);
  EXPECT_EQ(loader.Message(), "Error reading PNG file " + (dir / "zero.png").string() + ": setjmp failed ");
}

// An RGB picture of `width` x `height` pixels of one grey level.
testing_support::TestPng FlatPicture(uint32_t width, uint32_t height, uint8_t level) {
  // Three samples per pixel, all equal to `level`.
  testing_support::TestPng picture;
  picture.width = width;
  picture.height = height;
  picture.samples.assign(static_cast<size_t>(width) * height * 3, level);
  return picture;
}

// The reader takes the default image (the IDAT picture) of an animated PNG; the file holds more than
// that when it has a second frame, or a frame beside a default image outside the animation. The chunks
// are walked by their headers alone, so a damaged length ends the walk instead of being read.
TEST(PngReader, TellsWhetherAnAnimatedFileHoldsMoreThanOnePicture) {
  using namespace testing_support;
  // Different sizes and levels keep the still picture and the frame apart.
  const TestPng still = FlatPicture(6, 4, 60);
  const TestPng frame = FlatPicture(5, 3, 200);
  const std::string plain = EncodeTestPng(still);
  const std::string onlyFrame = EncodeAnimatedPng({still, true, {}});
  // A frame control chunk and a frame data chunk carrying the other picture's image data, to be
  // spliced in as a further frame.
  const std::string secondFrame = FrameControlChunk(1, 5, 3) + FrameDataChunk(2, ImageData(EncodeTestPng(frame)));
  // `chunks` before the file's closing IEND chunk.
  const auto beforeEnd = [](const std::string& png, const std::string& chunks) {
    // IEND is the last 12 bytes of an encoded file, so the chunks go just before it.
    return png.substr(0, png.size() - 12) + chunks + png.substr(png.size() - 12);
  };
  // Two chunk headers whose length fields the walk cannot follow: the first runs beyond the file's
  // end, the second exceeds any length a PNG chunk may have. In both cases the walk must stop
  // before the second frame and report no more images.
  const std::string pastTheEnd = std::string("\x7F\xFF\xFF\xF0tEXt", 8);
  const std::string noChunkIsThatLong = std::string("\xFF\xFF\xFF\xFFtEXt", 8);
  const struct {
    const char* what;
    std::string bytes;
    bool more;
  } cases[] = {
      {"two frames, the default image the first", EncodeAnimatedPng({still, true, {frame}}), true},
      {"a one-frame animation beside the default image", EncodeAnimatedPng({still, false, {frame}}), true},
      {"a one-frame animation, the default image its frame", onlyFrame, false},
      {"a still PNG", plain, false},
      {"two frames present, one declared", EncodeAnimatedPng({still, true, {frame}, 1}), true},
      {"animation chunks after the image data", beforeEnd(plain, AnimationControlChunk(2) + secondFrame), false},
      {"a chunk length past the end before the second frame", beforeEnd(onlyFrame, pastTheEnd + secondFrame), false},
      {"a chunk length no PNG has before the second frame", beforeEnd(onlyFrame, noChunkIsThatLong + secondFrame),
       false},
      {"the signature alone", plain.substr(0, 8), false},
  };
  TempDir dir;
  const fs::path path = dir / "anim.png";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(path, c.bytes);
    // SourceHoldsMoreImages is static and opens the file by name.
    EXPECT_EQ(ImgfileIO::SourceHoldsMoreImages(Wide(path).c_str()), c.more);
  }
  // A file that does not exist reports no further images.
  EXPECT_FALSE(ImgfileIO::SourceHoldsMoreImages(Wide(dir / "absent.png").c_str()));
}

TEST(PngReader, BrokenFilesOfTheSuite) {
  struct BrokenCase {
    const char* file;
    int status;
  };
  const BrokenCase cases[] = {
      {"invalid-trunc.png", kImgOk},  // cut inside its end: every row had been read
      {"invalid-zlib.png", kImgPngRead},
      {"invalid-crc32.png", kImgPngRead},
      {"invalid-noend.png", kImgOk},  // damaged after the image data: the image is complete
  };
  for (const auto& c : cases) {
    const fs::path path = TestDataFile(kGoSrc, kPngTestdata + c.file);
    ASSERT_FALSE(path.empty());
    Loader loader;
    Record record;
    EXPECT_EQ(loader.Load(path, record), c.status) << c.file << ": " << loader.Message();
    // A failed load must leave a message.
    if (c.status != kImgOk) {
      EXPECT_FALSE(loader.Message().empty()) << c.file;
    }
    // A load reported as successful must have produced a picture with a width.
    if (c.status == kImgOk) {
      EXPECT_GT(record->width, 0u) << c.file;
    }
  }
}

// Photographs with profiles and texts load, and none of them counts as already enhanced.
TEST(PngReader, RealPhotosWithProfilesAndText) {
  for (const char* name : {"astronaut.png", "chelsea.png", "page.png", "coffee.png"}) {
    const fs::path path = TestDataFile("python3-skimage", kSkimage + name);
    ASSERT_FALSE(path.empty());
    Loader loader;
    Record record;
    ASSERT_EQ(loader.Load(path, record), 0) << name << ": " << loader.Message();
    EXPECT_GT(record->width, 0u);
    EXPECT_EQ(record->info.alreadyEnhanced, 0) << name;
  }
}

TEST(PngReader, LibpngsOwnTestImage) {
  const fs::path path = TestDataFile("libpng-dev", "usr/share/doc/libpng-dev/examples/pngtest.png");
  ASSERT_FALSE(path.empty());
  Loader loader;
  Record record;
  ASSERT_EQ(loader.Load(path, record), 0) << loader.Message();
  // 91 x 69 is the size that file's header states.
  EXPECT_EQ(record->width, 91u);
  EXPECT_EQ(record->height, 69u);
}

// --- writing ---

// Fills a record with a known pattern in the given colour order.
void FillRecord(ImgfileIO& io, Record& record, uint32_t width, uint32_t height, int colorOrder, bool alphaPlane) {
  ASSERT_EQ(io.AllocateMemory(record.get(), static_cast<int>(width), static_cast<int>(height), KO_PixelInterleaved,
                              colorOrder, alphaPlane),
            0);
  // Bytes per pixel are 1 for grey, 4 for the orders from KO_BGRA on, 3 otherwise. Each byte is x
  // * 16 + y * 4 + c, e.g. 24 for channel 0 of pixel (1, 2).
  const int bytes = colorOrder == KO_Gray ? 1 : (colorOrder >= KO_BGRA ? 4 : 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < bytes; ++c)
        record->pData[static_cast<size_t>(y) * record->bpl + x * bytes + c] = static_cast<uint8_t>(x * 16 + y * 4 + c);
  // Plane byte i is 200 + i, so pixel i's alpha shows its index.
  if (alphaPlane)
    for (uint32_t i = 0; i < width * height; ++i) record->info.pAlphaData[i] = static_cast<uint8_t>(200 + i);
}

// Five RGB pixels make 15-byte rows. The file must hold exactly one Comment text with the engine's
// version string and no iCCP chunk.
TEST(PngWriter, RgbRecordRoundTrips) {
  TempDir dir;
  ImgfileIO io;
  io.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved);
  Record record;
  FillRecord(io, record, 5, 3, KO_RGB, false);
  ASSERT_EQ(io.SaveImageFile_PNG(Wide(dir / "out.png").c_str(), record.get()), 0) << Utf16ToUtf8(io.lastError);
  const SavedPng saved = ReadSavedPng(dir / "out.png");
  EXPECT_EQ(saved.colorType, PNG_COLOR_TYPE_RGB);
  ASSERT_EQ(saved.width, 5u);
  for (uint32_t y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(saved.pixels.data() + y * 15, record.Pixel(0, y), 15), 0) << y;
  ASSERT_EQ(saved.texts.size(), 1u);
  EXPECT_EQ(saved.texts[0].first, "Comment");
  EXPECT_EQ(saved.texts[0].second, EngineGetVersionString());
  EXPECT_TRUE(saved.profileName.empty());

  // Read back by our own reader, the file counts as already enhanced.
  Loader loader;
  Record back;
  // The Comment text written by the save makes the program's reader mark the file as enhanced.
  ASSERT_EQ(loader.Load(dir / "out.png", back), 0);
  EXPECT_EQ(back->info.alreadyEnhanced, 1);
  EXPECT_EQ(std::memcmp(back.Pixel(0, 1), record.Pixel(0, 1), 15), 0);
}

// The record's orientation goes into an eXIf chunk, with the rows as they are, and reads back through
// the reader; a record that names no turn gets no chunk, as before.
TEST(PngWriter, OrientationIsStoredInAnExifChunk) {
  TempDir dir;
  ImgfileIO io;
  io.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved);
  // Orientations 2 and up get an eXIf chunk. 1 and unset get none, and StoredOrientation then
  // reports 0. The rows are saved as they are in every case.
  for (const int16_t orientation : {int16_t{6}, int16_t{4}, int16_t{1}, kUnsetShort}) {
    SCOPED_TRACE(orientation);
    Record record;
    FillRecord(io, record, 5, 3, KO_RGB, false);
    record->info.orientation = orientation;
    ASSERT_EQ(io.SaveImageFile_PNG(Wide(dir / "o.png").c_str(), record.get()), 0) << Utf16ToUtf8(io.lastError);
    const bool turned = orientation >= 2;
    EXPECT_EQ(testing_support::PngExifChunk(ReadFileBytes(dir / "o.png")).empty(), !turned);
    EXPECT_EQ(testing_support::StoredOrientation(dir / "o.png"), turned ? orientation : 0);
    const SavedPng saved = ReadSavedPng(dir / "o.png");
    ASSERT_EQ(saved.width, 5u);
    for (uint32_t y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(saved.pixels.data() + y * 15, record.Pixel(0, y), 15), 0);
    Loader loader;
    Record back;
    ASSERT_EQ(loader.Load(dir / "o.png", back), 0);
    EXPECT_EQ(back->info.orientation, turned ? orientation : kUnsetShort);
  }
}

// A BGR record is saved as RGB, yet afterwards the record's bytes and order are as they were, so
// no swap stays on the record.
TEST(PngWriter, BgrRecordIsWrittenAsRgbAndLeftAsItWas) {
  TempDir dir;
  ImgfileIO io;
  Record record;
  FillRecord(io, record, 4, 2, KO_BGR, false);
  std::vector<uint8_t> before(record->pData, record->pData + record->bpl * 2);
  ASSERT_EQ(io.SaveImageFile_PNG(Wide(dir / "bgr.png").c_str(), record.get()), 0);
  EXPECT_EQ(record->colorOrder, KO_BGR);
  EXPECT_EQ(std::memcmp(before.data(), record->pData, before.size()), 0);
  const SavedPng saved = ReadSavedPng(dir / "bgr.png");
  // The first saved byte is the record's byte 2, and the third is its byte 0.
  EXPECT_EQ(saved.pixels[0], before[2]);
  EXPECT_EQ(saved.pixels[2], before[0]);
}

TEST(PngWriter, AlphaFromThePlaneOrThePixel) {
  TempDir dir;
  ImgfileIO io;
  {
    Record record;
    FillRecord(io, record, 3, 2, KO_RGB, true);
    ASSERT_EQ(io.SaveImageFile_PNG(Wide(dir / "plane.png").c_str(), record.get()), 0);
    const SavedPng saved = ReadSavedPng(dir / "plane.png");
    EXPECT_EQ(saved.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
    // Plane bytes are 200 + pixel index, and RGBA rows are 12 bytes. Saved pixel 0 has alpha 200;
    // saved pixel 4, the second row's pixel 1, has 204.
    EXPECT_EQ(saved.pixels[3], 200);
    EXPECT_EQ(saved.pixels[4 * 4 + 3], 204);
    // Saved byte 4 is pixel 1's red, taken from the record's pixel bytes.
    EXPECT_EQ(saved.pixels[4], record.Pixel(1, 0)[0]);
  }
  {
    // KO_ARGB whose plane has another size: each pixel's first byte is its alpha.
    Record record;
    FillRecord(io, record, 3, 2, KO_ARGB, false);
    record->info.hasAlpha = 1;
    ASSERT_EQ(io.SaveImageFile_PNG(Wide(dir / "argb.png").c_str(), record.get()), 0);
    const SavedPng saved = ReadSavedPng(dir / "argb.png");
    EXPECT_EQ(saved.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
    // ARGB is written as RGBA: the alpha byte moves from first to fourth place and red from second
    // to first.
    EXPECT_EQ(saved.pixels[3], record.Pixel(0, 0, 4)[0]);
    EXPECT_EQ(saved.pixels[0], record.Pixel(0, 0, 4)[1]);
  }
  {
    // Three-byte pixels with hasAlpha but no plane: no byte is read past the pixel, alpha is opaque.
    Record record;
    FillRecord(io, record, 3, 2, KO_RGB, false);
    record->info.hasAlpha = 1;
    ASSERT_EQ(io.SaveImageFile_PNG(Wide(dir / "opaque.png").c_str(), record.get()), 0);
    const SavedPng saved = ReadSavedPng(dir / "opaque.png");
    // Alpha 255 shows that a missing plane makes every pixel opaque.
    EXPECT_EQ(saved.pixels[3], 255);
    EXPECT_EQ(saved.pixels[4], record.Pixel(1, 0)[0]);
  }
  {
    // RGBA without hasAlpha: plain RGB, the fourth byte dropped.
    Record record;
    FillRecord(io, record, 3, 2, KO_RGBA, false);
    ASSERT_EQ(io.SaveImageFile_PNG(Wide(dir / "rgba.png").c_str(), record.get()), 0);
    const SavedPng saved = ReadSavedPng(dir / "rgba.png");
    EXPECT_EQ(saved.colorType, PNG_COLOR_TYPE_RGB);
    // The file is plain RGB with 9-byte rows, so saved byte 3 is pixel 1's first byte, not the
    // first pixel's fourth.
    EXPECT_EQ(saved.pixels[3], record.Pixel(1, 0, 4)[0]);
  }
}

TEST(PngWriter, GreyIsWrittenAsGrey) {
  TempDir dir;
  ImgfileIO io;
  Record record;
  FillRecord(io, record, 4, 3, KO_Gray, false);
  ASSERT_EQ(io.SaveImageFile_PNG(Wide(dir / "grey.png").c_str(), record.get()), 0);
  const SavedPng saved = ReadSavedPng(dir / "grey.png");
  EXPECT_EQ(saved.colorType, PNG_COLOR_TYPE_GRAY);
  // Grey rows are stored as one byte a pixel, 4 bytes a row here.
  for (uint32_t y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(saved.pixels.data() + 4 * y, record.Pixel(0, y, 1), 4), 0);
}

TEST(PngWriter, CmykAndLabAreRefused) {
  TempDir dir;
  ImgfileIO io;
  for (int order : {KO_CMYK, KO_Lab}) {
    Record record;
    // CMYK gets a four-byte buffer and Lab a three-byte one, so each buffer fits the order it is
    // relabelled with. Both must be refused with a message naming them, and no file may be
    // created.
    FillRecord(io, record, 2, 2, order == KO_CMYK ? KO_RGBA : KO_RGB, false);
    record->colorOrder = order;
    EXPECT_EQ(io.SaveImageFile_PNG(Wide(dir / "x.png").c_str(), record.get()), kImgPngWrite);
    EXPECT_NE(Utf16ToUtf8(io.lastError).find("CMYK and Lab"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "x.png"));
  }
}

// A record whose geometry does not hold its pixels (lines shorter than width x bytes per pixel, no
// buffer, no width) is refused before any line is read or swapped, as the JPEG and TIFF writers do.
TEST(PngWriter, RecordGeometryIsCheckedBeforeAnyLineIsRead) {
  struct GeometryCase {
    const char* name;
    int order;
    uint32_t bpl;  // 0: as allocated
    bool dropPixels;
    bool zeroWidth;
  };
  // At width 20, RGB needs 60 bytes a line, BGRA 80 and grey 20. Each of the first three cases
  // sets bpl one byte short.
  const GeometryCase cases[] = {
      {"rgb lines too short", KO_RGB, 59, false, false},
      {"bgra lines too short", KO_BGRA, 79, false, false},
      {"grey lines too short", KO_Gray, 19, false, false},
      {"no pixel buffer", KO_RGB, 0, true, false},
      {"no width", KO_RGB, 0, false, true},
  };
  TempDir dir;
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImgfileIO io;
    Record record;
    FillRecord(io, record, 20, 3, c.order, false);
    if (c.bpl != 0) record->bpl = c.bpl;
    if (c.dropPixels) {
      std::free(record->pData);
      record->pData = nullptr;
    }
    if (c.zeroWidth) record->width = 0;
    // A snapshot of every line before the save, to show that no swap was made in place.
    const std::vector<uint8_t> before =
        record->pData ? std::vector<uint8_t>(record->pData, record->pData + record->bpl * 3) : std::vector<uint8_t>();
    const fs::path path = dir / "geometry.png";
    EXPECT_EQ(io.SaveImageFile_PNG(Wide(path).c_str(), record.get()), kImgMemory);
    // The message is built from the record's width and bpl, e.g. "20 x 3, 59 bytes per line" for
    // the RGB case.
    EXPECT_EQ(Utf16ToUtf8(io.lastError), "Invalid image in SaveImageFile_PNG (" + std::to_string(record->width) +
                                             " x 3, " + std::to_string(record->bpl) + " bytes per line). ");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(record->colorOrder, c.order);
    if (record->pData) {
      EXPECT_TRUE(std::equal(before.begin(), before.end(), record->pData)) << "no swap, no change";
    }
  }
}

TEST(PngWriter, ResolutionAsPixelsPerMetre) {
  struct ResolutionCase {
    int unit;
    float value;
    bool phys;
    png_uint_32 perMetre;
  };
  // 72 per inch is 72 / 0.0254 = 2834.6, stored as 2835. 300 per inch becomes 11811, and so does
  // 118.11 under unit 2 (times 100).
  const ResolutionCase cases[] = {{1, 72.0f, true, 2835}, {1, 300.0f, true, 11811}, {2, 118.11f, true, 11811}};
  TempDir dir;
  for (const auto& c : cases) {
    ImgfileIO io;
    ParameterSet params;
    params.DPIResolutionSaveMode = 1;  // the image's own resolution where it has one
    io.SetSaveParameters(&params);
    Record record;
    FillRecord(io, record, 2, 2, KO_RGB, false);
    record->info.ResolutionUnit = c.unit;
    record->info.ResolutionX = record->info.ResolutionY = c.value;
    ASSERT_EQ(io.SaveImageFile_PNG(Wide(dir / "res.png").c_str(), record.get()), 0);
    const SavedPng saved = ReadSavedPng(dir / "res.png");
    double x = 0, y = 0;
    // A negative return means no resolution is saved, and then the file must have no pHYs chunk.
    if (io.GetSaveResolution(record.get(), &x, &y) < 0) {
      EXPECT_FALSE(saved.hasPhys);
      continue;
    }
    ASSERT_EQ(saved.hasPhys, c.phys) << c.value;
    // A return of 2 gives per-centimetre values, any other return per inch. Both are rounded to
    // the nearest whole count per metre.
    const double perMetre = io.GetSaveResolution(record.get(), &x, &y) == 2 ? x * 100.0 : x / 0.0254;
    EXPECT_EQ(saved.physX, static_cast<png_uint_32>(perMetre + 0.5)) << c.value;
  }
}

// An sRGB profile on an RGB record is embedded under the given name and comes back byte for byte.
// A Lab profile on an RGB record is left out, and the save still succeeds.
TEST(PngWriter, OutputProfileEmbeddedWhenItFits) {
  TempDir dir;
  ImgfileIO io;
  const std::vector<uint8_t> srgb = SrgbProfile();
  const std::vector<uint8_t> lab = LabProfile();
  struct ProfileCase {
    const char* name;
    const std::vector<uint8_t>* profile;
    bool embedded;
  };
  for (const ProfileCase& c : {ProfileCase{"srgb", &srgb, true}, ProfileCase{"lab_on_rgb", &lab, false}}) {
    Record record;
    FillRecord(io, record, 2, 2, KO_RGB, false);
    ASSERT_EQ(io.SetIccProfile(record.get(), false, c.profile->data(), static_cast<int>(c.profile->size())), 0);
    ASSERT_EQ(io.SaveImageFile_PNG(Wide(dir / "icc.png").c_str(), record.get()), 0)
        << c.name << ": " << Utf16ToUtf8(io.lastError);
    const SavedPng saved = ReadSavedPng(dir / "icc.png");
    EXPECT_EQ(!saved.profile.empty(), c.embedded) << c.name;
    if (c.embedded) {
      EXPECT_EQ(saved.profileName, "ICC profile embedded by QUILMO");
      EXPECT_EQ(saved.profile, *c.profile);
    }
  }
}

// The output profile as libpng's checks find it: a flaw that libpng lets pass leaves the profile
// embedded as it is; a profile that libpng refuses whole fails the save with libpng's reason and leaves
// no file (the pixels are in that profile's colours); one of another colour space is left out.
TEST(PngWriter, ProfileFlawsLibpngLetsPassAreEmbeddedAndRefusedProfilesFailTheSave) {
  // ProfileFaults supplies profiles, each paired with the outcome its flaw must bring. A refused
  // profile must fail the save with the fixed prefix and libpng's reason, and leave no file.
  // Otherwise the profile is either embedded unchanged or left out.
  TempDir dir;
  const fs::path path = dir / "icc.png";
  for (const testing_support::ProfileFault& fault : testing_support::ProfileFaults()) {
    SCOPED_TRACE(fault.name);
    ImgfileIO io;
    Record record;
    FillRecord(io, record, 3, 2, KO_RGB, false);
    ASSERT_EQ(io.SetIccProfile(record.get(), false, fault.profile.data(), static_cast<int>(fault.profile.size())), 0);
    const int status = io.SaveImageFile_PNG(Wide(path).c_str(), record.get());
    const std::string message = Utf16ToUtf8(io.lastError);
    if (fault.outcome == testing_support::ProfileOutcome::kRefused) {
      EXPECT_EQ(status, kImgPngWrite);
      // rfind from position 0 returns 0 only when the message starts with the prefix.
      EXPECT_EQ(message.rfind("Error writing PNG file " + path.string() + ": libpng cannot embed the ICC profile (", 0),
                0u)
          << message;
      EXPECT_NE(message.find(fault.reason), std::string::npos) << message;
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    ASSERT_EQ(status, 0) << message;
    const SavedPng saved = ReadSavedPng(path);
    EXPECT_EQ(saved.width, 3u);
    if (fault.outcome == testing_support::ProfileOutcome::kEmbedded) {
      EXPECT_EQ(saved.profile, fault.profile);
    } else {
      EXPECT_TRUE(saved.profile.empty());
    }
    // Removing the file lets the next case's existence check start fresh.
    fs::remove(path);
  }
}

TEST(PngWriter, FailedSaveLeavesTheExistingFile) {
  TempDir dir;
  ImgfileIO io;
  Record record;
  FillRecord(io, record, 2, 2, KO_RGB, false);
  // The folder does not exist, so the file cannot be opened for writing.
  const fs::path missing = dir / "no-such-folder" / "out.png";
  EXPECT_EQ(io.SaveImageFile_PNG(Wide(missing).c_str(), record.get()), kImgDestOpenFailed);
  EXPECT_EQ(Utf16ToUtf8(io.lastError),
            "Error saving png image " + missing.string() + " (could not open file for writing). ");

  // A save that fails part way (the layout conversion is refused) keeps the old file whole.
  WriteFileBytes(dir / "keep.png", "original bytes");
  // A CMYK label makes the save fail after the file name is known.
  record->colorOrder = KO_CMYK;
  EXPECT_LT(io.SaveImageFile_PNG(Wide(dir / "keep.png").c_str(), record.get()), 0);
  EXPECT_EQ(ReadFileBytes(dir / "keep.png"), "original bytes");
  // The directory must still hold only keep.png, so a failed save leaves no other file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
