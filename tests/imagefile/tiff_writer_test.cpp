// The TIFF writer: the samples of every colour order with and without alpha, the fields, the
// resolution and profile rules, round trips through the reader, and failures that leave no file.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <iterator>

#include "imagefile/tiff_errors.h"
#include "support/stored_orientation.h"
#include "support/test_support.h"
#include "tiff_test_files.h"

namespace {

using namespace tiff_test;
using testing_support::TempDir;

// Each test gets a fresh temporary folder, a target path "out.tif" inside it and one ImgfileIO
// object. `dir` is declared before `path` because `path` is built from `dir` in its initializer,
// and members are initialized in declaration order.
class TiffWriterTest : public ::testing::Test {
 protected:
  // Every test starts from RGB pixel-interleaved output settings; only the line-layout test
  // changes them, with SetColorOrderAndLayout.
  void SetUp() override { io.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved); }

  // A pixel-interleaved record whose line bytes are 10, 20, 30 ... (the same on every line, plus
  // the line number), in `colorOrder` with `bytesPerPixel` bytes per pixel.
  void Fill(TestImage& image, uint32_t width, uint32_t height, int32_t colorOrder, uint32_t bytesPerPixel) {
    // An ASSERT here ends only Fill, not the calling test, so a failed allocation shows up as a
    // failure and the caller then runs on with an empty record.
    ASSERT_EQ(io.AllocateMemory(image.get(), static_cast<int>(width), static_cast<int>(height), KO_PixelInterleaved,
                                colorOrder, false),
              kImgOk);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t i = 0; i < width * bytesPerPixel; ++i)
        image->pData[y * image->bpl + i] = static_cast<uint8_t>(10 * (i + 1) + y);
  }
  // An alpha plane of `size` bytes 200, 201, ...
  static void AttachPlane(TestImage& image, uint32_t size) {
    // Any plane already attached is freed first so that a second call does not leak it. The
    // calloc'd bytes are then all overwritten with 200+i, which wraps past 55 (i = 56 gives 0).
    std::free(image->info.pAlphaData);
    image->info.pAlphaData = static_cast<uint8_t*>(std::calloc(size, 1));
    for (uint32_t i = 0; i < size; ++i) image->info.pAlphaData[i] = static_cast<uint8_t>(200 + i);
    // The size is stored separately from the bytes; the writer compares it with width x height to
    // decide whether to read the plane.
    image->info.alphaDataSize = size;
    image->info.hasAlpha = 1;
  }
  // Paths pass through UTF-8 into the UTF-16 strings that the ImgfileIO entry points take.
  int Save(const std::filesystem::path& target, TestImage& image) {
    return io.SaveImageFile_TIFF(Utf8ToUtf16(target.string()).c_str(), image.get());
  }
  int Load(const std::filesystem::path& source, TestImage& image) {
    return io.LoadImageFile_TIFF(Utf8ToUtf16(source.string()).c_str(), image.get());
  }
  // Counts the entries in the temporary folder, so a test can show that a save left no temporary
  // file and no partial file behind.
  size_t FilesInDir() const {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()));
  }

  // Runs in a death-test child: saves with a file size limit below the file's size and exits 0 when
  // the save failed with -6 and libtiff's text naming no temporary file, leaving no file behind.
  [[noreturn]] void SaveUnderFileSizeLimit(TestImage& image, rlim_t bytes = 64 * 1024) {
    // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing the
    // child, so the writer's own error path runs.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft and hard limits are both set to `bytes`. They apply only to the death-test child
    // that calls this.
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int status = Save(path, image);
    const std::string message = LastError(io);
    const std::string prefix = "Error saving tiff image " + path.string();
    // The message must begin with the writer's prefix, carry more than 30 further characters (the
    // reason libtiff gave), and must not mention a ".tmp" name.
    const bool reported = status == kImgDestOpenFailed && message.rfind(prefix, 0) == 0 &&
                          message.size() > prefix.size() + 30 && message.find(".tmp") == std::string::npos;
    // EXPECT_EXIT matches its "status -6" pattern against this stderr line, so the status shows up
    // even when the exit code is 1.
    std::fprintf(stderr, "status %d: %s\n", status, message.c_str());
    // Exit code 0 only if the error was reported as required, the target does not exist and the
    // folder is empty.
    std::exit(reported && !std::filesystem::exists(path) && FilesInDir() == 0 ? 0 : 1);
  }

  TempDir dir;
  std::filesystem::path path = dir / "out.tif";
  ImgfileIO io;
};

// ---- the samples of every colour order ----

enum class Alpha { kNone, kValidPlane, kOtherSizePlane, kNoPlane };

// One colour order under test: `recordBytes` is bytes per pixel in the record, `samplesPerPixel`
// and `photometric` are what the file must declare.
struct SampleCase {
  const char* name;
  int32_t colorOrder;
  uint32_t recordBytes;
  Alpha alpha;
  uint16_t photometric;
  uint16_t samplesPerPixel;
  std::vector<uint8_t> firstRow;  // the file's row 0 for a record 2 pixels wide
};

// Lab a and b come out with 128 added modulo 256 (20 gives 148, 30 gives 158), and L is unchanged.
// For ARGB the record's first byte (10) is alpha, so RGB is 20 30 40. With an other-size plane,
// RGBA keeps its own 40 as alpha and ARGB moves its 10 to the end, while RGB gets 255.
std::vector<SampleCase> SampleCases() {
  // Record line: 10 20 30 40 | 50 60 70 80 (the first recordBytes of each group belong to a pixel).
  return {
      {"Rgb", KO_RGB, 3, Alpha::kNone, PHOTOMETRIC_RGB, 3, {10, 20, 30, 40, 50, 60}},
      {"Bgr", KO_BGR, 3, Alpha::kNone, PHOTOMETRIC_RGB, 3, {30, 20, 10, 60, 50, 40}},
      {"Gray", KO_Gray, 1, Alpha::kNone, PHOTOMETRIC_MINISBLACK, 1, {10, 20}},
      {"Cmyk", KO_CMYK, 4, Alpha::kNone, PHOTOMETRIC_SEPARATED, 4, {10, 20, 30, 40, 50, 60, 70, 80}},
      {"Lab", KO_Lab, 3, Alpha::kNone, PHOTOMETRIC_CIELAB, 3, {10, 148, 158, 40, 178, 188}},
      {"RgbaDropsAlpha", KO_RGBA, 4, Alpha::kNone, PHOTOMETRIC_RGB, 3, {10, 20, 30, 50, 60, 70}},
      {"BgraDropsAlpha", KO_BGRA, 4, Alpha::kNone, PHOTOMETRIC_RGB, 3, {30, 20, 10, 70, 60, 50}},
      {"ArgbDropsAlpha", KO_ARGB, 4, Alpha::kNone, PHOTOMETRIC_RGB, 3, {20, 30, 40, 60, 70, 80}},
      {"AbgrDropsAlpha", KO_ABGR, 4, Alpha::kNone, PHOTOMETRIC_RGB, 3, {40, 30, 20, 80, 70, 60}},
      {"RgbPlane", KO_RGB, 3, Alpha::kValidPlane, PHOTOMETRIC_RGB, 4, {10, 20, 30, 200, 40, 50, 60, 201}},
      {"BgrPlane", KO_BGR, 3, Alpha::kValidPlane, PHOTOMETRIC_RGB, 4, {30, 20, 10, 200, 60, 50, 40, 201}},
      {"LabPlane", KO_Lab, 3, Alpha::kValidPlane, PHOTOMETRIC_CIELAB, 4, {10, 148, 158, 200, 40, 178, 188, 201}},
      {"RgbaPlane", KO_RGBA, 4, Alpha::kValidPlane, PHOTOMETRIC_RGB, 4, {10, 20, 30, 200, 50, 60, 70, 201}},
      {"ArgbPlane", KO_ARGB, 4, Alpha::kValidPlane, PHOTOMETRIC_RGB, 4, {20, 30, 40, 200, 60, 70, 80, 201}},
      {"CmykPlane",
       KO_CMYK,
       4,
       Alpha::kValidPlane,
       PHOTOMETRIC_SEPARATED,
       5,
       {10, 20, 30, 40, 200, 50, 60, 70, 80, 201}},
      {"GrayPlane", KO_Gray, 1, Alpha::kValidPlane, PHOTOMETRIC_MINISBLACK, 2, {10, 200, 20, 201}},
      // An alpha plane of another size is not read: four-byte orders take their own alpha byte; the
      // others have none and are written opaque.
      {"RgbaOtherPlane", KO_RGBA, 4, Alpha::kOtherSizePlane, PHOTOMETRIC_RGB, 4, {10, 20, 30, 40, 50, 60, 70, 80}},
      {"BgraOtherPlane", KO_BGRA, 4, Alpha::kOtherSizePlane, PHOTOMETRIC_RGB, 4, {30, 20, 10, 40, 70, 60, 50, 80}},
      {"ArgbOtherPlane", KO_ARGB, 4, Alpha::kOtherSizePlane, PHOTOMETRIC_RGB, 4, {20, 30, 40, 10, 60, 70, 80, 50}},
      {"RgbOtherPlane", KO_RGB, 3, Alpha::kOtherSizePlane, PHOTOMETRIC_RGB, 4, {10, 20, 30, 255, 40, 50, 60, 255}},
      {"LabNoPlane", KO_Lab, 3, Alpha::kNoPlane, PHOTOMETRIC_CIELAB, 4, {10, 148, 158, 255, 40, 178, 188, 255}},
      {"CmykNoPlane",
       KO_CMYK,
       4,
       Alpha::kNoPlane,
       PHOTOMETRIC_SEPARATED,
       5,
       {10, 20, 30, 40, 255, 50, 60, 70, 80, 255}},
      {"GrayOtherPlane", KO_Gray, 1, Alpha::kOtherSizePlane, PHOTOMETRIC_MINISBLACK, 2, {10, 255, 20, 255}},
  };
}

class TiffWriterSampleTest : public TiffWriterTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(TiffWriterSampleTest, WritesTheSamplesAndLeavesTheRecordAsGiven) {
  const SampleCase& c = GetParam();
  TestImage image;
  // Two pixels wide and three lines tall, so a valid alpha plane has 2 x 3 = 6 bytes; the 5-byte
  // plane below is the "other size" case.
  Fill(image, 2, 3, c.colorOrder, c.recordBytes);
  if (c.alpha == Alpha::kValidPlane) AttachPlane(image, 6);
  if (c.alpha == Alpha::kOtherSizePlane) AttachPlane(image, 5);
  // The record claims alpha but has no plane; CMYK and Lab must then gain an opaque 255 sample.
  if (c.alpha == Alpha::kNoPlane) image->info.hasAlpha = 1;
  // A snapshot of the record's lines, to prove that reordering, dropping alpha or shifting Lab
  // happens without changing the caller's pixels.
  const std::vector<uint8_t> before(image->pData, image->pData + image->bpl * 3);

  ASSERT_EQ(Save(path, image), kImgOk) << LastError(io);
  EXPECT_EQ(image->colorOrder, c.colorOrder);
  EXPECT_EQ(std::vector<uint8_t>(image->pData, image->pData + image->bpl * 3), before);

  const TiffContents file = ReadTiff(path);
  ASSERT_TRUE(file.opened);
  EXPECT_EQ(file.photometric, c.photometric);
  EXPECT_EQ(file.samplesPerPixel, c.samplesPerPixel);
  EXPECT_EQ(file.bitsPerSample, 8);
  // Three rows, each as long as `firstRow`, since every row has the same layout.
  ASSERT_EQ(file.samples.size(), 3u * c.firstRow.size());
  EXPECT_EQ(std::vector<uint8_t>(file.samples.begin(), file.samples.begin() + c.firstRow.size()), c.firstRow);
  if (c.alpha == Alpha::kNone) {
    EXPECT_FALSE(file.hasExtraSamples);
  } else {
    // Every case that involves alpha in any form, even without a usable plane, declares a single
    // unassociated-alpha extra sample.
    EXPECT_EQ(file.extraSamples, std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA});
  }
  // Plane bytes run 200..205, one per pixel; the last pixel of row 2 is index 5, so its alpha
  // sample is 205.
  if (c.alpha == Alpha::kValidPlane) {
    // The plane is read on from row to row: the last row ends with the plane's last byte.
    EXPECT_EQ(file.samples.back(), 205);
  }
}

// Test names come from the case names, such as Orders/TiffWriterSampleTest.RgbPlane/... .
INSTANTIATE_TEST_SUITE_P(Orders, TiffWriterSampleTest, ::testing::ValuesIn(SampleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- fields ----

TEST_F(TiffWriterTest, WritesOneLzwRowPerStripWithPredictorAndTheEngineVersion) {
  TestImage image;
  Fill(image, 5, 4, KO_RGB, 3);
  ASSERT_EQ(Save(path, image), kImgOk) << LastError(io);
  const TiffContents file = ReadTiff(path);
  EXPECT_EQ(file.width, 5u);
  EXPECT_EQ(file.height, 4u);
  EXPECT_EQ(file.planar, PLANARCONFIG_CONTIG);
  EXPECT_EQ(file.compression, COMPRESSION_LZW);
  EXPECT_EQ(file.predictor, PREDICTOR_HORIZONTAL);
  // One row per strip, as asked for by the test name, with LZW and the horizontal predictor
  // checked above.
  EXPECT_EQ(file.rowsPerStrip, 1u);
  // The ImageDescription tag carries the engine's version text, and no profile is written when the
  // record has none.
  EXPECT_EQ(file.description, EngineGetVersionString());
  EXPECT_TRUE(file.iccProfile.empty());
  // A single image directory: the reader's loop counts the first directory plus each further one.
  EXPECT_EQ(file.directories, 1u);
}

// The record's orientation goes into the Orientation tag, with the rows as they are, and reads back
// through the TIFF reader; a record that names no turn gets no tag, as before.
TEST_F(TiffWriterTest, StoresTheOrientationOfTheSource) {
  // Values 2..8 must be stored; 1, the unset marker and the out-of-range 9 must all give no tag.
  for (const int16_t orientation : {int16_t{6}, int16_t{2}, int16_t{8}, int16_t{1}, kUnsetShort, int16_t{9}}) {
    SCOPED_TRACE(orientation);
    TestImage image;
    Fill(image, 5, 3, KO_RGB, 3);
    image->info.orientation = orientation;
    ASSERT_EQ(Save(path, image), kImgOk) << LastError(io);
    const bool turned = orientation >= 2 && orientation <= 8;
    // StoredOrientation yields 0 when the tag is absent, so an untouched orientation is
    // indistinguishable from a missing one here.
    EXPECT_EQ(testing_support::StoredOrientation(path), turned ? orientation : 0);
    const TiffContents file = ReadTiff(path);
    EXPECT_EQ(file.width, 5u);
    EXPECT_EQ(file.height, 3u);
    TestImage loaded;
    ASSERT_EQ(Load(path, loaded), kImgOk) << LastError(io);
    EXPECT_EQ(loaded->info.orientation, turned ? orientation : kUnsetShort);
    // The 15 bytes are the 5 RGB pixels of each line. The rows load back exactly as recorded, so
    // neither the writer nor the reader turns the pixels.
    for (uint32_t y = 0; y < 3; ++y)
      EXPECT_EQ(std::memcmp(loaded->pData + y * loaded->bpl, image->pData + y * image->bpl, 15), 0);
  }
}

// A file written by this writer must come back flagged as already enhanced.
TEST_F(TiffWriterTest, AReloadedFileIsMarkedAsAlreadyEnhanced) {
  TestImage image;
  Fill(image, 4, 4, KO_RGB, 3);
  ASSERT_EQ(Save(path, image), kImgOk) << LastError(io);
  TestImage loaded;
  ASSERT_EQ(Load(path, loaded), kImgOk) << LastError(io);
  EXPECT_EQ(loaded->info.alreadyEnhanced, 1);
}

// One resolution policy: the save mode, the record's own unit and values, and what the file must
// hold afterwards.
struct ResolutionCase {
  const char* name;
  int32_t mode;
  int32_t ownUnit;
  float ownX, ownY;
  bool expectValues;
  uint16_t expectedUnit;
  float expectedX, expectedY;
};

class TiffWriterResolutionTest : public TiffWriterTest, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(TiffWriterResolutionTest, StoresWhatTheSavePolicyGives) {
  const ResolutionCase& c = GetParam();
  // The object's policy and its default of 150 both apply to this save only; each test has its own
  // ImgfileIO.
  io.dpiResolutionSaveMode = c.mode;
  io.dpiResolutionSaveDefault = 150.0;
  TestImage image;
  Fill(image, 2, 2, KO_RGB, 3);
  image->info.ResolutionUnit = c.ownUnit;
  image->info.ResolutionX = c.ownX;
  image->info.ResolutionY = c.ownY;
  ASSERT_EQ(Save(path, image), kImgOk) << LastError(io);
  const TiffContents file = ReadTiff(path);
  // A ResolutionUnit tag is written in every mode, as RESUNIT_NONE when no values are stored.
  EXPECT_TRUE(file.hasResolutionUnit);
  EXPECT_EQ(file.resolutionUnit, c.expectedUnit);
  EXPECT_EQ(file.hasResolution, c.expectValues);
  if (c.expectValues) {
    EXPECT_NEAR(file.xResolution, c.expectedX, 0.001);
    EXPECT_NEAR(file.yResolution, c.expectedY, 0.001);
  }
}

// In mode 0 the record's own unit and values are used, with the inch default of 150 when it has
// none; in modes 1 and 3 no values are stored, even when the record has some.
INSTANTIATE_TEST_SUITE_P(
    Modes, TiffWriterResolutionTest,
    ::testing::Values(
        ResolutionCase{"OwnCentimetre", 0, 2, 118.11f, 118.11f, true, RESUNIT_CENTIMETER, 118.11f, 118.11f},
        ResolutionCase{"OwnInch", 0, 1, 300.0f, 240.0f, true, RESUNIT_INCH, 300.0f, 240.0f},
        ResolutionCase{"DefaultWhenNoneOwn", 0, kResolutionUndefined, 0, 0, true, RESUNIT_INCH, 150.0f, 150.0f},
        ResolutionCase{"NoneInMode1", 1, kResolutionUndefined, 0, 0, false, RESUNIT_NONE, 0, 0},
        ResolutionCase{"NoneInMode3", 3, 1, 300.0f, 300.0f, false, RESUNIT_NONE, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TiffWriterTest, EmbedsARealOutputProfileOnly) {
  // An ICC profile from the test data package; the test stops if it is not installed.
  const auto icc = testing_support::TestDataFile("libgs-common", "usr/share/color/icc/ghostscript/default_cmyk.icc");
  ASSERT_FALSE(icc.empty());
  const std::string bytes = testing_support::ReadFileBytes(icc);
  TestImage image;
  Fill(image, 3, 2, KO_CMYK, 4);
  // The profile is attached as raw bytes; the save must copy them byte for byte into the
  // ICCProfile tag.
  ASSERT_EQ(io.SetIccProfile(image.get(), false, reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<int>(bytes.size())),
            kImgOk);
  ASSERT_EQ(Save(path, image), kImgOk) << LastError(io);
  EXPECT_EQ(ReadTiff(path).iccProfile, std::vector<uint8_t>(bytes.begin(), bytes.end()));

  // The saved file reads back with the profile as the input profile.
  TestImage loaded;
  ASSERT_EQ(Load(path, loaded), kImgOk) << LastError(io);
  EXPECT_EQ(loaded->colorOrder, KO_CMYK);
  ASSERT_EQ(loaded->info.inIccProfileDataSize, static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(std::memcmp(loaded->info.pInIccProfileData, bytes.data(), bytes.size()), 0);

  // With the colour-management error flag set, the save still succeeds but leaves the profile out.
  image->results.cmsError = 1;
  ASSERT_EQ(Save(path, image), kImgOk) << LastError(io);
  EXPECT_TRUE(ReadTiff(path).iccProfile.empty()) << "not after a colour-management error";

  image->results.cmsError = 0;
  // A 32-byte buffer holding text and zero padding, passed as if it were a profile; the writer
  // must not embed it.
  char placeholder[32] = "Use default CMYK";
  ASSERT_EQ(io.SetIccProfile(image.get(), false, reinterpret_cast<const uint8_t*>(placeholder), 32), kImgOk);
  ASSERT_EQ(Save(path, image), kImgOk) << LastError(io);
  EXPECT_TRUE(ReadTiff(path).iccProfile.empty()) << "a placeholder is never embedded";
}

// ---- round trips through the reader ----

struct RoundTripCase {
  const char* name;
  int32_t colorOrder;
  uint32_t bytesPerPixel;
  bool alpha;
};

class TiffRoundTripTest : public TiffWriterTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(TiffRoundTripTest, ReadsBackTheSameRecord) {
  const RoundTripCase& c = GetParam();
  TestImage image;
  // The record is 37 x 11 pixels.
  const uint32_t width = 37, height = 11;  // odd sizes: padding in the record, predictor across rows
  Fill(image, width, height, c.colorOrder, c.bytesPerPixel);
  // The alpha plane holds one byte per pixel, 407 bytes here, so its values wrap as well.
  if (c.alpha) AttachPlane(image, width * height);
  ASSERT_EQ(Save(path, image), kImgOk) << LastError(io);

  TestImage loaded;
  ASSERT_EQ(Load(path, loaded), kImgOk) << LastError(io);
  EXPECT_EQ(loaded->width, width);
  EXPECT_EQ(loaded->height, height);
  EXPECT_EQ(loaded->colorOrder, c.colorOrder);
  for (uint32_t y = 0; y < height; ++y)
    ASSERT_EQ(std::memcmp(loaded->pData + y * loaded->bpl, image->pData + y * image->bpl, width * c.bytesPerPixel), 0)
        << "row " << y;
  EXPECT_EQ(loaded->info.hasAlpha, c.alpha ? 1 : 0);
  if (c.alpha) {
    ASSERT_EQ(loaded->info.alphaDataSize, width * height);
    EXPECT_EQ(std::memcmp(loaded->info.pAlphaData, image->info.pAlphaData, width * height), 0);
  }
  // With the object's default resolution settings, the reloaded record carries unit 1 and 72
  // across.
  EXPECT_EQ(loaded->info.ResolutionUnit, 1);
  EXPECT_FLOAT_EQ(loaded->info.ResolutionX, 72.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TiffRoundTripTest,
    ::testing::Values(RoundTripCase{"Rgb", KO_RGB, 3, false}, RoundTripCase{"RgbAlpha", KO_RGB, 3, true},
                      RoundTripCase{"Gray", KO_Gray, 1, false}, RoundTripCase{"Cmyk", KO_CMYK, 4, false},
                      RoundTripCase{"CmykAlpha", KO_CMYK, 4, true}, RoundTripCase{"Lab", KO_Lab, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Lab a and b are stored with 128 added modulo 256: 128 becomes 0 and 100 becomes 228. L stays at
// 200.
TEST_F(TiffWriterTest, LabRecordIsStoredSignedAndReadsBackUnchanged) {
  TestImage image;
  ASSERT_EQ(io.AllocateMemory(image.get(), 1, 1, KO_PixelInterleaved, KO_Lab, false), kImgOk);
  image->pData[0] = 200;
  image->pData[1] = 128;
  image->pData[2] = 100;
  ASSERT_EQ(Save(path, image), kImgOk) << LastError(io);
  EXPECT_EQ(ReadTiff(path).samples, (std::vector<uint8_t>{200, 0, 228}));
  // The shift is applied only to the output; the record's a byte is still 128 afterwards.
  EXPECT_EQ(image->pData[1], 128);
  TestImage loaded;
  ASSERT_EQ(Load(path, loaded), kImgOk) << LastError(io);
  EXPECT_EQ(std::vector<uint8_t>(loaded->pData, loaded->pData + 3), (std::vector<uint8_t>{200, 128, 100}));
}

// Grey plus a 12-byte plane (4 x 3 pixels) must give two interleaved samples per pixel, 24 bytes
// in all.
TEST_F(TiffWriterTest, GrayWithAlphaIsAValidTwoSampleFile) {
  TestImage image;
  Fill(image, 4, 3, KO_Gray, 1);
  AttachPlane(image, 12);
  ASSERT_EQ(Save(path, image), kImgOk) << LastError(io);
  const TiffContents file = ReadTiff(path);
  EXPECT_EQ(file.samplesPerPixel, 2);
  EXPECT_EQ(file.extraSamples, std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA});
  ASSERT_EQ(file.samples.size(), 24u);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(file.samples[(y * 4 + x) * 2], image.At(y, x));
      // The alpha sample of pixel (x, y) is plane byte y*4+x, which is 200 plus that index.
      EXPECT_EQ(file.samples[(y * 4 + x) * 2 + 1], 200 + y * 4 + x);
    }
}

TEST_F(TiffWriterTest, LineInterleavedRecordIsWrittenAndLeftPixelInterleaved) {
  TestImage image;
  Fill(image, 5, 2, KO_RGB, 3);
  // A lambda that returns a value cannot hold a gtest ASSERT, so the reference save is checked
  // with EXPECT.
  const TiffContents expected = [&] {
    EXPECT_EQ(Save(path, image), kImgOk);
    return ReadTiff(path);
  }();
  // The pixel-interleaved record is converted to line layout in place, and then saved with the
  // object asking for line layout.
  ASSERT_EQ(io.PixelToLineInt(image.get()), kImgOk);
  io.SetColorOrderAndLayout(KO_RGB, KO_LineInterleaved);
  const auto second = dir / "line.tif";
  ASSERT_EQ(Save(second, image), kImgOk) << LastError(io);
  EXPECT_EQ(ReadTiff(second).samples, expected.samples);
  // The writer turns the record back to pixel layout and leaves it that way after the save.
  EXPECT_EQ(image->pixelLayout, KO_PixelInterleaved);
  // Saved again with the object still asking for line layout: the record is pixel-interleaved now
  // and is written as it is, not read as line data.
  const auto third = dir / "again.tif";
  ASSERT_EQ(Save(third, image), kImgOk) << LastError(io);
  EXPECT_EQ(ReadTiff(third).samples, expected.samples);
}

// ---- failures ----

TEST_F(TiffWriterTest, UncreatableDestinationGivesMinus6WithTheReason) {
  TestImage image;
  Fill(image, 2, 2, KO_RGB, 3);
  // The parent folder does not exist, so the file cannot be created.
  const auto target = dir / "no-such-folder" / "out.tif";
  EXPECT_EQ(Save(target, image), kImgDestOpenFailed);
  // The prefix ends in ". ", after which the system's reason follows, checked below as "No such
  // file".
  const std::string prefix = "Error saving tiff image " + target.string() + ". ";
  const std::string message = LastError(io);
  ASSERT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
  EXPECT_NE(message.find("No such file"), std::string::npos) << message;
}

TEST_F(TiffWriterTest, FailedSaveLeavesTheExistingFileAndNoTemporaryFile) {
  testing_support::WriteFileBytes(path, "previous contents");
  TestImage image;
  Fill(image, 2, 2, KO_Gray, 1);
  image->pixelLayout = KO_LineInterleaved;  // grey cannot be converted back: the save fails
  // The failure is reported as kImgMemory, with the conversion's own message as the last error.
  EXPECT_EQ(Save(path, image), kImgMemory);
  EXPECT_EQ(LastError(io), "LineToPixelInt implementation for KO_Gray colororder still open. ");
  EXPECT_EQ(testing_support::ReadFileBytes(path), "previous contents");
  // Only the original file remains, unchanged, and no temporary file is left beside it.
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(TiffWriterTest, RecordWithoutPixelsIsRefused) {
  TestImage image;
  // The sizes are set but no pixel block is allocated; the save must refuse before it creates any
  // file.
  image->width = 4;
  image->height = 4;
  image->bpl = 12;
  EXPECT_EQ(Save(path, image), kImgMemory);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(TiffWriterTest, SuccessfulSaveReplacesTheFileAndKeepsNoTemporaryFile) {
  testing_support::WriteFileBytes(path, "previous contents");
  TestImage image;
  Fill(image, 3, 3, KO_RGB, 3);
  ASSERT_EQ(Save(path, image), kImgOk) << LastError(io);
  EXPECT_TRUE(ReadTiff(path).opened);
  // The old contents are replaced by a readable TIFF, with nothing else left in the folder.
  EXPECT_EQ(FilesInDir(), 1u);
}

// A full disk: the file size limit makes libtiff's writes fail part-way, in the rows or (a few bytes
// short) in the directory. Run in a child process so that the limit does not reach the other tests.
TEST_F(TiffWriterTest, WriteFailureIsReportedAndLeavesNoFile) {
  // The "threadsafe" style runs the child by starting the test binary again, rather than by a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestImage image;
  const uint32_t width = 512, height = 256;
  Fill(image, width, height, KO_RGB, 3);
  // A linear congruential sequence fills the 512 x 256 x 3 = 393216 pixel bytes with noise that
  // LZW cannot shrink much, so the file is well above the 64 KiB limit.
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t i = 0; i < width * 3; ++i) {
      noise = noise * 1103515245u + 12345u;
      // The upper bits of the state are taken, since its low bits vary less.
      image->pData[y * image->bpl + i] = static_cast<uint8_t>(noise >> 16);
    }
  EXPECT_EXIT(SaveUnderFileSizeLimit(image), ::testing::ExitedWithCode(0), "status -6");
  // A full save in the parent gives the exact file size, and the file is then removed so that the
  // folder is empty for the children.
  ASSERT_EQ(Save(path, image), kImgOk);
  const auto size = std::filesystem::file_size(path);
  std::filesystem::remove(path);
  // Limits of 1, 8, 64 and 300 bytes below the full size make the write fail near the end, in the
  // last rows or in the directory, and each case must still report -6 and leave nothing.
  for (rlim_t cut : {rlim_t{1}, rlim_t{8}, rlim_t{64}, rlim_t{300}})
    EXPECT_EXIT(SaveUnderFileSizeLimit(image, size - cut), ::testing::ExitedWithCode(0), "status -6") << cut;
}

}  // namespace
