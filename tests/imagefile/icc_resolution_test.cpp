// The output profile file, profile colour spaces (real profiles made by Little CMS, and a CMYK
// profile from the Debian test data), the placeholder rule and the save-resolution table.

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imagefile/imgfile_io.h"
#include "io_test_support.h"
#include "support/test_support.h"

using testing_support::ImageRecord;
using testing_support::LastError;

namespace {

// Serialises a Little CMS profile (and closes it).
std::vector<uint8_t> ProfileBytes(cmsHPROFILE profile) {
  std::vector<uint8_t> bytes;
  cmsUInt32Number size = 0;
  // The first call, with a null buffer, only reports the size and the second writes the profile
  // into the vector. Any failure leaves the vector empty, which every caller checks with
  // ASSERT_FALSE before using the bytes.
  if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  // The handle is closed whether or not serialising worked, so each helper passes in a fresh
  // profile and keeps no handle of its own.
  if (profile != nullptr) cmsCloseProfile(profile);
  return bytes;
}

std::vector<uint8_t> SrgbProfile() { return ProfileBytes(cmsCreate_sRGBProfile()); }

std::vector<uint8_t> GrayProfile() {
  // The tone curve is freed only after ProfileBytes has serialised and closed the profile built
  // from it.
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  std::vector<uint8_t> bytes = ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
  cmsFreeToneCurve(gamma);
  return bytes;
}

std::vector<uint8_t> LabProfile() { return ProfileBytes(cmsCreateLab4Profile(nullptr)); }

std::vector<uint8_t> XyzProfile() { return ProfileBytes(cmsCreateXYZProfile()); }

// LoadIccProfileFile takes char16_t paths, so temporary file paths are converted from their UTF-8
// form.
std::u16string WidePath(const std::filesystem::path& path) { return Utf8ToUtf16(path.string()); }

}  // namespace

// Grey and Lab profiles give a fixed order that does not depend on the order the object delivers,
// unlike RGB in the next test.
TEST(GetIccProfileColorOrderTest, ColourSpacesOfRealProfiles) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int expected;
  };
  const Case cases[] = {
      {"gray", GrayProfile(), KO_Gray},
      {"lab", LabProfile(), KO_Lab},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    ImgfileIO io;
    // The sentinel shows that the call wrote an order; the refusal test relies on the same value
    // staying put.
    int32_t order = -5;
    EXPECT_TRUE(io.GetIccProfileColorOrder(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &order));
    EXPECT_EQ(order, c.expected);
  }
}

// An RGB profile yields whatever RGB order the object is set to deliver, so the same bytes give
// KO_BGR first and KO_RGB after SetColorOrderAndLayout.
TEST(GetIccProfileColorOrderTest, RgbProfileFollowsTheDeliveredOrder) {
  const std::vector<uint8_t> srgb = SrgbProfile();
  ASSERT_FALSE(srgb.empty());
  ImgfileIO io;  // delivers BGR
  int32_t order = -5;
  ASSERT_TRUE(io.GetIccProfileColorOrder(srgb.data(), static_cast<uint32_t>(srgb.size()), &order));
  EXPECT_EQ(order, KO_BGR);
  io.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved);
  ASSERT_TRUE(io.GetIccProfileColorOrder(srgb.data(), static_cast<uint32_t>(srgb.size()), &order));
  EXPECT_EQ(order, KO_RGB);
}

TEST(GetIccProfileColorOrderTest, CmykProfileFromTheTestData) {
  const auto path = testing_support::TestDataFile("libgs-common", "usr/share/color/icc/ghostscript/default_cmyk.icc");
  // An empty path stops the test here instead of passing empty bytes to the parser.
  ASSERT_FALSE(path.empty());
  const std::string bytes = testing_support::ReadFileBytes(path);
  ImgfileIO io;
  int32_t order = -5;
  ASSERT_TRUE(io.GetIccProfileColorOrder(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         static_cast<uint32_t>(bytes.size()), &order));
  EXPECT_EQ(order, KO_CMYK);
}

// Each refusal returns false and leaves the caller's order at the sentinel.
TEST(GetIccProfileColorOrderTest, RefusalsLeaveTheOrderAlone) {
  const std::vector<uint8_t> xyz = XyzProfile();
  ASSERT_FALSE(xyz.empty());
  std::vector<uint8_t> truncated = SrgbProfile();
  truncated.resize(100);  // a header without its tags
  // Only the first three bytes are non-zero; the other 197 are zero.
  const uint8_t garbage[200] = {1, 2, 3};
  // With size 0 nothing may be read from the one-byte buffer. The null-data case pairs a null
  // pointer with a non-zero size.
  const uint8_t zero[1] = {0};
  struct Case {
    const char* name;
    const uint8_t* data;
    uint32_t size;
  };
  const Case cases[] = {
      {"XYZ colour space", xyz.data(), static_cast<uint32_t>(xyz.size())},
      {"truncated profile", truncated.data(), static_cast<uint32_t>(truncated.size())},
      {"not a profile", garbage, sizeof(garbage)},
      {"size 0", zero, 0},
      {"no data", nullptr, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImgfileIO io;
    int32_t order = -5;
    EXPECT_FALSE(io.GetIccProfileColorOrder(c.data, c.size, &order));
    EXPECT_EQ(order, -5);
  }
}

TEST(LoadIccProfileFileTest, LoadsTheWholeFileWithATrailingZero) {
  testing_support::TempDir dir;
  const std::vector<uint8_t> lab = LabProfile();
  testing_support::WriteFileBytes(dir / "lab.icc", std::string(lab.begin(), lab.end()));
  ImgfileIO io;
  // Preset text that the checks at the end compare against, showing that a successful load writes
  // no error text.
  io.SetError("untouched");
  uint8_t* data = nullptr;
  int32_t size = -1;
  ASSERT_EQ(io.LoadIccProfileFile(WidePath(dir / "lab.icc").c_str(), &data, &size), kImgOk);
  // The returned pointer is the object's own pOutIccProfileData block, not a separate copy.
  EXPECT_EQ(data, io.pOutIccProfileData);
  ASSERT_EQ(size, static_cast<int32_t>(lab.size()));
  EXPECT_EQ(io.outIccProfileDataSize, size);
  EXPECT_EQ(std::memcmp(data, lab.data(), lab.size()), 0);
  // Reads one past the profile: the block holds size + 1 bytes, and the extra byte is zero.
  EXPECT_EQ(data[size], 0);
  EXPECT_EQ(LastError(io), "untouched");
  int32_t order = -5;
  EXPECT_TRUE(io.GetIccProfileColorOrder(data, static_cast<uint32_t>(size), &order));
  EXPECT_EQ(order, KO_Lab);
}

// An empty file still loads as a non-null block holding one zero byte, with size 0.
// GetIccProfileColorOrder then refuses it because the size is 0.
TEST(LoadIccProfileFileTest, EmptyFileLoadsAsOneZeroByte) {
  testing_support::TempDir dir;
  testing_support::WriteFileBytes(dir / "empty.icc", "");
  ImgfileIO io;
  uint8_t* data = nullptr;
  int32_t size = -1;
  ASSERT_EQ(io.LoadIccProfileFile(WidePath(dir / "empty.icc").c_str(), &data, &size), kImgOk);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(data[0], 0);
  int32_t order = -5;
  EXPECT_FALSE(io.GetIccProfileColorOrder(data, 0, &order));
}

// The three failures are an empty path, a missing file and a directory. Each one must return
// kImgProfileReadFailed after a good load has filled the object's slot.
TEST(LoadIccProfileFileTest, FailuresGiveMinusSevenAndLeaveTheCallersVariables) {
  testing_support::TempDir dir;
  testing_support::WriteFileBytes(dir / "good.icc", "0123456789");
  const std::u16string good = WidePath(dir / "good.icc");
  const std::u16string missing = WidePath(dir / "missing.icc");
  const std::u16string folder = WidePath(dir.path());
  const char16_t* paths[] = {u"", missing.c_str(), folder.c_str()};
  for (const char16_t* path : paths) {
    SCOPED_TRACE(Utf16ToUtf8(path));
    ImgfileIO io;
    uint8_t* data = nullptr;
    int32_t size = 0;
    ASSERT_EQ(io.LoadIccProfileFile(good.c_str(), &data, &size), kImgOk);
    ASSERT_EQ(size, 10);
    io.SetError("untouched");
    // This pointer is never dereferenced. It only shows that a failed load leaves the caller's
    // variables as they were.
    uint8_t* keptData = reinterpret_cast<uint8_t*>(0x1234);
    int32_t keptSize = 77;
    // The first profile is released before the second file is tried (ASan sees a leak or a double
    // free if not), and the object holds none after the failure.
    EXPECT_EQ(io.LoadIccProfileFile(path, &keptData, &keptSize), kImgProfileReadFailed);
    EXPECT_EQ(keptData, reinterpret_cast<uint8_t*>(0x1234));
    EXPECT_EQ(keptSize, 77);
    EXPECT_EQ(io.pOutIccProfileData, nullptr);
    EXPECT_EQ(io.outIccProfileDataSize, 0);
    EXPECT_EQ(LastError(io), "untouched");
  }
}

// The file name is UTF-8 with bytes outside ASCII. It goes through the same UTF-8 to UTF-16
// conversion as the other paths.
TEST(LoadIccProfileFileTest, NonAsciiFileName) {
  testing_support::TempDir dir;
  testing_support::WriteFileBytes(dir / "\xC3\xBC\xC3\xA4.icc", "abc");
  ImgfileIO io;
  uint8_t* data = nullptr;
  int32_t size = 0;
  ASSERT_EQ(io.LoadIccProfileFile(WidePath(dir / "\xC3\xBC\xC3\xA4.icc").c_str(), &data, &size), kImgOk);
  EXPECT_EQ(size, 3);
  // Reading the data as a C string works only because of the zero byte the loader appends.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), "abc");
}

// CanEmbedOutputProfile returns 1 for a real output profile. It returns 0 when cmsError is
// non-zero or when the slot holds one of three placeholder texts. Slots of 8 bytes or fewer, and a
// 33-byte slot, count as real profiles even when they spell a placeholder. Slots of 9, 16 and 32
// bytes are matched. The match ignores case and stops at the first zero. The whole text must
// match, so a trailing blank or extra letters give a real profile.
TEST(CanEmbedOutputProfileTest, PlaceholderRule) {
  struct Case {
    const char* name;
    std::string bytes;  // the slot's exact contents
    int32_t cmsError;
    int32_t expected;
  };
  // Builds a 32-byte slot with the text at the front and zeros after it. An embedded zero is kept,
  // as in the "junk" case.
  auto block32 = [](const std::string& text) {
    std::string bytes(32, '\0');
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
  };
  const Case cases[] = {
      {"real profile", "0123456789abcdefghijklmnopqrstuvwxyz0123", 0, 1},
      {"real profile, colour-management error", "0123456789abcdefghijklmnopqrstuvwxyz0123", 3, 0},
      {"Use default CMYK", block32("Use default CMYK"), 0, 0},
      {"Use default Gray", block32("Use default Gray"), 0, 0},
      {"Use Lab", block32("Use Lab"), 0, 0},
      {"USE LAB in capitals", block32("USE LAB"), 0, 0},
      {"use default gray in small letters", block32("use default gray"), 0, 0},
      {"Use Lab as exactly 7 bytes", "Use Lab", 0, 1},
      {"Use Lab as 8 bytes", std::string("Use Lab\0", 8), 0, 1},
      {"Use Lab as 9 bytes", std::string("Use Lab\0\0", 9), 0, 0},
      {"Use default CMYK followed by a blank", block32("Use default CMYK "), 0, 1},
      {"Use default CMYK filling 16 bytes", "Use default CMYK", 0, 0},
      {"Use Lab in a 33-byte slot", std::string("Use Lab") + std::string(26, '\0'), 0, 1},
      {"Use Lab followed by more text after a zero", block32(std::string("Use Lab\0junk", 12)), 0, 0},
      {"Use Lab without zero up to 32 bytes", "Use Lab" + std::string(25, 'x'), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImgfileIO io;
    ImageRecord image(io);
    ASSERT_EQ(io.SetIccProfile(image.get(), false, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                               static_cast<int>(c.bytes.size())),
              kImgOk);
    // The error flag is set after the profile is stored, so SetIccProfile cannot overwrite it.
    image->results.cmsError = c.cmsError;
    EXPECT_EQ(io.CanEmbedOutputProfile(image.get()), c.expected);
  }
}

TEST(CanEmbedOutputProfileTest, NothingToEmbedWithoutAProfile) {
  ImgfileIO io;
  ImageRecord image(io);
  EXPECT_EQ(io.CanEmbedOutputProfile(image.get()), 0);
  uint8_t byte = 1;
  image->info.pOutIccProfileData = &byte;  // a pointer without a size
  EXPECT_EQ(io.CanEmbedOutputProfile(image.get()), 0);
  image->info.pOutIccProfileData = nullptr;
  image->info.outIccProfileDataSize = 40;  // a size without a pointer
  EXPECT_EQ(io.CanEmbedOutputProfile(image.get()), 0);
  // Both fields are cleared again so that releasing the record finds no profile.
  image->info.outIccProfileDataSize = 0;
}

// Summary of the cases. Mode 0 uses the image's own resolution, or the 72 dpi default when it is
// invalid. Mode 1 uses its own resolution or none (-32768, -1). Mode 2 always gives 72 dpi. Mode 3
// always gives none. Mode 4 scales its own resolution or the default by the resize factors, so 118
// x 0.5 and 236 x 0.25 both give 59, and 72 gives 36 and 18. Mode 5 scales its own resolution and
// gives none when it is invalid. Modes 6 and -1 behave as mode 0.
TEST(GetSaveResolutionTest, TableOfAllSixModes) {
  enum Own { kValidCm, kInvalid };
  struct Case {
    int32_t mode;
    Own own;
    int16_t resized;
    int32_t unit;
    double x;
    double y;
  };
  // Own resolution: 118 x 236 pixels per centimetre; default 72 dpi; resize factors 0.5 and 0.25.
  const Case cases[] = {
      {0, kValidCm, 0, 2, 118.0, 236.0},    {0, kInvalid, 0, 1, 72.0, 72.0},
      {0, kValidCm, 1, 2, 118.0, 236.0},    {1, kValidCm, 0, 2, 118.0, 236.0},
      {1, kInvalid, 0, -32768, -1.0, -1.0}, {2, kValidCm, 0, 1, 72.0, 72.0},
      {2, kInvalid, 1, 1, 72.0, 72.0},      {3, kValidCm, 0, -32768, -1.0, -1.0},
      {3, kInvalid, 1, -32768, -1.0, -1.0}, {4, kValidCm, 0, 2, 118.0, 236.0},
      {4, kValidCm, 1, 2, 59.0, 59.0},      {4, kInvalid, 0, 1, 72.0, 72.0},
      {4, kInvalid, 1, 1, 36.0, 18.0},      {5, kValidCm, 1, 2, 59.0, 59.0},
      {5, kValidCm, 0, 2, 118.0, 236.0},    {5, kInvalid, 1, -32768, -1.0, -1.0},
      {6, kValidCm, 1, 2, 118.0, 236.0},    {-1, kInvalid, 1, 1, 72.0, 72.0},  // outside 0..5: mode 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.own == kValidCm ? " valid" : " invalid") << " resized "
                                    << c.resized);
    ImgfileIO io;
    io.dpiResolutionSaveMode = c.mode;
    ImageRecord image(io);
    // kInvalid keeps the fresh record's resolution fields, and the table expects those to count as
    // no own resolution.
    if (c.own == kValidCm) {
      image->info.ResolutionUnit = 2;
      image->info.ResolutionX = 118.0f;
      image->info.ResolutionY = 236.0f;
    }
    // The factors are set in every case, but only modes 4 and 5 apply them, and only when
    // resizeApplied is non-zero.
    image->results.resizeApplied = c.resized;
    image->results.resizeFactorX = 0.5;
    image->results.resizeFactorY = 0.25;
    double x = 0.0;
    double y = 0.0;
    EXPECT_EQ(io.GetSaveResolution(image.get(), &x, &y), c.unit);
    EXPECT_DOUBLE_EQ(x, c.x);
    EXPECT_DOUBLE_EQ(y, c.y);
  }
}

TEST(GetSaveResolutionTest, WhatCountsAsAValidOwnResolution) {
  struct Case {
    int32_t unit;
    float x;
    float y;
    bool valid;
  };
  const Case cases[] = {
      {2, 118.0f, 118.0f, true}, {1, 1.0f, 1.0f, true},      {2, 0.5f, 118.0f, false},
      {2, 118.0f, 0.99f, false}, {0, 300.0f, 300.0f, false}, {kResolutionUndefined, 300.0f, 300.0f, false},
      {1, NAN, 300.0f, false},   {3, 10.0f, 10.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << c.unit << " " << c.x << " x " << c.y);
    ImgfileIO io;
    // 96 differs from the 72 dpi default, so the fallback shows that it reads this field.
    io.dpiResolutionSaveDefault = 96.0;
    ImageRecord image(io);
    image->info.ResolutionUnit = c.unit;
    image->info.ResolutionX = c.x;
    image->info.ResolutionY = c.y;
    double x = 0.0;
    double y = 0.0;
    const int32_t unit = io.GetSaveResolution(image.get(), &x, &y);
    if (c.valid) {
      EXPECT_EQ(unit, c.unit);
      EXPECT_DOUBLE_EQ(x, c.x);
    } else {
      EXPECT_EQ(unit, 1);
      EXPECT_DOUBLE_EQ(x, 96.0);
      EXPECT_DOUBLE_EQ(y, 96.0);
    }
  }
}
