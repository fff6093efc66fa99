// Compressed text chunks cost a PNG read no more than their own bytes: a small picture that carries
// hundreds of zTXt chunks, each inflating to almost 8 MB, before and after its image data, is enhanced
// and saved on both paths (the program's reader; the engine's decoder with the metadata read that
// follows it) within the memory of an ordinary photo.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/result_log.h"
#include "e2e/run_helpers.h"
#include "support/png_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// A 16 x 12 picture with 200 zTXt chunks before its image data and 200 after it (about 3 MB).
std::string PictureWithManyCompressedTexts() {
  testing_support::TestPng picture;
  picture.width = 16;
  picture.height = 12;
  const std::string plain = testing_support::EncodeTestPng(picture);
  const std::string text = testing_support::CompressedTextChunk("Comment", std::string(7'900'000, 'A'));
  std::string texts;
  for (int i = 0; i < 200; ++i) texts += text;
  return testing_support::WithChunkBeforeEnd(testing_support::WithChunkBeforeData(plain, texts), texts);
}

class PngTextChunks : public ::testing::TestWithParam<bool> {};

TEST_P(PngTextChunks, CompressedTextsCostNoMoreThanTheirBytes) {
  TempDir dir;
  const std::string file = PictureWithManyCompressedTexts();
  ASSERT_LT(file.size(), 4u << 20);
  testing_support::WriteFileBytes(dir / "texts.png", file);
  std::vector<std::string> args;
  if (GetParam()) args.push_back("-x");
  args.insert(args.end(), {"-s", "-f", "texts.png"});

  const e2e::Ended ended = e2e::RunLimited(args, dir.path(), {});
  ASSERT_TRUE(ended.Exited(0)) << "wait status " << ended.waitStatus;
  // Inflated and kept, the texts would take over 3 GB; the bound leaves room for the sanitizer
  // build's shadow memory.
  EXPECT_LT(ended.peakMiB, 400);
  const auto lines = e2e::ReadResultLines(dir / "Images.res");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, 0) << lines[0].message;
  EXPECT_TRUE(fs::exists(dir / "texts_quilmo.png"));
}

INSTANTIATE_TEST_SUITE_P(Paths, PngTextChunks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EngineCodecs" : "ProgramReaders"; });

}  // namespace
