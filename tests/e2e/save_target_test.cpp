// Saves that would lose data are refused, image by image: without -i no save replaces its own source
// (whatever name or link reaches it), no file written earlier in the run is written again, and -i
// never replaces a TIFF that holds more images than the first one, or an animated PNG that holds more
// than its default image (one picture is all that is saved), nor a source that did not decode
// cleanly. Each refused image fails with -6 and says why, and the file it would have replaced keeps
// its bytes.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/test_images.h"
#include "e2e/result_log.h"
#include "imagefile/tiff_test_files.h"
#include "support/png_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::RunQuilmo;
using testing_support::TempDir;

const std::string kIsTheSource = "(it is the source image file, which only -i replaces), not saved. ";
const std::string kWrittenBefore = "(a file written earlier in this run), not saved. ";
const std::string kMorePages = "(the source holds more than one image, and only the first would be saved), not saved. ";

// Where the entropy-coded data of a JPEG's first scan begins.
size_t ScanDataStart(const std::string& jpeg) {
  const size_t sos = jpeg.find("\xFF\xDA");
  if (sos == std::string::npos || sos + 4 > jpeg.size()) return jpeg.size();
  return sos + 2 + (static_cast<uint8_t>(jpeg[sos + 2]) << 8 | static_cast<uint8_t>(jpeg[sos + 3]));
}

// An RGB TIFF of one JPEG-compressed strip, whose byte count is then cut to 60 %: libtiff hands the
// short strip to libjpeg, which fills in the missing rows (a warning, no error).
bool WriteJpegTiffWithCutStrip(const fs::path& path, int width, int height) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  const std::vector<uint8_t> rgb = test_images::Gradient(width, height);
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) == 1 &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) == 1 &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) == 1 && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1 &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) == 1 &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height)) == 1;
  for (int y = 0; ok && y < height; ++y)
    ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(&rgb[static_cast<size_t>(y) * width * 3]), y, 0) == 1;
  TIFFClose(tif);
  if (!ok) return false;
  // The little-endian file libtiff wrote: find StripByteCounts (279, one LONG) in the first directory.
  std::string bytes = ReadFileBytes(path);
  auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (bytes.compare(0, 2, "II") != 0) return false;
  const size_t ifd = u32(4);
  for (uint32_t i = 0; i < u16(ifd); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) != 279 || u16(entry + 2) != 4 || u32(entry + 4) != 1) continue;
    const uint32_t cut = u32(entry + 8) * 6 / 10;
    for (int b = 0; b < 4; ++b) bytes[entry + 8 + b] = static_cast<char>(cut >> (8 * b));
    testing_support::WriteFileBytes(path, bytes);
    return true;
  }
  return false;
}

// The JPEG with the revision of its JFIF APP0 segment (right after SOI) set to major.minor.
std::string WithJfifRevision(std::string jpeg, char major, char minor) {
  if (jpeg.compare(2, 2, "\xFF\xE0") != 0 || jpeg.compare(6, 5, std::string("JFIF\0", 5)) != 0) return {};
  jpeg[11] = major;
  jpeg[12] = minor;
  return jpeg;
}

// An RGB TIFF whose one JPEG-compressed strip is a whole JPEG stream (RGB samples, no JPEGTables) with a
// JFIF APP0 segment of revision 2.01: libjpeg decodes every row and warns only of the unknown revision,
// which libtiff hands on.
bool WriteJpegTiffWithJfif201Strip(const fs::path& path, int width, int height) {
  const std::vector<uint8_t> rgb = test_images::Gradient(width, height);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* strip = nullptr;
  unsigned long stripSize = 0;
  jpeg_mem_dest(&cinfo, &strip, &stripSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_RGB);  // every sampling factor 1, as libtiff expects for RGB
  cinfo.write_JFIF_header = TRUE;
  cinfo.JFIF_major_version = 2;
  cinfo.JFIF_minor_version = 1;
  cinfo.write_Adobe_marker = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(cinfo.next_scanline) * width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);

  TIFF* tif = TIFFOpen(path.c_str(), "w");
  bool ok = tif != nullptr && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) == 1 &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) == 1 &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) == 1 && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1 &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) == 1 &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height)) == 1 &&
            TIFFWriteRawStrip(tif, 0, strip, static_cast<tmsize_t>(stripSize)) == static_cast<tmsize_t>(stripSize);
  if (tif != nullptr) TIFFClose(tif);
  std::free(strip);
  return ok;
}

class SaveTarget : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return dir_ / name; }
  void Jpeg(const std::string& name, int width = 48, int height = 32) const {
    fs::create_directories(Path(name).parent_path());
    ASSERT_TRUE(test_images::WriteJpeg(Path(name), width, height));
  }
  // Runs quilmo in the test folder on the list `lines` with `options`; returns the result lines.
  std::vector<e2e::ResultLine> RunList(const std::vector<std::string>& lines, std::vector<std::string> options) const {
    {
      std::ofstream list(Path("job.lst"), std::ios::binary);
      for (const auto& line : lines) list << line << "\n";
    }
    options.insert(options.begin(), {"-p", "params.ini", "-l", "job.lst"});
    const auto result = RunQuilmo(options, dir_.path());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    bool complete = false;
    auto read = e2e::ReadResultLines(Path("job.res"), &complete);
    EXPECT_TRUE(complete);
    return read;
  }
  static std::string Refused(const std::string& target, const std::string& why) {
    return "Error saving image file " + target + " " + why;
  }

  TempDir dir_;
};

TEST_F(SaveTarget, WithoutSameNameNoSaveReplacesItsSource) {
  Jpeg("in/img.jpg");
  Jpeg("photo1.jpg");
  fs::create_symlink("photo1.jpg", Path("link.jpg"));
  fs::create_hard_link(Path("photo1.jpg"), Path("hard.jpg"));
  const std::string imgBytes = ReadFileBytes(Path("in/img.jpg"));
  const std::string photoBytes = ReadFileBytes(Path("photo1.jpg"));
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::string> options;
    std::string target;
  };
  const Case cases[] = {
      {"base folder is the source's folder", "in/img.jpg", {"-s", "-b", "in"}, "in/img.jpg"},
      {"base folder names that folder otherwise", "in/img.jpg", {"-s", "-b", "./in/"}, "./in/img.jpg"},
      {"destination is the source", "photo1.jpg|photo1.jpg", {"-s"}, "photo1.jpg"},
      {"destination is a symbolic link to the source", "photo1.jpg|link.jpg", {"-s"}, "link.jpg"},
      {"destination is a hard link of the source", "photo1.jpg|hard.jpg", {"-s"}, "hard.jpg"},
      {"destination reaches the source through its folder", "photo1.jpg|in/../photo1.jpg", {"-s"}, "in/../photo1.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lines = RunList({c.line}, c.options);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].status, -6);
    EXPECT_EQ(lines[0].output, c.target);
    EXPECT_EQ(lines[0].message, Refused(c.target, kIsTheSource));
    EXPECT_EQ(ReadFileBytes(Path("in/img.jpg")), imgBytes);
    EXPECT_EQ(ReadFileBytes(Path("photo1.jpg")), photoBytes);
    EXPECT_TRUE(fs::is_symlink(Path("link.jpg")));
    EXPECT_EQ(fs::hard_link_count(Path("photo1.jpg")), 2u);
  }
  // A refused save is no error image: the image was loaded and enhanced.
  const std::string log = testing_support::ReadUtf16File(Path("job.res"));
  EXPECT_NE(log.find("Number of error images     : 0\n"), std::string::npos) << log;
}

// A destination in a folder that does not exist: the save fails, and its line says which file and why,
// with the program's writers and with the engine's codecs.
TEST_F(SaveTarget, DestinationInAMissingFolderFailsWithTheReason) {
  Jpeg("photo.jpg");
  for (const bool engineCodecs : {false, true}) {
    SCOPED_TRACE(engineCodecs ? "-x" : "own codecs");
    std::vector<std::string> options = {"-s"};
    if (engineCodecs) options.push_back("-x");
    const auto lines = RunList({"photo.jpg|missing/out.jpg"}, options);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].output, "missing/out.jpg");
    const std::string expected = engineCodecs ? "Error saving image file missing/out.jpg: No such file or directory "
                                              : "Error in fopen when saving image missing/out.jpg. ";
    EXPECT_EQ(lines[0].status, engineCodecs ? -1 : -6);
    EXPECT_EQ(lines[0].message, expected);
    EXPECT_FALSE(fs::exists(Path("missing")));
  }
}

TEST_F(SaveTarget, ANameWrittenEarlierInTheRunIsNotWrittenAgain) {
  // Two folders hold img.01.jpg: under -b both map to out/img.jpg. The first is kept.
  Jpeg("a/img.01.jpg", 48, 32);
  Jpeg("b/img.01.jpg", 20, 30);
  fs::create_directories(Path("out"));
  for (int run = 0; run < 2; ++run) {  // a file of an earlier run is replaced as usual
    SCOPED_TRACE(run);
    const auto lines = RunList({"a/img.01.jpg", "b/img.01.jpg"}, {"-s", "-b", "out"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].status, 0);
    EXPECT_EQ(lines[0].output, "out/img.jpg");
    EXPECT_EQ(lines[1].status, -6);
    EXPECT_EQ(lines[1].output, "out/img.jpg");
    EXPECT_EQ(lines[1].message, Refused("out/img.jpg", kWrittenBefore));
    const auto kept = test_images::ReadJpeg(Path("out/img.jpg"));
    ASSERT_TRUE(kept.valid);
    EXPECT_EQ(kept.width, 48);
    EXPECT_EQ(kept.height, 32);
  }

  // Destinations after '|' that meet, and one source listed twice under -i.
  Jpeg("first.jpg", 40, 24);
  Jpeg("second.jpg", 16, 16);
  auto lines = RunList({"first.jpg|both.png", "second.jpg|both.png"}, {"-s"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, 0);
  EXPECT_EQ(lines[1].status, -6);
  EXPECT_EQ(lines[1].message, Refused("both.png", kWrittenBefore));
  EXPECT_TRUE(test_images::IsPng(Path("both.png")));

  lines = RunList({"first.jpg", "first.jpg"}, {"-i"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, 0);
  EXPECT_EQ(lines[1].status, -6);
  EXPECT_EQ(lines[1].message, Refused("first.jpg", kWrittenBefore));
}

// A gradient PNG picture of `width` x `height` pixels.
testing_support::TestPng GradientPicture(int width, int height) {
  testing_support::TestPng picture;
  picture.width = static_cast<uint32_t>(width);
  picture.height = static_cast<uint32_t>(height);
  picture.samples = test_images::Gradient(width, height);
  return picture;
}

// Whether a saved file holds one picture, and of what size: a TIFF of one directory, or a PNG without
// the chunks of an animation.
struct SavedPicture {
  bool one = false;
  uint32_t width = 0, height = 0;
};
SavedPicture SavedPictureOf(const fs::path& path) {
  if (test_images::IsTiff(path)) {
    const auto tiff = tiff_test::ReadTiff(path);
    return {tiff.directories == 1, tiff.width, tiff.height};
  }
  const std::string bytes = ReadFileBytes(path);
  const auto png = testing_support::ReadStoredPng(bytes);
  bool still = png.read;
  for (const char* type : {"acTL", "fcTL", "fdAT"})
    still = still && testing_support::WithoutChunks(bytes, type) == bytes;
  return {still, png.width, png.height};
}

// Sources of more than one image (a TIFF's pages, an animated PNG's frames) and of one: -i replaces
// only the latter, with one picture; saved under another name, each source gives its first picture
// (an animated PNG its default image) and stays whole.
class MultiImageSource : public SaveTarget, public ::testing::WithParamInterface<bool> {};

TEST_P(MultiImageSource, SameNameNeverReplacesItWithItsFirstImage) {
  std::vector<std::string> codecs;
  if (GetParam()) codecs.push_back("-x");
  ASSERT_TRUE(test_images::WriteTiff(Path("pages.tif"), 40, 30, 3, 2));
  ASSERT_TRUE(test_images::WriteTiff(Path("single.tif"), 40, 30, 3, 1));
  ASSERT_EQ(tiff_test::ReadTiff(Path("pages.tif")).directories, 2u);
  const testing_support::TestPng picture = GradientPicture(40, 30);
  const testing_support::TestPng frame = GradientPicture(24, 16);
  using testing_support::EncodeAnimatedPng;
  testing_support::WriteFileBytes(Path("anim.png"), EncodeAnimatedPng({picture, true, {frame}}));
  testing_support::WriteFileBytes(Path("beside.png"), EncodeAnimatedPng({picture, false, {frame}}));
  testing_support::WriteFileBytes(Path("one_frame.png"), EncodeAnimatedPng({picture, true, {}}));
  testing_support::WriteFileBytes(Path("still.png"), testing_support::EncodeTestPng(picture));
  const struct {
    const char* name;
    bool more;
  } cases[] = {
      {"pages.tif", true},       // two pages
      {"single.tif", false},     // one page
      {"anim.png", true},        // two frames, the default image the first
      {"beside.png", true},      // a one-frame animation beside the default image
      {"one_frame.png", false},  // a one-frame animation, the default image its frame
      {"still.png", false},      // no animation
  };
  std::vector<std::string> list;
  std::vector<std::string> sources;
  for (const auto& c : cases) {
    list.push_back(c.name);
    sources.push_back(ReadFileBytes(Path(c.name)));
  }

  std::vector<std::string> options = codecs;
  options.push_back("-i");
  auto lines = RunList(list, options);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines[i].output, c.name);
    if (c.more) {
      EXPECT_EQ(lines[i].status, -6);
      EXPECT_EQ(lines[i].message, Refused(c.name, kMorePages));
      EXPECT_EQ(ReadFileBytes(Path(c.name)), sources[i]);
    } else {  // a single image is replaced as -i asks
      EXPECT_EQ(lines[i].status, 0) << lines[i].message;
      EXPECT_NE(ReadFileBytes(Path(c.name)), sources[i]);
      EXPECT_TRUE(SavedPictureOf(Path(c.name)).one);
    }
  }

  // Saved under another name, the first image is all the copy holds, and a source of more stays whole.
  options = codecs;
  options.push_back("-s");
  lines = RunList(list, options);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path name(c.name);
    const std::string copyName = name.stem().string() + "_quilmo" + name.extension().string();
    EXPECT_EQ(lines[i].status, 0) << lines[i].message;
    EXPECT_EQ(lines[i].output, copyName);
    const SavedPicture copy = SavedPictureOf(Path(copyName));
    EXPECT_TRUE(copy.one);
    EXPECT_EQ(copy.width, 40u);
    EXPECT_EQ(copy.height, 30u);
    if (c.more) {
      EXPECT_EQ(ReadFileBytes(Path(c.name)), sources[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, MultiImageSource, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EngineCodecs" : "ProgramReaders"; });

// A source whose data ended early or was corrupt loads (status 0, the rows as the library fills them),
// and its result line says so; saved under another name it is saved, but -i never writes it over the
// source, which keeps its bytes. Sources whose pixels are all there (a clean JPEG, a PNG that lacks
// only its closing IEND chunk, JPEG data whose only flaw is an unknown JFIF revision, which libjpeg
// warns of) are replaced as -i asks; a cut file with that revision says only what was lost.
class DamagedSource : public SaveTarget, public ::testing::WithParamInterface<bool> {};

TEST_P(DamagedSource, LoadsSayingSoAndSameNameNeverReplacesIt) {
  const bool engineCodecs = GetParam();
  std::vector<std::string> codecs;
  if (engineCodecs) codecs.push_back("-x");

  ASSERT_TRUE(test_images::WriteJpeg(Path("clean.jpg"), 160, 120));
  const std::string jpeg = ReadFileBytes(Path("clean.jpg"));
  const size_t scan = ScanDataStart(jpeg);
  ASSERT_LT(scan + 200, jpeg.size());
  testing_support::WriteFileBytes(Path("cut.jpg"), jpeg.substr(0, (scan + jpeg.size()) / 2));
  std::string marked = jpeg;  // a restart marker in a file that defines none: the scan breaks off there
  size_t middle = (scan + jpeg.size()) / 2;
  while (marked[middle - 1] == '\xFF') ++middle;
  marked.replace(middle, 2, "\xFF\xD5");
  testing_support::WriteFileBytes(Path("corrupt.jpg"), marked);
  ASSERT_TRUE(WriteJpegTiffWithCutStrip(Path("strip.tif"), 96, 64));
  const std::string jfif201 = WithJfifRevision(jpeg, 2, 1);
  ASSERT_FALSE(jfif201.empty());
  testing_support::WriteFileBytes(Path("jfif201.jpg"), jfif201);
  testing_support::WriteFileBytes(Path("jfif201_cut.jpg"), jfif201.substr(0, (scan + jpeg.size()) / 2));
  ASSERT_TRUE(WriteJpegTiffWithJfif201Strip(Path("jfif201_strip.tif"), 96, 64));
  ASSERT_TRUE(test_images::WritePng(Path("noend.png"), 40, 30));
  std::string png = ReadFileBytes(Path("noend.png"));
  ASSERT_EQ(png.substr(png.size() - 8, 4), "IEND");
  png.resize(png.size() - 12);
  testing_support::WriteFileBytes(Path("noend.png"), png);

  struct Case {
    std::string name;
    std::string damage;  // the start of the damage text (the library's first warning); empty when clean
  };
  const std::string jpegCodec = engineCodecs ? "JPEG: " : "";
  const std::string tiffCodec = engineCodecs ? "TIFF: " : "";
  const Case cases[] = {
      {"cut.jpg", jpegCodec + "Premature end of JPEG file"},
      {"corrupt.jpg", jpegCodec + "Corrupt JPEG data: "},
      {"strip.tif", tiffCodec + "Premature end of JPEG file"},
      {"jfif201_cut.jpg", jpegCodec + "Premature end of JPEG file"},
      {"clean.jpg", ""},
      {"noend.png", ""},
      {"jfif201.jpg", ""},
      {"jfif201_strip.tif", ""},
  };
  std::vector<std::string> names;
  std::vector<std::string> before;
  for (const Case& c : cases) {
    names.push_back(c.name);
    before.push_back(ReadFileBytes(Path(c.name)));
  }

  std::vector<std::string> options = codecs;
  options.push_back("-s");
  auto lines = RunList(names, options);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name + " -s");
    EXPECT_EQ(lines[i].status, 0) << lines[i].message;
    EXPECT_TRUE(fs::exists(Path(fs::path(c.name).stem().string() + "_quilmo" + fs::path(c.name).extension().string())));
    if (c.damage.empty()) {
      EXPECT_EQ(lines[i].message, "");
      continue;
    }
    const std::string note = "Image file " + c.name + " did not decode cleanly: it ended early or holds corrupt data (";
    EXPECT_EQ(lines[i].message.rfind(note + c.damage, 0), 0u) << lines[i].message;
    EXPECT_EQ(lines[i].message.substr(lines[i].message.size() - 3), "). ") << lines[i].message;
  }
  // The unknown revision is neither shown nor counted beside the damage: the cut file with it says
  // exactly what the same cut says without it.
  const auto damageOf = [&](const std::string& name) {
    const size_t i = std::find(names.begin(), names.end(), name) - names.begin();
    return i < lines.size() ? lines[i].message.substr(lines[i].message.find('(')) : std::string();
  };
  EXPECT_EQ(damageOf("jfif201_cut.jpg"), damageOf("cut.jpg"));

  options = codecs;
  options.push_back("-i");
  lines = RunList(names, options);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name + " -i");
    if (c.damage.empty()) {
      EXPECT_EQ(lines[i].status, 0) << lines[i].message;
      EXPECT_EQ(lines[i].message, "");
      EXPECT_NE(ReadFileBytes(Path(c.name)), before[i]);
      continue;
    }
    EXPECT_EQ(lines[i].status, -6);
    EXPECT_EQ(lines[i].output, c.name);
    const std::string refused = Refused(c.name, "(the source ended early or holds corrupt data: ");
    EXPECT_EQ(lines[i].message.rfind(refused + c.damage, 0), 0u) << lines[i].message;
    const std::string end = "), not saved. ";
    EXPECT_EQ(lines[i].message.substr(lines[i].message.size() - end.size()), end) << lines[i].message;
    EXPECT_EQ(ReadFileBytes(Path(c.name)), before[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, DamagedSource, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EngineCodecs" : "ProgramReaders"; });

}  // namespace
