// The load and save dispatch: the extension rule, the status checks before a load, the reader and the
// writer by extension with the names the savers build, atomic saves, and the engine-codec paths.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/platform.h"
#include "driver/test_images.h"
#include "engine/engine_api.h"
#include "imagefile/image_record.h"
#include "imagefile/imgfile_io.h"
#include "support/png_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Tests ImgfileIO's choice of reader and writer, from the extension rule in GetImageFormat through
// loads, saves and the engine-codec variants. DispatchTest gives each test a temporary folder, an
// ImgfileIO set to RGB pixel-interleaved output, and an ImageRecord built on that ImgfileIO whose
// KoImage the tests load into and save from. The API takes UTF-16 names, so U and A convert test
// strings in and read results back out. Saves get an in-out char16_t buffer seeded with the
// requested name, and the tests compare it with the final name afterward. Tests check status
// codes, the exact lastError text, and that no ".tmp" file is left behind.
std::u16string U(const std::string& text) { return Utf8ToUtf16(text); }
// A reads up to the first zero unit, so it can read a fixed save buffer that the saver has
// rewritten in place.
std::string A(const char16_t* text) { return Utf16ToUtf8(text); }

// The cases pair 1 with .jpg/.JPEG, 2 with .tif/.tiff and 3 with .png in any letter case; every
// other outcome is 0. Only the part after the last separator counts, so "dir.x/a.png" still gives
// ".png".
TEST(GetImageFormatTest, ExtensionOfTheLastComponentWithAtMostFiveCharacters) {
  const struct {
    const char* name;
    const char* passed;  // the extension the caller passes in
    const char* extension;
    int format;
  } cases[] = {
      {"photo.jpg", "", ".jpg", 1},  {"photo.JPEG", "", ".JPEG", 1},
      {"scan.TIF", "", ".TIF", 2},   {"scan.tiff", "", ".tiff", 2},
      {"pic.Png", "", ".Png", 3},    {"photo.jpeg2", "", "", 0},  // six characters: no extension
      {"photo", "", "", 0},          {"photo.", "", ".", 0},
      {"photo.gif", "", ".gif", 0},  {"dir.v2/photo", "", "", 0},  // a '.' in a folder name is no extension
      {"C:\\a.b\\photo", "", "", 0}, {"dir.x/a.png", "", ".png", 3},
      {"photo", ".tif", ".tif", 2},  // no extension: the caller's stays
  };
  ImgfileIO io;
  for (const auto& c : cases) {
    // The extension buffer is in-out: it is seeded with the caller's value, and the last case
    // shows it is kept when the name has no extension.
    char16_t extension[kExtensionCapacity] = {};
    const std::u16string passed = U(c.passed);
    std::memcpy(extension, passed.c_str(), (passed.size() + 1) * sizeof(char16_t));
    // Starting at -1, outside every expected value, makes a call that never writes the format fail
    // every case.
    int format = -1;
    io.GetImageFormat(U(c.name).c_str(), extension, &format);
    EXPECT_EQ(A(extension), c.extension) << c.name;
    EXPECT_EQ(format, c.format) << c.name;
  }
}

class DispatchTest : public ::testing::Test {
 protected:
  // The constructor runs before each test body, so every load in these tests decodes into RGB
  // interleaved pixels.
  DispatchTest() { io_.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved); }

  std::u16string Path(const std::string& name) const { return U((dir_ / name).string()); }

  // Loads a fresh JPEG fixture into image_.
  void LoadFixture(int width = 40, int height = 24) {
    // A failed ASSERT here returns only from this helper, and the calling test goes on running.
    ASSERT_TRUE(test_images::WriteJpeg(dir_ / "fixture.jpg", width, height));
    ASSERT_EQ(io_.LoadImageFile(Path("fixture.jpg").c_str(), &image_), 0) << A(io_.lastError);
  }

  // The whole fileName is zeroed first so no bytes of a longer earlier name remain after the new
  // one. The name must be shorter than fileName to keep a terminator.
  void SetSourceName(const std::string& name) {
    std::memset(image_.fileName, 0, sizeof image_.fileName);
    std::memcpy(image_.fileName, name.data(), name.size());
  }

  // Scans the folder and its subfolders for any entry with ".tmp" in its name, which a save that
  // writes through a temporary file would leave behind if it did not clean up.
  bool NoTemporaryFiles() const {
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      if (entry.path().filename().string().find(".tmp") != std::string::npos) return false;
    return true;
  }

  TempDir dir_;
  ImgfileIO io_;
  // record_ must be declared after io_ because it is built from it, and members are initialized in
  // declaration order; image_ then binds to the record's KoImage.
  ImageRecord record_{io_};
  KoImage& image_ = *record_;
};

TEST_F(DispatchTest, MissingAndEmptyFilesFailBeforeTheRecordIsTouched) {
  // The pointer's identity is compared at the end to show that a failed load neither replaces nor
  // clears pData.
  auto* sentinel = static_cast<uint8_t*>(std::malloc(16));
  image_.pData = sentinel;
  image_.info.orientation = 3;

  const std::u16string missing = Path("missing.jpg");
  EXPECT_EQ(io_.LoadImageFile(missing.c_str(), &image_), kImgFileNotFound);
  EXPECT_EQ(A(io_.lastError), "Error opening image file " + A(missing.c_str()) + " (file not found) ");
  // fileName is filled in even though the load fails, so the name is stored before the file checks
  // run.
  EXPECT_STREQ(image_.fileName, A(missing.c_str()).c_str());

  WriteFileBytes(dir_ / "empty.png", "");
  const std::u16string empty = Path("empty.png");
  // The engine-codec loader runs the same checks before decoding: a zero-byte file is rejected
  // with its own status and message.
  EXPECT_EQ(io_.LoadImageFile_Engine(empty.c_str(), &image_), kImgFileEmpty);
  EXPECT_EQ(A(io_.lastError), "Error opening image file " + A(empty.c_str()) + " (filesize is 0 bytes) ");
  EXPECT_STREQ(image_.fileName, A(empty.c_str()).c_str());

  EXPECT_EQ(image_.pData, sentinel);
  EXPECT_EQ(image_.info.orientation, 3) << "metadata not reset";
}

TEST_F(DispatchTest, UnknownExtensionsAreReadAsJpeg) {
  // ".gif" gives format 0 in GetImageFormat, yet the load succeeds because format 0 falls through
  // to the JPEG reader.
  ASSERT_TRUE(test_images::WriteJpeg(dir_ / "photo.gif", 33, 17));
  const std::u16string name = Path("photo.gif");
  ASSERT_EQ(io_.LoadImageFile(name.c_str(), &image_), 0) << A(io_.lastError);
  EXPECT_EQ(image_.width, 33u);
  EXPECT_EQ(image_.height, 17u);
  EXPECT_EQ(image_.info.fileSize, fs::file_size(dir_ / "photo.gif"));
  EXPECT_STREQ(image_.fileName, A(name.c_str()).c_str());

  // A PNG under a JPEG name goes to the JPEG reader and fails there.
  ASSERT_TRUE(test_images::WritePng(dir_ / "fake.jpg", 8, 8));
  // Any failure status is negative, so the exact code of the JPEG reader's rejection is not
  // pinned.
  EXPECT_LT(io_.LoadImageFile(Path("fake.jpg").c_str(), &image_), 0);
  // The same file by its right extension goes to the PNG reader.
  fs::copy_file(dir_ / "fake.jpg", dir_ / "real.PNG");
  EXPECT_EQ(io_.LoadImageFile(Path("real.PNG").c_str(), &image_), 0) << A(io_.lastError);
  EXPECT_EQ(image_.width, 8u);
}

// Whether a source holds more pictures than the one that is loaded and saved goes by the file's content,
// whatever its name: the engine's decoder (-x) reads every kind under any name.
TEST_F(DispatchTest, WhetherASourceHoldsMoreImagesGoesByItsContent) {
  testing_support::TestPng picture;
  const std::string animated = testing_support::EncodeAnimatedPng({picture, true, {picture}});
  const std::string still = testing_support::EncodeTestPng(picture);
  // The TIFF and JPEG files are written without extensions and then copied under names that
  // contradict their content, so only the bytes can decide the result.
  ASSERT_TRUE(test_images::WriteTiff(dir_ / "pages", 8, 6, 3, 2));
  ASSERT_TRUE(test_images::WriteTiff(dir_ / "page", 8, 6, 3, 1));
  ASSERT_TRUE(test_images::WriteJpeg(dir_ / "photo", 8, 6));
  const struct {
    const char* name;
    std::string bytes;
    bool more;
  } cases[] = {
      {"animated.jpg", animated, true},
      {"pages.png", ReadFileBytes(dir_ / "pages"), true},
      {"still.tif", still, false},
      {"page.png", ReadFileBytes(dir_ / "page"), false},
      {"photo.png", ReadFileBytes(dir_ / "photo"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir_ / c.name, c.bytes);
    // A static call on a path alone: no record or ImgfileIO state is involved.
    EXPECT_EQ(ImgfileIO::SourceHoldsMoreImages(Path(c.name).c_str()), c.more);
  }
}

// The cases trace one rule. A known extension on the given name is kept (out2.PNG). Otherwise the
// source's extension is appended (out3.bmp with photo.jpg gives out3.bmp.jpg), and if that is not
// a writer's extension, ".tif" follows it (out8.xyz with a.raw gives out8.xyz.raw.tif).
TEST_F(DispatchTest, SaverCompletesTheNameAndChoosesTheWriter) {
  LoadFixture();
  enum Kind { Jpeg, Tiff, Png };
  const struct {
    const char* source;  // the source name stored in the record
    const char* name;    // the name handed to the saver
    const char* final;
    Kind kind;
  } cases[] = {
      {"C:/in/photo.jpg", "out1", "out1.jpg", Jpeg},
      {"C:/in/photo.jpg", "out2.PNG", "out2.PNG", Png},
      {"C:/in/photo.jpg", "out3.bmp", "out3.bmp.jpg", Jpeg},
      {"scan.jfif", "out4", "out4.jfif.tif", Tiff},
      {"noext", "out5", "out5.tif", Tiff},
      {"a.tiff", "out6", "out6.tiff", Tiff},
      {"a.png", "out7.bmp", "out7.bmp.png", Png},
      {"a.raw", "out8.xyz", "out8.xyz.raw.tif", Tiff},
      {"dir.v2/noext", "out9", "out9.tif", Tiff},  // the folder's '.' gives no extension
      {"photo.JPEG", "sub.d/out10", "sub.d/out10.JPEG", Jpeg},
  };
  // The saver does not create folders, as the "nowhere" case below shows, so sub.d must exist
  // first.
  fs::create_directories(dir_ / "sub.d");
  for (const auto& c : cases) {
    SetSourceName(c.source);
    char16_t buffer[kSaveNameCapacity] = {};
    const std::u16string name = Path(c.name);
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    ASSERT_EQ(io_.SaveImageFile(buffer, &image_), 0) << c.name << ": " << A(io_.lastError);
    EXPECT_EQ(A(buffer), A(Path(c.final).c_str())) << c.name;
    const fs::path written = dir_ / c.final;
    switch (c.kind) {
      case Jpeg:
        EXPECT_TRUE(test_images::ReadJpeg(written).valid) << c.final;
        break;
      case Tiff:
        EXPECT_TRUE(test_images::IsTiff(written)) << c.final;
        break;
      case Png:
        EXPECT_TRUE(test_images::IsPng(written)) << c.final;
        break;
    }
  }
  EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(DispatchTest, SavedFilesCarryTheProductMarker) {
  LoadFixture();
  // The freshly written fixture has no marker, so a 1 after reloading can only come from the save.
  EXPECT_EQ(image_.info.alreadyEnhanced, 0);
  for (const char* name : {"marked.jpg", "marked.tif", "marked.png"}) {
    char16_t buffer[kSaveNameCapacity] = {};
    const std::u16string path = Path(name);
    std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    ASSERT_EQ(io_.SaveImageFile(buffer, &image_), 0) << name << ": " << A(io_.lastError);
    // A fresh record for each reload makes the marker come from the file rather than from state
    // left in image_.
    ImageRecord reloaded(io_);
    ASSERT_EQ(io_.LoadImageFile(path.c_str(), reloaded.get()), 0) << name << ": " << A(io_.lastError);
    EXPECT_EQ(reloaded->info.alreadyEnhanced, 1) << name;
    EXPECT_EQ(reloaded->width, image_.width) << name;
  }
}

TEST_F(DispatchTest, FinalNameThatDoesNotFitTheBufferFailsTheSave) {
  LoadFixture();
  SetSourceName("photo.jpeg");
  // 255 units plus ".jpeg" would need 261 with the terminator.
  const std::u16string base = Path("");
  // base already ends in a separator, so padding with 'n' up to 255 units leaves the file part as
  // the run of 'n's.
  std::u16string name = base + std::u16string(255 - base.size(), u'n');
  char16_t buffer[kSaveNameCapacity] = {};
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  // The plain saver and the engine saver report the same overflow under different codes, and both
  // leave the buffer as given and create no file.
  EXPECT_EQ(io_.SaveImageFile(buffer, &image_), kImgDestOpenFailed);
  EXPECT_EQ(A(buffer), A(name.c_str())) << "buffer unchanged";
  EXPECT_EQ(A(io_.lastError).rfind("Error saving image file (name of 260 characters too long) ", 0), 0u)
      << A(io_.lastError);
  EXPECT_EQ(io_.SaveImageFile_Engine(buffer, &image_), kImgEngineCodecFailed);
  EXPECT_EQ(A(buffer), A(name.c_str()));
  EXPECT_FALSE(fs::exists(dir_ / (A(name.substr(base.size()).c_str()) + ".jpeg")));

  // A larger buffer takes the same name.
  char16_t large[1024] = {};
  std::memcpy(large, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  // The optional third argument is the buffer's capacity in units; 1024 holds the 261 needed.
  EXPECT_EQ(io_.SaveImageFile(large, &image_, std::size(large)), 0) << A(io_.lastError);
  EXPECT_EQ(A(large), A((name + u".jpeg").c_str()));
}

TEST_F(DispatchTest, FailedSaveLeavesTheDestinationAndNoPartialFile) {
  LoadFixture();
  // A destination that is a folder cannot be replaced; a destination in a missing folder cannot be made.
  fs::create_directories(dir_ / "taken.jpg");
  // The folder is given a file so the final check can show that its contents survived both saves.
  WriteFileBytes(dir_ / "taken.jpg" / "keep", "x");
  // The engine-codec saver names the file and the system's reason, as the program's writers do.
  const struct {
    const char* target;
    const char* reason;
  } cases[] = {{"taken.jpg", "Is a directory"}, {"nowhere/out.jpg", "No such file or directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    char16_t buffer[kSaveNameCapacity] = {};
    const std::u16string path = Path(c.target);
    std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    EXPECT_LT(io_.SaveImageFile(buffer, &image_), 0);
    // Clearing lastError makes the next check see only the engine saver's message, not the one
    // left by the plain saver.
    io_.lastError[0] = 0;
    EXPECT_EQ(io_.SaveImageFile_Engine(buffer, &image_), kImgEngineCodecFailed);
    EXPECT_EQ(A(io_.lastError), "Error saving image file " + (dir_ / c.target).string() + ": " + c.reason + " ");
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.jpg"));
  EXPECT_EQ(ReadFileBytes(dir_ / "taken.jpg" / "keep"), "x");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(DispatchTest, EngineCodecLoadReportsTheDecoderResult) {
  // A non-empty file passes the zero-size check and so reaches the decoder, unlike the empty file
  // above.
  WriteFileBytes(dir_ / "garbage.jpg", std::string(100, 'g'));
  const std::u16string name = Path("garbage.jpg");
  EXPECT_EQ(io_.LoadImageFile_Engine(name.c_str(), &image_), kImgEngineCodecFailed);
  const std::string message = A(io_.lastError);
  // The message opens with the decoder's negative code in parentheses; the rest is compared from
  // the first ')' so the code's value is not pinned.
  EXPECT_EQ(message.rfind("Error (-", 0), 0u) << message;
  // The decoder's own text says why.
  EXPECT_EQ(message.substr(message.find(')')),
            ") opening image file " + A(name.c_str()) + ": the data is no JPEG, TIFF, PNG or BMP file ");
  EXPECT_STREQ(image_.fileName, A(name.c_str()).c_str());
  EXPECT_EQ(io_.DecodeImageFile_Engine(Path("missing.jpg").c_str(), &image_), kImgEngineCodecFailed);
  // A file it cannot read reaches no decoder: no decoder text, not even the last one's.
  std::string text = "stale";
  EXPECT_EQ(io_.DecodeImageFile_Engine(Path("missing.jpg").c_str(), &image_, &text), kImgEngineCodecFailed);
  EXPECT_EQ(text, "");
}

TEST_F(DispatchTest, EngineCodecsRoundTripAndOpenTheFullName) {
  ASSERT_TRUE(test_images::WriteJpeg(dir_ / "e.jpg", 30, 20));
  // A name longer than the record's 1,023-byte copy still opens.
  fs::path folder = dir_.path();
  // Five components of 230 characters push the path past 1,100 units, beyond what fileName holds,
  // so success shows the loader opens the caller's full name.
  for (int i = 0; i < 5; ++i) folder /= std::string(230, static_cast<char>('k' + i));
  fs::create_directories(folder);
  fs::copy_file(dir_ / "e.jpg", folder / "e.jpg");
  const std::u16string longName = U((folder / "e.jpg").string());
  ASSERT_GT(longName.size(), 1100u);
  ASSERT_EQ(io_.LoadImageFile_Engine(longName.c_str(), &image_), 0) << A(io_.lastError);
  EXPECT_EQ(image_.width, 30u);
  // The copy has the same size as e.jpg, so either path serves for the expected size.
  EXPECT_EQ(image_.info.fileSize, fs::file_size(dir_ / "e.jpg"));

  // With a ".jpg" source, names without an extension get ".jpg", and the '.' in "d.v" is ignored.
  SetSourceName("e.jpg");
  const struct {
    const char* name;
    const char* final;
  } cases[] = {{"x1", "x1.jpg"}, {"x2.png", "x2.png"}, {"x3.TIFF", "x3.TIFF"}, {"d.v/x4", "d.v/x4.jpg"}};
  fs::create_directories(dir_ / "d.v");
  for (const auto& c : cases) {
    char16_t buffer[kSaveNameCapacity] = {};
    const std::u16string path = Path(c.name);
    std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    ASSERT_EQ(io_.SaveImageFile_Engine(buffer, &image_), 0) << c.name;
    EXPECT_EQ(A(buffer), A(Path(c.final).c_str()));
    EXPECT_GT(fs::file_size(dir_ / c.final), 0u);
  }
  EXPECT_TRUE(test_images::ReadJpeg(dir_ / "x1.jpg").valid);
  EXPECT_TRUE(test_images::IsPng(dir_ / "x2.png"));
  EXPECT_TRUE(test_images::IsTiff(dir_ / "x3.TIFF"));

  // Unknown extensions: ".tif" replaces the name's own, or is appended when it has none.
  SetSourceName("source.weird1");
  // Unlike the plain saver, which turned out3.bmp into out3.bmp.jpg, the engine saver swaps ".bmp"
  // for ".tif".
  for (const auto& [name, final] :
       {std::pair{"y1.bmp", "y1.tif"}, std::pair{"y2", "y2.tif"}, std::pair{"d.v/y3", "d.v/y3.tif"}}) {
    char16_t buffer[kSaveNameCapacity] = {};
    const std::u16string path = Path(name);
    std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    ASSERT_EQ(io_.SaveImageFile_Engine(buffer, &image_), 0) << name;
    EXPECT_EQ(A(buffer), A(Path(final).c_str()));
    EXPECT_TRUE(test_images::IsTiff(dir_ / final)) << final;
  }
}

TEST_F(DispatchTest, EngineCodecSaveThatCannotWriteFailsAndKeepsTheOldFile) {
  ASSERT_TRUE(test_images::WriteJpeg(dir_ / "e.jpg", 200, 150));
  ASSERT_EQ(io_.LoadImageFile_Engine(Path("e.jpg").c_str(), &image_), 0);
  WriteFileBytes(dir_ / "old.jpg", "old contents");

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
  // test process.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, so restoring the saved value afterward is allowed.
  rlimit limited = saved;
  limited.rlim_cur = 1000;  // the encoded image is larger: its write fails
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  char16_t buffer[kSaveNameCapacity] = {};
  const std::u16string path = Path("old.jpg");
  std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(char16_t));
  const int status = io_.SaveImageFile_Engine(buffer, &image_);
  // The limit and handler are restored right after the call and before any EXPECT, so gtest output
  // and later tests are not capped.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(status, kImgEngineCodecFailed);
  // The message carries the system's text for the failed write, as the other savers' messages do.
  EXPECT_EQ(A(io_.lastError), "Error saving image file " + (dir_ / "old.jpg").string() + ": File too large ");
  // The old contents survive, so the failed encode never replaced the destination.
  EXPECT_EQ(ReadFileBytes(dir_ / "old.jpg"), "old contents");
  EXPECT_TRUE(NoTemporaryFiles());
}

}  // namespace
