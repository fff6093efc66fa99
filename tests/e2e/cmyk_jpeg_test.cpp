// Whole runs of the program on CMYK JPEG files, with its own codecs and with the engine's (-x),
// judged by ImageMagick as an independent decoder: a red CMYK square that ImageMagick wrote is saved
// red, and a red picture saved through a CMYK output profile shows red, not its negative.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/magick.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunQuilmo;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

constexpr int kSide = 32;

class CmykRun : public ::testing::TestWithParam<bool> {
 protected:
  // Runs the program in the test folder on one file with the given parameter file, saving with the
  // default suffix; -x when the test's parameter says so.
  int Run(const std::string& params, const std::string& file) {
    WriteFileBytes(dir / "params.ini", params);
    std::vector<std::string> args = {"-p", "params.ini", "-s"};
    if (GetParam()) args.push_back("-x");
    args.insert(args.end(), {"-f", file});
    return RunQuilmo(args, dir.path()).exitCode;
  }

  // Every pixel of the saved file, as ImageMagick shows it, is close to pure red.
  void ExpectRed(const fs::path& path, int floor, int ceiling) {
    const std::vector<uint8_t> rgb = magick::DecodeRgb(path);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(kSide) * kSide * 3) << path;
    for (size_t i = 0; i < rgb.size(); i += 3) {
      ASSERT_GE(rgb[i], floor) << "pixel " << i / 3;
      ASSERT_LE(rgb[i + 1], ceiling) << "pixel " << i / 3;
      ASSERT_LE(rgb[i + 2], ceiling) << "pixel " << i / 3;
    }
  }

  TempDir dir;
};

TEST_P(CmykRun, ImageMagicksRedCmykSquareIsSavedRed) {
  ASSERT_TRUE(magick::WriteCmykJpeg(dir / "red.jpg", kSide, kSide, "red"));
  ASSERT_EQ(Run("[Config]\nEnhancemode=0\n", "red.jpg"), 0);
  ExpectRed(dir / "red_quilmo.jpg", 235, 20);
}

TEST_P(CmykRun, RedSavedThroughACmykProfileShowsRed) {
  const fs::path profile =
      testing_support::TestDataFile("libgs-common", "usr/share/color/icc/ghostscript/default_cmyk.icc");
  ASSERT_FALSE(profile.empty()) << "libgs-common is missing from the test-data cache";
  ASSERT_TRUE(magick::Convert({"-size", std::to_string(kSide) + "x" + std::to_string(kSide), "xc:red", "-quality",
                               "100", (dir / "red.jpg").string()}));
  ASSERT_EQ(
      Run("[Config]\nEnhancemode=0\n[ICCProfiles]\nOutputProfileMode=2\nOutputProfilePath=" + profile.string() + "\n",
          "red.jpg"),
      0);
  const std::string saved = testing_support::ReadFileBytes(dir / "red_quilmo.jpg");
  ASSERT_NE(saved.find("Adobe"), std::string::npos) << "a CMYK file carries the Adobe marker";
  ExpectRed(dir / "red_quilmo.jpg", 200, 80);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, CmykRun, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "EngineCodecs" : "OwnCodecs");
});

}  // namespace
