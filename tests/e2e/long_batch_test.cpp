// A long batch (hundreds of images of mixed formats and sizes, some broken, resize on and off, the
// program's readers and the engine's codecs) must end with exit code 0 (in the sanitizer build the
// leak check at exit turns any leak into another exit code), with one result line per image and with
// flat memory: four passes over the images take no more memory than one.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/hostile_files.h"
#include "e2e/result_log.h"
#include "e2e/run_helpers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr int kPasses = 4;

struct BatchCase {
  const char* name;
  const char* resizeSection;  // the [Resize] lines of the parameter file
  bool engineCodecs;
};

class LongBatch : public ::testing::TestWithParam<BatchCase> {
 protected:
  // Sixty images: every format, sizes from 1 x 1 to 320 x 200, odd widths, alpha, progressive, and
  // a few broken files among them.
  std::vector<fs::path> WriteImages(const fs::path& folder) {
    std::vector<fs::path> files;
    auto add = [&](const std::string& name, const std::string& bytes) {
      testing_support::WriteFileBytes(folder / name, bytes);
      files.push_back(folder / name);
    };
    for (int i = 0; i < 12; ++i) {
      const int w = 1 + (i * 37) % 320, h = 1 + (i * 53) % 200;
      const std::string n = std::to_string(i);
      add("j" + n + ".jpg", hostile::ValidJpeg(w, h, i % 3 == 0));
      add("p" + n + ".png", hostile::ValidPng(w, h, i % 2 == 0));
      add("t" + n + ".tif", hostile::ValidTiff(w, h));
      add("k" + n + ".jpeg", hostile::ValidJpeg(h, w));
    }
    for (int i = 0; i < 4; ++i) {
      const std::string n = std::to_string(i);
      add("cut" + n + ".jpg", hostile::ValidJpeg(64, 48).substr(0, 100 + 80 * i));
      add("cut" + n + ".png", hostile::ValidPng(64, 48).substr(0, 60 + 30 * i));
      add("cut" + n + ".tif", hostile::ValidTiff(64, 48).substr(0, 200 * (i + 1)));
    }
    add("huge.jpg", hostile::JpegWithSize(60000, 60000));
    add("huge.png", hostile::PngWithSize(60000, 60000));
    add("garbage.tif", hostile::Garbage(4000, 7));
    return files;
  }

  e2e::Ended Run(const fs::path& dir, const std::vector<fs::path>& files, int passes, const std::string& listName) {
    {
      std::ofstream list(dir / listName, std::ios::binary);
      // Each pass saves under names of its own: a run never writes one file twice.
      for (int pass = 0; pass < passes; ++pass)
        for (const auto& file : files)
          list << file.string() << "|"
               << (file.parent_path() / ("pass" + std::to_string(pass) + "_" + file.filename().string())).string()
               << "\n";
    }
    std::vector<std::string> args = {"-p", (dir / "KoEnhance.ini").string(), "-l", (dir / listName).string(), "-s"};
    if (GetParam().engineCodecs) args.insert(args.begin(), "-x");
    e2e::Limits limits;
    // No quarantine of freed blocks in the sanitizer build, so that its memory stays as flat as the
    // program's; leaks are reported at exit and change the exit code.
    limits.environment = {"ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=0:abort_on_error=1"};
    return e2e::RunLimited(args, dir, limits);
  }
};

TEST_P(LongBatch, NoLeakAndFlatMemory) {
  TempDir dir;
  fs::create_directories(dir / "images");
  const auto files = WriteImages(dir / "images");
  {
    std::ofstream ini(dir / "KoEnhance.ini", std::ios::binary);
    ini << "[Resize]\r\n" << GetParam().resizeSection;
  }

  const e2e::Ended once = Run(dir.path(), files, 1, "once.lst");
  ASSERT_TRUE(once.Exited(0)) << "wait status " << once.waitStatus;
  const e2e::Ended many = Run(dir.path(), files, kPasses, "many.lst");
  ASSERT_TRUE(many.Exited(0)) << "wait status " << many.waitStatus;

  const auto lines = e2e::ReadResultLines(dir / "many.res");
  ASSERT_EQ(lines.size(), files.size() * kPasses);
  int loaded = 0;
  for (const auto& line : lines) loaded += line.status == 0;
  // 48 valid images; the four of 1 x 1 pixels get no output pixels at half size.
  EXPECT_GE(loaded, 44 * kPasses);
  // Freed buffers are reused from pass to pass: a few MiB of allocator slack, no growth per image.
  EXPECT_LE(many.peakMiB, once.peakMiB + 16)
      << "one pass " << once.peakMiB << " MiB, " << kPasses << " passes " << many.peakMiB << " MiB";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LongBatch,
    ::testing::Values(BatchCase{"ResizeOff", "ResizeOn=0\r\n", false},
                      BatchCase{"ResizeHalf", "ResizeOn=1\r\nResizeFactor=0.5\r\n", false},
                      BatchCase{"ResizeToSide", "ResizeOn=1\r\nResizeFacDetMode=1\r\nResizePixSize=37\r\n", false},
                      BatchCase{"EngineCodecsResizeDouble", "ResizeOn=1\r\nResizeFactor=2\r\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
