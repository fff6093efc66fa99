// The hostile set as one batch of the real program: every file gets its result line with a negative
// status (and, where the loader has one, a message), the run ends with exit code 0, and nothing
// crashes; once with the program's readers and once with the engine's codecs, saving on.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <set>
#include <string>

#include "e2e/hostile_files.h"
#include "e2e/result_log.h"
#include "imagefile/imgfile_io.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

class HostileBatch : public ::testing::TestWithParam<bool> {};

TEST_P(HostileBatch, EveryFileGetsItsFailureLineAndTheRunEndsWell) {
  const bool engineCodecs = GetParam();
  TempDir dir;
  const fs::path images = dir / "images";
  fs::create_directories(images);
  const auto files = hostile::WriteHostileSet(images);
  std::ofstream(dir / "KoEnhance.ini").close();  // an empty parameter file: every key at its default

  const fs::path list = dir / "hostile.lst";
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& file : files) out << file.path.string() << "\n";
  }
  std::vector<std::string> args = {"-p", (dir / "KoEnhance.ini").string(), "-l", list.string(), "-s"};
  if (engineCodecs) args.insert(args.begin(), "-x");
  const auto result = testing_support::RunQuilmo(args, dir.path());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // The largest child this test program has waited for so far: the run took no pixel buffer for the
  // huge declared sizes (gigabytes each).
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  EXPECT_LT(children.ru_maxrss / 1024, 600);

  bool complete = false;
  const auto lines = e2e::ReadResultLines(dir / "hostile.res", &complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(lines.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    const auto& line = lines[i];
    SCOPED_TRACE(file.path.filename().string() + ": " + file.why + " -> " + std::to_string(line.status) + " " +
                 line.message);
    if (file.mayLoad || (engineCodecs && file.wrongExtension)) continue;
    EXPECT_LT(line.status, 0);
    EXPECT_FALSE(line.message.empty());  // every failure says what went wrong
  }
  // Nothing was saved for a failed image: the folder holds only what the set put there, and saved
  // copies of the images that loaded.
  for (const auto& entry : fs::recursive_directory_iterator(images)) {
    const std::string name = entry.path().filename().string();
    if (name.find("_quilmo") == std::string::npos) continue;
    bool fromLoaded = false;
    for (size_t i = 0; i < files.size(); ++i) {
      if (lines[i].status == 0 && name.rfind(files[i].path.stem().string() + "_quilmo", 0) == 0) fromLoaded = true;
    }
    EXPECT_TRUE(fromLoaded) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, HostileBatch, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EngineCodecs" : "ProgramReaders"; });

}  // namespace
