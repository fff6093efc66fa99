// Every hostile file through the program's loaders, in this process: no crash, no sanitizer report,
// a negative status with a terminated message, and huge declared sizes refused with -8 before any
// pixel memory is taken (checked in a child process by its peak memory).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>

#include "common/platform.h"
#include "e2e/hostile_files.h"
#include "e2e/load_helpers.h"
#include "engine/engine_api.h"
#include "imagefile/imgfile_io.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::ChildLoad;
using e2e::Load;
using e2e::Loaded;
using e2e::LoadInChild;
using testing_support::TempDir;

class HostileLoad : public ::testing::TestWithParam<bool> {};

TEST_P(HostileLoad, EveryBrokenFileFailsCleanly) {
  const bool engineCodecs = GetParam();
  TempDir dir;
  const auto files = hostile::WriteHostileSet(dir.path());
  ASSERT_GT(files.size(), 100u);
  ImgfileIO io;
  io.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved);
  for (const auto& file : files) {
    SCOPED_TRACE(file.path.filename().string() + ": " + file.why);
    const Loaded loaded = Load(io, file.path, engineCodecs);
    EXPECT_LT(std::char_traits<char16_t>::length(io.lastError), static_cast<size_t>(kMessageCapacity));
    if (!file.mayLoad && !(engineCodecs && file.wrongExtension)) {
      EXPECT_LT(loaded.status, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, HostileLoad, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EngineCodecs" : "ProgramReaders"; });

struct HugeCase {
  const char* name;
  std::string (*make)();
  // -8 from the allocator's refusal; the PNG reader reports every refused allocation as its own
  // read failure (-15), and libpng refuses sides above a million itself.
  int status = kImgMemory;
};

class HugeDimensions : public ::testing::TestWithParam<HugeCase> {};

TEST_P(HugeDimensions, RefusedWithMinus8BeforeAllocation) {
  TempDir dir;
  const fs::path path = dir / GetParam().name;
  testing_support::WriteFileBytes(path, GetParam().make());
  // The child's peak includes the test program itself (and the sanitizer's shadow memory in the
  // sanitizer build); a taken pixel buffer of these sizes would be gigabytes.
  constexpr long kBoundMiB = 600;
  const ChildLoad own = LoadInChild(path, false);
  EXPECT_EQ(own.status, GetParam().status);
  EXPECT_LT(own.peakMiB, kBoundMiB);
  const ChildLoad engine = LoadInChild(path, true);
  EXPECT_LT(engine.status, 0);
  EXPECT_GT(engine.status, -100);
  EXPECT_LT(engine.peakMiB, kBoundMiB);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HugeDimensions,
    ::testing::Values(HugeCase{"huge.jpg", [] { return hostile::JpegWithSize(60000, 60000); }},
                      HugeCase{"huge_progressive.jpg", [] { return hostile::JpegWithSize(65500, 65500, true); }},
                      HugeCase{"huge_tall.jpg", [] { return hostile::JpegWithSize(20000, 65500); }},
                      HugeCase{"huge.png", [] { return hostile::PngWithSize(60000, 60000); }, kImgPngRead},
                      HugeCase{"huge_tall.png", [] { return hostile::PngWithSize(16, 60000000); }, kImgPngRead},
                      HugeCase{"huge_square.png", [] { return hostile::PngWithSize(999999, 999999); }, kImgPngRead},
                      HugeCase{"huge.tif", [] { return hostile::TiffWithSize(60000, 60000); }},
                      HugeCase{"huge_wide.tif", [] { return hostile::TiffWithSize(4000000, 100); }}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (c == '.') c = '_';
      return name;
    });

}  // namespace
