#include "common/png_chunks.h"

#include <gtest/gtest.h>

#include <string>

#include "support/png_files.h"

namespace {

using testing_support::CompressedTextChunk;
using testing_support::Deflate;
using testing_support::InternationalTextChunk;
using testing_support::PngChunk;

// The data of a whole chunk (its length, type and CRC taken off).
std::string DataOf(const std::string& chunk) { return chunk.substr(8, chunk.size() - 12); }

bool Scan(const std::string& chunk, size_t pieceSize) {
  PngMarkerTextScan scan(chunk.compare(4, 4, "iTXt") == 0);
  const std::string data = DataOf(chunk);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t at = 0; at < data.size(); at += pieceSize) {
    if (!scan.Feed(bytes + at, std::min(pieceSize, data.size() - at))) break;
  }
  return scan.Found();
}

// The marker is a "Comment" key (its first seven letters, any case, at most 79 bytes) with a text that
// begins with "QUILMO" (any case), taken from the fields as libpng lays them out; the answer is the
// same whether the chunk arrives whole or a byte at a time.
TEST(PngMarkerTextScan, FindsTheMarkerInCompressedAndInternationalTexts) {
  const std::string longKey = "Comment" + std::string(72, 'x');  // 79 bytes
  const struct {
    const char* name;
    std::string chunk;
    bool found;
  } cases[] = {
      {"zTXt", CompressedTextChunk("Comment", "QUILMO Image Enhancement Engine"), true},
      {"zTXt, other letter case", CompressedTextChunk("COMMENTS", "quilmo"), true},
      {"zTXt, key of 79 bytes", CompressedTextChunk(longKey, "QUILMO"), true},
      {"zTXt, key of 80 bytes", CompressedTextChunk(longKey + "x", "QUILMO"), false},
      {"zTXt, key too short", CompressedTextChunk("Comm", "QUILMO"), false},
      {"zTXt, other key", CompressedTextChunk("Title", "QUILMO"), false},
      {"zTXt, text too short", CompressedTextChunk("Comment", "QUILM"), false},
      {"zTXt, other text", CompressedTextChunk("Comment", "made by hand"), false},
      {"zTXt, unknown compression method", PngChunk("zTXt", std::string("Comment\0\1", 9) + Deflate("QUILMO")), false},
      {"zTXt, not a zlib stream", PngChunk("zTXt", std::string("Comment\0\0", 9) + "QUILMO and more"), false},
      {"zTXt, stream cut after the marker",
       PngChunk("zTXt", std::string("Comment\0\0", 9) + Deflate("QUILMO" + std::string(4000, '.'), 0).substr(0, 20)),
       true},
      {"zTXt, text stored uncompressed", PngChunk("zTXt", std::string("Comment\0\0", 9) + Deflate("QUILMO", 0)), true},
      {"iTXt, compressed", InternationalTextChunk("Comment", "QUILMO", true), true},
      {"iTXt, plain", InternationalTextChunk("comment", "Quilmo 2", false), true},
      {"iTXt, plain, other text", InternationalTextChunk("Comment", "quilm", false), false},
      {"iTXt, compressed with an unknown method",
       PngChunk("iTXt", std::string("Comment\0\1\1en\0\0", 14) + Deflate("QUILMO")), false},
      {"iTXt, no translated key", PngChunk("iTXt", std::string("Comment\0\0\0en\0", 13)), false},
      {"empty", PngChunk("zTXt", ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Scan(c.chunk, c.chunk.size()), c.found);
    EXPECT_EQ(Scan(c.chunk, 1), c.found);
  }
}

// The answer comes from the beginning of a compressed text: once the marker's six letters are out, the
// scan asks for no more of a text that inflates to 20 MB.
TEST(PngMarkerTextScan, AnswersFromTheBeginningOfACompressedText) {
  const std::string data = std::string("Comment\0\0", 9) + Deflate("QUILMO" + std::string(20'000'000, ' '));
  PngMarkerTextScan scan(false);
  EXPECT_FALSE(scan.Feed(reinterpret_cast<const uint8_t*>(data.data()), 64));
  EXPECT_TRUE(scan.Found());
}

// The walk finds the marker in a zTXt or iTXt chunk; with `beforeImageData` only in those before the
// first IDAT. A chunk length past the end of the file ends it.
TEST(PngTextChunks, MarkerBeforeOrAfterTheImageData) {
  testing_support::TestPng testPng;
  const std::string plain = testing_support::EncodeTestPng(testPng);
  ASSERT_FALSE(plain.empty());
  const std::string marker = CompressedTextChunk("Comment", "QUILMO");
  const std::string before = testing_support::WithChunkBeforeData(plain, marker);
  const std::string after = testing_support::WithChunkBeforeEnd(plain, marker);
  std::string damaged = testing_support::WithChunkAfterHeader(before, PngChunk("tEXt", "Title\0x"));
  damaged[33] = '\x7F';  // the tEXt chunk's length now runs past the end
  const struct {
    const char* name;
    std::string file;
    bool beforeData, anywhere;
  } cases[] = {
      {"before the image data", before, true, true},
      {"after the image data", after, false, true},
      {"none", plain, false, false},
      {"behind a damaged length", damaged, false, false},
      {"after IEND", plain + marker, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PngMemorySource source{reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size()};
    EXPECT_EQ(TextChunksHoldProductMarker(source, true), c.beforeData);
    EXPECT_EQ(TextChunksHoldProductMarker(source, false), c.anywhere);
  }
}

}  // namespace
