// The JPEG reader: real files of every kind against their reference decodes, density, ICC profiles,
// colour orders, and every failure with its status and text.

#include <cctype>
#include <cstring>

#include "common/jpeg_conventions.h"
#include "imagefile/exif_test_builder.h"
#include "jpeg_test_support.h"

namespace {

using namespace jpeg_test;
using testing_support::TestDataFile;

const char* const kGoPackage = "golang-1.19-src";
const std::string kGoImages = "usr/share/go-*/src/image/testdata/";
const char* const kSkimage = "python3-skimage";
const std::string kSkimageData = "usr/lib/python3/dist-packages/skimage/data/";

class JpegReaderTest : public JpegFixture {};

// Real files of other encoders, decoded against the reference PNG that comes with them. The
// tolerance allows for the encoders' different rounding and for quality 50.
struct RealFileCase {
  const char* jpeg;
  const char* png;
  int colorOrder;
  double meanTolerance;
};

class JpegReaderRealFileTest : public JpegFixture, public ::testing::WithParamInterface<RealFileCase> {};

TEST_P(JpegReaderRealFileTest, DecodesLikeTheReference) {
  const RealFileCase& c = GetParam();
  const fs::path jpeg = TestDataFile(kGoPackage, kGoImages + c.jpeg);
  const fs::path png = TestDataFile(kGoPackage, kGoImages + c.png);
  ASSERT_FALSE(jpeg.empty() || png.empty());
  const bool grey = c.colorOrder == KO_Gray;
  const Picture reference = ReadPng(png, grey);
  ASSERT_FALSE(reference.pixels.empty());

  ASSERT_EQ(Load(jpeg), 0) << LastError();
  EXPECT_EQ(image.colorOrder, c.colorOrder);
  EXPECT_EQ(image.pixelLayout, KO_PixelInterleaved);
  EXPECT_EQ(image.info.FileFormat, KO_FormatJpeg);
  ASSERT_EQ(static_cast<int>(image.width), reference.width);
  ASSERT_EQ(static_cast<int>(image.height), reference.height);
  const Difference d = Compare(image, grey ? 1 : 3, reference.pixels);
  EXPECT_LT(d.mean, c.meanTolerance) << c.jpeg << " largest " << d.largest;
}

INSTANTIATE_TEST_SUITE_P(
    GoSet, JpegReaderRealFileTest,
    ::testing::Values(RealFileCase{"video-001.jpeg", "video-001.png", KO_RGB, 2.5},
                      RealFileCase{"video-001.progressive.jpeg", "video-001.png", KO_RGB, 2.5},
                      RealFileCase{"video-001.rgb.jpeg", "video-001.rgb.png", KO_RGB, 2.5},
                      RealFileCase{"video-001.221212.jpeg", "video-001.221212.png", KO_RGB, 2.5},
                      RealFileCase{"video-001.q50.410.jpeg", "video-001.png", KO_RGB, 8.0},
                      RealFileCase{"video-001.q50.411.progressive.jpeg", "video-001.png", KO_RGB, 8.0},
                      RealFileCase{"video-001.q50.420.jpeg", "video-001.png", KO_RGB, 8.0},
                      RealFileCase{"video-001.q50.422.progressive.jpeg", "video-001.png", KO_RGB, 8.0},
                      RealFileCase{"video-001.q50.440.jpeg", "video-001.png", KO_RGB, 8.0},
                      RealFileCase{"video-001.q50.444.progressive.jpeg", "video-001.png", KO_RGB, 8.0},
                      RealFileCase{"video-001.separate.dc.progression.progressive.jpeg", "video-001.png", KO_RGB, 2.5},
                      RealFileCase{"video-005.gray.jpeg", "video-005.gray.png", KO_Gray, 1.5},
                      RealFileCase{"video-005.gray.q50.2x2.progressive.jpeg", "video-005.gray.png", KO_Gray, 6.0}),
    [](const ::testing::TestParamInfo<RealFileCase>& info) {
      std::string name = info.param.jpeg;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// A file that ends inside its image data loads: the library's warning is swallowed and the missing
// rows are as the library fills them.
TEST_F(JpegReaderTest, FileEndingInsideTheImageDataLoads) {
  const fs::path path = TestDataFile(kGoPackage, kGoImages + "video-001.progressive.truncated.jpeg");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(Load(path), 0) << LastError();
  EXPECT_EQ(image.width, 150u);
}

// A file whose scan data ends early or is corrupt loads with status 0 and its whole size, the rows
// as libjpeg fills them; the reader keeps libjpeg's first warning as the damage, and the load
// dispatch puts the note into lastError. A clean load after it has no damage.
TEST_F(JpegReaderTest, DamagedScanDataLoadsAndSaysSo) {
  struct DamageCase {
    const char* name;
    bool progressive;
    bool cut;            // cut in the middle of the scan data, else a restart marker put there
    std::string damage;  // loadDamage begins with it; empty for none
  };
  const DamageCase cases[] = {
      {"baseline cut", false, true, "Premature end of JPEG file"},
      {"progressive cut", true, true, "Premature end of JPEG file"},
      {"baseline with a marker in its scan", false, false, "Corrupt JPEG data: "},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    JpegFileFixture fixture;
    fixture.width = 160;
    fixture.height = 120;
    fixture.progressive = c.progressive;
    std::string bytes = MakeJpeg(fixture);
    const size_t sos = bytes.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    size_t middle = (sos + bytes.size()) / 2;
    if (c.cut) {
      bytes.resize(middle);
    } else {
      while (bytes[middle - 1] == '\xFF') ++middle;
      bytes.replace(middle, 2, "\xFF\xD5");  // a restart marker in a file that defines no restarts
    }
    const fs::path path = WriteFile("damaged.jpg", bytes);
    ASSERT_EQ(Load(path), kImgOk) << LastError();
    EXPECT_EQ(image.width, 160u);
    EXPECT_EQ(image.height, 120u);
    EXPECT_EQ(io.loadDamage.rfind(c.damage, 0), 0u) << io.loadDamage;

    io.lastError[0] = 0;
    ASSERT_EQ(io.LoadImageFile(Wide(path).c_str(), &image), kImgOk);
    EXPECT_EQ(LastError(), "Image file " + path.string() +
                               " did not decode cleanly: it ended early or holds corrupt data (" + io.loadDamage +
                               "). ");

    const fs::path clean = WriteFile("clean.jpg", MakeJpeg(fixture));
    io.lastError[0] = 0;
    ASSERT_EQ(io.LoadImageFile(Wide(clean).c_str(), &image), kImgOk);
    EXPECT_EQ(io.loadDamage, "");
    EXPECT_EQ(LastError(), "");
  }
}

// A file that ends inside its header (here in a Huffman table) is a failed read with the library's text.
TEST_F(JpegReaderTest, FileEndingInsideTheHeaderFails) {
  const fs::path path = TestDataFile(kSkimage, kSkimageData + "truncated.jpg");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(Load(path), kImgJpegRead);
  EXPECT_EQ(LastError(),
            "Error in LoadImageFile_IJG while loading image " + path.string() + " (Bogus Huffman table definition).");
}

TEST_F(JpegReaderTest, EmbeddedProfileOfARealFile) {
  const fs::path path = TestDataFile(kSkimage, kSkimageData + "rocket.jpg");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(Load(path), 0) << LastError();
  ASSERT_NE(image.info.pInIccProfileData, nullptr);
  ASSERT_GT(image.info.inIccProfileDataSize, 128);
  const uint8_t* icc = image.info.pInIccProfileData;
  const uint32_t declared = (uint32_t{icc[0]} << 24) | (icc[1] << 16) | (icc[2] << 8) | icc[3];
  EXPECT_EQ(declared, static_cast<uint32_t>(image.info.inIccProfileDataSize));
  EXPECT_EQ(std::memcmp(icc + 36, "acsp", 4), 0);
  EXPECT_EQ(std::memcmp(icc + 16, "RGB ", 4), 0);
}

// A profile of several APP2 chunks is joined; a set with a chunk missing gives no profile.
TEST_F(JpegReaderTest, ProfileSplitOverChunks) {
  std::string profile(150000, '\0');
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<char>(i * 7 + i / 251);
  JpegFileFixture fixture;
  fixture.iccProfile = profile;
  ASSERT_EQ(Load(WriteFile("chunks.jpg", MakeJpeg(fixture))), 0) << LastError();
  ASSERT_EQ(image.info.inIccProfileDataSize, static_cast<int32_t>(profile.size()));
  EXPECT_EQ(std::memcmp(image.info.pInIccProfileData, profile.data(), profile.size()), 0);

  // Chunks 1 and 3 of 3.
  JpegFileFixture broken;
  for (int chunk : {1, 3}) {
    std::string data = std::string("ICC_PROFILE", 12) + static_cast<char>(chunk) + '\3' + std::string(100, 'x');
    broken.markers.push_back({JPEG_APP0 + 2, data});
  }
  ASSERT_EQ(Load(WriteFile("broken.jpg", MakeJpeg(broken))), 0) << LastError();
  EXPECT_EQ(image.info.pInIccProfileData, nullptr);
  EXPECT_EQ(image.info.inIccProfileDataSize, 0);
}

// A CMYK file with a CMYK profile, both written by libjpeg itself (which adds its Adobe marker): four
// samples, inverted back to plain inks, and the profile whole.
TEST_F(JpegReaderTest, CmykFileWithProfile) {
  const fs::path icc = TestDataFile("libgs-common", "usr/share/color/icc/ghostscript/default_cmyk.icc");
  ASSERT_FALSE(icc.empty());
  JpegFileFixture fixture;
  fixture.components = 4;
  fixture.inSpace = JCS_CMYK;
  fixture.width = 40;
  fixture.height = 30;
  fixture.iccProfile = testing_support::ReadFileBytes(icc);
  ASSERT_GT(fixture.iccProfile.size(), 65519u);  // more than one APP2 chunk
  ASSERT_EQ(Load(WriteFile("cmyk-profile.jpg", MakeJpeg(fixture))), 0) << LastError();
  EXPECT_EQ(image.colorOrder, KO_CMYK);
  EXPECT_LT(Compare(image, 4, Inverted(Pattern(40, 30, 4))).mean, 2.0);
  ASSERT_EQ(image.info.inIccProfileDataSize, static_cast<int32_t>(fixture.iccProfile.size()));
  EXPECT_EQ(std::memcmp(image.info.pInIccProfileData, fixture.iccProfile.data(), fixture.iccProfile.size()), 0);
}

struct DensityCase {
  int unit;
  int x;
  int y;
  int32_t expectedUnit;
  float expectedX;
  float expectedY;
};

class JpegReaderDensityTest : public JpegFixture, public ::testing::WithParamInterface<DensityCase> {};

TEST_P(JpegReaderDensityTest, JfifDensityBecomesTheResolution) {
  const DensityCase& c = GetParam();
  JpegFileFixture fixture;
  fixture.densityUnit = c.unit;
  fixture.xDensity = c.x;
  fixture.yDensity = c.y;
  ASSERT_EQ(Load(WriteFile("density.jpg", MakeJpeg(fixture))), 0) << LastError();
  EXPECT_EQ(image.info.ResolutionUnit, c.expectedUnit);
  EXPECT_FLOAT_EQ(image.info.ResolutionX, c.expectedX);
  EXPECT_FLOAT_EQ(image.info.ResolutionY, c.expectedY);
}

INSTANTIATE_TEST_SUITE_P(Units, JpegReaderDensityTest,
                         ::testing::Values(DensityCase{1, 300, 300, 1, 300.0f, 300.0f},
                                           DensityCase{2, 118, 59, 2, 118.0f, 59.0f},
                                           DensityCase{1, 65535, 1, 1, 65535.0f, 1.0f},
                                           // aspect ratio only: the reset values stay
                                           DensityCase{0, 2, 1, kResolutionUndefined, 0.0f, 0.0f}));

TEST_F(JpegReaderTest, GreyRowsStartEachLine) {
  JpegFileFixture fixture;
  fixture.components = 1;
  fixture.inSpace = JCS_GRAYSCALE;
  fixture.width = 37;
  fixture.height = 19;
  ASSERT_EQ(Load(WriteFile("grey.jpg", MakeJpeg(fixture))), 0) << LastError();
  EXPECT_EQ(image.colorOrder, KO_Gray);
  EXPECT_EQ(image.width, 37u);
  EXPECT_EQ(image.height, 19u);
  EXPECT_LT(Compare(image, 1, Pattern(37, 19, 1)).mean, 2.0);
}

TEST_F(JpegReaderTest, BgrObjectSwapsRedAndBlue) {
  JpegFileFixture fixture;
  fixture.pixels.assign(static_cast<size_t>(fixture.width) * fixture.height * 3, 0);
  for (size_t i = 0; i < fixture.pixels.size(); i += 3) fixture.pixels[i] = 250;  // pure red
  const fs::path path = WriteFile("red.jpg", MakeJpeg(fixture));
  ASSERT_EQ(Load(path), 0) << LastError();
  EXPECT_EQ(image.colorOrder, KO_RGB);
  EXPECT_GT(image.pData[0], 200);
  EXPECT_LT(image.pData[2], 40);

  io.SetColorOrderAndLayout(KO_BGR, KO_PixelInterleaved);
  ASSERT_EQ(Load(path), 0) << LastError();
  EXPECT_EQ(image.colorOrder, KO_BGR);
  EXPECT_LT(image.pData[0], 40);
  EXPECT_GT(image.pData[2], 200);
}

TEST_F(JpegReaderTest, MarkersAreSavedWholeInFileOrder) {
  JpegFileFixture fixture;
  const std::string big(65000, 'b');
  fixture.markers = {
      {JPEG_COM, "first comment"}, {JPEG_APP0 + 13, big}, {JPEG_APP0 + 15, "app15"}, {JPEG_COM, "second comment"}};
  ASSERT_EQ(Load(WriteFile("markers.jpg", MakeJpeg(fixture))), 0) << LastError();
  std::vector<Segment> saved;
  for (jpeg_saved_marker_ptr m = io.decompressor.marker_list; m != nullptr; m = m->next) {
    saved.push_back({m->marker, std::string(reinterpret_cast<const char*>(m->data), m->data_length)});
  }
  ASSERT_EQ(saved.size(), 5u);  // the library's JFIF APP0 first
  EXPECT_EQ(saved[0].code, JPEG_APP0);
  EXPECT_EQ(saved[1].data, "first comment");
  EXPECT_EQ(saved[2].data, big);
  EXPECT_EQ(saved[3].code, JPEG_APP0 + 15);
  EXPECT_EQ(saved[4].data, "second comment");
}

TEST_F(JpegReaderTest, TwoComponentsAreRefused) {
  JpegFileFixture fixture;
  fixture.components = 2;
  fixture.inSpace = JCS_UNKNOWN;
  fixture.markers = {{JPEG_COM, "kept"}};
  EXPECT_EQ(Load(WriteFile("two.jpg", MakeJpeg(fixture))), kImgJpegColorSpace);
  EXPECT_EQ(LastError(), "Unsupported color space 0 with 2 components.");
  EXPECT_EQ(image.width, 0u);
  EXPECT_EQ(image.height, 0u);
  // The object keeps the file's markers.
  ASSERT_NE(io.decompressor.marker_list, nullptr);
}

TEST_F(JpegReaderTest, MissingFile) {
  const fs::path path = dir / "missing.jpg";
  EXPECT_EQ(Load(path), kImgSourceOpenFailed);
  EXPECT_EQ(LastError(), "Error in fopen when loading image " + path.string() + ", error=2");
}

// A file that is no JPEG (another format, or any bytes) fails at the signature with -10 and a text
// that names it, whatever its name; the markers of the previous read stay.
TEST_F(JpegReaderTest, FileWithoutTheSignatureIsRefusedByName) {
  JpegFileFixture fixture;
  fixture.markers = {{JPEG_COM, "previous"}};
  const std::string jpeg = MakeJpeg(fixture);
  const std::string padding(40, '\0');
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"photo.jpg", "\x89PNG\r\n\x1a\n" + padding},
      {"photo.heic", std::string("\0\0\0\x18", 4) + "ftypheic" + padding},
      {"photo.webp", "RIFF\x24\0\0\0WEBPVP8 " + padding},
      {"photo.gif", "GIF89a" + padding},
      {"photo.bmp", "BM" + padding},
      {"notes", "plain text, long enough to be read"},
      {"soi-only.jpg", "\xFF\xD8" + padding},      // SOI without the next marker's 0xFF
      {"late.jpg", padding.substr(0, 16) + jpeg},  // a JPEG further in
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Load(WriteFile("previous.jpg", jpeg)), 0);
    const fs::path path = WriteFile(c.name, c.bytes);
    EXPECT_EQ(Load(path), kImgJpegStart);
    EXPECT_EQ(LastError(), "Error reading file: " + path.string() +
                               " is not a JPEG file (it does not start with the JPEG signature FF D8 FF) ");
    ASSERT_NE(io.decompressor.marker_list, nullptr);
    bool found = false;
    for (jpeg_saved_marker_ptr m = io.decompressor.marker_list; m != nullptr; m = m->next) {
      found |= m->marker == JPEG_COM && m->data_length == 8 && std::memcmp(m->data, "previous", 8) == 0;
    }
    EXPECT_TRUE(found);
  }
}

// Failures inside the library: caught, reported with the library's text, and the object holds no
// markers afterwards. Each case also checks that the next read works again.
struct BrokenCase {
  const char* name;
  std::string bytes;
  int status;
  const char* prefix;
};

TEST_F(JpegReaderTest, LibraryFailuresAreCaught) {
  JpegFileFixture fixture;
  const std::string good = MakeJpeg(fixture);
  // The header of the good file with the frame and scan cut away: the markers end without an image.
  const std::string tablesOnly = good.substr(0, 20) + "\xFF\xD9";
  const std::string badFrame = [&] {
    std::string bytes = good;
    const size_t sof = bytes.find("\xFF\xC0");
    bytes[sof + 5] = 0;  // height 0 ... and width 0
    bytes[sof + 6] = 0;
    bytes[sof + 7] = 0;
    bytes[sof + 8] = 0;
    return bytes;
  }();
  const std::vector<BrokenCase> cases = {
      {"short", std::string("\xFF\xD8\xFF\xE0\x00\x10", 6), kImgJpegRead,
       "Error in LoadImageFile_IJG while loading image "},
      {"no image", tablesOnly, kImgJpegRead, "Error in LoadImageFile_IJG while loading image "},
      {"empty frame", badFrame, kImgJpegRead, "Error in LoadImageFile_IJG while loading image "},
      {"garbage", std::string("\xFF\xD8\xFF", 3) + std::string(100, '\x01'), kImgJpegRead,
       "Error in LoadImageFile_IJG while loading image "},
  };
  const fs::path goodPath = WriteFile("good.jpg", good);
  for (const BrokenCase& c : cases) {
    const fs::path path = WriteFile(std::string(c.name) + ".jpg", c.bytes);
    EXPECT_EQ(Load(path), c.status) << c.name;
    const std::string text = LastError();
    EXPECT_TRUE(StartsWith(text, c.prefix + path.string() + " (")) << c.name << ": " << text;
    EXPECT_EQ(text.back(), '.') << c.name;
    EXPECT_GT(text.size(), std::string(c.prefix).size() + path.string().size() + 4) << "library text missing";
    EXPECT_EQ(io.decompressor.marker_list, nullptr) << c.name;
    ASSERT_EQ(Load(goodPath), 0) << c.name << ": " << LastError();
  }
}

// A file flooded with EXIF segments, each of hundreds of overlapping directories, loads with one
// bounded budget for the whole file: the camera values of its genuine segment are read, and the
// parser's entries and grown pool are let go when the load ends.
TEST_F(JpegReaderTest, FloodOfExifSegmentsLoadsWithinOneBudget) {
  exif_test::TiffBuilder b(false);
  JpegFileFixture fixture;
  fixture.markers = {{JPEG_APP0 + 1, b.Segment({exif_test::Ifd{{b.Short(0x0112, 6), b.Short(0x9209, 16)}}})}};
  const std::string hostile = exif_test::OverlappingIfdSegment(5000, 300);
  for (int i = 0; i < 100; ++i) fixture.markers.push_back({JPEG_APP0 + 1, hostile});
  ASSERT_EQ(Load(WriteFile("flood.jpg", MakeJpeg(fixture))), 0) << LastError();
  EXPECT_EQ(image.info.orientation, 6);
  EXPECT_EQ(image.info.flash, 16);
  int app1 = 0;
  for (jpeg_saved_marker_ptr m = io.decompressor.marker_list; m != nullptr; m = m->next)
    app1 += m->marker == JPEG_APP0 + 1;
  EXPECT_EQ(app1, 101);
  EXPECT_EQ(io.exifParser.pEntries, nullptr);
  int blocks = 0;
  for (const ExifEntryBlock* block = io.exifParser.firstBlock.pNext; block != nullptr; block = block->pNext) ++blocks;
  EXPECT_LE(blocks, static_cast<int>(ExifParser::kBlocksKeptByReset));
}

// A progressive file whose last scan repeats: up to kMaxJpegScans scans load, one more is refused,
// by the program's reader and by the engine's decoder alike.
TEST_F(JpegReaderTest, ScanLimitIsTheSameOnBothPaths) {
  JpegFileFixture fixture;
  fixture.progressive = true;
  const std::string base = MakeJpeg(fixture);
  int scans = 0;
  size_t lastScan = 0;
  for (size_t i = 0; i + 1 < base.size(); ++i) {
    if (base[i] == '\xFF' && base[i + 1] == '\xDA') {
      ++scans;
      lastScan = i;
    }
  }
  ASSERT_GT(scans, 1);
  ASSERT_EQ(base.substr(base.size() - 2), "\xFF\xD9");
  const std::string scan = base.substr(lastScan, base.size() - 2 - lastScan);
  // The repeated last scan is an inconsistent progression, which libjpeg decodes with a warning: the
  // file loads on both paths, as one that did not decode cleanly.
  struct ScanCase {
    int scans;
    int ownStatus;
    int engineStatus;
  };
  for (const ScanCase c :
       {ScanCase{kMaxJpegScans, kImgOk, KO_EngineDecodedDamaged}, ScanCase{kMaxJpegScans + 1, kImgJpegRead, -3}}) {
    SCOPED_TRACE(c.scans);
    std::string bytes = base.substr(0, base.size() - 2);
    for (int i = scans; i < c.scans; ++i) bytes += scan;
    bytes += "\xFF\xD9";
    const fs::path path = WriteFile("scans.jpg", bytes);
    EXPECT_EQ(Load(path), c.ownStatus) << LastError();
    if (c.ownStatus == kImgOk) {
      EXPECT_EQ(io.loadDamage.rfind("Inconsistent progression sequence", 0), 0u) << io.loadDamage;
    } else {
      EXPECT_EQ(LastError(), "Error in LoadImageFile_IJG while loading image " + path.string() + " (more than " +
                                 std::to_string(kMaxJpegScans) + " scans).");
    }
    ImageRecord decoded(io);
    EXPECT_EQ(EngineDecodeImageFile(decoded.get(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<uint32_t>(bytes.size())),
              c.engineStatus);
  }
}

// A long file name cannot overrun the message buffer.
TEST_F(JpegReaderTest, LongNameMessageIsCut) {
  const std::string name(250, 'n');
  fs::path path = dir.path();
  for (int i = 0; i < 6; ++i) path /= name;
  EXPECT_EQ(Load(path / "x.jpg"), kImgSourceOpenFailed);
  EXPECT_EQ(WideLength(io.lastError), static_cast<size_t>(kMessageCapacity - 1));
}

}  // namespace
