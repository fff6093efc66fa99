// CMYK JPEG files on both paths: the program's own reader and writer, and the engine's codec that -x
// uses. Records hold plain inks (0 = no ink); a file with an Adobe marker, which print tools and the
// library write for CMYK, stores them inverted. Checked against ImageMagick as an independent encoder
// and decoder and against the reference picture of a real Adobe CMYK file, not only against our own
// readers.

#include <cstring>
#include <string>
#include <vector>

#include "jpeg_test_support.h"
#include "support/magick.h"

namespace {

using namespace jpeg_test;

enum class Codecs { kOwn, kEngine };

class CmykJpegTest : public JpegFixture, public ::testing::WithParamInterface<Codecs> {
 protected:
  int LoadWith(const fs::path& path) {
    if (GetParam() == Codecs::kOwn) return Load(path);
    return io.LoadImageFile_Engine(Wide(path).c_str(), &image);
  }

  int SaveWith(const fs::path& path) {
    if (GetParam() == Codecs::kOwn) return Save(path);
    std::u16string name = Wide(path);
    name.resize(kSaveNameCapacity, u'\0');
    return io.SaveImageFile_Engine(name.data(), &image, name.size());
  }

  const uint8_t* Inks(uint32_t x, uint32_t y) const { return image.pData + y * image.bpl + 4 * x; }

  // A CMYK record: red ink (no cyan, full magenta and yellow) above row `height / 2`, half black ink
  // below it.
  void PaintRedOverGrey(int width, int height) {
    ASSERT_EQ(io.AllocateMemory(&image, width, height, KO_PixelInterleaved, KO_CMYK, false), 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = image.pData + static_cast<size_t>(y) * image.bpl + 4 * static_cast<size_t>(x);
        const uint8_t red[4] = {0, 255, 255, 0};
        const uint8_t grey[4] = {0, 0, 0, 128};
        std::memcpy(p, y < height / 2 ? red : grey, 4);
      }
    }
  }
};

TEST_P(CmykJpegTest, ImageMagicksRedSquareReadsAsRedInk) {
  const fs::path path = dir / "red-cmyk.jpg";
  ASSERT_TRUE(magick::WriteCmykJpeg(path, 16, 16, "red"));
  ASSERT_EQ(LoadWith(path), 0) << LastError();
  ASSERT_EQ(image.colorOrder, KO_CMYK);
  ASSERT_EQ(image.width, 16u);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const uint8_t* p = Inks(x, y);
      ASSERT_LE(p[0], 3) << x << "," << y;
      ASSERT_GE(p[1], 252) << x << "," << y;
      ASSERT_GE(p[2], 252) << x << "," << y;
      ASSERT_LE(p[3], 3) << x << "," << y;
    }
  }
}

TEST_P(CmykJpegTest, WrittenInksShowRightInImageMagick) {
  PaintRedOverGrey(16, 16);
  const fs::path path = dir / "written.jpg";
  ASSERT_EQ(SaveWith(path), 0) << LastError();
  const std::vector<uint8_t> rgb = magick::DecodeRgb(path);
  ASSERT_EQ(rgb.size(), 16u * 16 * 3);
  for (size_t pixel = 0; pixel < 16 * 16; ++pixel) {
    const bool red = pixel / 16 < 8;
    const int expected[3] = {red ? 255 : 127, red ? 0 : 127, red ? 0 : 127};
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(rgb[pixel * 3 + c], expected[c], 4) << "pixel " << pixel << " channel " << c;
  }

  // Our own reader of the same path gives the inks back, not their negative.
  ASSERT_EQ(LoadWith(path), 0) << LastError();
  ASSERT_EQ(image.colorOrder, KO_CMYK);
  EXPECT_NEAR(Inks(3, 2)[1], 255, 3);
  EXPECT_NEAR(Inks(3, 12)[3], 128, 3);
  EXPECT_NEAR(Inks(3, 12)[1], 0, 3);
}

// A real Adobe CMYK file (another encoder's) shows, with its inks turned into RGB the plain way, the
// picture that ImageMagick shows and that its reference PNG holds.
TEST_P(CmykJpegTest, RealAdobeFileShowsAsImageMagickShowsIt) {
  const std::string folder = "usr/share/go-*/src/image/testdata/";
  const fs::path jpeg = testing_support::TestDataFile("golang-1.19-src", folder + "video-001.cmyk.jpeg");
  const fs::path png = testing_support::TestDataFile("golang-1.19-src", folder + "video-001.cmyk.png");
  ASSERT_FALSE(jpeg.empty() || png.empty()) << "golang-1.19-src is missing from the test-data cache";
  const std::vector<uint8_t> shown = magick::DecodeRgb(jpeg);
  const Picture reference = ReadPng(png, false);
  ASSERT_EQ(LoadWith(jpeg), 0) << LastError();
  ASSERT_EQ(image.colorOrder, KO_CMYK);
  ASSERT_EQ(static_cast<int>(image.width), reference.width);
  ASSERT_EQ(static_cast<int>(image.height), reference.height);
  const size_t samples = 3 * static_cast<size_t>(image.width) * image.height;
  ASSERT_EQ(shown.size(), samples);
  uint64_t fromMagick = 0;
  uint64_t fromReference = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = Inks(x, y);
      for (int c = 0; c < 3; ++c) {
        const int rgb = ((255 - p[c]) * (255 - p[3]) + 127) / 255;
        const size_t at = (static_cast<size_t>(y) * image.width + x) * 3 + c;
        fromMagick += static_cast<uint64_t>(std::abs(rgb - shown[at]));
        fromReference += static_cast<uint64_t>(std::abs(rgb - reference.pixels[at]));
      }
    }
  }
  // The pictures differ by rounding at most.
  EXPECT_LT(static_cast<double>(fromMagick) / static_cast<double>(samples), 1.0);
  EXPECT_LT(static_cast<double>(fromReference) / static_cast<double>(samples), 1.0);
}

// Only the Adobe marker tells that the samples are stored inverted: a CMYK file without one is taken
// as it stands.
TEST_P(CmykJpegTest, OnlyAnAdobeFileIsInverted) {
  for (const bool adobe : {true, false}) {
    SCOPED_TRACE(adobe ? "with Adobe marker" : "without Adobe marker");
    JpegFileFixture fixture;
    fixture.components = 4;
    fixture.inSpace = JCS_CMYK;
    fixture.writeAdobe = adobe;
    const std::string bytes = MakeJpeg(fixture);
    bool sawAdobe = !adobe;
    StoredSamples(bytes, nullptr, &sawAdobe);
    ASSERT_EQ(sawAdobe, adobe);
    ASSERT_EQ(LoadWith(WriteFile("made.jpg", bytes)), 0) << LastError();
    ASSERT_EQ(image.colorOrder, KO_CMYK);
    const std::vector<uint8_t> stored = Pattern(fixture.width, fixture.height, 4);
    EXPECT_LT(Compare(image, 4, adobe ? Inverted(stored) : stored).mean, 2.0);
  }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, CmykJpegTest, ::testing::Values(Codecs::kOwn, Codecs::kEngine),
                         [](const ::testing::TestParamInfo<Codecs>& info) {
                           return std::string(info.param == Codecs::kOwn ? "OwnCodecs" : "EngineCodecs");
                         });

}  // namespace
