// Memory that runs out inside the engine fails that one image with an out-of-memory result; the batch
// goes on, and the next image (smaller or larger) is processed as if nothing had happened.
//
// AllocationFaultSweep runs the program on a small batch with the test copy of the engine
// (tests/support/allocation_faults.cpp), making each of the engine's allocations fail in turn, on
// both paths (the program's readers and writers, and the engine's codecs with -x), in place and
// resized. AddressSpaceLimits runs a batch like the one that once crashed (a 5120 x 2880, a 2560 x 1600
// and a small JPEG) under a sweep of address-space limits, as `ulimit -v` sets them, with the default
// thread count.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hostile_files.h"
#include "e2e/result_log.h"
#include "e2e/run_helpers.h"
#include "imagefile/jpeg_test_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

struct FaultCase {
  const char* name;
  const char* resizeSection;  // the [Resize] lines of the parameter file
  bool engineCodecs;
};

// A photograph-like texture (smooth shading with noise), so that the engine sees no graphics and runs
// its noise reduction and sharpening.
std::vector<uint8_t> NoisyPixels(int width, int height, int channels, uint32_t seed) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const int shade = c == 3 ? 200 : 40 + (x * 120) / width + (y * 60) / height + c * 15;
        pixels[(static_cast<size_t>(y) * width + x) * channels + c] =
            static_cast<uint8_t>(std::clamp(shade + static_cast<int>(seed >> 27) - 16, 0, 255));
      }
  return pixels;
}

std::string NoisyJpeg(int width, int height, bool progressive) {
  jpeg_test::JpegFileFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.pixels = NoisyPixels(width, height, 3, 99);
  fixture.quality = 75;  // libjpeg's default
  fixture.progressive = progressive;
  return jpeg_test::MakeJpeg(fixture);
}

std::string NoisyPng(int width, int height) {
  return hostile::PngOfPixels(width, height, NoisyPixels(width, height, 4, 7), true);
}

// The batch: each image smaller than the one before it or larger than all before it, so that a buffer
// the engine keeps from image to image is grown once and then reused (a buffer whose growth failed
// must not be taken for one of the old size), with alpha, a progressive file, a flat graphic and
// every format.
std::vector<fs::path> WriteBatch(const fs::path& folder) {
  fs::create_directories(folder);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.jpg", NoisyJpeg(24, 18, false)},
      {"b.png", NoisyPng(40, 30)},
      {"c.tif", hostile::ValidTiff(20, 12)},
      {"d.jpg", NoisyJpeg(16, 10, true)},
  };
  std::vector<fs::path> paths;
  for (const auto& [name, bytes] : files) {
    testing_support::WriteFileBytes(folder / name, bytes);
    paths.push_back(folder / name);
  }
  return paths;
}

void WriteList(const fs::path& list, const std::vector<fs::path>& files) {
  std::ofstream out(list, std::ios::binary);
  for (const auto& file : files) out << file.string() << "\n";
}

long ReadCount(const fs::path& file) {
  std::ifstream in(file);
  long count = -1;
  in >> count;
  return count;
}

// What a failed image may say: the engine's out-of-memory result, after a decode with -x ("Error (-5)
// ..."), after the enhancement (-105 with the engine's text), or a failed save with -x (-1, with the
// encoder's -5 or its text that memory ran out).
::testing::AssertionResult IsMemoryFailure(const e2e::ResultLine& line, bool engineCodecs) {
  if (line.status == -105 && line.message.find("out of memory") != std::string::npos)
    return ::testing::AssertionSuccess();
  const bool failedSave =
      line.message.find(" saving image file ") != std::string::npos &&
      (line.message.rfind("Error (-5)", 0) == 0 || line.message.find("out of memory") != std::string::npos);
  if (engineCodecs && line.status == -1 && (line.message.rfind("Error (-5) opening image file", 0) == 0 || failedSave))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "status " << line.status << " \"" << line.message << "\" for " << line.source;
}

class AllocationFaultSweep : public ::testing::TestWithParam<FaultCase> {};

TEST_P(AllocationFaultSweep, EveryImageGetsItsLineAndOnlyTheFailedOneFails) {
  TempDir dir;
  const auto files = WriteBatch(dir / "images");
  WriteList(dir / "batch.lst", files);
  {
    std::ofstream ini(dir / "KoEnhance.ini", std::ios::binary);
    // Noise reduction and both kinds of sharpening on, so that every pass of the engine allocates.
    ini << "[Config]\r\nNoiseRedMode=1\r\n[Gpars]\r\nnrstrength=1\r\nshpglobalstrength=0.5\r\n[Resize]\r\n"
        << GetParam().resizeSection;
  }
  std::vector<std::string> args = {"-p", (dir / "KoEnhance.ini").string(), "-l", (dir / "batch.lst").string(), "-s",
                                   "-b", (dir / "out").string() + "/"};
  if (GetParam().engineCodecs) args.insert(args.begin(), "-x");
  fs::create_directories(dir / "out");

  long counted = 0;
  int failedRuns = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 20000) << "the count of allocations does not settle";
    e2e::Limits limits;
    limits.environment = {"LD_LIBRARY_PATH=" QUILMO_FAULTS_ENGINE_DIR, "QUILMO_THREADS=2",
                          "QUILMO_FAIL_ALLOCATION=" + std::to_string(n),
                          "QUILMO_ALLOCATION_COUNT_FILE=" + (dir / "count").string()};
    fs::remove(dir / "count");
    fs::remove(dir / "batch.res");
    const e2e::Ended ended = e2e::RunLimited(args, dir.path(), limits);
    ASSERT_TRUE(ended.Exited(0)) << "allocation " << n << ": wait status " << ended.waitStatus;
    counted = ReadCount(dir / "count");
    ASSERT_GT(counted, 0) << "the run did not use the test copy of the engine";

    bool complete = false;
    const auto lines = e2e::ReadResultLines(dir / "batch.res", &complete);
    ASSERT_TRUE(complete) << "allocation " << n;
    ASSERT_EQ(lines.size(), files.size()) << "allocation " << n;
    int failed = 0;
    for (const auto& line : lines) {
      if (line.status == 0) continue;
      ++failed;
      EXPECT_TRUE(IsMemoryFailure(line, GetParam().engineCodecs)) << "allocation " << n;
    }
    if (n > counted) {
      // Past the last allocation nothing failed: the batch as it is without faults.
      EXPECT_EQ(failed, 0) << "a run without a failed allocation";
      break;
    }
    // One failed allocation costs at most its own image, and it is reported.
    EXPECT_EQ(failed, 1) << "allocation " << n << " of " << counted;
    failedRuns += failed;
  }
  EXPECT_EQ(failedRuns, counted);
  RecordProperty("allocations", std::to_string(counted));
}

INSTANTIATE_TEST_SUITE_P(Paths, AllocationFaultSweep,
                         ::testing::Values(FaultCase{"InPlace", "ResizeOn=0\r\n", false},
                                           FaultCase{"Resized", "ResizeOn=1\r\nResizeFactor=0.7\r\n", false},
                                           FaultCase{"EngineCodecsInPlace", "ResizeOn=0\r\n", true},
                                           FaultCase{"EngineCodecsResized", "ResizeOn=1\r\nResizeFactor=1.5\r\n",
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A memory failure inside libjpeg's decoder (a progressive file needs the whole image's coefficients,
// more than JPEGMEM allows the library) is reported by -x as out of memory (-5), not as a corrupt file.
TEST(EngineCodecMemory, JpegLibraryOutOfMemoryIsReportedAsSuch) {
  TempDir dir;
  testing_support::WriteFileBytes(dir / "p.jpg", hostile::ValidJpeg(640, 480, true));
  testing_support::WriteFileBytes(dir / "s.jpg", hostile::ValidJpeg(640, 480, false));
  WriteList(dir / "two.lst", {dir / "p.jpg", dir / "s.jpg"});
  e2e::Limits limits;
  limits.environment = {"JPEGMEM=64K"};
  const e2e::Ended ended = e2e::RunLimited(
      {"-x", "-p", (dir / "KoEnhance.ini").string(), "-l", (dir / "two.lst").string()}, dir.path(), limits);
  ASSERT_TRUE(ended.Exited(0)) << "wait status " << ended.waitStatus;
  const auto lines = e2e::ReadResultLines(dir / "two.res");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, -1);
  EXPECT_EQ(lines[0].message.rfind("Error (-5) opening image file", 0), 0u) << lines[0].message;
  // A sequential file needs no whole-image buffer and loads within the same limit.
  EXPECT_EQ(lines[1].status, 0) << lines[1].message;
}

#if !defined(__SANITIZE_ADDRESS__)
// The address-space limit cannot be used with the address sanitizer, which reserves terabytes of
// shadow memory at start; the allocation sweep above covers the sanitizer build. The limits step
// through the range in which the largest image (42 MiB of pixels) loads or not and the engine's own
// buffers fit or not. The largest image comes first: the program's heap keeps an earlier image's blocks
// for reuse, and behind a smaller image the largest one would fail to load at every limit at which
// its enhancement would run out of memory.
class AddressSpaceLimits : public ::testing::TestWithParam<bool> {};

TEST_P(AddressSpaceLimits, EveryImageGetsItsResultLine) {
  TempDir dir;
  fs::create_directories(dir / "images");
  const std::vector<fs::path> files = {dir / "images/huge.jpg", dir / "images/wide.jpg", dir / "images/small.jpg"};
  testing_support::WriteFileBytes(files[0], NoisyJpeg(5120, 2880, false));
  testing_support::WriteFileBytes(files[1], NoisyJpeg(2560, 1600, false));
  testing_support::WriteFileBytes(files[2], NoisyJpeg(64, 48, false));
  WriteList(dir / "batch.lst", files);
  std::vector<std::string> args = {"-p", (dir / "KoEnhance.ini").string(), "-l", (dir / "batch.lst").string()};
  if (GetParam()) args.insert(args.begin(), "-x");

  int engineFailures = 0;
  for (rlim_t kib = 45000; kib <= 85000; kib += 5000) {
    e2e::Limits limits;
    limits.addressSpaceBytes = kib * 1024;
    fs::remove(dir / "batch.res");
    const e2e::Ended ended = e2e::RunLimited(args, dir.path(), limits);
    ASSERT_TRUE(ended.Exited(0)) << kib << " KiB: wait status " << ended.waitStatus;
    bool complete = false;
    const auto lines = e2e::ReadResultLines(dir / "batch.res", &complete);
    ASSERT_TRUE(complete) << kib << " KiB";
    ASSERT_EQ(lines.size(), files.size()) << kib << " KiB";
    // The small image needs little memory: whatever happened to the large ones, it is enhanced.
    EXPECT_EQ(lines[2].status, 0) << kib << " KiB: " << lines[2].message;
    for (const auto& line : lines) {
      engineFailures += line.status == -105;
      // A decode that runs out of memory says so (-5), never "corrupt" (-3).
      if (line.status != 0 && line.message.rfind("Error (", 0) == 0) {
        EXPECT_EQ(line.message.rfind("Error (-5) opening image file", 0), 0u) << kib << " KiB: " << line.message;
      }
    }
  }
  // The limits include some at which the largest image loads and the engine then runs out of memory,
  // the case that once left a plane behind that crashed the next image.
  EXPECT_GT(engineFailures, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, AddressSpaceLimits, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EngineCodecs" : "ProgramCodecs"; });

// Under an address-space limit the system refuses the engine's worker threads (each needs room for its
// stack) after some have started; an engine whose threads could not all start once hung for ever. It
// runs with those that started, and the run ends with the photo's result line: with the default
// thread count (every core) the photo is enhanced; asked for far more threads than fit, the stacks may
// leave too little room, and then the photo fails as out of memory.
struct ThreadStartCase {
  const char* name;
  std::vector<std::string> threadOption;
  bool enhanced;  // the photo must be enhanced (else a memory failure may stand in its line)
};

class ThreadsUnderAddressSpaceLimit : public ::testing::TestWithParam<ThreadStartCase> {};

TEST_P(ThreadsUnderAddressSpaceLimit, RunEndsWithTheResultLine) {
  const fs::path photo =
      testing_support::TestDataFile("python3-skimage", "usr/lib/python3/dist-packages/skimage/data/rocket.jpg");
  ASSERT_FALSE(photo.empty());
  TempDir dir;
  fs::copy_file(photo, dir / "rocket.jpg");
  std::vector<std::string> args = GetParam().threadOption;
  args.insert(args.end(), {"-p", (dir / "KoEnhance.ini").string(), "-s", "-f", "rocket.jpg"});
  e2e::Limits limits;
  limits.addressSpaceBytes = rlim_t{60000} * 1024;
  const pid_t pid = e2e::StartLimited(args, dir.path(), limits);
  ASSERT_GT(pid, 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the run did not end within 120 seconds";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  bool complete = false;
  const auto lines = e2e::ReadResultLines(dir / "Images.res", &complete);
  ASSERT_TRUE(complete);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].source, "rocket.jpg");
  if (GetParam().enhanced || lines[0].status == 0) {
    EXPECT_EQ(lines[0].status, 0) << lines[0].message;
    EXPECT_TRUE(fs::exists(dir / "rocket_quilmo.jpg"));
  } else if (lines[0].status != -8) {
    EXPECT_TRUE(IsMemoryFailure(lines[0], false));
  } else {
    EXPECT_EQ(lines[0].message.rfind("AllocateMemory error.", 0), 0u) << lines[0].message;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadsUnderAddressSpaceLimit,
                         ::testing::Values(ThreadStartCase{"Default", {}, true},
                                           ThreadStartCase{"MoreThanFit", {"-T", "256"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
