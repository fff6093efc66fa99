// Whole runs of the program on PNG files that carry colour information, with its own codecs and with
// the engine's (-x): a gAMA chunk beside an ICC profile changes nothing, a grey file's grey profile is
// applied, the input's profile goes into a PNG output even when libpng only warns about it
// (OutputProfileMode=1), and a profile that libpng refuses fails the save with libpng's reason.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/result_log.h"
#include "support/icc_profiles.h"
#include "support/png_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::StoredPng;
using testing_support::TempDir;
using testing_support::WithoutChunks;
using testing_support::WriteFileBytes;

const char kNoEnhancement[] = "[Config]\nEnhancemode=0\n";

class PngColourRun : public ::testing::TestWithParam<bool> {
 protected:
  // Runs the program in the test folder on one file, saving with the default suffix (-x when the
  // test's parameter says so), and gives the image's result line.
  e2e::ResultLine Run(const std::string& params, const std::string& file) {
    WriteFileBytes(dir / "params.ini", params);
    std::vector<std::string> args = {"-p", "params.ini", "-s"};
    if (GetParam()) args.push_back("-x");
    args.insert(args.end(), {"-f", file});
    testing_support::RunQuilmo(args, dir.path());
    const std::vector<e2e::ResultLine> lines = e2e::ReadResultLines(dir / "Images.res");
    return lines.size() == 1 ? lines[0] : e2e::ResultLine{1, file, "", "no single result line"};
  }

  // Writes `bytes` as `name`, runs the program on it and reads the saved file back.
  StoredPng RunAndRead(const std::string& params, const std::string& name, const std::string& bytes) {
    WriteFileBytes(dir / name, bytes);
    const e2e::ResultLine line = Run(params, name);
    EXPECT_EQ(line.status, 0) << name << ": " << line.message;
    return testing_support::ReadStoredPng(ReadFileBytes(dir / line.output));
  }

  static std::string Fixture(const std::string& name) {
    return ReadFileBytes(testing_support::FixturePath("regress") / name);
  }

  TempDir dir;
};

// The same picture with and without a gAMA chunk of 1.0 beside its profile (or an sRGB chunk) is saved
// with the same pixels; alone, the gAMA chunk still brightens the picture.
TEST_P(PngColourRun, GammaChunkBesideAProfileChangesNothing) {
  const std::string profileAndGamma = Fixture("png_gamma_beside_profile.png");
  const std::string profile = WithoutChunks(profileAndGamma, "gAMA");
  const std::string gamma = WithoutChunks(profileAndGamma, "iCCP");
  const std::string plain = WithoutChunks(profile, "iCCP");
  const std::string srgb = testing_support::WithChunkBeforeData(plain, testing_support::SrgbChunk());
  const std::string srgbAndGamma = testing_support::WithChunkBeforeData(gamma, testing_support::SrgbChunk());

  const StoredPng fromProfileAndGamma = RunAndRead(kNoEnhancement, "profile_gamma.png", profileAndGamma);
  const StoredPng fromProfile = RunAndRead(kNoEnhancement, "profile.png", profile);
  ASSERT_TRUE(fromProfile.read);
  ASSERT_EQ(fromProfile.samples.size(), 16u * 16u * 3u);
  EXPECT_EQ(fromProfileAndGamma.samples, fromProfile.samples);

  const StoredPng fromSrgbAndGamma = RunAndRead(kNoEnhancement, "srgb_gamma.png", srgbAndGamma);
  const StoredPng fromSrgb = RunAndRead(kNoEnhancement, "srgb.png", srgb);
  ASSERT_EQ(fromSrgb.samples.size(), 16u * 16u * 3u);
  EXPECT_EQ(fromSrgbAndGamma.samples, fromSrgb.samples);

  const StoredPng fromGamma = RunAndRead(kNoEnhancement, "gamma.png", gamma);
  const StoredPng fromPlain = RunAndRead(kNoEnhancement, "plain.png", plain);
  ASSERT_EQ(fromGamma.samples.size(), fromPlain.samples.size());
  EXPECT_GT(fromGamma.samples[3 * 20], fromPlain.samples[3 * 20] + 30) << "a gAMA of 1.0 alone brightens";
}

// A grey PNG with a linear grey profile: the output is grey (with the file's alpha) and every sample is
// what Little CMS makes of it in sRGB, on both paths.
TEST_P(PngColourRun, GreyProfileIsApplied) {
  const std::string input = Fixture("png_grey_profile.png");
  const StoredPng source = testing_support::ReadStoredPng(input);
  ASSERT_TRUE(source.read);
  ASSERT_EQ(source.colorType, PNG_COLOR_TYPE_GRAY_ALPHA);

  const StoredPng saved = RunAndRead(kNoEnhancement, "grey.png", input);
  ASSERT_TRUE(saved.read);
  EXPECT_EQ(saved.colorType, PNG_COLOR_TYPE_GRAY_ALPHA);
  ASSERT_EQ(saved.samples.size(), source.samples.size());

  cmsHPROFILE grey = cmsOpenProfileFromMem(source.profile.data(), static_cast<cmsUInt32Number>(source.profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM toSrgb = cmsCreateTransform(grey, TYPE_GRAY_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                            cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION);
  ASSERT_NE(toSrgb, nullptr);
  int worst = 0;
  for (size_t i = 0; i < source.samples.size(); i += 2) {
    uint8_t rgb[3];
    cmsDoTransform(toSrgb, &source.samples[i], rgb, 1);
    worst = std::max(worst, std::abs(saved.samples[i] - rgb[0]));
    ASSERT_EQ(saved.samples[i + 1], source.samples[i + 1]) << "alpha of pixel " << i / 2;
  }
  cmsDeleteTransform(toSrgb);
  cmsCloseProfile(srgb);
  cmsCloseProfile(grey);
  EXPECT_LE(worst, 2);
}

// OutputProfileMode=1 with an input profile whose PCS illuminant is D65 (libpng warns, and reads it):
// the PNG output is saved with that profile embedded, byte for byte.
TEST_P(PngColourRun, InputProfileWithAnotherIlluminantIsEmbedded) {
  const std::string input = Fixture("png_profile_d65_illuminant.png");
  const StoredPng source = testing_support::ReadStoredPng(input);
  ASSERT_FALSE(source.profile.empty());
  const StoredPng saved =
      RunAndRead(std::string(kNoEnhancement) + "[ICCProfiles]\nOutputProfileMode=1\n", "d65.png", input);
  ASSERT_TRUE(saved.read);
  EXPECT_EQ(saved.profile, source.profile);
}

// An output profile that libpng refuses whole (four bytes beyond its declared length): the save fails
// on both paths, its result line gives libpng's reason, and no file is left.
TEST_P(PngColourRun, ProfileThatLibpngRefusesFailsTheSaveWithItsReason) {
  std::vector<uint8_t> padded = testing_support::SrgbProfileBytes();
  padded.insert(padded.end(), 4, 0);
  WriteFileBytes(dir / "padded.icc", std::string(padded.begin(), padded.end()));
  testing_support::TestPng testPng;
  WriteFileBytes(dir / "in.png", testing_support::EncodeTestPng(testPng));
  const e2e::ResultLine line =
      Run(std::string(kNoEnhancement) +
              "[ICCProfiles]\nOutputProfileMode=2\nOutputProfilePath=" + (dir / "padded.icc").string() + "\n",
          "in.png");
  EXPECT_EQ(line.status, GetParam() ? -1 : -18);
  EXPECT_NE(line.message.find("libpng cannot embed the ICC profile"), std::string::npos) << line.message;
  EXPECT_NE(line.message.find("length does not match profile"), std::string::npos) << line.message;
  EXPECT_FALSE(fs::exists(dir / "in_quilmo.png"));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, PngColourRun, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "EngineCodecs" : "OwnCodecs");
});

}  // namespace
